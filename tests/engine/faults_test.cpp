// Major faults, the fault routine, breakpoints, timed interrupts and the counter service.
#include "engine/executor.h"
#include "engine/opcode_info.h"
#include "engine_fixture.h"
#include "platform/strings/string_table.h"

using namespace image;

using namespace enginetest;
using engine::CRunTimeException;
using engine::FaultNestingMark;

namespace {

// Text set to null means the string table is not checked for that index.
struct FaultRow {
    int32_t index;
    uint16_t code;  // 0: S:6 keeps its value
    const char* text;
};

// Each index must be thrown back as a CRunTimeException with the same index, set S:1 bit 13, put
// the station in fault mode and leave the nesting mark at 0. Indexes 23 and -1, which have no
// text, still store 0x14.
TEST_F(EngineTest, EveryFaultIndexStoresItsCodeAndNamesItsText) {
    const FaultRow rows[] = {
        {0, 0x14, "An Unknown Fault Has Occurred"},
        {1, 0x14, "An attempt was made to execute an invalid Program file"},
        {2, 0x31, "An attempt was made to execute an invalid Opcode"},
        {3, 0x14, "An Invalid direct instruction parameter was decoded"},
        {4, 0x2A, "An Indexed address was out of range"},
        {5, 0x32, "A File POS value was out of range"},
        {6, 0x33, "A File LEN value was out of range"},
        {7, 0x34, "A NEGATIVE Timer Accum value was encountered"},
        {8, 0x14, "Rung contains too many nested branches"},
        {9, 0, "A Breakpoint was executed"},
        {10, 0, "A (TRUE) Breakpoint was executed"},
        {11, 0, "A (FALSE) Breakpoint was executed"},
        {12, 0x22, "The Watch Dog Timer (S28) has timed out"},
        {13, 0x30, "Too many nested subroutine calls."},
        {14, 0x19, "No LBL was found for a JMP instruction"},
        {15, 0x20, "Minor Fault was set at end of scan"},
        {16, 0x37, "Invalid presets loaded to HSC"},
        {17, 0x29, "Index address outside of data file space"},
        {18, 0x2B, "Indirect file number doesn't match file type of prefix or doesn't exist."},
        {19, 0x2C, "Indirect element reference exceeds data file length"},
        {20, 0x2D, "Indirect subelement reference of I/O slot does not exist"},
        {21, 0x3B, "PTO instruction is executed in the error state"},
        {22, 0x3C, "PWM instruction is executed in the error state"},
        {23, 0x14, nullptr},
        {-1, 0x14, nullptr},
    };
    for (const FaultRow& r : rows) {
        SCOPED_TRACE(r.index);
        // No row expects 0x7777, so an S:6 left unchanged can be told apart from one that was
        // written.
        S(6) = 0x7777;
        // 6 has bit 13 clear, so the later check sees that the fault set it.
        S(1) = 6;
        plc->m_mode = MODE_RUN;
        // -100 is no index in the table, so a call that throws nothing fails the comparison.
        int32_t thrown = -100;
        try {
            plc->RaiseMajorFault(r.index);
        } catch (const CRunTimeException& e) {
            thrown = e.m_index;
        }
        EXPECT_EQ(thrown, r.index);
        EXPECT_EQ(S(6), r.code ? r.code : 0x7777u);
        EXPECT_TRUE(S(1) & 0x2000);
        EXPECT_EQ(plc->m_mode, MODE_FAULT);
        EXPECT_EQ(FaultNestingMark(), 0);
        if (r.text) {
            const char* text = platform::FindString(FaultTextId(r.index));
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, r.text);
        }
    }
}

// A program that raises a fault in its middle rungs; the rung before latches B3:0/0 and the
// rung after B3:0/2.
struct ProgramFault {
    const char* label;
    uint8_t proctype;
    // One assembled rung per string; ';' separates instructions within a rung.
    std::vector<std::string> middle;
    int32_t otherFile;  // 0 or the file that gets `other`
    std::vector<std::string> other;
    int32_t index;
    uint16_t code;
};

