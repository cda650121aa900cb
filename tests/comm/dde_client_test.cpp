// ddeclient against a DDE server layer served on a thread of its own: every command, what it
// prints and its exit code.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/dde_client_cli.h"
#include "comm/dde_server.h"
#include "platform/fs/private_folder.h"
#include "support/dde_pump.h"
#include "support/hang_bound.h"
#include "support/poll_watcher.h"
#include "support/slow_clock.h"

using namespace comm;

namespace {

namespace pd = platform::dde;

// An execute command that answers its argument, and refuses when it is "no".
bool Echo(const std::string&, const std::string&, char* result, std::size_t size, int argc,
          const char* const* argv) {
    std::snprintf(result, size, "%s\n", argc ? argv[0] : "none");
    return !(argc && std::string(argv[0]) == "no");
}

// Topic "T.01" with the command Echo and the item "My Value" (a poke of "no" is refused), served
// by a poll loop on its own thread, since the client waits for each answer.
class DdeClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::promise<pd::Instance*> started;
        m_server = std::thread([&] { Serve(started); });
        m_instance = started.get_future().get();
        ASSERT_TRUE(m_instance);
    }
    void TearDown() override {
        if (m_instance) m_instance->Post([this] { m_stop = true; });
        m_server.join();
    }

    void Serve(std::promise<pd::Instance*>& started) {
        SetDdeWatcher(&m_watcher);
        if (!DdeInit("Hestrel")) {
            SetDdeWatcher(nullptr);
            return started.set_value(nullptr);
        }
        DdeAddExecCommand("T.01", "Echo", Echo, 0, 1);
        DdeAddItem(
            "T.01", "My Value", {pd::CF_TEXT}, [](uint32_t, HSZ, HSZ) { return DdeTextData("v 1"); },
            [this](uint32_t, HSZ, HSZ, const HDDEDATA& data) {
                std::lock_guard lock(m_lock);
                m_poked.push_back(*data);
                return *data != std::string("no\0", 3);
            });
        started.set_value(DdeInstance());
        while (!m_stop) m_watcher.RunOnce(-1);
        DdeUninit();
        while (!DdeTopics().empty()) DdeRemoveTopic(DdeTopics().front()->name);
        SetDdeWatcher(nullptr);
    }

    struct Run {
        std::string out, err;
        int code = -1;
    };
    static Run Client(std::vector<std::string> args, const std::string& input = "") {
        std::istringstream in(input);
        std::ostringstream out, err;
        Run r;
        r.code = ddecli::RunDdeClient(args, in, out, err);
        r.out = out.str();
        r.err = err.str();
        return r;
    }
    std::vector<std::string> Poked() {
        std::lock_guard lock(m_lock);
        return m_poked;
    }

    DdeTestFolder m_folder;
    olvtest::PollWatcher m_watcher;
    std::thread m_server;
    pd::Instance* m_instance = nullptr;
    bool m_stop = false;  // server thread only
    std::mutex m_lock;
    std::vector<std::string> m_poked;
};

TEST_F(DdeClientTest, CommandsPrintTheirAnswers) {
    struct Row {
        std::vector<std::string> args;
        std::string out;
        int code;
    } rows[] = {
        {{"services"}, "Hestrel\n", 0},
        {{"topics"}, "T.01\nSystem\n", 0},
        {{"request", "System", "Help"}, "", 1},  // the layer alone has no Help
        {{"request", "T.01", "My Value"}, "v 1\n", 0},
        {{"request", "t.01", "my value", "TEXT"}, "v 1\n", 0},
        {{"--encoded", "request", "T.01", "My Value"}, "v%201%00\n", 0},
        {{"request", "T.01", "My Value", "BITMAP"}, "", 1},
        {{"request", "T.01", "Nothing"}, "", 1},
        {{"request", "T.02", "My Value"}, "", 1},
        {{"request", "T.01", "My Value", "NOFORMAT"}, "", 2},
        {{"poke", "T.01", "My Value", "a b"}, "", 0},
        {{"poke", "T.01", "My Value", "no"}, "", 1},
        {{"execute", "T.01", "[Echo(x)]"}, "", 0},
        {{"execute", "T.01", "[Echo(x)]", "--result"}, "x\n", 0},
        {{"execute", "T.01", "[Echo(no)][Echo(later)]", "--result"}, "no\n", 1},
        {{"execute", "T.01", "[Echo(a-b)]", "--result"}, "Missing ')'\n", 1},
        {{"--encoded", "execute", "T.01", "[Echo]", "--result"}, "none%0A%00\n", 0},
        {{"--service", "Nobody", "topics"}, "", 2},
        {{"--service", "../Hestrel", "topics"}, "", 2},
    };
    for (const Row& r : rows) {
        const Run run = Client(r.args);
        std::string label;
        for (const std::string& a : r.args) label += a + " ";
        EXPECT_EQ(run.out, r.out) << label << run.err;
        EXPECT_EQ(run.code, r.code) << label << run.err;
        if (r.code != 0) {
            EXPECT_FALSE(run.err.empty()) << label;
        }
    }
    // Texts go with their NUL.
    EXPECT_EQ(Poked(), (std::vector<std::string>{std::string("a b\0", 4), std::string("no\0", 3)}));
}

