// The compressed object stream: a 16-byte header and the serialized object, stored plain, as a
// zlib stream or in the imploded format.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "project/byte_buffer.h"
#include "project/object_stream.h"

namespace project {

enum : uint32_t {
    COMPRESS_STORED = 0,
    COMPRESS_ZLIB = 2,
};

struct CompressedStreamHeader {
    static constexpr size_t kBytes = 16;
    uint32_t m_method = 0;
    uint32_t m_datapos = 0;
    uint32_t m_storedsize = 0;
    uint32_t m_origsize = 0;

    // False when fewer than 16 bytes are given.
    bool Parse(std::span<const uint8_t> stream);
    void Store(uint8_t* out) const;
};

enum class UnpackStatus {
    Ok,
    ShortHeader,       // the stream holds fewer than 16 bytes
    DecompressFailed,  // the payload cannot be decompressed (or inflates past kMaxObjectBytes)
};

struct BackupContext;

class CObjectPacker {
public:
    // No object of a project comes near this size; decompression stops here whatever the
    // header records.
    static constexpr size_t kMaxObjectBytes = 64u << 20;

    // The serialized object that an object stream holds: the payload after the header, inflated or
    // exploded as its method says. Decompressed output never grows past kMaxObjectBytes; the
    // header's original size is not consulted. `detail` receives the decoder's reason on failure,
    // `failedAt` the offset in `stream` where the decoder stopped. For std::vector<uint8_t> and
    // ByteBuffer.
    template <class Bytes>
    static UnpackStatus Unpack(std::span<const uint8_t> stream, Bytes& object, std::string* detail = nullptr,
                               size_t* failedAt = nullptr);

    // Reads the object reference of an object stream into `out` (left null when the payload is
    // empty): 1 read, 0 when the payload cannot be decompressed (after the message "Problem
    // decompressing file for restoration"). A header that is cut short and a corrupt object
    // stream raise ArchiveError; the root object must be of one of the `allowed` classes.
    // `trees` says what program files keep of their rungs; `failedAt` receives, when the payload
    // cannot be decompressed, the offset in `stream` where the decoder stopped.
    static int ReadObject(std::unique_ptr<CStreamObject>& out, std::span<const uint8_t> stream,
                          std::initializer_list<const CStreamClass*> allowed,
                          CLoadArchive::RungTrees trees = CLoadArchive::RungTrees::Keep,
                          size_t* failedAt = nullptr);

    // Writes the object stream of the serialized `object` into `stream` (replacing it): the header
    // with only the method, the payload (stored, or a zlib stream at level 6), then the header
    // again in place with the payload's position (16), its length and the object's length. 1
    // written; 0 for a method this writer has no encoder for, or when compression fails (after the
    // message "Problem compressing file for backup").
    static int WriteObject(std::span<const uint8_t> object, uint32_t method, std::vector<uint8_t>& stream);

    // Backup and restore of project files (project/backup.h tells the file and the results).
    static int Backup(const std::string& projectPath, const std::string& destination,
                      std::string* reason = nullptr);
    static int Restore(const std::string& backupPath, const std::string& destination,
                       std::string& projectPath, std::string* reason = nullptr);
    static int AddFileEntry(BackupContext& context, const std::string& pathNoExtension,
                            const std::string& suffix, int& found);
    static int RestoreFileEntry(BackupContext& context, const std::string& destination,
                                std::string& projectPath);
};

}  // namespace project
