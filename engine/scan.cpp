// The scan cycle: ticks, slices, rungs, instructions, program files, clocks and scan time.
#include <algorithm>
#include <ctime>
#include <span>

#include "engine/code_check.h"
#include "engine/code_stream.h"
#include "engine/exec_counter.h"
#include "engine/exec_timer.h"
#include "engine/exec_word.h"
#include "engine/executor.h"
#include "engine/opcode_info.h"
#include "engine/scan_state.h"
#include "image/station_events.h"
#include "platform/clock/tick_clock.h"
#include "platform/math/muldiv.h"
#include "platform/time/local_time.h"

namespace engine {

using image::BranchEntry;
using image::COperand;
using image::FAULT_BAD_PROGRAM_FILE;
using image::FAULT_MINOR_AT_END;
using image::FAULT_WATCHDOG;
using image::FileTableEntry;
using image::kS1FirstPass;
using image::kS1ForcesEnabled;
using image::kS1ForcesInstalled;
using image::kS1MajorFault;
using image::kS2TimedEnabled;
using image::kS2TimedExecuting;
using image::kS33MsScanTime;
using image::kS33ScanToggle;
using image::kS5MinorBits;
using image::LabelRecord;
using image::MODE_FAULT;
using image::MODE_ONERUNG;
using image::MODE_RUN;
using image::MODE_TESTCONTINUOUS;
using image::StationEvents;
using image::StationItem;

namespace {

IFaultNotice g_silentNotice;
IFaultNotice* g_notice = &g_silentNotice;
int32_t g_watchdogOption = WATCHDOG_TIMES_10;

// Milliseconds of one unit of the watchdog preset in the S:3 high byte.
int32_t WatchdogUnit() { return g_watchdogOption == WATCHDOG_NORMAL ? 10 : 100; }

// Starts a new measurement of one pass: scan-time words and the watchdog.
void BeginPass(CEmuPlc& p) {
    uint16_t* s = p.m_status;
    if (IsScanWordGroup(p)) s[23] = 0;
    if (IsMsClockGroup(p)) s[35] = 0;
    s[3] &= 0xFF00;
}

void KeepMaxScanTime(CEmuPlc& p) {
    uint16_t* s = p.m_status;
    if (IsScanWordGroup(p) && s[23] > s[22]) s[22] = s[23];
}

// The end of a program: the call stack unwinds to `depth` and that frame goes back to its
// first rung, ready for the next pass.
void ResetToFirstRung(CEmuPlc& p, int32_t depth) {
    SetDepth(p, depth);
    ExecFrame& f = *p.m_exec.m_frame;
    f.m_rung = f.m_firstrung;
    f.m_ip = f.m_startofs;
    f.m_position = 0;
    p.m_endofprogram = 0;
}

// The clocks moved on to `now`; returns the milliseconds since the last update.
uint32_t AdvanceClocks(CEmuPlc& p, uint32_t now) {
    if (p.m_lasttick == 0) {
        // A mode change restarts the measurement only: the clocks keep counting from where they
        // are, so running timers do not jump.
        p.m_lasttick = now;
        p.m_stielapsed = 0;
        return 0;
    }
    const uint32_t e = now - p.m_lasttick;
    if (e == 0) return 0;  // the usual case: instructions take far less than a millisecond
    p.m_lasttick = now;
    const bool armed = IsTimedInterruptArmed(p) != 0;
    p.m_msclock += e;
    if (armed) p.m_intmsclock += e;
    p.m_stielapsed = static_cast<int32_t>(static_cast<uint32_t>(p.m_stielapsed) + e);
    const uint64_t rest = static_cast<uint64_t>(static_cast<uint32_t>(p.m_msremainder)) + e;
    const uint32_t seconds = static_cast<uint32_t>(rest / 1000);
    p.m_msremainder = static_cast<int32_t>(rest % 1000);
    if (seconds != 0) {
        p.m_secclock += seconds;
        if (armed) p.m_intsecclock += seconds;
        if (IsMsClockGroup(p) && p.m_status) {
            // The real-time clock moves on by the seconds that passed.
            uint16_t* s = p.m_status;
            std::tm tm{};
            tm.tm_year = s[37] - 1900;
            tm.tm_mon = s[38] - 1;
            tm.tm_mday = s[39];
            tm.tm_hour = s[40];
            tm.tm_min = s[41];
            tm.tm_sec = s[42] + static_cast<int>(seconds);
            tm.tm_isdst = -1;
            int64_t t = 0;
            if (!platform::MakeLocalTime(tm, t) && !platform::ToLocalTime(std::time(nullptr), tm)) return e;
            s[37] = static_cast<uint16_t>(tm.tm_year + 1900);
            s[38] = static_cast<uint16_t>(tm.tm_mon + 1);
            s[39] = static_cast<uint16_t>(tm.tm_mday);
            s[40] = static_cast<uint16_t>(tm.tm_hour);
            s[41] = static_cast<uint16_t>(tm.tm_min);
            s[42] = static_cast<uint16_t>(tm.tm_sec);
            s[53] = static_cast<uint16_t>(tm.tm_wday);
        }
    }
    return e;
}

// Counts the time since the last reading into the clocks, the scan-time words and the
// watchdog.
void CountScanTime(CEmuPlc& p, uint32_t now) {
    const uint32_t a = AdvanceClocks(p, now);
    if (a == 0 && p.m_lastrungtick == now) return;  // no time passed: nothing to count
    // Whole 10 ms units; the rest is kept for the next instruction.
    const uint64_t total = static_cast<uint64_t>(a) + static_cast<uint32_t>(p.m_scantimeremainder);
    const uint32_t d = static_cast<uint32_t>(total / 10);
    p.m_scantimeremainder = static_cast<int32_t>(total % 10);
    uint16_t* s = p.m_status;
    if (IsScanWordGroup(p)) {
        if (IsMsClockGroup(p)) {
            s[23] = static_cast<uint16_t>(s[23] + ((s[33] & kS33MsScanTime) ? a : d));
            s[35] = static_cast<uint16_t>(s[35] + a);
        } else {
            s[23] = static_cast<uint16_t>(s[23] + d);
        }
        s[4] = static_cast<uint16_t>(s[4] + d);
    } else {
        s[4] = static_cast<uint16_t>((s[4] & 0xFF00) | ((s[4] + d) & 0xFF));
    }
    s[3] = static_cast<uint16_t>((s[3] & 0xFF00) | ((s[3] + d) & 0xFF));

    uint32_t e = 0;
    if (p.m_lastrungtick == 0) {
        p.m_lastrungtick = now;
    } else {
        e = now - p.m_lastrungtick;
        p.m_lastrungtick = now;
    }
    if (g_watchdogOption != WATCHDOG_DISABLE && p.m_watchdog != 0) {
        const int64_t left = static_cast<int64_t>(p.m_watchdog) - e;
        p.m_watchdog = left > 0 ? static_cast<int32_t>(left) : 0;
        if (left <= 0) p.RaiseMajorFault(FAULT_WATCHDOG);
    }
}

bool ProgramEnded(const CEmuPlc& p) {
    const ExecFrame& f = *p.m_exec.m_frame;
    return p.m_endofprogram || f.m_rung > f.m_lastrung;
}

// Registers every label instruction of the frame's rung range without executing anything, so
// that a jump finds a label that lies after it. A file walked whole once needs no second walk.
void RegisterFileLabels(CEmuPlc& p, const ExecFrame& f) {
    if (!f.m_code || f.m_codesize <= 0) return;
    const auto file = static_cast<uint32_t>(f.m_file);
    const bool whole = file < p.m_exec.m_labelsknown.size() && f.m_firstrung == 0 &&
                       f.m_lastrung + 1 >= p.GetProgramFile(file).m_rcount;
    if (whole) {
        if (p.m_exec.m_labelsknown[file]) return;
        p.m_exec.m_labelsknown[file] = true;
    }
    const std::span<const uint8_t> code(f.m_code, static_cast<std::size_t>(f.m_codesize));
    uint32_t ip = static_cast<uint32_t>(std::max(f.m_startofs, 0));
    uint32_t rung = f.m_firstrung;
    int32_t position = 0;
    while (ip < code.size() && rung <= f.m_lastrung) {
        const uint8_t op = code[ip];
        if (op >= kOpcodeCount) break;
        if (op == kOpLabel) {
            COperand label;
            if (label.Decode(code.data() + ip + 1, code.size() - ip - 1) && label.IsWordConstant())
                RegisterLabel(p, static_cast<uint16_t>(label.GetWordConstant()), f.m_file, rung, position,
                              static_cast<int32_t>(ip));
        }
        const InstructionSize size = MeasureInstruction(code, ip);
        if (size.error != CodeError::None || size.length == 0) break;
        ip += size.length;
        if (op == kOpEndOfRung) {
            ++rung;
            position = 0;
        } else {
            ++position;
        }
    }
}

// The end of a rung: the frame moves to the next rung and the breakpoints of the one that
// ended are tested with the condition it ended with.
void EndRung(CEmuPlc& p, ExecFrame& f, int32_t file, uint32_t rung) {
    const int32_t endcond = f.m_rungcond;
    f.m_branchdepth = 0;
    ++f.m_rung;
    f.m_position = 0;
    // The next rung starts afresh even when a breakpoint stops the step here.
    f.m_rungcond = p.m_rungstart;
    if ((p.m_mode == MODE_RUN || p.m_mode == MODE_ONERUNG) && !p.m_nobreak && p.m_breakpoints[0].m_file != 0)
        CheckBreakpointsAt(p, file, rung, endcond);
}

void NoteMinorError(CEmuPlc& p, const ExecFrame& f, int32_t position) {
    p.m_minorfile = f.m_file;
    p.m_minorrung = static_cast<int32_t>(f.m_rung);
    p.m_minorpos = position;
}

// Runs instruction `op`, which the frame stands on, through its executor, with the operands of
// its stream entry `in` (or decoded from the code alone when null), the frame moved after it
// first; then does what follows an instruction: a taken jump or call ends the step, the clock is
// read, the rung ends or the frame takes the result and notes a first minor error. 1 when the
// rung ended or control passed, 2 when the frame went on but moved elsewhere, else 0. Inlined
// into both callers: the rung loop's call of an executor is its own path, not a call more.
[[gnu::always_inline]] inline int RunExecutor(CEmuPlc& p, uint8_t op, const StreamInstruction* in) {
    CExecContext& x = p.m_exec;
    StreamState& st = Streams(x);
    ExecFrame* f = x.m_frame;
    const int32_t file = f->m_file;
    const uint32_t rung = f->m_rung;
    const bool minorBefore = (p.m_status[5] & kS5MinorBits) != 0;
    const bool stream = st.usestreams;
    // A timer sees the clocks as the reading after the previous instruction would have left
    // them; right after arming no instruction ran, so the last reading stands.
    if (stream && ReadsTime(op) && st.clockcountdown > 0) AccountScanTime(p);
    int r;
    if (in && KeepsOperands(*in)) {
        const CodeStream& s = st.streams[static_cast<std::size_t>(file)];
        f->m_ip = in->offset + EntryLength(s, *in);
        r = s_execTable[op](x, StreamOperands(s, *in));
    } else {
        r = ExecuteFromCode(x);
    }
    f = x.m_frame;  // a call, return or end may have changed it
    if (r & kControlPassed) {
        if (p.m_mode == MODE_RUN) CheckBreakpoints(p, file, rung);
        return 1;
    }
    if (p.m_endofprogram) return 1;
    // A fault routine run from here puts the frame back as it stood.
    const bool rungEnd = op == kOpEndOfRung;
    if (!stream || --st.clockcountdown <= 0 || (rungEnd && st.rungendreading)) {
        st.clockcountdown = kInstructionsPerClockReading;
        if (rungEnd) st.rungendreading = false;
        AccountScanTime(p);
    }
    if (rungEnd) {
        if (!stream) st.rungendreading = false;
        EndRung(p, *f, file, rung);
        return 1;
    }
    f->m_rungcond = r & engine::kRungCondition;
    if (!minorBefore && (p.m_status[5] & kS5MinorBits)) {
        p.m_minorfile = file;
        p.m_minorrung = static_cast<int32_t>(rung);
        p.m_minorpos = f->m_position;
    }
    ++f->m_position;
    return (r & kFrameMoved) ? 2 : 0;
}

// The loop's locals written back to the frame and the context.
inline void SaveLoopState(ExecFrame& f, StreamState& st, int32_t ip, int32_t cond, int32_t pos,
                          int32_t countdown, uint32_t next) {
    f.m_ip = ip;
    f.m_rungcond = cond;
    f.m_position = pos;
    st.clockcountdown = countdown;
    st.streamnext = next;
}

// Runs the frame's rung from its stream for as long as the instructions are ones the loop
// runs itself (its loop kinds, engine/loop_kinds.def), keeping the rung condition, position and clock
// countdown in locals and writing them back to the frame before anything can see them (a
// clock reading, a fault, an executor). In run mode it goes on into up to `more` further rungs
// of the slice, doing for each what the slice does between rungs, and counts `more` down.
// Returns 1 when it ended a rung or passed control (as ExecuteInstruction does), 2 when it ran
// executors and stopped where the caller has to look again (a call, a return, a jump, another
// stream), 0 when it ran none and the instruction the frame stands on is to run by
// ExecuteInstruction.
int RunInlined(CEmuPlc& p, int32_t& more) {
    CExecContext& x = p.m_exec;
    StreamState& st = Streams(x);
    if (!st.usestreams || p.m_prescan) return 0;
    ExecFrame& f = *x.m_frame;
    if (f.m_ip < 0 || f.m_ip >= f.m_codesize) return 0;
    const CodeStream* s = st.stream;
    if (st.streamfile != f.m_file || !s || s->layout != LayoutGeneration()) s = CurrentStream(p, f);
    if (!s || s->code != f.m_code || s->instructions.empty()) return 0;
    const StreamInstruction* const base = s->instructions.data();
    uint32_t i = st.streamnext;
    if (i >= s->instructions.size() || base[i].offset != f.m_ip) i = FindInstruction(*s, f.m_ip);
    if (i >= s->instructions.size()) return 0;
    const StreamInstruction* in = base + i;
    const StreamOperand* const ops = s->operands.data();
    uint16_t* const status = p.m_status;
    const bool flagWord = p.StatusFileBytes() >= 2;  // S:0, which the data instructions set
    // S:13 and S:14, which a multiply sets where the status file has them.
    const uint32_t statusWords = p.StatusFileBytes() / 2u;
    const bool functionFile = IsFunctionFileGroup(p);
    const bool scanWords = IsScanWordGroup(p);
    const int32_t watchdogUnit = WatchdogUnit();
    int32_t cond = f.m_rungcond;
    int32_t pos = f.m_position;
    int32_t countdown = st.clockcountdown;
#define WRITE_BACK(ip, next) \
    SaveLoopState(f, st, (ip), cond, pos, countdown, static_cast<uint32_t>((next)-base))
    const StreamInstruction* const end = base + s->instructions.size();
    int ran = 0;  // what the function gives when the step is to take over
    // Each kind ends with its own jump to the next one (the stream was checked against the code
    // when it was built, and the code does not change without a new layout). The table is made
    // from the kinds' own list, so each kind reaches the label of its name.
    static const void* const kKinds[] = {
#define OLVANE_LOOP(kind, needs, operands, exec) &&loop_##kind,
#include "engine/loop_kinds.def"
#undef OLVANE_LOOP
    };
    static_assert(sizeof kKinds / sizeof kKinds[0] == kLoopKindCount);
    int32_t r;
#define DISPATCH() goto* kKinds[in->inlined]
// The loop's own instructions never touch S:5 (an output to it runs through its executor), so
// only a clock reading, which may run the fault routine, can set a minor error bit here.
#define NEXT()                           \
    do {                                 \
        if (--countdown <= 0) goto read; \
        cond = r;                        \
        ++pos;                           \
        ++in;                            \
        DISPATCH();                      \
    } while (0)
    DISPATCH();
loop_Call : {
    WRITE_BACK(in->offset, in + 1);
    const uint32_t rung = f.m_rung;
    const int run = RunExecutor(p, in->opcode, in);
    if (run == 1) return 1;
    ran = 2;
    // On in the loop only while the frame goes straight on in the same stream.
    if (run == 2 || x.m_frame != &f || f.m_rung != rung || s->layout != LayoutGeneration() ||
        s->instructions.data() != base || in + 1 == end || in[1].offset != f.m_ip)
        return ran;
    ++in;
    cond = f.m_rungcond;
    pos = f.m_position;
    countdown = st.clockcountdown;
    DISPATCH();
}
loop_ExamineOn:
    r = (cond != 0) & ((*in->word & in->mask) != 0);
    NEXT();
loop_ExamineOff:
    r = (cond != 0) & ((*in->word & in->mask) == 0);
    NEXT();
loop_Energize:
    *in->word = static_cast<uint16_t>(cond ? *in->word | in->mask : *in->word & ~in->mask);
    r = cond;
    NEXT();
loop_Latch:
    if (cond) *in->word |= in->mask;
    r = 1;
    NEXT();
loop_Unlatch:
    if (cond) *in->word &= static_cast<uint16_t>(~in->mask);
    r = 1;
    NEXT();
loop_BranchStart:
    if (f.m_branchdepth >= 8) goto step;  // the nesting fault: the executor raises it
    f.m_branch[f.m_branchdepth++] = BranchEntry{cond, 0};
    r = cond;
    NEXT();
loop_BranchClose:
    if (f.m_branchdepth == 0) {
        r = 0;
    } else {
        const BranchEntry& top = f.m_branch[--f.m_branchdepth];
        r = (cond | top.m_legs) & top.m_startcond;
    }
    NEXT();
loop_BranchNext:
    if (f.m_branchdepth == 0) {
        r = 1;
    } else {
        BranchEntry& top = f.m_branch[f.m_branchdepth - 1];
        top.m_legs |= cond;
        r = top.m_startcond;
    }
    NEXT();
loop_CountUp:
    r = CountStep(in->word, true, cond != 0);
    NEXT();
loop_CountDown:
    r = CountStep(in->word, false, cond != 0);
    NEXT();
// A timer sees the time at its own instruction: as in the step, the clock is read before it
// unless the countdown stands at zero (right after arming the last reading stands).
#define TIMER_READING()                                                                             \
    if (countdown > 0) {                                                                            \
        WRITE_BACK(in->offset, in + 1);                                                             \
        const uint16_t minorBefore = status[5];                                                     \
        AccountScanTime(p);                                                                         \
        countdown = st.clockcountdown; /* as a fault routine run by the reading left it */          \
        if (!(minorBefore & kS5MinorBits) && (status[5] & kS5MinorBits)) NoteMinorError(p, f, pos); \
    }
#define TIMER_AT(timeBase) TIMER_ON(in->word, timeBase)
#define TIMER_ON(element, timeBase) TimerAt(p, element, s->code + in->offset + 1, timeBase)
#define ON_DELAY(timeBase)                          \
    TIMER_READING()                                 \
    r = OnDelayStep(TIMER_AT(timeBase), cond != 0); \
    NEXT();
#define RETENTIVE(timeBase)                           \
    TIMER_READING()                                   \
    r = RetentiveStep(TIMER_AT(timeBase), cond != 0); \
    NEXT();
// A negative accumulator is the executor's fault (it reads the clock again: no time passed). The
// entry keeps its operands for that executor: the element is its first operand's word.
#define OFF_DELAY(timeBase)                                          \
    TIMER_READING() {                                                \
        const Timer tm = TIMER_ON(ops[in->operands].word, timeBase); \
        if (NegativeAccum(tm.t)) goto loop_Call;                     \
        r = OffDelayStep(tm, cond != 0);                             \
    }                                                                \
    NEXT();
loop_OnDelay:
    ON_DELAY(TimeBase::Hundredths)
loop_OnDelaySec:
    ON_DELAY(TimeBase::Seconds)
loop_OnDelayMs:
    ON_DELAY(TimeBase::Millis)
loop_Retentive:
    RETENTIVE(TimeBase::Hundredths)
loop_RetentiveSec:
    RETENTIVE(TimeBase::Seconds)
loop_RetentiveMs:
    RETENTIVE(TimeBase::Millis)
loop_OffDelay:
    OFF_DELAY(TimeBase::Hundredths)
loop_OffDelaySec:
    OFF_DELAY(TimeBase::Seconds)
loop_OffDelayMs:
    OFF_DELAY(TimeBase::Millis)
#undef ON_DELAY
#undef RETENTIVE
#undef OFF_DELAY
#undef TIMER_AT
#undef TIMER_ON
#undef TIMER_READING
loop_Reset:
    if (cond) ResetElement(in->word);
    r = 1;
    NEXT();
// Data instructions on plain words (engine/exec_word.h): reading an operand leaves no value
// kind behind, as the executors' reads do.
#define WORD(k) ops[in->operands + (k)].word
#define COMPARE(rel)                                                             \
    r = 0;                                                                       \
    if (cond) {                                                                  \
        p.TakeResultKind();                                                      \
        r = rel(static_cast<int16_t>(*WORD(0)), static_cast<int16_t>(*WORD(1))); \
    }                                                                            \
    NEXT();
loop_Equal:
    COMPARE(CmpEqual)
loop_NotEqual:
    COMPARE(CmpNotEqual)
loop_Less:
    COMPARE(CmpLess)
loop_LessEqual:
    COMPARE(CmpLessEqual)
loop_Greater:
    COMPARE(CmpGreater)
loop_GreaterEqual:
    COMPARE(CmpGreaterEqual)
#undef COMPARE
loop_Move:
    if (cond) {
        const uint16_t v = *WORD(0);
        p.TakeResultKind();
        *WORD(1) = v;
        if (flagWord) status[0] = WordFlags(status[0], static_cast<int16_t>(v), nullptr);
    }
    r = 1;
    NEXT();
loop_Add:
loop_Subtract:
    if (cond) {
        int32_t v = 0;
        bool carry = false;
        // A result that does not fit is the executor's: its overflow bits, limits and minor error.
        if (!AddWords(*WORD(0), *WORD(1), in->inlined == kLoopSubtract, v, carry)) goto loop_Call;
        p.TakeResultKind();
        *WORD(2) = static_cast<uint16_t>(v);
        if (flagWord) status[0] = WordFlags(status[0], v, &carry);
    }
    r = 1;
    NEXT();
loop_Multiply:
    if (cond) {
        // A product that does not fit is the executor's, as for add and subtract.
        int32_t v = 0;
        if (!MultiplyWords(*WORD(0), *WORD(1), v)) goto loop_Call;
        p.TakeResultKind();
        *WORD(2) = static_cast<uint16_t>(v);
        if (statusWords > kWordMathLow) status[kWordMathLow] = static_cast<uint16_t>(v);
        if (statusWords > kWordMathHigh)
            status[kWordMathHigh] = static_cast<uint16_t>(static_cast<uint32_t>(v) >> 16);
        const bool carry = false;
        if (flagWord) status[0] = WordFlags(status[0], v, &carry);
    }
    r = 1;
    NEXT();
loop_Divide:
    if (cond) {
        // By zero, and the one quotient that does not fit, are the executor's.
        const int32_t a = static_cast<int16_t>(*WORD(0)), b = static_cast<int16_t>(*WORD(1));
        if (b == 0 || (a == INT16_MIN && b == -1)) goto loop_Call;
        // Rounded as the executor rounds: half away from zero, in single precision.
        const auto v = static_cast<int32_t>(RoundHalfAwaySingle(ToSingle(static_cast<double>(a) / b)));
        p.TakeResultKind();
        *WORD(2) = static_cast<uint16_t>(v);
        // Remainder and truncated quotient, but not on the function-file processors.
        if (!functionFile) {
            if (statusWords > kWordMathLow) status[kWordMathLow] = static_cast<uint16_t>(a % b);
            if (statusWords > kWordMathHigh) status[kWordMathHigh] = static_cast<uint16_t>(a / b);
        }
        const bool carry = false;
        if (flagWord) status[0] = WordFlags(status[0], v, &carry);
    }
    r = 1;
    NEXT();
#undef WORD
loop_EndOfRung : {
    // The marker passes the condition on; the rung ends as in the step.
    const StreamInstruction* const next = in + 1;
    WRITE_BACK(in->offset + 1, next);
    if (--countdown <= 0 || st.rungendreading) {
        countdown = kInstructionsPerClockReading;
        st.clockcountdown = countdown;
        st.rungendreading = false;
        AccountScanTime(p);
    }
    EndRung(p, f, f.m_file, f.m_rung);
    // Between rungs of a run slice: what the slice does after a rung and before the next, then
    // on with the next rung's first instruction.
    if (more <= 0 || p.m_mode != MODE_RUN || p.m_endofprogram || f.m_rung > f.m_lastrung ||
        !(in->mask & StreamInstruction::Follows))
        return 1;
    if (scanWords) {
        status[17] = static_cast<uint16_t>(f.m_file);
        status[16] = static_cast<uint16_t>(f.m_rung);
    }
    --more;
    p.m_watchdog = (status[3] >> 8) * watchdogUnit;  // RenewWatchdog
    cond = f.m_rungcond;
    pos = 0;
    in = next;
    DISPATCH();
}
read : {
    // The reading after the instruction sees the frame as the step leaves it then.
    const uint16_t minorBefore = status[5];
    countdown = kInstructionsPerClockReading;
    WRITE_BACK(in[1].offset, in + 1);
    AccountScanTime(p);
    if (!(minorBefore & kS5MinorBits) && (status[5] & kS5MinorBits)) NoteMinorError(p, f, pos);
    cond = r;
    ++pos;
    ++in;  // an inlined instruction always has its successor in the stream
    DISPATCH();
}
step:
    WRITE_BACK(in->offset, in);
    return ran;
#undef NEXT
#undef DISPATCH
#undef WRITE_BACK
}

// Runs the rung the frame stands on with the watchdog armed; 1 when the program ended with
// it, -1 on a fault, else 0.
int RunArmedRung(CEmuPlc& p, int32_t& more) {
    int result = 0;
    try {
        for (;;) {
            // A breakpoint may have stopped the step right after the last rung of the range.
            int r = 1;
            if (!ProgramEnded(p)) {
                r = RunInlined(p, more);
                if (r == 0)
                    r = ExecuteInstruction(p);
                else if (r == 2)
                    r = 0;  // executors ran: the program may have ended
            }
            if (ProgramEnded(p)) {
                p.m_status[1] &= ~kS1FirstPass;
                ResetToFirstRung(p, 0);
                result = 1;
                if (p.m_status[5] & kS5MinorBits) p.RaiseMajorFault(FAULT_MINOR_AT_END);
                break;
            }
            if (r != 0) break;
        }
    } catch (const CRunTimeException& e) {
        ReportException(p, e);
        result = -1;
    }
    if (IsScanWordGroup(p)) {
        p.m_status[17] = static_cast<uint16_t>(p.m_exec.m_frame->m_file);
        p.m_status[16] = static_cast<uint16_t>(p.m_exec.m_frame->m_rung);
    }
    if (p.m_mode != MODE_RUN) StationEvents().ItemChanged(p, StationItem::FileRung);
    return result;
}

}  // namespace

[[noreturn]] void ThrowRunTimeException(int32_t index) { throw CRunTimeException(index); }

IFaultNotice& FaultNotice() { return *g_notice; }
void SetFaultNotice(IFaultNotice* notice) { g_notice = notice ? notice : &g_silentNotice; }
int32_t WatchdogOption() { return g_watchdogOption; }
void SetWatchdogOption(int32_t option) { g_watchdogOption = option; }

void ReportException(CEmuPlc& p, const CRunTimeException& e) {
    ExecFrame& f = *p.m_exec.m_frame;
    f.m_faultindex = e.m_index;
    if (e.m_index == FAULT_MINOR_AT_END) {
        // The notice names where the first minor error bit of the pass was set.
        ExecFrame shown = f;
        shown.m_file = p.m_minorfile;
        shown.m_rung = static_cast<uint32_t>(p.m_minorrung);
        shown.m_position = p.m_minorpos;
        g_notice->ShowFaultNotice(p, shown, p.m_pathname);
    } else {
        g_notice->ShowFaultNotice(p, f, p.m_pathname);
    }
}

void ArmWatchdog(CEmuPlc& p) {
    RenewWatchdog(p);
    p.m_lastrungtick = 0;
    // The first instruction after arming reads the clock (the watchdog's baseline), whatever
    // the countdown stood at, and so does the end of the rung it starts.
    Streams(p.m_exec).clockcountdown = 0;
    Streams(p.m_exec).rungendreading = true;
}

void RenewWatchdog(CEmuPlc& p) { p.m_watchdog = (p.m_status[3] >> 8) * WatchdogUnit(); }

void RegisterLabel(CEmuPlc& p, uint16_t label, int32_t file, uint32_t rung, int32_t position,
                   int32_t offset) {
    for (const LabelRecord& r : p.m_labels)
        if (r.label == label && r.file == file) return;
    p.m_labels.push_back(LabelRecord{label, file, rung, position, offset});
    p.m_labelcount = static_cast<int32_t>(p.m_labels.size());
}

bool IsRunnableFile(CEmuPlc& p, int32_t file) {
    const FileTableEntry& e = p.GetProgramFile(static_cast<uint32_t>(file));
    return e.m_type == 1 && e.m_start && e.m_wsize > 0;
}

void FirstScan(CEmuPlc& p) {
    uint16_t* s = p.m_status;
    SetDepth(p, 0);
    if (PrescanFile(p, p.m_mainfile)) return;
    if (p.m_debugfile != 0) {
        SetDepth(p, 0);
        if (PrescanFile(p, p.m_debugfile)) return;
    }
    if (IsScanWordGroup(p) && s[31] != 0 && (s[2] & kS2TimedEnabled)) {
        SetDepth(p, 0);
        p.m_rungstart = 1;
        s[2] |= kS2TimedExecuting;
        PrescanFile(p, s[31]);
        s[2] &= ~kS2TimedExecuting;
    }
    s[1] |= kS1FirstPass;
    ScanOnce(p);
    s[1] &= ~kS1FirstPass;
}

void ScanOnce(CEmuPlc& p) {
    ArmWatchdog(p);
    BeginPass(p);
    SetDepth(p, 0);
    p.m_rungstart = 1;
    try {
        StartProgramFile(p, p.m_mainfile);
        RunToEnd(p);
        EndOfScan(p);
    } catch (const CRunTimeException& e) {
        ReportException(p, e);
    }
    KeepMaxScanTime(p);
}

void RestartAtRung(CEmuPlc& p) {
    uint16_t* s = p.m_status;
    const uint32_t rung = p.m_exec.m_frame->m_rung;
    const int32_t file = p.m_exec.m_frame->m_file;
    if (PrescanFile(p, p.m_mainfile)) return;
    if (IsScanWordGroup(p)) {
        s[23] = 0;
        s[17] = static_cast<uint16_t>(file != 0 ? file : p.m_mainfile);
        s[16] = static_cast<uint16_t>(file != 0 ? rung : 0);
    }
    if (IsMsClockGroup(p)) s[35] = 0;
    s[1] |= kS1FirstPass;
    s[3] &= 0xFF00;
    // S:33 lies beyond the shorter status files of the smaller processors.
    if (p.GetDataFile(2).WordCapacity() > 33) s[33] &= ~kS33ScanToggle;
    p.m_endofprogram = 0;
    SetDepth(p, 0);
    p.m_rungstart = 1;
    try {
        if (file == 0) {
            StartProgramFile(p, p.m_mainfile);
            return;
        }
        StartProgramFile(p, file);
        // Stepping resumes at the remembered rung, with the code position of that rung.
        ExecFrame& f = *p.m_exec.m_frame;
        const FileTableEntry& e = p.GetProgramFile(static_cast<uint32_t>(file));
        if (f.m_code && rung < e.m_rcount && e.m_rlist) {
            f.m_rung = rung;
            f.m_ip = static_cast<int32_t>(
                std::min<uint32_t>(e.m_rlist[rung].startaddr, static_cast<uint32_t>(f.m_codesize)));
        }
    } catch (const CRunTimeException&) {
        // The station is in fault mode already; stepping has nothing to prepare.
    }
}

// ---------------------------------------------------------------- a station's scan

int OnTick(CEmuPlc& p) {
    if (p.m_breakhit && p.m_mode != MODE_ONERUNG) {
        p.m_breakhit = 0;
        StationEvents().ItemChanged(p, StationItem::BreakState);
    }
    if (p.m_seriallink) p.m_seriallink->Poll(p);
    if (!p.m_status) return 0;  // nothing loaded: nothing to scan
    if (p.m_mode == MODE_RUN || p.m_mode == MODE_TESTCONTINUOUS) {
        RunTimeSlice(p);
    } else {
        UpdateClocks(p);
        if (p.m_mode == MODE_FAULT && !(p.m_status[1] & kS1MajorFault)) p.SetHalt();
    }
    return 0;
}

void RunTimeSlice(CEmuPlc& p) {
    if (!p.m_scanning) {
        BeginPass(p);
        SetDepth(p, 0);
        p.m_rungstart = 1;
        p.m_scanning = 1;
        p.m_endofprogram = 0;
        try {
            StartProgramFile(p, p.m_mainfile);
        } catch (const CRunTimeException& e) {
            ReportException(p, e);
            p.m_scanning = 0;
            return;
        }
    }
    const int32_t speed = static_cast<uint32_t>(p.m_speed) <= 5 ? 5 : p.m_speed;
    int32_t n = platform::MulDiv(p.m_totalrungs, speed, 100) / 2;
    if (n < 1) n = 1;
    // The slice arms the watchdog once; each rung after the first renews its preset, and the
    // clock readings every few instructions count the time of the rungs in between.
    int last = 0;
    ArmWatchdog(p);
    for (int32_t i = 0; i < n;) {
        if (i) RenewWatchdog(p);
        int32_t more = n - i - 1;  // rungs after this one that the stream loop may run on into
        last = RunArmedRung(p, more);
        i = n - more;
        if (last != 0) break;
    }
    if (last != 0) {
        KeepMaxScanTime(p);
        p.m_scanning = 0;
    }
    if (last == 1) {
        try {
            EndOfScan(p);
        } catch (const CRunTimeException& e) {
            ReportException(p, e);
        }
    }
}

int RunRung(CEmuPlc& p) {
    ArmWatchdog(p);
    int32_t more = 0;
    return RunArmedRung(p, more);
}

int ExecuteInstruction(CEmuPlc& p) {
    ExecFrame* f = p.m_exec.m_frame;
    if (f->m_ip < 0 || f->m_ip >= f->m_codesize) {
        p.m_endofprogram = 1;  // running off the code is the end of the program
        return 1;
    }
    const uint8_t op = f->m_code[f->m_ip];
    if (op >= kOpcodeCount) {
        p.m_endofprogram = 1;
        p.m_status[5] |= 0x0001;
        return 1;
    }
    const StreamInstruction* in = Streams(p.m_exec).usestreams ? StreamInstructionAt(p, *f) : nullptr;
    if (in && in->opcode != op) in = nullptr;  // code changed in place: run it from the code
    return RunExecutor(p, op, in) == 1 ? 1 : 0;
}

void StartProgramFile(CEmuPlc& p, int32_t n) {
    ExecFrame& f = p.m_exec.m_frames[p.m_exec.m_depth];
    p.m_exec.m_frame = &f;
    if (!IsRunnableFile(p, n)) {
        p.RaiseMajorFault(FAULT_BAD_PROGRAM_FILE);
        f = ExecFrame{};  // nothing started: an empty frame ends at once
        return;
    }
    const FileTableEntry& e = p.GetProgramFile(static_cast<uint32_t>(n));
    f = ExecFrame{};
    f.m_code = e.Code();
    f.m_codesize = e.m_wsize;
    f.m_file = n;
    f.m_rungcond = p.m_rungstart;
    int32_t first = 0;
    int32_t last = e.m_rcount;
    if (n == p.m_mainfile) {
        first = p.m_mainfirstrung;
        last = p.m_mainlastrung;
    } else if (n == p.m_debugfile) {
        first = p.m_debugfirstrung;
        last = p.m_debuglastrung;
    }
    f.m_firstrung = static_cast<uint32_t>(first);
    f.m_lastrung = static_cast<uint32_t>(last);
    // The range is clamped to the file's rungs; a first rung outside the file runs nothing.
    if (e.m_rcount == 0 || !e.m_rlist || f.m_firstrung >= e.m_rcount) {
        f.m_startofs = f.m_codesize;
    } else {
        f.m_lastrung = std::min<uint32_t>(f.m_lastrung, e.m_rcount - 1u);
        f.m_startofs = static_cast<int32_t>(
            std::min<uint32_t>(e.m_rlist[f.m_firstrung].startaddr, static_cast<uint32_t>(f.m_codesize)));
    }
    f.m_rung = f.m_firstrung;
    f.m_ip = f.m_startofs;
}

void RunToEnd(CEmuPlc& p) {
    const int32_t base = p.m_exec.m_depth;
    p.m_endofprogram = 0;
    p.m_exec.m_frame->m_position = 0;
    // One pass with jumps allowed; the labels of the file are known before it starts.
    RegisterFileLabels(p, *p.m_exec.m_frame);
    p.m_nojump = 0;
    while (!ProgramEnded(p)) ExecuteInstruction(p);
    ResetToFirstRung(p, base);
    if (p.m_status[5] & kS5MinorBits) p.RaiseMajorFault(FAULT_MINOR_AT_END);
}

int PrescanFile(CEmuPlc& p, int32_t n) {
    ArmWatchdog(p);
    BeginPass(p);
    p.m_rungstart = 0;
    const int32_t nobreak = p.m_nobreak;
    try {
        StartProgramFile(p, n);
        p.m_exec.m_frame->m_rungcond = 0;
        p.m_nobreak = 1;
        p.m_prescan = 1;
        RunToEnd(p);
        p.m_prescan = 0;
    } catch (const CRunTimeException& e) {
        p.m_nobreak = nobreak;
        p.m_prescan = 0;
        ReportException(p, e);
        return 1;
    }
    KeepMaxScanTime(p);
    p.m_nobreak = nobreak;
    return 0;
}

void EndOfScan(CEmuPlc& p) {
    // The debug file and the interrupt routines run in frame 0; the main file's frame is put
    // back afterwards, so that stepping entered after this scan starts in the main file.
    const ExecFrame mainFrame = p.m_exec.m_frames[0];
    if (p.m_debugfile != 0) RunRoutine(p, p.m_debugfile);
    if ((p.m_status[1] & kS1ForcesInstalled) && ((p.m_status[1] & kS1ForcesEnabled) || p.Is2600()))
        ApplyInputForces(p);
    if (p.m_mode != MODE_RUN)
        p.m_stielapsed = 0;
    else
        RunTimedInterrupt(p);
    SetDepth(p, 0);
    p.m_exec.m_frames[0] = mainFrame;
}

void AccountScanTime(CEmuPlc& p) {
    const uint32_t now = platform::GetTickCount();  // one reading serves clocks and watchdog
    // The usual case, kept small enough to sit in the instruction loop: the clock has not
    // moved since the last instruction and both measurements are running.
    if (now == p.m_lasttick && now == p.m_lastrungtick && p.m_lasttick != 0) return;
    CountScanTime(p, now);
}

uint32_t UpdateClocks(CEmuPlc& p) { return AdvanceClocks(p, platform::GetTickCount()); }

uint32_t GetClock(CEmuPlc& p, int which) {
    if (IsInterruptRunning(p)) return which ? p.m_intsecclock : p.m_intmsclock;
    return which ? p.m_secclock : p.m_msclock;
}

int ApplyInputForces(CEmuPlc& p) {
    const int words = p.m_inforcelen / 2;
    FileTableEntry& input = p.GetDataFile(1);
    uint16_t* data = input.m_start.get();
    const std::size_t pairs = std::min<std::size_t>(
        {static_cast<std::size_t>(words / 2), p.m_inforce.size() / 2, input.WordCapacity()});
    for (std::size_t i = 0; data && i < pairs; ++i)
        data[i] = static_cast<uint16_t>((data[i] | p.m_inforce[2 * i]) & p.m_inforce[2 * i + 1]);
    return words;
}

}  // namespace engine
