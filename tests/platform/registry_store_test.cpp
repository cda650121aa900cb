#include "platform/registry/registry_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/fs/folder.h"
#include "support/captured_stderr.h"
#include "support/child_processes.h"
#include "support/hang_bound.h"
#include "support/held_lock.h"
#include "support/temp_folder.h"

namespace platform {
namespace {

class RegistryStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = olvtest::MakeTempFolder("olvane-registry-");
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
    EXPECT_TRUE(olvtest::RunInChildren(2, [&](int c) {
        FileRegistryStore store(path_);
        bool ok = true;
        for (int i = 0; i < kKeys; ++i)
            ok = ok && store.Update([&](IRegistryStore& s) {
                return s.SetValue("Writer" + std::to_string(c) + "\\" + std::to_string(i), "", "x") &&
                       s.SetValue("Shared", "n" + std::to_string(c), std::to_string(i));
            });
        return ok;
    }));
    FileRegistryStore store(path_);
    EXPECT_EQ(store.SubKeys("Writer0").size(), static_cast<std::size_t>(kKeys));
    EXPECT_EQ(store.SubKeys("Writer1").size(), static_cast<std::size_t>(kKeys));
    EXPECT_EQ(store.GetValue("Shared", "n0"), std::to_string(kKeys - 1));
    EXPECT_EQ(store.GetValue("Shared", "n1"), std::to_string(kKeys - 1));
    // Nothing but the folder's lock file is left beside the store: no temporary file.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{kFolderLockName, "REGISTRY.INI"}));
}

// The registry and the settings file share their folder's lock: writers of both, in two processes,
// lose nothing of either.
TEST_F(RegistryStoreTest, RegistryAndSettingsWritersBesideEachOtherLoseNothing) {
    constexpr int kKeys = 60;
    const std::string settings = dir_ + "/CORBANE.INI";
    EXPECT_TRUE(olvtest::RunInChildren(2, [&](int c) {
        FileRegistryStore store(path_);
        FileProfile profile(settings);
        bool ok = true;
        for (int i = 0; i < kKeys; ++i) {
            const std::string name = "W" + std::to_string(c) + "_" + std::to_string(i);
            ok = store.SetValue("Keys", name, "x") && ok;
            ok = profile.WriteString("Config", name, "y") && ok;
        }
        return ok;
    }));
    EXPECT_EQ(FileRegistryStore(path_).ValueNames("Keys").size(), 2u * kKeys);
    EXPECT_EQ(FileProfile(settings).GetKeyNames("Config", 1u << 20).size(), 2u * kKeys);
}

// A store file that is there but was not read (too large, not a regular file) reads as empty and is
// never written over; writes fail, and that is said once.
TEST_F(RegistryStoreTest, FileThatWasNotReadIsNeverWrittenOver) {
    const std::string big = dir_ + "/BIG.INI", fifo = dir_ + "/FIFO.INI";
    {
        std::ofstream f(big);
        f << "[Keep]\n@=1\n" << std::string(4u << 20, ';');
    }
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {big, fifo}) {
        struct stat before {};
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        olvtest::CaptureStderr();
        FileRegistryStore store(path);
        EXPECT_FALSE(store.KeyExists("Keep")) << path;
        EXPECT_FALSE(store.SetValue("New", "", "1")) << path;
        EXPECT_FALSE(store.Update([](IRegistryStore& s) { return s.DeleteKey("Keep"); })) << path;
        EXPECT_FALSE(store.CreateKey("Other")) << path;
        const std::string err = olvtest::GetCapturedStderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(path), std::string::npos) << err;
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << path;
        EXPECT_EQ(after.st_size, before.st_size) << path;
        EXPECT_EQ(after.st_mode, before.st_mode) << path;
    }
    EXPECT_NE(TakeUnsavedNotice().find(big), std::string::npos);
}

