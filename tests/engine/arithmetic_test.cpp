// Add, subtract, multiply, divide, double divide, negate and square root.
#include <cmath>
#include <limits>

#include "data_fixture.h"

using namespace image;

namespace olvane::data_test {
namespace {

// Instruction codes handed to Run, one for each arithmetic instruction tested here.
constexpr uint8_t kNeg = 0x1E, kDdv = 0x1D, kAdd = 0x27, kSub = 0x28, kMul = 0x29, kDiv = 0x2A, kSqr = 0x46;

using ArithmeticTest = DataStation;

// Integer-word destinations: processor group x S:2 bit 14, each row with what it must store
// and report.
TEST_F(ArithmeticTest, WordResultsByGroupAndOverflowSelection) {
    // Each row describes one run on a fresh station of its processor group, with wrap setting or
    // clearing S:2 bit 14. stored and the five flags are the expected word and status bits. For
    // example, 32767+1 is 32768, one above the word range: the clamping row keeps 32767, and the
    // wrapping row keeps the 16-bit pattern -32768.
    struct Row {
        const char* label;
        uint8_t proctype;
        bool wrap;
        uint8_t op;
        COperand a, b;
        int16_t stored;
        bool v, trap, c, s, z;
    };
    const Row rows[] = {
        {"32767+1 clamps", kOtherType, false, kAdd, W(32767), W(1), 32767, true, true, false, false, false},
        {"32767+1 wraps, S follows 32768", kOtherType, true, kAdd, W(32767), W(1), -32768, true, true, false,
         false, false},
        {"ffp 32767+1.0 clamps despite wrap", kFunctionType, true, kAdd, W(32767), X(1.0f), 32767, true, true,
         false, false, false},
        {"ffp 32767+1 wraps", kFunctionType, true, kAdd, W(32767), W(1), -32768, true, true, false, false,
         false},
        {"-1+1 carries out of 16 bits", kOtherType, false, kAdd, W(-1), W(1), 0, false, false, true, false,
         true},
        {"2-5 borrows", kOtherType, false, kSub, W(2), W(5), -3, false, false, true, true, false},
        {"5-2 no borrow", kOtherType, false, kSub, W(5), W(2), 3, false, false, false, false, false},
        {"-2-(-1) borrows", kOtherType, false, kSub, W(-2), W(-1), -1, false, false, true, true, false},
        {"-1-(-2) no borrow", kOtherType, false, kSub, W(-1), W(-2), 1, false, false, false, false, false},
        {"-32768-1 clamps low", kOtherType, false, kSub, W(-32768), W(1), -32768, true, true, false, true,
         false},
        {"32767*32767 clamps", kOtherType, false, kMul, W(32767), W(32767), 32767, true, true, false, false,
         false},
        {"32767*32767 wraps to the low bits of the single", kOtherType, true, kMul, W(32767), W(32767), 0,
         true, true, false, false, false},
        {"7/2 rounds to 4", kOtherType, false, kDiv, W(7), W(2), 4, false, false, false, false, false},
        {"-7/2 rounds to -4", kOtherType, false, kDiv, W(-7), W(2), -4, false, false, false, true, false},
        {"5/0 stores the upper limit", kOtherType, false, kDiv, W(5), W(0), 32767, true, true, false, false,
         false},
        {"-5/0 stores the lower limit", kOtherType, false, kDiv, W(-5), W(0), -32768, true, true, false, true,
         false},
        {"2.5*1 rounds away", kOtherType, false, kMul, X(2.5f), W(1), 3, false, false, false, false, false},
        {"0.4+0 rounds to zero: Z", kOtherType, false, kAdd, X(0.4f), W(0), 0, false, false, false, false,
         true},
    };
    // MakeStation per row rebuilds the station, so flags and math register from one row cannot
    // leak into the next.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        MakeStation(r.proctype);
        SetWrap(r.wrap);
        // Marker values let the divide-by-zero rows prove that S:13 and S:14 were left alone.
        Status(13) = 0x1111;
        Status(14) = 0x2222;
        EXPECT_EQ(Run(r.op, {r.a, r.b, N(0)}), 1);
        EXPECT_EQ(Nw(0), r.stored);
        EXPECT_EQ(V(), r.v);
        EXPECT_EQ(Trap(), r.trap);
        EXPECT_EQ(C(), r.c);
        EXPECT_EQ(Sg(), r.s);
        EXPECT_EQ(Z(), r.z);
        // Only divide rows whose divisor is a word constant of 0 check the markers; the other rows
        // may write the register.
        if (r.op == kDiv && r.b.GetWordConstant() == 0) {
            EXPECT_EQ(Status(13), 0x1111) << "a zero divisor leaves the math register";
            EXPECT_EQ(Status(14), 0x2222);
        }
    }
}

// One overflowing instruction of each rule over processor group x S:2 bit 14 x S:34 bit 2.
TEST_F(ArithmeticTest, OverflowMatrix) {
    // Each row runs one overflowing instruction under one combination of processor group, wrap and
    // suppression. The expected trap bit equals v in every row, and Z must end clear in all of
    // them.
    struct Row {
        uint8_t op;
        COperand a, b;
        uint8_t proctype;
        bool wrap, suppress;
        int16_t stored;
        bool v, s;
    };
    const COperand w32767 = W(32767), f1 = X(1.0f), wMin = W(-32768), f5 = X(5.0f), w0 = W(0);
    const Row rows[] = {
        // 32767 + 1.0: other processors clamp unless S:2 bit 14; function-file ones always
        // clamp with a float input. Suppression silences V, the trap, Z and S.
        {kAdd, w32767, f1, kOtherType, false, false, 32767, true, false},
        {kAdd, w32767, f1, kOtherType, false, true, 32767, false, false},
        {kAdd, w32767, f1, kOtherType, true, false, -32768, true, false},
        {kAdd, w32767, f1, kOtherType, true, true, -32768, false, false},
        {kAdd, w32767, f1, kFunctionType, false, false, 32767, true, false},
        {kAdd, w32767, f1, kFunctionType, false, true, 32767, false, false},
        {kAdd, w32767, f1, kFunctionType, true, false, 32767, true, false},
        {kAdd, w32767, f1, kFunctionType, true, true, 32767, false, false},
        // -(-32768) has no float operand: never suppressed.
        {kNeg, wMin, N(0), kOtherType, false, false, 32767, true, false},
        {kNeg, wMin, N(0), kOtherType, false, true, 32767, true, false},
        {kNeg, wMin, N(0), kOtherType, true, false, -32768, true, false},
        {kNeg, wMin, N(0), kOtherType, true, true, -32768, true, false},
        {kNeg, wMin, N(0), kFunctionType, false, false, 32767, true, false},
        {kNeg, wMin, N(0), kFunctionType, false, true, 32767, true, false},
        {kNeg, wMin, N(0), kFunctionType, true, false, 32767, true, false},
        {kNeg, wMin, N(0), kFunctionType, true, true, 32767, true, false},
        // -5.0 / 0: the lower limit on every processor whatever S:2 bit 14 says.
        {kDiv, X(-5.0f), w0, kOtherType, false, false, -32768, true, true},
        {kDiv, X(-5.0f), w0, kOtherType, false, true, -32768, false, false},
        {kDiv, X(-5.0f), w0, kOtherType, true, false, -32768, true, true},
        {kDiv, X(-5.0f), w0, kOtherType, true, true, -32768, false, false},
        {kDiv, f5, w0, kFunctionType, false, false, 32767, true, false},
        {kDiv, f5, w0, kFunctionType, false, true, 32767, false, false},
        {kDiv, f5, w0, kFunctionType, true, false, 32767, true, false},
        {kDiv, f5, w0, kFunctionType, true, true, 32767, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "opcode " << int(r.op) << " type " << int(r.proctype) << " wrap "
                                        << r.wrap << " suppress " << r.suppress);
        MakeStation(r.proctype);
        SetWrap(r.wrap);
        SetSuppress(r.suppress);
        // Z and S start set so each row shows that the overflow clears Z, and that S survives only
        // where s expects it.
        Status(0) = engine::kFlagZ | engine::kFlagS;
        // Negate takes a single source, so b is not passed.
        if (r.op == kNeg)
            Run(r.op, {r.a, N(0)});
        else
            Run(r.op, {r.a, r.b, N(0)});
        EXPECT_EQ(Nw(0), r.stored);
        EXPECT_EQ(V(), r.v);
        EXPECT_EQ(Trap(), r.v);
        EXPECT_EQ(Sg(), r.s);
        EXPECT_FALSE(Z());
    }
}

TEST_F(ArithmeticTest, MathRegisterOfMultiplyAndDivide) {
    // 32767 squared is 1073676289. In single precision it becomes 0x3FFF0000, whose high word
    // lands in S:14 and low word in S:13.
    Run(kMul, {W(32767), W(32767), N(0)});
    // The product rounded to single precision: 1073676288 = 0x3FFF0000.
    EXPECT_EQ(Status(13), 0);
    EXPECT_EQ(Status(14), 0x3FFF);

    // The register gets the truncated quotient 3 in S:14 and the remainder 1 in S:13. The
    // destination row for 7/2 in the first test stores 4. With -7/2 both parts are negative: -3
    // and -1.
    Run(kDiv, {W(7), W(2), N(0)});
    EXPECT_EQ(Status(13), 1);
    EXPECT_EQ(Status(14), 3);
    EXPECT_FALSE(V());
    Run(kDiv, {W(-7), W(2), N(0)});
    EXPECT_EQ(static_cast<int16_t>(Status(13)), -1);
    EXPECT_EQ(static_cast<int16_t>(Status(14)), -3);

    // A float input leaves the register alone on other processors.
    Status(13) = 0x5555;
    Run(kDiv, {X(7.0f), W(2), N(0)});
    EXPECT_EQ(Status(13), 0x5555);
}

TEST_F(ArithmeticTest, DivideOnFunctionFileProcessorsWritesRegisterOnlyIntoS13) {
    // Function-file processors skip S:14 on a divide whose destination is elsewhere, so the marker
    // 0x7777 must survive.
    MakeStation(kFunctionType);
    Status(14) = 0x7777;
    Run(kDiv, {W(7), W(2), N(0)});
    EXPECT_EQ(Nw(0), 4);
    EXPECT_EQ(Status(14), 0x7777);
    Run(kDiv, {W(7), W(2), S(13)});
    EXPECT_EQ(Status(14), 3);
    EXPECT_EQ(Status(13), 4) << "the store puts the rounded quotient over the remainder";
}

// Same idea as the word rows, but with a 32-bit destination. On other processors INT32_MIN-1 wraps
// to INT32_MAX even without S:2 bit 14, while function-file ones clamp to INT32_MIN. Both set V
// and S.
TEST_F(ArithmeticTest, LongDestinations) {
    struct Row {
        const char* label;
        uint8_t proctype;
        bool wrap;
        uint8_t op;
        COperand a, b;
        int32_t stored;
        bool v, s;
    };
    const Row rows[] = {
        {"max+1 wraps", kOtherType, true, kAdd, K(2147483647), K(1), INT32_MIN, true, false},
        {"max+1 clamps", kOtherType, false, kAdd, K(2147483647), K(1), INT32_MAX, true, false},
        {"ffp max+1 wraps", kFunctionType, true, kAdd, K(2147483647), K(1), INT32_MIN, true, false},
        {"sub on other processors keeps the wrap", kOtherType, false, kSub, K(INT32_MIN), K(1), INT32_MAX,
         true, true},
        {"sub on ffp clamps", kFunctionType, false, kSub, K(INT32_MIN), K(1), INT32_MIN, true, true},
        {"70000*3", kOtherType, false, kMul, K(70000), W(3), 210000, false, false},
        {"-2.5 rounds away", kOtherType, false, kAdd, X(-2.5f), W(0), -3, false, true},
        {"7/0 gives the limit", kOtherType, false, kDiv, K(7), K(0), INT32_MAX, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        MakeStation(r.proctype);
        SetWrap(r.wrap);
        // 70000*3 is 210000, which fits 32 bits, so no flag is raised; -2.5 rounds away from zero
        // to -3.
        Run(r.op, {r.a, r.b, L(0)});
        EXPECT_EQ(Lv(0), r.stored);
        EXPECT_EQ(V(), r.v);
        EXPECT_EQ(Sg(), r.s);
    }
}

TEST_F(ArithmeticTest, FloatDestinations) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        const char* label;
        bool suppress;
        uint8_t op;
        COperand a, b;
        float stored;
        bool v, trap, s, z;
    };
    const Row rows[] = {
        {"1e38*10 overflows to +inf", false, kMul, X(1e38f), X(10.0f), inf, true, true, false, false},
        {"-1e38*10 is +inf too, S set", false, kMul, X(-1e38f), X(10.0f), inf, true, true, true, false},
        {"1e-30*1e-30 underflows to +inf", false, kMul, X(1e-30f), X(1e-30f), inf, true, true, false, false},
        {"1e-30/1e10 flushes to 0", false, kDiv, X(1e-30f), X(1e10f), 0.0f, false, false, false, true},
        {"suppressed overflow: no V, Z and S clear", true, kMul, X(-1e38f), X(10.0f), inf, false, false,
         false, false},
        {"1.5+1", false, kAdd, X(1.5f), W(1), 2.5f, false, false, false, false},
        {"5.0/0 is +inf", false, kDiv, X(5.0f), W(0), inf, true, true, false, false},
    };
    // The station is not rebuilt between float rows, so ClearFlags resets the status bits that
    // each row reads.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        ClearFlags();
        SetSuppress(r.suppress);
        Run(r.op, {r.a, r.b, F(0)});
        EXPECT_EQ(Fv(0), r.stored);
        EXPECT_EQ(V(), r.v);
        EXPECT_EQ(Trap(), r.trap);
        EXPECT_EQ(Sg(), r.s);
        EXPECT_EQ(Z(), r.z);
    }
}