// Each case frames its middle rungs between a rung that latches B3:0/0 and one that latches
// B3:0/2. It expects one notice with the case's index and code, fault mode, B3:0/0 set but B3:0/2
// clear, and the frame pointer matching the frame at the current depth.
TEST_F(EngineTest, RunTimeFaultsOfTheProgramFlowExecutors) {
    // Nine branches opened in one rung and never closed.
    const std::string nine =
        "BranchStart 0;BranchStart 0;BranchStart 0;BranchStart 0;BranchStart 0;"
        "BranchStart 0;BranchStart 0;BranchStart 0;BranchStart 0";
    const ProgramFault cases[] = {
        {"invalid opcode 0x03", kTier3, {"Invalid03"}, 0, {}, FAULT_BAD_OPCODE, 0x31},
        {"invalid opcode 0xD0", kTier3, {"InvalidD0"}, 0, {}, FAULT_BAD_OPCODE, 0x31},
        {"nine nested branches", kTier3, {nine}, 0, {}, FAULT_BRANCH_NESTING, 0x14},
        // The call runs file 3, whose label 7 is then known, but only in file 3.
        {"jump to a label of another file",
         kTier3,
         {"CallSubroutine 3", "Jump 7"},
         3,
         {"Label 7", "EndOfFile"},
         FAULT_NO_LABEL,
         0x19},
        {"call of a file that is not a ladder file",
         kTier3,
         {"CallSubroutine 9"},
         0,
         {},
         FAULT_BAD_PROGRAM_FILE,
         0x14},
        {"calls nested past 4 on tier 1",
         kTier1,
         {"CallSubroutine 3"},
         3,
         {"CallSubroutine 3", "EndOfFile"},
         FAULT_CALL_NESTING,
         0x30},
        {"negative off-delay accumulator", kTier3, {"OffDelayTimer T4:0"}, 0, {}, FAULT_NEGATIVE_ACCUM, 0x34},
    };
    for (const ProgramFault& c : cases) {
        SCOPED_TRACE(c.label);
        // Load rebuilds the station, but the notice object outlives it, so notice is cleared by
        // hand.
        Load(c.proctype);
        notice.shown.clear();
        if (c.otherFile) SetRungs(c.otherFile, c.other);
        std::vector<std::string> rungs = {"Latch B3:0/0"};
        rungs.insert(rungs.end(), c.middle.begin(), c.middle.end());
        rungs.push_back("Latch B3:0/2");
        rungs.push_back("EndOfFile");
        SetRungs(2, rungs);
        plc->m_speed = 100;
        plc->m_mode = MODE_RUN;
        // Written for every case, but only the off-delay case reads it.
        T4(0)[2] = 0x8000;  // negative ACC for the off-delay case
        // Stops as soon as the mode leaves run, after at most 20 ticks; a case that never faults
        // fails on the notice count instead of running on.
        for (int i = 0; i < 20 && plc->m_mode == MODE_RUN; ++i) Tick();
        ASSERT_EQ(notice.shown.size(), 1u);
        EXPECT_EQ(notice.shown[0].index, c.index);
        EXPECT_EQ(S(6), c.code);
        EXPECT_EQ(plc->m_mode, MODE_FAULT);
        EXPECT_TRUE(Bit(0));
        EXPECT_FALSE(Bit(2)) << "nothing runs after the fault";
        EXPECT_EQ(FaultNestingMark(), 0);
        EXPECT_EQ(plc->m_exec.m_frame, &plc->m_exec.m_frames[plc->m_exec.m_depth]);
    }
}

