// Branches, master control, subroutines, end, temporary end, suspend, jump and label, and code
// that is malformed at run time.
#include "engine/code_check.h"
#include "engine_fixture.h"

using namespace image;

using namespace enginetest;

namespace {

class FlowTest : public EngineTest {
protected:
    // Runs the program of file 2 for one whole scan in run mode (first scan from halt).
    void RunScan() {
        plc->m_speed = 1000;
        if (plc->m_mode != MODE_RUN) {
            plc->SetRun();
            olvtest::ExpectInvariants(*plc);
        } else {
            FinishScan();
        }
    }
};

struct BranchCase {
    const char* label;
    bool rung, a, b;
    bool out;
};

TEST_F(FlowTest, TwoLegBranchIsAOrBAndTheRung) {
    const BranchCase cases[] = {
        {"rung true, A", true, true, false, true},
        {"rung true, B", true, false, true, true},
        {"rung true, none", true, false, false, false},
        {"rung false, both", false, true, true, false},
    };
    for (const BranchCase& c : cases) {
        SCOPED_TRACE(c.label);
        Load(kTier3);
        // B3/0 and (B3/1 or B3/2) -> B3/3
        SetRungs(2, {"ExamineOn B3:0/0; BranchStart 0; ExamineOn B3:0/1; BranchNext 0; ExamineOn B3:0/2;"
                     "BranchNext 3; Energize B3:0/3",
                     "EndOfFile"});
        B3() = static_cast<uint16_t>(c.rung | c.a << 1 | c.b << 2);
        RunScan();
        EXPECT_EQ(Bit(3), c.out);
    }
}

TEST_F(FlowTest, BranchBytesWithAnEmptyStack) {
    // A close with nothing open gives 0; a next-leg with nothing open gives 1.
    SetRungs(2, {"BranchNext 3; Energize B3:0/0", "BranchNext 0; Energize B3:0/1", "EndOfFile"});
    B3() = 0x0001;
    RunScan();
    EXPECT_FALSE(Bit(0));
    EXPECT_TRUE(Bit(1));
}

TEST_F(FlowTest, BranchStackEmptiesAtEveryRungEnd) {
    // Eight opens in each rung never add up to nine.
    const std::string eight =
        "BranchStart 0;BranchStart 0;BranchStart 0;BranchStart 0;BranchStart 0;"
        "BranchStart 0;BranchStart 0;BranchStart 0";
    SetRungs(2, {eight, eight, eight, "EndOfFile"});
    RunScan();
    EXPECT_TRUE(notice.shown.empty());
}

TEST_F(FlowTest, FalseMasterControlRungMakesFollowingRungsFalseUntilTheNext) {
    SetRungs(2, {
                    "ExamineOn B3:0/0; MasterControl",  // a zone starts while B3/0 is off
                    "ExamineOn B3:0/1; Energize B3:0/2",
                    "ExamineOn B3:0/1; Energize B3:0/3",
                    "MasterControl",  // the zone ends
                    "ExamineOn B3:0/1; Energize B3:0/4",
                    "EndOfFile",
                });
    B3() = 0x0002 | 0x0004 | 0x0008;  // inputs on, outputs on
    RunScan();
    EXPECT_FALSE(Bit(2));
    EXPECT_FALSE(Bit(3));
    EXPECT_TRUE(Bit(4)) << "after the zone rungs are normal again";
    EXPECT_EQ(plc->m_mcrzone, 0);
    B3() |= 0x0001;  // master control rung true: no zone
    RunScan();
    EXPECT_TRUE(Bit(2));
    EXPECT_TRUE(Bit(3));
}

TEST_F(FlowTest, CallReturnAndEndKeepFramesAndDepthInStep) {
    SetRungs(3, {"Latch B3:0/5", "ExamineOn B3:0/6; Return", "Latch B3:0/7", "EndOfFile"});
    SetRungs(2, {"ExamineOn B3:0/0; CallSubroutine 3", "Latch B3:0/1", "EndOfFile"});
    B3() = 0x0001 | 0x0040;
    RunScan();
    EXPECT_EQ(B3() & 0xA2, 0x22) << "B3/5 and B3/1 latched, return skipped B3/7";
    EXPECT_EQ(plc->m_exec.m_depth, 0);
    B3() = 0x0000;  // call rung false: the subroutine does not run
    RunScan();
    EXPECT_EQ(B3(), 0x0002);
}

TEST_F(FlowTest, ReturnAndTemporaryEndWithAFalseRungDoNothing) {
    SetRungs(2, {"ExamineOn B3:0/0; Return", "ExamineOn B3:0/0; TemporaryEnd", "Latch B3:0/1", "EndOfFile"});
    RunScan();
    EXPECT_TRUE(Bit(1));
}

TEST_F(FlowTest, TemporaryEndInsideASubroutineEndsTheWholeScan) {
    SetRungs(3, {"TemporaryEnd", "EndOfFile"});
    SetRungs(2, {"CallSubroutine 3", "Latch B3:0/1", "EndOfFile"});
    RunScan();
    EXPECT_FALSE(Bit(1));
    EXPECT_EQ(plc->m_exec.m_depth, 0);
    EXPECT_EQ(plc->m_exec.m_frame->m_file, 2) << "the next scan starts in the main file";
}

TEST_F(FlowTest, SuspendRecordsItsIdAndFileAndUnwindsTheCalls) {
    SetRungs(3, {"Nop3D; Suspend 77", "EndOfFile"});
    SetRungs(2, {"CallSubroutine 3", "Latch B3:0/1", "EndOfFile"});
    RunScan();
    EXPECT_EQ(S(7), 77u);
    EXPECT_EQ(S(8), 3u);
    EXPECT_EQ(S(20), 0u);
    EXPECT_EQ(S(21), 3u);
    EXPECT_FALSE(Bit(1));
    EXPECT_EQ(plc->m_exec.m_depth, 0);
    EXPECT_EQ(plc->m_exec.m_frame, &plc->m_exec.m_frames[0]);
    EXPECT_EQ(plc->m_mode, MODE_RUN) << "the station stays in its mode";
}

// Rung 0 jumps over rung 1 to the label in rung 2 while B3/0 is on. The rising one-shot sets its output only
// when it runs once in a pass: a second run in the same pass would clear it again.
const std::vector<std::string> kJumpOverLatch = {
    "ExamineOn B3:0/0; Jump 5",
    "Latch B3:0/9",
    "Label 5",
    "ExamineOn B3:0/2; OneShotRising B3:1/0 B3:0/8",
    "EndOfFile",
};

TEST_F(FlowTest, ForwardJumpWorksInEveryKindOfScanAndRunsEachRungOnce) {
    SetRungs(2, kJumpOverLatch);
    B3() = 0x0001 | 0x0004;
    // The first scan (one pass through the file) already takes the jump: its label is known
    // from the walk before the pass.
    RunScan();
    EXPECT_FALSE(Bit(9)) << "jumped over";
    EXPECT_TRUE(Bit(8)) << "the rung after the label ran once";
    EXPECT_TRUE(notice.shown.empty());
    for (int i = 0; i < 3; ++i) RunScan();  // rung-by-rung run scans
    EXPECT_FALSE(Bit(9));
    SingleScan();
    EXPECT_FALSE(Bit(9));
    EXPECT_TRUE(notice.shown.empty());
}

TEST_F(FlowTest, JumpBeforeItsLabelWasSeenFaultsNoLabel) {
    SetRungs(2, kJumpOverLatch);
    B3() = 0x0001;
    plc->m_mode = MODE_RUN;  // straight into run: no pass has walked the labels yet
    plc->m_speed = 1000;
    Tick();
    ASSERT_EQ(notice.shown.size(), 1u);
    EXPECT_EQ(notice.shown[0].index, FAULT_NO_LABEL);
    EXPECT_EQ(S(6), 0x19u);
}

TEST_F(FlowTest, LabelsSeenOnceServeLaterJumps) {
    SetRungs(2, kJumpOverLatch);
    plc->SetRun();  // prescan and first scan with B3/0 off
    EXPECT_TRUE(Bit(9));
    B3() = 0x0001;
    FinishScan();
    FinishScan();
    EXPECT_FALSE(Bit(9)) << "jumped over from now on";
    EXPECT_TRUE(notice.shown.empty());
}

TEST_F(FlowTest, NoOperationsPassTheRungOn) {
    SetRungs(2, {"Nop3D; Nop65; Nop6A; Nop6F; Energize B3:0/0",
                 "RungMarker; Marker5A; Marker5B; Marker5C; Energize B3:0/1", "EndOfFile"});
    RunScan();
    EXPECT_TRUE(Bit(0));
    EXPECT_TRUE(Bit(1));
}

// --- code the loader would refuse, run anyway: the scan must stay inside the code ---

class UncheckedCodeTest : public FlowTest {
protected:
    // Installs code exactly as given, without the load check, in a block of exactly its size.
    void Install(std::vector<uint8_t> code, std::vector<uint32_t> rungs) {
        ASSERT_TRUE(olvtest::StationBuilder(*plc).ProgramFile(2, code, rungs).Ok());
    }
};

struct UncheckedCase {
    const char* label;
    std::vector<uint8_t> code;
    std::vector<uint32_t> rungs;
    bool refused;     // by the load check
    bool minorFault;  // the pass ends with FAULT_MINOR_AT_END (opcode 0xE0+)
};

TEST_F(UncheckedCodeTest, MalformedCodeEndsTheProgramWithoutReadingPastIt) {
    const UncheckedCase cases[] = {
        {"truncated operand", {0x39, 0x0F, 0x08, 0x03}, {0}, true, false},
        {"missing end of rung", {0x3D, 0x3D, 0x3D}, {0}, true, false},
        {"opcode 0xE0 ends the program", {0x3D, 0xE0, 0x01}, {0}, false, true},
        {"opcode 0xFF as the last byte", {0xFF}, {0}, false, true},
        {"rung start past the end", {0x3D, 0x01}, {0, 40}, true, false},
        {"first rung beyond the rung list", {0x3D, 0x01}, {0}, false, false},
        {"branch byte cut off", {0x02}, {0}, true, false},
        {"no rungs", {0x01}, {}, false, false},
    };
    for (const UncheckedCase& c : cases) {
        SCOPED_TRACE(c.label);
        Load(kTier3);
        Install(c.code, c.rungs);
        EXPECT_EQ(!engine::CheckProgramFiles(*plc), c.refused);
        if (std::string(c.label) == "first rung beyond the rung list") plc->m_mainfirstrung = 5;
        notice.shown.clear();
        SingleScan();
        plc->m_mode = MODE_RUN;
        plc->m_speed = 1000;
        Tick();
        Tick();
        if (c.minorFault) {
            ASSERT_FALSE(notice.shown.empty());
            EXPECT_EQ(notice.shown[0].index, FAULT_MINOR_AT_END);
        }
    }
}

}  // namespace

