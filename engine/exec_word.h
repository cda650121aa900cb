#pragma once
// Move, add, subtract and multiply on plain 16-bit integer words: what their executors do when every
// operand is a word of an integer-valued file (neither float nor long) outside the status file,
// which is all the scan's rung loop runs them on (the compares there use engine/numeric.h's
// relations). A sum, difference or product that does not fit is left to the executor (its overflow
// bits, clamping and the minor error it may set).
#include <cstdint>

#include "engine/numeric.h"

namespace engine {

// S:0 after a result `v` stored in a word: C as given, V clear, Z and S from the value; `c`
// null leaves C as it was (a move).
inline uint16_t WordFlags(uint16_t s0, int32_t v, const bool* c) {
    uint16_t keep = static_cast<uint16_t>(~(kFlagV | kFlagZ | kFlagS));
    uint16_t set = static_cast<uint16_t>((v == 0 ? kFlagZ : 0) | (v < 0 ? kFlagS : 0));
    if (c) {
        keep = static_cast<uint16_t>(keep & ~kFlagC);
        if (*c) set = static_cast<uint16_t>(set | kFlagC);
    }
    return static_cast<uint16_t>((s0 & keep) | set);
}

// The sum (or difference) of two words and its carry (borrow) bit; false when it does not fit
// a word, with nothing done.
inline bool AddWords(uint16_t a, uint16_t b, bool subtract, int32_t& v, bool& carry) {
    const int32_t x = static_cast<int16_t>(a), y = static_cast<int16_t>(b);
    v = subtract ? x - y : x + y;
    if (v < INT16_MIN || v > INT16_MAX) return false;
    carry = subtract ? b > a : ((static_cast<uint32_t>(a) + b) >> 16) != 0;
    return true;
}

// The product of two words; false when it does not fit a word, with nothing done.
inline bool MultiplyWords(uint16_t a, uint16_t b, int32_t& v) {
    v = static_cast<int16_t>(a) * static_cast<int16_t>(b);
    return v >= INT16_MIN && v <= INT16_MAX;
}

}  // namespace engine
