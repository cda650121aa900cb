// The opcode table's rows and the load-time code check.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/code_check.h"
#include "engine/executor.h"
#include "engine/opcode_info.h"

using namespace engine;

namespace {

// One expected row of the opcode table: byte, name, operand count and form.
struct RowCase {
    std::uint8_t code;
    const char* name;
    int operands;
    OpForm form;
};

// Samples each form, and checks that OpcodeByName maps every name back to the byte that
// FindOpcodeInfo was given.
TEST(OpcodeTable, RowsMatchTheInstructionSet) {
    const RowCase rows[] = {
        {0x00, "RungMarker", 0, OpForm::Plain},     {0x01, "EndOfRung", 0, OpForm::Plain},
        {0x02, "BranchStart", 0, OpForm::ByteArg},  {0x05, "BranchNext", 0, OpForm::ByteArg},
        {0x03, "Invalid03", 0, OpForm::Invalid},    {0x0F, "OnDelayTimer", 1, OpForm::Plain},
        {0x15, "CallSubroutine", 1, OpForm::Plain}, {0x2D, "SequencerOutput", 4, OpForm::Plain},
        {0x39, "ExamineOn", 1, OpForm::Plain},      {0x59, "SimDone59", 8, OpForm::Plain},
        {0x8A, "ComputeBlock", 0, OpForm::Block},   {0x8B, "ComputeBlockEnd", 0, OpForm::Invalid},
        {0x95, "ScaleParams", 6, OpForm::Plain},    {0x9E, "OneShotRising", 2, OpForm::Plain},
        {0xB2, "PassB2", 7, OpForm::Plain},         {0xDF, "ReadProcessorWord", 2, OpForm::Plain},
    };
    for (const RowCase& r : rows) {
        SCOPED_TRACE(r.name);
        const OpcodeInfo* info = FindOpcodeInfo(r.code);
        // ASSERT ends the test on a missing row, so info is never dereferenced when null.
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->name, r.name);
        EXPECT_EQ(info->operands, r.operands);
        EXPECT_EQ(info->form, r.form);
        EXPECT_EQ(OpcodeByName(r.name), r.code);
    }
}

// The table ends at 0xDF, so 0xE0 and above have no row yet still count as invalid. Name lookup is
// exact and case-sensitive, so "examineon" fails.
TEST(OpcodeTable, FiftyOneInvalidEntriesAndNoRowAboveDF) {
    int invalid = 0;
    for (int op = 0; op < kOpcodeCount; ++op)
        if (kOpcodeInfo[op].form == OpForm::Invalid) ++invalid;
    EXPECT_EQ(invalid, 51);
    EXPECT_EQ(FindOpcodeInfo(0xE0), nullptr);
    EXPECT_EQ(FindOpcodeInfo(0xFF), nullptr);
    EXPECT_TRUE(IsInvalidOpcode(0xE0));
    EXPECT_FALSE(OpcodeByName("NoSuchInstruction").has_value());
    EXPECT_FALSE(OpcodeByName("examineon").has_value());
}

// The scan reads the clocks before exactly the timers and the two instructions that read the
// free-running clocks; the rung loop runs exactly these rows itself.
TEST(OpcodeTable, TimeAndLoopColumns) {
    std::vector<std::string_view> time, loop;
    for (const OpcodeInfo& r : kOpcodeInfo) {
        if (r.readsTime) time.push_back(r.name);
        // Rows are collected in table order, so the expected lists below also fix the order of the
        // rows.
        if (r.loop != kLoopCall) loop.push_back(r.name);
    }
    EXPECT_EQ(time, (std::vector<std::string_view>{"RetentiveTimer", "OnDelayTimer", "OffDelayTimer",
                                                   "RetentiveTimerSec", "OffDelayTimerSec", "OnDelayTimerSec",
                                                   "RetentiveTimerMs", "OffDelayTimerMs", "OnDelayTimerMs",
                                                   "ClockStamp", "Ramp"}));
    EXPECT_EQ(loop, (std::vector<std::string_view>{"EndOfRung",
                                                   "BranchStart",
                                                   "BranchNext",
                                                   "RetentiveTimer",
                                                   "OnDelayTimer",
                                                   "OffDelayTimer",
                                                   "CountUp",
                                                   "CountDown",
                                                   "Reset",
                                                   "Move",
                                                   "Add",
                                                   "Subtract",
                                                   "Multiply",
                                                   "Divide",
                                                   "Energize",
                                                   "Latch",
                                                   "Unlatch",
                                                   "Equal",
                                                   "NotEqual",
                                                   "Greater",
                                                   "GreaterEqual",
                                                   "Less",
                                                   "LessEqual",
                                                   "ExamineOn",
                                                   "ExamineOff",
                                                   "RetentiveTimerSec",
                                                   "OffDelayTimerSec",
                                                   "OnDelayTimerSec",
                                                   "RetentiveTimerMs",
                                                   "OffDelayTimerMs",
                                                   "OnDelayTimerMs"}));
    // Every kind but the two no row names is named by one row at least.
    for (int k = 0; k < kLoopKindCount; ++k) {
        // Kinds marked LoopNeeds::Never are exempt from needing a row.
        if (kLoopKindInfo[k].needs == LoopNeeds::Never) continue;
        int rows = 0;
        // The bool adds 1 for each row whose loop kind is k.
        for (const OpcodeInfo& r : kOpcodeInfo) rows += r.loop == k;
        EXPECT_GE(rows, 1) << kLoopKindInfo[k].name;
    }
}

