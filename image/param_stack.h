// Subroutine parameter stack of a station, also the expression stack of compute blocks.
#pragma once

#include <cstdint>

// Value kinds kept with each value.
enum : int32_t {
    KIND_NONE = -1,
    KIND_INT16 = 0,
    KIND_LONG = 1,
    KIND_FLOAT = 2,
};

struct ParamStack {
    static constexpr int kDepth = 16;

    uint32_t m_stackvalues[kDepth] = {};  // 32-bit values; floats as their bits
    int32_t m_stackkinds[kDepth] = {};    // kind saved with each value
    int32_t m_resultkind = KIND_NONE;     // current value kind
    int8_t m_stackdepth = 0;              // values on the stack, 0-16
};
