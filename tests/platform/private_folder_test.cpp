// The temporary folder and the private folders our sockets fall back to.
#include "platform/fs/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/env_scope.h"
#include "support/temp_folder.h"

namespace {

using olvtest::EnvScope;

TEST(TemporaryFolder, FollowsAnAbsoluteTmpdirElseTmp) {
    EnvScope scope({"TMPDIR"});
    const struct {
        const char* tmpdir;  // nullptr: unset
        const char* folder;
    } cases[] = {
        {nullptr, "/tmp"},
        {"", "/tmp"},
        {"relative/dir", "/tmp"},
        {"/var/scratch", "/var/scratch"},
        {"/var/scratch//", "/var/scratch"},
        {"/", "/"},
    };
    for (const auto& c : cases) {
        EnvScope::Set("TMPDIR", c.tmpdir);
        EXPECT_EQ(platform::TemporaryFolder(), c.folder) << (c.tmpdir ? c.tmpdir : "(unset)");
    }
    setenv("TMPDIR", "/var/scratch", 1);
    EXPECT_EQ(platform::UserTemporaryFolder("dde"), "/var/scratch/dde-" + std::to_string(geteuid()));
}

class PrivateFolderTest : public testing::Test {
protected:
    void SetUp() override {
        m_dir = olvtest::MakeTempFolder("private-");
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    static int Mode(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
    }
    std::string m_dir;
};

TEST_F(PrivateFolderTest, MadeOrClosedWhenOursRefusedOtherwise) {
    const std::string folder = m_dir + "/mine";
    EXPECT_TRUE(platform::MakePrivateFolder(folder));
    EXPECT_EQ(Mode(folder), 0700);
    // Ours but opened up: closed again.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    EXPECT_TRUE(platform::MakePrivateFolder(folder));
    EXPECT_EQ(Mode(folder), 0700);

    // A link in its place is not followed, a file is no folder, and a missing parent says why.
    const std::string link = m_dir + "/link";
    ASSERT_EQ(::symlink(folder.c_str(), link.c_str()), 0);
    const std::string file = m_dir + "/file";
    std::ofstream(file) << "x";
    for (const std::string& bad : {link, file, m_dir + "/missing/below"}) {
        std::string error;
        EXPECT_FALSE(platform::MakePrivateFolder(bad, &error)) << bad;
        EXPECT_EQ(error.rfind(bad + ": ", 0), 0u) << error;
    }
    EXPECT_EQ(Mode(folder), 0700);
}

// Only a privileged run can hand a folder to another user.
TEST_F(PrivateFolderTest, FolderOfAnotherUserIsRefusedAndLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    const std::string theirs = m_dir + "/theirs";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 4242, 4242), 0);
    std::string error;
    EXPECT_FALSE(platform::MakePrivateFolder(theirs, &error));
    EXPECT_NE(error.find("not a private folder of this user"), std::string::npos) << error;
    EXPECT_EQ(Mode(theirs), 0777);
}

