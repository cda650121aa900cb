// Fuzzes the program archive reader: bytes -> both passes -> station image.
//
// Build with clang and -DOLVANE_FUZZ=ON -DOLVANE_SANITIZE=ON, then:
//   OLVANE_FUZZ_SEEDS=dir project_archive_fuzzer      (writes archives of every group and ends)
//   project_archive_fuzzer -max_len=8000 dir tests/project/fuzz/archive_corpus
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "image/emu_plc.h"
#include "platform/ini/profile.h"
#include "platform/ui/ui_services.h"
#include "project/archive_reader.h"
#include "sample_projects.h"
#include "support/recording_ui_services.h"
#include "tools/projwriter/archive_writer.h"

using namespace image;

namespace {

struct World {
    World() {
        platform::SetProfile(&ini);
        platform::SetUi(&ui);
    }
    platform::MemoryProfile ini;
    olvtest::RecordingUiServices ui;
};

}  // namespace

// With OLVANE_FUZZ_SEEDS=<dir> the fuzzer writes writer archives of tier 1, type 26, tier 3 and
// the 2600 group there and ends.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = std::getenv("OLVANE_FUZZ_SEEDS");
    if (!dir) return 0;
    for (uint8_t code : {10, 26, 27, 36}) {
        projwriter::ArchiveSpec extra;
        extra.gfiles = {{1, 2}, {3}};
        projwriter::WriteFile(std::string(dir) + "/archive" + std::to_string(code),
                              projwriter::BuildArchiveFile(samples::Project(code), extra));
    }
    std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    world.ui.boxes.clear();
    CEmuPlc plc("C:\\FUZZ.PQZ(01)");
    project::LoadArchiveBytes(plc, std::span<const uint8_t>(data, size));
    return 0;
}
