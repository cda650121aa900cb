#pragma once
// The registry store: keys and values that COM-style servers and the shell register, kept in the file
// REGISTRY.INI beside the settings file. One section per key below the classes root, "@" for a key's
// default value; machine keys are sections below "HKEY_LOCAL_MACHINE\".
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini/profile.h"

namespace platform {

inline constexpr const char* kMachineRoot = "HKEY_LOCAL_MACHINE\\";

// The key of `path` below HKEY_LOCAL_MACHINE.
std::string MachineKey(std::string_view path);

// Contract: keys are '\'-separated paths compared without regard to ASCII case; a value name of ""
// is the key's default value. SetValue and CreateKey create the key as needed; DeleteKey removes the
// key with everything below it and does nothing when it is missing. A key exists when it was created
// or holds a key below it. Writes return false when the store refused them (a name holding '=' or a
// line break, an empty key, a file that could not be written) and then change nothing.
class IRegistryStore {
public:
    virtual ~IRegistryStore() = default;
    virtual bool SetValue(const std::string& key, const std::string& name, const std::string& value) = 0;
    virtual std::optional<std::string> GetValue(const std::string& key, const std::string& name) = 0;
    virtual bool DeleteValue(const std::string& key, const std::string& name) = 0;
    virtual bool CreateKey(const std::string& key) = 0;
    virtual bool KeyExists(const std::string& key) = 0;
    // The names of the keys directly below `key`, in file order, each once.
    virtual std::vector<std::string> SubKeys(const std::string& key) = 0;
    // The value names of `key` ("" for the default value), in file order.
    virtual std::vector<std::string> ValueNames(const std::string& key) = 0;
    virtual bool DeleteKey(const std::string& key) = 0;
    // Runs `change` on the store so that its writes land together or not at all: they are kept only
    // when `change` returns true. Stores on a file hold an exclusive lock for the whole change and
    // replace the file once.
    virtual bool Update(const std::function<bool(IRegistryStore&)>& change) = 0;
};

// A store held in memory (also the working copy of a file store's change).
class MemoryRegistryStore : public IRegistryStore {
public:
    MemoryRegistryStore() = default;
    explicit MemoryRegistryStore(std::string_view text) { m_doc.Parse(text); }
    std::string Text() const { return m_doc.Serialize(); }

    bool SetValue(const std::string& key, const std::string& name, const std::string& value) override;
    std::optional<std::string> GetValue(const std::string& key, const std::string& name) override;
    bool DeleteValue(const std::string& key, const std::string& name) override;
    bool CreateKey(const std::string& key) override;
    bool KeyExists(const std::string& key) override;
    std::vector<std::string> SubKeys(const std::string& key) override;
    std::vector<std::string> ValueNames(const std::string& key) override;
    bool DeleteKey(const std::string& key) override;
    bool Update(const std::function<bool(IRegistryStore&)>& change) override;

private:
    ProfileDocument m_doc;
};

// The store on one file. Reads see the file as last replaced and take no lock; every write, and
// every Update as a whole, that changes the store runs under the folder's exclusive lock
// (platform/fs/folder.h) and re-reads the file under it, so concurrent writers in other processes
// lose nothing. A change that leaves the store as it is takes no lock and writes nothing (so
// `change` may run twice: once on the file as read, once under the lock). The wait for the lock
// is FolderLock's: a lock found stuck fails the change, which is said; only where no lock can be
// had at all (a file system that refuses locks) is the change written without one. A file that is there but
// cannot be read reads as an empty store and is never written over: writes fail, and that is said once; so is
// a file that cannot be written.
class FileRegistryStore final : public IRegistryStore {
public:
    explicit FileRegistryStore(std::string path) : m_path(std::move(path)) {}
    const std::string& Path() const { return m_path; }

    bool SetValue(const std::string& key, const std::string& name, const std::string& value) override;
    std::optional<std::string> GetValue(const std::string& key, const std::string& name) override;
    bool DeleteValue(const std::string& key, const std::string& name) override;
    bool CreateKey(const std::string& key) override;
    bool KeyExists(const std::string& key) override;
    std::vector<std::string> SubKeys(const std::string& key) override;
    std::vector<std::string> ValueNames(const std::string& key) override;
    bool DeleteKey(const std::string& key) override;
    bool Update(const std::function<bool(IRegistryStore&)>& change) override;

private:
    // The store as the file holds it (empty when it was not read), and how it was read.
    MemoryRegistryStore Load(StoreRead* read = nullptr) const;
    std::string m_path;
};

// "REGISTRY.INI" beside the settings file; empty when there is no settings folder.
std::string DefaultRegistryPath();

}  // namespace platform
