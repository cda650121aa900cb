#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "support/captured_stderr.h"
#include "support/child_processes.h"
#include "support/env_scope.h"
#include "support/hang_bound.h"
#include "support/link_wait.h"
#include "support/slow_clock.h"
#include "support/temp_folder.h"
#include "support/trickle_peer.h"
#include "tessaloc/link_client.h"
#include "tessaloc/link_server.h"
#include "tessaloc/tessaloc.h"

using tessaloc::LinkAddress;
using tessaloc::LinkClient;
using tessaloc::LinkServer;
using tessaloc::PacketBytes;
using tessaloc::ParseLinkAddress;

namespace {

const int kSafetyMs = olvtest::HangBoundMs();  // only a safety net: every wait below ends on an event

struct AddressRow {
    const char* text;
    bool ok;
    LinkAddress::Kind kind;
    uint16_t port;
};

TEST(LinkAddress, ParsesLoopbackAndUnixOnly) {
    const AddressRow rows[] = {
        {"tcp:127.0.0.1:17400", true, LinkAddress::Kind::Tcp, 17400},
        {"tcp:localhost:1", true, LinkAddress::Kind::Tcp, 1},
        {"tcp:127.9.8.7:0", true, LinkAddress::Kind::Tcp, 0},
        {"tcp:10.0.0.1:17400", false, {}, 0},
        {"tcp:0.0.0.0:17400", false, {}, 0},
        {"tcp:example.org:80", false, {}, 0},
        {"tcp:127.0.0.1:65536", false, {}, 0},
        {"tcp:127.0.0.1:", false, {}, 0},
        {"tcp:127.0.0.1:12x", false, {}, 0},
        {"tcp:127.0.0.1", false, {}, 0},
        {"unix:/tmp/x.sock", true, LinkAddress::Kind::Unix, 0},
        {"unix:", false, {}, 0},
        {"udp:127.0.0.1:5", false, {}, 0},
        {"", false, {}, 0},
    };
    for (const auto& r : rows) {
        std::string why;
        const auto a = ParseLinkAddress(r.text, &why);
        EXPECT_EQ(a.has_value(), r.ok) << r.text;
        if (a && r.ok) {
            EXPECT_EQ(a->kind, r.kind) << r.text;
            EXPECT_EQ(a->port, r.port) << r.text;
        }
        if (!r.ok) {
            EXPECT_FALSE(why.empty()) << r.text;
        }
    }
    EXPECT_FALSE(ParseLinkAddress("unix:" + std::string(200, 'a')).has_value());
}

PacketBytes MakeRequest(uint16_t src, uint16_t dst, uint16_t tns, uint32_t reserved = 0) {
    PacketBytes p{};
    for (int i = 0; i < 4; ++i) p[size_t(i)] = uint8_t(reserved >> (8 * i));
    p[4] = uint8_t(src), p[5] = uint8_t(src >> 8);
    p[6] = uint8_t(dst), p[7] = uint8_t(dst >> 8);
    p[8] = uint8_t(tns), p[9] = uint8_t(tns >> 8);
    p[10] = 0x06;
    p[20] = 1;
    return p;
}

// Takes the request the I/O thread queues next, waiting as a link thread does.
bool PollRequest(PacketBytes& p) { return WaitLinkRequest(p.data(), kSafetyMs); }

uint16_t Word(const PacketBytes& p, size_t at) { return uint16_t(p[at] | p[at + 1] << 8); }

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = olvtest::MakeTempFolder("linktest");
        ASSERT_FALSE(m_dir.empty());
        m_path = m_dir + "/link.sock";
        setenv("TESSALOC_LINK", ("unix:" + m_path).c_str(), 1);
        ASSERT_NE(TessalocOpenLink(nullptr), 0);
    }
    void TearDown() override {
        StopServer();
        TessalocCloseLink();
        unsetenv("TESSALOC_LINK");
        std::filesystem::remove_all(m_dir);
    }

    LinkClient Connect() {
        LinkClient c;
        EXPECT_TRUE(c.Connect(*ParseLinkAddress("unix:" + m_path)));
        return c;
    }

    // A link thread as the emulator runs it: wait, answer, until woken.
    void StartServer(std::function<void(PacketBytes&)> answer) {
        m_server = std::thread([this, answer] {
            PacketBytes p{};
            while (!m_stop) {
                if (!TessalocGetRequest(p.data())) continue;
                answer(p);
                TessalocSendReply(p.data());
            }
        });
    }
    void StopServer() {
        if (!m_server.joinable()) return;
        m_stop = true;
        TessalocWakeRequest();
        m_server.join();
    }

    std::string m_dir, m_path;
    std::thread m_server;
    std::atomic<bool> m_stop{false};
};

// Marks a reply the way the command processor does, and scribbles on the reserved bytes.
void AnswerLikeProcessor(PacketBytes& p) {
    std::swap(p[4], p[6]);
    std::swap(p[5], p[7]);
    p[10] |= 0x40;
    p[0] = p[1] = p[2] = p[3] = 0xEE;
}

