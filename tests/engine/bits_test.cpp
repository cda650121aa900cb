// Bit, one-shot, timer, counter and reset executors.
#include "engine/executor.h"
#include "engine_fixture.h"

using namespace image;

using engine::kRungCondition;
using namespace enginetest;

namespace {

// Runs one instruction on the current frame with a given incoming rung condition and prescan
// flag; returns its result.
class BitsTest : public EngineTest {
protected:
    // Exec loads file 2 with the instruction and an end rung, starts that file, forces the frame's
    // rung condition and the prescan flag, and runs until the executor returns. It keeps only the
    // kRungCondition bits of the returned value. It then checks that the instruction pointer
    // stopped exactly after the last operand.
    int Exec(const std::string& instruction, int rungIn, bool prescan = false) {
        SetRungs(2, {instruction, "EndOfFile"});
        // Assemble appends a rung end after the instruction, so its size minus one is the offset
        // that the executor should have reached once it has consumed all of its operands.
        const std::size_t length = olvtest::Assemble({instruction}).size() - 1;  // without the rung end
        plc->m_rungstart = 1;
        plc->StartProgramFile(2);
        plc->m_exec.m_frame->m_rungcond = rungIn;
        plc->m_prescan = prescan ? 1 : 0;
        const int r = engine::ExecuteFromCode(plc->m_exec) & kRungCondition;
        // Prescan is cleared again before the pointer check so that the next call, or the next
        // test, does not start in prescan.
        plc->m_prescan = 0;
        EXPECT_EQ(plc->m_exec.m_frame->m_ip, static_cast<int32_t>(length)) << "stepped past every operand";
        return r;
    }
};

// One row per bit instruction on B3:0/4, which is mask 0x0010 in the word, so every before and
// after value below differs from the others only in that bit.
struct BitCase {
    const char* label;
    const char* mnemonic;  // on B3:0/4
    uint16_t before;       // B3:0
    int rungIn;
    bool prescan;
    int result;
    uint16_t after;
};

// The table expects Latch and Unlatch to return 1 in every row, even with a false rung or in
// prescan, while the examine rows return 0 in prescan. "OTE rung false" starts from 0x0011 and
// ends at 0x0001: only bit 4 is cleared and bit 0 stays set.
TEST_F(BitsTest, ExamineAndOutputBits) {
    const BitCase cases[] = {
        {"XIC on, rung true", "ExamineOn", 0x0010, 1, false, 1, 0x0010},
        {"XIC off, rung true", "ExamineOn", 0x0000, 1, false, 0, 0x0000},
        {"XIC on, rung false", "ExamineOn", 0x0010, 0, false, 0, 0x0010},
        {"XIC on, prescan", "ExamineOn", 0x0010, 1, true, 0, 0x0010},
        {"XIO off, rung true", "ExamineOff", 0x0000, 1, false, 1, 0x0000},
        {"XIO on, rung true", "ExamineOff", 0x0010, 1, false, 0, 0x0010},
        {"XIO off, rung false", "ExamineOff", 0x0000, 0, false, 0, 0x0000},
        {"OTE rung true", "Energize", 0x0000, 1, false, 1, 0x0010},
        {"OTE rung false", "Energize", 0x0011, 0, false, 0, 0x0001},
        {"OTE prescan clears even with a true rung", "Energize", 0x0010, 1, true, 0, 0x0000},
        {"OTL rung true", "Latch", 0x0000, 1, false, 1, 0x0010},
        {"OTL rung false keeps", "Latch", 0x0000, 0, false, 1, 0x0000},
        {"OTL prescan", "Latch", 0x0000, 1, true, 1, 0x0000},
        {"OTU rung true", "Unlatch", 0x0010, 1, false, 1, 0x0000},
        {"OTU rung false keeps", "Unlatch", 0x0010, 0, false, 1, 0x0010},
    };
    for (const BitCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The word is written before each row because B3:0 keeps whatever the previous row left in
        // it.
        B3() = c.before;
        EXPECT_EQ(Exec(std::string(c.mnemonic) + " B3:0/4", c.rungIn, c.prescan), c.result);
        EXPECT_EQ(B3(), c.after);
    }
}

TEST_F(BitsTest, ExamineOnLongFileUsesBitsUpTo31) {
    // Two long elements take four words, so L9:1 is words 2 and 3, and bit 31 is the top bit of
    // word 3 (0x8000) while word 2 holds the low half.
    AddDataFile(9, FT_LONG, 2);
    uint16_t* l9 = plc->GetDataFile(9).m_start.get();
    l9[2] = 0x0000;
    l9[3] = 0x8000;  // L9:1/31
    EXPECT_EQ(Exec("ExamineOn L9:1/31", 1), 1);
    l9[3] = 0;
    EXPECT_EQ(Exec("ExamineOn L9:1/31", 1), 0);
}

// Trace of the rows: i=1 is the first true rung after a false one and returns 1, i=2 and i=3 are
// held true and return 0, i=4 is false, and i=5 rises again and returns 1. B3:0/0 holds the
// previous rung state between calls.
TEST_F(BitsTest, OneShotIsTrueOncePerRisingEdge) {
    const std::string l = "OneShot B3:0/0";
    const int rungs[] = {0, 1, 1, 1, 0, 1, 1};
    const int expect[] = {0, 1, 0, 0, 0, 1, 0};
    B3() = 0;
    for (int i = 0; i < 7; ++i) EXPECT_EQ(Exec(l, rungs[i]), expect[i]) << i;
    B3() = 0;
    // A prescan with a true rung returns 0 and leaves the storage bit clear, so the first real
    // true scan afterwards still counts as a rising edge.
    EXPECT_EQ(Exec(l, 1, true), 0) << "prescan";
    EXPECT_EQ(B3(), 0u);
}

// The storage is bit 15 of B3:0, so the first true rung sets 0x8000 and returns 1. The second true
// call sees the stored bit and returns 0.
TEST_F(BitsTest, OneShot16TakesItsStorageInASixteenBitWord) {
    const std::string l = "OneShot16 B3:0/15";
    B3() = 0;
    EXPECT_EQ(Exec(l, 1), 1);
    EXPECT_EQ(B3(), 0x8000u);
    EXPECT_EQ(Exec(l, 1), 0);
    EXPECT_EQ(Exec(l, 1, true), 0);
    EXPECT_EQ(B3(), 0x8000u) << "prescan changes nothing";
}

// Bit 0 of B3:0 is the edge storage and bit 1 is the output, so 0b11 means "stored and output on".
struct EdgeCase {
    const char* label;
    const char* mnemonic;  // storage B3:0/0, output B3:0/1
    int rungIn;
    uint16_t before;  // bit 0 storage, bit 1 output
    uint16_t after;
};

// OSR first true goes from 0b00 to 0b11 (storage and output set), held true drops only the output
// (0b01), and false clears both. OSF mirrors this on the falling edge: 0b01 becomes 0b10 on the
// first false rung. Every row expects a return of 1 even with a false rung, and a return of 0 with
// the word unchanged in prescan.
TEST_F(BitsTest, RisingAndFallingOneShots) {
    const EdgeCase cases[] = {
        {"OSR first true", "OneShotRising", 1, 0b00, 0b11},
        {"OSR held true", "OneShotRising", 1, 0b11, 0b01},
        {"OSR false", "OneShotRising", 0, 0b11, 0b00},
        {"OSF true", "OneShotFalling", 1, 0b10, 0b01},
        {"OSF first false", "OneShotFalling", 0, 0b01, 0b10},
        {"OSF held false", "OneShotFalling", 0, 0b10, 0b00},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string l = std::string(c.mnemonic) + " B3:0/0 B3:0/1";
        B3() = c.before;
        EXPECT_EQ(Exec(l, c.rungIn), 1);
        EXPECT_EQ(B3(), c.after);
        // The word is restored before the prescan call so that the unchanged check compares
        // against the row's starting value and not against the value the first call left.
        B3() = c.before;
        EXPECT_EQ(Exec(l, 1, true), 0);
        EXPECT_EQ(B3(), c.before) << "prescan changes nothing";
    }
}

// --- timers: a rung "XIC B3/0, timer T4:0" run in run mode with a whole scan each tick ---

class TimerTest : public EngineTest {
protected:
    // The timer word layout used here is word 0 for status, word 1 for preset and word 2 for
    // accumulator. SetRun runs the prescan, which is why tests can check the status right after
    // calling Program.
    void Program(const std::string& timer, uint16_t preset) {
        SetRungs(2, {"ExamineOn B3:0/0; " + timer + " T4:0", "EndOfFile"});
        T4(0)[1] = preset;
        plc->m_speed = 1000;
        plc->SetRun();
    }
    void Scan(uint32_t ms) { Tick(ms); }
    uint16_t Status() { return T4(0)[0]; }
    uint16_t Acc() { return T4(0)[2]; }
    // Status bits of timer word 0: enable, timing and done.
    static constexpr uint16_t EN = 0x8000, TT = 0x4000, DN = 0x2000;
};

// marks is what the time base leaves in status bits 8 and 9 (mask 0x0300); unitMs is the number of
// milliseconds in one accumulator unit.
struct TimeBaseCase {
    const char* label;
    const char* mnemonic;
    uint16_t marks;
    uint32_t unitMs;
};

// With preset 100, the first scan of one unit only sets EN and TT. Fifty more units bring ACC to
// 50, and another seventy would pass the preset, but ACC stops at 100 with DN set and TT cleared.
// The marks survive every step and are the only bits left after a false rung.
TEST_F(TimerTest, OnDelayInEachTimeBase) {
    const TimeBaseCase cases[] = {
        {"0.01 s", "OnDelayTimer", 0x0000, 10},
        {"1 s", "OnDelayTimerSec", 0x0200, 1000},
        {"1 ms", "OnDelayTimerMs", 0x0100, 1},
    };
    for (const TimeBaseCase& c : cases) {
        SCOPED_TRACE(c.label);
        Load(kTier3);
        Program(c.mnemonic, 100);
        EXPECT_EQ(Status(), c.marks) << "prescan: the marks alone";
        B3() = 1;
        Scan(c.unitMs);
        EXPECT_EQ(Status() & (EN | TT | DN), EN | TT);
        Scan(50 * c.unitMs);
        EXPECT_EQ(Acc(), 50u);
        EXPECT_EQ(Status() & (EN | TT | DN), EN | TT);
        Scan(70 * c.unitMs);
        EXPECT_EQ(Acc(), 100u) << "held at the preset";
        EXPECT_EQ(Status() & (EN | TT | DN), EN | DN);
        EXPECT_EQ(Status() & 0x0300, c.marks);
        B3() = 0;
        Scan(c.unitMs);
        EXPECT_EQ(Status(), c.marks) << "a false rung clears every status bit";
        EXPECT_EQ(Acc(), 0u);
    }
}

// 19 scans of 50 ms give only 90 hundredths rather than 95: the first scan starts the timing and
// adds nothing, so 18 scans × 5 = 90. Two more scans reach the preset of 100 and set DN.
TEST_F(TimerTest, OnDelayDoneAfterAboutOneSecondInHundredths) {
    Program("OnDelayTimer", 100);
    B3() = 1;
    for (int i = 0; i < 19; ++i) Scan(50);  // 950 ms of true rung after the start
    EXPECT_FALSE(Status() & DN);
    EXPECT_EQ(Acc(), 90u);
    Scan(50);
    Scan(50);
    EXPECT_TRUE(Status() & DN);
    EXPECT_EQ(Acc(), 100u);
}

// Rung 1 times in seconds on B3:0/0, and rung 2 resets T4:0 on B3:0/1. The first 1000 ms scan
// starts timing and the 3000 ms scan adds 3, so ACC is 3. A false rung, a halt, and a prescan on
// the next run all keep that 3.
TEST_F(TimerTest, RetentiveKeepsItsAccumulatorUntilReset) {
    SetRungs(2, {"ExamineOn B3:0/0; RetentiveTimerSec T4:0", "ExamineOn B3:0/1; Reset T4:0", "EndOfFile"});
    T4(0)[1] = 10;
    plc->m_speed = 1000;
    plc->SetRun();
    B3() = 1;
    Scan(1000);
    Scan(3000);
    EXPECT_EQ(Acc(), 3u);
    B3() = 0;
    Scan(5000);
    EXPECT_EQ(Acc(), 3u) << "a false rung keeps ACC";
    EXPECT_EQ(Status() & (EN | TT), 0u);
    plc->SetHalt();
    plc->SetRun();  // prescan
    EXPECT_EQ(Acc(), 3u) << "a prescan keeps ACC";
    // Writing 2 sets only bit 1, so the timer rung is false and the reset rung is true in the same
    // scan.
    B3() = 2;  // reset
    Scan(10);
    EXPECT_EQ(Acc(), 0u);
    EXPECT_EQ(Status(), 0x0200u) << "reset keeps only the 1 s mark";
}

// With preset 10 in hundredths, the prescan loads ACC with 10 and clears DN. A true rung sets EN
// and DN and zeroes ACC. The first false scan starts timing with DN still set. After 60 ms (6
// units) DN holds, and after 60 more (12 ≥ 10) TT and DN drop with ACC held at the preset of 10.
TEST_F(TimerTest, OffDelayGoesOffPresetUnitsAfterTheRungGoesFalse) {
    Program("OffDelayTimer", 10);
    EXPECT_EQ(Acc(), 10u) << "prescan: ACC = PRE";
    EXPECT_FALSE(Status() & DN);
    B3() = 1;
    Scan(10);
    EXPECT_EQ(Status() & (EN | DN), EN | DN);
    EXPECT_EQ(Acc(), 0u);
    B3() = 0;
    Scan(10);  // first false scan: timing starts
    EXPECT_EQ(Status() & (EN | TT | DN), TT | DN);
    Scan(60);
    EXPECT_TRUE(Status() & DN);
    Scan(60);
    EXPECT_EQ(Status() & (TT | DN), 0u);
    EXPECT_EQ(Acc(), 10u);
}

// The 10 ms scan starts timing and the 1000 ms scan gives ACC 100. After single scan and run
// again, one 100 ms scan may add at most 10 units, which shows that the time spent in the mode
// change was not counted.
TEST_F(TimerTest, TimerKeepsTimingAcrossAModeChange) {
    Program("OnDelayTimer", 500);
    B3() = 1;
    Scan(10);
    Scan(1000);
    EXPECT_EQ(Acc(), 100u);
    plc->SetSingleScan();  // restarts the clock measurement
    plc->SetRun();
    Scan(100);
    EXPECT_LE(Acc(), 110u) << "no jump from restarted clocks";
    EXPECT_FALSE(Status() & DN);
}

// --- counters ---

struct CounterCase {
    // Each row seeds word 0 (status), word 1 (preset) and word 2 (accumulator) of C5:0, runs one
    // true rung, and checks the accumulator and status afterwards.
    const char* label;
    const char* mnemonic;  // on C5:0
    int16_t acc, pre;
    uint16_t status;  // before
    int16_t accAfter;
    uint16_t statusAfter;
};

// Counting needs CU or CD clear first, as the held row shows (4 stays 4). 32767 + 1 wraps to
// -32768 and sets OV, but if UN was already set the wrap clears UN instead. With OV set, 10 → 11
// above preset 5 leaves DN clear. Down from -32768 wraps to 32767: it sets UN, or, when OV was
// set, clears OV and sets DN because 32767 ≥ preset 0.
TEST_F(BitsTest, CountersStepOnRisingEdgesAndFlagWraps) {
    constexpr uint16_t CU = 0x8000, CD = 0x4000, DN = 0x2000, OV = 0x1000, UN = 0x0800;
    const CounterCase cases[] = {
        {"up from 4 to preset 5", "CountUp", 4, 5, 0, 5, CU | DN},
        {"up held true does not count", "CountUp", 4, 5, CU, 4, CU},
        {"up from 32767 wraps with OV", "CountUp", 32767, 5, 0, -32768, CU | OV},
        {"up wrap clears UN instead", "CountUp", 32767, 5, UN, -32768, CU},
        {"up with OV set leaves DN alone", "CountUp", 10, 5, OV, 11, CU | OV},
        {"down from 6 below preset 6", "CountDown", 6, 6, DN, 5, CD},
        {"down from -32768 wraps with UN", "CountDown", -32768, 0, 0, 32767, CD | UN},
        {"down from -32768 with OV clears OV", "CountDown", -32768, 0, OV, 32767, CD | DN},
    };
    for (const CounterCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string l = std::string(c.mnemonic) + " C5:0";
        C5(0)[0] = c.status;
        C5(0)[1] = static_cast<uint16_t>(c.pre);
        C5(0)[2] = static_cast<uint16_t>(c.acc);
        EXPECT_EQ(Exec(l, 1), 1);
        EXPECT_EQ(static_cast<int16_t>(C5(0)[2]), c.accAfter);
        EXPECT_EQ(C5(0)[0], c.statusAfter);
    }
}

// A false rung returns 1 and clears CU. In halt, a prescan with a false rung returns 0 and leaves
// CU clear. In run, a true-rung prescan returns 1 and sets CU, so the first real scan does not
// count. CountDown in halt prescan sets CD (0x4000).
TEST_F(BitsTest, CounterFalseRungAndPrescan) {
    const std::string up = "CountUp C5:0";
    C5(0)[0] = 0x8000;
    EXPECT_EQ(Exec(up, 0), 1);
    EXPECT_EQ(C5(0)[0] & 0x8000, 0u) << "false rung clears CU";
    C5(0)[0] = 0;
    plc->m_mode = MODE_HALT;
    EXPECT_EQ(Exec(up, 0, true), 0) << "prescan returns the rung";
    EXPECT_EQ(C5(0)[0], 0u) << "in halt the prescan leaves CU";
    plc->m_mode = MODE_RUN;
    EXPECT_EQ(Exec(up, 1, true), 1);
    EXPECT_EQ(C5(0)[0], 0x8000u);
    const std::string down = "CountDown C5:0";
    C5(0)[0] = 0;
    plc->m_mode = MODE_HALT;
    Exec(down, 0, true);
    EXPECT_EQ(C5(0)[0], 0x4000u);
}

// A damaged program may name a one-word element where a timer or counter wants three words: the
// operand faults instead of reading or writing past the end of its file.
TEST_F(BitsTest, TimersAndCountersNeverReachPastTheirFile) {
    // N10 has only two one-word elements, so the three words a timer or counter reads starting at
    // N10:1, and also starting at N10:0, run past the end of the file.
    AddDataFile(10, FT_INTEGER, 2);
    for (const char* l : {"OnDelayTimer N10:1", "OffDelayTimerSec N10:1", "RetentiveTimerMs N10:1",
                          "CountUp N10:1", "CountDown N10:1", "OnDelayTimer N10:0"}) {
        SCOPED_TRACE(l);
        EXPECT_THROW(Exec(l, 1), engine::CRunTimeException);
    }
}

// A false rung returns 1 and leaves 0xFFFF as it is. A prescan returns 0 and keeps ACC 9. A true
// rung turns 0xFFFF into 0x0200, keeping bit 9 only, leaves the preset 7 and zeroes the
// accumulator.
TEST_F(BitsTest, ResetClearsAllButBitNineAndTheAccumulator) {
    const std::string l = "Reset C5:0";
    C5(0)[0] = 0xFFFF;
    C5(0)[1] = 7;
    C5(0)[2] = 9;
    EXPECT_EQ(Exec(l, 0), 1);
    EXPECT_EQ(C5(0)[0], 0xFFFFu) << "false rung";
    EXPECT_EQ(Exec(l, 0, true), 0);
    EXPECT_EQ(C5(0)[2], 9u) << "prescan";
    EXPECT_EQ(Exec(l, 1), 1);
    EXPECT_EQ(C5(0)[0], 0x0200u);
    EXPECT_EQ(C5(0)[1], 7u);
    EXPECT_EQ(C5(0)[2], 0u);
}

}  // namespace
