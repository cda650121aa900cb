// Numeric rules shared by the arithmetic, move, compare, function and logic executors.
//
// The controller's numbers must come out bit for bit as on the real unit, so the small
// rules everything depends on (how a value is rounded, how a NaN compares, how a result
// is typed on the parameter stack, how a result is fitted into a destination and which
// status bits that sets) live here once.
#pragma once

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "image/param_stack.h"
#include "platform/math/float_convert.h"

namespace engine {

using image::KIND_FLOAT;
using image::KIND_INT16;
using image::KIND_LONG;
using image::KIND_NONE;

// ---- status bits --------------------------------------------------------------------

inline constexpr int kWordFlags = 0;          // S:0 arithmetic flags
inline constexpr int kWordControl = 2;        // S:2
inline constexpr int kWordMinor = 5;          // S:5 minor error bits
inline constexpr int kWordMathLow = 13;       // S:13 math register, low word
inline constexpr int kWordMathHigh = 14;      // S:14 math register, high word
inline constexpr int kWordIndex = 24;         // S:24 index register
inline constexpr int kWordFloatOptions = 34;  // S:34

inline constexpr uint16_t kFlagC = 0x0001;
inline constexpr uint16_t kFlagV = 0x0002;
inline constexpr uint16_t kFlagZ = 0x0004;
inline constexpr uint16_t kFlagS = 0x0008;
inline constexpr uint16_t kOverflowSelect = 0x4000;  // S:2 bit 14: wrap instead of clamp
inline constexpr uint16_t kOverflowTrap = 0x0001;    // S:5 bit 0
inline constexpr uint16_t kControlError = 0x0004;    // S:5 bit 2
inline constexpr uint16_t kStringError = 0x8000;     // S:5 bit 15
inline constexpr uint16_t kFloatFlagsOff = 0x0004;   // S:34 bit 2

// ---- constants ----------------------------------------------------------------------

// The controller's degree factor: deliberately not pi/180.
inline constexpr double kDegreeFactor = 0.01745329252;
static_assert(std::bit_cast<uint64_t>(kDegreeFactor) == 0x3F91DF46A252DD11ull);

inline constexpr double kSingleMin = FLT_MIN;         // 1.1754943508222875e-38
inline constexpr double kSingleMax = FLT_MAX;         // 3.4028234663852886e+38
inline constexpr uint32_t kNaNPattern = 0x7FFFFFFFu;  // stored by some domain errors
inline constexpr uint32_t kMathNaNBits = 0xFFC00000u;
inline constexpr uint32_t kInfinityBits = 0x7F800000u;

inline float FloatFromBits(uint32_t b) { return std::bit_cast<float>(b); }
inline uint32_t BitsFromFloat(float f) { return std::bit_cast<uint32_t>(f); }
inline float MathInfinity() { return FloatFromBits(kInfinityBits); }
inline float MathNaN() { return FloatFromBits(kMathNaNBits); }

// Double to single precision, round to nearest; out-of-range values become infinities.
inline float ToSingle(double d) {
    if (std::isnan(d)) return static_cast<float>(d);
    if (d > kSingleMax || d < -kSingleMax) {
        // Values just above FLT_MAX still round down to it.
        const double limit = 3.4028235677973366e+38;  // FLT_MAX + half an ulp
        if (d >= limit) return MathInfinity();
        if (d <= -limit) return -MathInfinity();
        return d > 0 ? FLT_MAX : -FLT_MAX;
    }
    return static_cast<float>(d);
}

// Single-precision encoding of a signed 16-bit or 32-bit integer.
inline uint32_t SingleBitsOf(double v) { return BitsFromFloat(ToSingle(v)); }

inline bool IsNonFinite(float f) { return !std::isfinite(f); }

// ---- comparisons --------------------------------------------------------------------
// A NaN on either side compares as both less than and equal to the other side.

inline bool CmpEqual(double a, double b) { return std::isnan(a) || std::isnan(b) || a == b; }
inline bool CmpNotEqual(double a, double b) { return !CmpEqual(a, b); }
inline bool CmpLess(double a, double b) { return std::isnan(a) || std::isnan(b) || a < b; }
inline bool CmpLessEqual(double a, double b) { return std::isnan(a) || std::isnan(b) || a <= b; }
inline bool CmpGreater(double a, double b) { return !CmpLessEqual(a, b); }
inline bool CmpGreaterEqual(double a, double b) { return !CmpLess(a, b); }

// lo <= x <= hi; false for a NaN (it counts as below any lower limit).
inline bool CmpWithin(double x, double lo, double hi) {
    return CmpGreaterEqual(x, lo) && CmpLessEqual(x, hi);
}

// 0, or a magnitude inside the single-precision normal range (limits included).
inline bool FitsSingle(double r) {
    return CmpEqual(r, 0.0) || CmpWithin(std::fabs(r), kSingleMin, kSingleMax);
}

// ---- rounding -----------------------------------------------------------------------

// Moves a value half a unit away from zero (before truncation).
inline double AwayHalf(double x) { return CmpGreaterEqual(x, 0.0) ? x + 0.5 : x - 0.5; }
// The same in single precision; zero moves toward -0.5 (which truncates to 0 as well).
inline float AwayHalfSingle(float x) { return CmpGreater(x, 0.0) ? x + 0.5f : x - 0.5f; }

// Round half away from zero to a whole number, in single precision.
inline float RoundHalfAwaySingle(float x) { return std::trunc(AwayHalfSingle(x)); }

// Integer conversions with the controller's results for NaN and out-of-range values.
inline int64_t TruncInt64(double x) { return ::platform::TruncToInt64(x); }
// A 32-bit conversion keeps the low half of the 64-bit one (NaN gives 0, 3e9 wraps).
inline int32_t TruncInt32(double x) { return ::platform::TruncLow32(x); }
inline int32_t RoundInt32(double x) { return TruncInt32(AwayHalf(x)); }
inline bool FitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

inline uint32_t LongBits(int32_t v) { return static_cast<uint32_t>(v); }
inline int32_t LongValue(uint32_t bits) { return static_cast<int32_t>(bits); }

// ---- value kinds --------------------------------------------------------------------

// Value kinds are the parameter stack's (KIND_NONE, KIND_INT16, KIND_LONG, KIND_FLOAT).

// A raw 32-bit operand value goes to the integer slot when it is a long, else to the
// float slot; the other slot stays 0.
struct Slots {
    int32_t i = 0;
    float f = 0.0f;
    // The value the arithmetic works on: the integer when non-zero, else the float.
    double Value() const { return i != 0 ? static_cast<double>(i) : static_cast<double>(f); }
};
inline Slots SplitRaw(uint32_t raw, bool isLong) {
    Slots s;
    if (isLong)
        s.i = LongValue(raw);
    else
        s.f = FloatFromBits(raw);
    return s;
}

// Value and kind of a result pushed onto the parameter stack.
struct Typed {
    uint32_t bits = 0;
    int32_t kind = KIND_NONE;
};
inline Typed TypeResult(bool anyFloat, bool anyLong, double r) {
    if (anyFloat) return {SingleBitsOf(r), KIND_FLOAT};
    if (anyLong) {
        if (std::trunc(r) == r) return {static_cast<uint32_t>(TruncInt32(r)), KIND_LONG};
        return {SingleBitsOf(r), KIND_FLOAT};
    }
    return {SingleBitsOf(r), KIND_INT16};
}

// ---- status words -------------------------------------------------------------------

// A view of the status file. A status file shorter than a word used here reads that
// word as 0 and drops writes to it, so small processors never touch memory past it.
class MathStatus {
public:
    explicit MathStatus(std::span<uint16_t> words) : m_words(words) {}

