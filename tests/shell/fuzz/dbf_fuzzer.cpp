// libFuzzer target: any bytes as a trend recording, opened, walked record by record and
// written into a small open station.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/shell/trend_station.h"

namespace {

struct World {
    shell::TrendTestStation station;
    std::string path;
    World() {
        std::string name = (std::filesystem::temp_directory_path() / "olvane_dbf_fuzz_XXXXXX").string();
        const int fd = mkstemp(name.data());
        if (fd >= 0) close(fd);
        path = name;
    }
    ~World() { unlink(path.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static World world;
    FILE* f = std::fopen(world.path.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    const project::DbfStatus status = shell::PlayWholeRecording(world.path, *world.station.plc);
    if (!status && status.message.find(world.path) != 0) __builtin_trap();  // every refusal names the file
    return 0;
}