TEST_F(LinkTest, SocketFileIsPrivate) {
    struct stat st {};
    ASSERT_EQ(stat(m_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LinkTest, PollingOnTheOpeningThreadReturnsAtOnce) {
    PacketBytes p{};
    EXPECT_EQ(TessalocGetRequest(p.data()), 0);
}

TEST_F(LinkTest, PolledRequestIsAnsweredOnItsConnection) {
    LinkClient c = Connect();
    ASSERT_TRUE(c.SendRequest(MakeRequest(3, 1, 77, 0x04030201)));
    PacketBytes got{};
    // The I/O thread queues the request; poll until it is there (bounded, no sleeping on time).
    ASSERT_TRUE(PollRequest(got));
    EXPECT_EQ(Word(got, 8), 77);
    AnswerLikeProcessor(got);
    TessalocSendReply(got.data());
    PacketBytes reply{};
    ASSERT_EQ(c.ReadReply(reply, kSafetyMs), LinkClient::Result::Reply);
    EXPECT_EQ(reply[0], 0x01);
    EXPECT_EQ(reply[3], 0x04);
    EXPECT_EQ(Word(reply, 4), 1);
    EXPECT_EQ(Word(reply, 6), 3);
    EXPECT_EQ(reply[10], 0x46);
}

TEST_F(LinkTest, SeveralClientsGetTheirOwnRepliesInOrder) {
    StartServer(AnswerLikeProcessor);
    constexpr int kClients = 4, kEach = 20;
    std::vector<LinkClient> clients;
    for (int i = 0; i < kClients; ++i) clients.push_back(Connect());
    // Interleave the sends so that the queue mixes the clients.
    for (int n = 0; n < kEach; ++n)
        for (int i = 0; i < kClients; ++i)
            ASSERT_TRUE(clients[size_t(i)].SendRequest(
                MakeRequest(uint16_t(10 + i), 1, uint16_t(i * 100 + n), uint32_t(0xA0B0C000 + i))));
    for (int i = 0; i < kClients; ++i)
        for (int n = 0; n < kEach; ++n) {
            PacketBytes r{};
            ASSERT_EQ(clients[size_t(i)].ReadReply(r, kSafetyMs), LinkClient::Result::Reply);
            EXPECT_EQ(Word(r, 8), i * 100 + n) << "client " << i;
            EXPECT_EQ(Word(r, 6), 10 + i);
            EXPECT_EQ(r[0], uint8_t(i)) << "reserved bytes as sent";
            EXPECT_EQ(r[1], 0xC0);
        }
}

TEST_F(LinkTest, HelloMakesANodePresentUntilItsConnectionCloses) {
    StartServer(AnswerLikeProcessor);
    EXPECT_EQ(TessalocStationExists(12), 0);
    LinkClient a = Connect();
    ASSERT_TRUE(a.SendHello(12));
    // A round trip after the hello proves it was taken in.
    ASSERT_TRUE(a.SendRequest(MakeRequest(12, 1, 1)));
    PacketBytes r{};
    ASSERT_EQ(a.ReadReply(r, kSafetyMs), LinkClient::Result::Reply);
    EXPECT_NE(TessalocStationExists(12), 0);
    EXPECT_EQ(TessalocStationExists(13), 0);

    a.Close();
    // The closed connection is seen before a later client's request is queued.
    LinkClient b = Connect();
    ASSERT_TRUE(b.SendRequest(MakeRequest(20, 1, 2)));
    ASSERT_EQ(b.ReadReply(r, kSafetyMs), LinkClient::Result::Reply);
    EXPECT_EQ(TessalocStationExists(12), 0);

    int32_t node = -1;
    std::vector<int32_t> gone;
    while (TessalocTakeDepartedNode(&node)) gone.push_back(node);
    EXPECT_EQ(gone, std::vector<int32_t>{12});
}

TEST_F(LinkTest, ClientThatStopsSendingStillGetsItsReplies) {
    StartServer(AnswerLikeProcessor);
    LinkClient c = Connect();
    for (uint16_t n = 0; n < 3; ++n) ASSERT_TRUE(c.SendRequest(MakeRequest(6, 1, uint16_t(50 + n))));
    c.ShutdownSend();
    for (uint16_t n = 0; n < 3; ++n) {
        PacketBytes r{};
        ASSERT_EQ(c.ReadReply(r, kSafetyMs), LinkClient::Result::Reply);
        EXPECT_EQ(Word(r, 8), 50 + n);
    }
    EXPECT_TRUE(c.WaitClosed(kSafetyMs)) << "closed once everything is answered";
}

TEST_F(LinkTest, OwnStationsArePresentUntilWithdrawn) {
    EXPECT_EQ(TessalocStationExists(5), 0);
    TessalocSetStation(5, 1);
    EXPECT_NE(TessalocStationExists(5), 0);
    TessalocSetStation(5, 0);
    EXPECT_EQ(TessalocStationExists(5), 0);
}

struct BadFrame {
    const char* label;
    std::vector<uint8_t> bytes;
};

TEST_F(LinkTest, BadFrameClosesOnlyThatConnection) {
    StartServer(AnswerLikeProcessor);
    const BadFrame rows[] = {
        {"reply kind from a client", {2, 1, 0x16, 0x01}},
        {"unknown kind", {9, 1, 2, 0, 0, 0}},
        {"version 0", {1, 0, 0x16, 0x01}},
        {"version 2 hello", {3, 2, 2, 0, 1, 0}},
        {"short request", {1, 1, 0x15, 0x01}},
        {"long request", {1, 1, 0x17, 0x01}},
        {"long hello", {3, 1, 3, 0, 1, 0, 0}},
        {"empty hello", {3, 1, 0, 0}},
    };
    LinkClient good = Connect();
    for (const auto& row : rows) {
        LinkClient bad = Connect();
        ASSERT_TRUE(bad.SendHello(40));
        ASSERT_TRUE(bad.SendRaw(row.bytes));
        EXPECT_TRUE(bad.WaitClosed(kSafetyMs)) << row.label;
        ASSERT_TRUE(good.SendRequest(MakeRequest(1, 2, 9)));
        PacketBytes r{};
        ASSERT_EQ(good.ReadReply(r, kSafetyMs), LinkClient::Result::Reply) << row.label;
        EXPECT_EQ(TessalocStationExists(40), 0) << row.label;
    }
}

TEST_F(LinkTest, ClientThatNeverReadsDoesNotHoldUpOthers) {
    StartServer(AnswerLikeProcessor);
    LinkClient deaf = Connect();
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(deaf.SendRequest(MakeRequest(7, 1, uint16_t(i))));
    LinkClient c = Connect();
    ASSERT_TRUE(c.SendRequest(MakeRequest(8, 1, 4242)));
    PacketBytes r{};
    ASSERT_EQ(c.ReadReply(r, kSafetyMs), LinkClient::Result::Reply);
    EXPECT_EQ(Word(r, 8), 4242);
}

TEST_F(LinkTest, WakeEndsAWaitingGetRequest) {
    std::atomic<int> result{-1};
    std::thread t([&] {
        PacketBytes p{};
        result = TessalocGetRequest(p.data());
    });
    TessalocWakeRequest();
    t.join();
    EXPECT_EQ(result, 0);
}

TEST_F(LinkTest, CloseEndsAWaitingGetRequestAndRemovesTheSocket) {
    std::atomic<int> result{-1};
    std::thread t([&] {
        PacketBytes p{};
        result = TessalocGetRequest(p.data());
    });
    TessalocCloseLink();
    t.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(std::filesystem::exists(m_path));
    PacketBytes p{};
    EXPECT_EQ(TessalocGetRequest(p.data()), 0);
    TessalocSendReply(p.data());  // no link: ignored
}

TEST_F(LinkTest, ReplyWithoutRequestOrAfterClientLeftIsDropped) {
    PacketBytes p{};
    TessalocSendReply(p.data());
    LinkClient c = Connect();
    ASSERT_TRUE(c.SendRequest(MakeRequest(3, 1, 5)));
    ASSERT_TRUE(PollRequest(p));
    c.Close();
    TessalocSendReply(p.data());
    LinkClient d = Connect();
    ASSERT_TRUE(d.SendRequest(MakeRequest(4, 1, 6)));
    ASSERT_TRUE(PollRequest(p));
    EXPECT_EQ(Word(p, 8), 6) << "the closed client's request is not served later";
}

TEST_F(LinkTest, StaleSocketFileIsReplaced) {
    TessalocCloseLink();
    // Leave a socket file behind as a crashed emulator would.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un su{};
    su.sun_family = AF_UNIX;
    std::strcpy(su.sun_path, m_path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&su), sizeof su), 0);
    close(fd);
    ASSERT_NE(TessalocOpenLink(nullptr), 0);
    LinkClient c = Connect();
    EXPECT_TRUE(c.IsOpen());
}

