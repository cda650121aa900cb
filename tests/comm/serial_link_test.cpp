// The framed serial link over an in-memory port: bytes in, bytes out, what was served.
#include "comm/serial_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "comm/serial_frame.h"
#include "image/emu_plc.h"
#include "platform/ini/profile.h"
#include "platform/ui/ui_services.h"
#include "support/fake_serial_port.h"
#include "support/recording_ui_services.h"
#include "test_station.h"

using namespace image;
using namespace comm;

namespace {

using Bytes = std::vector<uint8_t>;
// Serves both as the station's name and as the key of its line in the [Trel] section, so each link
// and station in this file read the same settings.
constexpr const char* kKey = "C:\\WORK\\LINE2.KWD(05)";

// Joins the parts in order into one byte string, used to build what a single poll should read or
// write.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class SerialLinkTest : public ::testing::Test {
protected:
    // The profile and UI services are installed before the station is built, and FillTestStation
    // must succeed for any test to run.
    void SetUp() override {
        platform::SetProfile(&m_ini);
        platform::SetUi(&m_ui);
        m_plc = std::make_unique<CEmuPlc>(kKey);
        ASSERT_TRUE(FillTestStation(*m_plc));
    }
    // Undoes SetUp in reverse: the link goes before the station, and both go before the services
    // they were built with are removed.
    void TearDown() override {
        m_link.reset();
        m_plc.reset();
        platform::SetUi(nullptr);
        platform::SetProfile(nullptr);
    }

    // A link whose [Trel] line is `trel`, opened on handle 1.
    void MakeLink(const std::string& trel = "1 ,0 ,2, 0") {
        // The line is written before the link is constructed because construction reads it; later
        // tests show Settings() reflecting the line right after construction.
        m_ini.WriteString("Trel", kKey, trel);
        m_link = std::make_unique<CSerialLink>(kKey, m_port);
        ASSERT_EQ(m_link->Open(), 0);
        // The fake port's handle equals the port number from the line, so port 1 gives handle 1.
        ASSERT_EQ(m_link->Handle(), 1);
    }
    // Feeds the bytes, polls once and returns what the link sent.
    Bytes Poll(const Bytes& in = {}) {
        m_port.Feed(1, in);
        // Output is taken after the poll, so each call returns only the bytes this poll sent.
        m_link->Poll(*m_plc);
        return m_port.TakeOutput(1);
    }
    // Counts requests the station dispatched, so a frame that was acknowledged but not served
    // leaves it unchanged.
    uint32_t Served() const { return m_plc->m_requestcount; }

    platform::MemoryProfile m_ini;
    olvtest::RecordingUiServices m_ui;
    FakeSerialPort m_port;
    std::unique_ptr<CEmuPlc> m_plc;
    std::unique_ptr<CSerialLink> m_link;
};

const Bytes kAck = {0x10, 0x06};
const Bytes kNak = {0x10, 0x15};
const Bytes kEcho = {0x10, 0x02, 0x01, 0x00, 0x06, 0x00, 0x34, 0x12, 0x00, 0x41, 0x10, 0x03, 0x72};
const Bytes kEchoReply = {0x10, 0x02, 0x00, 0x01, 0x46, 0x00, 0x34, 0x12, 0x41, 0x10, 0x03, 0x32};

// One exchange after another on the same link; each row is one poll.
struct Step {
    const char* label;
    Bytes in;
    Bytes out;
    int served;                                   // requests dispatched so far
    // Defaults to idle, which is where a completed or abandoned frame should leave the reader.
    int state = comm::proto::FrameReader::kIdle;  // the receive state after the poll
};

class SerialLinkBccTest : public SerialLinkTest {
protected:
    // All steps run on one link, so the last acknowledgement and any stored reply carry over from
    // row to row; the label names the failing row.
    void Run(const std::vector<Step>& steps) {
        MakeLink();
        for (const Step& s : steps) {
            EXPECT_EQ(Poll(s.in), s.out) << s.label;
            EXPECT_EQ(Served(), uint32_t(s.served)) << s.label;
            EXPECT_EQ(m_link->ReceiveState(), s.state) << s.label;
        }
    }
};

