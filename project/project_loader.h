// Loading a compound project file (.KWD) into a station, and the station loader that the image
// calls through its seam.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image/emu_plc.h"
#include "image/load_failure.h"
#include "image/station_hooks.h"
#include "project/compound_file.h"

namespace project {

using image::CEmuPlc;
using image::IStationLoader;

// Sub-storage names and the stream they hold.
inline constexpr const char* kContentsStream = "Contents";
inline constexpr const char* kObjectDataStream = "ObjectData";
inline constexpr const char* kStorageProcessor = "PROCESSOR";
inline constexpr const char* kStorageDataFiles = "DATA FILES";
inline constexpr const char* kStorageCompiler = "COMPILER";
inline constexpr const char* kStorageIoConfig = "IO CONFIGURATION";
inline constexpr const char* kStorageProgramFiles = "PROGRAM FILES";
inline constexpr const char* kStorageChannelConfig = "CHANNEL CONFIGURATION";

inline constexpr uint32_t MIN_PROJECT_VERSION = 94;
inline constexpr uint32_t OLD_PROJECT_VERSION = 93;

// No stream of a project is read past this size.
inline constexpr size_t kMaxStreamBytes = 64u << 20;

// The opened project file: its root storage and the "Contents" stream read whole.
class CProjectFile {
public:
    // Nonzero when the root storage opened and "Contents" exists and is not empty; 0 at once
    // when already open. A failed open leaves the file closed.
    int Open(const std::string& name);
    // The same for a compound file held in memory.
    int OpenBytes(std::span<const uint8_t> bytes);
    void Close();
    const CompoundStorage* GetStorage() const;
    const std::vector<uint8_t>& GetContents() const { return m_contents; }

private:
    int OpenStorage(std::unique_ptr<CompoundFile> file);

    std::string m_name;
    std::unique_ptr<CompoundFile> m_file;
    std::vector<uint8_t> m_contents;
};

// Loads the compound project file at `path` into `plc` (freshly unloaded): 1 loaded, 0 failed.
// Not a compound file, an unreadable file, a short "Contents", a version below 93, a missing
// storage or object and a corrupt object stream fail silently; an unsupported processor and a
// program that is not compiled for its data show their messages first.
int LoadProjectFile(CEmuPlc& plc, const std::string& path);
// The same from the bytes of a compound file held in memory (the fuzzing entry point); a failure
// says why in `failure` when given.
int LoadProjectBytes(CEmuPlc& plc, std::span<const uint8_t> bytes, image::LoadFailure* failure = nullptr);

// The station loader of the project layer: compound project files, program archives and the
// timer shadow.
class ProjectStationLoader : public IStationLoader {
public:
    int LoadProjectFile(CEmuPlc& plc) override;
    int LoadArchiveFile(CEmuPlc& plc) override;
    void AllocTimerShadow(CEmuPlc& plc) override;
};

// Installs the project layer's station loader in the image's seam (once at start-up).
void InstallProjectLoader();

}  // namespace project
