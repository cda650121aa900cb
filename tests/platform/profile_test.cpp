// The settings file: reading, writing, deleting and listing with the private-profile semantics.
#include "platform/ini/profile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/fs/atomic_file.h"
#include "platform/fs/folder.h"
#include "platform/registry/registry_store.h"
#include "support/captured_stderr.h"
#include "support/child_processes.h"
#include "support/contending_writers.h"
#include "support/env_scope.h"
#include "support/hang_bound.h"
#include "support/held_lock.h"

namespace {

const char* kSample =
    "; station settings\n"
    "[Config]\n"
    "Main = 0,1,2 \n"
    "Quoted=\"  padded  \"\n"
    "Single='x'\n"
    "Half=\"open\n"
    "Flag\n"
    "\n"
    "[Emulation]\n"
    "C:\\WORK\\LINE2.KWD(05)=2 ,0 ,-1, 5 ,0 ,0 ,-1 ,1 ,40\n"
    "/home/u/a(1).b/X.KWD(07)=x\n"
    "=no key\n"
    "\n"
    "[emulation]\n"
    "Shadowed=1\n";

struct ReadCase {
    const char* label;
    const char* section;
    const char* key;
    std::size_t size;
    const char* expected;
};

TEST(Profile, ReadsByNameWithoutRegardToCase) {
    platform::MemoryProfile ini(kSample);
    const ReadCase cases[] = {
        {"exact", "Config", "Main", 100, "0,1,2"},
        {"case of section and key", "CONFIG", "main", 100, "0,1,2"},
        {"blanks around the name", " Config ", " Main ", 100, "0,1,2"},
        {"path key with backslash colon and brackets", "Emulation", "c:\\work\\line2.kwd(05)", 100,
         "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,1 ,40"},
        {"unix path key", "EMULATION", "/HOME/U/A(1).B/X.KWD(07)", 100, "x"},
        {"double quotes removed", "Config", "Quoted", 100, "  padded  "},
        {"single quotes removed", "Config", "Single", 100, "x"},
        {"unmatched quote kept", "Config", "Half", 100, "\"open"},
        {"line without equals sign is an empty key", "Config", "Flag", 100, ""},
        {"cut to size - 1", "Config", "Main", 4, "0,1"},
        {"size 1 gives nothing", "Config", "Main", 1, ""},
        {"size 0 gives nothing", "Config", "Main", 0, ""},
        {"missing key gives default", "Config", "Nothing", 100, "dflt"},
        {"missing section gives default", "Other", "Main", 100, "dflt"},
        {"default cut too", "Other", "Main", 3, "df"},
        {"first of two sections of the same name", "Emulation", "Shadowed", 100, "dflt"},
        {"comment is no key", "Config", "; station settings", 100, "dflt"},
    };
    for (const ReadCase& c : cases) {
        EXPECT_EQ(ini.GetString(c.section, c.key, "dflt", c.size), c.expected) << c.label;
    }
}

TEST(Profile, DoubledCarriageReturnsReadTheSameAfterASave) {
    platform::MemoryProfile ini("; note\r\r\n[Config]\r\r\nMain=5\r\r\r\n");
    EXPECT_EQ(ini.GetString("Config", "Main", "", 100), "5");
    const std::string saved = ini.Text();
    EXPECT_EQ(platform::MemoryProfile(saved).Text(), saved);
    EXPECT_EQ(platform::MemoryProfile(saved).GetString("Config", "Main", "", 100), "5");
}

TEST(Profile, WritesDeletesAndKeepsTheRest) {
    platform::MemoryProfile ini(kSample);
    EXPECT_TRUE(ini.WriteString("config", "MAIN", "9"));     // update in place, name kept
    EXPECT_TRUE(ini.WriteString("Config", "New", "  v  "));  // appended to the section
    EXPECT_TRUE(ini.WriteString("Emulation", "/home/u/a(1).b/X.KWD(07)", std::nullopt));  // delete
    EXPECT_TRUE(ini.WriteString("Emulation", "not there", std::nullopt));  // deleting nothing is fine
    EXPECT_TRUE(ini.WriteString("Breakpoints", "K(01)", "2,1,1,0,1"));     // new section at the end
    EXPECT_EQ(ini.Text(),
              "; station settings\n"
              "[Config]\n"
              "Main=9\n"
              "Quoted=\"  padded  \"\n"
              "Single='x'\n"
              "Half=\"open\n"
              "Flag\n"
              "New=v\n"
              "\n"
              "[Emulation]\n"
              "C:\\WORK\\LINE2.KWD(05)=2 ,0 ,-1, 5 ,0 ,0 ,-1 ,1 ,40\n"
              "=no key\n"
              "\n"
              "[emulation]\n"
              "Shadowed=1\n"
              "[Breakpoints]\n"
              "K(01)=2,1,1,0,1\n");
}

TEST(Profile, RefusesWhatCannotBeStored) {
    platform::MemoryProfile ini;
    struct Case {
        const char* label;
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"line break in value", "S", "K", "a\nb"}, {"carriage return in key", "S", "K\r", "v"},
        {"equals sign in key", "S", "a=b", "v"},   {"comment key", "S", ";k", "v"},
        {"section key", "S", "[k", "v"},           {"empty key", "S", "  ", "v"},
        {"bracket in section", "S]", "k", "v"},    {"empty section", "", "k", "v"},
    };
    for (const Case& c : cases) EXPECT_FALSE(ini.WriteString(c.section, c.key, c.value)) << c.label;
    EXPECT_EQ(ini.Text(), "");
}

TEST(Profile, KeyListInFileOrderCutToWholeNames) {
    platform::MemoryProfile ini;
    ini.WriteString("Emulation", "AAAA(01)", "1");
    ini.WriteString("Emulation", "BB(02)", "2");
    ini.WriteString("emulation", "CCCCCC(03)", "3");
    ini.WriteString("Other", "D", "4");
    using V = std::vector<std::string>;
    EXPECT_EQ(ini.GetKeyNames("EMULATION", 6000), (V{"AAAA(01)", "BB(02)", "CCCCCC(03)"}));
    // 9 + 7 characters with their NULs fit in 17 (16 plus the final NUL); the third does not.
    EXPECT_EQ(ini.GetKeyNames("Emulation", 17), (V{"AAAA(01)", "BB(02)"}));
    EXPECT_EQ(ini.GetKeyNames("Emulation", 16), (V{"AAAA(01)"}));
    EXPECT_EQ(ini.GetKeyNames("Emulation", 1), V{});
    EXPECT_EQ(ini.GetKeyNames("Missing", 100), V{});
    EXPECT_EQ(ini.GetSectionNames(), (V{"Emulation", "Other"}));
    EXPECT_TRUE(ini.DeleteSection("OTHER"));
    EXPECT_EQ(ini.GetSectionNames(), V{"Emulation"});
}

TEST(Profile, IntegersAsTheSettingsCodeReadsThem) {
    platform::MemoryProfile ini("[S]\na=42\nb= -7xyz\nc=abc\nd=\ne=99999999999\nf=+3\n");
    const std::pair<const char*, int> cases[] = {{"a", 42},         {"b", -7}, {"c", 0},      {"d", 0},
                                                 {"e", 2147483647}, {"f", 3},  {"missing", 5}};
    for (auto [key, want] : cases) EXPECT_EQ(ini.GetInt("S", key, 5), want) << key;
}

class FileProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder of its own each run: a file not saved is reported once per path and process,
        // and the cases run again in the same process when repeated.
        static int run = 0;
        dir = std::filesystem::temp_directory_path() /
              ("olvane_profile_" + std::to_string(::getpid()) + "_" + std::to_string(++run) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string Read(const std::filesystem::path& p) {
        std::ifstream f(p);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::filesystem::path dir;
};

TEST_F(FileProfileTest, WritesThroughAndSeesOtherWriters) {
    std::string path = (dir / "sub" / "CORBANE.INI").string();
    platform::FileProfile a(path), b(path);
    EXPECT_EQ(a.GetString("Config", "Main", "none", 50), "none");  // no file yet
    ASSERT_TRUE(a.WriteString("Config", "Main", "1,2"));
    EXPECT_EQ(Read(path), "[Config]\nMain=1,2\n");
    EXPECT_EQ(b.GetString("CONFIG", "MAIN", "", 50), "1,2");
    ASSERT_TRUE(b.WriteString("Config", "Main", std::nullopt));
    EXPECT_EQ(a.GetString("Config", "Main", "gone", 50), "gone");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST_F(FileProfileTest, ReadsWindowsLineEnds) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "CORBANE.INI") << "[Config]\r\nMain=3\r\n";
    platform::FileProfile p((dir / "CORBANE.INI").string());
    EXPECT_EQ(p.GetString("Config", "Main", "", 10), "3");
}

TEST_F(FileProfileTest, UnwritableLocationFailsTheWrite) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "file") << "x";
    platform::FileProfile p(
        (dir / "file" / "CORBANE.INI").string());  // a file stands where the folder would be
    EXPECT_FALSE(p.WriteString("Config", "Main", "1"));
}

// A link planted where the temporary file or the settings file would be never leads the write outside
// the folder; the old file's mode is kept and a new file is private.
TEST_F(FileProfileTest, WritesNeverFollowLinksAndKeepTheFileMode) {
    std::filesystem::create_directories(dir / "cfg");
    std::filesystem::create_directories(dir / "outside");
    const auto victim = dir / "outside" / "victim";
    std::ofstream(victim) << "keep me";
    std::filesystem::create_symlink(victim, dir / "cfg" / "CORBANE.INI.tmp");

    const std::string path = (dir / "cfg" / "CORBANE.INI").string();
    platform::FileProfile p(path);
    ASSERT_TRUE(p.WriteString("Config", "Main", "1"));
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(p.WriteString("Config", "Main", "2"));
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    EXPECT_EQ(Read(victim), "keep me");

    // The settings file itself a link: refused, the target untouched.
    const std::string linked = (dir / "cfg" / "LINKED.INI").string();
    std::filesystem::create_symlink(victim, linked);
    platform::FileProfile q(linked);
    EXPECT_FALSE(q.WriteString("Config", "Main", "3"));
    EXPECT_EQ(Read(victim), "keep me");
    // No temporary file is left behind: the folder holds the file, its lock file and the two
    // planted links.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / "cfg")) ++entries;
    EXPECT_EQ(entries, 4);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "cfg" / platform::kFolderLockName));
}

TEST_F(FileProfileTest, OversizedOrIrregularFilesAreNotRead) {
    std::filesystem::create_directories(dir);
    const auto big = dir / "BIG.INI";
    {
        std::ofstream f(big);
        f << "[Config]\nMain=7\n" << std::string((1u << 20), ';');
    }
    platform::FileProfile p(big.string());
    EXPECT_EQ(p.GetString("Config", "Main", "default", 10), "default");

    const auto fifo = dir / "FIFO.INI";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    platform::FileProfile f(fifo.string());
    EXPECT_EQ(f.GetString("Config", "Main", "default", 10), "default");  // returns, never blocks
}

// A settings file that is there but was not read is never written over: the session runs on
// defaults and its own changes, the file keeps every byte, and that is said once on stderr and once
// to the shell.
TEST_F(FileProfileTest, FileThatWasNotReadIsNeverWrittenOver) {
    std::filesystem::create_directories(dir);
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    };
    std::vector<Case> cases = {
        {"BIG.INI",
         [](const std::filesystem::path& p) {
             std::ofstream(p) << "[Config]\nMain=7\n" << std::string(1u << 20, ';');
         }},
        {"FIFO.INI", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"FOLDER.INI", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
    };
    if (::geteuid() != 0)  // the owner's own permissions do not stop root
        cases.push_back({"LOCKED.INI", [](const std::filesystem::path& p) {
                             std::ofstream(p) << "[Config]\nMain=7\nOther=8\n";
                             ::chmod(p.c_str(), 0);
                         }});
    platform::TakeUnsavedNotice();
    for (const Case& c : cases) {
        const auto path = dir / c.name;
        c.make(path);
        const auto before = std::filesystem::symlink_status(path);
        const auto size = std::filesystem::is_regular_file(before) ? std::filesystem::file_size(path) : 0;
        const auto mtime = std::filesystem::last_write_time(path);
        olvtest::CaptureStderr();
        {
            platform::FileProfile p(path.string());
            EXPECT_EQ(p.GetString("Config", "Main", "default", 10), "default") << c.name;
            EXPECT_FALSE(p.WriteString("Config", "Main", "1")) << c.name;
            EXPECT_FALSE(p.WriteString("Emulation", "/w/A.KWD(01)", "2 ,0")) << c.name;
            EXPECT_FALSE(p.DeleteSection("Config")) << c.name;
            EXPECT_FALSE(p.WriteString("Config", "Last", "3")) << c.name;
            // The session sees its own changes.
            EXPECT_EQ(p.GetString("Emulation", "/w/A.KWD(01)", "", 10), "2 ,0") << c.name;
            EXPECT_EQ(p.GetString("Config", "Last", "", 10), "3") << c.name;
            platform::FileProfile again(path.string());
            EXPECT_FALSE(again.WriteString("Config", "Main", "4")) << c.name;
        }
        const std::string err = olvtest::GetCapturedStderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
        EXPECT_NE(err.find(path.string()), std::string::npos) << err;
        EXPECT_NE(err.find("will not be saved"), std::string::npos) << err;
        const auto after = std::filesystem::symlink_status(path);
        EXPECT_EQ(after.type(), before.type()) << c.name;
        if (std::filesystem::is_regular_file(after)) {
            EXPECT_EQ(std::filesystem::file_size(path), size) << c.name;
        }
        EXPECT_EQ(std::filesystem::last_write_time(path), mtime) << c.name;
        const std::string notice = platform::TakeUnsavedNotice();
        EXPECT_NE(notice.find(path.string()), std::string::npos) << notice;
        EXPECT_EQ(platform::TakeUnsavedNotice(), "");
        ::chmod(path.c_str(), 0600);
    }
    // Nothing but the folder's lock file appeared in the folder (no temporary file).
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, cases.size() + 1);
}

