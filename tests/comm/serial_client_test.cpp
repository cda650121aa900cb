// The serial client against a peer played by the test on the other side of a pseudo-terminal.
#include "comm/serial_client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "comm/link_client_cli.h"
#include "comm/serial_frame.h"

namespace {

using Bytes = std::vector<uint8_t>;
using comm::linkcli::SerialClient;

class SerialClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[128] = {};
        ASSERT_EQ(openpty(&m_peer, &m_tty, name, nullptr, nullptr), 0);
        m_path = name;
    }
    void TearDown() override {
        close(m_peer);
        close(m_tty);
    }
    // Reads what the client sent until `n` bytes have come (bounded by the client's own timeout).
    Bytes Read(size_t n) {
        Bytes got;
        while (got.size() < n) {
            pollfd p{m_peer, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) break;
            uint8_t buf[512];
            const ssize_t r = read(m_peer, buf, std::min(sizeof buf, n - got.size()));
            if (r <= 0) break;
            got.insert(got.end(), buf, buf + r);
        }
        return got;
    }
    void Write(const Bytes& b) { ASSERT_EQ(write(m_peer, b.data(), b.size()), ssize_t(b.size())); }
    // Opens the client and starts its exchange of kBody; expects the request frame on the line.
    std::future<SerialClient::Result> Start(int32_t check);

    SerialClient m_client;
    Bytes m_reply;

    int m_peer = -1, m_tty = -1;
    std::string m_path;
};

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kBody = {5, 1, 0x06, 0, 0x34, 0x12, 0x00, 0x41};
const Bytes kReplyBody = {1, 5, 0x46, 0, 0x34, 0x12, 0x41};

std::future<SerialClient::Result> SerialClientTest::Start(int32_t check) {
    EXPECT_TRUE(m_client.Open(m_path, "9600", 2, nullptr));
    auto done = std::async(std::launch::async,
                           [this, check] { return m_client.Exchange(kBody, check, 5000, m_reply); });
    const Bytes frame = comm::proto::EncodeFrame(kBody, check);
    EXPECT_EQ(Read(frame.size()), frame);
    return done;
}

TEST_F(SerialClientTest, ReplyIsAcknowledged) {
    auto done = Start(comm::proto::CHECK_BCC);
    Write({0x10, 0x06});
    Write(comm::proto::EncodeFrame(kReplyBody, comm::proto::CHECK_BCC));
    EXPECT_EQ(done.get(), SerialClient::Result::Reply);
    EXPECT_EQ(m_reply, kReplyBody);
    EXPECT_EQ(Read(2), (Bytes{0x10, 0x06}));
}

TEST_F(SerialClientTest, NakedFrameIsSentAgainAFewTimes) {
    auto done = Start(comm::proto::CHECK_CRC);
    const Bytes frame = comm::proto::EncodeFrame(kBody, comm::proto::CHECK_CRC);
    for (int i = 0; i < SerialClient::kRetries; ++i) {
        Write({0x10, 0x15});
        EXPECT_EQ(Read(frame.size()), frame) << i;
    }
    Write({0x10, 0x15});
    EXPECT_EQ(done.get(), SerialClient::Result::Refused);
}

TEST_F(SerialClientTest, ReplyWithAWrongCheckIsNakedThenTakenWhenSentAgain) {
    auto done = Start(comm::proto::CHECK_BCC);
    Bytes bad = comm::proto::EncodeFrame(kReplyBody, comm::proto::CHECK_BCC);
    bad.back() ^= 0xFF;
    Write(Concat({{0x10, 0x06}, bad}));
    EXPECT_EQ(Read(2), (Bytes{0x10, 0x15}));
    Write(comm::proto::EncodeFrame(kReplyBody, comm::proto::CHECK_BCC));
    EXPECT_EQ(done.get(), SerialClient::Result::Reply);
    EXPECT_EQ(m_reply, kReplyBody);
}

TEST_F(SerialClientTest, SilenceIsATimeout) {
    std::ostringstream out, err;
    EXPECT_EQ(
        comm::linkcli::RunLinkClient({"--serial", m_path, "--timeout", "20", "echo", "5", "41"}, out, err),
        2);
    EXPECT_EQ(err.str(), "linkclient: no reply (timeout)\n");
}