// A direct 6-byte operand and one with two indirect parts (18 bytes).
void Operand(std::vector<std::uint8_t>& c, std::uint16_t flags = 0x080F) {
    // The flag word is stored low byte first, followed by four 0x11 bytes.
    c.push_back(flags & 0xFF);
    c.push_back(flags >> 8);
    for (int i = 0; i < 4; ++i) c.push_back(0x11);
    // Each set bit among 0x4000, 0x2000, 0x1000 and 0x40 adds a 6-byte part. The default 0x080F
    // sets none and gives 6 bytes, while 0x6801 sets two and gives 18.
    const int parts = !!(flags & 0x4000) + !!(flags & 0x2000) + !!(flags & 0x1000) + !!(flags & 0x40);
    for (int i = 0; i < 6 * parts; ++i) c.push_back(0);
}

// Rung 0: XIC B ; branch ; OTE ; end-of-rung.  Rung 1: block { ADD } ; END ; end-of-rung.
std::vector<std::uint8_t> Sample(std::vector<std::uint32_t>& starts) {
    std::vector<std::uint8_t> c;
    // starts receives each rung's start offset through the reference, beginning with rung 0 at 0.
    starts = {0};
    c.push_back(0x39), Operand(c);
    c.push_back(0x02), c.push_back(0x00);
    c.push_back(0x2F), Operand(c, 0x6801);
    c.push_back(0x05), c.push_back(0x03);
    c.push_back(0x01);
    // Rung 0 takes 7 + 2 + 19 + 2 + 1 = 31 bytes, so rung 1 starts at 31. The whole file is 54
    // bytes.
    starts.push_back(static_cast<std::uint32_t>(c.size()));
    c.push_back(0x8A);
    c.push_back(0x27), Operand(c), Operand(c), Operand(c, 0);
    c.push_back(0x8B);
    c.push_back(0x0C);
    c.push_back(0x01);
    return c;
}

// The lambda captures starts by reference, so the vector must outlive the call.
CodeCheck Check(const std::vector<std::uint8_t>& code, const std::vector<std::uint32_t>& starts) {
    return CheckLadderCode(std::span(code.data(), code.size()), static_cast<std::uint32_t>(starts.size()),
                           [&](std::uint32_t i) { return starts[i]; });
}

TEST(CodeCheck, AcceptsWellFormedFile) {
    std::vector<std::uint32_t> starts;
    const auto code = Sample(starts);
    EXPECT_TRUE(Check(code, starts).ok());
    // The operand at offset 0 is direct (1 + 6 = 7 bytes). At offset 9 it has two parts (1 + 18 =
    // 19 bytes).
    EXPECT_EQ(MeasureInstruction(std::span(code.data(), code.size()), 0).length, 7u);
    EXPECT_EQ(MeasureInstruction(std::span(code.data(), code.size()), 9).length, 19u);
}

TEST(CodeCheck, EveryCutOfTheFileIsRefusedWithoutOverrun) {
    std::vector<std::uint32_t> starts;
    const auto full = Sample(starts);
    // Every proper prefix of the file, down to the empty one, must be refused.
    for (std::size_t len = 0; len < full.size(); ++len) {
        SCOPED_TRACE(len);
        // A heap copy of exactly `len` bytes, so the sanitizer sees any read past it.
        std::vector<std::uint8_t> cut(full.begin(), full.begin() + len);
        cut.shrink_to_fit();
        EXPECT_FALSE(Check(cut, starts).ok());
    }
}