// The check 0x72 closing kEcho is the two's complement of its nonzero body bytes' sum,
// 0x01+0x06+0x34+0x12+0x41 = 0x8E; kEchoReply's 0x32 comes from 0xCE the same way.
TEST_F(SerialLinkBccTest, EchoIsAcknowledgedAndAnswered) {
    Run({{"echo", kEcho, Concat({kAck, kEchoReply}), 1}});
}

// On the wire a 0x10 data byte appears as 0x10 0x10, yet the check counts it once:
// 0x01+0x06+0x34+0x12+0x10 = 0x5D gives 0xA3, where counting it twice would give 0x93. The reply
// doubles it the same way and closes with 0x63.
TEST_F(SerialLinkBccTest, DataByte10IsDoubledAndCountedOnce) {
    Run({{"echo of 0x10",
          {0x10, 0x02, 0x01, 0x00, 0x06, 0x00, 0x34, 0x12, 0x00, 0x10, 0x10, 0x10, 0x03, 0xA3},
          {0x10, 0x06, 0x10, 0x02, 0x00, 0x01, 0x46, 0x00, 0x34, 0x12, 0x10, 0x10, 0x10, 0x03, 0x63},
          1}});
}

// An ENQ repeats the last acknowledgement given: NAK while no frame has been accepted, ACK after
// one. The ENQ itself serves nothing, and the next frame is handled normally.
TEST_F(SerialLinkBccTest, EnqAnswersTheLastAcknowledgement) {
    Run({{"enq before any frame", {0x10, 0x05}, kNak, 0},
         {"echo", kEcho, Concat({kAck, kEchoReply}), 1},
         {"enq after a good frame", {0x10, 0x05}, kAck, 1},
         {"a new frame after the enq", kEcho, Concat({kAck, kEchoReply}), 2}});
}

// The reply is kept after it is sent, and each NAK sends it again without serving the request
// again; an ACK drops it, so a later NAK has nothing to resend.
TEST_F(SerialLinkBccTest, NakResendsTheReplyUntilItIsAcknowledged) {
    Run({{"echo", kEcho, Concat({kAck, kEchoReply}), 1},
         {"nak", {0x10, 0x15}, kEchoReply, 1},
         {"nak again", {0x10, 0x15}, kEchoReply, 1},
         {"ack", {0x10, 0x06}, {}, 1},
         {"nak after the ack", {0x10, 0x15}, {}, 1}});
}

// Flipping the low bit of the check is enough to refuse the frame. The refusal becomes the last
// acknowledgement, so the following ENQ also gets NAK until a good copy arrives.
TEST_F(SerialLinkBccTest, WrongBccIsRefused) {
    Bytes bad = kEcho;
    bad.back() ^= 0x01;
    Run({{"wrong check", bad, kNak, 0},
         {"enq", {0x10, 0x05}, kNak, 0},
         {"resent", kEcho, Concat({kAck, kEchoReply}), 1}});
}

// A frame that is too long is dropped without ACK or NAK, and the reader must be back at the start
// so that the next frame is served.
TEST_F(SerialLinkBccTest, OverlongFrameIsDroppedAndTheNextServed) {
    // 301 header and data bytes: one more than the receive buffer holds.
    Bytes body = {0x01, 0x00, 0x06, 0x00, 0x34, 0x12, 0x00};
    // Bytes past the seven-byte prefix are filled with 0x41; EncodeFrame adds the framing and the
    // BCC.
    body.resize(301, 0x41);
    Bytes frame = comm::proto::EncodeFrame(body, comm::proto::CHECK_BCC);
    Run({{"301 bytes", frame, {}, 0}, {"next frame", kEcho, Concat({kAck, kEchoReply}), 1}});
}

// Only one frame is served per poll even when two arrive in one read; the second stays buffered
// and is answered by the next poll without new input.
TEST_F(SerialLinkBccTest, FramesInOneReadAreAnsweredOnePerPoll) {
    Run({{"two frames", Concat({kEcho, kEcho}), Concat({kAck, kEchoReply}), 1},
         {"second poll", {}, Concat({kAck, kEchoReply}), 2},
         {"nothing left", {}, {}, 2}});
}