// A refused argument is said in one line that names what was wrong or missing, with where the
// usage is; without any argument the usage is printed whole.
TEST_F(DdeClientTest, UsageErrors) {
    {
        const Run run = Client({});
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.err.rfind("usage: ddeclient [--service NAME]", 0), 0u) << run.err;
        EXPECT_EQ(run.out, "");
    }
    const struct {
        std::vector<std::string> args;
        const char* refusal;  // the line on stderr; a pointer to the usage follows it
    } rows[] = {
        {{"hello"}, "unknown command hello"},
        {{"topic"}, "unknown command topic"},
        {{"--encoded"}, "a command is needed, such as topics"},
        {{"services", "x", "y"}, "too many arguments for services: x y"},
        {{"topics", "extra"}, "too many arguments for topics: extra"},
        {{"request"}, "request needs a topic and an item"},
        {{"request", "T.01"}, "request needs a topic and an item"},
        {{"request", "T.01", "My Value", "TEXT", "more"}, "too many arguments for request: more"},
        {{"poke", "T.01", "My Value"}, "poke needs a topic, an item and the data"},
        {{"execute", "T.01"}, "execute needs a topic and the commands' text"},
        {{"advise", "T.01"}, "advise needs a topic and an item"},
        {{"session"}, "session needs a topic"},
        {{"session", "T.01", "T.02"}, "too many arguments for session: T.02"},
        {{"--timeout", "soon", "topics"}, "bad timeout: soon"},
        {{"--count", "0", "advise", "T.01", "My Value"}, "bad count: 0"},
        {{"--service"}, "--service needs a value"},
        {{"--bogus", "topics"}, "unknown option --bogus"},
    };
    for (const auto& r : rows) {
        std::string label;
        for (const std::string& a : r.args) label += a + " ";
        SCOPED_TRACE(label);
        const Run run = Client(r.args);
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.err, "ddeclient: " + std::string(r.refusal) + "\nddeclient --help shows the usage\n");
        EXPECT_EQ(run.out, "");
    }
}