TEST_F(ArithmeticTest, InfiniteInputReportsUnlessS34Bit2) {
    // An infinite value in the float source reports the trap unless S:34 bit 2 is set. The flags
    // are cleared between the two runs, so the second result stands alone.
    SetF(1, std::numeric_limits<float>::infinity());
    Run(kAdd, {F(1), W(1), F(0)});
    EXPECT_TRUE(Trap());
    ClearFlags();
    SetSuppress(true);
    Run(kAdd, {F(1), W(1), F(0)});
    EXPECT_FALSE(Trap());
}

TEST_F(ArithmeticTest, FalseRungAndPrescanTouchNothing) {
    Nw(0) = 99;
    Status(0) = 0;
    // The third argument 0 gives a false rung, and the fourth true a prescan. Both still return 1
    // but leave the destination at 99 and status word 0 at 0.
    EXPECT_EQ(Run(kAdd, {W(1), W(2), N(0)}, 0), 1);
    EXPECT_EQ(Run(kAdd, {W(1), W(2), N(0)}, 1, true), 1);
    EXPECT_EQ(Nw(0), 99);
    EXPECT_EQ(Status(0), 0);
}

TEST_F(ArithmeticTest, DoubleDivide) {
    struct Row {
        const char* label;
        int32_t dividend;
        int16_t divisor;
        int16_t stored, s13, s14;
        bool v;
    };
    // The dividend is the 32-bit value S:14:S:13. Afterwards S:14 holds the truncated quotient and
    // S:13 the remainder, so 11/4 leaves 2 and 3 while the destination gets the rounded 3. On
    // overflow or a zero divisor, S:13 is 0 and S:14 holds the same limit as the destination.
    const Row rows[] = {
        {"100000/3 overflows", 100000, 3, 32767, 0, 32767, true},
        {"11/4 rounds up", 11, 4, 3, 3, 2, false},
        {"10/4 keeps an exact half", 10, 4, 2, 2, 2, false},
        {"3/4 rounds to 1", 3, 4, 1, 3, 0, false},
        {"-11/4 rounds away", -11, 4, -3, -3, -2, false},
        {"a word of -1 divides by 65535", 131070, -1, 2, 0, 2, false},
        {"by zero", 5, 0, 32767, 0, 32767, true},
        {"-200000/2 overflows low", -200000, 2, -32768, 0, -32768, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        ClearFlags();
        // Splits the dividend into low and high words; for example 100000 = 0x186A0 puts 0x86A0 in
        // S:13 and 1 in S:14.
        Status(13) = static_cast<uint16_t>(r.dividend);
        Status(14) = static_cast<uint16_t>(static_cast<uint32_t>(r.dividend) >> 16);
        // The divisor word is taken unsigned, so -1 divides 131070 by 65535, giving 2 with
        // remainder 0.
        Nw(1) = r.divisor;
        Run(kDdv, {N(1), N(0)});
        EXPECT_EQ(Nw(0), r.stored);
        EXPECT_EQ(static_cast<int16_t>(Status(13)), r.s13);
        EXPECT_EQ(static_cast<int16_t>(Status(14)), r.s14);
        EXPECT_EQ(V(), r.v);
        EXPECT_EQ(Trap(), r.v);
    }
}

TEST_F(ArithmeticTest, NegateOfMostNegativeWord) {
    struct Row {
        const char* label;
        uint8_t proctype;
        bool wrap;
        int16_t stored;
    };
    const Row rows[] = {
        {"other, clamp", kOtherType, false, 32767},
        {"other, wrap", kOtherType, true, -32768},
        {"ffp always clamps", kFunctionType, true, 32767},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        MakeStation(r.proctype);
        // Every row sets V and the trap; only the stored value depends on the group and wrap.
        SetWrap(r.wrap);
        Nw(1) = -32768;
        Run(kNeg, {N(1), N(0)});
        EXPECT_EQ(Nw(0), r.stored);
        EXPECT_TRUE(V());
        EXPECT_TRUE(Trap());
    }
}

TEST_F(ArithmeticTest, NegateKindsAndLongs) {
    Run(kNeg, {W(5), N(0)});
    EXPECT_EQ(Nw(0), -5);
    EXPECT_TRUE(Sg());
    EXPECT_FALSE(V());
    Run(kNeg, {K(INT32_MIN), L(0)});
    EXPECT_EQ(Lv(0), INT32_MIN) << "two's complement of the minimum stays";
    EXPECT_TRUE(V());
    Run(kNeg, {X(0.0f), F(0)});
    EXPECT_EQ(Fbits(0), 0u) << "zero stays +0.0";
    EXPECT_TRUE(Z());
    // A stack destination pushes one entry, here the long -7 tagged KIND_LONG.
    Run(kNeg, {K(7), Stack()});
    EXPECT_EQ(plc->m_paramstack.m_stackdepth, 1);
    EXPECT_EQ(plc->m_paramstack.m_stackvalues[0], uint32_t(-7));
    EXPECT_EQ(plc->m_paramstack.m_stackkinds[0], KIND_LONG);
}

TEST_F(ArithmeticTest, SquareRoot) {
    struct Row {
        const char* label;
        COperand src;
        int16_t stored;
        bool c, z;
    };
    // A negative source yields the root of its magnitude. C is set for a negative or zero integer
    // source but clear for a negative float, and S never appears.
    const Row rows[] = {
        {"integer -16 gives 4 and C", W(-16), 4, true, false},
        {"0 gives 0 with Z and C", W(0), 0, true, true},
        {"float -16.0 gives 4, C clear", X(-16.0f), 4, false, false},
        {"2 rounds to 1", W(2), 1, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        Run(kSqr, {r.src, N(0)});
        EXPECT_EQ(Nw(0), r.stored);
        EXPECT_EQ(C(), r.c);
        EXPECT_EQ(Z(), r.z);
        EXPECT_FALSE(Sg());
    }
    // sqrt(2147483647) is about 46340.95, which rounds to 46341. sqrt(1.0e19) is about 3.16e9,
    // above INT32_MAX, so it clamps with V.
    Run(kSqr, {K(2147483647), L(0)});
    EXPECT_EQ(Lv(0), 46341);
    // Roots above the long range, also those beyond 64 bits, clamp.
    const float big[] = {1.0e19f, 1.0e38f};
    for (float v : big) {
        ClearFlags();
        Run(kSqr, {X(v), L(0)});
        EXPECT_EQ(Lv(0), INT32_MAX) << v;
        EXPECT_TRUE(V());
    }
}

}  // namespace
}  // namespace olvane::data_test
