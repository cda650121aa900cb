/*
 * Checks the help folder on disk against the keyword table and against the help service that opens
 * pages. Each fixture run points OLVANE_HELP_DIR at the source tree's pages and swaps the desktop
 * opener for a lambda that records the normalized path and returns a chosen answer. The tests
 * cover four things: every help call the program makes opens an existing page; the index links
 * every page and names every keyword; no link points at a missing file; and the failures (missing
 * page, missing folder, an opener that refuses, no display) either fall back to the index or say
 * so in one box.
 */
#include "shell/help_pages.h"

#include <gtest/gtest.h>

#include <QDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "shell/qt_ui_services.h"
#include "shell/texts.h"
#include "tests/shell/qt_test_env.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using platform::HelpCommand;

// The pages are taken from the source tree, located from the test directory macro, not from an
// installed copy.
const fs::path kPages = fs::path(OLVANE_TEST_DIR) / ".." / ".." / "shell" / "help";

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every page of the folder, relative to it.
std::set<std::string> AllPages() {
    std::set<std::string> pages;
    // Only .htm files count as pages. generic_string gives forward slashes, so these names compare
    // equal to the link targets Links builds.
    for (const auto& entry : fs::recursive_directory_iterator(kPages))
        if (entry.path().extension() == ".htm")
            pages.insert(fs::relative(entry.path(), kPages).generic_string());
    return pages;
}

// The targets of a page's links and style sheets, relative to the folder.
std::vector<std::string> Links(const std::string& page) {
    const std::string text = ReadText(kPages / page);
    const std::string href = "href=\"";
    std::vector<std::string> out;
    // The target runs to the closing quote or to a fragment; a link to a fragment alone names no file.
    for (size_t at = text.find(href); at != std::string::npos; at = text.find(href, at)) {
        // Worked example: on page "Vorer/A.htm", href="../index.htm#top" yields "../index.htm".
        // Joined to "Vorer" this gives "Vorer/../index.htm", which lexically_normal turns into
        // "index.htm".
        const size_t start = at + href.size();
        // When neither a quote nor '#' follows, `at` becomes the text's end, and the next find
        // from there returns npos, which ends the loop.
        at = std::min(text.find_first_of("\"#", start), text.size());
        // For href="#x" the target is empty (`at` equals `start`), so no file is added.
        if (at > start)
            out.push_back((fs::path(page).parent_path() / text.substr(start, at - start))
                              .lexically_normal()
                              .generic_string());
    }
    return out;
}

class HelpPagesTest : public RecordedUiTest {
protected:
    void SetUp() override {
        RecordedUiTest::SetUp();
        // Overwrite is on, so any value left in the environment is replaced for this test.
        setenv("OLVANE_HELP_DIR", kPages.c_str(), 1);
        // The recorded path is normalized so it compares equal to Page() whatever ".." or doubled
        // separators the service builds.
        service_.SetHelpOpener([this](const std::string& path) {
            opened_.push_back(fs::path(path).lexically_normal().string());
            return openerAnswer_;
        });
    }
    // The variable is removed so the default folder is in force for the next test, as
    // TheFolderIsBesideTheProgramUnlessOverridden expects.
    void TearDown() override {
        unsetenv("OLVANE_HELP_DIR");
        RecordedUiTest::TearDown();
    }
    std::string Page(const std::string& relative) const {
        return (kPages / relative).lexically_normal().string();
    }

    QtUiServices service_;  // the real help service; its boxes go to the recorder
    std::vector<std::string> opened_;
    // What the fake opener reports. False makes the service behave as if the desktop could not
    // show the page.
    bool openerAnswer_ = true;
};

