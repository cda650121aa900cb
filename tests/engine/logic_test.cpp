// Bitwise logic, decode, limit, integer scale and BCD conversions.
#include "data_fixture.h"

using namespace image;

namespace olvane::data_test {
namespace {

constexpr uint8_t kNot = 0x1B, kDcd = 0x20, kAnd = 0x23, kOr = 0x24, kXor = 0x25, kLim = 0x3F, kScl = 0x45,
                  kTod = 0x52, kFrd = 0x53;

using LogicTest = DataStation;

// S:0 is given C and V before every row, and every row expects both cleared. For example, XOR of
// 0xFFFF and 1 is 0xFFFE, which is -2 with the sign set. OR of -2 and 1 into a long gives -1 only
// because the words are sign-extended first.
TEST_F(LogicTest, BitwiseOperators) {
    struct Row {
        const char* label;
        uint8_t op;
        COperand a, b;
        char dest;
        int32_t stored;
        bool z, s;
    };
    const Row rows[] = {
        {"AND of 2.5 and 3 uses 3 and 3", kAnd, X(2.5f), W(3), 'N', 3, false, false},
        {"XOR of -1 and 1", kXor, W(-1), W(1), 'N', -2, false, true},
        {"OR into a long sign-extends words", kOr, W(-2), W(1), 'L', -1, false, true},
        {"AND to zero", kAnd, W(0x0F0), W(0x00F), 'N', 0, true, false},
        {"OR of longs", kOr, K(0x10000), K(1), 'L', 0x10001, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        Status(0) = engine::kFlagC | engine::kFlagV;
        Run(r.op, {r.a, r.b, r.dest == 'N' ? N(0) : L(0)});
        EXPECT_EQ(r.dest == 'N' ? int32_t(Nw(0)) : Lv(0), r.stored);
        EXPECT_EQ(Z(), r.z);
        EXPECT_EQ(Sg(), r.s);
        EXPECT_FALSE(C());
        EXPECT_FALSE(V());
    }
}

// NOT of 0 is 0xFFFF, which is -1. The float word pair F8:1 holds the IEEE infinity bits, so the
// AND sets the trap while V still ends clear.
TEST_F(LogicTest, NotOfZeroAndInfiniteInput) {
    Run(kNot, {W(0), N(0)});
    EXPECT_EQ(Nw(0), -1);
    EXPECT_TRUE(Sg());
    EXPECT_FALSE(Z());
    SetBits32(8, 1, 0x7F800000u);
    Run(kAnd, {F(1), W(1), N(0)});
    EXPECT_TRUE(Trap());
    EXPECT_FALSE(V()) << "V is cleared at the end";
}

// 19 has low nibble 3, so the result is 1<<3 = 8. 15 has low nibble 15, so the result is 1<<15 =
// 0x8000.
TEST_F(LogicTest, Decode) {
    Run(kDcd, {W(19), N(0)});
    EXPECT_EQ(Nw(0), 8);
    Run(kDcd, {W(15), N(0)});
    EXPECT_EQ(static_cast<uint16_t>(Nw(0)), 0x8000);
}

// When lower is at or below upper, the result is true for lower..upper inclusive (10..20 takes 10,
// 15 and 20, and rejects 9 and 21). When lower is above upper, it is true outside the open gap (5,
// 10, 20 and 25 pass, 15 fails). The long 70000 inside a float upper limit of 1e5 passes, so the
// comparison is not cut to 16 bits.
TEST_F(LogicTest, LimitIncludingTheWrapAroundForm) {
    struct Row {
        int16_t test, upper, lower;
        int expected;
    };
    const Row rows[] = {
        {25, 10, 20, 1}, {5, 10, 20, 1},  {15, 10, 20, 0}, {10, 10, 20, 1}, {20, 10, 20, 1},
        {10, 20, 10, 1}, {20, 20, 10, 1}, {15, 20, 10, 1}, {9, 20, 10, 0},  {21, 20, 10, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.test << " in " << r.lower << ".." << r.upper);
        EXPECT_EQ(Run(kLim, {W(r.test), W(r.upper), W(r.lower)}), r.expected);
    }
    EXPECT_EQ(Run(kLim, {W(15), W(20), W(10)}, 1, true), 0);
    EXPECT_EQ(Run(kLim, {W(15), W(20), W(10)}, 0), 0);
    EXPECT_EQ(Run(kLim, {K(70000), X(1e5f), W(0)}), 1);
}

// The rate is in ten-thousandths: 100*25000/10000 + 10 = 260. 30000*20000/10000 = 60000, which
// clamps to 32767 and sets V without the trap. -60000 clamps to -32768. 1*5000/10000 = 0.5 rounds
// up to 1.
TEST_F(LogicTest, Scale) {
    Run(kScl, {W(100), W(25000), W(10), N(0)});
    EXPECT_EQ(Nw(0), 260);
    EXPECT_FALSE(V());
    Run(kScl, {W(30000), W(20000), W(0), N(0)});
    EXPECT_EQ(Nw(0), 32767);
    EXPECT_TRUE(V());
    EXPECT_FALSE(Trap()) << "the scale overflow sets V only";
    Run(kScl, {W(-30000), W(20000), W(0), N(0)});
    EXPECT_EQ(Nw(0), -32768);
    EXPECT_TRUE(Sg());
    Run(kScl, {W(1), W(5000), W(0), N(0)});
    EXPECT_EQ(Nw(0), 1) << "0.5 rounds away from zero";
}

// -1234 stores its digits 0x1234 with S set. 10000 needs five digits, so it stores 0x9999 and sets
// both V and the trap. 12.9 truncates to 12, which stores 0x12. When the destination is S:13, the
// word above it, S:14, is cleared from 0x7777 to 0.
TEST_F(LogicTest, ToBcd) {
    struct Row {
        const char* label;
        COperand src;
        uint16_t stored;
        bool v, s, z;
    };
    const Row rows[] = {
        {"-1234", W(-1234), 0x1234, false, true, false},
        {"10000 overflows", W(10000), 0x9999, true, false, false},
        {"0", W(0), 0, false, false, true},
        {"long minimum overflows", K(INT32_MIN), 0x9999, true, true, false},
        {"float 12.9 truncates", X(12.9f), 0x12, false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        ClearFlags();
        Run(kTod, {r.src, N(0)});
        EXPECT_EQ(static_cast<uint16_t>(Nw(0)), r.stored);
        EXPECT_EQ(V(), r.v);
        EXPECT_EQ(Trap(), r.v);
        EXPECT_EQ(Sg(), r.s);
        EXPECT_EQ(Z(), r.z);
    }
    Status(14) = 0x7777;
    Run(kTod, {W(1234), S(13)});
    EXPECT_EQ(Status(13), 0x1234);
    EXPECT_EQ(Status(14), 0);
}

// 0x123A holds a non-decimal digit, so the result clamps to 32767 with V and the trap set. Z is
// preset in S:0, and the 0x9999 row expects it cleared.
TEST_F(LogicTest, FromBcd) {
    struct Row {
        uint16_t src;
        int16_t stored;
        bool v, z;
    };
    const Row rows[] = {{0x123A, 32767, true, false}, {0x0000, 0, false, true}, {0x9999, 9999, false, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.src);
        ClearFlags();
        Status(0) = engine::kFlagZ;
        Nw(1) = static_cast<int16_t>(r.src);
        Run(kFrd, {N(1), N(0)});
        EXPECT_EQ(Nw(0), r.stored);
        EXPECT_EQ(V(), r.v);
        EXPECT_EQ(Trap(), r.v);
        EXPECT_EQ(Z(), r.z);
    }
    // From the math register: five digits.
    Status(13) = 0x2767;
    // S:14 supplies the fifth digit 3 above the 2767 in S:13, so the result is 32767, which still
    // fits and leaves V clear.
    Status(14) = 0x0003;
    Run(kFrd, {S(13), N(0)});
    EXPECT_EQ(Nw(0), 32767);
    EXPECT_FALSE(V());
}

// An operand outside its file is one fault, raised once for the instruction.
TEST_F(LogicTest, BcdOperandOutsideItsFileFaultsOnce) {
    Run(kFrd, {N(9, 10), N(0)});
    EXPECT_EQ(recorder.faults, std::vector<int>{FAULT_INDEX_RANGE});
    // The faults are cleared so that the destination case counts its own single fault.
    recorder.faults.clear();
    Run(kTod, {N(0), N(9, 10)});
    EXPECT_EQ(recorder.faults, std::vector<int>{FAULT_INDEX_RANGE});
}

}  // namespace
}  // namespace olvane::data_test