// A settings file that is a link is read through it but never written; that is said once.
TEST_F(FileProfileTest, LinkedFileIsReadAndSaysOnceThatItIsNotWritten) {
    std::filesystem::create_directories(dir / "real");
    std::ofstream(dir / "real" / "CORBANE.INI") << "[Config]\nMain=7\n";
    std::filesystem::create_symlink(dir / "real" / "CORBANE.INI", dir / "CORBANE.INI");
    olvtest::CaptureStderr();
    platform::FileProfile p((dir / "CORBANE.INI").string());
    EXPECT_EQ(p.GetString("Config", "Main", "", 10), "7");
    EXPECT_FALSE(p.WriteString("Config", "Main", "1"));
    EXPECT_FALSE(p.WriteString("Config", "Other", "2"));
    const std::string err = olvtest::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("symbolic link"), std::string::npos) << err;
    EXPECT_EQ(Read(dir / "real" / "CORBANE.INI"), "[Config]\nMain=7\n");
    EXPECT_NE(platform::TakeUnsavedNotice().find("symbolic link"), std::string::npos);
}

// Two processes writing keys of their own, one at a time and interleaved, lose none of them, and
// nothing but the folder's lock file is left beside the settings file.
TEST_F(FileProfileTest, TwoWriterProcessesLoseNoKey) {
    constexpr int kWrites = 100;
    const std::string path = (dir / "cfg" / "CORBANE.INI").string();
    EXPECT_TRUE(olvtest::RunInChildren(2, [&](int c) {
        platform::FileProfile p(path);
        bool ok = true;
        for (int i = 0; i < kWrites; ++i) {
            const std::string section = c == 0 ? "Emulation" : "Breakpoints";
            ok = p.WriteString(section, "W" + std::to_string(c) + "K" + std::to_string(i),
                               std::to_string(i)) &&
                 ok;
            ok = p.WriteString("Config", "Last" + std::to_string(c), std::to_string(i)) && ok;
        }
        return ok;
    }));
    platform::FileProfile p(path);
    EXPECT_EQ(p.GetKeyNames("Emulation", 1u << 20).size(), static_cast<std::size_t>(kWrites));
    EXPECT_EQ(p.GetKeyNames("Breakpoints", 1u << 20).size(), static_cast<std::size_t>(kWrites));
    EXPECT_EQ(p.GetInt("Config", "Last0", -1), kWrites - 1);
    EXPECT_EQ(p.GetInt("Config", "Last1", -1), kWrites - 1);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir / "cfg"))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{platform::kFolderLockName, "CORBANE.INI"}));
}

// Waits (bounded) until the file reads `text`; its text at the end.
std::string WaitForText(const std::string& path, const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string now;
    do {
        std::ifstream f(path);
        std::stringstream ss;
        ss << f.rdbuf();
        now = ss.str();
        if (now == text) break;
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < until);
    return now;
}

// A writer of another process that holds the lock (stopped, or slow) keeps no change waiting: each
// returns at once, this store reads its own changes, and they land in their order on top of what
// the holder wrote as soon as it lets go. The lock's wait is set far past the hang bound, so a
// change that waited for the lock at all would hang the body; and nothing is said on stderr.
TEST_F(FileProfileTest, ChangesNeverWaitForALockHeldElsewhereAndLandWhenItIsFree) {
    const std::string path = (dir / "cfg" / "CORBANE.INI").string();
    {
        platform::FileProfile seed(path);
        ASSERT_TRUE(seed.WriteString("Config", "Old", "1"));
        ASSERT_TRUE(seed.WriteString("Config", "Gone", "x"));
    }
    olvtest::LockWaitScope longWait(std::chrono::milliseconds(10 * olvtest::HangBoundMs()));
    olvtest::LockHolder holder(path);
    ASSERT_TRUE(holder.Held());
    platform::FileProfile p(path);
    bool written = false;
    olvtest::CaptureStderr();
    const bool inTime = olvtest::EndsWhileHeld(holder, [&] {
        written = p.WriteString("Config", "A", "1") && p.WriteString("Config", "Gone", std::nullopt) &&
                  p.WriteString("Emulation", "/W/X.KWD(01)", "2 ,0") && p.DeleteSection("Emulation") &&
                  p.WriteString("Config", "A", "2") && p.GetString("Config", "A", "", 10) == "2" &&
                  p.GetString("Config", "Gone", "none", 10) == "none";
    });
    const std::string err = olvtest::GetCapturedStderr();
    ASSERT_TRUE(inTime) << "a change waited for the lock";
    EXPECT_TRUE(written);
    EXPECT_EQ(err, "");
    EXPECT_EQ(Read(path), "[Config]\nOld=1\nGone=x\n");
    // The holder's own change, made under its lock.
    ASSERT_TRUE(platform::WriteFileAtomically(path, "[Config]\nOld=1\nGone=x\nTheirs=3\n"));
    holder.LetGo();
    EXPECT_EQ(WaitForText(path, "[Config]\nOld=1\nTheirs=3\nA=2\n"), "[Config]\nOld=1\nTheirs=3\nA=2\n");
}

// Whether the lock file names a waiter for the turn after the current holder's.
bool NamesAWaiter(const std::string& lockFile) {
    std::ifstream f(lockFile);
    std::string generation, waiter;
    return std::getline(f, generation) && std::getline(f, waiter) && generation.size() == 20 &&
           waiter.rfind(generation + " ", 0) == 0;
}

// A process of its own that, when told, waits for the lock of `path`, runs `underLock` under it
// and sends back what that returned, then holds the lock until it is told to end, when it runs
// `atEnd` (when given) before it lets go, as a writer slow between its read and its rename would.
// It is forked at once, before the test holds the lock: a child keeps the descriptors, and with
// them the locks, that its parent held at the fork.
class ForkedWaiter {
public:
    ForkedWaiter(const std::string& path, const std::function<std::uint64_t(bool held)>& underLock,
                 const std::function<bool()>& atEnd = nullptr) {
        if (::pipe(m_go) != 0 || ::pipe(m_took) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(m_go[1]);
            ::close(m_took[0]);
            char c;
            if (::read(m_go[0], &c, 1) != 1) ::_exit(1);
            platform::FolderLock lock(path);
            const std::uint64_t n = underLock(lock.Held());
            [[maybe_unused]] const ssize_t w = ::write(m_took[1], &n, sizeof n) + ::read(m_go[0], &c, 1);
            ::_exit(!atEnd || atEnd() ? 0 : 1);
        }
        ::close(m_go[0]);
        ::close(m_took[1]);
    }
    ~ForkedWaiter() {
        End();
        ::close(m_took[0]);
    }
    ForkedWaiter(const ForkedWaiter&) = delete;
    ForkedWaiter& operator=(const ForkedWaiter&) = delete;
    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    bool Go() { return ::write(m_go[1], "g", 1) == 1; }
    // Tells it to end, which lets the lock go, and waits until it has; true when it ended well.
    bool End() {
        if (m_go[1] >= 0) ::close(m_go[1]);
        m_go[1] = -1;
        int status = 0;
        const bool ok = m_pid > 0 && ::waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status) &&
                        WEXITSTATUS(status) == 0;
        m_pid = -1;
        return ok;
    }
    // Whether it has sent what `underLock` returned (waiting up to `ms`), and that.
    bool Took(int ms, std::uint64_t& n) {
        pollfd in{m_took[0], POLLIN, 0};
        return ::poll(&in, 1, ms) == 1 && ::read(m_took[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n);
    }

private:
    int m_go[2] = {-1, -1}, m_took[2] = {-1, -1};
    pid_t m_pid = -1;
};