// Refused, with one line on stderr under the name of the program that opens the link (the
// emulator's own lines start with it too).
TEST(LinkOpen, RefusesAddressesOffThisMachine) {
    for (const char* text : {"tcp:192.168.1.1:17400", "tcp:0.0.0.0:17400", "bogus"}) {
        setenv("TESSALOC_LINK", text, 1);
        olvtest::CaptureStderr();
        EXPECT_EQ(TessalocOpenLink(nullptr), 0) << text;
        const std::string said = olvtest::GetCapturedStderr();
        const std::string start = std::string(program_invocation_short_name) + ": link \"" + text + "\": ";
        EXPECT_EQ(said.rfind(start, 0), 0u) << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
        TessalocCloseLink();
    }
    unsetenv("TESSALOC_LINK");
}

TEST(LinkOpen, ServesLoopbackTcp) {
    // Find a free loopback port, then let the link take it.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    getsockname(probe, reinterpret_cast<sockaddr*>(&sa), &len);
    close(probe);
    const std::string text = "tcp:127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    setenv("TESSALOC_LINK", text.c_str(), 1);
    ASSERT_NE(TessalocOpenLink(nullptr), 0);
    LinkClient c;
    ASSERT_TRUE(c.Connect(*ParseLinkAddress(text)));
    ASSERT_TRUE(c.SendRequest(MakeRequest(2, 1, 31)));
    PacketBytes p{};
    ASSERT_TRUE(PollRequest(p));
    EXPECT_EQ(Word(p, 8), 31);
    TessalocSendReply(p.data());
    PacketBytes r{};
    EXPECT_EQ(c.ReadReply(r, kSafetyMs), LinkClient::Result::Reply);
    TessalocCloseLink();
    unsetenv("TESSALOC_LINK");
}

}  // namespace