TEST_F(SerialClientTest, BadSerialOptionsAreUsageErrors) {
    const std::vector<std::vector<std::string>> rows = {
        {"--serial", "/dev/null", "--baud", "115200", "echo", "5"},
        {"--serial", "/dev/null", "--parity", "mark", "echo", "5"},
    };
    for (const auto& args : rows) {
        std::ostringstream out, err;
        EXPECT_EQ(comm::linkcli::RunLinkClient(args, out, err), 2);
        EXPECT_NE(err.str().find("usage:"), std::string::npos);
    }
    std::ostringstream out, err;
    EXPECT_EQ(comm::linkcli::RunLinkClient({"--serial", "/nonexistent/tty", "echo", "5"}, out, err), 2);
    EXPECT_EQ(err.str(), "linkclient: cannot open /nonexistent/tty: Device does not exist\n");
}

// A peer that starts a frame and never ends it cannot make the client's reader grow without
// bound: the overlong frame is dropped and the next whole frame is read as usual.
TEST(SerialFrameReader, OverlongFrameIsDroppedAndTheNextOneRead) {
    comm::proto::FrameReader reader(comm::proto::CHECK_BCC);
    Bytes stream = {0x10, 0x02};
    stream.insert(stream.end(), 4000, 0x41);
    const Bytes body = {0x01, 0x00, 0x06, 0x00, 0x34, 0x12, 0x41};
    const Bytes frame = comm::proto::EncodeFrame(body, comm::proto::CHECK_BCC);
    stream.insert(stream.end(), frame.begin(), frame.end());
    int frames = 0;
    std::size_t largest = 0;
    for (uint8_t b : stream) {
        if (reader.Push(b) == comm::proto::FrameReader::kFrame) ++frames;
        largest = std::max(largest, reader.Body().size());
    }
    EXPECT_LE(largest, 300u);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(reader.Body(), body);
}

// Both ends read frames alike: what the station's link makes of a byte stream, the client's
// reader reports too, state by state.
TEST(SerialFrameReader, EventsAndStatesOfOddSequences) {
    using R = comm::proto::FrameReader;
    struct Row {
        const char* label;
        Bytes in;
        std::vector<R::Event> events;  // one per byte
        int state;                     // after the last byte
    };
    const Row rows[] = {
        {"ack outside a frame", {0x10, 0x06}, {R::kNone, R::kAck}, R::kIdle},
        {"ack inside a frame abandons it",
         {0x10, 0x02, 0x41, 0x10, 0x06},
         {R::kNone, R::kStart, R::kNone, R::kNone, R::kAck},
         R::kIdle},
        {"enq inside a frame", {0x10, 0x02, 0x10, 0x05}, {R::kNone, R::kStart, R::kNone, R::kEnq}, R::kIdle},
        {"other byte after dle inside a frame waits",
         {0x10, 0x02, 0x10, 0x41},
         {R::kNone, R::kStart, R::kNone, R::kNone},
         R::kAfterDle},
        {"other byte after dle outside", {0x10, 0x41}, {R::kNone, R::kNone}, R::kIdle},
        {"end outside a frame", {0x10, 0x03, 0x00}, {R::kNone, R::kNone, R::kNone}, R::kIdle},
        {"end inside waits for the check",
         {0x10, 0x02, 0x41, 0x10, 0x03},
         {R::kNone, R::kStart, R::kNone, R::kNone, R::kNone},
         R::kCheck},
        {"good check",
         {0x10, 0x02, 0x41, 0x10, 0x03, 0xBF},
         {R::kNone, R::kStart, R::kNone, R::kNone, R::kNone, R::kFrame},
         R::kIdle},
        {"bad check",
         {0x10, 0x02, 0x41, 0x10, 0x03, 0x00},
         {R::kNone, R::kStart, R::kNone, R::kNone, R::kNone, R::kBadFrame},
         R::kIdle},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        R reader(comm::proto::CHECK_BCC);
        std::vector<R::Event> events;
        for (uint8_t b : r.in) events.push_back(reader.Push(b));
        EXPECT_EQ(events, r.events);
        EXPECT_EQ(reader.CurrentState(), r.state);
    }
}

}  // namespace
