// The invariants every scan fixture checks after each scan: each broken one is named.
#include <functional>
#include <string>

#include "engine/code_stream.h"
#include "engine/executor.h"
#include "engine_fixture.h"

using namespace image;

using engine::CodeStream;
using engine::Operands;
using engine::StreamInstruction;
using namespace enginetest;

namespace {

struct BrokenCase {
    const char* label;
    std::function<void(CEmuPlc&)> breakIt;
    const char* why;
};

TEST_F(EngineTest, CheckInvariantsNamesTheFirstBrokenOne) {
    const BrokenCase cases[] = {
        {"status pointer off file 2", [](CEmuPlc& p) { ++p.m_status; },
         "status pointer is not file 2's block"},
        {"frame of another depth", [](CEmuPlc& p) { p.m_exec.m_frame = &p.m_exec.m_frames[1]; },
         "current frame is not the frame at the current depth"},
        {"depth past the frames", [](CEmuPlc& p) { p.m_exec.m_depth = CExecContext::kFrames; },
         "current frame is not the frame at the current depth"},
        {"label twice", [](CEmuPlc& p) { p.m_labels.push_back(p.m_labels[0]); }, "label registered twice"},
        {"label count behind", [](CEmuPlc& p) { p.m_labelcount = 0; }, "label count differs"},
        {"label off its instruction", [](CEmuPlc& p) { p.m_labels[0].offset -= 1; },
         "label 5 of file 2 is not at a label instruction"},
        {"label past the code", [](CEmuPlc& p) { p.m_labels[0].offset = 1000; },
         "label 5 of file 2 is not at a label instruction"},
        {"label of a file without code", [](CEmuPlc& p) { p.m_labels[0].file = 9; },
         "label 5 of file 9 is not at a label instruction"},
        {"operand decoded other than its code",
         [](CEmuPlc& p) { engine::Streams(p.m_exec).streams[2].decoded[0].SetWordConstant(9); },
         "decoded operand differs from its code in file 2"},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.label);
        Load(kTier3);
        SetRungs(2, {"ExamineOn B3:0/0; Jump 5", "Latch B3:0/9", "Label 5", "EndOfFile"});
        plc->m_speed = 1000;
        plc->SetRun();  // the walk before the first pass registers label 5
        FinishScan();
        ASSERT_EQ(plc->m_labels.size(), 1u);
        std::string why;
        ASSERT_TRUE(engine::CheckInvariants(*plc, &why)) << why;
        c.breakIt(*plc);
        EXPECT_FALSE(engine::CheckInvariants(*plc, &why));
        EXPECT_EQ(why, c.why);
    }
}

// Code put into a file again without unloading leaves the labels met in the old code behind.
TEST_F(EngineTest, CheckInvariantsSeesLabelsOfReplacedCode) {
    SetRungs(2, {"Label 5", "EndOfFile"});
    plc->m_speed = 1000;
    plc->SetRun();
    std::string why;
    ASSERT_TRUE(engine::CheckInvariants(*plc, &why)) << why;
    SetRungs(2, {"Latch B3:0/9", "Label 5", "EndOfFile"});
    EXPECT_FALSE(engine::CheckInvariants(*plc, &why));
    EXPECT_EQ(why, "label 5 of file 2 is not at a label instruction");
}

// What an executor is handed does not depend on the path: the operands the code alone decodes on
// the spot are those the stream decoded at load (ready ones carrying their words there), and both
// step to the same next instruction.
TEST_F(EngineTest, BothPathsHandExecutorsTheSameOperands) {
    SetRungs(2, {"ExamineOn B3:0/4; Move N7:[N7:1] #N7:2; Add 5 N7:1 N7:3",
                 "OnDelayTimer T4:1; CountUp C5:[N7:0]; Limit -3 N7:4 7; Energize B3:2/1", "EndOfFile"});
    ASSERT_TRUE(engine::BuildStream(*plc, 2).ok());
    const CodeStream& s = engine::Streams(plc->m_exec).streams[2];
    ExecFrame f{};
    f.m_code = s.code;
    f.m_codesize = s.size;
    int ready = 0, checked = 0, onWord = 0;
    for (const StreamInstruction& in : s.instructions) {
        SCOPED_TRACE(in.offset);
        engine::DecodedOperands room;
        int32_t next = 0;
        const Operands code = engine::DecodeOperands(f, in.offset, room, next);
        EXPECT_EQ(next, in.offset + engine::EntryLength(s, in));
        EXPECT_EQ(code.Opcode(), in.opcode);
        // One the loop runs on a ready word keeps no operands: its executor runs from the code.
        if (!engine::KeepsOperands(in)) {
            ++onWord;
            continue;
        }
        const Operands stream = engine::StreamOperands(s, in);
        ASSERT_EQ(code.Count(), stream.Count());
        for (int i = 0; i < code.Count(); ++i) {
            EXPECT_EQ(code[i].GetFlags(), stream[i].GetFlags());
            EXPECT_EQ(code[i].GetValue(), stream[i].GetValue());
            EXPECT_EQ(code.CodeOf(i), stream.CodeOf(i));
            EXPECT_EQ(code.ReadyWord(i), nullptr);
            EXPECT_EQ(stream[i].ReadyWords(), stream.ReadyWord(i));
            ++(stream.ReadyWord(i) ? ready : checked);
        }
    }
    EXPECT_GT(ready, 0);
    EXPECT_GT(checked, 0);
    EXPECT_GT(onWord, 0);
}

// An operand cut short, which the load check never lets through, is decoded as empty and the
// next instruction is the end of the code: the program ends instead of reading past it.
TEST_F(EngineTest, CodeAloneDecodesACutOperandAsEmptyAndEndsTheCode) {
    std::vector<uint8_t> code{Ladder::kOpMove};
    const std::vector<uint8_t> first = olvtest::AssembleOperand("N7:1");
    const std::vector<uint8_t> second = olvtest::AssembleOperand("N7:2");
    code.insert(code.end(), first.begin(), first.end());
    code.insert(code.end(), second.begin(), second.begin() + 3);
    ExecFrame f{};
    f.m_code = code.data();
    f.m_codesize = static_cast<int32_t>(code.size());
    engine::DecodedOperands room;
    int32_t next = 0;
    const Operands ops = engine::DecodeOperands(f, 0, room, next);
    EXPECT_EQ(next, f.m_codesize);
    ASSERT_EQ(ops.Count(), 2);
    EXPECT_EQ(ops[0].GetElement(), 1);
    EXPECT_TRUE(ops[1].IsEmpty());
}

}  // namespace