namespace {

// A server of the test's own, on a fake clock, answered by a thread as the emulator answers.
class OwnServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = olvtest::MakeTempFolder("linkown");
        ASSERT_FALSE(m_dir.empty());
        m_server = std::make_unique<LinkServer>([this] { return m_now.load(); });
    }
    void TearDown() override {
        if (m_answer.joinable()) {
            m_stop = true;
            m_server->Wake();
            m_answer.join();
        }
        m_server.reset();
        std::filesystem::remove_all(m_dir);
    }

    void OpenAndAnswer(const std::string& address) {
        std::string why;
        ASSERT_TRUE(m_server->Open(address, false, &why)) << why;
        m_answer = std::thread([this] {
            PacketBytes p{};
            while (!m_stop) {
                if (!m_server->GetRequest(p.data())) continue;
                AnswerLikeProcessor(p);
                m_server->SendReply(p.data());
            }
        });
    }
    void OpenUnix() { OpenAndAnswer("unix:" + m_dir + "/link"); }

    LinkClient Connect() {
        LinkClient c;
        EXPECT_TRUE(c.Connect(*ParseLinkAddress(m_server->BoundAddress())));
        return c;
    }
    // Two newcomers, each expected to be closed unanswered (`why`); what the server said meanwhile
    // on stderr, after its name and address.
    std::string RefusedTwice(const char* why) {
        olvtest::CaptureStderr();
        for (int i = 0; i < 2; ++i) {
            LinkClient newcomer = Connect();
            EXPECT_TRUE(newcomer.WaitClosed(kSafetyMs)) << why;
        }
        const std::string said = olvtest::GetCapturedStderr();
        const std::string head =
            std::string(program_invocation_short_name) + ": link " + m_server->BoundAddress() + ": ";
        return said.starts_with(head) ? said.substr(head.size()) : said;
    }
    static bool RoundTrip(LinkClient& c, uint16_t src, uint16_t tns) {
        PacketBytes r{};
        return c.SendRequest(MakeRequest(src, 1, tns)) &&
               c.ReadReply(r, kSafetyMs) == LinkClient::Result::Reply && Word(r, 8) == tns;
    }
    // Every departure noted so far, once a close made before the call has been seen: a later
    // client's request is queued in the same pass of the I/O thread as the close or after it.
    std::vector<int32_t> DeparturesSeen() {
        LinkClient later = Connect();
        EXPECT_TRUE(RoundTrip(later, 300, 1)) << "a source that is no recorded node";
        std::vector<int32_t> gone;
        for (int32_t n = -1; m_server->TakeDepartedNode(&n);) gone.push_back(n);
        return gone;
    }

    std::string m_dir;
    std::atomic<uint64_t> m_now{0};
    std::unique_ptr<LinkServer> m_server;
    std::thread m_answer;
    std::atomic<bool> m_stop{false};
};

TEST_F(OwnServerTest, FullTableMakesRoomByClosingTheLongestIdleConnection) {
    // Over TCP, where one process may fill the table (on the Unix socket it holds only a share).
    OpenAndAnswer("tcp:127.0.0.1:0");
    // Client 0 connects and never sends; the others each complete a round trip, which also
    // proves that every earlier connection has been accepted.
    std::vector<LinkClient> clients;
    for (size_t i = 0; i < LinkServer::kMaxConnections; ++i) {
        clients.push_back(Connect());
        if (i > 0) {
            ASSERT_TRUE(RoundTrip(clients.back(), 20, uint16_t(i))) << i;
        }
    }
    m_now = 4000;
    ASSERT_TRUE(RoundTrip(clients[1], 20, 1000));  // active again
    m_now = 5000;
    const auto whole = tessaloc::PacketMessage(TESSALOC_MSG_REQUEST, MakeRequest(20, 1, 1).data());
    ASSERT_TRUE(clients[3].SendRaw(std::span<const uint8_t>(whole.data(), 100)));  // no whole message

    m_now = 9999;
    // Closed unanswered, the newcomer cannot tell why: the server says it, once.
    EXPECT_EQ(RefusedTwice("nobody idle for 10 s yet: the newcomer is refused"),
              "64 connections open and none idle for 10 s, further connections are refused\n");
    ASSERT_TRUE(RoundTrip(clients[2], 20, 2002)) << "no one was closed for it";

    m_now = 12000;  // client 2 is active since 9999, client 1 since 4000
    const size_t expectedVictims[] = {0, 3, 4, 5};
    std::vector<LinkClient> late;
    for (size_t victim : expectedVictims) {
        late.push_back(Connect());
        ASSERT_TRUE(RoundTrip(late.back(), 30, uint16_t(victim))) << "the newcomer is served";
        EXPECT_TRUE(clients[victim].WaitClosed(kSafetyMs)) << victim;
    }
    EXPECT_TRUE(RoundTrip(clients[1], 20, 1001)) << "a connection active within 10 s stays";
    EXPECT_TRUE(RoundTrip(clients[2], 20, 2003));
    EXPECT_TRUE(RoundTrip(clients[63], 20, 6363));
}

