#pragma once
// The count-up and count-down step on a resolved counter element (status, PRE, ACC), shared by
// their executors and the scan's rung loop, which runs them on a ready element.
#include <cstdint>

namespace engine {

inline constexpr uint16_t kCounterCU = 0x8000, kCounterCD = 0x4000, kCounterDN = 0x2000, kCounterOV = 0x1000,
                          kCounterUN = 0x0800;

inline void UpdateCounterDone(uint16_t* c) {
    if (c[0] & (kCounterOV | kCounterUN)) return;
    if (static_cast<int16_t>(c[2]) >= static_cast<int16_t>(c[1]))
        c[0] |= kCounterDN;
    else
        c[0] &= static_cast<uint16_t>(~kCounterDN);
}

// Count up and count down mirror each other: the edge bit, the step, and which of OV and UN a
// wrap sets (a wrap back clears the other one instead). Outside prescan; the result is 1.
inline int CountStep(uint16_t* c, bool up, bool rung) {
    const uint16_t edge = up ? kCounterCU : kCounterCD;
    const uint16_t wrapSets = up ? kCounterOV : kCounterUN;
    const uint16_t wrapClears = up ? kCounterUN : kCounterOV;
    if (!rung) {
        c[0] &= static_cast<uint16_t>(~edge);
    } else if (!(c[0] & edge)) {
        c[0] |= edge;
        const int16_t acc = static_cast<int16_t>(c[2]);
        c[2] = static_cast<uint16_t>(up ? acc + 1 : acc - 1);
        if (acc == (up ? INT16_MAX : INT16_MIN)) {
            if (c[0] & wrapClears)
                c[0] &= static_cast<uint16_t>(~wrapClears);
            else
                c[0] |= wrapSets;
        }
    }
    UpdateCounterDone(c);
    return 1;
}

// Reset of a timer, counter or control element: the status word keeps only its time-base mark,
// ACC goes to 0.
inline void ResetElement(uint16_t* e) {
    e[0] &= 0x0200;
    e[2] = 0;
}

}  // namespace engine