// A writer that stopped while holding the lock holds up no registration for long, and is never
// written over: past the wait the change fails and that is said (which process holds the lock),
// and the holder's file is whole once it goes on.
TEST_F(RegistryStoreTest, AStoppedHolderFailsTheChangeAndKeepsItsFile) {
    olvtest::LockWaitScope shortWait(std::chrono::milliseconds(200));
    olvtest::StoppedWriter holder(path_, "[Theirs]\n@=1\n");
    ASSERT_TRUE(holder.Held());
    olvtest::CaptureStderr();
    FileRegistryStore store(path_);
    EXPECT_FALSE(store.SetValue("Olvane.Document", "", "1"));
    EXPECT_FALSE(store.SetValue("Other", "", "2"));
    const std::string err = olvtest::GetCapturedStderr();
    const std::string holderText = "process " + std::to_string(holder.Pid()) + ", which is stopped";
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
    EXPECT_NE(err.find("is held by " + holderText), std::string::npos) << err;
    EXPECT_NE(err.find(olvtest::OneChangeNotSaved(path_, holderText)), std::string::npos) << err;
    ASSERT_TRUE(holder.Continue());
    EXPECT_EQ(store.GetValue("Theirs", ""), "1");
    EXPECT_EQ(store.GetValue("Other", ""), std::nullopt);
    // Once it let go, changes land again.
    EXPECT_TRUE(store.SetValue("Other", "", "2"));
    EXPECT_EQ(store.GetValue("Theirs", ""), "1");
}

// Reads take no lock (the file is replaced whole), and neither does a change that leaves the store
// as it is (a start that registers what is registered already): with the lock held elsewhere and
// its wait set far past the hang bound, they all return at once, and nothing is said.
TEST_F(RegistryStoreTest, ReadsAndChangesThatChangeNothingTakeNoLock) {
    {
        FileRegistryStore seed(path_);
        ASSERT_TRUE(seed.SetValue("Olvane.Document\\CLSID", "", "{1}"));
        ASSERT_TRUE(seed.SetValue("Other", "n", "2"));
    }
    const std::string before = [&] {
        std::ifstream f(path_);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }();
    olvtest::LockWaitScope longWait(std::chrono::milliseconds(10 * olvtest::HangBoundMs()));
    olvtest::LockHolder holder(path_);
    ASSERT_TRUE(holder.Held());
    olvtest::CaptureStderr();
    const bool inTime = olvtest::EndsWhileHeld(holder, [&] {
        FileRegistryStore store(path_);
        EXPECT_EQ(store.GetValue("Olvane.Document\\CLSID", ""), "{1}");
        EXPECT_TRUE(store.KeyExists("olvane.document"));
        EXPECT_EQ(store.SubKeys("Olvane.Document"), std::vector<std::string>{"CLSID"});
        EXPECT_EQ(store.ValueNames("Other"), std::vector<std::string>{"n"});
        EXPECT_TRUE(store.SetValue("Other", "n", "2"));
        EXPECT_TRUE(store.CreateKey("OTHER"));
        EXPECT_TRUE(store.DeleteKey("Missing"));
        EXPECT_TRUE(store.Update([](IRegistryStore& s) {
            return s.SetValue("Olvane.Document\\CLSID", "", "{1}") && s.DeleteValue("Other", "none");
        }));
        EXPECT_FALSE(store.Update([](IRegistryStore& s) { return s.SetValue("", "", "refused"); }));
    });
    const std::string err = olvtest::GetCapturedStderr();
    ASSERT_TRUE(inTime) << "a read or a change that changes nothing waited for the lock";
    EXPECT_EQ(err, "");
    std::ifstream f(path_);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), before);
}

// A change under the lock removes the temporary files that killed writers of the store left.
TEST_F(RegistryStoreTest, AChangeRemovesTheTemporaryFilesOfKilledWriters) {
    const std::string left = path_ + ".x7Yz01";
    std::ofstream(left) << "[Half";
    const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, left.c_str(), old, 0), 0);
    EXPECT_TRUE(FileRegistryStore(path_).SetValue("K", "", "1"));
    EXPECT_FALSE(std::filesystem::exists(left));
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
