// Integer scaling with a 64-bit intermediate product.
#pragma once

#include <cstdint>

namespace platform {

// a * b / c computed with a 64-bit product and rounded to the nearest integer, halves away
// from zero. Returns -1 when c is 0 or the result does not fit in 32 bits.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

}  // namespace platform