// Hellos keep a node present but not a place in a full table: 63 connections that only say hello
// every 4 s are closed for newcomers once they have sent no request for 10 s.
TEST_F(OwnServerTest, HelloAloneDoesNotKeepAPlaceInAFullTable) {
    OpenAndAnswer("tcp:127.0.0.1:0");
    LinkClient active = Connect();
    ASSERT_TRUE(RoundTrip(active, 20, 1));
    std::vector<LinkClient> hellos;
    // A hello has no answer: it has been taken in once its node is present.
    auto helloTaken = [&](LinkClient& c, uint16_t node) {
        if (!c.SendHello(node)) return false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSafetyMs);
        while (!m_server->StationExists(node))
            if (std::chrono::steady_clock::now() > until)
                return false;
            else
                std::this_thread::yield();
        return true;
    };
    for (size_t i = 1; i < LinkServer::kMaxConnections; ++i) {
        hellos.push_back(Connect());
        ASSERT_TRUE(helloTaken(hellos.back(), uint16_t(i))) << i;
    }
    for (uint64_t t : {4000, 8000}) {
        m_now = t;
        for (size_t i = 0; i < hellos.size(); ++i)
            ASSERT_TRUE(helloTaken(hellos[i], uint16_t(63 * (t / 4000) + 1 + i))) << i;
    }
    m_now = 9000;
    ASSERT_TRUE(RoundTrip(active, 20, 2));
    m_now = 12000;  // 12 s since the hello connections' last request (none), 4 s since their hello
    LinkClient newcomer = Connect();
    ASSERT_TRUE(RoundTrip(newcomer, 30, 3)) << "a hello-only connection made room";
    EXPECT_TRUE(hellos[0].WaitClosed(kSafetyMs)) << "the longest idle: the first to connect";
    EXPECT_TRUE(RoundTrip(active, 20, 4)) << "a connection with a recent request stays";
}

// A raw client for a forked process: socket calls only (no allocation after fork in a process
// with threads). True when the request came back as a reply.
bool ChildRoundTrip(const std::string& path, const std::vector<uint8_t>& message) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un su{};
    su.sun_family = AF_UNIX;
    std::memcpy(su.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&su), sizeof su) != 0) return false;
    if (send(fd, message.data(), message.size(), MSG_NOSIGNAL) != ssize_t(message.size())) return false;
    uint8_t reply[4 + TESSALOC_PACKET_SIZE];
    size_t got = 0;
    while (got < sizeof reply) {
        const ssize_t n = recv(fd, reply + got, sizeof reply - got, 0);
        if (n <= 0) return false;
        got += size_t(n);
    }
    close(fd);
    return reply[0] == TESSALOC_MSG_REPLY;
}

// On the Unix socket one process holds at most its share of the table: its next connection is
// closed at once, while another process still gets in.
TEST_F(OwnServerTest, OneProcessHoldsAtMostItsShareOnTheUnixSocket) {
    OpenUnix();
    std::vector<LinkClient> mine;
    for (size_t i = 0; i < LinkServer::kPeerShare; ++i) {
        mine.push_back(Connect());
        ASSERT_TRUE(RoundTrip(mine.back(), 20, uint16_t(i))) << i;
    }
    EXPECT_EQ(RefusedTwice("beyond this process's share"),
              "process " + std::to_string(getpid()) +
                  " holds 16 connections, the most one process may; its further connections are refused\n");

    const std::string path = m_dir + "/link";
    const auto message = tessaloc::PacketMessage(TESSALOC_MSG_REQUEST, MakeRequest(40, 1, 77).data());
    const std::vector<uint8_t> bytes(message.begin(), message.end());
    const pid_t other = fork();
    if (other == 0) _exit(ChildRoundTrip(path, bytes) ? 0 : 1);
    ASSERT_GT(other, 0);
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process is served";

    mine.pop_back();  // one of ours leaves: room for one again (once the server has seen it go)
    bool served = false;
    for (int i = 0; i < 100 && !served; ++i) {
        LinkClient again = Connect();
        served = RoundTrip(again, 20, 99);
        if (served) mine.push_back(std::move(again));
    }
    EXPECT_TRUE(served);
}

