/*
 * Tests two kinds of command-line parsing. CEmuCommandLineInfo::Parse turns an argument list into
 * switch flags, a switch count and a file to open with the FileOpen command. ParseOpenText splits
 * one request text into a file, a station number and a mode, and accepts only an existing regular
 * file whose path is under 256 characters. Because ParseOpenText looks at the file system, the
 * OpenText tests create a real file in a private temp folder. One of them changes the working
 * folder and restores it at its end.
 */
#include "shell/command_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "shell/command_line.h"

namespace shell {
namespace {

TEST(CommandLine, Switches) {
    // Switches start with / or - and only the exact-case names count. /PARTIALUNREGSERVER after
    // /UNREGSERVER leaves only the partial flag set. /Embedding, -Automation and /dde each clear
    // user control, and unknown switches are counted but set nothing. Plain parameters are not
    // counted.
    struct Row {
        std::vector<std::string> args;
        int32_t reg, unreg, partial;
        bool embedded, automated, userControl;
        int32_t count;
    } rows[] = {
        {{"/REGSERVER"}, 1, 0, 0, false, false, true, 1},
        {{"-UNREGSERVER"}, 0, 1, 0, false, false, true, 1},
        {{"/UNREGSERVER", "/PARTIALUNREGSERVER"}, 0, 0, 1, false, false, true, 2},
        {{"/regserver"}, 0, 0, 0, false, false, true, 1},  // names are case-sensitive
        {{"/Embedding"}, 0, 0, 0, true, false, false, 1},
        {{"-Automation"}, 0, 0, 0, false, true, false, 1},
        {{"/dde"}, 0, 0, 0, false, false, false, 1},
        {{"/unknown", "/x"}, 0, 0, 0, false, false, true, 2},
        {{"proj.KWD", "5", "1"}, 0, 0, 0, false, false, true, 0},
    };
    for (const Row& r : rows) {
        CEmuCommandLineInfo info;
        info.Parse(r.args);
        // The argument text labels each failure, so a failing row can be told apart from the
        // others.
        const std::string label = CommandLineText(r.args);
        EXPECT_EQ(info.m_register, r.reg) << label;
        EXPECT_EQ(info.m_unregister, r.unreg) << label;
        EXPECT_EQ(info.m_partialUnregister, r.partial) << label;
        EXPECT_EQ(info.m_runEmbedded, r.embedded) << label;
        EXPECT_EQ(info.m_runAutomated, r.automated) << label;
        EXPECT_EQ(info.m_oleUserControl, r.userControl) << label;
        EXPECT_EQ(info.m_switchCount, r.count) << label;
    }
}

TEST(CommandLine, FirstPlainParameterIsTheFileAndOpensIt) {
    CEmuCommandLineInfo info;
    info.Parse({"a.KWD", "5", "1"});
    EXPECT_EQ(info.m_fileName, "a.KWD");
    EXPECT_EQ(info.m_shellCommand, CEmuCommandLineInfo::FileOpen);
}

class OpenTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name joins the random seed with this fixture's address, so separate runs and
        // tests don't share a folder.
        dir_ = std::filesystem::temp_directory_path() /
               ("olvane_opentext_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::create_directories(dir_);
        file_ = (dir_ / "Line2.kwd").string();
        std::ofstream(file_) << "x";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
    std::string file_;
};

TEST_F(OpenTextTest, SplitsFileStationAndMode) {
    // Space or comma separates the fields, and runs of them are skipped. With no station given the
    // result is 500 and mode 0. A third number is ignored, so " 2 9" gives mode 2. Numbers too big
    // clamp to the int32 limits, and "12abc" reads as 12. Station and mode are still filled in
    // when the result is false, as the quoted and missing-file rows show.
    struct Row {
        std::string text;
        bool ok;
        int32_t station, mode;
    } rows[] = {
        {file_ + " 5 1", true, 5, 1},
        {file_ + ",5", true, 5, 0},
        {file_, true, 500, 0},
        {file_ + " x y", true, 0, 0},  // a number field that is no number counts as 0
        {"  " + file_ + " ,, 7 ,, 2 9", true, 7, 2},
        {file_ + " 99999999999 -99999999999", true, INT32_MAX, INT32_MIN},
        {file_ + " 12abc 3", true, 12, 3},
        {"", false, 500, 0},
        {"/REGSERVER", false, 500, 0},
        {"\"" + file_ + "\" 5", false, 5, 0},  // quotes stay part of the name
        {(dir_ / "missing.kwd").string() + " 5", false, 5, 0},
    };
    for (const Row& r : rows) {
        OpenText t;
        EXPECT_EQ(ParseOpenText(r.text, t), r.ok) << r.text;
        EXPECT_EQ(t.station, r.station) << r.text;
        EXPECT_EQ(t.mode, r.mode) << r.text;
    }
}

TEST_F(OpenTextTest, KeepsTheSpellingTheUserGave) {
    OpenText t;
    ASSERT_TRUE(ParseOpenText(file_ + " 3", t));
    EXPECT_EQ(t.file, file_);  // not upper-cased: that name would not exist on this file system
}

// The station key is made from this path: a relative one is taken against the working folder
// at once, so that the key and the settings stored under it do not depend on it.
TEST_F(OpenTextTest, ARelativePathIsMadeAbsoluteKeepingItsSpelling) {
    const std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::create_directories(dir_ / "Sub");
    std::filesystem::current_path(dir_ / "Sub");
    // The working folder is read back rather than built from dir_, so the expected path matches
    // however the system spells the temp folder. Both relative forms reduce to the parent of Sub
    // plus Line2.kwd.
    const std::filesystem::path here = std::filesystem::current_path();
    const std::string expected = (here.parent_path() / "Line2.kwd").string();
    for (const std::string text : {"../Line2.kwd 5 1", "./../Sub/../Line2.kwd,5,1"}) {
        OpenText t;
        EXPECT_TRUE(ParseOpenText(text, t)) << text;
        EXPECT_EQ(t.file, expected) << text;
        EXPECT_EQ(t.station, 5);
    }
    OpenText t;
    EXPECT_FALSE(ParseOpenText("Line2.kwd 5", t));  // not in this folder
    // Restored last. EXPECT, unlike ASSERT, does not return early, so failures above still reach
    // this line.
    std::filesystem::current_path(was);
}

// Probing a FIFO for reading would wait for a writer for ever; a device is no project either.
TEST_F(OpenTextTest, OnlyARegularFileIsAProject) {
    const std::string fifo = (dir_ / "PIPE.KWD").string();
    // Owner read and write only. ParseOpenText must refuse the pipe without opening it for
    // reading.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero"), dir_.string()}) {
        OpenText t;
        EXPECT_FALSE(ParseOpenText(path + " 5 1", t)) << path;
    }
    OpenText t;
    EXPECT_TRUE(ParseOpenText(file_ + " 5 1", t));
}

TEST_F(OpenTextTest, RefusesPathsOf256CharactersOrMore) {
    // A readable file whose path is exactly 256 characters long.
    const std::string base = dir_.string();
    // The path is base + "/" + n letters + "/p.kwd", which is 7 extra characters, so n = 256 −
    // base − 7. For a 40-character base, n = 209, and 40 + 1 + 209 + 6 = 256.
    const std::filesystem::path longDir = dir_ / std::string(256 - base.size() - 1 - 6, 'd');
    const std::string path = (longDir / "p.kwd").string();
    ASSERT_EQ(path.size(), 256u);
    std::filesystem::create_directories(longDir);
    std::ofstream(path) << "x";
    OpenText t;
    EXPECT_FALSE(ParseOpenText(path + " 5", t));
    // One character shorter opens.
    const std::filesystem::path dir255 = dir_ / std::string(256 - base.size() - 1 - 6 - 1, 'e');
    std::filesystem::create_directories(dir255);
    const std::string shorter = (dir255 / "p.kwd").string();
    ASSERT_EQ(shorter.size(), 255u);
    std::ofstream(shorter) << "x";
    // One letter fewer makes the path 255 characters long, and that length is accepted.
    EXPECT_TRUE(ParseOpenText(shorter + " 5", t));
}

}  // namespace
}  // namespace shell