// A good check earns an ACK, but with too few bytes no request is dispatched and no reply is
// stored, so a NAK gets nothing.
TEST_F(SerialLinkBccTest, ShortFrameIsAcknowledgedButNotServed) {
    // Five bytes with a good check: shorter than a header.
    const Bytes body = {0x01, 0x00, 0x06, 0x00, 0x34};
    Run({{"short", comm::proto::EncodeFrame(body, comm::proto::CHECK_BCC), kAck, 0},
         {"nak sends nothing", {0x10, 0x15}, {}, 0}});
}

TEST_F(SerialLinkBccTest, LongFrameIsRefusedLikeTheNetworkDoes) {
    // 263 request data bytes: more than the packet's data area; only 256 are copied.
    Bytes body = {0x01, 0x00, 0x06, 0x00, 0x34, 0x12, 0x00};
    // Six header bytes plus 263 data bytes: the first data byte is 0x00 and the rest are 0x41.
    body.resize(6 + 263, 0x41);
    // The expected reply carries the request's transaction bytes 0x34 0x12 and is built with
    // EncodeFrame so its check need not be written by hand; the request still counts as served.
    const Bytes reply =
        comm::proto::EncodeFrame(Bytes{0x00, 0x01, 0x46, 0xF0, 0x34, 0x12, 0x0B}, comm::proto::CHECK_BCC);
    Run({{"long", comm::proto::EncodeFrame(body, comm::proto::CHECK_BCC), Concat({kAck, reply}), 1}});
}

// Bytes that do not start a frame are skipped whatever follows a DLE, and none of them changes the
// last acknowledgement, as the ACK to the ENQ shows.
TEST_F(SerialLinkBccTest, StrayEndOutsideAFrameServesNothingAgain) {
    Run({{"echo", kEcho, Concat({kAck, kEchoReply}), 1},
         {"stray etx and check", {0x10, 0x03, 0x72}, {}, 1},
         {"stray dle dle", {0x10, 0x10, 0x10, 0x03, 0x72}, {}, 1},
         {"other bytes after dle", {0x10, 0x41, 0x10, 0x03, 0x72}, {}, 1},
         {"enq still has the ack", {0x10, 0x05}, kAck, 1},
         {"next frame", kEcho, Concat({kAck, kEchoReply}), 2}});
}

TEST_F(SerialLinkBccTest, AckNakOrEnqInsideAFrameAbandonIt) {
    // The first eight bytes of kEcho are its start pair and part of its body, so the control pair
    // arrives mid-frame.
    const Bytes partial(kEcho.begin(), kEcho.begin() + 8);
    // After a frame is abandoned, its tail has no start pair and is ignored. An ENQ mid-frame is
    // answered at once with NAK because nothing has been accepted yet.
    Run({{"ack inside", Concat({partial, {0x10, 0x06}}), {}, 0},
         {"rest of the frame", Bytes(kEcho.begin() + 8, kEcho.end()), {}, 0},
         {"enq inside", Concat({partial, {0x10, 0x05}}), kNak, 0},
         {"rest again", Bytes(kEcho.begin() + 8, kEcho.end()), {}, 0},
         {"whole frame", kEcho, Concat({kAck, kEchoReply}), 1}});
}

TEST_F(SerialLinkBccTest, FrameSplitOverPollsIsServedWhenComplete) {
    using R = comm::proto::FrameReader;
    // Seven bytes are the start pair and five body bytes; the next four end on the DLE before ETX;
    // ETX leaves the reader waiting for the check, and the check byte completes and serves the
    // frame.
    Run({{"start and header", Bytes(kEcho.begin(), kEcho.begin() + 7), {}, 0, R::kInFrame},
         {"up to the end's DLE", Bytes(kEcho.begin() + 7, kEcho.begin() + 11), {}, 0, R::kAfterDle},
         {"ETX", {0x03}, {}, 0, R::kCheck},
         {"check", {0x72}, Concat({kAck, kEchoReply}), 1, R::kIdle}});
}

