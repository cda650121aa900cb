// The scan cycle: slices, modes, first scan, program ends, scan time, clocks and the real-time
// clock, minor faults at the end of a pass, the watchdog.
#include <cstdlib>
#include <ctime>

#include "engine/code_check.h"
#include "engine/scan_state.h"
#include "engine_fixture.h"

using namespace image;

using namespace enginetest;
using engine::FaultNestingMark;

namespace {

// `rungs` rungs of one no-op each, the last one ending the file; the rungs a slice ran are read
// from the next-rung word S:16.
std::vector<std::string> CountingProgram(int rungs) {
    std::vector<std::string> l(static_cast<std::size_t>(rungs - 1), "Nop3D");
    l.push_back("EndOfFile");
    return l;
}

struct SliceCase {
    const char* label;
    int rungs;
    int speed;
    uint32_t expected;  // rungs run by the first tick
};

TEST_F(EngineTest, SliceSizeFollowsRungCountAndSpeed) {
    const SliceCase cases[] = {
        {"30 rungs at 40%", 30, 40, 6},
        {"23 rungs at 52%: MulDiv rounds 11.96 to 12", 23, 52, 6},
        {"3 rungs at 5% still runs one", 3, 5, 1},
        {"speed 0 counts as 5", 100, 0, 2},
        {"negative speed counts as a large unsigned one", 100, -1, 1},
        {"speed 100", 40, 100, 20},
    };
    for (const SliceCase& c : cases) {
        SCOPED_TRACE(c.label);
        Load(kTier3);
        SetRungs(2, CountingProgram(c.rungs));
        plc->m_speed = c.speed;
        plc->m_mode = MODE_RUN;  // straight into run: no first scan
        Tick();
        if (c.speed == -1) {
            // MulDiv of a negative speed is negative; the slice still runs one rung.
            EXPECT_EQ(S(16), 1u);
        } else {
            EXPECT_EQ(S(16), c.expected);
        }
        EXPECT_EQ(plc->m_scanning, 1);
    }
}

TEST_F(EngineTest, SliceEndsAtEndOfProgramAndRunsEndOfScanInThatTick) {
    SetRungs(2, CountingProgram(4));  // 4 rungs at speed 100 -> 2 a tick
    plc->m_speed = 100;
    plc->m_mode = MODE_RUN;
    Tick();
    EXPECT_EQ(plc->m_scanning, 1);
    EXPECT_EQ(S(16), 2u);
    Tick();  // rungs 2 and 3; rung 3 ends the program
    EXPECT_EQ(plc->m_scanning, 0);
    EXPECT_EQ(S(16), 0u) << "the frame stands at its first rung again";
    Tick();  // a new scan begins
    EXPECT_EQ(plc->m_scanning, 1);
}

TEST_F(EngineTest, ATakenCallEndsTheRungStepAndCountsAsOneRung) {
    SetRungs(3, {"Latch B3:0/5", "EndOfFile"});
    SetRungs(2, {"CallSubroutine 3; Latch B3:0/1", "Latch B3:0/2", "EndOfFile"});
    plc->m_speed = 80;  // 5 rungs at 80%: two a tick
    plc->m_mode = MODE_RUN;
    Tick();
    // Step 1 ended at the call, step 2 ran the subroutine's rung 0.
    EXPECT_EQ(B3(), 0x0020);
    EXPECT_EQ(S(17), 3u);
    EXPECT_EQ(S(16), 1u);
    Tick();  // the subroutine's end returns; the caller's rung goes on after the call
    EXPECT_TRUE(Bit(1));
}

TEST_F(EngineTest, FileRungIsAdvisedAfterEveryRungOutsideRun) {
    SetRungs(2, CountingProgram(4));
    plc->m_speed = 1000;
    plc->m_mode = MODE_RUN;
    Tick();
    EXPECT_TRUE(world.host.With("advise TEST.01 FileRung").empty());
    plc->m_mode = MODE_TESTCONTINUOUS;
    Tick();
    EXPECT_EQ(world.host.With("advise TEST.01 FileRung").size(), 4u);
}

TEST_F(EngineTest, RunFromHaltPrescansThenScansOnceWithTheFirstPassBit) {
    SetRungs(2, {"ExamineOn S:1/15; Latch B3:0/0", "ExamineOn B3:0/1; Energize B3:0/2", "EndOfFile"});
    B3() = 0x0004;  // output on before the prescan
    plc->SetRun();
    EXPECT_TRUE(Bit(0)) << "the first scan sees S:1/15";
    EXPECT_FALSE(Bit(2)) << "the prescan cleared the output";
    EXPECT_EQ(S(1) & 0x8000, 0u);
    EXPECT_EQ(S(1) & 0x1F, 6u);
}

TEST_F(EngineTest, LimitedRangeEndsWithoutEndInstruction) {
    std::vector<std::string> l;
    for (int i = 0; i < 8; ++i) l.push_back("Latch B3:0/" + std::to_string(i));
    l.push_back("EndOfFile");
    SetRungs(2, l);
    plc->m_mainfirstrung = 2;
    plc->m_mainlastrung = 5;
    plc->m_speed = 100;
    plc->m_mode = MODE_RUN;
    FinishScan();
    EXPECT_EQ(B3(), 0b00111100);
}

TEST_F(EngineTest, SubroutineFileDoesNotRunPastItsLastRung) {
    // File 3 has no end instruction: its range ends with its own last rung, and the bytes
    // behind it are never run.
    olvtest::AssembledFile sub = olvtest::AssembleFile({"Latch B3:0/5", "EndOfRung"});
    sub.code.push_back(0x3A);  // trailing byte past the last rung
    SetCode(3, sub.code, sub.rungs);
    SetRungs(2, {"CallSubroutine 3", "Latch B3:0/6", "EndOfFile"});
    SingleScan();
    EXPECT_TRUE(Bit(5));
    EXPECT_FALSE(Bit(6)) << "end of the subroutine's range ends the pass";
    EXPECT_TRUE(notice.shown.empty());
}

TEST_F(EngineTest, MinorBitAtEndOfPassFaultsWithWhereItWasSet) {
    // Rung 2, position 1 latches S:5/0, the overflow trap.
    SetRungs(2, {"Latch B3:0/0", "Nop3D", "Nop3D; Latch S:5/0", "EndOfFile"});
    plc->m_mode = MODE_RUN;
    plc->m_speed = 100;
    FinishScan();
    ASSERT_EQ(notice.shown.size(), 1u);
    EXPECT_EQ(notice.shown[0].index, FAULT_MINOR_AT_END);
    EXPECT_EQ(notice.shown[0].file, 2);
    EXPECT_EQ(notice.shown[0].rung, 2);
    EXPECT_EQ(notice.shown[0].position, 1);
    EXPECT_EQ(S(6), 0x20u);
    EXPECT_EQ(plc->m_mode, MODE_FAULT);
    EXPECT_EQ(FaultNestingMark(), 0);
}

TEST_F(EngineTest, FaultModeReturnsToHaltWhenTheMajorBitIsCleared) {
    SetRungs(2, CountingProgram(2));
    plc->m_mode = MODE_FAULT;
    S(1) |= 0x2000;
    Tick();
    EXPECT_EQ(plc->m_mode, MODE_FAULT);
    S(1) &= ~0x2000;
    Tick();
    EXPECT_EQ(plc->m_mode, MODE_HALT);
}

TEST_F(EngineTest, StatusClocksAdvanceByElapsedTimeWithRemainders) {
    SetRungs(2, CountingProgram(2));
    plc->m_mode = MODE_HALT;
    S(4) = 0;
    // Scan time is accounted per instruction; drive AccountScanTime directly.
    plc->UpdateClocks();
    for (int i = 0; i < 10; ++i) {
        clock.Advance(4);
        plc->AccountScanTime();
    }
    EXPECT_EQ(S(4), 4u) << "40 ms in steps of 4 ms";
    EXPECT_EQ(S(3) & 0xFF, 4u);
    EXPECT_EQ(S(35), 40u);
}

TEST_F(EngineTest, Tier1KeepsOnlyTheLowByteOfTheFreeClock) {
    Load(kTier1);
    S(4) = 0x12FF;
    plc->UpdateClocks();
    clock.Advance(20);
    plc->AccountScanTime();
    EXPECT_EQ(S(4), 0x1201u);
}

TEST_F(EngineTest, ClocksStayMonotonicAcrossModeChanges) {
    SetRungs(2, CountingProgram(2));
    plc->UpdateClocks();
    clock.Advance(2500);
    plc->UpdateClocks();
    EXPECT_EQ(plc->m_msclock, 2500u);
    EXPECT_EQ(plc->m_secclock, 2u);
    plc->SetRun();  // restarts the measurement, not the clocks
    clock.Advance(700);
    plc->UpdateClocks();
    EXPECT_EQ(plc->m_msclock, 3200u);
    EXPECT_EQ(plc->m_secclock, 3u) << "the 500 ms left over carry with the next 700";
}

TEST_F(EngineTest, SecondsCarryByTheTimeThatPassed) {
    plc->UpdateClocks();
    clock.Advance(3600);
    plc->UpdateClocks();
    EXPECT_EQ(plc->m_secclock, 3u);
    EXPECT_EQ(plc->m_msremainder, 600);
    clock.Advance(400);
    plc->UpdateClocks();
    EXPECT_EQ(plc->m_secclock, 4u);
    EXPECT_EQ(plc->m_msremainder, 0);
}

class RealTimeClockTest : public EngineTest {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        m_oldTz = tz ? tz : "";
        m_hadTz = tz != nullptr;
        setenv("TZ", "UTC0", 1);
        tzset();
        EngineTest::SetUp();
    }
    void TearDown() override {
        EngineTest::TearDown();
        if (m_hadTz)
            setenv("TZ", m_oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    void SetRtc(int y, int mo, int d, int h, int mi, int s) {
        S(37) = static_cast<uint16_t>(y), S(38) = static_cast<uint16_t>(mo), S(39) = static_cast<uint16_t>(d);
        S(40) = static_cast<uint16_t>(h), S(41) = static_cast<uint16_t>(mi), S(42) = static_cast<uint16_t>(s);
    }
    std::string m_oldTz;
    bool m_hadTz = false;
};

TEST_F(RealTimeClockTest, AdvancesByTheSecondsThatPassedAcrossMidnightAndYear) {
    SetRtc(2025, 12, 31, 23, 59, 58);
    plc->UpdateClocks();
    clock.Advance(3500);
    plc->UpdateClocks();
    EXPECT_EQ(S(37), 2026u);
    EXPECT_EQ(S(38), 1u);
    EXPECT_EQ(S(39), 1u);
    EXPECT_EQ(S(40), 0u);
    EXPECT_EQ(S(41), 0u);
    EXPECT_EQ(S(42), 1u);
    EXPECT_EQ(S(53), 4u) << "1 January 2026 is a Thursday";
}

TEST_F(RealTimeClockTest, AllZeroTakesThePcsTime) {
    SetRtc(0, 0, 0, 0, 0, 0);
    plc->UpdateClocks();
    const std::time_t before = std::time(nullptr);
    clock.Advance(1000);
    plc->UpdateClocks();
    const std::time_t after = std::time(nullptr);
    std::tm lo{}, hi{};
    gmtime_r(&before, &lo);
    gmtime_r(&after, &hi);
    EXPECT_GE(S(37), lo.tm_year + 1900);
    EXPECT_LE(S(37), hi.tm_year + 1900);
}

TEST_F(RealTimeClockTest, OnlyMillisecondClockProcessorsKeepIt) {
    // Type 26 has a 33-word status file: the clock words lie outside it and must stay untouched
    // (the sanitizer reports any write there).
    Load(kType26);
    ASSERT_EQ(plc->GetDataFile(2).m_wsize, 66);
    plc->UpdateClocks();
    clock.Advance(5000);
    plc->UpdateClocks();
    EXPECT_EQ(plc->m_secclock, 5u);
}

struct WatchdogCase {
    const char* label;
    int32_t option;
    uint8_t preset;    // S:3 high byte
    uint32_t spentMs;  // time the rung takes
    bool fires;
};

TEST_F(EngineTest, WatchdogFiresOnlyWhenArmedAndExceeded) {
    const WatchdogCase cases[] = {
        {"normal: 5 x 10 ms, 60 ms spent", engine::WATCHDOG_NORMAL, 5, 60, true},
        {"normal: 5 x 10 ms, 40 ms spent", engine::WATCHDOG_NORMAL, 5, 40, false},
        {"times 10: 5 x 100 ms, 60 ms spent", engine::WATCHDOG_TIMES_10, 5, 60, false},
        {"times 10: 1 x 100 ms, 120 ms spent", engine::WATCHDOG_TIMES_10, 1, 120, true},
        {"disabled", engine::WATCHDOG_DISABLE, 1, 500, false},
        {"preset 0", engine::WATCHDOG_NORMAL, 0, 500, false},
    };
    for (const WatchdogCase& c : cases) {
        SCOPED_TRACE(c.label);
        Load(kTier3);
        notice.shown.clear();
        SetRungs(2, {"Nop3D", "EndOfFile"});
        engine::SetWatchdogOption(c.option);
        S(3) = static_cast<uint16_t>(c.preset << 8);
        plc->m_mode = MODE_RUN;
        plc->m_rungstart = 1;
        plc->StartProgramFile(2);
        // Every reading of this clock is `step` ms later. Arming takes the first reading and the
        // end of the rung the next, so the rung spends one step on the watchdog.
        struct Stepper : platform::ITickClock {
            uint32_t now = 5000, step = 0;
            uint32_t Now() override { return now += step; }
        } stepper;
        stepper.step = c.spentMs;
        platform::SetTickClock(&stepper);
        plc->RunRung();
        platform::SetTickClock(&clock);
        const bool fired = !notice.shown.empty() && notice.shown[0].index == FAULT_WATCHDOG;
        EXPECT_EQ(fired, c.fires);
        if (c.fires) {
            EXPECT_EQ(S(6), 0x22u);
        }
    }
}

// A clock that moves on by `step` ms at every reading.
struct SteppingClock : platform::ITickClock {
    explicit SteppingClock(uint32_t s) : step(s) {}
    uint32_t now = 5000, step;
    uint32_t Now() override { return now += step; }
};

// The watchdog counts the time of a rung that never ends and of a loop that never reaches the
// end of a rung, however seldom the scan reads the clock.
TEST_F(EngineTest, WatchdogFiresInsideALongRungAndInAJumpLoop) {
    // Long enough for several readings however many instructions lie between two of them.
    const int longRungLength = 8 * engine::kInstructionsPerClockReading;
    std::string longRung;
    for (int i = 0; i < longRungLength; ++i) longRung += "Nop3D; ";
    struct Case {
        const char* label;
        std::vector<std::string> rungs;
        bool wholeScan;
    } cases[] = {
        {"long rung", {longRung, "EndOfFile"}, false},
        {"jump loop without an end of rung", {"Label 1; Nop3D; Jump 1", "EndOfFile"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Load(kTier3);
        notice.shown.clear();
        SetRungs(2, c.rungs);
        engine::SetWatchdogOption(engine::WATCHDOG_NORMAL);
        S(3) = static_cast<uint16_t>(5 << 8);  // 50 ms
        plc->m_mode = MODE_RUN;
        plc->m_rungstart = 1;
        SteppingClock stepping(10);
        platform::SetTickClock(&stepping);
        if (c.wholeScan) {
            engine::ScanOnce(*plc);
        } else {
            plc->StartProgramFile(2);
            plc->RunRung();
        }
        platform::SetTickClock(&clock);
        ASSERT_EQ(notice.shown.size(), 1u);
        EXPECT_EQ(notice.shown[0].index, FAULT_WATCHDOG);
        EXPECT_EQ(notice.shown[0].rung, 0) << "fired before the rung ended";
        EXPECT_LT(notice.shown[0].position, longRungLength);
    }
}

TEST_F(EngineTest, ApplyInputForcesOrsAndMasksEachWordAndStaysInTheFile) {
    AddDataFile(1, FT_INPUT, 2);
    uint16_t* in = plc->GetDataFile(1).m_start.get();
    in[0] = 0x00F0;
    in[1] = 0xFFFF;
    // Three pairs but only two input words.
    plc->m_inforce = {0x000F, 0x00FF, 0x0000, 0x0F0F, 0xFFFF, 0xFFFF};
    plc->m_inforcelen = 12;
    EXPECT_EQ(plc->ApplyInputForces(), 6);
    EXPECT_EQ(in[0], 0x00FFu);
    EXPECT_EQ(in[1], 0x0F0Fu);
}

TEST_F(EngineTest, EndOfScanAppliesForcesOnlyWhenInstalledAndEnabled) {
    AddDataFile(1, FT_INPUT, 1);
    uint16_t* in = plc->GetDataFile(1).m_start.get();
    plc->m_inforce = {0x0001, 0xFFFF};
    plc->m_inforcelen = 4;
    SetRungs(2, CountingProgram(1));
    S(1) = static_cast<uint16_t>((S(1) & ~0x60) | 0x40);  // installed, not enabled
    SingleScan();
    EXPECT_EQ(in[0], 0u);
    S(1) |= 0x20;
    SingleScan();
    EXPECT_EQ(in[0], 1u);
}

}  // namespace