// File 3 calls itself on every pass. On this group (kTier3, chosen in SetUp) the call-nesting
// fault comes with the depth at 8, whereas the tier-1 case above faults past 4.
TEST_F(EngineTest, CallDepthLimitIsEightOnStatusInterruptProcessors) {
    SetRungs(3, {"Latch B3:1/0; CallSubroutine 3", "EndOfFile"});  // calls itself
    SetRungs(2, {"CallSubroutine 3", "EndOfFile"});
    SingleScan();
    ASSERT_EQ(notice.shown.size(), 1u);
    EXPECT_EQ(notice.shown[0].index, FAULT_CALL_NESTING);
    EXPECT_EQ(plc->m_exec.m_depth, 8);
    EXPECT_EQ(plc->m_exec.m_frame, &plc->m_exec.m_frames[8]);
}

// There is no file 9, so the first tick faults and stops scanning. The second tick must add no
// notice.
TEST_F(EngineTest, MainFileThatIsNotLadderFaultsInTheSliceAndIsReported) {
    plc->m_mainfile = 9;  // no such file
    plc->m_mode = MODE_RUN;
    Tick();
    ASSERT_EQ(notice.shown.size(), 1u);
    EXPECT_EQ(notice.shown[0].index, FAULT_BAD_PROGRAM_FILE);
    EXPECT_EQ(plc->m_mode, MODE_FAULT);
    EXPECT_EQ(plc->m_scanning, 0);
    Tick();
    EXPECT_EQ(notice.shown.size(), 1u) << "fault mode scans no more";
}

// --- the fault routine (status-file interrupt processors, S:29) ---

class FaultRoutineTest : public EngineTest {
protected:
    // File 4 is the fault routine; when `clears` it unlatches S:1/13. It latches B3:1/0 and ends.
    void Routine(bool clears) {
        // Only the clearing routine unlatches the S:1/13 bit that the fault set, and that is what
        // lets the scan go on. S:29 names file 4 as the routine.
        if (clears)
            SetRungs(4, {"Latch B3:1/0", "Unlatch S:1/13", "EndOfFile"});
        else
            SetRungs(4, {"Latch B3:1/0", "EndOfFile"});
        S(29) = 4;
    }
};

// The fault is raised at rung 0 of file 3. After the routine clears it, the rest of that rung and
// the main file's next rung both run, and no notice is shown.
TEST_F(FaultRoutineTest, ClearedFaultLetsTheScanGoOnWhereItStood) {
    Routine(true);
    // Main: rung 0 calls file 3; file 3 faults (invalid opcode) then latches B3:0/3 and returns;
    // main goes on with rung 1.
    SetRungs(3, {"Invalid04; Latch B3:0/3", "EndOfFile"});
    SetRungs(2, {"CallSubroutine 3", "Latch B3:0/1", "EndOfFile"});
    plc->m_mode = MODE_RUN;
    plc->m_speed = 100;
    FinishScan();
    EXPECT_TRUE(plc->GetDataFile(3).m_start[1] & 1) << "the routine ran";
    EXPECT_TRUE(Bit(3)) << "the faulting instruction's rung finished in the subroutine";
    EXPECT_TRUE(Bit(1)) << "the main file resumed after the call";
    EXPECT_TRUE(notice.shown.empty());
    EXPECT_EQ(plc->m_mode, MODE_RUN);
    // S:6 keeps the fault code even though the routine cleared the fault.
    EXPECT_EQ(S(6), 0x31u);
    EXPECT_EQ(S(20), 0u);
    EXPECT_EQ(S(21), 3u) << "rung and file of the fault";
    EXPECT_EQ(FaultNestingMark(), 0);
}

// The false MasterControl in rung 1 opens a zone, and Invalid06 faults inside it. The routine's
// latch must still take effect, and no zone may be left open after the scan.
TEST_F(FaultRoutineTest, RoutineRunsWithoutPrescanAndOutsideTheMasterControlZone) {
    Routine(true);
    SetRungs(2, {
                    "MasterControl",                    // a true rung: no zone
                    "ExamineOn B3:0/9; MasterControl",  // false: a zone begins
                    "Invalid06",                        // faults inside the zone
                    "MasterControl",                    // the zone ends
                    "EndOfFile",
                });
    plc->m_mode = MODE_RUN;
    plc->m_speed = 100;
    FinishScan();
    EXPECT_TRUE(plc->GetDataFile(3).m_start[1] & 1) << "the routine's latch saw a true rung";
    EXPECT_EQ(plc->m_mcrzone, 0);
}