// Waits (bounded) until the lock file names a waiter; whether it does.
bool AWaiterIsNamed(const std::string& lockFile) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(olvtest::HangBoundMs());
    while (!NamesAWaiter(lockFile) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return NamesAWaiter(lockFile);
}

// A holder stopped while it holds the lock (Ctrl+Z) is said once, and the ends of stores that
// still keep changes say what they did not write instead of writing without the lock: the holder,
// once continued, renames its file over ours, so a write of ours would be undone or would undo
// its. The file is the holder's, whole, after it goes on.
TEST_F(FileProfileTest, AStoppedHolderIsSaidOnceAndStoresEndWithoutWritingOverIt) {
    const std::string path = (dir / "CORBANE.INI").string();
    olvtest::LockWaitScope shortWait(std::chrono::milliseconds(200));
    olvtest::StoppedWriter holder(path, "[Config]\nTheirs=1\n");
    ASSERT_TRUE(holder.Held());
    platform::TakeUnsavedNotice();
    olvtest::CaptureStderr();
    for (const char* key : {"A", "B"}) {
        platform::FileProfile p(path);
        EXPECT_TRUE(p.WriteString("Config", key, "1"));
        EXPECT_EQ(p.GetString("Config", key, "", 10), "1");
    }
    const std::string err = olvtest::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
    const std::string pid = "process " + std::to_string(holder.Pid()) + ", which is stopped";
    EXPECT_NE(err.find((dir / platform::kFolderLockName).string() + " is held by " + pid), std::string::npos)
        << err;
    EXPECT_NE(err.find(olvtest::OneChangeNotSaved(path, pid)), std::string::npos) << err;
    EXPECT_NE(platform::TakeUnsavedNotice().find(path + " was not saved"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(holder.Continue());
    EXPECT_EQ(Read(path), "[Config]\nTheirs=1\n");
}

// A holder that lives keeps its turn however long it takes: a store that ends meanwhile waits for
// it, past the lock's wait many times over, and writes after it on top of its file. Here the holder
// read the file, and replaces it only when told to, as a writer slow to flush does.
TEST_F(FileProfileTest, AStoreEndingBesideALiveHolderWaitsForItsTurnHoweverLong) {
    const std::string path = (dir / "CORBANE.INI").string();
    const std::string lockFile = (dir / platform::kFolderLockName).string();
    constexpr std::chrono::milliseconds kWait(50);
    olvtest::LockWaitScope shortWait(kWait);
    ForkedWaiter slow(
        path, [](bool held) -> std::uint64_t { return held ? 1 : 0; },
        [&] { return platform::WriteFileAtomically(path, "[Config]\nTheirs=1\n"); });
    ASSERT_TRUE(slow.Started() && slow.Go());
    std::uint64_t held = 0;
    ASSERT_TRUE(slow.Took(olvtest::HangBoundMs(), held) && held == 1);
    olvtest::CaptureStderr();
    auto ending = std::async(std::launch::async, [&] {
        platform::FileProfile p(path);
        return p.WriteString("Config", "Mine", "1");
    });
    EXPECT_TRUE(AWaiterIsNamed(lockFile)) << "the store's end did not wait for its turn";
    // Twenty times the wait: an end that took a live holder for one that cannot let go would have
    // written by now, and the holder's rename would undo it.
    EXPECT_EQ(ending.wait_for(20 * kWait), std::future_status::timeout)
        << "the end did not wait for the holder";
    EXPECT_TRUE(slow.End());
    EXPECT_TRUE(ending.get());
    EXPECT_EQ(olvtest::GetCapturedStderr(), "");
    EXPECT_EQ(Read(path), "[Config]\nTheirs=1\nMine=1\n");
}

// Writers in other processes whose changes come while a holder is stopped keep them, say nothing
// of them being lost, and write them once it goes on: nothing is lost on either side.
TEST_F(FileProfileTest, ChangesMadeWhileTheHolderIsStoppedLandWhenItGoesOn) {
    const std::string path = (dir / "CORBANE.INI").string();
    olvtest::LockWaitScope shortWait(std::chrono::milliseconds(100));
    olvtest::StoppedWriter holder(path, "[Config]\nTheirs=1\n");
    ASSERT_TRUE(holder.Held());
    constexpr int kWriters = 2, kKeys = 20;
    int wrote[2], goOn[2];
    ASSERT_EQ(::pipe(wrote), 0);
    ASSERT_EQ(::pipe(goOn), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(wrote[0]);
            ::close(goOn[1]);
            bool ok = true;
            {
                platform::FileProfile p(path);
                for (int i = 0; i < kKeys; ++i)
                    ok = p.WriteString("Emulation", olvtest::ContendingKey(w, i), "1") && ok;
                char c = ok ? 1 : 0;
                // Kept until told: the holder goes on first, then the stores end.
                if (::write(wrote[1], &c, 1) != 1 || ::read(goOn[0], &c, 1) != 0) ok = false;
            }
            ::_exit(ok ? 0 : 1);
        }
        writers.push_back(pid);
    }
    ::close(wrote[1]);
    ::close(goOn[0]);
    for (int w = 0; w < kWriters; ++w) {
        char ok = 0;
        EXPECT_TRUE(::read(wrote[0], &ok, 1) == 1 && ok == 1);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(holder.Continue());
    ::close(goOn[1]);  // the writers' stores end
    for (pid_t pid : writers) {
        int status = 0;
        EXPECT_TRUE(::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ::close(wrote[0]);
    EXPECT_EQ(olvtest::MissingKeys(path, kWriters, kKeys), 0);
    EXPECT_EQ(platform::FileProfile(path).GetString("Config", "Theirs", "", 10), "1");
}

// A lock found stuck is waited for again once another process took it since (its holder went on,
// and others take their turns): a store's end then waits for its turn rather than write without it.
TEST_F(FileProfileTest, ALockFoundStuckIsWaitedForAgainOnceItMoved) {
    const std::string path = (dir / "CORBANE.INI").string();
    const std::string lockFile = (dir / platform::kFolderLockName).string();
    std::string err;
    {
        olvtest::LockWaitScope shortWait(std::chrono::milliseconds(200));
        olvtest::StoppedWriter stopped(path);
        ASSERT_TRUE(stopped.Held());
        olvtest::CaptureStderr();
        EXPECT_TRUE(platform::FolderLock(path).Busy());
        err = olvtest::GetCapturedStderr();
    }
    EXPECT_NE(err.find("which is stopped"), std::string::npos) << err;
    // Another process took it since, and holds it now.
    auto next = std::make_unique<olvtest::StoppedWriter>(path);
    ASSERT_TRUE(next->Held());
    olvtest::LockWaitScope longWait(std::chrono::milliseconds(10 * olvtest::HangBoundMs()));
    auto waiter = std::async(std::launch::async, [&] { return platform::FolderLock(path).Held(); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(olvtest::HangBoundMs());
    while (!NamesAWaiter(lockFile) && std::chrono::steady_clock::now() < until &&
           waiter.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        std::this_thread::yield();
    EXPECT_TRUE(NamesAWaiter(lockFile)) << "the lock was not waited for";
    next.reset();  // killed: its lock goes with it
    EXPECT_TRUE(waiter.get());
}

// The wait runs out only for a lock whose generation stands still: one that holders keep taking
// (here the generation is counted up by hand, as a stream of holders would) is waited for past
// the wait, and taken once it is free, without being said to be stuck.
TEST_F(FileProfileTest, ALockWhoseGenerationMovesIsWaitedForPastTheWait) {
    const std::string path = (dir / "CORBANE.INI").string();
    const std::string lockFile = (dir / platform::kFolderLockName).string();
    constexpr std::chrono::milliseconds kWait(500);
    olvtest::LockWaitScope shortWait(kWait);
    olvtest::LockHolder holder(path);
    ASSERT_TRUE(holder.Held());
    const int fd = ::open(lockFile.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    olvtest::CaptureStderr();
    auto waiter = std::async(std::launch::async, [&] { return platform::FolderLock(path).Held(); });
    const auto until = std::chrono::steady_clock::now() + 4 * kWait;
    for (unsigned long long n = 100; std::chrono::steady_clock::now() < until; ++n) {
        char line[32];
        std::snprintf(line, sizeof line, "%020llu\n", n);
        if (::pwrite(fd, line, 21, 0) != 21) {
            ADD_FAILURE() << "the lock file could not be written";
            break;
        }
        std::this_thread::yield();
    }
    ::close(fd);
    holder.LetGo();
    EXPECT_TRUE(waiter.get());
    EXPECT_EQ(olvtest::GetCapturedStderr(), "");
}

// Emulators that end together, or save beside a slow disk, contend for the lock: a lock that is
// busy is not stuck. Writers in 2 and in 8 processes, each changing one key at a time, take turns,
// none says the lock is stuck, and no key is lost. The wait is short (1 s), so a writer that took
// a second without its turn for a stuck lock would say so.
TEST_F(FileProfileTest, WritersInManyProcessesTakeTurnsAndLoseNothing) {
    const struct {
        int processes;
        int keys;
    } cases[] = {{2, 300}, {8, 150}};
    olvtest::LockWaitScope shortWait(std::chrono::milliseconds(1000));
    for (const auto& c : cases) {
        const std::string path = (dir / std::to_string(c.processes) / "CORBANE.INI").string();
        olvtest::CaptureStderr();
        const bool ok = olvtest::WriteFromProcesses(path, c.processes, c.keys);
        const std::string err = olvtest::GetCapturedStderr();
        EXPECT_TRUE(ok) << c.processes;
        EXPECT_EQ(olvtest::MissingKeys(path, c.processes, c.keys), 0) << c.processes;
        EXPECT_EQ(err, "") << c.processes;
    }
}

// A change that does not wait leaves the next turn to a waiter of another process: the waiter's
// turn comes first, and the change lands after it.
TEST_F(FileProfileTest, AChangeThatDoesNotWaitLeavesTheNextTurnToAWaiter) {
    const std::string path = (dir / "CORBANE.INI").string();
    const std::string lockFile = (dir / platform::kFolderLockName).string();
    olvtest::LockWaitScope longWait(std::chrono::milliseconds(10 * olvtest::HangBoundMs()));
    ForkedWaiter waiter(path, [&](bool held) -> std::uint64_t {
        return held && platform::WriteFileAtomically(path, "[Config]\nTheirs=1\n") ? 1 : 0;
    });
    ASSERT_TRUE(waiter.Started());
    {
        olvtest::LockHolder holder(path);
        EXPECT_TRUE(holder.Held());
        EXPECT_TRUE(waiter.Go());
        EXPECT_TRUE(AWaiterIsNamed(lockFile));
    }
    platform::FileProfile p(path);
    EXPECT_TRUE(p.WriteString("Config", "Mine", "1"));
    EXPECT_EQ(Read(path).find("Mine"), std::string::npos) << "the change took the waiter's turn";
    std::uint64_t held = 0;
    EXPECT_TRUE(waiter.Took(olvtest::HangBoundMs(), held) && held == 1);
    EXPECT_TRUE(waiter.End());
    EXPECT_EQ(WaitForText(path, "[Config]\nTheirs=1\nMine=1\n"), "[Config]\nTheirs=1\nMine=1\n");
}

// The lock file as older versions left it (empty), as something else left it, or naming a waiter
// that has gone (it ended while waiting) holds up nothing: a settings change and a registry change
// land without the lock counting as stuck, and the generation counts on from the file.
TEST_F(FileProfileTest, LockFilesOfOlderVersionsOrOfAGoneWaiterHoldUpNothing) {
    const struct {
        const char* label;
        const char* lockText;
        const char* generationAfter;  // two takes: the settings change's and the registry's
    } cases[] = {
        {"older version", "", "00000000000000000002"},
        {"not ours", "garbage\nmore\n", "00000000000000000002"},
        {"gone waiter", "00000000000000000005\n00000000000000000005 00000001deadbeef\n",
         "00000000000000000007"},
    };
    for (const auto& c : cases) {
        const std::filesystem::path folder = dir / c.label;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / platform::kFolderLockName) << c.lockText;
        const std::string path = (folder / "CORBANE.INI").string();
        olvtest::CaptureStderr();
        {
            platform::FileProfile p(path);
            EXPECT_TRUE(p.WriteString("Config", "A", "1")) << c.label;
            EXPECT_EQ(WaitForText(path, "[Config]\nA=1\n"), "[Config]\nA=1\n") << c.label;
            EXPECT_TRUE(
                platform::FileRegistryStore((folder / "REGISTRY.INI").string()).SetValue("K", "", "1"))
                << c.label;
        }
        EXPECT_EQ(olvtest::GetCapturedStderr(), "") << c.label;
        EXPECT_EQ(Read(folder / "REGISTRY.INI"), "[K]\n@=1\n") << c.label;
        EXPECT_EQ(Read(folder / platform::kFolderLockName).substr(0, 21),
                  c.generationAfter + std::string("\n"))
            << c.label;
    }
}

// Where no lock can be had the settings are still written; where they cannot be written at all
// (a folder that cannot be made), that is said once.
TEST_F(FileProfileTest, WithoutALockTheSettingsAreStillSavedOrItIsSaidOnce) {
    // A folder its user may write but not read: no descriptor of the folder itself can be had.
    if (::geteuid() != 0) {  // the owner's own permissions do not stop root
        std::filesystem::create_directories(dir / "blind");
        ::chmod((dir / "blind").c_str(), 0300);
        const std::string path = (dir / "blind" / "CORBANE.INI").string();
        {
            platform::FileProfile p(path);
            EXPECT_TRUE(p.WriteString("Config", "Main", "1"));
        }
        ::chmod((dir / "blind").c_str(), 0700);
        EXPECT_EQ(Read(path), "[Config]\nMain=1\n");
    }
    platform::TakeUnsavedNotice();
    // No folder can be made in /proc, not even by root; a name of this run's own.
    const std::string cannot = "/proc/" + dir.filename().string() + "/CORBANE.INI";
    olvtest::CaptureStderr();
    {
        platform::FileProfile p(cannot);
        EXPECT_FALSE(p.WriteString("Config", "Main", "1"));
        EXPECT_FALSE(p.WriteString("Config", "Other", "2"));
        EXPECT_EQ(p.GetString("Config", "Main", "", 10), "1");  // the session keeps its changes
    }
    const std::string err = olvtest::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(cannot + " could not be written"), std::string::npos) << err;
    EXPECT_NE(platform::TakeUnsavedNotice().find(cannot), std::string::npos);
}

// The settings of a user whose home is not there (HOME=/nonexistent, as system accounts have) are
// kept for the session and said once not to be saved: the home is not made for them. A home that
// is there gets its ~/.config/olvane.
TEST_F(FileProfileTest, AHomeThatIsNotThereIsNotMadeForTheSettings) {
    olvtest::EnvScope scope({"OLVANE_CONFIG_DIR", "XDG_CONFIG_HOME", "HOME"});
    ::unsetenv("OLVANE_CONFIG_DIR");
    ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::create_directories(dir / "home");
    ::setenv("HOME", (dir / "gone").c_str(), 1);
    const std::string path = platform::DefaultProfilePath();
    EXPECT_EQ(path, (dir / "gone/.config/olvane/CORBANE.INI").string());
    platform::TakeUnsavedNotice();
    olvtest::CaptureStderr();
    {
        platform::FileProfile p(path);
        EXPECT_FALSE(p.WriteString("Config", "Main", "1"));
        EXPECT_EQ(p.GetString("Config", "Main", "", 10), "1");
    }
    const std::string err = olvtest::GetCapturedStderr();
    EXPECT_NE(err.find(path + " could not be written"), std::string::npos) << err;
    EXPECT_NE(platform::TakeUnsavedNotice().find(path), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "gone"));

    ::setenv("HOME", (dir / "home").c_str(), 1);
    platform::FileProfile p(platform::DefaultProfilePath());
    EXPECT_TRUE(p.WriteString("Config", "Main", "1"));
    EXPECT_EQ(Read(dir / "home/.config/olvane/CORBANE.INI"), "[Config]\nMain=1\n");
}

// A save under the lock removes what killed saves left: the temporary files of that file, regular
// and a minute old. A fresh one (a writer that went on without the lock may still fill it), other
// names, links and folders stay.
TEST_F(FileProfileTest, ASaveRemovesTheTemporaryFilesOfKilledSaves) {
    std::filesystem::create_directories(dir / "outside");
    const auto target = dir / "outside" / "target";
    std::ofstream(target) << "keep";
    struct Entry {
        const char* name;
        char kind;  // f file, l link, d folder
        bool old;
        bool removed;
    };
    const Entry entries[] = {
        {"CORBANE.INI.aB3xZ9", 'f', true, true},   {"CORBANE.INI.Q1w2E3", 'f', true, true},
        {"CORBANE.INI.fresh1", 'f', false, false}, {"CORBANE.INI.short", 'f', true, false},
        {"CORBANE.INI.a-b_c.", 'f', true, false},  {"REGISTRY.INI.k9L0m1", 'f', true, false},
        {"CORBANE.INI.link01", 'l', true, false},  {"CORBANE.INI.fold01", 'd', true, false},
        {"CORBANE.INIxabcdef", 'f', true, false},
    };
    const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    for (const Entry& e : entries) {
        const auto p = dir / e.name;
        if (e.kind == 'f') std::ofstream(p) << "[Config]\nHalf=";
        if (e.kind == 'l') std::filesystem::create_symlink(target, p);
        if (e.kind == 'd') std::filesystem::create_directory(p);
        if (e.old) {
            ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), old, AT_SYMLINK_NOFOLLOW), 0) << e.name;
        }
    }
    {
        platform::FileProfile p((dir / "CORBANE.INI").string());
        ASSERT_TRUE(p.WriteString("Config", "Main", "1"));
    }
    for (const Entry& e : entries)
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(dir / e.name)), !e.removed)
            << e.name;
    EXPECT_EQ(Read(target), "keep");
    EXPECT_EQ(Read(dir / "CORBANE.INI"), "[Config]\nMain=1\n");
}

