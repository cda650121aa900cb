/*
 * Loads a compound project file into a station image, from a path or from bytes in memory, by
 * reading six object sub-storages in a fixed order and passing each to its build step.
 * CProjectFile opens the root storage and holds the whole "Contents" stream. LoadOpened runs the
 * load through LoadGuarded, which turns archive errors and allocation failures into a LoadFailure,
 * and then closes the file. Every step writes into the same LoadFailure which storage it was
 * reading and why it stopped, and LoadProjectFile reports that failure. ProjectStationLoader
 * connects the image's loader seam to these functions, using the station's disk path.
 */
#include "project/project_loader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/scan.h"
#include "image/load_failure.h"
#include "platform/strings/string_table.h"
#include "platform/ui/ui_services.h"
#include "project/archive_reader.h"
#include "project/byte_reader.h"
#include "project/compound_file.h"
#include "project/image_build.h"
#include "project/io_records.h"
#include "project/object_packer.h"
#include "project/proc_records.h"
#include "project/project_storage.h"
#include "project/rung_model.h"

namespace project {

using image::LoadFailure;
using image::ReportLoadFailure;
using image::SetStationLoader;
using image::ShowMessage;

namespace {

void ShowLoadMessage(uint32_t id) { ShowMessage(platform::LoadString(id)); }

// What reading one storage object came to.
enum class ObjectRead { Ok, Missing, Failed };

// Reads the one object of sub-storage `name`. A corrupt stream raises ArchiveError.
template <class T>
ObjectRead LoadStorageObject(const CompoundStorage& root, const char* name, std::unique_ptr<T>& out,
                             LoadFailure& failure,
                             CLoadArchive::RungTrees trees = CLoadArchive::RungTrees::Keep) {
    // This is set before the read so that an ArchiveError thrown inside it, and caught in
    // LoadGuarded, is reported against this storage.
    failure.storage = name;
    std::unique_ptr<CStreamObject> obj;
    size_t failedAt = 0;
    // Absent or unreadable storages and streams, and an empty object, all map to Missing. Only a
    // stopped decompression maps to Failed. Only Ok hands over the object.
    switch (ReadStorageObject(root, name, {STREAM_CLASS(T)}, obj, trees, &failedAt)) {
        case StorageRead::Ok:
            // The static cast is sound because the read allows only T's stream class.
            out.reset(static_cast<T*>(obj.release()));
            return ObjectRead::Ok;
        case StorageRead::MissingStorage:
            return failure.Set("missing storage"), ObjectRead::Missing;
        case StorageRead::MissingStream:
            return failure.Set("missing stream"), ObjectRead::Missing;
        case StorageRead::TooLarge:
            return failure.Set("stream too large"), ObjectRead::Missing;
        case StorageRead::Unreadable:
            return failure.Set("stream unreadable"), ObjectRead::Missing;
        case StorageRead::DecompressFailed:
            // failedAt holds the offset where the decoder stopped, and it is reported as the
            // failure's number.
            return failure.Set("decompression failed", static_cast<long long>(failedAt)), ObjectRead::Failed;
        case StorageRead::Empty:
            break;
    }
    return failure.Set("empty object"), ObjectRead::Missing;
}

// Returns 1 only when all six steps succeed. Every other path returns 0, and `failure` names the
// storage and the reason. Each object is reset right after the step that needs it. The compiler
// object is the exception: it is kept until the I/O configuration, which also reads it, has been
// built.
int LoadFromFile(CEmuPlc& plc, const CProjectFile& file, LoadFailure& failure) {
    const CompoundStorage& root = *file.GetStorage();
    // "Contents" starts with the project version.
    const std::vector<uint8_t>& contents = file.GetContents();
    failure.storage = kContentsStream;
    // A stream too short to hold the 4-byte version fails with its length as the number; for
    // example, a 3-byte "Contents" gives "short stream" with 3.
    if (contents.size() < 4) return failure.Set("short stream", static_cast<long long>(contents.size())), 0;
    const uint32_t version = LoadU32(contents.data());
    // Set either way: a reload keeps the image object, and with it the flag of the file before.
    plc.SetOldFormat(version == OLD_PROJECT_VERSION ? 1 : 0);
    // Version 93 passes as the old format, and every version from 94 upward passes. Anything below
    // 93 is rejected, for example 92.
    if (version != OLD_PROJECT_VERSION && version < MIN_PROJECT_VERSION)
        return failure.Set("old project version", 0), 0;

    std::unique_ptr<CProc> proc;
    if (LoadStorageObject(root, kStorageProcessor, proc, failure) != ObjectRead::Ok) return 0;
    proc->GetExtraBlock(plc.m_procblock);
    plc.m_plctype.prgid = proc->GetProgramId();
    plc.m_plctype.proctype = proc->GetTypeCode();
    plc.m_plctype.seriesrev = plc.m_plctype.IsType36() ? 0x40 : 0;
    plc.m_procword = proc->GetProgramId();
    proc.reset();
    // The check uses the fields copied from the processor object, which has already been freed.
    if (!plc.m_plctype.IsSupported()) {
        ShowLoadMessage(platform::IDS_UNSUPPORTED_PROCESSOR);
        return failure.Set("unsupported processor"), 0;
    }

    std::unique_ptr<CDataHolder> data;
    if (LoadStorageObject(root, kStorageDataFiles, data, failure) != ObjectRead::Ok) return 0;
    // The result is stored before the reset so that the data object is freed on both outcomes.
    const bool built = BuildDataFiles(plc, *data);
    data.reset();
    if (!built) return failure.Set("data files not built"), 0;

    std::unique_ptr<CompilerInterface> compiler;
    if (LoadStorageObject(root, kStorageCompiler, compiler, failure) != ObjectRead::Ok) return 0;
    if (!ApplyCompilerData(plc, *compiler)) {
        ShowLoadMessage(platform::IDS_NOT_COMPILED);
        return failure.Set("not compiled"), 0;
    }

    std::unique_ptr<CIOInfo> io;
    const ObjectRead io_read = LoadStorageObject(root, kStorageIoConfig, io, failure);
    // The raw pointer is taken before the move, so BuildIOConfiguration can still read the object
    // that now lives in plc.m_ioconfig.
    const CIOInfo* io_view = io.get();
    // The image owns the I/O configuration from here on, also when the load fails later.
    plc.m_ioconfig = std::move(io);
    // When the read failed, the moved pointer is null. Returning here keeps BuildIOConfiguration
    // from receiving a null view.
    if (io_read != ObjectRead::Ok) return 0;
    BuildIOConfiguration(plc, *compiler, io_view, plc.m_plctype);
    compiler.reset();

    std::unique_ptr<CProgHolder> programs;
    // The build needs each rung's code, not its tree.
    if (LoadStorageObject(root, kStorageProgramFiles, programs, failure, CLoadArchive::RungTrees::CodeOnly) !=
        ObjectRead::Ok)
        return 0;
    BuildProgramFiles(plc, *programs);
    programs.reset();
    // Every ladder file must pass the load-time code check, so that the scan can trust its shape.
    if (!engine::CheckProgramFiles(plc)) {
        failure.storage = kStorageProgramFiles;
        ShowLoadMessage(platform::IDS_NOT_COMPILED);
        return failure.Set("program code check failed"), 0;
    }

    std::unique_ptr<CChannelConfig> channels;
    if (LoadStorageObject(root, kStorageChannelConfig, channels, failure) != ObjectRead::Ok) return 0;
    ApplyChannelConfiguration(plc, *channels);
    return 1;
}

// An ArchiveError is recorded as its kind's name plus its offset. Both bad_alloc and length_error
// are recorded as "out of memory". Any other exception propagates. failure.storage keeps whatever
// the last step set, so the report names the storage that was being read when the exception was
// thrown.
int LoadGuarded(CEmuPlc& plc, const CProjectFile& file, LoadFailure& failure) {
    try {
        return LoadFromFile(plc, file, failure);
    } catch (const ArchiveError& e) {
        failure.Set(ArchiveErrorKindName(e.kind()), static_cast<long long>(e.offset()));
        return 0;
    } catch (const std::bad_alloc&) {
        failure.Set("out of memory");
        return 0;
    } catch (const std::length_error&) {
        failure.Set("out of memory");
        return 0;
    }
}

// Loads a file that `opened` says was opened, and closes it.
int LoadOpened(CEmuPlc& plc, CProjectFile& file, bool opened, LoadFailure& failure) {
    // OpenStorage fails when the compound file will not open, or when its "Contents" stream is
    // unreadable or empty, so "Contents" is named as the failing storage.
    if (!opened) {
        failure.storage = kContentsStream;
        failure.Set("unreadable file or no contents");
        return 0;
    }
    const int loaded = LoadGuarded(plc, file, failure);
    // Closing releases the storage and the contents buffer. Whatever the load built stays in plc,
    // including m_ioconfig.
    file.Close();
    return loaded;
}

}  // namespace

int CProjectFile::Open(const std::string& name) {
    // A second open is refused while a file is held; m_name is set only after that check.
    if (m_file) return 0;
    m_name = name;
    return OpenStorage(CompoundFile::OpenPath(name));
}

int CProjectFile::OpenBytes(std::span<const uint8_t> bytes) {
    if (m_file) return 0;
    return OpenStorage(CompoundFile::OpenMemory(bytes));
}

// A null file means the open failed. "Contents" is read whole, capped at kMaxStreamBytes. A
// capped, unreadable or empty stream returns 0, and the CompoundFile is destroyed when this
// function returns.
int CProjectFile::OpenStorage(std::unique_ptr<CompoundFile> file) {
    if (!file) return 0;
    std::vector<uint8_t> contents;
    if (file->Root().ReadStream(kContentsStream, kMaxStreamBytes, contents) != StreamStatus::Ok ||
        contents.empty())
        return 0;
    m_file = std::move(file);
    m_contents = std::move(contents);
    return 1;
}

void CProjectFile::Close() {
    m_file.reset();
    m_contents.clear();
}

// Returns null when closed. LoadFromFile dereferences the result, and it is reached only after an
// open succeeded.
const CompoundStorage* CProjectFile::GetStorage() const { return m_file ? &m_file->Root() : nullptr; }

// Checks run in order: the file error from FileErrorOf, then the compound probe, then open and
// load. Each failure is reported once with the path. Only a NotCompound probe result stops the
// load early; any other probe outcome goes on to Open.
int LoadProjectFile(CEmuPlc& plc, const std::string& path) {
    LoadFailure failure;
    if (const int err = image::FileErrorOf(path)) {
        failure.SetFileError(err);
        ReportLoadFailure(path, failure);
        return 0;
    }
    if (ProbeCompoundFile(path) == CompoundProbe::NotCompound) {
        failure.Set("not a compound file");
        ReportLoadFailure(path, failure);
        return 0;
    }
    CProjectFile file;
    // file.Open runs while the arguments are evaluated, so `opened` reflects this very open.
    const int loaded = LoadOpened(plc, file, file.Open(path) != 0, failure);
    if (!loaded) ReportLoadFailure(path, failure);
    return loaded;
}

int LoadProjectBytes(CEmuPlc& plc, std::span<const uint8_t> bytes, LoadFailure* failure) {
    CProjectFile file;
    LoadFailure unused;
    // When the caller passes no failure, `unused` gives LoadOpened something to write into, and
    // nothing reports it.
    return LoadOpened(plc, file, file.OpenBytes(bytes) != 0, failure ? *failure : unused);
}

int ProjectStationLoader::LoadProjectFile(CEmuPlc& plc) {
    return project::LoadProjectFile(plc, plc.DiskPath());
}

int ProjectStationLoader::LoadArchiveFile(CEmuPlc& plc) {
    return project::LoadArchiveFile(plc, plc.DiskPath());
}

void ProjectStationLoader::AllocTimerShadow(CEmuPlc& plc) { project::AllocTimerShadow(plc); }

// The static loader lives for the whole program, so the pointer handed to SetStationLoader stays
// valid. Repeated calls install the same object.
void InstallProjectLoader() {
    static ProjectStationLoader loader;
    SetStationLoader(&loader);
}

}  // namespace project