TEST_F(SerialLinkTest, CrcFramesAreCheckedAndAnswered) {
    // The last field 1 selects CRC; two CRC bytes replace kEcho's single BCC after its DLE ETX.
    MakeLink("1 ,0 ,2, 1");
    Bytes echo(kEcho.begin(), kEcho.end() - 1);
    echo.push_back(0xAF);
    echo.push_back(0x7D);
    // Feeding all but the last check byte leaves the reader in kCheckHigh, waiting for the second
    // byte, with nothing sent.
    EXPECT_EQ(Poll(Bytes(echo.begin(), echo.end() - 1)), Bytes{});
    EXPECT_EQ(m_link->ReceiveState(), comm::proto::FrameReader::kCheckHigh);
    const Bytes out = Poll({echo.back()});
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 2), kAck);
    // Only the trailer differs from the BCC reply: between the ACK and the two CRC bytes, the
    // frame matches kEchoReply without its BCC.
    EXPECT_EQ(Bytes(out.end() - 4, out.end()), (Bytes{0x10, 0x03, 0xC0, 0x02}));
    EXPECT_EQ(Bytes(out.begin() + 2, out.end() - 2), Bytes(kEchoReply.begin(), kEchoReply.end() - 1));
    EXPECT_EQ(Served(), 1u);

    // A flipped bit in either check byte is refused with NAK and nothing is served; each flip is
    // undone before the next, so only one byte is wrong at a time.
    echo.back() ^= 0x80;
    EXPECT_EQ(Poll(echo), kNak);
    EXPECT_EQ(Served(), 1u);
    echo.back() ^= 0x80;
    echo[echo.size() - 2] ^= 0x01;
    EXPECT_EQ(Poll(echo), kNak);
    EXPECT_EQ(Served(), 1u);
}

TEST_F(SerialLinkTest, AcknowledgementsWaitingAreAllServedInOnePoll) {
    MakeLink();
    EXPECT_EQ(Poll(kEcho), Concat({kAck, kEchoReply}));
    // Two NAKs queued up ask for one resend; each ENQ gets its answer; the ACK ends the resends.
    EXPECT_EQ(Poll(Concat({kNak, {0x10, 0x05}, kNak, {0x10, 0x05}})), Concat({kEchoReply, kAck, kAck}));
    // After the ACK the stored reply is gone, so the NAK sends nothing and only the ENQ is
    // answered; every queued byte is consumed in this one poll.
    EXPECT_EQ(Poll(Concat({{0x10, 0x06}, kNak, {0x10, 0x05}})), kAck);
    EXPECT_EQ(m_port.Waiting(1), 0u);
}

// A peer that keeps NAKing and asking (a 20 s storm at 9600 baud is about 19200 bytes) holds the
// link up for a few polls, not one poll per acknowledgement; the request behind it is answered then.
TEST_F(SerialLinkTest, StormOfNaksAndEnqsIsDrainedInAFewPolls) {
    MakeLink();
    EXPECT_EQ(Poll(kEcho), Concat({kAck, kEchoReply}));
    Bytes storm;
    // 4800 pairs of NAK and ENQ at four bytes each make 19200 bytes.
    for (int i = 0; i < 4800; ++i) storm.insert(storm.end(), {0x10, 0x15, 0x10, 0x05});
    m_port.Feed(1, Concat({storm, kEcho}));
    // Rounded-up division gives the fewest polls that can read the storm at kPollBytes per poll.
    const size_t minPolls = (storm.size() + CSerialLink::kPollBytes - 1) / CSerialLink::kPollBytes;
    int polls = 0;
    // The cap of 1000 polls ends the loop if the second request is never served.
    while (Served() < 2 && polls < 1000) {
        const size_t before = m_port.Waiting(1);
        m_link->Poll(*m_plc);
        ++polls;
        // Bounded: one poll never reads more than its budget, nor resends the reply twice.
        EXPECT_LE(before - m_port.Waiting(1), CSerialLink::kPollBytes);
        const Bytes out = m_port.TakeOutput(1);
        size_t replies = 0;
        // Counts each occurrence of the reply in this poll's output; stepping one past each match
        // lets the search resume after it.
        for (auto at = out.begin();
             (at = std::search(at, out.end(), kEchoReply.begin(), kEchoReply.end())) != out.end(); ++at)
            ++replies;
        // The poll that serves the second request may send a resend and also the new reply, so two
        // are allowed only then.
        EXPECT_LE(replies, Served() == 2 ? 2u : 1u) << "poll " << polls;
    }
    EXPECT_EQ(Served(), 2u);
    // The one extra poll allows for kEcho's 13 bytes after the storm.
    EXPECT_LE(polls, int(minPolls) + 1);
    EXPECT_EQ(m_port.Waiting(1), 0u);
}

