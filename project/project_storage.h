// The storages of a compound project file besides what the loader reads: the writers of the
// object sub-storages and of "Contents", storage objects that keep themselves in a sub-storage of
// their own, and the online image, a copy of the six object sub-storages (and of "Contents") in
// the sub-storage "ONLINEIMAGE". The program itself calls none of these; they are the library
// counterparts of the loader.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "project/compound_file.h"
#include "project/compound_writer.h"
#include "project/object_packer.h"
#include "project/object_stream.h"
#include "project/store_archive.h"

namespace project {

class CProc;
class CDataHolder;
class CompilerInterface;
class CIOInfo;
class CProgHolder;
class CChannelConfig;

inline constexpr const char* kStorageOnlineImage = "ONLINEIMAGE";
// The six object sub-storages, in the order the loader reads them.
extern const char* const kObjectStorages[6];

enum class StorageRead {
    Ok,
    MissingStorage,
    MissingStream,
    TooLarge,          // "ObjectData" longer than any project stream
    Unreadable,        // the library could not read the stream
    DecompressFailed,  // after the message "Problem decompressing file for restoration"
    Empty,             // the payload holds no object
};

// Reads the object of sub-storage `name` of `root` (its "ObjectData" stream) into `out`; the
// object must be of one of the `allowed` classes. A corrupt stream raises ArchiveError. On
// DecompressFailed, `failedAt` (when given) receives the offset where the decoder stopped.
StorageRead ReadStorageObject(const CompoundStorage& root, std::string_view name,
                              std::initializer_list<const CStreamClass*> allowed,
                              std::unique_ptr<CStreamObject>& out,
                              CLoadArchive::RungTrees trees = CLoadArchive::RungTrees::Keep,
                              size_t* failedAt = nullptr);

// Writes the serialized `object` as sub-storage `name` of `root`, holding one "ObjectData" stream
// (CObjectPacker::WriteObject with `method`); replaces a sub-storage of that name. 1, or 0 when
// the stream could not be written (the sub-storage is then left as it was).
int SaveStorageObject(CompoundTree& root, const std::string& name, std::span<const uint8_t> object,
                      uint32_t method = COMPRESS_ZLIB);

// The project version that starts the "Contents" stream of `storage`; false when the stream is
// missing or shorter than 4 bytes (`version` is then unchanged).
bool ReadContentsVersion(const CompoundStorage& storage, uint32_t& version);
// Makes the "Contents" stream of `storage` hold `version` alone.
void WriteContentsVersion(CompoundTree& storage, uint32_t version);

// A persistent object kept in a sub-storage of its own: the one named by its storage name or,
// when that is empty, by its class name. Derived classes write their fields in Store exactly as
// their Serialize reads them.
class CStorageObject : public CStreamObject {
public:
    static const CStreamClass classCStorageObject;
    static const CStreamClass* StaticClass() { return &classCStorageObject; }
    const CStreamClass* GetRuntimeClass() const override { return &classCStorageObject; }

    explicit CStorageObject(std::string storageName = {}) : m_storagename(std::move(storageName)) {}
    std::string GetStorageName() const;
    virtual void Store(StoreArchive& ar) const {}

    // Writes itself (its class record at the current schema, then its fields) into its
    // sub-storage of `root`. 1 or 0 as SaveStorageObject.
    int Save(CompoundTree& root, uint32_t method = COMPRESS_ZLIB) const;
    // Reads its fields back from its sub-storage of `root`, whose object must be of exactly its
    // class (the class need not be one a project holds). 1 read; 0 when the sub-storage, its
    // stream or its object is missing or the payload cannot be decompressed. A corrupt stream or
    // an object of another class raises ArchiveError.
    int Load(const CompoundStorage& root);

private:
    std::string m_storagename;
};

// Copies the six object sub-storages of `source` with every stream each holds, and its
// "Contents" stream, into the sub-storage "ONLINEIMAGE" of `target`, replacing what that held.
// 1; 0 when "Contents" or one of the six is missing or a stream cannot be read (`target` is
// then unchanged).
int CopyToOnlineImage(const CompoundStorage& source, CompoundTree& target);

// The six objects of an online image.
struct OnlineImage {
    OnlineImage();
    ~OnlineImage();
    OnlineImage(OnlineImage&&) noexcept;
    OnlineImage& operator=(OnlineImage&&) noexcept;

    std::unique_ptr<CProc> proc;
    std::unique_ptr<CDataHolder> data;
    std::unique_ptr<CompilerInterface> compiler;
    std::unique_ptr<CIOInfo> io;
    std::unique_ptr<CProgHolder> programs;
    std::unique_ptr<CChannelConfig> channels;
};

// Reads the six objects of the online image of `root`: 1 when all six were read; 0 when
// "ONLINEIMAGE" or one of its objects is missing or cannot be decompressed (`out` unchanged). A
// corrupt stream raises ArchiveError.
int ReadOnlineImage(const CompoundStorage& root, OnlineImage& out);

// Whether the online image of `root` was taken from a project of version 94 or later whose
// processor record carries the program id `prgid`. False when any of that is missing, older or
// unreadable; never throws.
bool OnlineImageHasProgramId(const CompoundStorage& root, uint16_t prgid);

}  // namespace project
