// Read-only access to compound (structured-storage) files: storages and streams found by name
// without regard to case, whole streams read under a size cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace project {

enum class CompoundProbe {
    Compound,     // starts with the compound-file signature
    NotCompound,  // readable, but not a compound file
    Unreadable,   // could not be opened or read
};

// Whether the file at `path` is a compound file, judged from its signature.
CompoundProbe ProbeCompoundFile(const std::string& path);

enum class StreamStatus { Ok, Missing, TooLarge, ReadError };

class CompoundStorage {
public:
    struct Impl;
    explicit CompoundStorage(std::unique_ptr<Impl> impl);
    ~CompoundStorage();
    CompoundStorage(const CompoundStorage&) = delete;
    CompoundStorage& operator=(const CompoundStorage&) = delete;

    // The sub-storage `name`; null when there is none of that name (a stream does not count).
    std::unique_ptr<CompoundStorage> OpenStorage(std::string_view name) const;
    // Reads the whole stream `name` into `out`. A stream longer than `cap` is not read.
    StreamStatus ReadStream(std::string_view name, size_t cap, std::vector<uint8_t>& out) const;
    // Names of the children in directory order.
    std::vector<std::string> ChildNames() const;

private:
    std::unique_ptr<Impl> m_impl;
};

class CompoundFile {
public:
    // Opens the file read-only; null when it cannot be opened or is not a compound file. When
    // `error` is given it receives the library's reason.
    static std::unique_ptr<CompoundFile> OpenPath(const std::string& path, std::string* error = nullptr);
    // Opens a compound file held in memory (the bytes are copied).
    static std::unique_ptr<CompoundFile> OpenMemory(std::span<const uint8_t> bytes,
                                                    std::string* error = nullptr);

    CompoundFile() = default;  // use the factories above
    ~CompoundFile();
    CompoundStorage& Root() { return *m_root; }

private:
    std::vector<uint8_t> m_bytes;  // backing store of a file opened from memory
    std::unique_ptr<CompoundStorage> m_root;
};

}  // namespace project
