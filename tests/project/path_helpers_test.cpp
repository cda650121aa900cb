// Path splitting and file-dialog filter strings.
#include "project/path_helpers.h"

#include <gtest/gtest.h>

#include "platform/strings/string_table.h"

using namespace project;

namespace {

// One expected split: drive with its colon, folder with its trailing separator, name without the
// dot, extension without the dot.
struct SplitCase {
    const char* path;
    const char* drive;
    const char* dir;
    const char* name;
    const char* ext;
};

TEST(SplitPath, PartsOfAPath) {
    // Only the last dot of the last part starts an extension: "A.B.C" keeps "A.B" as the name, and
    // the dot in the folder "plant.v2" gives no extension; both '\\' and '/' end the folder.
    const SplitCase cases[] = {
        {"C:\\DIR\\NAME.KWD", "C:", "\\DIR\\", "NAME", "KWD"},
        {"C:\\DIR\\NAME", "C:", "\\DIR\\", "NAME", ""},
        {"NAME.KWD", "", "", "NAME", "KWD"},
        {"C:NAME.PQZ", "C:", "", "NAME", "PQZ"},
        {"/home/u/plant.v2/line.kwd", "", "/home/u/plant.v2/", "line", "kwd"},
        {"/home/u/plant.v2/line", "", "/home/u/plant.v2/", "line", ""},
        {"A.B.C", "", "", "A.B", "C"},
        {"DIR\\", "", "DIR\\", "", ""},
        {"NAME.", "", "", "NAME", ""},
        {"", "", "", "", ""},
    };
    for (const SplitCase& c : cases) {
        std::string drive, dir, name, ext;
        SplitPath(c.path, &drive, &dir, &name, &ext);
        EXPECT_EQ(drive, c.drive) << c.path;
        EXPECT_EQ(dir, c.dir) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(ext, c.ext) << c.path;
    }
}

// The path is 3 + 250 + 9 = 262 characters, and keeping 259 drops "KWD", so the dot is left last
// and the extension is empty, as in the "NAME." row; null outputs are accepted, and ext preset to
// "x" shows it is overwritten.
TEST(SplitPath, PathIsCutTo259Characters) {
    std::string path = "C:\\" + std::string(250, 'D') + "\\NAME.KWD";  // the extension lies past the cut
    std::string ext = "x", name;
    SplitPath(path, nullptr, nullptr, &name, &ext);
    EXPECT_EQ(ext, "");
    EXPECT_EQ(name, "NAME");  // 254 characters of folder leave "NAME." of the name
}

TEST(BuildFilterString, TextsJoinedByNulsWithAFinalNul) {
    // Strings 1036 and 1037 are "COM1" and "COM2".
    std::vector<char> f = BuildFilterString({1036, 1037, -1});
    // Each text is followed by a NUL and one more NUL ends the list: 4 + 1 + 4 + 1 + 1 = 11 bytes.
    EXPECT_EQ(std::string(f.data(), f.size()), std::string("COM1\0COM2\0\0", 11));
    f = BuildFilterString({1036, -1, 1037});
    // Id 1037 after the -1 is never looked up.
    EXPECT_EQ(std::string(f.data(), f.size()), std::string("COM1\0\0", 6)) << "the list ends at -1";
    f = BuildFilterString({-1});
    EXPECT_EQ(std::string(f.data(), f.size()), std::string("\0", 1));
    // The unknown id still adds its terminating NUL, which is followed by the closing one.
    f = BuildFilterString({999999, -1});
    EXPECT_EQ(std::string(f.data(), f.size()), std::string("\0\0", 2)) << "an unknown id is an empty text";
}

}  // namespace
