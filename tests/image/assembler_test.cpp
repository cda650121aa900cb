/*
 * Exercises the olvtest assembler, which turns instruction lines with address or constant operands
 * into compiled code. AssembleFile returns the code and the offset of each rung start, ending the
 * last rung itself. AssembleOperand gives the bytes of one operand alone. Lines it cannot use
 * throw AssembleError, and assembling leaves no dictionary current afterwards.
 */
#include "support/assembler.h"

#include <gtest/gtest.h>

#include "image/operand.h"
#include "image/struct_dict.h"

using namespace image;

namespace {

using Bytes = std::vector<uint8_t>;
using olvtest::Assemble;
using olvtest::AssembleError;
using olvtest::AssembleFile;
using olvtest::AssembleOperand;

TEST(Assembler, InstructionsAndOperandsToCompiledBytes) {
    struct Row {
        std::vector<std::string> lines;
        Bytes code;
        const char* label;
    };
    // Mnemonics match in any case. A final 0x01 is appended whether or not the text ends with
    // EndOfRung, and no lines give no code.
    const Row rows[] = {
        {{"ExamineOn B3:0/5"}, {0x39, 0x17, 0x08, 0x53, 0x00, 0x03, 0x00, 0x01}, "examine-on of a bit"},
        {{"examineon T4:0/DN", "EndOfRung"}, {0x39, 0x17, 0x08, 0xD4, 0x00, 0x04, 0x00, 0x01}, "member bit"},
        {{"Jump 5"}, {0x16, 0x00, 0x02, 0x05, 0x00, 0x00, 0x00, 0x01}, "a constant"},
        {{"BranchStart 0", "BranchNext 0x10"}, {0x02, 0x00, 0x05, 0x10, 0x01}, "byte forms"},
        {{"ExamineOn N7:[N7:1]"},
         {0x39, 0x03, 0x28, 0x07, 0x00, 0x07, 0x00, 0x07, 0x08, 0x07, 0x00, 0x07, 0x01, 0x01},
         "an indirect element"},
        {{}, {}, "nothing"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(AssembleFile(r.lines).code, r.code);
    }
}

TEST(Assembler, RungStartsAndTheFinalRungEnd) {
    const auto f =
        AssembleFile({"ExamineOn B3:0/0", "EndOfRung", "ExamineOff B3:0/1", "EndOfRung", "ExamineOn I:1/3"});
    // Each rung here is one opcode byte, six operand bytes and an end byte, 8 bytes in all. So the
    // rungs start at 0, 8 and 16, and the code is 24 bytes long.
    EXPECT_EQ(f.rungs, (std::vector<uint32_t>{0, 8, 16}));
    ASSERT_FALSE(f.code.empty());
    EXPECT_EQ(f.code.back(), 0x01);
    EXPECT_EQ(f.code.size(), 24u);
}

TEST(Assembler, EmptyOperandAndOperandAlone) {
    // "-" gives an empty operand of six zero bytes.
    EXPECT_EQ(AssembleOperand("-"), Bytes(6, 0));
    EXPECT_EQ(AssembleOperand("0FFFFH"), (Bytes{0x00, 0x02, 0xFF, 0xFF, 0x00, 0x00}));
    // The bytes decode back to the operand the text names.
    const Bytes b = AssembleOperand("C5:2.ACC");
    COperand op;
    ASSERT_EQ(op.Decode(b.data(), b.size()), 6u);
    EXPECT_EQ(op.GetFileType(), 5);
    EXPECT_EQ(op.GetElement(), 2);
    EXPECT_EQ(op.GetSubElement(true), 2);
}

TEST(Assembler, LinesThatCannotBeAssembled) {
    // Each list fails as a whole, whether the mnemonic, the operand count, parsing or building
    // goes wrong.
    const std::vector<std::vector<std::string>> bad = {
        {"Frobnicate B3:0/0"},  // unknown mnemonic
        {"ExamineOn"},          // operand missing
        {"ExamineOn B3:0/0 B3:0/1"},
        {"ExamineOn T4:0.XYZ"},  // parse error
        {"ExamineOn N7:256"},    // refused by validation
        {"ExamineOn N7:1?"},     // a pattern builds nothing
        {"BranchStart"},
    };
    for (const auto& lines : bad) {
        SCOPED_TRACE(lines[0]);
        EXPECT_THROW(AssembleFile(lines), AssembleError);
    }
}

TEST(Assembler, LeavesNoDictionaryBehind) {
    // CurrentForAddresses is null before and after, so no dictionary made during Assemble stays
    // current.
    ASSERT_EQ(CStructHolder::CurrentForAddresses(), nullptr);
    Assemble({"ExamineOn B3:0/0"});
    EXPECT_EQ(CStructHolder::CurrentForAddresses(), nullptr);
}

}  // namespace
