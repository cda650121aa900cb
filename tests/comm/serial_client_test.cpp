// The serial client against a peer played by the test on the other side of a pseudo-terminal.
#include "comm/serial_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comm/link_client_cli.h"
#include "comm/serial_frame.h"
#include "comm/serial_link.h"
#include "image/emu_plc.h"
#include "platform/ini/profile.h"
#include "platform/ui/ui_services.h"
#include "support/fake_serial_port.h"
#include "support/hang_bound.h"
#include "support/recording_ui_services.h"
#include "support/slow_clock.h"
#include "test_station.h"

namespace {

using Bytes = std::vector<uint8_t>;
using comm::linkcli::SerialClient;

class SerialClientTest : public ::testing::Test {
protected:
    struct Outcome {
        int code;
        std::string out, err;
        std::chrono::milliseconds took;
    };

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
            if (poll(&p, 1, olvtest::HangBoundMs()) <= 0) break;
            uint8_t buf[512];
            const ssize_t r = read(m_peer, buf, std::min(sizeof buf, n - got.size()));
            if (r <= 0) break;
            got.insert(got.end(), buf, buf + r);
        }
        return got;
    }
    void Write(const Bytes& b) { ASSERT_EQ(write(m_peer, b.data(), b.size()), ssize_t(b.size())); }
    // Reads what the client sends until `reader` has a whole frame; the bytes read, or none when
    // no whole frame came.
    Bytes ReadFrame(comm::proto::FrameReader& reader) {
        Bytes got;
        for (Bytes b; (b = Read(1)).size() == 1;) {
            got.push_back(b[0]);
            if (reader.Push(b[0]) == comm::proto::FrameReader::kFrame) return got;
        }
        return {};
    }
    // Opens the client and starts its exchange of kBody; expects the request frame on the line.
    std::future<SerialClient::Result> Start(int32_t check);
    // Runs the command-line client on the line with `args` after --serial DEVICE.
    std::future<Outcome> RunClient(std::vector<std::string> args) {
        args.insert(args.begin(), {"--serial", m_path});
        return std::async(std::launch::async, [args] {
            const auto start = platform::DeadlineNow();
            std::ostringstream out, err;
            const int code = comm::linkcli::RunLinkClient(args, out, err);
            return Outcome{
                code, out.str(), err.str(),
                std::chrono::duration_cast<std::chrono::milliseconds>(platform::DeadlineNow() - start)};
        });
    }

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
    auto done = std::async(std::launch::async, [this, check] {
        return m_client.Exchange(kBody, check, olvtest::HangBoundMs(), m_reply);
    });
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
    const struct {
        std::vector<std::string> args;
        const char* said;
    } rows[] = {
        {{"--serial", "/dev/null", "--baud", "115200", "echo", "5"}, "linkclient: bad baud rate 115200\n"},
        {{"--serial", "/dev/null", "--parity", "mark", "echo", "5"}, "linkclient: bad parity mark\n"},
    };
    for (const auto& r : rows) {
        std::ostringstream out, err;
        EXPECT_EQ(comm::linkcli::RunLinkClient(r.args, out, err), 2);
        EXPECT_EQ(err.str(), std::string(r.said) + "linkclient --help shows the usage\n");
    }
    std::ostringstream out, err;
    EXPECT_EQ(comm::linkcli::RunLinkClient({"--serial", "/nonexistent/tty", "echo", "5"}, out, err), 2);
    EXPECT_EQ(err.str(), "linkclient: cannot open /nonexistent/tty: Device does not exist\n");
}

