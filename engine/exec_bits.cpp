// Relay-logic executors: examine and output bits, one-shots, timers in three time bases,
// counters and reset.
#include "engine/exec_counter.h"
#include "engine/exec_data.h"
#include "engine/exec_timer.h"
#include "engine/executor.h"
#include "engine/scan_state.h"

namespace engine {

using image::FAULT_NEGATIVE_ACCUM;
using image::MODE_HALT;

namespace {

// Timer and counter elements: status, preset and accumulator words.
constexpr uint32_t kElementWords = 3;

// One addressed bit: in a 16-bit word, or in a 32-bit word (two words, low first) of a long file.
struct BitRef {
    uint16_t* word = nullptr;
    uint32_t bit = 0;
    bool wide = false;

    uint16_t& Word() const { return word[wide && bit >= 16 ? 1 : 0]; }
    uint16_t Mask() const {
        const uint32_t b = wide ? bit % 16 : bit;
        return b < 16 ? static_cast<uint16_t>(1u << b) : 0;
    }
    bool Get() const { return (Word() & Mask()) != 0; }
    void Set(bool on) const {
        if (on)
            Word() |= Mask();
        else
            Word() &= static_cast<uint16_t>(~Mask());
    }
};

// Operand i resolved as a bit; `narrow` takes it in a 16-bit word always.
BitRef ResolveBitRef(CExecContext& cx, const Operands& ops, int i, bool narrow = false) {
    BitRef r;
    if (ops.ReadyBit(i, r.word, r.bit)) return r;  // a 16-bit word: never wide
    int32_t bit = 0;
    int32_t wide = 0;
    r.word = cx.Plc().ResolveBitAddress(ops[i], bit, wide);
    r.bit = static_cast<uint32_t>(bit);
    r.wide = wide != 0 && !narrow;
    return r;
}

// --- timers (engine/exec_timer.h) ---

Timer ResolveTimer(CExecContext& cx, const Operands& ops, TimeBase base) {
    uint16_t* t = data::Words(cx, ops, 0, kElementWords);
    return TimerAt(cx.Plc(), t, ops.CodeOf(0), base);
}

int OnDelay(CExecContext& cx, const Operands& ops, TimeBase base) {
    const Timer tm = ResolveTimer(cx, ops, base);
    return OnDelayStep(tm, !cx.Prescan() && cx.RungIn());
}

int Retentive(CExecContext& cx, const Operands& ops, TimeBase base) {
    const Timer tm = ResolveTimer(cx, ops, base);
    return RetentiveStep(tm, !cx.Prescan() && cx.RungIn());
}

int OffDelay(CExecContext& cx, const Operands& ops, TimeBase base) {
    const Timer tm = ResolveTimer(cx, ops, base);
    if (cx.Prescan()) {
        tm.Status() = tm.Marks();
        tm.Acc() = tm.Pre();
        return 1;
    }
    if (NegativeAccum(tm.t)) {
        cx.Plc().RaiseMajorFault(FAULT_NEGATIVE_ACCUM);
        return 1;
    }
    return OffDelayStep(tm, cx.RungIn() != 0);
}

}  // namespace

// ---------------------------------------------------------------- bits

namespace {
// Examine: 0 without resolving on a false rung or in prescan, else whether the bit is `want`.
int Examine(CExecContext& cx, const Operands& ops, bool want) {
    if (cx.Prescan() || !cx.RungIn()) return 0;
    return ResolveBitRef(cx, ops, 0).Get() == want ? 1 : 0;
}

// Latch and unlatch: nothing on a false rung or in prescan; always 1.
int Retain(CExecContext& cx, const Operands& ops, bool value) {
    if (!cx.Prescan() && cx.RungIn()) ResolveBitRef(cx, ops, 0).Set(value);
    return 1;
}
}  // namespace

int ExecExamineOn(CExecContext& cx, const Operands& ops) { return Examine(cx, ops, true); }
int ExecExamineOff(CExecContext& cx, const Operands& ops) { return Examine(cx, ops, false); }
int ExecLatch(CExecContext& cx, const Operands& ops) { return Retain(cx, ops, true); }
int ExecUnlatch(CExecContext& cx, const Operands& ops) { return Retain(cx, ops, false); }

int ExecEnergize(CExecContext& cx, const Operands& ops) {
    const BitRef b = ResolveBitRef(cx, ops, 0);
    if (cx.Prescan()) {
        b.Set(false);
        return 0;
    }
    b.Set(cx.RungIn() != 0);
    return cx.RungIn();
}

namespace {
// The one-shot rule on a resolved storage bit: true once per false-to-true transition.
int OneShotStep(const BitRef& storage, int rung) {
    if (!rung) {
        storage.Set(false);
        return 0;
    }
    if (storage.Get()) return 0;
    storage.Set(true);
    return 1;
}
}  // namespace

int ExecOneShot(CExecContext& cx, const Operands& ops) {
    if (cx.Prescan()) return 0;
    return OneShotStep(ResolveBitRef(cx, ops, 0), cx.RungIn());
}

int ExecOneShot16(CExecContext& cx, const Operands& ops) {
    const BitRef storage = ResolveBitRef(cx, ops, 0, true);
    if (cx.Prescan()) return 0;
    return OneShotStep(storage, cx.RungIn());
}

int ExecOneShotRising(CExecContext& cx, const Operands& ops) {
    if (cx.Prescan()) return 0;
    const BitRef storage = ResolveBitRef(cx, ops, 0, true);
    const BitRef output = ResolveBitRef(cx, ops, 1);
    if (cx.RungIn()) {
        output.Set(!storage.Get());
        storage.Set(true);
    } else {
        storage.Set(false);
        output.Set(false);
    }
    return 1;
}

int ExecOneShotFalling(CExecContext& cx, const Operands& ops) {
    if (cx.Prescan()) return 0;
    const BitRef storage = ResolveBitRef(cx, ops, 0, true);
    const BitRef output = ResolveBitRef(cx, ops, 1);
    if (cx.RungIn()) {
        storage.Set(true);
        output.Set(false);
    } else {
        output.Set(storage.Get());
        storage.Set(false);
    }
    return 1;
}

// ---------------------------------------------------------------- timers

int ExecOnDelayTimer(CExecContext& cx, const Operands& ops) { return OnDelay(cx, ops, TimeBase::Hundredths); }
int ExecOnDelayTimerSec(CExecContext& cx, const Operands& ops) { return OnDelay(cx, ops, TimeBase::Seconds); }
int ExecOnDelayTimerMs(CExecContext& cx, const Operands& ops) { return OnDelay(cx, ops, TimeBase::Millis); }
int ExecOffDelayTimer(CExecContext& cx, const Operands& ops) {
    return OffDelay(cx, ops, TimeBase::Hundredths);
}
int ExecOffDelayTimerSec(CExecContext& cx, const Operands& ops) {
    return OffDelay(cx, ops, TimeBase::Seconds);
}
int ExecOffDelayTimerMs(CExecContext& cx, const Operands& ops) { return OffDelay(cx, ops, TimeBase::Millis); }
int ExecRetentiveTimer(CExecContext& cx, const Operands& ops) {
    return Retentive(cx, ops, TimeBase::Hundredths);
}
int ExecRetentiveTimerSec(CExecContext& cx, const Operands& ops) {
    return Retentive(cx, ops, TimeBase::Seconds);
}
int ExecRetentiveTimerMs(CExecContext& cx, const Operands& ops) {
    return Retentive(cx, ops, TimeBase::Millis);
}

// ---------------------------------------------------------------- counters and reset

namespace {
// Count up and count down: the step (engine/exec_counter.h), and in prescan the edge bit set.
int Count(CExecContext& cx, const Operands& ops, bool up) {
    uint16_t* c = data::Words(cx, ops, 0, kElementWords);
    if (cx.Prescan()) {
        if (!up || cx.Plc().m_mode != MODE_HALT) c[0] |= up ? kCounterCU : kCounterCD;
        return cx.RungIn();
    }
    return CountStep(c, up, cx.RungIn() != 0);
}
}  // namespace

int ExecCountUp(CExecContext& cx, const Operands& ops) { return Count(cx, ops, true); }
int ExecCountDown(CExecContext& cx, const Operands& ops) { return Count(cx, ops, false); }

int ExecReset(CExecContext& cx, const Operands& ops) {
    if (cx.Prescan()) return cx.RungIn();
    if (!cx.RungIn()) return 1;
    ResetElement(data::Words(cx, ops, 0, kElementWords));
    return 1;
}

}  // namespace engine
