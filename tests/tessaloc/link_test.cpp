#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "tessaloc/link_client.h"
#include "tessaloc/tessaloc.h"

using tessaloc::LinkAddress;
using tessaloc::LinkClient;
using tessaloc::PacketBytes;
using tessaloc::ParseLinkAddress;

namespace {

constexpr int kSafetyMs = 5000;  // only a safety net: every wait below ends on an event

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

// Polls as the service tick does until the I/O thread has queued a request.
bool PollRequest(PacketBytes& p) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSafetyMs);
    while (!TessalocGetRequest(p.data()))
        if (std::chrono::steady_clock::now() > until)
            return false;
        else
            std::this_thread::yield();
    return true;
}

uint16_t Word(const PacketBytes& p, size_t at) { return uint16_t(p[at] | p[at + 1] << 8); }

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/linktestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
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

TEST(LinkOpen, RefusesAddressesOffThisMachine) {
    for (const char* text : {"tcp:192.168.1.1:17400", "tcp:0.0.0.0:17400", "bogus"}) {
        setenv("TESSALOC_LINK", text, 1);
        EXPECT_EQ(TessalocOpenLink(nullptr), 0) << text;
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