// A server out of descriptors turns newcomers away (closes them) instead of leaving them ready
// in the listener, where every poll would return at once: its polls stay with the traffic.
TEST_F(OwnServerTest, RunningOutOfDescriptorsClosesNewcomersWithoutSpinning) {
    int control[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control), 0);
    const std::string address = "unix:" + m_dir + "/link";
    const pid_t child = fork();
    if (child == 0) {
        // The server, with room for three connections: asked, it tells how often it polled.
        close(control[0]);
        OpenAndAnswer(address);
        if (!olvtest::LeaveDescriptorRoom(3)) _exit(3);
        char ask;
        while (read(control[1], &ask, 1) == 1 && ask == 'w') {
            const uint64_t n = m_server->PollWakeups();
            if (write(control[1], &n, sizeof n) != ssize_t(sizeof n)) break;
        }
        _exit(0);
    }
    ASSERT_GT(child, 0);
    close(control[1]);
    auto wakeups = [&] {
        const uint64_t n = olvtest::AskChildCount(control[0], 'w');
        EXPECT_NE(n, UINT64_MAX) << "the server did not answer";
        return n;
    };
    wakeups();  // the server is up
    std::vector<LinkClient> served;
    int refused = 0;
    for (uint16_t i = 0; i < 12; ++i) {
        LinkClient c;
        ASSERT_TRUE(c.Connect(*ParseLinkAddress(address)));
        PacketBytes r{};
        // One turned away may be closed before its request is sent.
        const LinkClient::Result got =
            c.SendRequest(MakeRequest(20, 1, i)) ? c.ReadReply(r, kSafetyMs) : LinkClient::Result::Closed;
        ASSERT_NE(got, LinkClient::Result::Timeout) << "connection " << i << " left waiting";
        if (got == LinkClient::Result::Reply)
            served.push_back(std::move(c));
        else
            ++refused;
    }
    EXPECT_GE(served.size(), 1u);
    EXPECT_GE(refused, 1);
    const uint64_t before = wakeups();
    for (uint16_t i = 0; i < 20; ++i) ASSERT_TRUE(RoundTrip(served.front(), 20, uint16_t(100 + i)));
    EXPECT_LT(wakeups() - before, 100u) << "polls with nothing to do";
    close(control[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(OwnServerTest, HelloFloodRecordsOnlyNodesThatCanOwnAStation) {
    OpenUnix();
    LinkClient c = Connect();
    std::vector<uint8_t> burst;
    for (uint32_t n = 0; n <= 0xFFFF; ++n) {
        const uint8_t hello[] = {TESSALOC_MSG_HELLO, 1, 2, 0, uint8_t(n), uint8_t(n >> 8)};
        burst.insert(burst.end(), hello, hello + sizeof hello);
        if (burst.size() >= 6 * 1024 || n == 0xFFFF) {
            ASSERT_TRUE(c.SendRaw(burst));
            burst.clear();
        }
    }
    ASSERT_TRUE(RoundTrip(c, 3, 1));  // every hello before it has been taken in
    const std::pair<int32_t, bool> rows[] = {{0, true},    {7, true},     {254, true},    {255, false},
                                             {256, false}, {1000, false}, {65535, false}, {-1, false}};
    for (const auto& [node, present] : rows) EXPECT_EQ(m_server->StationExists(node), present) << node;

    c.Close();
    std::vector<int32_t> gone = DeparturesSeen();
    std::sort(gone.begin(), gone.end());
    ASSERT_EQ(gone.size(), 255u);
    EXPECT_EQ(gone.front(), 0);
    EXPECT_EQ(gone.back(), 254);
    EXPECT_FALSE(m_server->StationExists(7));
}

TEST_F(OwnServerTest, OwnerDepartureIsKeptAfterThreeHundredOthersLeft) {
    OpenUnix();
    LinkClient owner = Connect();
    ASSERT_TRUE(owner.SendHello(7));
    ASSERT_TRUE(RoundTrip(owner, 7, 1));
    for (uint16_t n = 0; n < 301; ++n) {
        if (n == 7) continue;
        LinkClient other = Connect();
        ASSERT_TRUE(other.SendHello(n));
        ASSERT_TRUE(RoundTrip(other, n, n)) << n;
    }
    owner.Close();
    const std::vector<int32_t> gone = DeparturesSeen();
    ASSERT_FALSE(gone.empty());
    EXPECT_EQ(gone.back(), 7);
    const std::set<int32_t> distinct(gone.begin(), gone.end());
    EXPECT_EQ(distinct.size(), gone.size()) << "each node leaves once";
    EXPECT_TRUE(std::all_of(gone.begin(), gone.end(), [](int32_t n) { return n >= 0 && n < 255; }));
}

TEST_F(OwnServerTest, RequestsBeforeABadHeaderAreAnsweredThenTheConnectionCloses) {
    OpenUnix();
    const std::vector<uint8_t> badHeaders[] = {{9, 1, 0, 0}, {1, 2, 0x16, 0x01}, {3, 1, 3, 0}};
    for (const auto& bad : badHeaders) {
        LinkClient c = Connect();
        std::vector<uint8_t> stream;
        for (uint16_t tns : {11, 12}) {
            const auto m = tessaloc::PacketMessage(TESSALOC_MSG_REQUEST, MakeRequest(4, 1, tns).data());
            stream.insert(stream.end(), m.begin(), m.end());
        }
        stream.insert(stream.end(), bad.begin(), bad.end());
        ASSERT_TRUE(c.SendRaw(stream));  // one write, so the link reads it all at once
        for (uint16_t tns : {11, 12}) {
            PacketBytes r{};
            ASSERT_EQ(c.ReadReply(r, kSafetyMs), LinkClient::Result::Reply) << int(bad[0]);
            EXPECT_EQ(Word(r, 8), tns);
        }
        EXPECT_TRUE(c.WaitClosed(kSafetyMs));
    }
}

// The socket of this process whose peer is `client`, seen from the other end.
int ServerSideOf(int client) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    getsockname(client, reinterpret_cast<sockaddr*>(&local), &len);
    DIR* d = opendir("/proc/self/fd");
    int found = -1;
    while (dirent* e = d ? readdir(d) : nullptr) {
        const int fd = std::atoi(e->d_name);
        sockaddr_in peer{};
        len = sizeof peer;
        if (fd != client && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
            peer.sin_family == AF_INET && peer.sin_port == local.sin_port &&
            peer.sin_addr.s_addr == local.sin_addr.s_addr)
            found = fd;
    }
    if (d) closedir(d);
    return found;
}

bool NoDelay(int fd) {
    int v = 0;
    socklen_t len = sizeof v;
    return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len) == 0 && v != 0;
}

