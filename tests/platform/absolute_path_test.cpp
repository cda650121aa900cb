// A path entering the program is made absolute against the working folder, its names kept.
#include "platform/path/absolute_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Each process works in its own folder, olvane_abs_ plus its pid with Work below it, so parallel
// runs do not collide; TearDown restores the old folder before deleting the tree.
class AbsolutePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        was_ = fs::current_path();
        const fs::path dir =
            fs::temp_directory_path() / ("olvane_abs_" + std::to_string(::getpid())) / "Work";
        fs::create_directories(dir);
        fs::current_path(dir);
        // Read back after the change so expected paths match the resolved spelling of the
        // temporary folder.
        cwd_ = fs::current_path().string();  // as the system spells it, links resolved
    }
    void TearDown() override {
        fs::current_path(was_);
        fs::remove_all(fs::temp_directory_path() / ("olvane_abs_" + std::to_string(::getpid())));
    }
    fs::path was_;
    std::string cwd_;
};

// Folding is purely lexical: "." and doubled slashes drop, ".." removes a name, "a/../../x.kwd"
// climbs above the working folder to its parent, and letter case is kept.
TEST_F(AbsolutePathTest, RelativePathsTakeTheWorkingFolderAndAreFoldedLexically) {
    const std::string parent = fs::path(cwd_).parent_path().string();
    struct Row {
        std::string in, out;
    } rows[] = {
        {"examples/example.KWD", cwd_ + "/examples/example.KWD"},
        {"Line2.kwd", cwd_ + "/Line2.kwd"},
        {"./a/./b//Mixed Case.Kwd", cwd_ + "/a/b/Mixed Case.Kwd"},
        {"../Other/x.kwd", parent + "/Other/x.kwd"},
        {"a/../../x.kwd", parent + "/x.kwd"},
        {"/abs/../Abs/x.KWD", "/Abs/x.KWD"},
        {"/already/Absolute.kwd", "/already/Absolute.kwd"},
        {"/", "/"},
        {"", ""},
    };
    for (const Row& r : rows) EXPECT_EQ(platform::AbsolutePath(r.in), r.out) << r.in;
}

// The working folder is deleted while current, so a relative path comes back unchanged while an
// absolute one is still folded.
TEST_F(AbsolutePathTest, WithoutAWorkingFolderThePathStaysAsGiven) {
    const fs::path gone = fs::path(cwd_) / "Gone";
    fs::create_directories(gone);
    fs::current_path(gone);
    fs::remove(gone);
    EXPECT_EQ(platform::AbsolutePath("x.kwd"), "x.kwd");
    EXPECT_EQ(platform::AbsolutePath("/y/../x.kwd"), "/x.kwd");
}

}  // namespace