// The routine runs but leaves S:1/13 set, so the station goes to fault, and the one notice carries
// the original bad-opcode index.
TEST_F(FaultRoutineTest, RoutineLeavingTheBitSetGoesToFaultWithTheFirstIndex) {
    Routine(false);
    SetRungs(2, {"Invalid07", "EndOfFile"});
    plc->m_mode = MODE_RUN;
    Tick();
    ASSERT_EQ(notice.shown.size(), 1u);
    EXPECT_EQ(notice.shown[0].index, FAULT_BAD_OPCODE);
    EXPECT_EQ(plc->m_mode, MODE_FAULT);
    EXPECT_TRUE(plc->GetDataFile(3).m_start[1] & 1);
    EXPECT_EQ(FaultNestingMark(), 0);
}

// S:29 points at a file that does not exist. The notice reports the bad program file, S:6 keeps
// the first fault's code, and the call depth is back at 0.
TEST_F(FaultRoutineTest, RoutineFileThatIsNotLadderIsANestedFault) {
    S(29) = 9;
    SetRungs(2, {"Invalid07", "EndOfFile"});
    plc->m_mode = MODE_RUN;
    Tick();
    ASSERT_EQ(notice.shown.size(), 1u);
    EXPECT_EQ(notice.shown[0].index, FAULT_BAD_PROGRAM_FILE);
    EXPECT_EQ(S(6), 0x31u) << "the first fault's code";
    EXPECT_EQ(FaultNestingMark(), 0);
    EXPECT_EQ(plc->m_exec.m_depth, 0);
}

// On tier 1 the fault goes straight to fault mode, and file 4's latch never takes effect.
TEST_F(FaultRoutineTest, ProcessorsWithoutStatusInterruptsHaveNoRoutine) {
    Load(kTier1);
    SetRungs(4, {"Latch B3:1/0", "EndOfFile"});
    SetRungs(2, {"Invalid07", "EndOfFile"});
    plc->m_mode = MODE_RUN;
    Tick();
    EXPECT_EQ(plc->m_mode, MODE_FAULT);
    EXPECT_FALSE(plc->GetDataFile(3).m_start[1] & 1);
}

// --- breakpoints ---

class BreakpointTest : public EngineTest {
protected:
    // Each rung copies one bit of B3:0 into the next bit, so a rung's truth is chosen through bits
    // 0, 2 and 4.
    void SetUp() override {
        EngineTest::SetUp();
        SetRungs(2, {
                        "ExamineOn B3:0/0; Energize B3:0/1",
                        "ExamineOn B3:0/2; Energize B3:0/3",
                        "ExamineOn B3:0/4; Energize B3:0/5",
                        "EndOfFile",
                    });
        plc->m_speed = 100;
    }
    void Slot(int i, int rung, int cond, int count, int active = 1) {
        // The program file is always 2. The count fills two fields, one of which is the
        // m_remaining that the tests read back.
        plc->m_breakpoints[i] = BreakpointEntry{2, rung, cond, count, count, active};
    }
    // Runs whole scans in run mode until a breakpoint fires; returns the scans run.
    int ScansUntilBreak(int limit) {
        // Each scan sets run mode and ticks at most ten times. It returns the scan number once the
        // mode becomes one-rung, moves on to the next scan when scanning stops, and returns 0 if
        // no breakpoint fires within the limit.
        for (int scan = 1; scan <= limit; ++scan) {
            plc->m_mode = MODE_RUN;
            for (int t = 0; t < 10; ++t) {
                Tick();
                if (plc->m_mode == MODE_ONERUNG) return scan;
                if (!plc->m_scanning) break;
            }
        }
        return 0;
    }
};