namespace {

// Rungs 0-3 latch B3/0 .. B3/3; rung 4 ends the file.
const std::vector<std::string> kFourLatches = {"Latch B3:0/0", "Latch B3:0/1", "Latch B3:0/2", "Latch B3:0/3",
                                               "EndOfFile"};

TEST_F(FlowTest, SteppingResumesWithTheCodeOfTheRememberedRung) {
    SetRungs(2, kFourLatches);
    plc->m_speed = 40;  // 5 rungs at 40%: one rung a tick
    plc->m_mode = MODE_RUN;
    Tick();
    Tick();
    ASSERT_EQ(plc->m_exec.m_frame->m_rung, 2u);
    B3() = 0;
    plc->SetOneRung();  // prepares stepping at rung 2 (prescan of the main file first)
    EXPECT_EQ(S(16), 2u);
    plc->SetOneRung();  // one step
    EXPECT_EQ(B3(), 0x0004) << "rung 2's own code ran under rung number 2";
    EXPECT_EQ(plc->m_exec.m_frame->m_rung, 3u);
}

TEST_F(FlowTest, SteppingOnAProcessorWithAShortStatusFile) {
    // Tier 1 has 16 status words: preparing the steps must not reach S:33 (the sanitizer
    // reports a write past the status file).
    Load(kTier1);
    ASSERT_EQ(plc->GetDataFile(2).m_wsize, 32);
    SetRungs(2, kFourLatches);
    plc->SetOneRung();
    plc->SetOneRung();
    EXPECT_EQ(B3(), 0x0001);
}

TEST_F(FlowTest, DebugFileRunsAtTheEndOfEachScanButNotWhileStepping) {
    SetRungs(5, {"Latch B3:1/0", "Latch B3:1/1", "EndOfFile"});  // rung 1 lies outside the range
    SetRungs(2, kFourLatches);
    plc->m_debugfile = 5;
    plc->m_debuglastrung = 0;
    for (int i = 0; i < 6; ++i) plc->SetOneRung();  // a whole pass, rung by rung
    EXPECT_EQ(B3(), 0x000F);
    EXPECT_EQ(B3(1), 0u) << "no end-of-scan work in one-rung mode";
    plc->SetHalt();
    RunScan();
    EXPECT_EQ(B3(1), 0x0001u) << "debug file rung 0 only";
}

TEST_F(FlowTest, SteppingAfterARunScanStartsInTheMainFileNotTheDebugFile) {
    SetRungs(5, {"Latch B3:1/0", "EndOfFile"});
    SetRungs(2, kFourLatches);
    plc->m_debugfile = 5;
    RunScan();
    B3() = 0;
    plc->GetDataFile(3).m_start[1] = 0;
    plc->SetOneRung();
    plc->SetOneRung();
    EXPECT_EQ(B3(), 0x0001) << "main file rung 0";
    EXPECT_EQ(B3(1), 0u);
    EXPECT_EQ(plc->m_exec.m_frame->m_file, 2);
}

TEST_F(FlowTest, BreakpointAfterATakenJumpInRun) {
    SetRungs(2, {"Jump 4", "Label 4; Latch B3:0/1", "EndOfFile"});
    plc->SetRun();  // the first scan registers the label and takes the jump
    plc->m_breakpoints[0] = BreakpointEntry{2, 0, BP_TRUE, 1, 1, 1};
    FinishScan();
    EXPECT_EQ(plc->m_mode, MODE_ONERUNG);
    ASSERT_FALSE(notice.shown.empty());
    EXPECT_EQ(notice.shown.back().index, FAULT_BREAKPOINT);
    EXPECT_EQ(notice.shown.back().bprung, 0) << "the rung that held the jump";
}

}  // namespace
