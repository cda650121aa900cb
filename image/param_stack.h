// Subroutine parameter stack of a station, also the expression stack of compute blocks.
#pragma once

#include <cstdint>

namespace image {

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

    // Values and kinds stay as they are; only the depth goes.
    void Clear() { m_stackdepth = 0; }
    // The fresh slot (holding `value`, its kind the current one, which becomes none);
    // nullptr, with nothing changed, when the stack is full or its depth is out of range.
    uint32_t* PushSlot(uint32_t value = 0) {
        if (m_stackdepth < 0 || m_stackdepth >= kDepth) return nullptr;
        m_stackkinds[m_stackdepth] = m_resultkind;
        m_resultkind = KIND_NONE;
        m_stackvalues[m_stackdepth] = value;
        return &m_stackvalues[m_stackdepth++];
    }
    void Push(uint32_t value) { PushSlot(value); }
    // The popped slot (its kind becomes the current one); nullptr, with nothing changed,
    // when the stack is empty or its depth is out of range.
    uint32_t* PopSlot() {
        if (m_stackdepth <= 0 || m_stackdepth > kDepth) return nullptr;
        --m_stackdepth;
        m_resultkind = m_stackkinds[m_stackdepth];
        return &m_stackvalues[m_stackdepth];
    }
    uint32_t Pop() {
        const uint32_t* slot = PopSlot();
        return slot ? *slot : 0;
    }
    // The current kind, which becomes none.
    int32_t TakeResultKind() {
        const int32_t k = m_resultkind;
        m_resultkind = KIND_NONE;
        return k;
    }
};

}  // namespace image