// A count of 3 fires on the third scan and reloads m_remaining to 3, so the second call also takes
// 3 scans. Slot 0 is reported as bpslot 1, and each hit gives its own notice.
TEST_F(BreakpointTest, CountThreeAlwaysFiresEveryThirdPass) {
    Slot(0, 1, BP_ALWAYS, 3);
    EXPECT_EQ(ScansUntilBreak(10), 3);
    EXPECT_EQ(plc->m_breakpoints[0].m_remaining, 3);
    EXPECT_EQ(ScansUntilBreak(10), 3);
    ASSERT_EQ(notice.shown.size(), 2u);
    EXPECT_EQ(notice.shown[1].index, FAULT_BREAKPOINT);
    EXPECT_EQ(notice.shown[1].bpslot, 1);
    EXPECT_EQ(notice.shown[1].bpfile, 2);
    EXPECT_EQ(notice.shown[1].bprung, 1);
}

struct ConditionCase {
    const char* label;
    int cond;
    bool rungTrue;
    bool fires;
};

// The breakpoint sits on rung 1, whose truth follows B3:0/2 (0x0004), with a count of 1. SetUp
// runs again for each case to reset the station. Condition 7 never fires, even on a true rung.
TEST_F(BreakpointTest, ConditionsCountOnlyMatchingRungEnds) {
    const ConditionCase cases[] = {
        {"TRUE on a false rung", BP_TRUE, false, false},
        {"TRUE on a true rung", BP_TRUE, true, true},
        {"FALSE on a false rung", BP_FALSE, false, true},
        {"FALSE on a true rung", BP_FALSE, true, false},
        {"ALWAYS", BP_ALWAYS, false, true},
        {"unknown condition 7", 7, true, false},
    };
    for (const ConditionCase& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        Slot(0, 1, c.cond, 1);
        B3() = c.rungTrue ? 0x0004 : 0;
        EXPECT_EQ(ScansUntilBreak(2) != 0, c.fires);
    }
}

// Counts of 0 and -5 both fire on the first scan, and m_remaining reads 1 afterwards.
TEST_F(BreakpointTest, CountBelowOneCountsAsOne) {
    Slot(0, 2, BP_ALWAYS, 0);
    EXPECT_EQ(ScansUntilBreak(3), 1);
    EXPECT_EQ(plc->m_breakpoints[0].m_remaining, 1);
    Slot(0, 2, BP_ALWAYS, -5);
    EXPECT_EQ(ScansUntilBreak(3), 1);
}

// Nine slots with a count of 1000 cannot fire within two scans, so the tenth, on rung 2, fires
// first and is reported as bpslot 10. In the second part, slot 0 with file 0 counts as free and
// hides slot 1.
TEST_F(BreakpointTest, TenSlotsAreTestedAndAFreeSlotEndsTheList) {
    for (int i = 0; i < 9; ++i) Slot(i, 0, BP_ALWAYS, 1000);
    Slot(9, 2, BP_ALWAYS, 1);
    EXPECT_EQ(ScansUntilBreak(2), 1);
    EXPECT_EQ(notice.shown.back().bpslot, 10);
    // A free slot in front hides the ones behind it.
    SetUp();
    Slot(0, 2, BP_ALWAYS, 1);
    plc->m_breakpoints[0].m_file = 0;
    Slot(1, 2, BP_ALWAYS, 1);
    EXPECT_EQ(ScansUntilBreak(2), 0);
}

// A slot with active 0, or m_nobreak set, stops a breakpoint that would otherwise fire on the
// first scan.
TEST_F(BreakpointTest, InactiveSlotAndSuppressedBreakpointsNeverFire) {
    Slot(0, 1, BP_ALWAYS, 1, 0);
    EXPECT_EQ(ScansUntilBreak(2), 0);
    Slot(0, 1, BP_ALWAYS, 1);
    plc->m_nobreak = 1;
    EXPECT_EQ(ScansUntilBreak(2), 0);
}

