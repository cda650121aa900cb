/*
 * Drives the station's command processor one packet at a time and checks what comes back. Most
 * tests go through the StationTest fixture: Request sends a command with its data, and optionally
 * a source node, and returns the reply's data bytes, while Status reads that reply's status. Tests
 * that need the header, odd lengths or a missing station write m_cp.m_packet themselves and call
 * Dispatch or Reply directly. ModeTest adds a program of three files, so mode requests that carry
 * a place can be checked against real files and rungs.
 */
#include "comm/network_link.h"
#include "station_fixture.h"

using namespace image;
using namespace comm;

namespace {

// One request and the answer expected for it: the reply's status and data bytes; the label names
// the row in failure messages.
struct DispatchRow {
    const char* label;
    uint16_t cmd;
    Bytes data;
    uint16_t sts;
    Bytes reply;
};

// Status 0xF0 with the single data byte 0x0B is the answer for anything not served, whether the
// command or its function code is unknown or missing; 0x50 is the refusal of a known 0F function.
// Echo (06/00) returns the bytes after the function byte, so {0x00, 1, 2, 3} gives {1, 2, 3}.
TEST_F(StationTest, DispatchAnswersEachCommandAndFunction) {
    const DispatchRow rows[] = {
        {"06/09 answers 1F", 0x06, {0x09}, 0x00, {0x1F}},
        {"06/0A answers status 10", 0x06, {0x0A}, 0x10, {}},
        {"reply code 0x46 is not a command", 0x46, {0x00}, 0xF0, {0x0B}},
        {"0x0106 is not command 6", 0x0106, {0x00}, 0xF0, {0x0B}},
        {"unknown command", 0x08, {0x00}, 0xF0, {0x0B}},
        {"unknown function of 06", 0x06, {0x02}, 0xF0, {0x0B}},
        {"unknown function of 0F", 0x0F, {0x99}, 0xF0, {0x0B}},
        {"no function code at all", 0x0F, {}, 0xF0, {0x0B}},
        {"0F/11 accepted", 0x0F, {0x11}, 0x00, {}},
        {"0F/12 accepted", 0x0F, {0x12}, 0x00, {}},
        {"0F/52 accepted", 0x0F, {0x52}, 0x00, {}},
        {"0F/88 rejected", 0x0F, {0x88}, 0x50, {}},
        {"echo", 0x06, {0x00, 0x01, 0x02, 0x03}, 0x00, {0x01, 0x02, 0x03}},
        {"echo of nothing", 0x06, {0x00}, 0x00, {}},
        {"echo with len 0", 0x06, {}, 0x00, {}},
        {"reset counters", 0x06, {0x07}, 0x00, {0x00}},
        {"release without owning", 0x0F, {0x82}, 0x00, {}},
        {"second release code", 0x0F, {0x83}, 0x00, {}},
    };
    // Rows run in order on one station, so a row may see state left by the rows before it.
    for (const auto& r : rows) {
        EXPECT_EQ(Request(r.cmd, r.data), r.reply) << r.label;
        EXPECT_EQ(Status(), r.sts) << r.label;
    }
}

// 0x0106 is not served, but its reply header is still built: source and destination swap, only
// 0x40 is added to the command, and the transaction number and the one-byte error length come
// back.
TEST_F(StationTest, ReplySwapsStationsSetsReplyBitAndKeepsTheRest) {
    CommandPacket& pk = m_cp.m_packet;
    Request(0x0106, {0x00});
    EXPECT_EQ(pk.src, kStation);
    EXPECT_EQ(pk.dst, kNode);
    EXPECT_EQ(pk.cmd, 0x0146) << "high byte unchanged";
    EXPECT_EQ(pk.tns, 0x1234);
    EXPECT_EQ(pk.len, 1);

    // A cleared packet shows that both reserved areas and the tns pass through untouched while
    // 0x06 becomes 0x46.
    pk = CommandPacket{};
    std::memcpy(pk.reserved0, "\x11\x22\x33\x44", 4);
    std::memcpy(pk.reserved1, "abcdef", 6);
    pk.src = 9, pk.dst = 5, pk.tns = 77, pk.cmd = 0x06, pk.len = 1;
    m_cp.Dispatch(m_plc.get());
    EXPECT_EQ(std::memcmp(pk.reserved0, "\x11\x22\x33\x44", 4), 0);
    EXPECT_EQ(std::memcmp(pk.reserved1, "abcdef", 6), 0);
    EXPECT_EQ(pk.cmd, 0x46);
    EXPECT_EQ(pk.tns, 77);
}

TEST_F(StationTest, LengthBeyondTheDataAreaIsRefused) {
    CommandPacket& pk = m_cp.m_packet;
    // Lengths above 256 are refused before any data is read, with exactly one reply each.
    for (uint16_t len : {257, 300, 0xFFFF}) {
        pk = CommandPacket{};
        pk.cmd = 0x06;
        pk.len = len;
        // Cleared before each Dispatch, so the count shows one reply per request.
        m_cp.replies = 0;
        m_cp.Dispatch(m_plc.get());
        EXPECT_EQ(m_cp.replies, 1);
        EXPECT_EQ(pk.sts, 0xF0) << len;
        EXPECT_EQ(pk.len, 1) << len;
        EXPECT_EQ(pk.data[0], 0x0B) << len;
    }
    // The largest valid echo comes back whole.
    Bytes big(256, 0x5A);
    big[0] = 0x00;
    EXPECT_EQ(Request(0x06, big).size(), 255u);
}

// Reply clamps its count to 0..256 (300 and 257 give 256, -5 gives 0) and copies from m_reply in
// order.
TEST_F(StationTest, ReplyNeverCarriesMoreThanTheDataArea) {
    CommandPacket& pk = m_cp.m_packet;
    // Byte i holds i, so the last copied byte must equal len - 1, truncated to a byte.
    for (int i = 0; i < 300; ++i) m_cp.m_reply[i] = uint8_t(i);
    struct Row {
        int32_t n;
        uint16_t len;
    } rows[] = {{300, 256}, {257, 256}, {256, 256}, {1, 1}, {0, 0}, {-5, 0}};
    for (const auto& r : rows) {
        pk = CommandPacket{};
        m_cp.Reply(r.n, 0);
        EXPECT_EQ(pk.len, r.len) << r.n;
        if (r.len) {
            EXPECT_EQ(pk.data[r.len - 1], uint8_t(r.len - 1)) << r.n;
        }
    }
}

// With no station the request still gets its swapped header, status 0x02 and no data, and no
// counter moves.
TEST_F(StationTest, RequestForNoStationIsAnsweredWithoutCounting) {
    CommandPacket& pk = m_cp.m_packet;
    pk = CommandPacket{};
    pk.src = 3, pk.dst = 44, pk.cmd = 0x0F, pk.len = 1, pk.data[0] = 0xA1;
    m_cp.Dispatch(nullptr);
    EXPECT_EQ(pk.sts, 0x02);
    EXPECT_EQ(pk.len, 0);
    EXPECT_EQ(pk.src, 44);
    EXPECT_EQ(pk.dst, 3);
    EXPECT_EQ(m_plc->m_requestcount, 0);
    Request(0x0F, {0x99});
    EXPECT_EQ(m_plc->m_requestcount, 1) << "an unserved function still counts";
}

// The counter read counts itself: two earlier requests plus this one show 3 in bytes 0 and 2;
// after 06/07 clears them, the next read shows only itself.
TEST_F(StationTest, DiagnosticCountersCountEveryRequestAndReset) {
    Request(0x06, {0x00});
    Request(0x0F, {0x99});
    EXPECT_EQ(Request(0x06, {0x01}), (Bytes{3, 0, 3, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Request(0x06, {0x07}), Bytes{0x00});
    EXPECT_EQ(Request(0x06, {0x01}), (Bytes{1, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
}

// The 24-byte status carries seriesrev at byte 4, S:6 in bytes 16–17, S:1 in bytes 18–19 and prgid
// in bytes 20–21, each low byte first; m_oldformat only changes byte 0.
TEST_F(StationTest, DiagnosticStatusHasItsFixedBytesAndModeBits) {
    m_plc->m_plctype.seriesrev = 0x42;
    m_plc->m_plctype.prgid = 0xBEEF;
    S(1) = 0xFF86;  // mode bits 6 (run) with high bits set
    S(6) = 0x1234;
    const Bytes expect = {0x00, 0xEE, 0x1F, 73,   0x42, 'K',  'R',  'V',  ' ',  '7',  '4',  '3',
                          '-',  '2',  '7',  0x00, 0x34, 0x12, 0x86, 0xFF, 0xEF, 0xBE, 0x0C, 0xFC};
    EXPECT_EQ(Request(0x06, {0x03}), expect);
    m_plc->m_oldformat = 1;
    EXPECT_EQ(Request(0x06, {0x03})[0], 1);
}

// Expected bytes 2 and 19 of the status reply for one processor type.
struct GroupRow {
    uint8_t proctype;
    uint8_t byte2;
    uint8_t byte19;  // from S:1 high byte 0xFF
};

// With S:1 high byte 0xFF, byte 19 reads 0xFF only for types 27 and 38 and 0x25 for the others,
// while byte 23 stays 0xFC for every type.
TEST_F(StationTest, DiagnosticStatusByProcessorGroup) {
    // 62 and 60: the Pikovandra groups; 45: its own code; the rest 0x1F. Byte 19 is masked below tier 2.
    const GroupRow rows[] = {{62, 0x34, 0x25}, {60, 0x34, 0x25}, {45, 0x20, 0x25},
                             {27, 0x1F, 0xFF}, {38, 0x1F, 0xFF}, {5, 0x1F, 0x25}};
    S(1) = 0xFF00;
    for (const auto& r : rows) {
        m_plc->m_plctype.proctype = r.proctype;
        const Bytes got = Request(0x06, {0x03});
        ASSERT_EQ(got.size(), 24u);
        EXPECT_EQ(got[2], r.byte2) << int(r.proctype);
        EXPECT_EQ(got[19], r.byte19) << int(r.proctype);
        EXPECT_EQ(got[23], 0xFC);
    }
}

// 0x40 sets 0x20 in S:1 and 0x41 clears it; 0x63 clears 0x0060 and rewrites both force tables to
// alternate 0x0000 and 0xFFFF, whatever they held before.
TEST_F(StationTest, ForceSwitchesActOnStatusWordOne) {
    S(1) = 0x0006;
    Request(0x0F, {0x40});
    EXPECT_EQ(S(1), 0x0026);
    Request(0x0F, {0x41});
    EXPECT_EQ(S(1), 0x0006);
    S(1) = 0x0066;
    m_plc->m_outforce[4] = 0x00F0;
    m_plc->m_inforce[7] = 0x0000;
    Request(0x0F, {0x63});
    EXPECT_EQ(Status(), 0);
    EXPECT_EQ(S(1), 0x0006) << "both force bits cleared";
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(m_plc->m_outforce[i], i % 2 ? 0xFFFF : 0x0000);
        EXPECT_EQ(m_plc->m_inforce[i], i % 2 ? 0xFFFF : 0x0000);
    }
}

// A granted take answers {0x00, owner}; a take by another node gets 0x1B, status 0xF0, and still
// names the current owner, node 1.
TEST_F(StationTest, OwnershipBetweenTwoNodes) {
    const Bytes req = {0x81, 0x00, 0x00, 0x00, 0x02};
    EXPECT_EQ(Request(0x0F, req, 1), (Bytes{0x00, 0x01}));
    EXPECT_EQ(Status(), 0x00);
    EXPECT_EQ(Request(0x0F, req, 2), (Bytes{0x1B, 0x01}));
    EXPECT_EQ(Status(), 0xF0);
    EXPECT_EQ(Request(0x0F, req, 1), (Bytes{0x00, 0x01})) << "the owner asks again";
    // A release by a node that does not own the station is ignored; both 0x82 and 0x83 release
    // when the owner asks, leaving 255 for nobody.
    Request(0x0F, {0x82}, 2);
    EXPECT_EQ(m_plc->m_owner, 1) << "only the owner releases";
    Request(0x0F, {0x83}, 1);
    EXPECT_EQ(m_plc->m_owner, 255);
    // Kind 2 needs its own value, here 0xA3, and hands ownership to node 2.
    EXPECT_EQ(Request(0x0F, {0x81, 0x00, 0x02, 0x00, 0xA3}, 2), (Bytes{0x00, 0x02})) << "kind 2";
}

// A take request that must be refused, the node asking, and the status and data of the refusal.
struct OwnerRefusalRow {
    const char* label;
    Bytes data;
    uint16_t src;
    uint16_t sts;
    Bytes reply;
};

// Every refusal leaves the station unowned; a request cut short before the kind byte gets 0x50 and
// no data instead of 0xF0.
TEST_F(StationTest, OwnershipRefusals) {
    const OwnerRefusalRow rows[] = {
        {"unknown kind", {0x81, 0x00, 0x00, 0x00, 0x05}, 1, 0xF0, {0x0B}},
        {"kind with the wrong value", {0x81, 0x00, 0x01, 0x00, 0x02}, 1, 0xF0, {0x0B}},
        {"node 255 means nobody", {0x81, 0x00, 0x00, 0x00, 0x02}, 255, 0xF0, {0x0B}},
        {"a node beyond a byte", {0x81, 0x00, 0x00, 0x00, 0x02}, 0x0101, 0xF0, {0x0B}},
        {"kind byte missing", {0x81, 0x00, 0x00, 0x00}, 1, 0x50, {}},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Request(0x0F, r.data, r.src), r.reply) << r.label;
        EXPECT_EQ(Status(), r.sts) << r.label;
        EXPECT_EQ(m_plc->m_owner, 255) << r.label;
    }
    // Releasing as node 255 does not take ownership from anyone either.
    Request(0x0F, {0x81, 0x00, 0x00, 0x00, 0x02}, 4);
    Request(0x0F, {0x82}, 255);
    EXPECT_EQ(m_plc->m_owner, 4);
}

// ReleaseNode frees the station only when the closing node is its owner; node 255 never matches,
// so it changes nothing.
TEST_F(StationTest, OwnershipEndsWhenTheOwnersConnectionCloses) {
    Request(0x0F, {0x81, 0x00, 0x00, 0x00, 0x02}, 7);
    CCommandProcessor::ReleaseNode(*m_plc, 8);
    EXPECT_EQ(m_plc->m_owner, 7);
    CCommandProcessor::ReleaseNode(*m_plc, 7);
    EXPECT_EQ(m_plc->m_owner, 255);
    CCommandProcessor::ReleaseNode(*m_plc, 255);
    EXPECT_EQ(m_plc->m_owner, 255);
}

// Program files 2 (ladder, 4 rungs) and 3 (ladder, 6 rungs); file 4 is not ladder.
class ModeTest : public StationTest {
protected:
    // The frame starts at file 2, rung 1, in one-rung mode, so each test can see whether a request
    // moved it.
    void SetUp() override {
        StationTest::SetUp();
        ASSERT_TRUE(olvtest::StationBuilder(*m_plc)
                        .ProgramFile(2, 1, 4)
                        .ProgramFile(3, 1, 6)
                        .ProgramFile(4, 2, 4)
                        .Mode(MODE_ONERUNG)
                        .Ok());
        m_plc->m_exec.m_frame->m_file = 2;
        m_plc->m_exec.m_frame->m_rung = 1;
    }
};

TEST_F(ModeTest, ModeChangeIsPostedWithTheStationNumber) {
    // Every code, even 200, is posted once with the station number and none is applied on this
    // thread.
    for (uint8_t code : {1, 6, 7, 8, 9, 2, 200}) {
        m_modes.posted.clear();
        EXPECT_EQ(Request(0x0F, {0x80, code}), Bytes{});
        EXPECT_EQ(Status(), 0);
        ASSERT_EQ(m_modes.posted.size(), 1u);
        EXPECT_EQ(m_modes.posted[0], std::make_pair(int32_t(code), int32_t(kStation)));
    }
    EXPECT_EQ(m_plc->m_mode, MODE_ONERUNG) << "nothing applied here";
}

TEST_F(ModeTest, StepAtAPlaceSetsTheFrameAndLeavesOneRungMode) {
    // Code 9 with a place: the rung comes from bytes 6–7 (5, 0 gives rung 5) and the file from
    // byte 8; the frame moves and one-rung mode becomes run at once, besides the post.
    Request(0x0F, {0x80, 9, 2, 0, 0, 0, 5, 0, 3});
    EXPECT_EQ(Status(), 0);
    EXPECT_EQ(m_plc->m_exec.m_frame->m_file, 3);
    EXPECT_EQ(m_plc->m_exec.m_frame->m_rung, 5u);
    EXPECT_EQ(m_plc->m_mode, MODE_RUN);
    ASSERT_EQ(m_modes.posted.size(), 1u);

    // File 0: the frame stays and the station keeps stepping.
    m_plc->m_mode = MODE_ONERUNG;
    // File 0 carries no place: neither the frame nor the mode changes.
    Request(0x0F, {0x80, 9, 2, 0, 0, 0, 5, 0, 0});
    EXPECT_EQ(m_plc->m_exec.m_frame->m_file, 3);
    EXPECT_EQ(m_plc->m_mode, MODE_ONERUNG);
}

struct BadStepRow {
    const char* label;
    Bytes data;
};

// Peers rely on status 0 for every mode change: a request that cannot be carried out is answered
// so as well, and changes nothing.
TEST_F(ModeTest, StepAtAPlaceIsCheckedBeforeAnythingChanges) {
    // File 3 has six rungs numbered from 0, so rung 6 is past its end; each row gets status 0 yet
    // posts nothing and moves nothing.
    const BadStepRow rows[] = {
        {"no mode code", {0x80}},
        {"place fields cut short", {0x80, 9, 2, 0, 0, 0, 1, 0}},
        {"file is not a ladder file", {0x80, 9, 2, 0, 0, 0, 1, 0, 4}},
        {"file beyond the program", {0x80, 9, 2, 0, 0, 0, 1, 0, 9}},
        {"system file 1", {0x80, 9, 2, 0, 0, 0, 0, 0, 1}},
        {"rung past the file's last", {0x80, 9, 2, 0, 0, 0, 6, 0, 3}},
    };
    for (const auto& r : rows) {
        m_modes.posted.clear();
        EXPECT_EQ(Request(0x0F, r.data), Bytes{}) << r.label;
        EXPECT_EQ(Status(), 0) << r.label;
        EXPECT_TRUE(m_modes.posted.empty()) << r.label;
        EXPECT_EQ(m_plc->m_exec.m_frame->m_file, 2) << r.label;
        EXPECT_EQ(m_plc->m_exec.m_frame->m_rung, 1u) << r.label;
        EXPECT_EQ(m_plc->m_mode, MODE_ONERUNG) << r.label;
    }

    // A mode byte that the length does not count is not part of the request.
    CommandPacket& pk = m_cp.m_packet;
    pk = CommandPacket{};
    // len 1 covers only the 0x80 byte, so the 6 in data[1] is ignored and the request counts as
    // one with no mode code.
    pk.src = kNode, pk.dst = kStation, pk.cmd = 0x0F, pk.len = 1;
    pk.data[0] = 0x80, pk.data[1] = 6;
    m_modes.posted.clear();
    m_cp.Dispatch(m_plc.get());
    EXPECT_EQ(pk.sts, 0);
    EXPECT_TRUE(m_modes.posted.empty());
}

// In fault mode the frame still moves, but the mode is left as it is, for the posted change to
// handle.
TEST_F(ModeTest, StepAtAPlaceLeavesFaultModeToTheUiThread) {
    m_plc->m_mode = MODE_FAULT;
    Request(0x0F, {0x80, 9, 2, 0, 0, 0, 2, 0, 3});
    EXPECT_EQ(Status(), 0);
    EXPECT_EQ(m_plc->m_exec.m_frame->m_file, 3);
    EXPECT_EQ(m_plc->m_mode, MODE_FAULT) << "the mode change on the UI thread leaves the fault";
    EXPECT_EQ(m_modes.posted.size(), 1u);
}

TEST_F(StationTest, ProcessorHandlesOneRequestAtATimeWithoutState) {
    // The reply area of one request never leaks into the next.
    Request(0x06, {0x03});
    // A one-byte echo after the 24-byte status reply returns that byte alone, so no bytes from the
    // earlier reply remain.
    EXPECT_EQ(Request(0x06, {0x00, 0x77}), Bytes{0x77});
    EXPECT_EQ(Request(0x06, {0x09}), Bytes{0x1F});
}

}  // namespace
