// Fuzzes the whole load path: bytes -> compound file -> object streams -> project objects ->
// station image. The first byte chooses where the input goes: 0 takes the rest as a whole
// compound file; 1-6 put the rest as the "ObjectData" stream of one storage of an otherwise
// valid project, so the object readers and the image build see deep inputs.
//
// Build with clang and -DOLVANE_FUZZ=ON -DOLVANE_SANITIZE=ON, then:
//   OLVANE_FUZZ_SEEDS=corpus project_load_fuzzer        (writes the seeds and ends)
//   LSAN_OPTIONS=suppressions=tests/project/fuzz/lsan.supp project_load_fuzzer -max_len=20000 corpus
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "image/emu_plc.h"
#include "platform/ini/profile.h"
#include "platform/ui/ui_services.h"
#include "project/project_loader.h"
#include "sample_projects.h"
#include "support/recording_ui_services.h"

using namespace image;

namespace {

const char* const kStorages[] = {"PROCESSOR",        "DATA FILES",    "COMPILER",
                                 "IO CONFIGURATION", "PROGRAM FILES", "CHANNEL CONFIGURATION"};

struct World {
    World() {
        platform::SetProfile(&ini);
        platform::SetUi(&ui);
        for (uint8_t code : {10, 49}) {
            auto objects = projwriter::SerializeObjects(samples::Project(code));
            for (const auto& [name, object] : objects)
                packed[code == 49][name] = projwriter::PackObject(object, projwriter::Packing::Stored);
        }
    }
    platform::MemoryProfile ini;
    olvtest::RecordingUiServices ui;
    std::map<std::string, std::vector<uint8_t>> packed[2];
};

void WriteSeed(const std::string& dir, const std::string& name, uint8_t mode,
               const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> seed = {mode};
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    projwriter::WriteFile(dir + "/" + name, seed);
}

}  // namespace

// With OLVANE_FUZZ_SEEDS=<dir> the fuzzer writes a seed corpus there (valid projects and
// object streams of both families, every packing) and ends.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = std::getenv("OLVANE_FUZZ_SEEDS");
    if (!dir) return 0;
    int n = 0;
    for (uint8_t code : {10, 49}) {
        const auto spec = samples::Project(code);
        WriteSeed(dir, "project" + std::to_string(code), 0, projwriter::BuildProjectFile(spec));
        auto objects = projwriter::SerializeObjects(spec);
        for (int k = 0; k < 6; ++k) {
            for (auto packing :
                 {projwriter::Packing::Stored, projwriter::Packing::Zlib, projwriter::Packing::Imploded}) {
                const uint8_t mode = static_cast<uint8_t>(1 + k + (code == 49 ? 6 : 0));
                WriteSeed(dir, "object" + std::to_string(n++), mode,
                          projwriter::PackObject(objects[kStorages[k]], packing));
            }
        }
    }
    std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    world.ui.boxes.clear();
    if (size < 1) return 0;
    const uint8_t mode = data[0] % 14;
    std::span<const uint8_t> rest(data + 1, size - 1);
    CEmuPlc plc("C:\\FUZZ.KWD(01)");
    if (mode == 0 || mode > 12) {
        project::LoadProjectBytes(plc, rest);
        return 0;
    }
    const int family = mode > 6 ? 1 : 0;
    projwriter::CompoundSpec file;
    file.rootStreams["Contents"] = {126, 0, 0, 0};
    for (const auto& [name, stream] : world.packed[family]) file.storages[name]["ObjectData"] = stream;
    file.storages[kStorages[(mode - 1) % 6]]["ObjectData"].assign(rest.begin(), rest.end());
    project::LoadProjectBytes(plc, projwriter::BuildCompoundFile(file));
    return 0;
}