// A peer that floods the line with frames and reads nothing. Each frame wants an acknowledgement,
// so the client's writes soon find the line full.
class FloodingPeerTest : public SerialClientTest {
protected:
    void TearDown() override {
        StopFlood();
        SerialClientTest::TearDown();
    }
    // Runs the client with `args`, waits for its request and starts the flood.
    std::future<Outcome> StartFlooded(std::vector<std::string> args) {
        auto call = RunClient(std::move(args));
        comm::proto::FrameReader reader(comm::proto::CHECK_BCC);
        EXPECT_FALSE(ReadFrame(reader).empty()) << "no request from the client";
        EXPECT_EQ(fcntl(m_peer, F_SETFL, fcntl(m_peer, F_GETFL) | O_NONBLOCK), 0);
        m_flood = std::jthread([peer = m_peer](std::stop_token stop) {
            // Replies of another station to another request: acknowledged and passed over.
            const Bytes frame =
                comm::proto::EncodeFrame(Bytes{1, 9, 0x46, 0, 0x77, 0x77}, comm::proto::CHECK_BCC);
            Bytes stream;
            for (int i = 0; i < 64; ++i) stream.insert(stream.end(), frame.begin(), frame.end());
            size_t at = 0;
            while (!stop.stop_requested()) {
                const ssize_t n = write(peer, stream.data() + at, stream.size() - at);
                if (n > 0) {
                    at = (at + size_t(n)) % stream.size();
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    return;
                } else {
                    pollfd p{peer, POLLOUT, 0};
                    poll(&p, 1, 50);
                }
            }
        });
        return call;
    }
    void StopFlood() {
        m_flood.request_stop();
        if (m_flood.joinable()) m_flood.join();
    }
    // The peer closes its end: the line hangs up.
    void HangUp() {
        StopFlood();
        close(m_peer);
        m_peer = -1;
    }
    // The call's outcome, waited for a generous time; a call still running then is let go by a
    // hang-up, so that the test ends either way.
    Outcome Finish(std::future<Outcome>& call, bool* ended) {
        *ended = call.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        if (!*ended) HangUp();
        return call.get();
    }

    std::jthread m_flood;
};

// Not before it either, though poll's timers end early here (they are set from a slower clock).
TEST_F(FloodingPeerTest, TheCallEndsWhenItsTimeIsUp) {
    olvtest::SlowDeadlineClock slow;
    auto call = StartFlooded({"--timeout", "2000", "echo", "5", "41"});
    bool ended = false;
    const Outcome o = Finish(call, &ended);
    EXPECT_TRUE(ended) << "still running 30 s into a call of 2 s";
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "linkclient: no reply (timeout)\n");
    EXPECT_GE(o.took, std::chrono::milliseconds(2000));
    EXPECT_LT(o.took, std::chrono::seconds(20));
}

// A peer that hangs up ends the call at once, whether it is waiting for the reply or writing to
// a full line; it does not wait for the deadline (nor spin until it).
TEST_F(FloodingPeerTest, AHangUpEndsTheCallAtOnce) {
    for (const bool flood : {false, true}) {
        SCOPED_TRACE(flood ? "writing to a full line" : "waiting for the reply");
        if (flood) {
            TearDown();
            SetUp();
        }
        std::future<Outcome> call;
        if (flood) {
            call = StartFlooded({"--timeout", "60000", "echo", "5", "41"});
        } else {
            call = RunClient({"--timeout", "60000", "echo", "5", "41"});
            comm::proto::FrameReader reader(comm::proto::CHECK_BCC);
            EXPECT_FALSE(ReadFrame(reader).empty()) << "no request from the client";
        }
        HangUp();
        bool ended = false;
        const Outcome o = Finish(call, &ended);
        EXPECT_TRUE(ended) << "still running 30 s after the hang-up";
        EXPECT_EQ(o.code, 2);
        EXPECT_EQ(o.err, "linkclient: no reply (" + m_path + " hung up)\n");
        EXPECT_LT(o.took, std::chrono::seconds(30));
    }
}

// A station on the other end of the line that answers only when the test lets it: what the
// client sends is held back until the station is given it, as a station busy elsewhere would.
class LateStationTest : public SerialClientTest {
protected:
    static constexpr const char* kKey = "/WORK/LINE2.KWD(05)";

    void SetUp() override {
        SerialClientTest::SetUp();
        // Raw from the start, so that a reply waiting on the line is seen as soon as it is there.
        termios t{};
        tcgetattr(m_tty, &t);
        cfmakeraw(&t);
        tcsetattr(m_tty, TCSANOW, &t);
        platform::SetProfile(&m_ini);
        platform::SetUi(&m_ui);
        m_ini.WriteString("Trel", kKey, "1 ,1 ,2, 0");
        m_plc = std::make_unique<image::CEmuPlc>(kKey);
        ASSERT_TRUE(FillTestStation(*m_plc));
        for (uint16_t i = 0; i < 10; ++i) m_plc->GetDataFile(7).m_start[i] = uint16_t(100 + i);
        m_link = std::make_unique<comm::CSerialLink>(kKey, m_port);
        ASSERT_EQ(m_link->Open(), 0);
    }
    void TearDown() override {
        m_link.reset();
        m_plc.reset();
        platform::SetUi(nullptr);
        platform::SetProfile(nullptr);
        SerialClientTest::TearDown();
    }

