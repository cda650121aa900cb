// The DDE library over its Unix sockets: the line protocol, the socket folder, stale and live
// sockets, one transaction at a time, and clients that misbehave.
#include "platform/dde/dde.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/captured_stderr.h"
#include "support/child_processes.h"
#include "support/dde_pump.h"
#include "support/env_scope.h"
#include "support/hang_bound.h"
#include "support/poll_watcher.h"
#include "support/slow_clock.h"

namespace {

namespace pd = platform::dde;

TEST(DdeWire, FieldsAreEncodedAndDecoded) {
    struct Row {
        std::string bytes, wire;
    } rows[] = {
        {"Mode", "Mode"},
        {"Corbane DDE Services", "Corbane%20DDE%20Services"},
        {std::string("Run\0", 4), "Run%00"},
        {"100%\n", "100%25%0A"},
        {"\x7F\xFF\x20!~", "%7F%FF%20!~"},
        {"2-5-TRUE-3-A\t", "2-5-TRUE-3-A%09"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(pd::EncodeField(r.bytes), r.wire);
        EXPECT_EQ(pd::DecodeField(r.wire), r.bytes) << r.wire;
    }
    EXPECT_EQ(pd::DecodeField("a%2fb"), "a/b");  // either case of hex digit
}

TEST(DdeWire, BadLinesAreRefused) {
    for (const char* line : {"", " ", "A  B", "A ", " A", "A %", "A %4", "A %G0", "A %0G"})
        EXPECT_FALSE(pd::SplitLine(line)) << '"' << line << '"';
    EXPECT_EQ(pd::SplitLine("REQUEST TEXT My%20Item"),
              (std::vector<std::string>{"REQUEST", "TEXT", "My Item"}));
    EXPECT_EQ(pd::JoinLine({"DATA", "TEXT", std::string("a b\0", 4)}), "DATA TEXT a%20b%00\n");
}

TEST(DdeWire, FormatsByNameOrNumber) {
    struct Row {
        const char* name;
        uint32_t format;
    } rows[] = {{"TEXT", 1}, {"text", 1},  {"WAVE", 12}, {"OEMTEXT", 7}, {"1", 1}, {"49152", 49152},
                {"0", 0},    {"65536", 0}, {"TEXTX", 0}, {"", 0},        {"-1", 0}};
    for (const Row& r : rows) EXPECT_EQ(pd::FormatFromName(r.name), r.format) << r.name;
    EXPECT_EQ(pd::FormatName(1), "TEXT");
    EXPECT_EQ(pd::FormatName(49152), "49152");
}

// Counts the changes of socket watches the instance asks for.
class CountingWatcher final : public pd::IFdWatcher {
public:
    explicit CountingWatcher(pd::IFdWatcher& inner) : m_inner(inner) {}
    void Add(int fd, std::function<void(bool, bool)> ready) override { m_inner.Add(fd, std::move(ready)); }
    void SetInterest(int fd, bool read, bool write) override {
        ++changes;
        m_inner.SetInterest(fd, read, write);
    }
    void Remove(int fd) override { m_inner.Remove(fd); }
    int changes = 0;

private:
    pd::IFdWatcher& m_inner;
};

// A server whose callback a test scripts; it records every transaction type it saw.
class DdeServerTest : public ::testing::Test {
protected:
    void Make(pd::IFdWatcher* through = nullptr) {
        inst = std::make_unique<pd::Instance>([this](const pd::Transaction& t) { return Answer(t); },
                                              through ? *through : watcher);
        service = inst->CreateStringHandle("Svc");
        std::string error;
        ASSERT_TRUE(inst->RegisterService(service, &error)) << error;
    }
    void TearDown() override { inst.reset(); }

    pd::DdeReply Answer(const pd::Transaction& t) {
        seen.push_back(t.type);
        if (script) return script(t);
        switch (t.type) {
            case pd::XTYP_CONNECT:
                return {inst->QueryString(t.hsz1) == "T" ? 1u : 0u, nullptr};
            case pd::XTYP_CONNECT_CONFIRM:
                conv = t.conv;
                return {};
            case pd::XTYP_REQUEST:
            case pd::XTYP_ADVREQ:
                return {0, pd::CreateDataHandle(value)};
            case pd::XTYP_ADVSTART:
                return {1, nullptr};
            case pd::XTYP_EXECUTE:
                return {pd::DDE_FACK, nullptr};
            default:
                return {};
        }
    }

    DdeTestFolder folder;
    olvtest::PollWatcher watcher;
    CountingWatcher counting{watcher};
    DdePump pump{watcher};
    std::unique_ptr<pd::Instance> inst;
    pd::HSZ service = 0;
    std::function<pd::DdeReply(const pd::Transaction&)> script;
    std::vector<uint32_t> seen;
    pd::HCONV conv = 0;
    std::string value = std::string("v1\0", 3);
};

TEST_F(DdeServerTest, SocketIsPrivateAndGoesWithTheService) {
    Make();
    struct stat st {};
    ASSERT_EQ(stat((folder.path + "/dde").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(lstat(inst->SocketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(inst->SocketPath(), folder.path + "/dde/Svc");
    EXPECT_EQ(pd::ListServices(), std::vector<std::string>{"Svc"});
    const std::string path = inst->SocketPath();
    EXPECT_TRUE(inst->UnregisterService(service));
    EXPECT_NE(lstat(path.c_str(), &st), 0);
}

TEST_F(DdeServerTest, StaleSocketIsReplacedLiveOneRefused) {
    // A socket left behind by a program that ended: bound, never listened on, never removed.
    ASSERT_FALSE(pd::ServiceFolder().empty());
    const std::string path = pd::ServiceSocketPath("Svc");
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
    Make();
    auto c = pump.Connect("Svc");
    EXPECT_EQ(pump.Ask(*c, "CONNECT T"), "ACK");

    olvtest::PollWatcher other;
    pd::Instance second(nullptr, other);
    std::string error;
    EXPECT_FALSE(second.RegisterService(second.CreateStringHandle("Svc"), &error));
    EXPECT_NE(error.find("another program"), std::string::npos) << error;
    // The first service is untouched.
    EXPECT_EQ(pump.Ask(*c, "REQUEST TEXT x"), "DATA TEXT v1%00");
}

// A folder of ours left open is closed before use; a link in its place is neither used nor followed.
TEST_F(DdeServerTest, FolderOfOursIsClosedAndALinkIsRefused) {
    const std::string dde = folder.path + "/dde";
    ASSERT_EQ(mkdir(dde.c_str(), 0755), 0);
    chmod(dde.c_str(), 0755);
    EXPECT_EQ(pd::ServiceFolder(), dde);
    struct stat st {};
    ASSERT_EQ(stat(dde.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string elsewhere = folder.path + "/elsewhere";
    ASSERT_EQ(rename(dde.c_str(), elsewhere.c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), dde.c_str()), 0);
    std::string error;
    EXPECT_EQ(pd::ServiceFolder(&error), "");
    EXPECT_NE(error.find("not a private folder"), std::string::npos) << error;
    pd::Instance i(nullptr, watcher);
    EXPECT_FALSE(i.RegisterService(i.CreateStringHandle("Svc")));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    for (const char* bad : {"", "a/b", "..", "."}) EXPECT_EQ(pd::ServiceSocketPath(bad), "") << bad;
}

// Without XDG_RUNTIME_DIR the sockets go to a private folder in the user's cache folder; a name
// planted in the temporary folder, where the user id would lead, takes nothing away.
TEST(DdeFolder, WithoutARuntimeFolderOneInTheUsersCacheFolder) {
    DdeTestFolder restored;
    olvtest::EnvScope scope({"TMPDIR", "XDG_CACHE_HOME"});
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", restored.path.c_str(), 1);
    setenv("XDG_CACHE_HOME", (restored.path + "/cache").c_str(), 1);
    std::ofstream(restored.path + "/dde-" + std::to_string(geteuid())) << "planted";
    const std::string expected = restored.path + "/cache/olvane-run/dde";
    std::string error;
    EXPECT_EQ(pd::ServiceFolder(&error), expected) << error;
    for (const std::string& folder : {expected, restored.path + "/cache/olvane-run"}) {
        struct stat st {};
        ASSERT_EQ(lstat(folder.c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    EXPECT_EQ(pd::ServiceSocketPath("Svc"), expected + "/Svc");
}

TEST_F(DdeServerTest, StringHandlesIgnoreCase) {
    Make();
    const pd::HSZ a = inst->CreateStringHandle("Mode");
    const pd::HSZ b = inst->CreateStringHandle("MODE");
    EXPECT_EQ(a, b);
    EXPECT_EQ(inst->CmpStringHandles(a, b), 0);
    EXPECT_EQ(inst->QueryString(b), "Mode");
    inst->FreeStringHandle(a);
    EXPECT_EQ(inst->QueryString(b), "Mode");  // still counted once
    inst->FreeStringHandle(b);
    EXPECT_EQ(inst->QueryString(b), "");
}

TEST_F(DdeServerTest, RequestsAndTheirAnswers) {
    Make();
    auto c = pump.Connect("Svc");
    struct Row {
        const char* line;
        const char* reply;
    } rows[] = {
        {"REQUEST TEXT x", "ERR not connected"},
        {"CONNECT Other", "NACK"},
        {"CONNECT T", "ACK"},
        {"CONNECT T", "ERR already connected"},
        {"REQUEST TEXT x", "DATA TEXT v1%00"},
        {"REQUEST 1 x", "DATA TEXT v1%00"},
        {"REQUEST 49999 x", "DATA 49999 v1%00"},
        {"REQUEST NOSUCH x", "ERR unknown format"},
        {"REQUEST TEXT", "ERR usage: REQUEST fmt item"},
        {"POKE TEXT x", "ERR usage: POKE fmt item bytes"},
        {"POKE TEXT x abc", "NACK"},
        {"EXECUTE [a]", "ACK"},
        {"ADVSTART TEXT x", "ACK"},
        {"ADVSTOP TEXT x", "ACK"},
        {"ADVSTOP TEXT x", "NACK"},
        {"HELLO", "ERR unknown request"},
        {"REQUEST  TEXT x", "ERR malformed line"},
        {"REQUEST TEXT %zz", "ERR malformed line"},
        {"REQUEST TEXT x", "DATA TEXT v1%00"},  // the conversation went on
    };
    for (const Row& r : rows) EXPECT_EQ(pump.Ask(*c, r.line), r.reply) << r.line;
}

TEST_F(DdeServerTest, TopicsListsTheWildconnectPairs) {
    Make();
    script = [this](const pd::Transaction& t) -> pd::DdeReply {
        if (t.type != pd::XTYP_WILDCONNECT) return {};
        EXPECT_EQ(t.hsz2, service);
        if (t.hsz1)
            return {0, inst->QueryString(t.hsz1) == "b c" ? pd::MakePairs({{service, t.hsz1}}) : nullptr};
        // This instance's handles: a static would keep the first instance's on a repeat.
        const pd::HSZ a = inst->CreateStringHandle("A"), bc = inst->CreateStringHandle("b c");
        return {0, pd::MakePairs({{service, a}, {service, bc}})};
    };
    auto c = pump.Connect("Svc");
    EXPECT_EQ(pump.Ask(*c, "TOPICS"), "TOPICS A b%20c");
    EXPECT_EQ(pump.Ask(*c, "TOPICS b%20c"), "TOPICS b%20c");
    EXPECT_EQ(pump.Ask(*c, "TOPICS zz"), "TOPICS");
}

TEST_F(DdeServerTest, AdvisesCarryTheValueOfTheirMomentAndFollowTheReply) {
    Make();
    auto c = pump.Connect("Svc");
    ASSERT_EQ(pump.Ask(*c, "CONNECT T"), "ACK");
    ASSERT_EQ(pump.Ask(*c, "ADVSTART TEXT my%20item"), "ACK");
    const pd::HSZ topic = inst->CreateStringHandle("T");
    const pd::HSZ item = inst->CreateStringHandle("MY ITEM");
    inst->PostAdvise(topic, item);
    value = std::string("v2\0", 3);  // taken already: the advise keeps v1
    EXPECT_EQ(pump.Next(*c), "ADVISE TEXT my%20item v1%00");
    // Posted inside an execute: after its ACK.
    script = [&](const pd::Transaction& t) -> pd::DdeReply {
        if (t.type == pd::XTYP_EXECUTE) {
            inst->PostAdvise(topic, item);
            return {pd::DDE_FACK, nullptr};
        }
        return {0, pd::CreateDataHandle("in")};
    };
    EXPECT_EQ(pump.Ask(*c, "EXECUTE x"), "ACK");
    EXPECT_EQ(pump.Next(*c), "ADVISE TEXT my%20item in");
}

TEST_F(DdeServerTest, LinesWaitWhileATransactionRuns) {
    Make();
    auto a = pump.Connect("Svc");
    auto b = pump.Connect("Svc");
    ASSERT_EQ(pump.Ask(*a, "CONNECT T"), "ACK");
    ASSERT_EQ(pump.Ask(*b, "CONNECT T"), "ACK");
    std::vector<std::string> order;
    script = [&](const pd::Transaction& t) -> pd::DdeReply {
        if (t.type != pd::XTYP_EXECUTE) return {};
        order.push_back("start " + std::string(*t.data));
        // A modal box runs the event loop inside the transaction: b's line must wait.
        if (*t.data == "a")
            for (int i = 0; i < 5; ++i) watcher.RunOnce(10);
        order.push_back("end " + std::string(*t.data));
        return {pd::DDE_FACK, nullptr};
    };
    ASSERT_TRUE(a->SendLine("EXECUTE a"));
    ASSERT_TRUE(b->SendLine("EXECUTE b"));
    EXPECT_EQ(pump.Next(*a), "ACK");
    EXPECT_EQ(pump.Next(*b), "ACK");
    EXPECT_EQ(order, (std::vector<std::string>{"start a", "end a", "start b", "end b"}));
}

// While a box of the program is open the instance is held: lines (and a client that connects
// meanwhile) wait and are answered in order after the release, but a hot link still gets its
// advise.
TEST_F(DdeServerTest, HeldLinesWaitForTheReleaseWhileAdvisesGoOut) {
    Make();
    auto c = pump.Connect("Svc");
    ASSERT_EQ(pump.Ask(*c, "CONNECT T"), "ACK");
    ASSERT_EQ(pump.Ask(*c, "ADVSTART TEXT x"), "ACK");
    inst->SetHeld(true);
    const std::size_t before = seen.size();
    for (const char* line : {"EXECUTE one", "REQUEST TEXT x", "EXECUTE two"}) ASSERT_TRUE(c->SendLine(line));
    auto late = pump.Connect("Svc");
    ASSERT_TRUE(late->SendLine("CONNECT T"));
    pump.Settle();
    EXPECT_EQ(seen.size(), before);  // no transaction ran
    inst->PostAdvise(inst->CreateStringHandle("T"), inst->CreateStringHandle("x"));
    EXPECT_EQ(pump.Next(*c), "ADVISE TEXT x v1%00");
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back(), pd::XTYP_ADVREQ);
    pump.Settle();
    std::string line;
    bool timedOut = false;
    EXPECT_FALSE(c->ReadLine(line, 0, &timedOut));
    EXPECT_TRUE(timedOut);
    inst->SetHeld(false);
    EXPECT_EQ(pump.Next(*c), "ACK");
    EXPECT_EQ(pump.Next(*c), "DATA TEXT v1%00");
    EXPECT_EQ(pump.Next(*c), "ACK");
    EXPECT_EQ(pump.Next(*late), "ACK");
}

// A client's wait for a line ends at its timeout and not before, on the clock the timeout is
// measured on: here a slower one than poll's timer, which therefore ends early each time.
TEST_F(DdeServerTest, AClientWaitsForALineUntilItsTimeoutIsUp) {
    Make();
    auto c = pump.Connect("Svc");  // the service runs no loop here: nothing answers
    olvtest::SlowDeadlineClock slow;
    for (const int ms : {0, 1, 200}) {
        std::string line;
        bool timedOut = false;
        const auto start = olvtest::SlowNow();
        EXPECT_FALSE(c->ReadLine(line, ms, &timedOut)) << ms;
        const auto took = olvtest::SlowNow() - start;
        EXPECT_TRUE(timedOut) << ms;
        EXPECT_GE(took, std::chrono::milliseconds(ms)) << ms;
    }
}

TEST_F(DdeServerTest, OverlongLineClosesTheConnection) {
    Make();
    auto c = pump.Connect("Svc");
    ASSERT_EQ(pump.Ask(*c, "CONNECT T"), "ACK");
    std::string line = "EXECUTE " + std::string(pd::kMaxLine, 'x');
    ASSERT_TRUE(c->SendLine(line));
    EXPECT_EQ(pump.Next(*c), "ERR line too long");
    EXPECT_EQ(pump.Next(*c), "<closed>");
    pump.Settle();
    EXPECT_EQ(inst->ConversationCount(), 0u);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), pd::XTYP_EXECUTE), 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), pd::XTYP_DISCONNECT), 1);
    // A line of exactly the limit is taken.
    auto d = pump.Connect("Svc");
    ASSERT_EQ(pump.Ask(*d, "CONNECT T"), "ACK");
    EXPECT_EQ(pump.Ask(*d, "EXECUTE " + std::string(pd::kMaxLine - 8, 'x')), "ACK");
}

TEST_F(DdeServerTest, ClientThatNeverReadsIsDropped) {
    Make();
    auto slow = pump.Connect("Svc");
    auto fast = pump.Connect("Svc");
    ASSERT_EQ(pump.Ask(*slow, "CONNECT T"), "ACK");
    ASSERT_EQ(pump.Ask(*slow, "ADVSTART TEXT x"), "ACK");
    ASSERT_EQ(pump.Ask(*fast, "CONNECT T"), "ACK");
    value.assign(60000, 'z');
    const pd::HSZ topic = inst->CreateStringHandle("T");
    const pd::HSZ item = inst->CreateStringHandle("x");
    // Each advise returns at once however full the slow client's socket is.
    for (int i = 0; i < 60 && inst->ConversationCount() == 2; ++i) {
        inst->PostAdvise(topic, item);
        pump.Settle(1);
    }
    EXPECT_EQ(inst->ConversationCount(), 1u);
    EXPECT_EQ(pump.Ask(*fast, "REQUEST TEXT x").substr(0, 10), "DATA TEXT ");
}

TEST_F(DdeServerTest, DisconnectInsideATransactionEndsAfterTheReply) {
    Make();
    auto c = pump.Connect("Svc");
    ASSERT_EQ(pump.Ask(*c, "CONNECT T"), "ACK");
    script = [&](const pd::Transaction& t) -> pd::DdeReply {
        if (t.type != pd::XTYP_EXECUTE) return {};
        inst->Disconnect(t.conv);
        return {pd::DDE_FACK, nullptr};
    };
    ASSERT_TRUE(c->SendLine("EXECUTE a\nEXECUTE b"));
    EXPECT_EQ(pump.Next(*c), "ACK");
    EXPECT_EQ(pump.Next(*c), "<closed>");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), pd::XTYP_EXECUTE), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), pd::XTYP_DISCONNECT), 0);
}

