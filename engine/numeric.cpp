/*
 * Fits a double or float result into a long, word or float destination, converts between binary
 * and BCD, and formats and parses numbers with std::to_chars and std::from_chars. The three Fit
 * functions share one pattern: they compute the stored bits and value, clear V when the value
 * fits, and otherwise call OverflowUnless(suppressed), with clamping replacing the stored value
 * where asked.
 */
#include "engine/numeric.h"

#include <algorithm>
#include <charconv>

namespace engine {

// Rounds half away from zero and truncates to 64 bits; the bits keep the low 32 bits. For r=3e9,
// t=3000000000 does not fit, so the bits wrap to -1294967296. With clamp set, the bits become
// INT32_MAX.
Fit FitLong(double r, bool suppressed, bool clamp, MathStatus& st) {
    const double moved = AwayHalf(r);
    const int64_t t = TruncInt64(moved);
    Fit out;
    out.bits = LongBits(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(t))));
    out.f = ToSingle(std::trunc(moved));
    if (t == 0 || FitsInt32(t)) {
        st.SetV(false);
        return out;
    }
    st.OverflowUnless(suppressed);
    if (clamp) {
        const int32_t limit = CmpGreaterEqual(r, 0.0) ? INT32_MAX : INT32_MIN;
        out.bits = LongBits(limit);
        out.f = ToSingle(static_cast<double>(limit));
    }
    return out;
}

// The range test uses the rounded value, but a fitting result keeps the bits of the unrounded f.
// The clamp limit follows `negative`, not the sign of f. For example, 32767.6 rounds to 32768 and
// is out of range.
Fit FitWord(float f, bool negative, bool suppressed, bool clamp, MathStatus& st) {
    const float rounded = RoundHalfAwaySingle(f);
    Fit out;
    out.bits = BitsFromFloat(f);
    out.f = rounded;
    if (CmpWithin(rounded, -32768.0, 32767.0)) {
        st.SetV(false);
        return out;
    }
    st.OverflowUnless(suppressed);
    if (clamp) {
        const float limit = negative ? -32768.0f : 32767.0f;
        out.bits = BitsFromFloat(limit);
        out.f = limit;
    } else {
        out.bits = BitsFromFloat(rounded);
    }
    return out;
}

// Out of single range with `suppressed` set and `infinityWhenSuppressed` clear, the converted
// value is kept and V is cleared. Otherwise the result is the infinity bits, with f carrying only
// the sign.
Fit FitFloat(double r, bool suppressed, bool infinityWhenSuppressed, MathStatus& st) {
    const float f = ToSingle(r);
    Fit out{BitsFromFloat(f), f};
    if (FitsSingle(r)) {
        st.SetV(false);
        return out;
    }
    if (suppressed && !infinityWhenSuppressed) {
        st.SetV(false);
        return out;
    }
    st.OverflowUnless(suppressed);
    out.bits = kInfinityBits;
    out.f = CmpLess(r, 0.0) ? -1.0 : 1.0;
    return out;
}

// Produces one nibble per decimal digit, low digit first: 1234 gives 0x1234 with 4 digits.
// 123456789 keeps its low eight digits, 0x23456789, and reports 9 digits.
uint32_t ToBcdDigits(uint32_t v, int* digits) {
    uint32_t result = 0;
    int n = 0;
    while (v != 0 && n < 8) {
        result |= (v % 10) << (4 * n);
        v /= 10;
        ++n;
    }
    // A value of more than eight digits keeps counting so the caller sees the overflow.
    while (v != 0) {
        v /= 10;
        ++n;
    }
    if (digits) *digits = n;
    return result;
}

bool FromBcdDigits(uint32_t v, uint16_t* value) {
    // Rejects any value above 0x32767 and any nibble above 9, so the result stays within 0 to
    // 32767. For example, 0x0250 gives 250.
    if (v > 0x32767u) return false;
    uint32_t sum = 0;
    uint32_t scale = 1;
    for (; v != 0; v >>= 4, scale *= 10) {
        const uint32_t digit = v & 0xF;
        if (digit > 9) return false;
        sum += digit * scale;
    }
    *value = static_cast<uint16_t>(sum);
    return true;
}

std::string FormatNumber(double v, int precision) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, precision);
    return std::string(buf, res.ptr);
}

std::string FormatFixed(double v, int decimals) {
    // The longest double in fixed notation has 309 digits before the point.
    char buf[330 + 20];
    decimals = std::clamp(decimals, 0, 20);
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return std::string(buf, res.ptr);
}

// Skips leading spaces and tabs and one '+', which from_chars would reject. Any character left
// unparsed fails, and *value stays untouched on failure.
bool ParseNumber(std::string_view text, double* value) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double v = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return false;
    *value = v;
    return true;
}

}  // namespace engine
