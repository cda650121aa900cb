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

namespace {

class TmpdirScope {
public:
    TmpdirScope() {
        if (const char* old = std::getenv("TMPDIR")) m_saved = old;
    }
    ~TmpdirScope() {
        if (m_saved)
            setenv("TMPDIR", m_saved->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> m_saved;
};

TEST(TemporaryFolder, FollowsAnAbsoluteTmpdirElseTmp) {
    TmpdirScope scope;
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
        if (c.tmpdir)
            setenv("TMPDIR", c.tmpdir, 1);
        else
            unsetenv("TMPDIR");
        EXPECT_EQ(platform::TemporaryFolder(), c.folder) << (c.tmpdir ? c.tmpdir : "(unset)");
    }
    setenv("TMPDIR", "/var/scratch", 1);
    EXPECT_EQ(platform::UserTemporaryFolder("dde"), "/var/scratch/dde-" + std::to_string(geteuid()));
}

class PrivateFolderTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "private-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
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

}  // namespace
