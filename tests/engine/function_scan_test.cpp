// The function-file, counter, ramp and stand-in instructions in running programs, on the
// decoded stream, with the fake clock.
#include "engine/engine_fixture.h"
#include "image/fault_index.h"

using namespace image;

using namespace enginetest;

namespace {

class FunctionScan : public EngineTest {
protected:
    // Writes the mode field directly instead of calling SetRun, and sets the speed so that each
    // Tick runs a whole scan.
    void Scan(uint32_t ms = 0) {
        plc->m_mode = MODE_RUN;
        plc->m_speed = 1000;  // a whole scan per tick
        Tick(ms);
    }
    int16_t N(int e) { return static_cast<int16_t>(N7(e)); }
};

// B3:0/0 is off in the first scan, so StiStart leaves S:31, S:30 and the S:2 bit alone. Setting
// the B3 word to 1 turns bit 0 on, and then file 9 goes to S:31, 20 goes to S:30 and 0x0002 is set
// in S:2.
TEST_F(FunctionScan, TimedInterruptStartOnlyOnATrueRung) {
    SetRungs(2, {"ExamineOn B3:0/0; StiStart 9 20", "EndOfFile"});
    Scan();
    EXPECT_EQ(S(31), 0);
    EXPECT_EQ(S(30), 0);
    EXPECT_EQ(S(2) & 0x0002, 0);
    B3() = 1;
    Scan();
    EXPECT_EQ(S(31), 9);
    EXPECT_EQ(S(30), 20);
    EXPECT_EQ(S(2) & 0x0002, 0x0002);
}

// On the 2800 the instruction faults with 0x3B in S:6. Word 1 goes from 0xFFFF to 0x78B0 and word
// 2 ends at 0xFFFF. The fault stops the scan, so the Latch on the next rung never sets B3:0/1.
TEST_F(FunctionScan, PulseOutputOnAProcessorWithoutItFaults) {
    Load(k2800);
    plc->m_pto.assign(12, 0x1111);
    plc->m_pto[0] = 3;  // OUT 3: the 2800 group has output 2 only
    plc->m_pto[1] = 0xFFFF;
    SetRungs(2, {"Pto 0", "Latch B3:0/1", "EndOfFile"});
    Scan();
    EXPECT_EQ(S(6), 0x3B);
    EXPECT_EQ(plc->GetMode(), MODE_FAULT);
    EXPECT_EQ(plc->m_pto[2], 0xFFFF) << "ER = -1";
    EXPECT_EQ(plc->m_pto[1], 0x78B0) << "bit 7 and the kept bits";
    EXPECT_FALSE(Bit(1));
}

// ACC 5 equals PRE 5, so file 4 runs, the Latch after it in file 2 is skipped, PE and UA are added
// and ACC is cleared. In the next scan ACC 0 is below PRE, and file 2 runs on.
TEST_F(FunctionScan, CounterInterruptStartsFileFourAndSkipsTheRestOfTheFile) {
    SetRungs(4, {"Latch B3:0/2", "EndOfFile"});
    SetRungs(2, {"HscPresetTest 0 C5:0", "Latch B3:0/1", "EndOfFile"});
    C5(0)[0] = 0x4004;  // gate, LS
    C5(0)[1] = 5;
    C5(0)[2] = 5;
    Scan();
    EXPECT_TRUE(Bit(2)) << "file 4 ran";
    EXPECT_FALSE(Bit(1)) << "the rest of file 2 did not";
    EXPECT_EQ(C5(0)[0], 0x4004 | 0x0008 | 0x0400) << "PE, UA";
    EXPECT_EQ(C5(0)[2], 0);
    Scan();
    EXPECT_TRUE(Bit(1)) << "ACC below PRE: file 2 runs on";
}

struct PresetCase {
    const char* what;
    uint16_t ctl;
    int16_t pre, acc, low;
    uint16_t after;
    bool started;
};

// Each case reloads the station, so the control word, the low preset and B3 start fresh. For
// example, G|LP|HP|UN with ACC 5 at PRE 5 ends as G|UA|IN. ACC 5 at or below the low preset 10
// gives G|UN|IV. Without G the word stays unchanged and file 2 runs on.
TEST_F(FunctionScan, PresetTestModesTwoToSevenInTheirOrder) {
    constexpr uint16_t G = 0x4000, UN = 0x0800, UA = 0x0400, HP = 0x0200, LP = 0x0100, IV = 0x0080,
                       IN = 0x0040, IL = 0x0010, PE = 0x0008;
    const PresetCase cases[] = {
        {"high preset reached", G | LP | HP | UN, 5, 5, -100, G | UA | IN, true},
        {"low preset reached", G | UA | LP, 50, 5, 10, G | UN | IV, true},
        {"PE", G | PE | HP | UA, 50, 0, -100, G | PE | LP, true},
        {"IL", G | IL | LP | UN, 50, 0, -100, G | IL | HP, true},
        {"high, then PE on the updated word", G | PE, 5, 5, -100, G | PE | IN | LP, true},
        {"no gate", PE | IL, 5, 5, -100, PE | IL, false},
    };
    for (const PresetCase& c : cases) {
        SCOPED_TRACE(c.what);
        Load(kTier3);
        SetRungs(4, {"Latch B3:0/2", "EndOfFile"});
        SetRungs(2, {"HscPresetTest 2 C5:0", "Latch B3:0/1", "EndOfFile"});
        plc->m_hsclowpreset = c.low;
        C5(0)[0] = c.ctl;
        C5(0)[1] = static_cast<uint16_t>(c.pre);
        C5(0)[2] = static_cast<uint16_t>(c.acc);
        Scan();
        EXPECT_EQ(C5(0)[0], c.after);
        EXPECT_EQ(Bit(2), c.started);
        EXPECT_EQ(Bit(1), !c.started);
        EXPECT_EQ(plc->GetMode(), MODE_RUN);
    }
}

// The load copies N7:2 into PRE and N7:4 into the low preset. Test mode 3 then sees PRE 5 below
// the low preset 10 and faults with 0x37. The low preset is still 10 after Open(1).
TEST_F(FunctionScan, PresetBelowTheLoadedLowPresetFaults) {
    SetRungs(2, {"HscLoadPresets C5:0 N7:0; HscPresetTest 3 C5:0", "EndOfFile"});
    N7(2) = 5;   // PRE
    N7(4) = 10;  // low preset
    Scan();
    EXPECT_EQ(C5(0)[1], 5);
    EXPECT_EQ(plc->m_hsclowpreset, 10);
    EXPECT_EQ(S(6), 0x37);
    EXPECT_EQ(plc->GetMode(), MODE_FAULT);
    ASSERT_EQ(plc->Open(1), 1);
    EXPECT_EQ(plc->m_hsclowpreset, 10) << "kept across a reload";
}

// From N7:0 the load reads N7:2 and N7:4, so from N7:7 it would need N7:11, past the ten words.
// The fault leaves PRE at 3 and the low preset at INT16_MIN.
TEST_F(FunctionScan, ShortPresetSourceIsAnOperandFault) {
    SetRungs(2, {"HscLoadPresets C5:0 N7:7", "EndOfFile"});  // N7 holds ten words
    C5(0)[1] = 3;
    Scan();
    EXPECT_EQ(plc->GetMode(), MODE_FAULT);
    EXPECT_EQ(C5(0)[1], 3);
    EXPECT_EQ(plc->m_hsclowpreset, INT16_MIN);
}

// T is 100, which is 1000 ms. After 500 ms, e is 50 and the output is 800*50/100 = 400. After
// another 500 ms, e is 100, the output reaches 800 and 0x2000 is set. A further 500 ms leaves e at
// 100.
TEST_F(FunctionScan, LinearRampOverTheFakeClock) {
    SetRungs(2, {"ExamineOn B3:0/0; Ramp N7:0 N7:9", "EndOfFile"});
    N7(0) = 0xF000;
    N7(1) = 100;  // T in 10 ms units
    N7(4) = 800;
    plc->m_speed = 1000;
    plc->SetRun();
    EXPECT_EQ(N7(0), 0) << "prescan clears bits 12-15";
    B3() = 1;
    Tick(10);  // stamps: e = 0
    EXPECT_EQ(N(9), 0);
    EXPECT_EQ(N7(0), 0xD000);
    Scan(500);
    EXPECT_EQ(N7(2), 50);
    EXPECT_EQ(N(9), 400);
    EXPECT_EQ(N7(0) & 0x2000, 0);
    Scan(500);
    EXPECT_EQ(N(9), 800);
    EXPECT_EQ(N7(0) & 0x2000, 0x2000);
    Scan(500);
    EXPECT_EQ(N7(2), 100) << "e held at T";
}

// While the rung stays true the word goes 0x8000, then holds 0x2000. A false rung clears it to 0.
TEST_F(FunctionScan, SimulatedCompletionHeldTrueThenFalse) {
    SetRungs(2, {"ExamineOn B3:0/0; SimDoneB6 N7:0 N7:1 N7:2 N7:3", "EndOfFile"});
    B3() = 1;
    const uint16_t expected[] = {0x8000, 0x2000, 0x2000};
    for (uint16_t e : expected) {
        Scan();
        EXPECT_EQ(N7(0), e);
    }
    B3() = 0;
    Scan();
    EXPECT_EQ(N7(0), 0);
}

}  // namespace