TEST_F(SerialLinkTest, TrelLineGivesTheOpenArguments) {
    // Port 1, baud index 0, parity 1 and CRC.
    m_ini.WriteString("Trel", kKey, "1 ,0 ,1, 1");
    CSerialLink link(kKey, m_port);
    ASSERT_EQ(link.Open(), 0);
    ASSERT_EQ(m_port.opens.size(), 1u);
    EXPECT_EQ(m_port.opens[0].port, 1);
    // Baud index 0 opens at "19200"; data and stop bits are passed as 0.
    EXPECT_EQ(m_port.opens[0].baud, "19200");
    EXPECT_EQ(m_port.opens[0].parity, 1);
    EXPECT_EQ(m_port.opens[0].dataBits, 0);
    EXPECT_EQ(m_port.opens[0].stopBits, 0);
    EXPECT_EQ(link.Settings().check, comm::proto::CHECK_CRC);
    // Blanking the line before WriteSettings shows that the link writes the settings it holds, not
    // the profile's current text.
    m_ini.WriteString("Trel", kKey, "");
    link.WriteSettings(kKey);
    EXPECT_EQ(m_ini.GetString("Trel", kKey, "", 64), "1 ,0 ,1, 1");
}

TEST_F(SerialLinkTest, TrelValuesOutsideTheirListsTakeTheDefaults) {
    struct Row {
        const char* line;
        SerialLinkSettings expected;
    };
    // Fields are port, baud, parity and check. A line that fails to parse or has fewer than four
    // values takes every default; a parsed value outside its list falls back on its own, as port
    // 99999999999 does while the rest are kept. Text after the fourth value is ignored.
    const Row rows[] = {
        {"", {0, 1, 2, 0}},
        {"garbage", {0, 1, 2, 0}},
        {"1 ,0 ,1", {0, 1, 2, 0}},
        {"4,6,0,1", {4, 6, 0, 1}},
        {" 2 , 3 , 1 , 0 trailing", {2, 3, 1, 0}},
        {"5 ,7 ,3, 2", {0, 1, 2, 0}},
        {"-1 ,-1 ,-1, -1", {0, 1, 2, 0}},
        {"99999999999 ,1 ,1, 1", {0, 1, 1, 1}},
    };
    for (const Row& r : rows) {
        m_ini.WriteString("Trel", kKey, r.line);
        CSerialLink link(kKey, m_port);
        const SerialLinkSettings& s = link.Settings();
        EXPECT_EQ(s.port, r.expected.port) << r.line;
        EXPECT_EQ(s.baud, r.expected.baud) << r.line;
        EXPECT_EQ(s.parity, r.expected.parity) << r.line;
        EXPECT_EQ(s.check, r.expected.check) << r.line;
    }
}

TEST_F(SerialLinkTest, RereadKeepsTheCheckKindOfAnUnreadableLine) {
    m_ini.WriteString("Trel", kKey, "1 ,0 ,1, 1");
    CSerialLink link(kKey, m_port);
    ASSERT_EQ(link.Open(), 0);
    // An unreadable line on re-read resets port, baud and parity to their defaults but leaves the
    // check kind at CRC.
    m_ini.WriteString("Trel", kKey, "garbage");
    link.ReadSettings(kKey);
    EXPECT_EQ(link.Settings().port, 0);
    EXPECT_EQ(link.Settings().baud, 1);
    EXPECT_EQ(link.Settings().parity, 2);
    EXPECT_EQ(link.Settings().check, 1);
    // The port held before the re-read is given back.
    EXPECT_EQ(link.Handle(), -1);
    EXPECT_FALSE(m_port.IsOpen(1));
    // With port 0 now, Open refuses without touching the port, so the open count stays at one.
    EXPECT_EQ(link.Open(), -1);
    EXPECT_EQ(m_port.opens.size(), 1u);
}

