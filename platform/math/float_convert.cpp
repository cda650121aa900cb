/*
 * Converts doubles to integers by truncating toward zero, or by rounding halves away from zero
 * first; NaN and out-of-range results give the indefinite value.
 */
#include "platform/math/float_convert.h"

#include <cmath>

namespace platform {

namespace {
// 2^63 and 2^31 as doubles; the valid ranges are [-2^63, 2^63) and [-2^31, 2^31).
constexpr double k2p63 = 9223372036854775808.0;
constexpr double k2p31 = 2147483648.0;

double RoundHalfAway(double v) { return std::round(v); }
}  // namespace

int64_t TruncToInt64(double v) {
    if (std::isnan(v)) return kIndefinite64;
    double t = std::trunc(v);
    // Checking the truncated value lets -2^63 itself through; casting anything outside the range
    // would be undefined.
    if (t >= k2p63 || t < -k2p63) return kIndefinite64;
    return static_cast<int64_t>(t);
}

int32_t TruncToInt32(double v) {
    if (std::isnan(v)) return kIndefinite32;
    double t = std::trunc(v);
    if (t >= k2p31 || t < -k2p31) return kIndefinite32;
    return static_cast<int32_t>(t);
}

int32_t TruncLow32(double v) {
    // Going through uint64_t keeps the 32-bit cut defined: 2^32 + 5 gives 5.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(TruncToInt64(v))));
}

int32_t RoundToInt32(double v) {
    if (std::isnan(v)) return kIndefinite32;
    return TruncToInt32(RoundHalfAway(v));
}

int64_t RoundToInt64(double v) {
    if (std::isnan(v)) return kIndefinite64;
    return TruncToInt64(RoundHalfAway(v));
}

}  // namespace platform
