#pragma once
// A timer element (status, PRE, ACC) resolved with its time base, and the on-delay, retentive
// and off-delay steps on it, shared by the timer executors and the scan's rung loop, which runs
// the timers on a ready element.
#include <cstdint>

#include "engine/scan.h"
#include "image/emu_plc.h"

namespace engine {

inline constexpr uint16_t kTimerEN = 0x8000, kTimerTT = 0x4000, kTimerDN = 0x2000;
inline constexpr uint16_t kTimerBaseMarks = 0x0300;

enum class TimeBase { Hundredths, Seconds, Millis };

// A resolved timer element with its start time and the current time in its base.
struct Timer {
    uint16_t* t = nullptr;      // status, PRE, ACC
    uint16_t* stamp = nullptr;  // 0.01 s and 1 ms bases: the station's stamp slot
    TimeBase base = TimeBase::Hundredths;
    uint16_t now = 0;

    uint16_t& Status() const { return t[0]; }
    uint16_t Pre() const { return t[1]; }
    uint16_t& Acc() const { return t[2]; }
    uint16_t Marks() const {
        return base == TimeBase::Seconds ? 0x0200 : base == TimeBase::Millis ? 0x0100 : 0x0000;
    }
    void Start() const {
        if (base == TimeBase::Seconds)
            Status() = static_cast<uint16_t>((Status() & 0xFF00) | (now & 0xFF));
        else
            *stamp = now;
    }
    // Adds the time since the start to ACC and restarts from now.
    void Accumulate() const {
        uint16_t elapsed;
        if (base == TimeBase::Seconds) {
            elapsed = static_cast<uint16_t>((now - Status()) & 0xFF);
        } else {
            elapsed = static_cast<uint16_t>(now - *stamp);
        }
        Start();
        Acc() = static_cast<uint16_t>(Acc() + elapsed);
    }
    // ACC reached PRE: held there.
    bool ReachedPreset() const {
        if (Acc() < Pre()) return false;
        Acc() = Pre();
        return true;
    }
};

// The element `t` of the timer whose operand's code stands at `operand`, with the time now in
// its base and its base marked in the status word.
inline Timer TimerAt(CEmuPlc& p, uint16_t* t, const uint8_t* operand, TimeBase base) {
    Timer tm;
    tm.base = base;
    tm.t = t;
    if (base != TimeBase::Seconds) tm.stamp = &p.TimerStamp(operand);
    switch (base) {
        case TimeBase::Hundredths:
            tm.now = static_cast<uint16_t>(GetClock(p, 0) / 10);
            break;
        case TimeBase::Millis:
            tm.now = static_cast<uint16_t>(GetClock(p, 0));
            break;
        case TimeBase::Seconds:
            tm.now = static_cast<uint16_t>(GetClock(p, 1) & 0xFF);
            break;
    }
    tm.Status() = static_cast<uint16_t>((tm.Status() & ~kTimerBaseMarks) | tm.Marks());
    return tm;
}

// On-delay and retentive share the true rung; they differ in what a false rung keeps.
inline void TimeTrueRung(const Timer& tm) {
    uint16_t& s = tm.Status();
    if (!(s & kTimerEN)) {
        s |= kTimerEN | kTimerTT;
        tm.Start();
    } else if (!(s & kTimerDN)) {
        tm.Accumulate();
        if (tm.ReachedPreset()) {
            s |= kTimerDN;
            s &= static_cast<uint16_t>(~kTimerTT);
        }
    } else {
        s &= static_cast<uint16_t>(~kTimerTT);
    }
}

// The on-delay step; `timing` is a true rung outside prescan. The result is 1.
inline int OnDelayStep(const Timer& tm, bool timing) {
    if (!timing) {
        tm.Status() = tm.Marks();
        tm.Acc() = 0;
    } else {
        TimeTrueRung(tm);
    }
    return 1;
}

// The retentive step outside prescan: a false rung keeps ACC. The result is 1.
inline int RetentiveStep(const Timer& tm, bool rung) {
    if (!rung)
        tm.Status() &= static_cast<uint16_t>(~(kTimerEN | kTimerTT));
    else
        TimeTrueRung(tm);
    return 1;
}

// The off-delay step outside prescan, on an element whose ACC is not negative (that faults
// first). The result is 1.
inline int OffDelayStep(const Timer& tm, bool rung) {
    uint16_t& s = tm.Status();
    if (rung) {
        s |= kTimerEN | kTimerDN;
        tm.Acc() = 0;
    } else if (!(s & kTimerDN)) {
        // not timing
    } else if (s & kTimerEN) {
        s &= static_cast<uint16_t>(~kTimerEN);
        s |= kTimerTT;
        tm.Start();
    } else {
        tm.Accumulate();
        if (tm.ReachedPreset()) s &= static_cast<uint16_t>(~(kTimerDN | kTimerTT));
    }
    return 1;
}

// A negative ACC faults an off-delay timer before it steps.
inline bool NegativeAccum(const uint16_t* t) { return static_cast<int16_t>(t[2]) < 0; }

}  // namespace engine