TEST_F(DdeServerTest, ClientThatLeavesIsToldAsDisconnect) {
    Make();
    auto c = pump.Connect("Svc");
    ASSERT_EQ(pump.Ask(*c, "CONNECT T"), "ACK");
    c.reset();
    for (int i = 0; i < 100 && inst->ConversationCount() > 0; ++i) watcher.RunOnce(25);
    EXPECT_EQ(inst->ConversationCount(), 0u);
    EXPECT_EQ(seen.back(), pd::XTYP_DISCONNECT);
}

// The cap on conversations: the next connection is told why and closed, and the program says so
// once on stderr; room comes back when one leaves. An advise reaches every conversation, and
// neither it nor a transaction touches the watches of the other conversations.
TEST_F(DdeServerTest, ConversationsAreCappedAndAnAdviseReachesEveryOne) {
    Make(&counting);
    std::vector<std::unique_ptr<pd::ClientConnection>> clients;
    for (std::size_t i = 0; i < pd::kMaxConversations; ++i) {
        clients.push_back(pump.Connect("Svc"));
        ASSERT_EQ(pump.Ask(*clients.back(), "CONNECT T"), "ACK") << i;
        ASSERT_EQ(pump.Ask(*clients.back(), "ADVSTART TEXT x"), "ACK") << i;
    }
    olvtest::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        auto refused = pump.Connect("Svc");
        EXPECT_EQ(pump.Next(*refused), "ERR too many conversations");
        EXPECT_EQ(pump.Next(*refused), "<closed>");
    }
    const std::string said = olvtest::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(said.rfind("olvane: DDE service Svc: 256 conversations", 0), 0u) << said;
    EXPECT_EQ(inst->ConversationCount(), pd::kMaxConversations);

    const int before = counting.changes;
    EXPECT_EQ(pump.Ask(*clients[7], "REQUEST TEXT x"), "DATA TEXT v1%00");
    const std::size_t advreqs = std::count(seen.begin(), seen.end(), pd::XTYP_ADVREQ);
    inst->PostAdvise(inst->CreateStringHandle("T"), inst->CreateStringHandle("x"));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), pd::XTYP_ADVREQ) - advreqs, pd::kMaxConversations);
    for (std::size_t i = 0; i < clients.size(); ++i)
        ASSERT_EQ(pump.Next(*clients[i]), "ADVISE TEXT x v1%00") << i;
    EXPECT_LE(counting.changes - before, 4) << "watches changed for conversations that did nothing";

    clients.erase(clients.begin());
    for (int i = 0; i < 100 && inst->ConversationCount() == pd::kMaxConversations; ++i) watcher.RunOnce(25);
    auto again = pump.Connect("Svc");
    EXPECT_EQ(pump.Ask(*again, "CONNECT T"), "ACK");
}