    uint16_t Word(int n) const { return n >= 0 && size_t(n) < m_words.size() ? m_words[n] : 0; }
    void SetWord(int n, uint16_t v) {
        if (n >= 0 && size_t(n) < m_words.size()) m_words[n] = v;
    }
    bool Bit(int n, uint16_t mask) const { return (Word(n) & mask) != 0; }
    void SetBit(int n, uint16_t mask, bool on) {
        SetWord(n, on ? uint16_t(Word(n) | mask) : uint16_t(Word(n) & ~mask));
    }

    bool Wraps() const { return Bit(kWordControl, kOverflowSelect); }
    bool FloatFlagsOff() const { return Bit(kWordFloatOptions, kFloatFlagsOff); }

    void SetC(bool on) { SetBit(kWordFlags, kFlagC, on); }
    void SetV(bool on) { SetBit(kWordFlags, kFlagV, on); }
    void SetZ(bool on) { SetBit(kWordFlags, kFlagZ, on); }
    void SetS(bool on) { SetBit(kWordFlags, kFlagS, on); }
    bool C() const { return Bit(kWordFlags, kFlagC); }
    bool V() const { return Bit(kWordFlags, kFlagV); }
    bool Z() const { return Bit(kWordFlags, kFlagZ); }
    bool S() const { return Bit(kWordFlags, kFlagS); }
    bool Trap() const { return Bit(kWordMinor, kOverflowTrap); }

