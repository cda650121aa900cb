// Data instructions written as program text through the test assembler.
#include "data_fixture.h"
#include "support/assembler.h"

namespace olvane::data_test {
namespace {

using DataAsmTest = DataStation;

// Each row is assembled from text, run as one instruction on a true rung, then checked through
// N7:0 and through the byte the instruction pointer stopped on, which must be 0x01.
TEST_F(DataAsmTest, InstructionsFromText) {
    struct Row {
        std::vector<std::string> lines;
        int16_t n0;  // N7:0 afterwards
    };
    const Row rows[] = {
        {{"Move 3.5 N7:0"}, 4},
        {{"Move -2.5 N7:0"}, -3},
        {{"Move 40000.0 N7:0"}, 32767},
        {{"Add 32767 1 N7:0"}, 32767},
        {{"Divide 7 2 N7:0"}, 4},
        {{"Scale 100 25000 10 N7:0"}, 260},
        {{"Decode 19 N7:0"}, 8},
        {{"Fill 3 74565 N7:0"}, 0x2345},
        {{"ComputeBlock", "Add N7:1 N7:2 -", "Multiply - 3 N7:0", "ComputeBlockEnd"}, 27},
        {{"ComputeBlock", "Move 10 -", "Move 3 -", "Subtract - - N7:0", "ComputeBlockEnd"}, 7},
        {{"FifoLoad R6:0 #N7:0 11"}, 11},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.lines.front());
        // Each row gets a fresh station, so no row sees words that an earlier row left behind.
        MakeStation(kOtherType);
        // The compute-block rows read these words: (4 + 5) × 3 = 27, and moving 10 and then 3
        // before the subtraction gives 10 − 3 = 7.
        Nw(1) = 4;
        Nw(2) = 5;
        Raw(6, 1) = 3;  // R6:0.LEN
        const olvtest::AssembledFile file = olvtest::AssembleFile(r.lines);
        EXPECT_EQ(RunCode(file.code), 1);
        EXPECT_EQ(Nw(0), r.n0);
        EXPECT_EQ(file.code[plc->m_exec.m_frame->m_ip], 0x01) << "stopped on the rung's end";
    }
}

}  // namespace
}  // namespace olvane::data_test