TEST_F(SerialLinkTest, OpenErrorIsShownAndTheLinkStaysWithoutAPort) {
    const struct {
        int32_t error;
        const char* text;
    } rows[] = {{-1, "Unable to open COM3, Device does not exist"},
                {-2, "Unable to open COM3, Device is in use by another task."},
                {-4, "Unable to open COM3, Insufficient memory to open device."},
                {-10, "Unable to open COM3, Device is unavailable or does not exist."},
                {7, "Unable to open COM3, Unknown error opening device."}};
    m_ini.WriteString("Trel", kKey, "3 ,1 ,2, 0");
    // A new link is made for each row, and the error is queued on the fake port so that the next
    // open fails with it.
    for (const auto& r : rows) {
        m_ui.boxes.clear();
        CSerialLink link(kKey, m_port);
        m_port.QueueOpenError(r.error);
        EXPECT_EQ(link.Open(), -1);
        EXPECT_EQ(link.Handle(), -1);
        ASSERT_EQ(m_ui.boxes.size(), 1u) << r.error;
        EXPECT_EQ(m_ui.boxes[0].text, r.text);
        EXPECT_EQ(m_ui.boxes[0].caption, "Quarnel Rizuvuv740");
        // A link that failed to open must not read from the port when polled.
        const int32_t reads = m_port.reads;
        link.Poll(*m_plc);
        EXPECT_EQ(m_port.reads, reads);
    }
}

// A line that names a port beyond COM1-COM4 leaves the link without a port, and says so each
// time the station opens; a line that does not name one at all says nothing.
TEST_F(SerialLinkTest, PortOutsideTheListIsSaidAtOpen) {
    const struct {
        const char* line;
        const char* text;  // null: nothing said
    } rows[] = {{"5 ,1 ,2, 0", "Unable to open COM5, Device does not exist"},
                {"12 ,0 ,0, 1", "Unable to open COM12, Device does not exist"},
                {"-2 ,1 ,2, 0", "Unable to open COM-2, Device does not exist"},
                {"0 ,1 ,2, 0", nullptr},
                {"5 ,1", nullptr},
                {"", nullptr}};
    for (const auto& r : rows) {
        m_ui.boxes.clear();
        m_ini.WriteString("Trel", kKey, r.line);
        CSerialLink link(kKey, m_port);
        // Each ReadSettings and Open repeats the message, so two rounds give two boxes.
        for (int open = 0; open < 2; ++open) {
            link.ReadSettings(kKey);
            EXPECT_EQ(link.Open(), -1) << r.line;
        }
        // Settings() reads port 0 for values outside the list, even though the message names the
        // number from the line.
        EXPECT_EQ(link.Settings().port, 0) << r.line;
        EXPECT_TRUE(m_port.opens.empty()) << r.line;
        // A null text covers port 0 and lines too short to parse, which leave the default port of
        // 0 and so nothing to open.
        if (!r.text) {
            EXPECT_TRUE(m_ui.boxes.empty()) << r.line;
            continue;
        }
        ASSERT_EQ(m_ui.boxes.size(), 2u) << r.line;
        for (const auto& box : m_ui.boxes) {
            EXPECT_EQ(box.text, r.text);
            EXPECT_EQ(box.caption, "Quarnel Rizuvuv740");
            EXPECT_EQ(box.flags, platform::MB_OK);
        }
    }
    // Once the dialog chose "None", there is nothing left to say.
    m_ini.WriteString("Trel", kKey, "5 ,1 ,2, 0");
    CSerialLink link(kKey, m_port);
    m_ui.boxes.clear();
    // Accepting the dialog unchanged stores the default port 0 in place of 5, after which Open has
    // nothing to report.
    m_ui.QueueDialogResult(platform::IDOK);
    EXPECT_EQ(link.SettingsDialog(*m_plc, 0, kKey), platform::IDOK);
    EXPECT_EQ(m_ini.GetString("Trel", kKey, "", 64), "0 ,1 ,2, 0");
    EXPECT_EQ(link.Open(), -1);
    EXPECT_TRUE(m_ui.boxes.empty());
}