    // V and the overflow trap together, the usual report of an arithmetic overflow.
    void Overflow() {
        SetV(true);
        SetBit(kWordMinor, kOverflowTrap, true);
    }
    void OverflowUnless(bool suppressed) {
        if (!suppressed) Overflow();
    }
    // The input check: an infinite or NaN float input reports an overflow unless S:34
    // bit 2 is set.
    void CheckInput(float f) {
        if (IsNonFinite(f) && !FloatFlagsOff()) Overflow();
    }
    void ControlError() { SetBit(kWordMinor, kControlError, true); }

    // Z and S from a value; a NaN sets both.
    void ZeroSign(double f) {
        SetZ(CmpEqual(f, 0.0));
        SetS(CmpLess(f, 0.0));
    }
    void ZeroSignUnless(bool suppressed, double f) {
        if (suppressed) {
            SetZ(false);
            SetS(false);
        } else {
            ZeroSign(f);
        }
    }

    uint32_t MathRegister() const {
        return uint32_t(Word(kWordMathLow)) | (uint32_t(Word(kWordMathHigh)) << 16);
    }
    void SetMathRegister(uint32_t v) {
        SetWord(kWordMathLow, uint16_t(v));
        SetWord(kWordMathHigh, uint16_t(v >> 16));
    }

private:
    std::span<uint16_t> m_words;
};

// ---- fitting a result to its destination -----------------------------------------------

// The 32 bits to store and the value the Z and S flags look at.
struct Fit {
    uint32_t bits = 0;
    double f = 0.0;
};

// Long destination: round half away from zero and keep the low 32 bits; an integer
// outside the 32-bit range reports an overflow (unless suppressed) and, when clamp is
// set, stores the limit chosen by the sign of r. C is the caller's business.
Fit FitLong(double r, bool suppressed, bool clamp, MathStatus& st);

// 16-bit destination: f rounded half away from zero in single precision; outside
// -32768..32767 an overflow (unless suppressed) and, when clamp is set, the limit
// chosen by negative. Inside the range the unrounded value is stored (the word store
// rounds it the same way).
Fit FitWord(float f, bool negative, bool suppressed, bool clamp, MathStatus& st);

// Float destination: 0 or a normal magnitude is stored as it is; anything else reports
// an overflow unless suppressed and stores +infinity (f = -1 or 1 by the sign of r).
// With infinityWhenSuppressed false a suppressed overflow stores the value unchanged
// and clears V.
Fit FitFloat(double r, bool suppressed, bool infinityWhenSuppressed, MathStatus& st);

// ---- BCD ----------------------------------------------------------------------------

// Decimal digits of v, four bits each, lowest digit lowest; digits counts them.
uint32_t ToBcdDigits(uint32_t v, int* digits);
// Decimal value of a BCD number; false when a digit is above 9 or v above 0x32767.
bool FromBcdDigits(uint32_t v, uint16_t* value);

// ---- text ---------------------------------------------------------------------------

// Numbers cross text in the C locale, whatever locale the GUI has set.
std::string FormatNumber(double v, int precision = 9);
// Fixed notation with `decimals` digits after the point, as "%.*f" prints in the C locale.
std::string FormatFixed(double v, int decimals);
bool ParseNumber(std::string_view text, double* value);

}  // namespace engine