TEST_F(BreakpointTest, NoBreakpointFiresInTestContinuous) {
    Slot(0, 1, BP_ALWAYS, 1);
    plc->m_mode = MODE_TESTCONTINUOUS;
    for (int i = 0; i < 10; ++i) Tick();
    EXPECT_EQ(plc->m_mode, MODE_TESTCONTINUOUS);
    EXPECT_TRUE(notice.shown.empty());
}

// B3:0 = 1 makes rung 0 true before the breakpoint on rung 1 fires. S:1's low five bits then hold
// 9, the breakpoint fault index.
TEST_F(BreakpointTest, HitInRunStopsWhereItStandsWithoutPrescan) {
    Slot(0, 1, BP_ALWAYS, 1);
    B3() = 0x0001;  // rung 0 energizes B3:0/1
    ASSERT_EQ(ScansUntilBreak(1), 1);
    EXPECT_EQ(plc->m_mode, MODE_ONERUNG);
    EXPECT_EQ(S(1) & 0x1F, 9u);
    EXPECT_TRUE(Bit(1)) << "no prescan cleared the outputs";
    EXPECT_EQ(plc->m_exec.m_frame->m_rung, 2u) << "stepping goes on with the next rung";
    EXPECT_EQ(plc->m_breakhit, 1);
    EXPECT_EQ(world.host.With("advise TEST.01 BreakState").size(), 1u);
    EXPECT_EQ(world.host.With("advise TEST.01 Mode").size(), 1u) << "the mode change is advised";
    B3() |= 0x0010;
    // B3:0/4 was just set, so the single step through rung 2 energizes B3:0/5.
    plc->SetOneRung();  // one step: rung 2
    EXPECT_TRUE(Bit(5));
    EXPECT_EQ(plc->m_exec.m_frame->m_rung, 3u);
    // The first tick after leaving one-rung mode advises BreakState once more.
    const std::size_t advised = world.host.With("advise TEST.01 BreakState").size();
    // Leaving one-rung mode for halt: the next tick advises BreakState once more and clears
    // m_breakhit.
    plc->m_mode = MODE_HALT;
    Tick();
    EXPECT_EQ(world.host.With("advise TEST.01 BreakState").size(), advised + 1);
    EXPECT_EQ(plc->m_breakhit, 0);
}

// The first SetOneRung only prepares rung 0. The second runs it and hits the breakpoint, and rung
// 1 must not run even though B3:0/2 is set.
TEST_F(BreakpointTest, HitWhileSteppingDoesNotRunAnotherRung) {
    Slot(0, 0, BP_ALWAYS, 1);
    plc->SetOneRung();  // prepares stepping at rung 0
    B3() = 0x0001 | 0x0004;
    plc->SetOneRung();  // steps rung 0, which hits the breakpoint
    EXPECT_TRUE(Bit(1));
    EXPECT_FALSE(Bit(3)) << "rung 1 was not run as well";
    EXPECT_EQ(plc->m_exec.m_frame->m_rung, 1u);
    EXPECT_EQ(plc->m_mode, MODE_ONERUNG);
}

// --- timed interrupts and the counter service ---

TEST_F(EngineTest, StatusFileInterruptRunsAtTheFirstScanEndAfterItsSetPoint) {
    // File 5 is the interrupt routine and the set point is 5 × 10 = 50 ms. After ticks of 0, 30
    // and 30 ms, the elapsed time is 30 ms (below 50, no run) and then 60 ms (past 50, so it runs
    // at that scan's end).
    SetRungs(5, {"Latch B3:1/0", "EndOfFile"});
    SetRungs(2, {"Nop3D", "EndOfFile"});
    S(31) = 5;
    S(30) = 5;  // 5 x 10 ms
    S(2) |= 0x0002;
    plc->m_mode = MODE_RUN;
    plc->m_speed = 1000;  // a whole scan each tick
    Tick(0);              // starts the clock measurement; 0 ms elapsed
    EXPECT_EQ(plc->GetDataFile(3).m_start[1], 0u);
    Tick(30);
    EXPECT_EQ(plc->GetDataFile(3).m_start[1], 0u);
    Tick(30);
    EXPECT_EQ(plc->GetDataFile(3).m_start[1], 1u);
    EXPECT_EQ(S(2) & 0x0004, 0u) << "executing bit cleared afterwards";
    EXPECT_EQ(plc->m_stielapsed, 0);
}

