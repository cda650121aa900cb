// Data instructions inside whole scans: a compute block on false and true rungs, and an
// arithmetic overflow turning into the end-of-pass minor fault.
#include "tests/engine/engine_fixture.h"

using namespace image;

namespace enginetest {
namespace {

constexpr uint8_t kAdd = 0x27, kMul = 0x29, kBlock = 0x8A, kBlockEnd = 0x8B;

COperand Empty() { return COperand(); }
COperand NAddr(int e) {
    COperand o;
    o.SetAddress(FT_INTEGER, 7, e, -1, -1);
    return o;
}
COperand Word(int16_t v) {
    COperand o;
    o.SetWordConstant(v);
    return o;
}

// Rung 0: XIC B3:0/0, compute block {N7:0 + N7:1 -> stack; stack * 3 -> N7:2};
// rung 1: OTL B3:0/1, reached only when the block stepped over exactly its bytes.
Ladder BlockProgram() {
    Ladder m;
    m.Rung().OnBit(Ladder::kXic, 3, 0, 0).Op(kBlock);
    m.Op(kAdd).Operand(NAddr(0)).Operand(NAddr(1)).Operand(Empty());
    m.Op(kMul).Operand(Empty()).Operand(Word(3)).Operand(NAddr(2));
    m.Op(kBlockEnd).EndRung();
    m.Rung().OnBit(Ladder::kOtl, 3, 0, 1).EndRung();
    m.EndFile();
    return m;
}

using DataScanTest = EngineTest;

TEST_F(DataScanTest, ComputeBlockInARung) {
    SetProgram(2, BlockProgram());
    N7(0) = 4;
    N7(1) = 5;
    SingleScan();
    EXPECT_EQ(N7(2), 0) << "a false rung walks the block without acting";
    EXPECT_TRUE(Bit(1));
    B3() = 1;
    SingleScan();
    EXPECT_EQ(N7(2), 27);
    EXPECT_TRUE(notice.shown.empty());
}

TEST_F(DataScanTest, OverflowTrapBecomesTheEndOfPassFault) {
    Ladder m;
    m.Rung().Op(Ladder::kNop).Op(kAdd).Operand(Word(32767)).Operand(Word(1)).Operand(NAddr(3)).EndRung();
    m.EndFile();
    SetProgram(2, m);
    plc->m_mode = MODE_RUN;
    plc->m_speed = 100;
    FinishScan();
    EXPECT_EQ(N7(3), 32767);
    ASSERT_EQ(notice.shown.size(), 1u);
    EXPECT_EQ(notice.shown[0].index, FAULT_MINOR_AT_END);
    EXPECT_EQ(notice.shown[0].rung, 0);
    EXPECT_EQ(notice.shown[0].position, 1);
}

}  // namespace
}  // namespace enginetest
