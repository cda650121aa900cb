// Finding a project recalled from an upper-cased settings key on a case-sensitive file system.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "image/emu_plc.h"
#include "platform/strings/ascii.h"
#include "support/station_recorder.h"

using namespace image;

namespace {

namespace fs = std::filesystem;

// Each process gets its own temporary tree, named by its id, holding twin.kwd and TWIN.KWD side by
// side. That needs a case-sensitive file system.
class DiskPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("olvane_disk_" + std::to_string(::getpid()));
        // This clears anything left by an earlier run under the same process id.
        fs::remove_all(root);
        fs::create_directories(root / "Plant.v2" / "Line");
        std::ofstream(root / "Plant.v2" / "Line" / "Press2.kwd") << "x";
        std::ofstream(root / "Plant.v2" / "twin.kwd") << "x";
        std::ofstream(root / "Plant.v2" / "TWIN.KWD") << "x";
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

TEST_F(DiskPathTest, ResolvesComponentByComponent) {
    const std::string press = (root / "Plant.v2" / "Line" / "Press2.kwd").string();
    const std::string twinLower = (root / "Plant.v2" / "twin.kwd").string();
    const std::string twinUpper = (root / "Plant.v2" / "TWIN.KWD").string();
    // ResolvePathNoCase matches each path component ignoring case and prefers an exact match. On
    // several matches it takes the first in sorted order, and "TWIN.KWD" sorts before "twin.kwd"
    // because upper-case ASCII letters come first. A missing file or folder gives the input back
    // as it was given.
    struct Case {
        const char* label;
        std::string in;
        std::string out;
    } cases[] = {
        {"exact spelling", press, press},
        {"upper-cased", platform::ToUpperAscii(press), press},
        {"exact match wins over another case", twinLower, twinLower},
        {"several matches: the first in sorted order",
         platform::ToUpperAscii(root.string()) + "/PLANT.V2/Twin.Kwd", twinUpper},
        {"missing file stays as given", platform::ToUpperAscii(root.string()) + "/PLANT.V2/NONE.KWD",
         platform::ToUpperAscii(root.string()) + "/PLANT.V2/NONE.KWD"},
        {"missing folder stays as given", platform::ToUpperAscii(root.string()) + "/NOPE/LINE/PRESS2.KWD",
         platform::ToUpperAscii(root.string()) + "/NOPE/LINE/PRESS2.KWD"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ResolvePathNoCase(c.in), c.out) << c.label;
}

TEST_F(DiskPathTest, StationFromAnUpperCasedKeyOpensTheFileAsSpelledOnDisk) {
    StationWorld world;
    const std::string press = (root / "Plant.v2" / "Line" / "Press2.kwd").string();
    // StationKey upper-cases the path, so the station's path name is upper case while DiskPath
    // finds the spelling on disk. SetDiskPath replaces that with the given path exactly as
    // written.
    CEmuPlc plc(CEmuPlc::StationKey(press, 5));
    EXPECT_EQ(plc.GetPathName(), platform::ToUpperAscii(press));
    EXPECT_EQ(plc.DiskPath(), press);
    plc.SetDiskPath("/given/spelling.kwd");
    EXPECT_EQ(plc.DiskPath(), "/given/spelling.kwd");
}

}  // namespace