// With 0x0400 also set in S:2, the same set point of 5 counts in milliseconds, so one 6 ms tick is
// enough.
TEST_F(EngineTest, StatusFileInterruptSetPointInMilliseconds) {
    SetRungs(5, {"Latch B3:1/0", "EndOfFile"});
    SetRungs(2, {"Nop3D", "EndOfFile"});  // time is measured after each instruction
    S(31) = 5;
    S(30) = 5;
    S(2) |= 0x0002 | 0x0400;
    plc->m_mode = MODE_RUN;
    plc->m_speed = 1000;
    Tick(0);
    Tick(6);
    EXPECT_EQ(plc->GetDataFile(3).m_start[1], 1u);
}

class FunctionFileTest : public EngineTest {
protected:
    // A function-file processor: file 6 is the routine that the STI and counter elements name, and
    // it latches B3:1/0.
    void SetUp() override {
        Load(k2800);
        SetRungs(2, {"Nop3D", "EndOfFile"});  // time is measured after each instruction
        SetRungs(6, {"Latch B3:1/0", "EndOfFile"});
        plc->m_mode = MODE_RUN;
        plc->m_speed = 1000;  // a whole scan each tick
    }
};

// m_sti[3] stays 0, so there is no set point: TIE (0x0010) is cleared and the file never runs.
TEST_F(FunctionFileTest, StiWithoutSetPointClearsTieAndNeverRuns) {
    plc->m_sti.assign(4, 0);
    plc->m_sti[0] = 6;
    plc->m_sti[2] = 0x0012;  // UIE, TIE
    Tick(0);
    Tick(500);
    EXPECT_EQ(plc->m_sti[2] & 0x0010, 0u);
    EXPECT_EQ(plc->GetDataFile(3).m_start[1], 0u);
}

// With a set point of 100 ms, 60 ms elapsed is not enough and 120 ms is.
TEST_F(FunctionFileTest, StiRunsItsFileWhenItsSetPointPassed) {
    plc->m_sti.assign(4, 0);
    plc->m_sti[0] = 6;
    plc->m_sti[2] = 0x0012;
    plc->m_sti[3] = 100;
    EXPECT_EQ(plc->IsTimedInterruptArmed(), 1);
    Tick(0);
    Tick(60);
    EXPECT_EQ(plc->GetDataFile(3).m_start[1], 0u);
    Tick(60);
    EXPECT_EQ(plc->GetDataFile(3).m_start[1], 1u);
    EXPECT_EQ(plc->m_sti[2] & 0x0001, 0u) << "UIX cleared after the run";
}

// With empty function-file buffers no interrupt is armed, and ticking raises no notice.
TEST_F(FunctionFileTest, MissingFunctionFilesAreSkipped) {
    plc->m_sti.clear();
    plc->m_hsc.clear();
    Tick(0);
    Tick(100);
    EXPECT_EQ(plc->IsTimedInterruptArmed(), 0);
    EXPECT_TRUE(notice.shown.empty());
}

