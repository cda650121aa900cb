/*
 * Tests the engine's numeric helpers with tables: comparisons where NaN counts as equal and less
 * on either side, half-away-from-zero rounding and integer conversions that wrap, single
 * conversion that saturates, splitting and typing of results by operand kind, the status-word fit
 * helpers, BCD packing both ways, and number text that ignores the locale. Each row carries a
 * label for SCOPED_TRACE, so a failing expectation names its row. The status tests share one
 * fixture whose 64-word array backs a MathStatus span, and they refill the words with zero between
 * cases so that flags from one case can't leak into the next.
 */
#include "engine/numeric.h"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <limits>

using namespace image;

namespace engine {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A NaN on either side, or on both, reads as equal, less and less-or-equal, and never as greater.
// -0 and +0 are equal, and infinity is greater than the largest finite double.
TEST(NumericCompare, NaNIsLessAndEqualOnEitherSide) {
    struct Row {
        double a, b;
        const char* label;
        bool eq, ne, gt, ge, lt, le;
    };
    const Row rows[] = {
        {1, 2, "1 vs 2", false, true, false, false, true, true},
        {2, 1, "2 vs 1", false, true, true, true, false, false},
        {2, 2, "2 vs 2", true, false, false, true, false, true},
        {kNaN, 1, "NaN vs 1", true, false, false, false, true, true},
        {1, kNaN, "1 vs NaN", true, false, false, false, true, true},
        {kNaN, kNaN, "NaN vs NaN", true, false, false, false, true, true},
        {-0.0, 0.0, "-0 vs +0", true, false, false, true, false, true},
        {kInf, 1e308, "inf vs max", false, true, true, true, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(CmpEqual(r.a, r.b), r.eq);
        EXPECT_EQ(CmpNotEqual(r.a, r.b), r.ne);
        EXPECT_EQ(CmpGreater(r.a, r.b), r.gt);
        EXPECT_EQ(CmpGreaterEqual(r.a, r.b), r.ge);
        EXPECT_EQ(CmpLess(r.a, r.b), r.lt);
        EXPECT_EQ(CmpLessEqual(r.a, r.b), r.le);
    }
    // Every comparison above treats NaN as equal, yet a range check on NaN is expected to fail.
    EXPECT_FALSE(CmpWithin(kNaN, -1, 1));
    EXPECT_TRUE(FitsSingle(kNaN));  // counts as equal to 0
}

TEST(NumericRounding, HalfAwayFromZeroAndDefinedConversions) {
    struct Row {
        double x;
        const char* label;
        int32_t rounded;
    };
    // 0.49999999999999994 is expected to give 1, which matches adding 0.5 in double (the sum
    // rounds to exactly 1.0) and truncating. 3e9 wraps to 3000000000 - 4294967296 = -1294967296.
    const Row rows[] = {
        {3.5, "3.5", 4},
        {-2.5, "-2.5", -3},
        {2.5, "2.5", 3},
        {-0.4, "-0.4", 0},
        {0.49999999999999994, "just below a half rounds up in double", 1},
        {2147483647.4, "max", 2147483647},
        {3e9, "3e9 wraps in 32 bits", -1294967296},
        {kNaN, "NaN gives the low half of the indefinite value", 0},
        {kInf, "inf", 0},
        {-kInf, "-inf", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(RoundInt32(r.x), r.rounded);
    }
    // An out-of-range 1e19 gives the same INT64_MIN as an exact -2^63, and -2.9 truncates toward
    // zero to -2.
    EXPECT_EQ(TruncInt64(1e19), INT64_MIN);
    EXPECT_EQ(TruncInt64(-9223372036854775808.0), INT64_MIN);
    EXPECT_EQ(TruncInt64(-2.9), -2);
    EXPECT_EQ(RoundHalfAwaySingle(2.5f), 3.0f);
    EXPECT_EQ(RoundHalfAwaySingle(-2.5f), -3.0f);
    EXPECT_EQ(RoundHalfAwaySingle(0.0f), 0.0f);
    // 16777217 is not a single; the rounding in single precision works on 16777216.
    EXPECT_EQ(RoundHalfAwaySingle(ToSingle(16777217.0)), 16777216.0f);
}

TEST(NumericSingle, ToSingleSaturatesOnlyPastHalfAnUlp) {
    // 1e39 becomes infinity of the matching sign, while 3.4028235e38 lies within half an ulp of
    // FLT_MAX and stays finite.
    EXPECT_EQ(BitsFromFloat(ToSingle(1e39)), kInfinityBits);
    EXPECT_EQ(BitsFromFloat(ToSingle(-1e39)), 0xFF800000u);
    EXPECT_EQ(ToSingle(3.4028235e38), FLT_MAX);
    EXPECT_EQ(BitsFromFloat(ToSingle(180 * kDegreeFactor)), 0x40490FDBu);
    EXPECT_TRUE(std::isnan(ToSingle(kNaN)));
    EXPECT_EQ(BitsFromFloat(MathNaN()), 0xFFC00000u);
}

TEST(NumericKinds, SplitAndTypeResults) {
    // With true, the raw value goes to the integer slot and the float slot stays zero. With false,
    // the bits are read as a float and the integer slot stays zero.
    const Slots l = SplitRaw(5, true);
    EXPECT_EQ(l.i, 5);
    EXPECT_EQ(l.f, 0.0f);
    const Slots f = SplitRaw(BitsFromFloat(2.5f), false);
    EXPECT_EQ(f.i, 0);
    EXPECT_EQ(f.Value(), 2.5);
    struct Row {
        bool anyFloat, anyLong;
        double r;
        const char* label;
        uint32_t bits;
        int32_t kind;
    };
    // A float operand always gives a float result. Long operands keep a whole result as
    // two's-complement long bits but turn a fractional one into float. With neither flag the kind
    // is KIND_INT16, while the bits still hold the float.
    const Row rows[] = {
        {true, true, 3.0, "float wins", BitsFromFloat(3.0f), KIND_FLOAT},
        {false, true, 3.0, "whole long", 3u, KIND_LONG},
        {false, true, -70000.0, "negative long", uint32_t(-70000), KIND_LONG},
        {false, true, 3.5, "fractional long becomes float", BitsFromFloat(3.5f), KIND_FLOAT},
        {false, false, -2.0, "16-bit", BitsFromFloat(-2.0f), KIND_INT16},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        const Typed t = TypeResult(r.anyFloat, r.anyLong, r.r);
        EXPECT_EQ(t.bits, r.bits);
        EXPECT_EQ(t.kind, r.kind);
    }
}

struct StatusFixture : ::testing::Test {
    // Declared before st, so the array exists when st's span is built over it. st does not own the
    // words.
    std::array<uint16_t, 64> words{};
    MathStatus st{std::span<uint16_t>(words)};
};

// Register writes and reads past a 6-word file are dropped or read as 0, but Overflow still sets
// word 0 and word 5, which both lie inside.
TEST_F(StatusFixture, ShortStatusFileReadsZeroAndDropsWrites) {
    std::array<uint16_t, 6> small{};
    MathStatus s{std::span<uint16_t>(small)};
    s.SetMathRegister(0x12345678);
    EXPECT_EQ(s.MathRegister(), 0u);
    EXPECT_FALSE(s.FloatFlagsOff());
    s.Overflow();
    EXPECT_EQ(small[0], kFlagV);
    EXPECT_EQ(small[5], kOverflowTrap);
}

TEST_F(StatusFixture, ZeroSignFromNaNSetsBoth) {
    st.ZeroSign(kNaN);
    EXPECT_TRUE(st.Z());
    EXPECT_TRUE(st.S());
    // With its first argument true, the call is expected to clear both flags rather than set S for
    // -1.0.
    st.ZeroSignUnless(true, -1.0);
    EXPECT_FALSE(st.Z());
    EXPECT_FALSE(st.S());
}

TEST_F(StatusFixture, FitLongClampsOrWraps) {
    struct Row {
        double r;
        bool suppressed, clamp;
        const char* label;
        uint32_t bits;
        bool v;
    };
    // Clamp picks 0x7FFFFFFF or the wrapped 0x80000000 for 2^31. -2.5 rounds to -3 without
    // overflow. Suppressed overflow still clamps but leaves V and the trap clear. V and the trap
    // always move together here.
    const Row rows[] = {
        {2147483648.0, false, true, "clamped high", 0x7FFFFFFFu, true},
        {2147483648.0, false, false, "wrapped", 0x80000000u, true},
        {-2147483649.0, false, true, "clamped low", 0x80000000u, true},
        {-2.5, false, true, "rounded", uint32_t(-3), false},
        {2147483648.0, true, true, "suppressed overflow", 0x7FFFFFFFu, false},
        {kNaN, false, true, "NaN takes the negative limit", 0x80000000u, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        // st persists across rows, so clearing its words resets the flags.
        words.fill(0);
        const Fit fit = FitLong(r.r, r.suppressed, r.clamp, st);
        EXPECT_EQ(fit.bits, r.bits);
        EXPECT_EQ(st.V(), r.v);
        EXPECT_EQ(st.Trap(), r.v);
    }
}

TEST_F(StatusFixture, FitWordAndFloat) {
    // The last argument chooses clamping: 32768 becomes 32767 with V set, or stays 32768 both in
    // the bits and in f.
    Fit w = FitWord(32768.0f, false, false, true, st);
    EXPECT_EQ(w.bits, BitsFromFloat(32767.0f));
    EXPECT_TRUE(st.V());
    words.fill(0);
    w = FitWord(32768.0f, false, false, false, st);
    EXPECT_EQ(w.bits, BitsFromFloat(32768.0f));
    EXPECT_EQ(w.f, 32768.0);
    words.fill(0);
    w = FitWord(-32768.4f, true, false, true, st);
    EXPECT_EQ(w.bits, BitsFromFloat(-32768.4f));  // rounds to -32768: inside
    EXPECT_FALSE(st.V());

    // Both signs store the same infinity bits, and the sign survives only in f as +1.0 or -1.0.
    Fit f = FitFloat(1e39, false, true, st);
    EXPECT_EQ(f.bits, kInfinityBits);
    EXPECT_EQ(f.f, 1.0);
    words.fill(0);
    f = FitFloat(-1e39, false, true, st);
    EXPECT_EQ(f.bits, kInfinityBits);
    EXPECT_EQ(f.f, -1.0);
    EXPECT_TRUE(st.V());
    words.fill(0);
    f = FitFloat(1e-40, true, false, st);  // suppressed, stored as it is
    EXPECT_EQ(f.bits, BitsFromFloat(ToSingle(1e-40)));
    EXPECT_FALSE(st.V());
    f = FitFloat(0.0, false, true, st);
    EXPECT_EQ(f.bits, 0u);
}

TEST(NumericBcd, DigitsBothWays) {
    int digits = 0;
    // Each decimal digit fills one nibble, and the count of digits is reported. Zero reports zero
    // digits, and 4294967295 reports 10, so only the count is checked there.
    EXPECT_EQ(ToBcdDigits(1234, &digits), 0x1234u);
    EXPECT_EQ(digits, 4);
    EXPECT_EQ(ToBcdDigits(32768, &digits), 0x32768u);
    EXPECT_EQ(digits, 5);
    EXPECT_EQ(ToBcdDigits(0, &digits), 0u);
    EXPECT_EQ(digits, 0);
    ToBcdDigits(4294967295u, &digits);
    EXPECT_EQ(digits, 10);
    struct Row {
        uint32_t v;
        bool ok;
        uint16_t value;
    };
    // Rejected: a value above 32767 (0x32768) and any nibble above 9 (0x123A, 0xA0000). Zero and
    // 9999 pass.
    const Row rows[] = {{0x32767, true, 32767}, {0x32768, false, 0},  {0x123A, false, 0},
                        {0, true, 0},           {0x9999, true, 9999}, {0xA0000, false, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.v);
        uint16_t value = 0;
        EXPECT_EQ(FromBcdDigits(r.v, &value), r.ok);
        if (r.ok) {
            EXPECT_EQ(value, r.value);
        }
    }
}

TEST(NumericText, CLocaleWhateverTheProcessLocale) {
    // A comma locale, when the machine has one, must not change the texts.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    EXPECT_EQ(FormatNumber(3.5), "3.5");
    double v = 0;
    EXPECT_TRUE(ParseNumber("3.25", &v));
    EXPECT_EQ(v, 3.25);
    EXPECT_FALSE(ParseNumber("3,25", &v));
    EXPECT_FALSE(ParseNumber("", &v));
    // Leading blanks, a plus sign and an exponent are accepted, while a comma or an empty text is
    // refused.
    EXPECT_TRUE(ParseNumber(" +1e3", &v));
    EXPECT_EQ(v, 1000.0);
    // Restores the C locale so that later tests in the process aren't affected.
    std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace engine