// A lock file that is there but cannot be used (planted as a link, a folder or a FIFO, or left by
// another user) does not turn locking off: it is said once, and writers in two processes take the
// spare lock file beside it, losing nothing.
TEST_F(FileProfileTest, ALockFileThatCannotBeUsedIsSaidAndWritersStillTakeTurns) {
    const struct {
        const char* label;
        const char* why;
        std::function<void(const std::filesystem::path&)> plant;
        bool modes;  // it is the file's mode that stops writers (root is run without its overrides)
    } cases[] = {
        {"link", "is a symbolic link",
         [](const std::filesystem::path& lock) {
             std::ofstream(lock.parent_path() / "elsewhere") << "";
             std::filesystem::create_symlink("elsewhere", lock);
         },
         false},
        {"dangling link", "is a symbolic link",
         [](const std::filesystem::path& lock) { std::filesystem::create_symlink("nowhere", lock); }, false},
        {"folder", "is a folder",
         [](const std::filesystem::path& lock) { std::filesystem::create_directory(lock); }, false},
        {"fifo", "is not a regular file",
         [](const std::filesystem::path& lock) { ::mkfifo(lock.c_str(), 0600); }, false},
        {"not writable", "may not be written by this user",
         [](const std::filesystem::path& lock) {
             std::ofstream(lock) << "";
             ::chmod(lock.c_str(), 0);
         },
         true},
    };
    constexpr int kWriters = 2, kKeys = 300;
    for (const auto& c : cases) {
        const std::filesystem::path folder = dir / c.label;
        std::filesystem::create_directories(folder);
        const std::filesystem::path lock = folder / platform::kFolderLockName;
        c.plant(lock);
        const std::string path = (folder / "CORBANE.INI").string();
        olvtest::CaptureStderr();
        // Modes do not stop root: as root the writers run in a child that gave up the overrides.
        const bool wrote =
            c.modes && ::geteuid() == 0
                ? olvtest::RunInChildren(1,
                                         [&](int) {
                                             return olvtest::DropFileModeOverrides() &&
                                                    olvtest::WriteFromProcesses(path, kWriters, kKeys);
                                         })
                : olvtest::WriteFromProcesses(path, kWriters, kKeys);
        EXPECT_TRUE(wrote) << c.label;
        const std::string err = olvtest::GetCapturedStderr();
        EXPECT_EQ(olvtest::MissingKeys(path, kWriters, kKeys), 0) << c.label;
        const std::string said = "the lock file " + lock.string() + " " + c.why + " and cannot be used; " +
                                 (folder / platform::kSpareLockName).string() + " is used instead\n";
        // Once in each process.
        EXPECT_EQ(err, "olvane: " + said + "olvane: " + said) << c.label;
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / platform::kSpareLockName)) << c.label;
    }
}

