#include "platform/math/muldiv.h"

#include <cstdlib>

namespace platform {

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return -1;
    int64_t num = static_cast<int64_t>(a) * b;
    int64_t den = c;
    bool negative = (num < 0) != (den < 0);
    // Work on magnitudes so that halves round away from zero on both sides; |num| < 2^62 fits.
    uint64_t n = num < 0 ? static_cast<uint64_t>(-num) : static_cast<uint64_t>(num);
    uint64_t d = den < 0 ? static_cast<uint64_t>(-den) : static_cast<uint64_t>(den);
    // Adding half the divisor rounds exact halves up in magnitude (odd divisors have none).
    uint64_t q = (n + d / 2) / d;
    if (negative) {
        if (q > 0x80000000ull) return -1;
        return static_cast<int32_t>(-static_cast<int64_t>(q));
    }
    if (q > 0x7FFFFFFFull) return -1;
    return static_cast<int32_t>(q);
}

}  // namespace platform