// While a link thread takes requests back to back, the I/O thread rests: it looks again when its
// own timed rest runs out (every 50 ms), and is woken only where it rests without a deadline, which
// it does at most once after each timed rest. So the wake-ups follow the time the requests took, never
// their number; a wake-up per request handed out is thousands. (The kernel's count of the thread's
// sleeps would also count its turns on the busy lock, which a loaded machine makes many: link_bench
// prints those.)
TEST_F(OwnServerTest, RequestsBackToBackDoNotWakeTheIoThread) {
    OpenUnix();
    LinkClient c = Connect();
    ASSERT_TRUE(RoundTrip(c, 2, 1));
    const uint64_t before = m_server->IoWakeups();
    const auto start = std::chrono::steady_clock::now();
    constexpr int kRequests = 2000;
    for (int i = 0; i < kRequests; ++i) ASSERT_TRUE(RoundTrip(c, 2, uint16_t(i)));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    const uint64_t wakeups = m_server->IoWakeups() - before;
    // One per timed rest, and room for as many spurious ones.
    EXPECT_LE(wakeups, uint64_t(2 * (ms / 50 + 2))) << kRequests << " requests in " << ms << " ms";
}

TEST_F(OwnServerTest, PipelinedBatchesOverTcpAreNeverHeldBack) {
    OpenAndAnswer("tcp:127.0.0.1:0");
    const std::string bound = m_server->BoundAddress();
    ASSERT_EQ(bound.rfind("tcp:127.0.0.1:", 0), 0u) << bound;
    EXPECT_NE(bound, "tcp:127.0.0.1:0") << "the chosen port is shown";
    LinkClient c = Connect();
    ASSERT_TRUE(RoundTrip(c, 2, 1));
    // A small message held back until the previous one is acknowledged is the stall; neither
    // end may allow it.
    EXPECT_TRUE(NoDelay(c.Fd())) << "client side";
    const int server = ServerSideOf(c.Fd());
    ASSERT_GE(server, 0);
    EXPECT_TRUE(NoDelay(server)) << "server side";

    constexpr int kBatches = 1000, kInFlight = 4;
    int complete = 0;
    for (int b = 0; b < kBatches; ++b) {
        for (int i = 0; i < kInFlight; ++i)
            ASSERT_TRUE(c.SendRequest(MakeRequest(2, 1, uint16_t(b * kInFlight + i))));
        int got = 0;
        for (int i = 0; i < kInFlight; ++i) {
            PacketBytes r{};
            if (c.ReadReply(r, kSafetyMs) == LinkClient::Result::Reply && Word(r, 8) == b * kInFlight + i)
                ++got;
        }
        complete += got == kInFlight;
    }
    EXPECT_EQ(complete, kBatches);
}

TEST_F(OwnServerTest, DefaultFolderIsMadePrivateAndTheSocketIsBornPrivate) {
    const std::string folder = m_dir + "/olvane";
    const mode_t old = umask(0);  // the socket must not depend on the caller's mask
    std::string why;
    EXPECT_TRUE(m_server->Open("unix:" + folder + "/link", true, &why)) << why;
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((folder + "/link").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    m_server->Close();

    // A folder of ours left open to others is closed again.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    EXPECT_TRUE(m_server->Open("unix:" + folder + "/link", true, &why)) << why;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    m_server->Close();

    // A planted link in its place is not followed.
    const std::string target = m_dir + "/elsewhere";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    const std::string planted = m_dir + "/planted";
    ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);
    EXPECT_FALSE(m_server->Open("unix:" + planted + "/link", true, &why));
    EXPECT_FALSE(std::filesystem::exists(target + "/link"));
}