// Out of descriptors for a moment is not a file that cannot be read: the change is kept and
// written once descriptors are there again, and the file is not given up for the session.
TEST_F(FileProfileTest, RunningOutOfDescriptorsForAMomentLosesNoChange) {
    const std::string path = (dir / "CORBANE.INI").string();
    ASSERT_TRUE(olvtest::RunInChildren(1, [&](int) {
        platform::TakeUnsavedNotice();  // what earlier tests of this process reported
        bool ok = true;
        {
            platform::FileProfile p(path);
            {
                // "Before" is kept while the lock is held here, so that the store's writer thread
                // starts while descriptors are there: the sanitizer's first look at a new type
                // needs one, and would fail the process without it.
                olvtest::LockHolder holder(path);
                ok = p.WriteString("Config", "Before", "1");
            }
            std::vector<int> taken;
            for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
            ok = p.WriteString("Config", "Meanwhile", "2") && ok;
            ok = p.GetString("Config", "Meanwhile", "", 10) == "2" && ok;
            for (int fd : taken) ::close(fd);
            ok = p.WriteString("Config", "After", "3") && ok;
        }
        return ok && platform::TakeUnsavedNotice().empty();
    }));
    EXPECT_EQ(Read(path), "[Config]\nBefore=1\nMeanwhile=2\nAfter=3\n");
}