TEST(CodeCheck, MalformedFilesGiveTheirErrorAndOffset) {
    std::vector<std::uint32_t> starts;
    const auto good = Sample(starts);
    const std::uint32_t rung1 = starts[1];
    struct Case {
        const char* label;
        std::vector<std::uint8_t> code;
        std::vector<std::uint32_t> starts;
        CodeError error;
        std::uint32_t offset;
        std::uint32_t rung;
    };
    std::vector<Case> cases;
    // 500 lies past the 54-byte file.
    cases.push_back({"rung start past the end", good, {0, 500}, CodeError::RungOutsideFile, 500, 1});
    // Offset 7 falls inside rung 0, which runs to 30, so rung 1 can't start there.
    cases.push_back({"rung start inside rung 0", good, {0, 7}, CodeError::RungNotContiguous, 7, 1});
    {
        auto c = good;
        c.back() = 0x3D;  // last end-of-rung replaced by a no-op
        cases.push_back({"missing end of rung", c, starts, CodeError::MissingEndOfRung, rung1, 1});
    }
    {
        // The operand needs six bytes after the opcode, and the error points at the instruction's
        // start.
        std::vector<std::uint8_t> c = {0x39, 0x0F, 0x08, 0, 0, 0};  // one byte short
        cases.push_back({"truncated operand", c, {0}, CodeError::Truncated, 0, 0});
    }
    {
        // The flag bytes 0x01, 0x68 give 0x6801, whose two parts need 18 bytes after the opcode,
        // but only 12 follow.
        std::vector<std::uint8_t> c = {0x39, 0x01, 0x68, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        cases.push_back({"indirect part cut off", c, {0}, CodeError::Truncated, 0, 0});
    }
    {
        // The element part claims a bit part of its own: the compiled form has one level only.
        std::vector<std::uint8_t> c = {0x39, 0x01, 0x28, 0, 0, 0, 0, 0x40, 0, 0,
                                       0,    0,    0,    0, 0, 0, 0, 0,    0, 0x01};
        cases.push_back({"nested indirect part", c, {0}, CodeError::BadOperand, 0, 0});
    }
    {
        // 0x3D takes one byte, so the missing byte after the branch at offset 1 is reported at 1.
        std::vector<std::uint8_t> c = {0x3D, 0x02};
        cases.push_back({"branch byte missing", c, {0}, CodeError::Truncated, 1, 0});
    }
    {
        auto c = good;
        // rung1 + 1 is the first instruction inside the block, but the error offset given is the
        // block's start.
        c[rung1 + 1] = 0xE5;  // an opcode 0xE0+ inside a compute block
        cases.push_back({"0xE5 in a block", c, starts, CodeError::BadNestedOpcode, rung1, 1});
    }
    {
        std::vector<std::uint8_t> c = {0x8A, 0x3D, 0x3D};
        cases.push_back({"block never closed", c, {0}, CodeError::UnclosedBlock, 0, 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const CodeCheck r = Check(c.code, c.starts);
        EXPECT_EQ(r.error, c.error) << CodeErrorText(r.error);
        EXPECT_EQ(r.offset, c.offset);
        EXPECT_EQ(r.rung, c.rung);
    }
}

TEST(CodeCheck, OpcodeE0AndAboveEndsTheRungWalk) {
    // 0xE0+ ends the program when executed; nothing behind it is ever reached.
    std::vector<std::uint8_t> code = {0x39, 0x0F, 0x08, 0, 0, 0, 0, 0xE0, 0xFF};
    // The 0xFF behind 0xE0 is never measured, and the rung needs no end-of-rung byte.
    EXPECT_TRUE(Check(code, {0}).ok());
}

TEST(CodeCheck, InvalidOpcodesLoadAsOneByte) {
    // They fault when executed, which is the program's behaviour, not a load error. Each takes one
    // byte: its rung's end follows at once, and the next rung starts right behind that.
    int invalid = 0;
    for (int op = 0; op < kOpcodeCount; ++op) {
        if (kOpcodeInfo[op].form != OpForm::Invalid) continue;
        ++invalid;
        SCOPED_TRACE(op);
        // Two rungs, each made of the invalid byte and an end-of-rung byte. The second starts at
        // 2.
        const std::vector<std::uint8_t> code = {std::uint8_t(op), 0x01, std::uint8_t(op), 0x01};
        EXPECT_EQ(MeasureInstruction(code, 0).length, 1u);
        const CodeCheck r = Check(code, {0, 2});
        EXPECT_TRUE(r.ok()) << CodeErrorText(r.error) << " at " << r.offset;
    }
    // Guards against the loop passing because it tested no rows.
    EXPECT_GT(invalid, 0);
}

}  // namespace

namespace {

TEST(ExecTable, InvalidRowsDispatchToTheBadOpcodeExecutor) {
    // Each exec table entry is non-null, and exactly the invalid rows map to ExecInvalidOpcode.
    for (int op = 0; op < kOpcodeCount; ++op) {
        SCOPED_TRACE(op);
        ASSERT_NE(engine::s_execTable[op], nullptr);
        const bool invalid = kOpcodeInfo[op].form == OpForm::Invalid;
        EXPECT_EQ(engine::s_execTable[op] == &engine::ExecInvalidOpcode, invalid);
    }
    // 0x00, 0x01 and 0x5A to 0x5C all share ExecRungMarker.
    for (std::uint8_t op : {0x00, 0x01, 0x5A, 0x5B, 0x5C})
        EXPECT_EQ(engine::s_execTable[op], &engine::ExecRungMarker);
}

}  // namespace