TEST_F(HelpPagesTest, EveryCallThatTheProgramMakesOpensItsOwnPage) {
    struct Row {
        std::string file;
        HelpCommand command;
        std::string data;
        std::string page;
    };
    // A page named after "::/" in the file argument, or in Topic data, is opened directly. Index,
    // Search and an unknown keyword all land on index.htm.
    std::vector<Row> rows = {
        {HelpFilePath() + "::/Vorer/VOREREmulation_settings.htm", HelpCommand::Index, "",
         "Vorer/VOREREmulation_settings.htm"},
        {HelpFilePath() + "::/Vorer/VORERBreakpoints.htm", HelpCommand::Index, "",
         "Vorer/VORERBreakpoints.htm"},
        {HelpFilePath(), HelpCommand::Index, "", "index.htm"},   // command 101
        {HelpFilePath(), HelpCommand::Search, "", "index.htm"},  // command 102
        {HelpFilePath(), HelpCommand::Keyword, "No Such Keyword", "index.htm"},
        {HelpFilePath(), HelpCommand::Topic, "::/Vorer/VORERFault_mode.htm", "Vorer/VORERFault_mode.htm"},
    };
    // Every entry of the keyword table is added, so each keyword's page is checked the same way.
    for (const HelpKeyword& k : kHelpKeywords)
        rows.push_back({HelpFilePath(), HelpCommand::Keyword, std::string(k.keyword), std::string(k.page)});
    for (const Row& row : rows) {
        opened_.clear();
        // 7 is only an owner window id. No box is expected on any row, so it is never used.
        service_.ShowHelp(7, row.file, row.command, row.data);
        ASSERT_EQ(opened_.size(), 1u) << row.file << " " << row.data;
        EXPECT_EQ(opened_[0], Page(row.page)) << row.file << " " << row.data;
        // Matching the expected path is not enough: the page must also exist as a regular file.
        EXPECT_TRUE(fs::is_regular_file(opened_[0])) << opened_[0];
    }
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(HelpPagesTest, TheKeywordTableCoversTheKeywordsOfTheStringTable) {
    std::set<std::string> keywords;
    // insert's second member is false for a keyword already seen, so a duplicate keyword fails
    // here.
    for (const HelpKeyword& k : kHelpKeywords)
        EXPECT_TRUE(keywords.insert(std::string(k.keyword)).second) << k.keyword;
    // Each help keyword of the string table, plus the two trend keywords, must appear exactly once
    // in the table.
    for (int id : {IDS_HELP_BREAKPOINTS, IDS_HELP_FAULT_MODE, IDS_HELP_FAULT_OPTIONS, IDS_HELP_CH0_SETTINGS,
                   IDS_HELP_SERIAL_LINK})
        EXPECT_EQ(keywords.count(ShellText(id)), 1u) << ShellText(id);
    for (const char* other : {"Setup Play Trend", "Play Trend"})
        EXPECT_EQ(keywords.count(other), 1u) << other;
}

TEST_F(HelpPagesTest, TheIndexLinksEveryPageAndNamesEveryKeyword) {
    // The index page's own links, as a set of folder-relative names, are compared against every
    // other page found on disk.
    const std::vector<std::string> fromIndex = Links(std::string(kHelpIndexPage));
    const std::set<std::string> linked(fromIndex.begin(), fromIndex.end());
    for (const std::string& page : AllPages())
        if (page != kHelpIndexPage) {
            EXPECT_EQ(linked.count(page), 1u) << page << " is not in the index";
        }
    const std::string index = ReadText(kPages / kHelpIndexPage);
    for (const HelpKeyword& k : kHelpKeywords) {
        // The keyword must appear as the whole text of an element, between '>' and '<', and its
        // page must be among the index's links.
        EXPECT_NE(index.find(">" + std::string(k.keyword) + "<"), std::string::npos) << k.keyword;
        EXPECT_EQ(linked.count(std::string(k.page)), 1u) << k.page;
    }
}

TEST_F(HelpPagesTest, NoPageLinksToNothing) {
    const std::set<std::string> pages = AllPages();
    // Requiring at least nine pages keeps an empty or wrong folder from passing the link check
    // with nothing to check.
    EXPECT_GE(pages.size(), 9u);
    for (const std::string& page : pages)
        for (const std::string& target : Links(page))
            EXPECT_TRUE(fs::is_regular_file(kPages / target)) << page << " links to " << target;
}

TEST_F(HelpPagesTest, AMissingPageFallsBackToTheIndex) {
    // The folder name carries the process id so parallel runs do not share it. It holds only the
    // index, so the Breakpoints page is missing.
    const fs::path folder = fs::temp_directory_path() / ("olvane_help_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::copy_file(kPages / kHelpIndexPage, folder / kHelpIndexPage, fs::copy_options::overwrite_existing);
    setenv("OLVANE_HELP_DIR", folder.c_str(), 1);
    // The keyword's page is absent, so the service opens the index instead and shows no box.
    service_.ShowHelp(7, HelpFilePath(), HelpCommand::Keyword, "Breakpoints");
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], (folder / kHelpIndexPage).string());
    EXPECT_TRUE(ui_.boxes.empty());
    fs::remove_all(folder);
}

