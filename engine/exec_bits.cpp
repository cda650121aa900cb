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

// Decodes and resolves the next operand as a bit; `narrow` takes it in a 16-bit word always.
BitRef ResolveBitRef(CExecContext& cx, bool narrow = false) {
    BitRef r;
    if (cx.TakeReadyBit(r.word, r.bit)) return r;  // a 16-bit word: never wide
    COperand op;
    cx.DecodeOperand(op);
    int32_t bit = 0;
    int32_t wide = 0;
    r.word = cx.Plc().ResolveBitAddress(op, bit, wide);
    r.bit = static_cast<uint32_t>(bit);
    r.wide = wide != 0 && !narrow;
    return r;
}

// --- timers (engine/exec_timer.h) ---

Timer ResolveTimer(CExecContext& cx, TimeBase base) {
    const uint8_t* at = cx.CodeHere();
    uint16_t* t = data::TakeWords(cx, kElementWords);
    return TimerAt(cx.Plc(), t, at, base);
}

int OnDelay(CExecContext& cx, TimeBase base) {
    const Timer tm = ResolveTimer(cx, base);
    return OnDelayStep(tm, !cx.Prescan() && cx.RungIn());
}

int Retentive(CExecContext& cx, TimeBase base) {
    const Timer tm = ResolveTimer(cx, base);
    return RetentiveStep(tm, !cx.Prescan() && cx.RungIn());
}

int OffDelay(CExecContext& cx, TimeBase base) {
    const Timer tm = ResolveTimer(cx, base);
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
int Examine(CExecContext& cx, bool want) {
    cx.SkipOpcode();
    if (cx.Prescan() || !cx.RungIn()) {
        cx.SkipOperand();
        return 0;
    }
    return ResolveBitRef(cx).Get() == want ? 1 : 0;
}

// Latch and unlatch: nothing on a false rung or in prescan; always 1.
int Retain(CExecContext& cx, bool value) {
    cx.SkipOpcode();
    if (cx.Prescan() || !cx.RungIn())
        cx.SkipOperand();
    else
        ResolveBitRef(cx).Set(value);
    return 1;
}
}  // namespace

int ExecExamineOn(CExecContext& cx) { return Examine(cx, true); }
int ExecExamineOff(CExecContext& cx) { return Examine(cx, false); }
int ExecLatch(CExecContext& cx) { return Retain(cx, true); }
int ExecUnlatch(CExecContext& cx) { return Retain(cx, false); }

int ExecEnergize(CExecContext& cx) {
    cx.SkipOpcode();
    const BitRef b = ResolveBitRef(cx);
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

int ExecOneShot(CExecContext& cx) {
    cx.SkipOpcode();
    if (cx.Prescan()) {
        cx.SkipOperand();
        return 0;
    }
    return OneShotStep(ResolveBitRef(cx), cx.RungIn());
}

int ExecOneShot16(CExecContext& cx) {
    cx.SkipOpcode();
    const BitRef storage = ResolveBitRef(cx, true);
    if (cx.Prescan()) return 0;
    return OneShotStep(storage, cx.RungIn());
}

int ExecOneShotRising(CExecContext& cx) {
    cx.SkipOpcode();
    if (cx.Prescan()) {
        cx.SkipOperands(2);
        return 0;
    }
    const BitRef storage = ResolveBitRef(cx, true);
    const BitRef output = ResolveBitRef(cx);
    if (cx.RungIn()) {
        output.Set(!storage.Get());
        storage.Set(true);
    } else {
        storage.Set(false);
        output.Set(false);
    }
    return 1;
}

int ExecOneShotFalling(CExecContext& cx) {
    cx.SkipOpcode();
    if (cx.Prescan()) {
        cx.SkipOperands(2);
        return 0;
    }
    const BitRef storage = ResolveBitRef(cx, true);
    const BitRef output = ResolveBitRef(cx);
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

int ExecOnDelayTimer(CExecContext& cx) { return cx.SkipOpcode(), OnDelay(cx, TimeBase::Hundredths); }
int ExecOnDelayTimerSec(CExecContext& cx) { return cx.SkipOpcode(), OnDelay(cx, TimeBase::Seconds); }
int ExecOnDelayTimerMs(CExecContext& cx) { return cx.SkipOpcode(), OnDelay(cx, TimeBase::Millis); }
int ExecOffDelayTimer(CExecContext& cx) { return cx.SkipOpcode(), OffDelay(cx, TimeBase::Hundredths); }
int ExecOffDelayTimerSec(CExecContext& cx) { return cx.SkipOpcode(), OffDelay(cx, TimeBase::Seconds); }
int ExecOffDelayTimerMs(CExecContext& cx) { return cx.SkipOpcode(), OffDelay(cx, TimeBase::Millis); }
int ExecRetentiveTimer(CExecContext& cx) { return cx.SkipOpcode(), Retentive(cx, TimeBase::Hundredths); }
int ExecRetentiveTimerSec(CExecContext& cx) { return cx.SkipOpcode(), Retentive(cx, TimeBase::Seconds); }
int ExecRetentiveTimerMs(CExecContext& cx) { return cx.SkipOpcode(), Retentive(cx, TimeBase::Millis); }

// ---------------------------------------------------------------- counters and reset

namespace {
// Count up and count down: the step (engine/exec_counter.h), and in prescan the edge bit set.
int Count(CExecContext& cx, bool up) {
    uint16_t* c = data::TakeWords(cx, kElementWords);
    if (cx.Prescan()) {
        if (!up || cx.Plc().m_mode != MODE_HALT) c[0] |= up ? kCounterCU : kCounterCD;
        return cx.RungIn();
    }
    return CountStep(c, up, cx.RungIn() != 0);
}
}  // namespace

int ExecCountUp(CExecContext& cx) {
    cx.SkipOpcode();
    return Count(cx, true);
}

int ExecCountDown(CExecContext& cx) {
    cx.SkipOpcode();
    return Count(cx, false);
}

int ExecReset(CExecContext& cx) {
    cx.SkipOpcode();
    if (cx.Prescan()) {
        cx.SkipOperand();
        return cx.RungIn();
    }
    if (!cx.RungIn()) {
        cx.SkipOperand();
        return 1;
    }
    ResetElement(data::TakeWords(cx, kElementWords));
    return 1;
}

}  // namespace engine