// Elements are 18 words apart; both are filled alike, so any servicing of element 1 would show in
// its ACC.
TEST_F(FunctionFileTest, CounterServiceStopsAtTheGroupsElementCount) {
    // The 2800 group has one counter; a second element in the buffer is not serviced.
    plc->m_hsc.assign(36, 0);
    for (int e = 0; e < 2; ++e) {
        uint16_t* h = &plc->m_hsc[18 * e];
        h[0] = 6;       // PFN
        h[2] = 0x0022;  // AS, UIE
        h[4] = 0;       // MOD 0
        h[5] = 10;      // ACC 10
        h[7] = 5;       // HIP 5
    }
    Tick(0);
    uint16_t* h0 = &plc->m_hsc[0];
    // In mode 0, ACC 10 has passed HIP 5.
    EXPECT_EQ(h0[5], 0u) << "ACC reset at the high preset";
    EXPECT_TRUE(h0[3] & 0x2000) << "MD";
    EXPECT_TRUE(h0[3] & 0x8000) << "CU";
    EXPECT_EQ(h0[3] & 0x0200, 0u) << "HPR cleared after the routine";
    EXPECT_EQ(plc->GetDataFile(3).m_start[1], 1u) << "the routine ran";
    EXPECT_EQ(plc->m_hsc[18 + 5], 10u) << "element 1 untouched";
}

struct HscCase {
    const char* label;
    uint16_t mode;
    int32_t acc, hip, lop, ovf, unf;
    uint16_t causes;  // word 3 bits expected
};

// ServiceHscFiles is called directly, without a tick. Only the cause bits under 0x1B00 are
// compared. For example, in mode 3, ACC -200 is below LOP -100, which gives 0x0100.
TEST_F(FunctionFileTest, CounterServiceModesTwoToSevenSetEachCause) {
    const HscCase cases[] = {
        {"high preset", 2, 10, 5, -100, 0, 0, 0x0200},       {"low preset", 3, -200, 5, -100, 0, 0, 0x0100},
        {"overflow", 4, 0, 5, -100, 1, 0, 0x1000},           {"underflow", 7, 0, 5, -100, 0, 1, 0x0800},
        {"mode 8 does nothing", 8, 10, 5, 20, 1, 1, 0x0000},
    };
    for (const HscCase& c : cases) {
        SCOPED_TRACE(c.label);
        plc->m_hsc.assign(18, 0);
        uint16_t* h = plc->m_hsc.data();
        h[0] = 6;
        h[2] = 0x0022;
        h[4] = c.mode;
        // Writes a 32-bit value low word first: -100 becomes 0xFF9C, then 0xFFFF.
        auto put = [h](int w, int32_t v) {
            h[w] = static_cast<uint16_t>(v);
            h[w + 1] = static_cast<uint16_t>(static_cast<uint32_t>(v) >> 16);
        };
        put(5, c.acc), put(7, c.hip), put(9, c.lop), put(11, c.ovf), put(13, c.unf);
        plc->ServiceHscFiles();
        EXPECT_EQ(h[3] & 0x1B00, c.causes);
        EXPECT_TRUE(h[2] & 0x0810) << "FE and CE";
    }
}

}  // namespace

namespace {

TEST_F(FaultRoutineTest, BadOpcodeFaultsAndIsSteppedOverWhenCleared) {
    // The last opcode byte of the table that is no instruction.
    std::string mnemonic;
    // Walks kOpcodeInfo down from its last entry and takes the name of the first Invalid form it
    // finds. After the routine clears the fault, the latch behind that instruction still runs and
    // no notice is shown.
    for (int op = engine::kOpcodeCount - 1; op >= 0 && mnemonic.empty(); --op)
        if (engine::kOpcodeInfo[op].form == engine::OpForm::Invalid)
            mnemonic = std::string(engine::kOpcodeInfo[op].name);
    ASSERT_FALSE(mnemonic.empty());
    Routine(true);
    SetRungs(2, {mnemonic + "; Latch B3:0/3", "EndOfFile"});
    plc->m_mode = MODE_RUN;
    plc->m_speed = 1000;
    FinishScan();
    EXPECT_EQ(S(6), 0x31u);
    EXPECT_TRUE(Bit(3)) << "the instruction after it ran";
    EXPECT_TRUE(notice.shown.empty());
}

}  // namespace
