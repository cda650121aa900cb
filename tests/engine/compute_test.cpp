// Compute block and the floating-point function executors.
#include <cmath>
#include <limits>

#include "data_fixture.h"

using namespace image;

namespace olvane::data_test {
namespace {

// Opcode bytes used by the compute tests; kBlock and kBlockEnd bracket a compute block.
constexpr uint8_t kAdd = 0x27, kMul = 0x29, kSub = 0x28, kMov = 0x1C, kBlock = 0x8A, kBlockEnd = 0x8B,
                  kPow = 0x8C, kLn = 0x8D, kLog = 0x8E, kAcs = 0x8F, kAsn = 0x90, kCos = 0x92, kTan = 0x94,
                  kScp = 0x95, kSwp = 0x96, kRad = 0x97, kAbs = 0x98, kDeg = 0x99, kProcWord = 0xDF;

using ComputeTest = DataStation;

// Builds a compute block as the open byte, each body instruction encoded by DataStation::Code,
// then the close byte.
std::vector<uint8_t> Block(std::initializer_list<Ins> body) {
    std::vector<uint8_t> code{kBlock};
    const std::vector<uint8_t> inner = DataStation::Code(body);
    code.insert(code.end(), inner.begin(), inner.end());
    code.push_back(kBlockEnd);
    return code;
}

// Trace: 3 + 4 = 7 is pushed, 7 × 2.5 = 17.5 is pushed, and 17.5 − 1 = 16.5 goes to F8:0. The last
// step pops, so the stack ends empty and the instruction pointer sits just past the closing byte.
TEST_F(ComputeTest, ExpressionThroughTheParameterStack) {
    // (N7:0 + N7:1) * F8:1 - L9:0, stored into F8:0.
    Nw(0) = 3;
    Nw(1) = 4;
    SetF(1, 2.5f);
    SetL(0, 1);
    const std::vector<uint8_t> code = Block(
        {{kAdd, {N(0), N(1), Stack()}}, {kMul, {Stack(), F(1), Stack()}}, {kSub, {Stack(), L(0), F(0)}}});
    EXPECT_EQ(RunCode(code), 1);
    EXPECT_EQ(plc->m_exec.m_frame->m_ip, static_cast<int32_t>(code.size()));
    EXPECT_EQ(Fv(0), 16.5f);
    EXPECT_EQ(plc->m_paramstack.m_stackdepth, 0);
}

TEST_F(ComputeTest, KindsOfPushedResults) {
    struct Row {
        const char* label;
        COperand a, b;
        uint32_t value;
        int32_t kind;
    };
    // The sum of two words is pushed as the float bits of 5.0 but tagged KIND_INT16. A word plus a
    // long is an integer 5 tagged KIND_LONG, and a long plus a float is 2.5 tagged KIND_FLOAT.
    const Row rows[] = {
        {"two words", W(2), W(3), std::bit_cast<uint32_t>(5.0f), KIND_INT16},
        {"word and long", W(2), K(3), 5u, KIND_LONG},
        {"long and float", K(2), X(0.5f), std::bit_cast<uint32_t>(2.5f), KIND_FLOAT},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        RunCode(Block({{kAdd, {r.a, r.b, Stack()}}}));
        ASSERT_EQ(plc->m_paramstack.m_stackdepth, 1);
        EXPECT_EQ(plc->m_paramstack.m_stackvalues[0], r.value);
        EXPECT_EQ(plc->m_paramstack.m_stackkinds[0], r.kind);
    }
    // A long divided into a fraction becomes a float.
    RunCode(Block({{0x2A, {K(7), W(2), Stack()}}}));
    EXPECT_EQ(plc->m_paramstack.m_stackvalues[0], std::bit_cast<uint32_t>(3.5f));
    EXPECT_EQ(plc->m_paramstack.m_stackkinds[0], KIND_FLOAT);
}

TEST_F(ComputeTest, TwoPoppedOperandsTakeTheDeeperFirst) {
    // 10 is pushed first and 3 second; the subtraction takes the deeper value as its first
    // operand, so 10 − 3 = 7 rather than −7.
    RunCode(Block({{kMov, {W(10), Stack()}}, {kMov, {W(3), Stack()}}, {kSub, {Stack(), Stack(), N(0)}}}));
    EXPECT_EQ(Nw(0), 7);
}

// Word-kind values on the stack: sums and products of words, their flags and math register, and
// the values past a word (a product of two words, 32767 + 1) that the word rules then clamp.
TEST_F(ComputeTest, WordValuesThroughTheStack) {
    struct Row {
        const char* label;
        int16_t a, b, c;
        uint8_t first, second;
        int16_t result;
        bool zero, sign, overflow;
    };
    // (3 − 10) × 4 = −28 sets S, and 7 + (−2) − 5 = 0 sets Z. 300 × 200 = 60000 stays whole on the
    // stack and clamps to 32767 with V only when stored. 32767 + 1 = 32768 then − 1 gives 32767
    // with no V, because only the stored value is checked. Likewise −32768 − 1 + 1 ends at −32768
    // with S.
    const Row rows[] = {
        {"difference times a word", 3, 10, 4, kSub, kMul, -28, false, true, false},
        {"sum minus a word to zero", 7, -2, 5, kAdd, kSub, 0, true, false, false},
        {"product past a word, then added", 300, 200, 0, kMul, kAdd, 32767, false, false, true},
        {"32767 + 1, then less 1", 32767, 1, 1, kAdd, kSub, 32767, false, false, false},
        {"-32768 - 1, then plus 1", -32768, 1, 1, kSub, kAdd, -32768, false, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        ClearFlags();
        // N7:3 starts at 99 so that a missed write would show.
        Nw(0) = r.a, Nw(1) = r.b, Nw(2) = r.c, Nw(3) = 99;
        RunCode(Block({{r.first, {N(0), N(1), Stack()}}, {r.second, {Stack(), N(2), N(3)}}}));
        EXPECT_EQ(Nw(3), r.result);
        EXPECT_EQ(Z(), r.zero);
        EXPECT_EQ(Sg(), r.sign);
        EXPECT_EQ(V(), r.overflow);
        EXPECT_EQ(Trap(), r.overflow);
        EXPECT_EQ(plc->m_paramstack.m_stackdepth, 0);
        // Only the multiplying rows leave their result in the low word of the word-math register.
        if (r.second == kMul) {
            EXPECT_EQ(static_cast<int16_t>(Status(engine::kWordMathLow)), r.result);
        }
    }
}

// With a false rung the block still returns 1 and walks every byte to its end, but neither the
// word nor the float destination is written.
TEST_F(ComputeTest, FalseRungWalksTheBlockAndWritesNothing) {
    Nw(0) = 55;
    const std::vector<uint8_t> code = Block({{kAdd, {W(1), W(2), N(0)}}, {kLn, {X(5.0f), F(0)}}});
    EXPECT_EQ(RunCode(code, 0), 1);
    EXPECT_EQ(plc->m_exec.m_frame->m_ip, static_cast<int32_t>(code.size()));
    EXPECT_EQ(Nw(0), 55);
    EXPECT_EQ(Fv(0), 0.0f);
}

TEST_F(ComputeTest, EachBlockStartsWithAnEmptyStack) {
    RunCode(Block({{kMov, {W(10), Stack()}}}));
    EXPECT_EQ(plc->m_paramstack.m_stackdepth, 1);
    // Each block starts with an empty stack, so this pop gets 0 rather than the 10 left by the
    // previous block, and 0 + 1 = 1.
    RunCode(Block({{kAdd, {Stack(), W(1), N(0)}}}));
    EXPECT_EQ(Nw(0), 1) << "the earlier block's value is gone: the pop gives 0";
}

TEST_F(ComputeTest, NestedBlocksRunInPlace) {
    // The inner block empties the stack, pushes 1.0 and closes; the outer one goes on.
    std::vector<uint8_t> code{kBlock, kBlock};
    const std::vector<uint8_t> push = Code({{kMov, {W(1), Stack()}}});
    code.insert(code.end(), push.begin(), push.end());
    code.push_back(kBlockEnd);
    const std::vector<uint8_t> add = Code({{kAdd, {Stack(), W(1), N(0)}}});
    code.insert(code.end(), add.begin(), add.end());
    code.push_back(kBlockEnd);
    RunCode(code);
    EXPECT_EQ(Nw(0), 2);
    EXPECT_EQ(plc->m_exec.m_frame->m_ip, static_cast<int32_t>(code.size()));

    // Deep nesting from a crafted file needs no machine stack.
    std::vector<uint8_t> deep(50000, kBlock);
    deep.insert(deep.end(), 50000, kBlockEnd);
    // 50000 open bytes followed by 50000 closes must run to the end without any fault.
    RunCode(deep);
    EXPECT_EQ(plc->m_exec.m_frame->m_ip, static_cast<int32_t>(deep.size()));
    EXPECT_TRUE(recorder.faults.empty());
}

// A nested opcode without a table entry, a flow instruction and a block that runs off the
// code are bad-opcode faults; the block stays inside its code.
TEST_F(ComputeTest, MalformedBlocksFaultAsBadOpcodes) {
    struct Row {
        const char* label;
        std::vector<uint8_t> code;
        int32_t ipAfter;
    };
    // Dropping the last byte removes the closing kBlockEnd, so the block runs off its code.
    std::vector<uint8_t> unclosed = Block({{kMov, {W(1), N(0)}}});
    unclosed.pop_back();
    const Row rows[] = {
        {"opcode 0xE0 inside", {kBlock, 0xE0, kBlockEnd}, 3},
        {"end of file inside", {kBlock, 0x0C, kBlockEnd}, 3},
        {"no closing byte", unclosed, static_cast<int32_t>(unclosed.size())},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        // Faults and the end-of-program flag are reset for each row, so the count and the final
        // check see only that row; the last row is the unclosed one.
        recorder.faults.clear();
        plc->m_endofprogram = 0;
        RunCode(r.code);
        ASSERT_EQ(recorder.faults.size(), 1u);
        EXPECT_EQ(recorder.faults[0], FAULT_BAD_OPCODE);
        EXPECT_EQ(plc->m_exec.m_frame->m_ip, r.ipAfter);
    }
    EXPECT_EQ(plc->m_endofprogram, 1) << "running off the code ends the program";
}

TEST_F(ComputeTest, Logarithms) {
    struct Row {
        const char* label;
        uint8_t op;
        COperand src;
        char dest;
        uint32_t stored;
        bool v, z;
    };
    // ln of 0 or of a negative word stores 32767 with V. Into a float or a long it stores
    // 0x7FFFFFFF, and ln 1.0 = 0 sets Z. log10 of 1000 stores 3. ln of +inf stores 0xFFC00000 with
    // both V and Z.
    const Row rows[] = {
        {"ln 0 into a word", kLn, W(0), 'N', 32767, true, false},
        {"ln -5 into a word", kLn, W(-5), 'N', 32767, true, false},
        {"ln 0 into a float stores the NaN pattern", kLn, X(0.0f), 'F', 0x7FFFFFFFu, true, false},
        {"ln -0.0 into a long", kLn, X(-0.0f), 'L', 0x7FFFFFFFu, true, false},
        {"ln 1.0 into a float", kLn, X(1.0f), 'F', 0, false, true},
        {"log 1000 into a word", kLog, W(1000), 'N', 3, false, false},
        {"ln +inf into a float", kLn, X(std::numeric_limits<float>::infinity()), 'F', 0xFFC00000u, true,
         true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        ClearFlags();
        const COperand dest = r.dest == 'N' ? N(0) : r.dest == 'L' ? L(0) : F(0);
        Run(r.op, {r.src, dest});
        const uint32_t got = r.dest == 'N' ? uint32_t(uint16_t(Nw(0))) : Bits32(r.dest == 'L' ? 9 : 8, 0);
        EXPECT_EQ(got, r.stored);
        EXPECT_EQ(V(), r.v);
        EXPECT_EQ(Trap(), r.v);
        EXPECT_EQ(Z(), r.z);
    }
    // A domain error leaves Z and S as they were.
    Status(0) = engine::kFlagZ | engine::kFlagS;
    Run(kLn, {W(0), N(0)});
    EXPECT_TRUE(Z());
    EXPECT_TRUE(Sg());
}

TEST_F(ComputeTest, ArcOutsideItsDomain) {
    // acos 2.0 into a float stores 0x7FFFFFFF and sets V, the trap, Z and S. Into a word it clamps
    // to 32767, or, with S:2 bit 14 set, stores −1.
    Run(kAcs, {X(2.0f), F(0)});
    EXPECT_EQ(Fbits(0), 0x7FFFFFFFu);
    EXPECT_TRUE(V());
    EXPECT_TRUE(Trap());
    EXPECT_TRUE(Z());
    EXPECT_TRUE(Sg());
    Run(kAcs, {X(2.0f), N(0)});
    EXPECT_EQ(Nw(0), 32767);
    SetWrap(true);
    Run(kAcs, {X(2.0f), N(0)});
    EXPECT_EQ(Nw(0), -1);
    ClearFlags();
    Run(kAsn, {X(1.0f), F(0)});
    // asin 1.0 is expected to match std::asin computed in double and cast to float, with no
    // overflow.
    EXPECT_EQ(Fv(0), static_cast<float>(std::asin(1.0)));
    EXPECT_FALSE(V());
}

TEST_F(ComputeTest, DegreeFactorIsTheControllersOwn) {
    // The radian result is checked bit for bit, and converting it back with DEG must give exactly
    // 180.0. Into a word, the radians round to 3.
    Run(kRad, {W(180), F(0)});
    EXPECT_EQ(Fbits(0), 0x40490FDBu);
    Run(kDeg, {F(0), F(1)});
    EXPECT_EQ(Fv(1), 180.0f);
    Run(kRad, {W(180), N(0)});
    EXPECT_EQ(Nw(0), 3);
}

TEST_F(ComputeTest, TangentOverflowIntoAWord) {
    // tan just below a quarter turn is far above 32767, so the word clamps and sets V and the
    // trap; cos 0 rounds to 1.
    Run(kTan, {X(1.5707962f), N(0)});
    EXPECT_EQ(Nw(0), 32767);
    EXPECT_TRUE(V());
    EXPECT_TRUE(Trap());
    ClearFlags();
    Run(kCos, {W(0), N(0)});
    EXPECT_EQ(Nw(0), 1);
}

TEST_F(ComputeTest, AbsoluteValueOfMostNegativeWord) {
    // The other group stores abs(−32768) as −32768 with no overflow. The function group clamps it
    // to 32767 with V and the trap.
    Run(kAbs, {W(-32768), N(0)});
    EXPECT_EQ(Nw(0), -32768);
    EXPECT_FALSE(V());
    EXPECT_FALSE(Trap());
    MakeStation(kFunctionType);
    Run(kAbs, {W(-32768), N(0)});
    EXPECT_EQ(Nw(0), 32767);
    EXPECT_TRUE(V());
    EXPECT_TRUE(Trap());
    Run(kAbs, {X(-2.5f), F(0)});
    EXPECT_EQ(Fv(0), 2.5f);
    // Into a long: above the range (also beyond 64 bits) clamps unless S:2 bit 14 is set.
    const float big[] = {-3.0e9f, -1.0e30f};
    for (float v : big) {
        ClearFlags();
        Run(kAbs, {X(v), L(0)});
        EXPECT_EQ(Lv(0), INT32_MAX) << v;
        EXPECT_TRUE(V());
    }
}

TEST_F(ComputeTest, Power) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        const char* label;
        COperand base, expo;
        char dest;
        float stored;
        bool v, trap, s;
    };
    // 0^0 into a word clamps to 32767 with V. −8^0.5 takes the magnitude, giving √8 and the trap
    // but no V. −2^3 = −8 sets S. 10^40 and −10^41 both overflow the float to +inf with V, and the
    // second also sets S.
    const Row rows[] = {
        {"0^0 into a word", W(0), W(0), 'N', 32767, true, true, false},
        {"-8^0.5 uses the magnitude", W(-8), X(0.5f), 'F', static_cast<float>(std::sqrt(8.0)), false, true,
         false},
        {"-2^3", W(-2), W(3), 'N', -8, false, false, true},
        {"10^40 overflows", W(10), W(40), 'F', inf, true, true, false},
        {"-10^41 overflows to +inf with S", W(-10), W(41), 'F', inf, true, true, true},
        {"2^10", W(2), W(10), 'N', 1024, false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        ClearFlags();
        Run(kPow, {r.base, r.expo, r.dest == 'N' ? N(0) : F(0)});
        const float got = r.dest == 'N' ? static_cast<float>(Nw(0)) : Fv(0);
        EXPECT_EQ(got, r.stored);
        EXPECT_EQ(V(), r.v);
        EXPECT_EQ(Trap(), r.trap);
        EXPECT_EQ(Sg(), r.s);
    }
    // 0^0 into a float stores the bit pattern 0xFFC00000 rather than a clamped value.
    Run(kPow, {W(0), W(0), F(0)});
    EXPECT_EQ(Fbits(0), 0xFFC00000u);
}

TEST_F(ComputeTest, ScaleWithParameters) {
    // The operands are input, input minimum and maximum, output minimum and maximum, and
    // destination. 5 in [0, 10] maps to 50 in [0, 100], 2.5 maps to 25.0, and 7 in [0, 10] maps to
    // 700 in [0, 1000]. An input range of zero width (3 to 3) sets V and the trap.
    Run(kScp, {W(5), W(0), W(10), W(0), W(100), N(0)});
    EXPECT_EQ(Nw(0), 50);
    EXPECT_FALSE(V());
    Run(kScp, {X(2.5f), W(0), W(10), W(0), W(100), F(0)});
    EXPECT_EQ(Fv(0), 25.0f);
    Run(kScp, {K(7), K(0), K(10), K(0), K(1000), L(0)});
    EXPECT_EQ(Lv(0), 700);
    Run(kScp, {W(5), W(3), W(3), W(0), W(100), F(0)});
    EXPECT_TRUE(V());
    EXPECT_TRUE(Trap());
    ClearFlags();
    Run(kScp, {W(5), W(3), W(3), W(7), W(7), N(0)});
    EXPECT_EQ(Nw(0), 7) << "an output range of zero width gives its minimum";
    EXPECT_FALSE(V());
}

TEST_F(ComputeTest, SwapBytes) {
    Nw(0) = 0x1234;
    Nw(1) = 0x5678;
    // The second operand is a word count: 1 swaps the bytes of N7:0 only and leaves N7:1 alone. A
    // count of 0 changes nothing and raises no fault.
    Run(kSwp, {N(0), W(1)});
    EXPECT_EQ(Nw(0), 0x3412);
    EXPECT_EQ(Nw(1), 0x5678);
    Run(kSwp, {N(0), W(0)});
    EXPECT_EQ(Nw(0), 0x3412);
    EXPECT_TRUE(recorder.faults.empty());
}

// A count past the element's file is refused as a block too long for its file, and no
// word beyond the file changes.
TEST_F(ComputeTest, SwapBytesPastTheFileFaults) {
    Raw(10, 0) = 0x1234;
    Raw(10, 3) = 0x1234;
    // Element 2 of file 10 with a count of 5 runs past that file. The fault is a length-range
    // fault, and words 0 of file 10 and 0 to 1 of file 8 keep their values.
    Run(kSwp, {N(2, 10), W(5)});
    ASSERT_FALSE(recorder.faults.empty());
    EXPECT_EQ(recorder.faults[0], FAULT_LEN_RANGE);
    EXPECT_EQ(Raw(10, 0), 0x1234);
    EXPECT_EQ(Raw(8, 0), 0);
    EXPECT_EQ(Raw(8, 1), 0);
}

// An element outside its file is one fault, reported once (a fault routine that clears it
// must not run twice for one instruction).
TEST_F(ComputeTest, SwapBytesOutsideTheFileFaultsOnce) {
    // Element 9 of file 10 lies outside the file, and the fault list must hold exactly that one
    // entry.
    Run(kSwp, {N(9, 10), W(1)});
    EXPECT_EQ(recorder.faults, std::vector<int>{FAULT_INDEX_RANGE});
}

TEST_F(ComputeTest, FunctionsActInPrescanWithATrueRung) {
    // With a true rung the function writes during prescan; with a false rung it leaves the 9 in
    // place.
    Run(kCos, {W(0), N(0)}, 1, true);
    EXPECT_EQ(Nw(0), 1);
    Nw(0) = 9;
    Run(kCos, {W(0), N(0)}, 0, false);
    EXPECT_EQ(Nw(0), 9);
}

TEST_F(ComputeTest, ReadProcessorWord) {
    // Index 0 reads m_procword into the long, zero-extended to 0xBEEF; index 1 stores 0.
    plc->m_procword = 0xBEEF;
    Run(kProcWord, {W(0), L(0)});
    EXPECT_EQ(static_cast<uint32_t>(Lv(0)), 0xBEEFu);
    Run(kProcWord, {W(1), L(0)});
    EXPECT_EQ(Lv(0), 0);
}

}  // namespace
}  // namespace olvane::data_test