// A write that finds no descriptor for its temporary file fails for now only: nothing is said, on
// stderr or to a person, errno tells the caller to try again, and the next try writes.
TEST_F(FileProfileTest, AWriteShortOfDescriptorsIsLeftToTheNextTryWithoutAWord) {
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "CORBANE.INI").string();
    ASSERT_TRUE(olvtest::RunInChildren(1, [&](int) {
        platform::TakeUnsavedNotice();  // what earlier tests of this process reported
        olvtest::CaptureStderr();
        std::vector<int> taken;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
        const bool wrote = platform::WriteStoreFile(path, "[Config]\nA=1\n", "settings", true);
        const int err = errno;
        for (int fd : taken) ::close(fd);
        const std::string said = olvtest::GetCapturedStderr() + platform::TakeUnsavedNotice();
        const bool later = platform::WriteStoreFile(path, "[Config]\nA=1\n", "settings", true);
        if (wrote || !platform::PassingFailure(err) || !said.empty() || !later) {
            std::fprintf(stderr, "wrote %d, errno %d, said \"%s\", later %d\n", wrote, err, said.c_str(),
                         later);
            return false;
        }
        return true;
    }));
    EXPECT_EQ(Read(path), "[Config]\nA=1\n");
}

// A waiter gets the next turn: a process that takes the lock back to back (as one saving change
// after change does) leaves it to a waiter of another process as soon as that one has waited
// through one turn, however often it tries.
TEST_F(FileProfileTest, AWaiterGetsTheTurnAfterTheOneItWaitedThrough) {
    const std::string path = (dir / "CORBANE.INI").string();
    const std::string lockFile = (dir / platform::kFolderLockName).string();
    olvtest::LockWaitScope longWait(std::chrono::milliseconds(10 * olvtest::HangBoundMs()));
    // The generation it took.
    ForkedWaiter waiter(path, [&](bool held) -> std::uint64_t {
        std::string generation;
        std::getline(std::ifstream(lockFile), generation);
        return held ? std::stoull(generation) : 0;
    });
    ASSERT_TRUE(waiter.Started());
    auto first = std::make_unique<olvtest::LockHolder>(path);
    ASSERT_TRUE(first->Held());
    ASSERT_TRUE(waiter.Go());
    ASSERT_TRUE(AWaiterIsNamed(lockFile));
    std::string line;
    std::getline(std::ifstream(lockFile), line);
    const std::uint64_t waitedThrough = std::stoull(line);
    first.reset();
    // Back to back: tries that do not wait, each holding what it took for a little work, as many
    // as the waiter's turn takes (bounded). Without turns the waiter, which tries at pauses, would
    // hardly ever find the lock free.
    std::uint64_t taken = 0;
    int tries = 0;
    while (!waiter.Took(0, taken) && tries < 2000) {
        platform::FolderLock lock(path, std::chrono::milliseconds(0));
        ++tries;
        if (!lock.Held()) continue;
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
             std::chrono::steady_clock::now() < end;)
            ;
    }
    if (taken == 0) {
        EXPECT_TRUE(waiter.Took(olvtest::HangBoundMs(), taken));
    }
    EXPECT_EQ(taken, waitedThrough + 1) << "the waiter got its turn only after " << tries << " tries";
}

// The fake clock of the lock's waits: a pause moves it on, and nothing sleeps.
std::atomic<std::chrono::steady_clock::rep> g_fakeTicks{0};
std::chrono::steady_clock::time_point FakeNow() {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(g_fakeTicks.load()));
}
void FakePause(std::chrono::milliseconds step) {
    g_fakeTicks += std::chrono::duration_cast<std::chrono::steady_clock::duration>(step).count();
}

// The lock's waits on the fake clock for a scope.
struct FakeLockClock {
    FakeLockClock() { platform::FolderLock::SetClockForTest(FakeNow, FakePause); }
    ~FakeLockClock() { platform::FolderLock::SetClockForTest(nullptr, nullptr); }
    FakeLockClock(const FakeLockClock&) = delete;
    FakeLockClock& operator=(const FakeLockClock&) = delete;
};

std::chrono::milliseconds FakeSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(FakeNow() - start);
}

// A waiting lock taken on the fake clock with the wait of 3 s: whether it was busy, why, and how
// long it waited.
struct Waited {
    bool busy;
    std::string why;
    std::chrono::milliseconds took;
};
Waited WaitOnFakeClock(const std::string& path) {
    const auto start = FakeNow();
    platform::FolderLock lock(path, std::chrono::seconds(3));
    return {lock.Busy(), lock.Why(), FakeSince(start)};
}

// A waiter named in the lock file that never comes (it ended) holds up a waiting taker for a
// short stand-aside only, counted on the lock's clock; and a waiting taker that finds the lock free
// and nobody named takes it without a pause.
TEST_F(FileProfileTest, AWaiterThatNeverComesHoldsUpATakerForAMomentOnly) {
    const std::string path = (dir / "CORBANE.INI").string();
    FakeLockClock clock;
    for (const bool named : {false, true}) {
        std::ofstream(dir / platform::kFolderLockName, std::ios::trunc)
            << (named ? "00000000000000000005\n00000000000000000005 00000001deadbeef\n" : "");
        const auto start = FakeNow();
        platform::FolderLock lock(path, std::chrono::seconds(3));
        EXPECT_TRUE(lock.Held()) << named;
        const auto paused = FakeSince(start);
        if (named) {
            EXPECT_GE(paused.count(), 200);
            EXPECT_LT(paused.count(), 1000);
        } else {
            EXPECT_EQ(paused.count(), 0);
        }
    }
}

constexpr const char* kAnotherProcess = "another process (on another machine, or of an older version)";