TEST_F(HelpPagesTest, AMissingFolderIsToldAndNamed) {
    const std::string folder = "/nonexistent/olvane/vorer";
    setenv("OLVANE_HELP_DIR", folder.c_str(), 1);
    service_.ShowHelp(42, HelpFilePath(), HelpCommand::Keyword, "Fault Options");
    // When the folder itself is missing, the opener is never called. A single warning box names
    // the folder and goes to the owner id passed in, 42.
    EXPECT_TRUE(opened_.empty());
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].text, "The help pages were not found in the folder\n" + folder);
    EXPECT_EQ(ui_.boxes[0].caption, "Quarnel Rizuvuv740");
    EXPECT_EQ(ui_.boxes[0].owner, 42u);
    EXPECT_EQ(ui_.boxes[0].flags, platform::MB_OK | platform::MB_ICONWARNING);
}

// The Fault Mode keyword maps to Vorer/VORERFault_mode.htm. The opener is still called once, and
// its false answer leads to a box naming that full path.
TEST_F(HelpPagesTest, APageTheDesktopCannotShowIsNamed) {
    openerAnswer_ = false;
    service_.ShowHelp(42, HelpFilePath(), HelpCommand::Keyword, "Fault Mode");
    ASSERT_EQ(opened_.size(), 1u);
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].text, "The help page could not be shown in a browser:\n" +
                                     (kPages / "Vorer/VORERFault_mode.htm").string());
    EXPECT_EQ(ui_.boxes[0].caption, "Quarnel Rizuvuv740");
    EXPECT_EQ(ui_.boxes[0].owner, 42u);
}

TEST_F(HelpPagesTest, WithoutADisplayThePageIsNamedNotOpened) {
    // Constructed as headless, the service never calls the opener and names the page in the same
    // box instead.
    QtUiServices headless(true);
    headless.SetHelpOpener([this](const std::string& path) {
        opened_.push_back(path);
        return true;
    });
    headless.ShowHelp(42, HelpFilePath() + "::/Vorer/VORERBreakpoints.htm", HelpCommand::Index, "");
    EXPECT_TRUE(opened_.empty());
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].text, "The help page could not be shown in a browser:\n" +
                                     (kPages / "Vorer/VORERBreakpoints.htm").string());
}

TEST_F(HelpPagesTest, TheFolderIsBesideTheProgramUnlessOverridden) {
    // Without the variable, the folder is "vorer" beside the executable and the help file path is
    // "vorer.chm" in that same directory.
    unsetenv("OLVANE_HELP_DIR");
    EXPECT_EQ(HelpFolder(), QDir(QCoreApplication::applicationDirPath()).filePath("vorer").toStdString());
    // What the dialogs ask for stays the help file of the same folder.
    EXPECT_EQ(HelpFilePath(),
              QDir(QCoreApplication::applicationDirPath()).filePath("vorer.chm").toStdString());
    // With the variable set, HelpFolder returns its value as it stands.
    setenv("OLVANE_HELP_DIR", "/opt/pages", 1);
    EXPECT_EQ(HelpFolder(), "/opt/pages");
}

}  // namespace
}  // namespace shell