TEST_F(SerialLinkTest, NoPortNoOpenNoReads) {
    // Port 0 means no port: Open returns -1 without opening anything or showing a box.
    m_ini.WriteString("Trel", kKey, "0 ,0 ,1, 1");
    CSerialLink link(kKey, m_port);
    EXPECT_EQ(link.Open(), -1);
    EXPECT_TRUE(m_port.opens.empty());
    EXPECT_TRUE(m_ui.boxes.empty());
    link.Poll(*m_plc);
    EXPECT_EQ(m_port.reads, 0);
}

TEST_F(SerialLinkTest, SettingsDialogStoresAndReopens) {
    MakeLink("1 ,0 ,2, 0");
    // Cancel changes nothing.
    m_ui.QueueDialogResult(platform::IDCANCEL);
    EXPECT_EQ(m_link->SettingsDialog(*m_plc, 0, kKey), platform::IDCANCEL);
    EXPECT_TRUE(m_port.IsOpen(1));
    EXPECT_EQ(m_ini.GetString("Trel", kKey, "", 64), "1 ,0 ,2, 0");
    // OK on COM2, 4800, odd, CRC: written, the old port closed and the new one opened.
    m_ui.QueueDialogAnswer([](platform::DialogRecord& r) {
        auto& record = platform::RecordAs<LinkSettingsRecord>(r);
        EXPECT_EQ(record.settings.port, 1);
        EXPECT_EQ(record.key, kKey);
        record.settings = {2, 2, 1, 1};
        return platform::IDOK;
    });
    EXPECT_EQ(m_link->SettingsDialog(*m_plc, 0, kKey), platform::IDOK);
    EXPECT_EQ(m_ini.GetString("Trel", kKey, "", 64), "2 ,2 ,1, 1");
    // The old port is closed, the new one is opened, and the handle follows the new port number.
    EXPECT_FALSE(m_port.IsOpen(1));
    ASSERT_EQ(m_port.opens.size(), 2u);
    EXPECT_EQ(m_port.opens[1].port, 2);
    EXPECT_EQ(m_port.opens[1].baud, "4800");
    EXPECT_EQ(m_port.opens[1].parity, 1);
    EXPECT_EQ(m_link->Handle(), 2);
    // "None": closed and not reopened.
    m_ui.QueueDialogAnswer([](platform::DialogRecord& r) {
        // Only the port is changed; the rest of the stored line keeps the previous answer's
        // values.
        platform::RecordAs<LinkSettingsRecord>(r).settings.port = 0;
        return platform::IDOK;
    });
    m_link->SettingsDialog(*m_plc, 0, kKey);
    EXPECT_EQ(m_ini.GetString("Trel", kKey, "", 64), "0 ,2 ,1, 1");
    EXPECT_FALSE(m_port.IsOpen(2));
    EXPECT_EQ(m_link->Handle(), -1);
    EXPECT_EQ(m_port.opens.size(), 2u);
}

TEST(SerialFrame, CrcIsArcOverBodyAndEtx) {
    // CRC-16/ARC of "123456789" is 0xBB3D.
    comm::proto::FrameCheck crc(comm::proto::CHECK_CRC);
    for (char c : std::string("123456789")) crc.Add(uint8_t(c));
    EXPECT_EQ(crc.Expected(), 0xBB3D);
    comm::proto::FrameCheck bcc(comm::proto::CHECK_BCC);
    // These are kEcho's nonzero body bytes, so this BCC equals the check that ends kEcho.
    for (uint8_t b : {0x01, 0x06, 0x34, 0x12, 0x41}) bcc.Add(b);
    EXPECT_EQ(bcc.Expected(), 0x72);
}

}  // namespace