// Asked for, the usage is the answer: on stdout, with exit status 0, and no service is asked.
TEST_F(DdeClientTest, HelpPrintsTheUsage) {
    const std::vector<std::vector<std::string>> rows = {
        {"--help"}, {"-h"}, {"--service", "Nobody", "--help"}, {"execute", "T.01", "[Echo(x)]", "--help"}};
    for (const auto& args : rows) {
        const Run run = Client(args);
        EXPECT_EQ(run.code, 0) << args.back();
        EXPECT_EQ(run.out.rfind("usage: ddeclient", 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
    // After a command word "-h" is data, as any word that does not start with "--".
    EXPECT_EQ(Client({"poke", "T.01", "My Value", "-h"}).code, 0);
    EXPECT_EQ(Poked().back(), std::string("-h\0", 3));
}

// While the service serves as many conversations as it may, it answers a newcomer with the
// reason and closes it, maybe before the client's first line could go: either way the client says
// that reason, and nothing the service did not say (no topic missing, no topics listed).
TEST_F(DdeClientTest, AFullServiceIsRefusedInItsOwnWords) {
    const std::string path = pd::ServiceSocketPath("Hestrel");
    ASSERT_FALSE(path.empty());
    // Taken in first-come first-served: the client comes after all of them.
    std::vector<std::unique_ptr<pd::ClientConnection>> held;
    for (std::size_t i = 0; i < pd::kMaxConversations; ++i) {
        held.push_back(std::make_unique<pd::ClientConnection>());
        std::string error;
        ASSERT_TRUE(held.back()->Open(path, &error)) << i << ": " << error;
    }
    const std::vector<std::vector<std::string>> rows = {
        {"request", "T.01", "My Value"}, {"topics"}, {"session", "T.01"}};
    // Several times each, so that the refusal comes both before and after the first line went.
    for (int round = 0; round < 5; ++round)
        for (const auto& args : rows) {
            const Run run = Client(args, "REQUEST TEXT My%20Value\n");
            EXPECT_EQ(run.err, "ddeclient: the service says: too many conversations\n") << args[0];
            EXPECT_EQ(run.out, "") << args[0];
            EXPECT_EQ(run.code, 2) << args[0];
        }
}

TEST_F(DdeClientTest, SessionSendsLinesAndPrintsEveryAnswer) {
    const Run run = Client({"session", "T.01"},
                           "ADVSTART TEXT My%20Value\n"
                           "\n"
                           "POKE TEXT My%20Value yes%00\n"
                           "REQUEST TEXT My%20Value\n"
                           "EXECUTE [Echo(x)]\n"
                           "BOGUS\n");
    EXPECT_EQ(run.out,
              "ACK\n"
              "ACK\n"
              "ADVISE TEXT My%20Value v%201%00\n"
              "DATA TEXT v%201%00\n"
              "ACK\n"
              "ERR unknown request\n");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(Client({"session", "T.02"}, "REQUEST TEXT x\n").code, 1);
}

TEST_F(DdeClientTest, AdvisePrintsOneValueALine) {
    std::atomic<bool> done = false;
    Run advise;
    std::thread watcher([&] {
        advise = Client({"advise", "T.01", "My Value", "--count", "2"});
        done = true;
    });
    // Each accepted poke advises the item; the hot link is there after the client's ADVSTART.
    for (int i = 0; i < 10000 && !done; ++i) Client({"poke", "T.01", "My Value", "yes"});
    watcher.join();
    EXPECT_EQ(advise.out, "v 1\nv 1\n");
    EXPECT_EQ(advise.code, 0) << advise.err;
    const Run none = Client({"advise", "T.01", "Nothing"});
    EXPECT_EQ(none.code, 1);
    EXPECT_NE(none.err.find("no hot link"), std::string::npos) << none.err;
}

// A service of the test's own whose loop stands still: its socket listens, and either takes no
// conversation, its queue full, or takes one, answers its first line and then reads nothing.
class StillService {
public:
    explicit StillService(const std::string& name) : m_path(pd::ServiceSocketPath(name)) {
        sockaddr_un addr;
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_ok = !m_path.empty() && platform::UnixSocketAddress(m_path, addr) && m_listener >= 0 &&
               ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
               ::listen(m_listener, 0) == 0;
    }
    ~StillService() { Close(); }
    bool Ok() const { return m_ok; }
    const std::string& Path() const { return m_path; }
    // Connects until the queue is full: the next connect waits.
    void Fill() {
        sockaddr_un addr;
        platform::UnixSocketAddress(m_path, addr);
        for (int i = 0; i < 64; ++i) {
            const int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                ::close(c);
                return;
            }
            m_held.push_back(c);
        }
    }
    // Takes the next conversation and answers its first line with ACK; then reads nothing more.
    void AnswerOnce() {
        m_taker = std::thread([this] {
            const int c = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            m_taken = c;
            char ch = 0;
            while (::read(c, &ch, 1) == 1 && ch != '\n') {
            }
            [[maybe_unused]] const ssize_t n = ::write(c, "ACK\n", 4);
        });
    }
    // Lets a client that still waits go: the socket and its conversations close.
    void Close() {
        if (m_listener >= 0) ::shutdown(m_listener, SHUT_RDWR);
        if (m_taker.joinable()) m_taker.join();
        for (int c : m_held) ::close(c);
        m_held.clear();
        if (m_taken >= 0) ::close(m_taken);
        m_taken = -1;
        if (m_listener >= 0) ::close(m_listener);
        m_listener = -1;
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }

private:
    std::string m_path;
    int m_listener = -1, m_taken = -1;
    bool m_ok = false;
    std::vector<int> m_held;
    std::thread m_taker;
};

// A service whose loop stands still holds the client no longer than --timeout, whether it takes
// no conversation (its queue is full) or takes one and then no line (a poke of 4 MiB, more than
// the socket holds): the call ends at the timeout, not before it (measured on a clock slower than
// the kernel's timers), and says which. A call still waiting at the hang bound is let go by the
// service closing.
TEST_F(DdeClientTest, AServiceThatStandsStillHoldsTheCallNoLongerThanItsTimeout) {
    const std::string data(4 << 20, 'x');
    const struct {
        const char* label;
        bool takes;  // takes the conversation and answers CONNECT
        std::vector<std::string> args;
        std::string said;  // after "ddeclient: "; PATH stands for the socket's path
    } rows[] = {
        {"queue full", false, {"topics"}, "no service Still: PATH: Connection timed out\n"},
        {"lines not read",
         true,
         {"poke", "T.01", "My Value", data},
         "the service took nothing within 200 ms\n"},
    };
    olvtest::SlowDeadlineClock slow;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        StillService still("Still");
        ASSERT_TRUE(still.Ok());
        if (r.takes)
            still.AnswerOnce();
        else
            still.Fill();
        std::vector<std::string> args = {"--service", "Still", "--timeout", "200"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        std::chrono::steady_clock::duration took{};
        auto call = std::async(std::launch::async, [&] {
            const auto start = olvtest::SlowNow();
            Run run = Client(args);
            took = olvtest::SlowNow() - start;
            return run;
        });
        const bool ended = call.wait_for(std::chrono::milliseconds(olvtest::HangBoundMs(30000))) ==
                           std::future_status::ready;
        if (!ended) still.Close();
        const Run run = call.get();
        EXPECT_TRUE(ended) << "still waiting after the hang bound";
        std::string said = "ddeclient: " + r.said;
        if (const auto at = said.find("PATH"); at != std::string::npos) said.replace(at, 4, still.Path());
        EXPECT_EQ(run.err, said);
        EXPECT_EQ(run.code, 2);
        EXPECT_GE(took, std::chrono::milliseconds(200));
    }
}

}  // namespace
