// Floating-point to integer conversions with a defined result for every input.
#pragma once

#include <cstdint>

namespace platform {

// The x87 "integer indefinite" values that a failed conversion gives.
inline constexpr int32_t kIndefinite32 = INT32_MIN;
inline constexpr int64_t kIndefinite64 = INT64_MIN;

// Truncation toward zero; NaN, infinities and values outside the target range give the
// indefinite value of the target width.
int32_t TruncToInt32(double v);
int64_t TruncToInt64(double v);
// The low 32 bits of TruncToInt64 (what a 64-bit store followed by a 32-bit read gives).
int32_t TruncLow32(double v);
// Rounding to nearest, halves away from zero; failures as above.
int32_t RoundToInt32(double v);
int64_t RoundToInt64(double v);

}  // namespace platform