// A holder that runs but never lets go (it hangs, as beside a file server that does not answer)
// is waited for a minute once in all: the process's later changes and its store's end try the
// lock without waiting again, and the end says what it did not save and who holds the lock. A
// service manager that stops the program after 90 s still sees that line.
TEST_F(FileProfileTest, AHolderThatHangsCostsTheProcessOneMinuteInAll) {
    using namespace std::chrono_literals;
    const std::string path = (dir / "CORBANE.INI").string();
    FakeLockClock clock;
    ForkedWaiter hung(path, [](bool held) -> std::uint64_t { return held ? 1 : 0; });
    ASSERT_TRUE(hung.Started() && hung.Go());
    std::uint64_t held = 0;
    ASSERT_TRUE(hung.Took(olvtest::HangBoundMs(), held) && held == 1);
    const std::string holder = "process " + std::to_string(hung.Pid());
    platform::TakeUnsavedNotice();
    olvtest::CaptureStderr();
    const Waited first = WaitOnFakeClock(path);
    const auto start = FakeNow();
    {
        platform::FileProfile p(path);
        EXPECT_TRUE(p.WriteString("Config", "Mine", "1"));
    }
    const auto changeAndEnd = FakeSince(start);
    const Waited again = WaitOnFakeClock(path);
    const std::string err = olvtest::GetCapturedStderr();
    EXPECT_TRUE(first.busy);
    EXPECT_GE(first.took, 60s);
    EXPECT_LT(first.took, 61s);
    EXPECT_EQ(first.why, "its lock is held by " + holder);
    EXPECT_EQ(changeAndEnd, 0ms) << "the store waited for the hung holder again";
    EXPECT_TRUE(again.busy);
    EXPECT_EQ(again.took, 0ms);
    EXPECT_NE(err.find(olvtest::OneChangeNotSaved(path, holder) + "."), std::string::npos) << err;
    EXPECT_TRUE(hung.End());
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A holder clears its line in the lock file when it lets go: a holder after it that names nobody
// (a plain flock, an older version), stopped or asleep, is "another process" waited for 3 s, not
// this process, which held the lock before it and runs.
TEST_F(FileProfileTest, AHolderThatNamesNobodyIsNeverTakenForTheOneBefore) {
    using namespace std::chrono_literals;
    FakeLockClock clock;
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "asleep");
        const std::filesystem::path folder = dir / (stopped ? "stopped" : "asleep");
        const std::string path = (folder / "CORBANE.INI").string();
        {
            platform::FileProfile p(path);
            ASSERT_TRUE(p.WriteString("Config", "First", "1"));
        }
        olvtest::PlainHolder holder((folder / platform::kFolderLockName).string(), stopped);
        ASSERT_TRUE(holder.Held());
        olvtest::CaptureStderr();
        const Waited w = WaitOnFakeClock(path);
        {
            platform::FileProfile p(path);
            EXPECT_TRUE(p.WriteString("Config", "Second", "1"));
        }
        const std::string err = olvtest::GetCapturedStderr();
        EXPECT_TRUE(w.busy);
        EXPECT_GE(w.took, 3s);
        EXPECT_LT(w.took, 4s);
        EXPECT_EQ(w.why, std::string("its lock is held by ") + kAnotherProcess);
        EXPECT_EQ(err.find("process " + std::to_string(::getpid())), std::string::npos) << err;
        EXPECT_NE(err.find(olvtest::OneChangeNotSaved(path, kAnotherProcess)), std::string::npos) << err;
    }
}

// The holder's line in the lock file is believed only when it names the present turn, on this
// machine and in this process namespace, and a process that is there: only then is a holder that
// runs waited for its minute. A line of another machine (over NFS its process ids mean nothing
// here), of an earlier turn, or naming a process that is gone leaves the time rule of 3 s.
TEST_F(FileProfileTest, AHolderLineCountsOnlyForThePresentTurnOnThisMachine) {
    using namespace std::chrono_literals;
    // This machine's key, as a holder of this process writes it.
    std::string key;
    {
        olvtest::LockHolder mine((dir / "key" / "CORBANE.INI").string());
        ASSERT_TRUE(mine.Held());
        std::ifstream f(dir / "key" / platform::kFolderLockName);
        const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ASSERT_GE(text.size(), 50u);
        key = text.substr(text.size() - 17, 16);
    }
    const std::string otherKey = key == "0123456789abcdef" ? "fedcba9876543210" : "0123456789abcdef";
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const struct {
        const char* label;
        std::uint64_t took;  // the turn the line names; the lock file stands at 7
        bool theHolder;      // the line names the holder; else the process that is gone
        bool thisMachine;
        bool believed;
    } rows[] = {
        {"the present turn, here", 7, true, true, true},
        {"another machine", 7, true, false, false},
        {"an earlier turn", 6, true, true, false},
        {"a process that is gone", 7, false, true, false},
    };
    FakeLockClock clock;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        const std::filesystem::path folder = dir / r.label;
        std::filesystem::create_directories(folder);
        const std::string lockFile = (folder / platform::kFolderLockName).string();
        olvtest::PlainHolder holder(lockFile, false);
        ASSERT_TRUE(holder.Held());
        char line[160];
        std::snprintf(line, sizeof line, "%020d\n%020d %016d\n%020llu %010d %s\n", 7, 0, 0,
                      static_cast<unsigned long long>(r.took),
                      static_cast<int>(r.theHolder ? holder.Pid() : gone),
                      (r.thisMachine ? key : otherKey).c_str());
        std::ofstream(lockFile, std::ios::trunc) << line;
        olvtest::CaptureStderr();
        const Waited w = WaitOnFakeClock((folder / "CORBANE.INI").string());
        olvtest::GetCapturedStderr();
        EXPECT_TRUE(w.busy);
        if (r.believed) {
            EXPECT_GE(w.took, 60s);
            EXPECT_EQ(w.why, "its lock is held by process " + std::to_string(holder.Pid()));
        } else {
            EXPECT_GE(w.took, 3s);
            EXPECT_LT(w.took, 4s);
            EXPECT_EQ(w.why, std::string("its lock is held by ") + kAnotherProcess);
        }
    }
}

class EnvGuard {
public:
    explicit EnvGuard(const char* name) : m_name(name) {
        const char* v = std::getenv(name);
        m_had = v != nullptr;
        if (v) m_value = v;
    }
    ~EnvGuard() {
        if (m_had)
            ::setenv(m_name, m_value.c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    std::string m_value;
};

TEST(ProfileLocation, ConfigDirThenXdgThenHome) {
    EnvGuard g1("OLVANE_CONFIG_DIR"), g2("XDG_CONFIG_HOME"), g3("HOME");
    ::setenv("HOME", "/home/tester", 1);
    ::setenv("XDG_CONFIG_HOME", "/xdg", 1);
    ::setenv("OLVANE_CONFIG_DIR", "/cfg", 1);
    EXPECT_EQ(platform::DefaultProfilePath(), "/cfg/CORBANE.INI");
    ::unsetenv("OLVANE_CONFIG_DIR");
    EXPECT_EQ(platform::DefaultProfilePath(), "/xdg/olvane/CORBANE.INI");
    ::setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ(platform::DefaultProfilePath(), "/home/tester/.config/olvane/CORBANE.INI");
}

TEST(ProfileLocation, InstalledProfileIsTheOneUsed) {
    platform::MemoryProfile mem("[S]\nk=v\n");
    platform::SetProfile(&mem);
    EXPECT_EQ(platform::Profile().GetString("S", "K", "", 10), "v");
    platform::SetProfile(nullptr);
    EXPECT_NE(&platform::Profile(), &mem);
}

}  // namespace