// Out of descriptors, a connection is taken with the spare one and turned away with a line: the
// listener does not stay ready, so the loop's rounds stay with the traffic.
TEST_F(DdeServerTest, RunningOutOfDescriptorsTurnsNewcomersAwayWithoutSpinning) {
    int control[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The server, with room for three conversations: asked, it tells how many rounds its loop
        // ran (each waits without a time limit).
        close(control[0]);
        Make();
        {
            // The sanitizers' checks need descriptors of their own the first time they meet a
            // type: a request before the limit meets them all.
            auto warm = pump.Connect("Svc");
            if (pump.Ask(*warm, "CONNECT T") != "ACK" ||
                pump.Ask(*warm, "REQUEST TEXT x") != "DATA TEXT v1%00")
                _exit(4);
        }
        while (inst->ConversationCount() > 0) watcher.RunOnce(-1);
        uint64_t rounds = 0;
        bool quit = false;
        watcher.Add(control[1], [&](bool, bool) {
            char ask = 0;
            if (read(control[1], &ask, 1) != 1 || ask != 'r' ||
                write(control[1], &rounds, sizeof rounds) != ssize_t(sizeof rounds))
                quit = true;
        });
        if (!olvtest::LeaveDescriptorRoom(3)) _exit(3);
        while (!quit) {
            watcher.RunOnce(-1);
            ++rounds;
        }
        _exit(0);
    }
    ASSERT_GT(child, 0);
    close(control[1]);
    auto rounds = [&] {
        const uint64_t n = olvtest::AskChildCount(control[0], 'r');
        EXPECT_NE(n, UINT64_MAX) << "the server did not answer";
        return n;
    };
    rounds();  // the server is up
    const std::string path = pd::ServiceSocketPath("Svc");
    std::vector<std::unique_ptr<pd::ClientConnection>> served;
    int refused = 0;
    for (int i = 0; i < 12; ++i) {
        auto c = std::make_unique<pd::ClientConnection>();
        std::string error;
        ASSERT_TRUE(c->Open(path, &error)) << error;
        // A connection turned away may be closed before its line is sent; its answer is there.
        c->SendLine("CONNECT T");
        std::string line;
        bool timedOut = false;
        ASSERT_TRUE(c->ReadLine(line, olvtest::HangBoundMs(), &timedOut))
            << "connection " << i << (timedOut ? " left waiting" : " closed");
        if (line == "ACK") {
            served.push_back(std::move(c));
            continue;
        }
        EXPECT_EQ(line, "ERR too many open files");
        ++refused;
    }
    EXPECT_GE(served.size(), 1u);
    EXPECT_GE(refused, 1);
    const uint64_t before = rounds();
    std::string line;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(served.front()->SendLine("REQUEST TEXT x"));
        ASSERT_TRUE(served.front()->ReadLine(line, olvtest::HangBoundMs()));
        EXPECT_EQ(line, "DATA TEXT v1%00");
    }
    EXPECT_LT(rounds() - before, 100u) << "rounds with nothing to do";
    close(control[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(DdeServerTest, PostRunsOnTheInstanceThread) {
    Make();
    bool ran = false;
    std::thread([&] { inst->Post([&] { ran = inst->OnInstanceThread(); }); }).join();
    for (int i = 0; i < 100 && !ran; ++i) watcher.RunOnce(25);
    EXPECT_TRUE(ran);
}

}  // namespace
