#include "platform/registry/registry_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace platform {
namespace {

class RegistryStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "olvane-registry-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        path_ = dir_ + "/REGISTRY.INI";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_, path_;
};

// Both stores keep the same keys, values, empty keys and trees.
TEST_F(RegistryStoreTest, KeysValuesAndTreesRoundTrip) {
    MemoryRegistryStore memory;
    FileRegistryStore file(path_);
    for (IRegistryStore* s : {static_cast<IRegistryStore*>(&memory), static_cast<IRegistryStore*>(&file)}) {
        EXPECT_TRUE(s->SetValue("A\\B", "", "default"));
        EXPECT_TRUE(s->SetValue("a\\b", "Named", "v1"));
        EXPECT_TRUE(s->SetValue("A\\B\\C\\D", "x", "deep"));
        EXPECT_TRUE(s->CreateKey("A\\Empty"));
        EXPECT_TRUE(s->CreateKey("A\\Empty"));
        EXPECT_EQ(s->GetValue("A\\B", ""), "default");
        EXPECT_EQ(s->GetValue("A\\B", "named"), "v1");
        EXPECT_EQ(s->GetValue("A\\B", "missing"), std::nullopt);
        EXPECT_TRUE(s->KeyExists("A\\Empty"));
        EXPECT_TRUE(s->KeyExists("A\\B\\C"));  // holds D
        EXPECT_FALSE(s->KeyExists("A\\Bx"));
        EXPECT_EQ(s->SubKeys("A"), (std::vector<std::string>{"B", "Empty"}));
        EXPECT_EQ(s->SubKeys("A\\B"), (std::vector<std::string>{"C"}));
        EXPECT_EQ(s->ValueNames("A\\B"), (std::vector<std::string>{"", "Named"}));
        EXPECT_TRUE(s->DeleteValue("A\\B", "Named"));
        EXPECT_EQ(s->ValueNames("A\\B"), (std::vector<std::string>{""}));
        EXPECT_TRUE(s->DeleteKey("a\\B"));
        EXPECT_FALSE(s->KeyExists("A\\B\\C\\D"));
        EXPECT_TRUE(s->KeyExists("A\\Empty"));
        EXPECT_TRUE(s->DeleteKey("Nothing\\Here"));
        // Names the file form cannot hold are refused.
        EXPECT_FALSE(s->SetValue("A", "x=y", "v"));
        EXPECT_FALSE(s->SetValue("A", "x", "two\nlines"));
        EXPECT_FALSE(s->SetValue("", "x", "v"));
    }
    EXPECT_EQ(MemoryRegistryStore(memory.Text()).SubKeys(""), FileRegistryStore(path_).SubKeys(""));
}

TEST_F(RegistryStoreTest, MachineKeysLiveBelowTheirRoot) {
    FileRegistryStore file(path_);
    ASSERT_TRUE(file.SetValue(MachineKey("Software\\Maker\\App\\Support"), "Url", "example.com"));
    EXPECT_EQ(file.GetValue("HKEY_LOCAL_MACHINE\\Software\\Maker\\App\\Support", "Url"), "example.com");
    EXPECT_FALSE(file.KeyExists("Software"));
}

// A change that fails part-way leaves the store as it was.
TEST_F(RegistryStoreTest, UpdateIsAllOrNothing) {
    FileRegistryStore file(path_);
    ASSERT_TRUE(file.SetValue("Keep", "", "1"));
    EXPECT_FALSE(file.Update([](IRegistryStore& s) {
        s.SetValue("New", "", "1");
        s.DeleteKey("Keep");
        return s.SetValue("Bad", "a=b", "x");
    }));
    EXPECT_EQ(file.GetValue("Keep", ""), "1");
    EXPECT_FALSE(file.KeyExists("New"));
    EXPECT_TRUE(
        file.Update([](IRegistryStore& s) { return s.SetValue("New", "", "2") && s.DeleteKey("Keep"); }));
    EXPECT_EQ(file.GetValue("New", ""), "2");
    EXPECT_FALSE(file.KeyExists("Keep"));

    MemoryRegistryStore memory("[Keep]\n@=1\n");
    EXPECT_FALSE(memory.Update([](IRegistryStore& s) { return s.DeleteKey("Keep") && false; }));
    EXPECT_EQ(memory.GetValue("Keep", ""), "1");
}

TEST_F(RegistryStoreTest, FileKeepsItsModeAndNeverFollowsALink) {
    FileRegistryStore file(path_);
    ASSERT_TRUE(file.SetValue("K", "", "1"));
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::chmod(path_.c_str(), 0640);
    ASSERT_TRUE(file.SetValue("K", "", "2"));
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    const std::string target = dir_ + "/target", link = dir_ + "/LINKED.INI";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(FileRegistryStore(link).SetValue("K", "", "1"));
    EXPECT_FALSE(std::filesystem::exists(target));
}

// Two processes that each add their own keys, one change at a time, lose none of them.
TEST_F(RegistryStoreTest, TwoWriterProcessesLoseNothing) {
    constexpr int kKeys = 40;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            FileRegistryStore store(path_);
            bool ok = true;
            for (int i = 0; i < kKeys; ++i)
                ok = ok && store.Update([&](IRegistryStore& s) {
                    return s.SetValue("Writer" + std::to_string(c) + "\\" + std::to_string(i), "", "x") &&
                           s.SetValue("Shared", "n" + std::to_string(c), std::to_string(i));
                });
            ::_exit(ok ? 0 : 1);
        }
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    FileRegistryStore store(path_);
    EXPECT_EQ(store.SubKeys("Writer0").size(), static_cast<std::size_t>(kKeys));
    EXPECT_EQ(store.SubKeys("Writer1").size(), static_cast<std::size_t>(kKeys));
    EXPECT_EQ(store.GetValue("Shared", "n0"), std::to_string(kKeys - 1));
    EXPECT_EQ(store.GetValue("Shared", "n1"), std::to_string(kKeys - 1));
}

TEST(RegistryPath, SitsBesideTheSettingsFile) {
    const char* old = std::getenv("OLVANE_CONFIG_DIR");
    const std::string saved = old ? old : "";
    ::setenv("OLVANE_CONFIG_DIR", "/tmp/olvane-cfg", 1);
    EXPECT_EQ(DefaultRegistryPath(), "/tmp/olvane-cfg/REGISTRY.INI");
    if (old)
        ::setenv("OLVANE_CONFIG_DIR", saved.c_str(), 1);
    else
        ::unsetenv("OLVANE_CONFIG_DIR");
}

}  // namespace
}  // namespace platform
