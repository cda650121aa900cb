// Branches, master control, subroutines, end, temporary end, suspend, jump and label, and code
// that is malformed at run time.
#include "engine/code_check.h"
#include "engine_fixture.h"

using namespace enginetest;

namespace {

class FlowTest : public EngineTest {
protected:
    // Runs the program of file 2 for one whole scan in run mode (first scan from halt).
    void RunScan() {
        plc->m_speed = 1000;
        if (plc->m_mode != MODE_RUN) {
            plc->SetRun();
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
        {"rung true, A", true, true, false, true},  {"rung true, B", true, false, true, true},
        {"rung true, none", true, false, false, false}, {"rung false, both", false, true, true, false},
    };
    for (const BranchCase& c : cases) {
        SCOPED_TRACE(c.label);
        Load(kTier3);
        // XIC B3/0 [XIC B3/1 | XIC B3/2] OTE B3/3
        Ladder l;
        l.Rung().OnBit(Ladder::kXic, 3, 0, 0).Op(Ladder::kBranch).Byte(0).OnBit(Ladder::kXic, 3, 0, 1);
        l.Op(Ladder::kBranchNext).Byte(0).OnBit(Ladder::kXic, 3, 0, 2).Op(Ladder::kBranchNext).Byte(3);
        l.OnBit(Ladder::kOte, 3, 0, 3).EndRung();
        l.EndFile();
        SetProgram(2, l);
        B3() = static_cast<uint16_t>(c.rung | c.a << 1 | c.b << 2);
        RunScan();
        EXPECT_EQ(Bit(3), c.out);
    }
}

TEST_F(FlowTest, BranchBytesWithAnEmptyStack) {
    // A close with nothing open gives 0; a next-leg with nothing open gives 1.
    Ladder l;
    l.Rung().Op(Ladder::kBranchNext).Byte(3).OnBit(Ladder::kOte, 3, 0, 0).EndRung();
    l.Rung().Op(Ladder::kBranchNext).Byte(0).OnBit(Ladder::kOte, 3, 0, 1).EndRung();
    l.EndFile();
    SetProgram(2, l);
    B3() = 0x0001;
    RunScan();
    EXPECT_FALSE(Bit(0));
    EXPECT_TRUE(Bit(1));
}

TEST_F(FlowTest, BranchStackEmptiesAtEveryRungEnd) {
    Ladder l;
    for (int r = 0; r < 3; ++r) {  // eight opens per rung never add up to nine
        l.Rung();
        for (int i = 0; i < 8; ++i) l.Op(Ladder::kBranch).Byte(0);
        l.EndRung();
    }
    l.EndFile();
    SetProgram(2, l);
    RunScan();
    EXPECT_TRUE(notice.shown.empty());
}

TEST_F(FlowTest, FalseMasterControlRungMakesFollowingRungsFalseUntilTheNext) {
    Ladder l;
    l.Rung().OnBit(Ladder::kXic, 3, 0, 0).Op(Ladder::kMcr).EndRung();  // zone start when B3/0 off
    l.XicOte(1, 2);
    l.XicOte(1, 3);
    l.Rung().Op(Ladder::kMcr).EndRung();  // zone end
    l.XicOte(1, 4);
    l.EndFile();
    SetProgram(2, l);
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
    Ladder sub;  // file 3: latch B3/5; return when B3/6; else latch B3/7; end
    sub.Rung().OnBit(Ladder::kOtl, 3, 0, 5).EndRung();
    sub.Rung().OnBit(Ladder::kXic, 3, 0, 6).Op(Ladder::kRet).EndRung();
    sub.Rung().OnBit(Ladder::kOtl, 3, 0, 7).EndRung();
    sub.EndFile();
    SetProgram(3, sub);
    Ladder l;
    l.Rung().OnBit(Ladder::kXic, 3, 0, 0).Op(Ladder::kJsr).Word(3).EndRung();
    l.Rung().OnBit(Ladder::kOtl, 3, 0, 1).EndRung();
    l.EndFile();
    SetProgram(2, l);
    B3() = 0x0001 | 0x0040;
    RunScan();
    EXPECT_EQ(B3() & 0xA2, 0x22) << "B3/5 and B3/1 latched, return skipped B3/7";
    EXPECT_EQ(plc->m_exec.m_depth, 0);
    B3() = 0x0000;  // call rung false: the subroutine does not run
    RunScan();
    EXPECT_EQ(B3(), 0x0002);
}

TEST_F(FlowTest, ReturnAndTemporaryEndWithAFalseRungDoNothing) {
    Ladder l;
    l.Rung().OnBit(Ladder::kXic, 3, 0, 0).Op(Ladder::kRet).EndRung();
    l.Rung().OnBit(Ladder::kXic, 3, 0, 0).Op(Ladder::kTnd).EndRung();
    l.Rung().OnBit(Ladder::kOtl, 3, 0, 1).EndRung();
    l.EndFile();
    SetProgram(2, l);
    RunScan();
    EXPECT_TRUE(Bit(1));
}

TEST_F(FlowTest, TemporaryEndInsideASubroutineEndsTheWholeScan) {
    Ladder sub;
    sub.Rung().Op(Ladder::kTnd).EndRung();
    sub.EndFile();
    SetProgram(3, sub);
    Ladder l;
    l.Rung().Op(Ladder::kJsr).Word(3).EndRung();
    l.Rung().OnBit(Ladder::kOtl, 3, 0, 1).EndRung();
    l.EndFile();
    SetProgram(2, l);
    RunScan();
    EXPECT_FALSE(Bit(1));
    EXPECT_EQ(plc->m_exec.m_depth, 0);
    EXPECT_EQ(plc->m_exec.m_frame->m_file, 2) << "the next scan starts in the main file";
}

TEST_F(FlowTest, SuspendRecordsItsIdAndFileAndUnwindsTheCalls) {
    Ladder sub;
    sub.Rung().Op(Ladder::kNop).Op(Ladder::kSus).Word(77).EndRung();
    sub.EndFile();
    SetProgram(3, sub);
    Ladder l;
    l.Rung().Op(Ladder::kJsr).Word(3).EndRung();
    l.Rung().OnBit(Ladder::kOtl, 3, 0, 1).EndRung();
    l.EndFile();
    SetProgram(2, l);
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

// Rung 0: XIC B3/0 JMP 5. Rung 1: OTL B3/9. Rung 2: LBL 5. Rung 3: XIC B3/2 OSR B3:1/0 -> B3/8.
// The rising one-shot sets its output only when it runs once in a pass: a second run in the
// same pass would clear it again.
Ladder JumpOverLatch() {
    Ladder l;
    l.Rung().OnBit(Ladder::kXic, 3, 0, 0).Op(Ladder::kJmp).Word(5).EndRung();
    l.Rung().OnBit(Ladder::kOtl, 3, 0, 9).EndRung();
    l.Rung().Op(Ladder::kLbl).Word(5).EndRung();
    l.Rung().OnBit(Ladder::kXic, 3, 0, 2).Op(Ladder::kOsr).Addr(FT_BINARY, 3, 1, -1, 0);
    l.Addr(FT_BINARY, 3, 0, -1, 8).EndRung();
    l.EndFile();
    return l;
}

TEST_F(FlowTest, ForwardJumpWorksInEveryKindOfScanAndRunsEachRungOnce) {
    SetProgram(2, JumpOverLatch());
    B3() = 0x0001 | 0x0004;
    // The first scan (one pass through the file) already takes the jump: its label is known
    // from the walk before the pass.
    RunScan();
    EXPECT_FALSE(Bit(9)) << "jumped over";
    EXPECT_TRUE(Bit(8)) << "the rung after the label ran once";
    EXPECT_TRUE(notice.shown.empty());
    for (int i = 0; i < 3; ++i) RunScan();  // rung-by-rung run scans
    EXPECT_FALSE(Bit(9));
    plc->DoSingleScan();
    EXPECT_FALSE(Bit(9));
    EXPECT_TRUE(notice.shown.empty());
}

TEST_F(FlowTest, JumpBeforeItsLabelWasSeenFaultsNoLabel) {
    SetProgram(2, JumpOverLatch());
    B3() = 0x0001;
    plc->m_mode = MODE_RUN;  // straight into run: no pass has walked the labels yet
    plc->m_speed = 1000;
    Tick();
    ASSERT_EQ(notice.shown.size(), 1u);
    EXPECT_EQ(notice.shown[0].index, FAULT_NO_LABEL);
    EXPECT_EQ(S(6), 0x19u);
}

TEST_F(FlowTest, LabelsSeenOnceServeLaterJumps) {
    SetProgram(2, JumpOverLatch());
    plc->SetRun();  // prescan and first scan with B3/0 off
    EXPECT_TRUE(Bit(9));
    B3() = 0x0001;
    FinishScan();
    FinishScan();
    EXPECT_FALSE(Bit(9)) << "jumped over from now on";
    EXPECT_TRUE(notice.shown.empty());
}

TEST_F(FlowTest, NoOperationsPassTheRungOn) {
    Ladder l;
    l.Rung();
    for (uint8_t op : {0x3D, 0x65, 0x6A, 0x6F}) l.Op(op);
    l.OnBit(Ladder::kOte, 3, 0, 0).EndRung();
    l.Rung().Op(0x00).Op(0x5A).Op(0x5B).Op(0x5C).OnBit(Ladder::kOte, 3, 0, 1).EndRung();
    l.EndFile();
    SetProgram(2, l);
    RunScan();
    EXPECT_TRUE(Bit(0));
    EXPECT_TRUE(Bit(1));
}

// --- code the loader would refuse, run anyway: the scan must stay inside the code ---

class UncheckedCodeTest : public FlowTest {
protected:
    // Installs code exactly as given, without the load check, in a block of exactly its size.
    void Install(std::vector<uint8_t> code, std::vector<uint32_t> rungs) {
        FileTableEntry& e = plc->GetProgramFile(2);
        ASSERT_TRUE(e.AllocData(static_cast<int32_t>(code.size())));
        std::copy(code.begin(), code.end(), e.Code());
        ASSERT_TRUE(e.AllocRungs(static_cast<uint16_t>(rungs.size())));
        for (std::size_t i = 0; i < rungs.size(); ++i) e.m_rlist[i].startaddr = rungs[i];
        e.m_type = 1;
        plc->m_totalrungs = static_cast<int32_t>(rungs.size());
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
        EXPECT_EQ(!olvane::engine::CheckProgramFiles(*plc), c.refused);
        if (std::string(c.label) == "first rung beyond the rung list") plc->m_mainfirstrung = 5;
        notice.shown.clear();
        plc->DoSingleScan();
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
Ladder FourLatches() {
    Ladder l;
    for (int i = 0; i < 4; ++i) l.Rung().OnBit(Ladder::kOtl, 3, 0, i).EndRung();
    l.EndFile();
    return l;
}

TEST_F(FlowTest, SteppingResumesWithTheCodeOfTheRememberedRung) {
    SetProgram(2, FourLatches());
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

TEST_F(FlowTest, DebugFileRunsAtTheEndOfEachScanButNotWhileStepping) {
    Ladder debug;
    debug.Rung().OnBit(Ladder::kOtl, 3, 1, 0).EndRung();  // rung 0: B3:1/0
    debug.Rung().OnBit(Ladder::kOtl, 3, 1, 1).EndRung();  // rung 1: B3:1/1, outside the range
    debug.EndFile();
    SetProgram(5, debug);
    SetProgram(2, FourLatches());
    plc->m_debugfile = 5;
    plc->m_debuglastrung = 0;
    for (int i = 0; i < 6; ++i) plc->SetOneRung();  // a whole pass, rung by rung
    EXPECT_EQ(B3(), 0x000F);
    EXPECT_EQ(B3(1), 0u) << "no end-of-scan work in one-rung mode";
    plc->SetHalt();
    RunScan();
    EXPECT_EQ(B3(1), 0x0001u) << "debug file rung 0 only";
}

TEST_F(FlowTest, BreakpointAfterATakenJumpInRun) {
    Ladder l;
    l.Rung().Op(Ladder::kJmp).Word(4).EndRung();
    l.Rung().Op(Ladder::kLbl).Word(4).OnBit(Ladder::kOtl, 3, 0, 1).EndRung();
    l.EndFile();
    SetProgram(2, l);
    plc->SetRun();  // the first scan registers the label and takes the jump
    plc->m_breakpoints[0] = BreakpointEntry{2, 0, BP_TRUE, 1, 1, 1};
    FinishScan();
    EXPECT_EQ(plc->m_mode, MODE_ONERUNG);
    ASSERT_FALSE(notice.shown.empty());
    EXPECT_EQ(notice.shown.back().index, FAULT_BREAKPOINT);
    EXPECT_EQ(notice.shown.back().bprung, 0) << "the rung that held the jump";
}

}  // namespace