    // Runs the client on the line and holds back its request; `tns` gets the request's number.
    std::future<Outcome> Start(std::vector<std::string> args, uint16_t* tns = nullptr) {
        auto call = RunClient(std::move(args));
        comm::proto::FrameReader reader(comm::proto::CHECK_BCC);
        const Bytes request = ReadFrame(reader);
        EXPECT_FALSE(request.empty()) << "no request from the client";
        m_held.insert(m_held.end(), request.begin(), request.end());
        if (tns && reader.Body().size() >= 6) *tns = uint16_t(reader.Body()[4] | reader.Body()[5] << 8);
        return call;
    }
    // The station is given what was held back and served until the client ends.
    Outcome Serve(std::future<Outcome>& call) {
        m_port.Feed(1, std::exchange(m_held, {}));
        while (call.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            m_link->Poll(*m_plc);
            const Bytes out = m_port.TakeOutput(1);
            if (!out.empty()) Write(out);
            pollfd p{m_peer, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            uint8_t buf[256];
            const ssize_t n = read(m_peer, buf, sizeof buf);
            if (n > 0) m_port.Feed(1, Bytes(buf, buf + n));
        }
        return call.get();
    }
    // The station answers what was held back with no client there: the reply waits on the line.
    void AnswerLate() {
        m_port.Feed(1, std::exchange(m_held, {}));
        m_link->Poll(*m_plc);
        Write(m_port.TakeOutput(1));
        pollfd p{m_tty, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, olvtest::HangBoundMs()), 1);
    }

    Bytes m_held;
    platform::MemoryProfile m_ini;
    olvtest::RecordingUiServices m_ui;
    FakeSerialPort m_port;
    std::unique_ptr<image::CEmuPlc> m_plc;
    std::unique_ptr<comm::CSerialLink> m_link;
};

// After a call timed out, its reply comes late, ahead of the next call's own: each of the next
// three calls still prints the reply to its own request.
TEST_F(LateStationTest, CallsAfterATimeoutPrintTheirOwnReplies) {
    uint16_t tns[4] = {};
    auto write = Start({"--timeout", "100", "write", "5", "N7:1", "4660"}, &tns[0]);
    Outcome o = write.get();
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "linkclient: no reply (timeout)\n");

    struct Row {
        std::vector<std::string> args;  // with -v, so that the reply's transaction number shows
        const char* expected;           // in the output after the reply's transaction number
    };
    const Row rows[] = {
        {{"-v", "status", "5"}, " cmd=0x46 sts=0x00 len=24\n 00 EE"},
        {{"-v", "read", "5", "N7:1"}, " cmd=0x4F sts=0x00 len=2\n 34 12\nvalues: 4660\n"},
        {{"-v", "echo", "5", "41", "42"}, " cmd=0x46 sts=0x00 len=2\n 41 42\ndata: 41 42\n"},
    };
    for (size_t i = 0; i < 3; ++i) {
        auto call = Start(rows[i].args, &tns[i + 1]);
        o = Serve(call);
        EXPECT_EQ(o.code, 0) << rows[i].args[1] << ": " << o.err;
        EXPECT_NE(o.out.find("tns=" + std::to_string(tns[i + 1]) + rows[i].expected), std::string::npos)
            << rows[i].args[1] << ": " << o.out;
    }
    // The late write was served all the same, and every request had its own number.
    EXPECT_EQ(m_plc->GetDataFile(7).m_start[1], 4660);
    EXPECT_EQ(std::set<uint16_t>(tns, tns + 4).size(), 4u);
}

// With the same transaction number given twice, only dropping what waits on the line before
// sending keeps the first call's late reply from passing for the second's.
TEST_F(LateStationTest, ReplyWaitingOnTheLineIsDroppedBeforeSending) {
    auto first = Start({"--timeout", "100", "--tns", "9", "read", "5", "N7:2"});
    EXPECT_EQ(first.get().code, 2);
    AnswerLate();
    auto second = Start({"-v", "--tns", "9", "read", "5", "N7:3"});
    const Outcome o = Serve(second);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.out.find("tns=9 cmd=0x4F sts=0x00 len=2\n 67 00\nvalues: 103\n"), std::string::npos) << o.out;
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
