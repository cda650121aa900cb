// Fuzzes restoring a backup file into a temporary folder: the input is the backup. Nothing may be
// written outside the folder, and every run leaves it empty again.
//
// Build with clang and -DOLVANE_FUZZ=ON -DOLVANE_SANITIZE=ON, then:
//   OLVANE_FUZZ_SEEDS=dir project_restore_fuzzer      (writes backups of both forms and ends)
//   project_restore_fuzzer -max_len=4000 dir tests/project/fuzz/restore_corpus
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "image/emu_plc.h"
#include "platform/ini/profile.h"
#include "platform/ui/ui_services.h"
#include "project/backup.h"
#include "support/recording_ui_services.h"

using namespace project;

namespace fs = std::filesystem;

namespace {

struct World {
    World() {
        platform::SetProfile(&ini);
        platform::SetUi(&ui);
        std::string pattern =
            (std::filesystem::temp_directory_path() / "olvane_restore_fuzz_XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        dest = root / "dest";
        fs::create_directories(dest);
    }
    ~World() { fs::remove_all(root); }
    platform::MemoryProfile ini;
    olvtest::RecordingUiServices ui;
    fs::path root, dest;
};

}  // namespace

namespace {

void Write(const fs::path& path, const std::string& bytes) {
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

std::string Read(const fs::path& path) {
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) != 0) bytes.append(buf, n);
        std::fclose(f);
    }
    return bytes;
}

}  // namespace

// With OLVANE_FUZZ_SEEDS=<dir> the fuzzer writes seeds there and ends: backups made by Backup of a
// project with its archive and of an archive alone, and an older-form backup around a short
// imploded stream.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = std::getenv("OLVANE_FUZZ_SEEDS");
    if (!dir) return 0;
    static World world;
    const fs::path src = world.root / "src";
    fs::create_directories(src);
    Write(src / "PLANT.KWD", "plant project bytes plant project bytes");
    Write(src / "PLANT.PQZ", "archive");
    CObjectPacker::Backup((src / "PLANT.KWD").string(), world.dest.string());
    Write(fs::path(dir) / "project_and_archive", Read(world.dest / "PLANT.Vx1"));
    fs::remove(src / "PLANT.KWD");
    fs::remove(world.dest / "PLANT.Vx1");
    CObjectPacker::Backup((src / "PLANT.KWD").string(), world.dest.string());
    Write(fs::path(dir) / "archive_alone", Read(world.dest / "PLANT.Vx1"));
    // Older form: 300-byte header, 78-byte entry (compressed length at 14, name at 18, suffix at 27).
    const std::string imploded("\x00\x04\x82\x24\x25\x8f\x80\x7f", 8);
    std::string old(300 + 78, '\0');
    old[300 + 14] = static_cast<char>(imploded.size());
    old.replace(300 + 18, 5, "PLANT");
    old.replace(300 + 27, 4, ".PQZ");
    Write(fs::path(dir) / "older_form", old + imploded);
    std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    world.ui.boxes.clear();
    const fs::path backup = world.root / "IN.Vx1";
    Write(backup, std::string(reinterpret_cast<const char*>(data), size));
    std::string project = "X/P.KWD";
    CObjectPacker::Restore(backup.string(), world.dest.string(), project);
    // Only the destination folder and the backup may exist.
    for (const auto& e : fs::directory_iterator(world.root)) {
        if (e.path() != world.dest && e.path() != backup) std::abort();
    }
    fs::remove_all(world.dest);
    fs::create_directories(world.dest);
    return 0;
}