TEST(LinkDefault, IsAUnixSocketInTheUsersRuntimeFolderAndTheClientFollows) {
    const std::string run = olvtest::MakeTempFolder("linkrun");
    ASSERT_FALSE(run.empty());
    olvtest::EnvScope scope({"TESSALOC_LINK", "XDG_RUNTIME_DIR", "TMPDIR", "XDG_CACHE_HOME"});
    unsetenv("TESSALOC_LINK");
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    EXPECT_EQ(tessaloc::DefaultLinkAddress(), "unix:" + run + "/olvane/link");
    ASSERT_NE(TessalocOpenLink(nullptr), 0);
    char bound[256] = "";
    EXPECT_EQ(TessalocLinkAddress(bound, int32_t(sizeof bound)), int32_t(run.size() + 17));
    EXPECT_EQ(std::string(bound), "unix:" + run + "/olvane/link");
    LinkClient c;
    EXPECT_TRUE(c.Connect(*ParseLinkAddress(tessaloc::ConfiguredLinkAddress())));
    TessalocCloseLink();
    EXPECT_EQ(TessalocLinkAddress(bound, int32_t(sizeof bound)), 0);

    // Without a runtime folder: a folder in the user's cache folder, which the server makes and the
    // client finds alike. A name planted in the temporary folder, where the user id would lead,
    // takes nothing away.
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", run.c_str(), 1);
    setenv("XDG_CACHE_HOME", (run + "/cache").c_str(), 1);
    std::ofstream(run + "/olvane-" + std::to_string(geteuid())) << "planted";
    EXPECT_EQ(tessaloc::DefaultLinkAddress(), "unix:" + run + "/cache/olvane-run/link");
    ASSERT_NE(TessalocOpenLink(nullptr), 0);
    EXPECT_TRUE(c.Connect(*ParseLinkAddress(tessaloc::ConfiguredLinkAddress())));
    struct stat st {};
    ASSERT_EQ(lstat((run + "/cache/olvane-run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    TessalocCloseLink();
    std::filesystem::remove_all(run);
}

}  // namespace

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The client's waits against peers of the test's own that keep it waiting: each ends at the
// deadline given, whatever the peer does meanwhile, and not before it. The deadlines run on a
// clock slower than the kernel's timers, so that every timer the client sets ends early: a wait
// that took its timer's end for the deadline would give up at three quarters of it. A wait still
// running at the hang bound is let go by the peer going away, so that the test ends either way.
class LinkClientDeadlineTest : public ::testing::Test {
protected:
    olvtest::SlowDeadlineClock m_slow;

    void SetUp() override {
        m_dir = olvtest::MakeTempFolder("linkslow");
        ASSERT_FALSE(m_dir.empty());
        m_path = m_dir + "/link.sock";
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Runs `call` on a thread of its own; whether it ended within the hang bound, with its result
    // and how long it took on the deadlines' clock. `release` lets a call still running go.
    template <class Call>
    static bool EndsInTime(Call call, const std::function<void()>& release, bool& result,
                           Clock::duration& took) {
        auto run = std::async(std::launch::async, [&] {
            const auto start = platform::DeadlineNow();
            const bool r = call();
            took = platform::DeadlineNow() - start;
            return r;
        });
        const bool ended =
            run.wait_for(std::chrono::milliseconds(olvtest::HangBoundMs(30000))) == std::future_status::ready;
        if (!ended) release();
        result = run.get();
        return ended;
    }

    std::string m_dir, m_path;
};

// A reply message but for its last byte, each byte well within the wait's bound: the old per-read
// bound let such a peer hold the client for as long as it liked.
TEST_F(LinkClientDeadlineTest, ATrickleOfBytesDoesNotStretchAWait) {
    std::vector<uint8_t> almost(tessaloc::kRequestMessageSize - 1, 0);
    tessaloc::PutHeader(almost.data(), TESSALOC_MSG_REPLY, TESSALOC_PACKET_SIZE);
    const struct {
        const char* label;
        std::function<bool(LinkClient&)> wait;  // true: ended as it should at the deadline
    } rows[] = {
        {"reply, a timeout",
         [](LinkClient& c) {
             PacketBytes r{};
             return c.ReadReply(r, 200) == LinkClient::Result::Timeout;
         }},
        {"reply, a deadline",
         [](LinkClient& c) {
             PacketBytes r{};
             return c.ReadReply(r, tessaloc::DeadlineIn(200)) == LinkClient::Result::Timeout;
         }},
        {"the peer's close", [](LinkClient& c) { return !c.WaitClosed(200); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::filesystem::remove(m_path);
        olvtest::TricklePeer peer(m_path);
        ASSERT_TRUE(peer.Ok());
        peer.Trickle(almost, 40ms);  // ten seconds in all
        LinkClient c;
        ASSERT_TRUE(c.Connect(*ParseLinkAddress("unix:" + m_path)));
        bool timedOut = false;
        Clock::duration took{};
        const bool ended = EndsInTime([&] { return row.wait(c); }, [&] { peer.Stop(); }, timedOut, took);
        const size_t sent = peer.Sent();
        EXPECT_TRUE(ended) << "still waiting after the hang bound";
        EXPECT_LT(sent, almost.size()) << "the wait lasted as long as the trickle";
        EXPECT_TRUE(timedOut);
        EXPECT_GE(took, 200ms);
    }
}

// A listener that takes no connections holds a connect once its queue is full; a peer that
// reads nothing holds a send once the socket's buffers are full.
TEST_F(LinkClientDeadlineTest, ConnectAndSendEndAtTheDeadline) {
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, m_path.c_str(), m_path.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    const LinkAddress address = *ParseLinkAddress("unix:" + m_path);

    LinkClient first;
    ASSERT_TRUE(first.Connect(address, nullptr, tessaloc::DeadlineIn(olvtest::HangBoundMs())));
    LinkClient second;
    std::string why;
    bool connected = true;
    Clock::duration took{};
    int open = listener;
    const bool connectEnded =
        EndsInTime([&] { return second.Connect(address, &why, tessaloc::DeadlineIn(200)); },
                   [&] { close(std::exchange(open, -1)); }, connected, took);
    EXPECT_TRUE(connectEnded) << "a connect to a full queue still waiting after the hang bound";
    EXPECT_FALSE(connected);
    EXPECT_EQ(why, std::strerror(ETIMEDOUT));
    EXPECT_GE(took, 200ms);

    // The first connection, taken but never read: a send far larger than the socket's buffers.
    int peer = open >= 0 ? accept4(open, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    ASSERT_GE(peer, 0);
    const std::vector<uint8_t> flood(16 << 20, 0x55);
    bool sent = true;
    const bool sendEnded = EndsInTime([&] { return first.SendRaw(flood, tessaloc::DeadlineIn(200)); },
                                      [&] { close(std::exchange(peer, -1)); }, sent, took);
    EXPECT_TRUE(sendEnded) << "a send to a peer that reads nothing still waiting after the hang bound";
    EXPECT_FALSE(sent);
    EXPECT_GE(took, 200ms);
    if (peer >= 0) close(peer);
    if (open >= 0) close(open);
}

}  // namespace