// Where the program and its clients look for the sockets, and that folder made private: the
// session's runtime folder when there is one; else the user's cache folder, where nobody else can
// take the name first; only with no home that can hold it, the temporary folder as before.
TEST_F(PrivateFolderTest, SocketFoldersByEnvironment) {
    EnvScope scope({"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME", "TMPDIR"});
    const std::string d = m_dir, uid = std::to_string(geteuid());
    for (const char* folder : {"/run", "/home", "/tmp"}) ASSERT_EQ(::mkdir((d + folder).c_str(), 0700), 0);
    std::ofstream(d + "/file") << "x";
    setenv("TMPDIR", (d + "/tmp").c_str(), 1);
    const struct {
        const char* label;
        std::string runtime, cache, home;  // "-": unset
        std::string program, dde;
    } rows[] = {
        {"runtime folder", d + "/run", d + "/cache", d + "/home", d + "/run/olvane", d + "/run/dde"},
        {"cache folder, made", "-", d + "/cache/deep", d + "/home", d + "/cache/deep/olvane-run",
         d + "/cache/deep/olvane-run/dde"},
        {"the home's cache folder, made", "-", "-", d + "/home", d + "/home/.cache/olvane-run",
         d + "/home/.cache/olvane-run/dde"},
        {"relative names count for none", "run", "cache", d + "/home", d + "/home/.cache/olvane-run",
         d + "/home/.cache/olvane-run/dde"},
        {"no home", "-", "-", "-", d + "/tmp/olvane-" + uid, d + "/tmp/olvane-" + uid + "/dde"},
        {"a home that cannot hold a cache folder", "-", "-", d + "/file", d + "/tmp/olvane-" + uid,
         d + "/tmp/olvane-" + uid + "/dde"},
        {"a home that is not there", "-", "-", d + "/gone", d + "/tmp/olvane-" + uid,
         d + "/tmp/olvane-" + uid + "/dde"},
        {"a cache folder in a home that is not there", "-", d + "//gone/.cache", d + "/gone/",
         d + "/tmp/olvane-" + uid, d + "/tmp/olvane-" + uid + "/dde"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        EnvScope::Set("XDG_RUNTIME_DIR", r.runtime == "-" ? nullptr : r.runtime.c_str());
        EnvScope::Set("XDG_CACHE_HOME", r.cache == "-" ? nullptr : r.cache.c_str());
        EnvScope::Set("HOME", r.home == "-" ? nullptr : r.home.c_str());
        EXPECT_EQ(platform::SocketFolder(platform::SocketKind::Program), r.program);
        EXPECT_EQ(platform::SocketFolder(platform::SocketKind::Dde), r.dde);
        std::string error;
        EXPECT_EQ(platform::MakeSocketFolder(platform::SocketKind::Dde, &error), r.dde) << error;
        EXPECT_EQ(platform::MakeSocketFolder(platform::SocketKind::Program, &error), r.program) << error;
        EXPECT_EQ(Mode(r.program), 0700);
        EXPECT_EQ(Mode(r.dde), 0700);
    }
    EXPECT_FALSE(std::filesystem::exists(d + "/gone"));
}

// Folders are made below a home, never the home itself: one that is not there stays so, and
// nothing below it is made.
TEST_F(PrivateFolderTest, MakeFoldersNeverMakesTheHome) {
    EnvScope scope({"HOME"});
    const std::string d = m_dir;
    ASSERT_EQ(::mkdir((d + "/home").c_str(), 0700), 0);
    const struct {
        const char* home;  // below the test's folder; nullptr: unset
        std::string path;
        bool made;
    } rows[] = {
        {"/gone", d + "/gone/.config/olvane", false},
        {"/gone/", d + "//gone//.cache/olvane-run/", false},
        {"/gone", d + "/gone", false},
        {"/home", d + "/home/.config/olvane", true},
        {"/home", d + "/other/deep", true},
        {nullptr, d + "/free/a/b", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        EnvScope::Set("HOME", r.home ? (d + r.home).c_str() : nullptr);
        EXPECT_EQ(platform::MakeFolders(r.path), r.made);
        EXPECT_EQ(std::filesystem::is_directory(r.path), r.made);
    }
    EXPECT_FALSE(std::filesystem::exists(d + "/gone"));
    EXPECT_EQ(Mode(d + "/home/.config"), 0700);
}

// Names another user of the machine plants in the shared temporary folder take nothing away while
// the user has a home; a link in place of the user's own folder is still refused.
TEST_F(PrivateFolderTest, NamesPlantedInTheTemporaryFolderTakeNothingAway) {
    EnvScope scope({"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME", "TMPDIR"});
    const std::string tmp = m_dir + "/tmp", uid = std::to_string(geteuid());
    ASSERT_EQ(::mkdir(tmp.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((m_dir + "/theirs").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((m_dir + "/home").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((m_dir + "/theirs").c_str(), (tmp + "/olvane-" + uid).c_str()), 0);
    std::ofstream(tmp + "/dde-" + uid) << "x";
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("XDG_CACHE_HOME");
    setenv("HOME", (m_dir + "/home").c_str(), 1);
    setenv("TMPDIR", tmp.c_str(), 1);
    const std::string mine = m_dir + "/home/.cache/olvane-run";
    std::string error;
    EXPECT_EQ(platform::MakeSocketFolder(platform::SocketKind::Program, &error), mine) << error;
    EXPECT_EQ(platform::MakeSocketFolder(platform::SocketKind::Dde, &error), mine + "/dde") << error;
    EXPECT_TRUE(std::filesystem::is_empty(m_dir + "/theirs"));

    ASSERT_TRUE(std::filesystem::remove_all(mine) > 0);
    ASSERT_EQ(::symlink((m_dir + "/theirs").c_str(), mine.c_str()), 0);
    for (const auto kind : {platform::SocketKind::Program, platform::SocketKind::Dde}) {
        error.clear();
        EXPECT_EQ(platform::MakeSocketFolder(kind, &error), "");
        EXPECT_EQ(error, mine + ": not a private folder of this user");
    }
    EXPECT_TRUE(std::filesystem::is_empty(m_dir + "/theirs"));
}

}  // namespace
