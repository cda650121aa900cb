/*
 * Reads and writes the object sub-storages of a compound project file. Each sub-storage holds one
 * "ObjectData" stream. ReadObjectStream fetches that stream and maps its status to a StorageRead.
 * ReadStorageObject unpacks and deserializes the stream through CObjectPacker, and
 * SaveStorageObject packs a serialized object into a fresh sub-storage. CStorageObject uses the
 * same pair to keep itself under its own storage name. The online-image functions copy the six
 * object sub-storages and "Contents" into "ONLINEIMAGE", then read them back. Every stream read is
 * capped at kMaxStreamBytes.
 */
#include "project/project_storage.h"

#include <new>
#include <stdexcept>

#include "project/byte_reader.h"
#include "project/io_records.h"
#include "project/proc_records.h"
#include "project/project_loader.h"
#include "project/rung_model.h"

namespace project {

// CopyToOnlineImage walks this list, so any storage listed here is copied into the online image.
const char* const kObjectStorages[6] = {kStorageProcessor, kStorageDataFiles,    kStorageCompiler,
                                        kStorageIoConfig,  kStorageProgramFiles, kStorageChannelConfig};

const CStreamClass CStorageObject::classCStorageObject{"CStorageObject", &CStreamObject::classCStreamObject,
                                                       nullptr};

namespace {

// The payload of sub-storage `name`'s "ObjectData" stream, unpacked.
StorageRead ReadObjectStream(const CompoundStorage& root, std::string_view name,
                             std::vector<uint8_t>& stream) {
    auto storage = root.OpenStorage(name);
    if (!storage) return StorageRead::MissingStorage;
    // The default branch maps every other status, including an absent stream, to MissingStream.
    switch (storage->ReadStream(kObjectDataStream, kMaxStreamBytes, stream)) {
        case StreamStatus::Ok:
            return StorageRead::Ok;
        case StreamStatus::TooLarge:
            return StorageRead::TooLarge;
        case StreamStatus::ReadError:
            return StorageRead::Unreadable;
        default:
            return StorageRead::MissingStream;
    }
}

// Unlike the loader's reader, this keeps the default RungTrees::Keep and asks for no failure
// offset. `out` is touched only on Ok, so a failed read leaves it as it was.
template <class T>
StorageRead ReadOne(const CompoundStorage& root, const char* name, std::unique_ptr<T>& out) {
    std::unique_ptr<CStreamObject> obj;
    const StorageRead r = ReadStorageObject(root, name, {STREAM_CLASS(T)}, obj);
    if (r == StorageRead::Ok) out.reset(static_cast<T*>(obj.release()));
    return r;
}

}  // namespace

// A false return from ReadObject maps to DecompressFailed. A true return with a null object maps
// to Empty. `out` is assigned only on Ok.
StorageRead ReadStorageObject(const CompoundStorage& root, std::string_view name,
                              std::initializer_list<const CStreamClass*> allowed,
                              std::unique_ptr<CStreamObject>& out, CLoadArchive::RungTrees trees,
                              size_t* failedAt) {
    std::vector<uint8_t> stream;
    if (const StorageRead r = ReadObjectStream(root, name, stream); r != StorageRead::Ok) return r;
    std::unique_ptr<CStreamObject> obj;
    if (!CObjectPacker::ReadObject(obj, stream, allowed, trees, failedAt))
        return StorageRead::DecompressFailed;
    if (!obj) return StorageRead::Empty;
    out = std::move(obj);
    return StorageRead::Ok;
}

int SaveStorageObject(CompoundTree& root, const std::string& name, std::span<const uint8_t> object,
                      uint32_t method) {
    std::vector<uint8_t> stream;
    // The new sub-storage is built whole and only then replaces root.storages[name], so a failed
    // WriteObject leaves `root` untouched.
    if (!CObjectPacker::WriteObject(object, method, stream)) return 0;
    CompoundTree storage;
    storage.streams[kObjectDataStream] = std::move(stream);
    root.storages[name] = std::move(storage);
    return 1;
}

// `version` is written only when the stream is read and holds at least 4 bytes.
bool ReadContentsVersion(const CompoundStorage& storage, uint32_t& version) {
    std::vector<uint8_t> contents;
    if (storage.ReadStream(kContentsStream, kMaxStreamBytes, contents) != StreamStatus::Ok ||
        contents.size() < 4)
        return false;
    version = LoadU32(contents.data());
    return true;
}

void WriteContentsVersion(CompoundTree& storage, uint32_t version) {
    // Exactly 4 bytes are written, so any longer "Contents" is replaced by the version alone.
    std::vector<uint8_t> contents(4);
    StoreU32(contents.data(), version);
    storage.streams[kContentsStream] = std::move(contents);
}

// ---------------------------------------------------------------- storage objects

std::string CStorageObject::GetStorageName() const {
    // GetRuntimeClass is virtual, so an unnamed object falls back to its most derived class name.
    // For example, a default-constructed CStorageObject uses the sub-storage "CStorageObject".
    return m_storagename.empty() ? std::string(GetRuntimeClass()->m_name) : m_storagename;
}

int CStorageObject::Save(CompoundTree& root, uint32_t method) const {
    StoreArchive ar;
    // The class record carries CURRENT_FILE_VERSION narrowed to 16 bits, and Store then appends
    // the fields.
    ar.BeginObject(GetRuntimeClass()->m_name, static_cast<uint16_t>(CURRENT_FILE_VERSION));
    Store(ar);
    return SaveStorageObject(root, GetStorageName(), ar.Bytes(), method);
}

int CStorageObject::Load(const CompoundStorage& root) {
    std::vector<uint8_t> stream;
    // Any read other than Ok returns 0, including a capped or unreadable stream.
    if (ReadObjectStream(root, GetStorageName(), stream) != StorageRead::Ok) return 0;
    ByteBuffer object;
    switch (CObjectPacker::Unpack(stream, object)) {
        case UnpackStatus::ShortHeader:
            // A cut-short header is treated as a corrupt stream and thrown with the stream size as
            // its offset. A failed decompression, by contrast, shows a message and returns 0.
            throw ArchiveError(ArchiveErrorKind::EndOfFile, stream.size(), "object stream header cut short");
        case UnpackStatus::DecompressFailed:
            image::ShowMessage("Problem decompressing file for restoration");
            return 0;
        case UnpackStatus::Ok:
            break;
    }
    if (object.empty()) return 0;
    CLoadArchive ar(object);
    return ar.ReadObjectInto(*this) ? 1 : 0;
}

// ---------------------------------------------------------------- online image

OnlineImage::OnlineImage() = default;
OnlineImage::~OnlineImage() = default;
OnlineImage::OnlineImage(OnlineImage&&) noexcept = default;
OnlineImage& OnlineImage::operator=(OnlineImage&&) noexcept = default;

// Everything is gathered into the local tree `image`, and `target` changes only at the final move.
// Nested storages inside the object sub-storages are skipped.
int CopyToOnlineImage(const CompoundStorage& source, CompoundTree& target) {
    CompoundTree image;
    std::vector<uint8_t> contents;
    if (source.ReadStream(kContentsStream, kMaxStreamBytes, contents) != StreamStatus::Ok) return 0;
    image.streams[kContentsStream] = std::move(contents);
    for (const char* name : kObjectStorages) {
        auto storage = source.OpenStorage(name);
        if (!storage) return 0;
        CompoundTree& copy = image.Storage(name);
        for (const std::string& child : storage->ChildNames()) {
            // Only streams: the object sub-storages hold nothing else.
            if (storage->OpenStorage(child)) continue;
            std::vector<uint8_t> bytes;
            if (storage->ReadStream(child, kMaxStreamBytes, bytes) != StreamStatus::Ok) return 0;
            copy.streams[child] = std::move(bytes);
        }
    }
    target.storages[kStorageOnlineImage] = std::move(image);
    return 1;
}

// The six reads go into a local image. The `||` chain stops at the first failure, and `out`
// receives the image only when all six succeed. An ArchiveError from ReadOne propagates to the
// caller.
int ReadOnlineImage(const CompoundStorage& root, OnlineImage& out) {
    auto storage = root.OpenStorage(kStorageOnlineImage);
    if (!storage) return 0;
    OnlineImage image;
    if (ReadOne(*storage, kStorageProcessor, image.proc) != StorageRead::Ok ||
        ReadOne(*storage, kStorageDataFiles, image.data) != StorageRead::Ok ||
        ReadOne(*storage, kStorageCompiler, image.compiler) != StorageRead::Ok ||
        ReadOne(*storage, kStorageIoConfig, image.io) != StorageRead::Ok ||
        ReadOne(*storage, kStorageProgramFiles, image.programs) != StorageRead::Ok ||
        ReadOne(*storage, kStorageChannelConfig, image.channels) != StorageRead::Ok)
        return 0;
    out = std::move(image);
    return 1;
}

bool OnlineImageHasProgramId(const CompoundStorage& root, uint16_t prgid) {
    auto storage = root.OpenStorage(kStorageOnlineImage);
    uint32_t version = 0;
    // The version is checked before anything is deserialized, so an older or versionless image
    // returns false without reading the processor.
    if (!storage || !ReadContentsVersion(*storage, version) || version < MIN_PROJECT_VERSION) return false;
    try {
        std::unique_ptr<CProc> proc;
        // Short-circuit evaluation dereferences `proc` only after Ok, and Ok is the only case in
        // which ReadOne sets it.
        return ReadOne(*storage, kStorageProcessor, proc) == StorageRead::Ok && proc->GetProgramId() == prgid;
    } catch (const ArchiveError&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace project
