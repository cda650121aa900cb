// Major faults and the fault routine, breakpoints, the timed interrupts and the counter service.
#include <algorithm>
#include <array>

#include "engine/code_check.h"
#include "engine/code_stream.h"
#include "engine/scan_state.h"
#include "image/station_events.h"

namespace engine {

using image::BP_ALWAYS;
using image::BP_FALSE;
using image::BP_TRUE;
using image::BreakpointEntry;
using image::CFileTable;
using image::FAULT_BREAKPOINT;
using image::FaultStatusCode;
using image::FileTableEntry;
using image::IScanHooks;
using image::kS1MajorFault;
using image::kS1ModeMask;
using image::kS2SetPointMs;
using image::kS2TimedEnabled;
using image::kS2TimedExecuting;
using image::MODE_ONERUNG;
using image::ModeStatusCode;
using image::SetScanHooks;
using image::StationEvents;
using image::StationItem;

namespace {

// Stations are scanned one after another on the UI thread, so one mark serves them all.
int32_t g_faultNesting = 0;

// Puts the nesting mark back to 0 however the fault handling is left.
struct NestingGuard {
    // Runs on a normal return and on a thrown exception alike. Without it, a fault routine that
    // throws would leave the mark above 0, and the next fault would skip both the status recording
    // and the fault routine.
    ~NestingGuard() { g_faultNesting = 0; }
};

// Everything the fault routine may change, so the interrupted program resumes as it stood.
struct SavedScan {
    // Takes a copy of every frame and of the scalar scan state. The destructor puts them all back,
    // so the restore also happens when RunRoutine leaves by an exception.
    explicit SavedScan(CEmuPlc& p)
        : plc(p),
          depth(p.m_exec.m_depth),
          prescan(p.m_prescan),
          rungstart(p.m_rungstart),
          mcrzone(p.m_mcrzone),
          endofprogram(p.m_endofprogram),
          nojump(p.m_nojump) {
        std::copy(std::begin(p.m_exec.m_frames), std::end(p.m_exec.m_frames), frames.begin());
    }
    // Copies the frames back first, then sets the depth through SetDepth and restores the scalar
    // fields.
    ~SavedScan() {
        std::copy(frames.begin(), frames.end(), std::begin(plc.m_exec.m_frames));
        SetDepth(plc, depth);
        plc.m_prescan = prescan;
        plc.m_rungstart = rungstart;
        plc.m_mcrzone = mcrzone;
        plc.m_endofprogram = endofprogram;
        plc.m_nojump = nojump;
    }
    CEmuPlc& plc;
    std::array<ExecFrame, CExecContext::kFrames> frames;
    int32_t depth, prescan, rungstart, mcrzone, endofprogram, nojump;
};

// Clears prescan and the master-control zone so that the routine runs its rungs without the
// interrupted program's prescan or zone. Those values come back when `saved` goes out of scope.
void RunFaultRoutine(CEmuPlc& p, int32_t file) {
    SavedScan saved(p);
    p.m_prescan = 0;
    p.m_mcrzone = 0;
    RunRoutine(p, file);
}

// kHscWords is the stride of one element in m_hsc. kStiWords is the smallest m_sti size that holds
// the words read here (0 to 3).
constexpr int kHscWords = 18;
constexpr int kStiWords = 4;

// The low word comes first: w[0]=0x0001 and w[1]=0x0002 give 0x00020001, which is 131073.
int32_t Long32(const uint16_t* w) { return static_cast<int32_t>(w[0] | (static_cast<uint32_t>(w[1]) << 16)); }

class EngineHooks : public IScanHooks {
public:
    void RaiseMajorFault(CEmuPlc& plc, int faultIndex) override { engine::RaiseMajorFault(plc, faultIndex); }
};

}  // namespace

// Reads 0 outside fault handling, 1 while the first fault is recorded and its routine runs, and
// more when a fault is raised inside that routine.
int32_t FaultNestingMark() { return g_faultNesting; }

// Starts the file from depth 0 at its first rung and runs it to its end. The fault routine, the
// high-speed counter causes and, by the same steps, the timed interrupts use this path.
void RunRoutine(CEmuPlc& p, int32_t file) {
    SetDepth(p, 0);
    p.m_rungstart = 1;
    StartProgramFile(p, file);
    RunToEnd(p);
}

// The hooks object is static, so it outlives the pointer handed to SetScanHooks.
void InstallEngine() {
    static EngineHooks hooks;
    SetScanHooks(&hooks);
    ConnectStationEngine();
}

// Sets the major-fault bit in S:1. Only the first level records the location (S:20 and S:21),
// records S:6 and runs the fault routine. If that routine clears the bit, this function returns
// and the instruction carries on. In every other case the station is marked faulted and the
// function throws.
void RaiseMajorFault(CEmuPlc& p, int32_t index) {
    uint16_t* s = p.m_status;
    if (!s) ThrowRunTimeException(index);  // nothing loaded: no status file to record it in
    s[1] |= kS1MajorFault;
    // A fault raised inside the fault routine reaches nesting 2. It skips all recording and goes
    // straight to the throw.
    if (++g_faultNesting == 1) {
        NestingGuard guard;
        const ExecFrame& f = *p.m_exec.m_frame;
        if (IsStatusInterruptGroup(p)) {
            s[20] = static_cast<uint16_t>(f.m_rung);
            s[21] = static_cast<uint16_t>(f.m_file);
        }
        // A fault index with status code 0 leaves S:6 as it was.
        if (const uint16_t code = FaultStatusCode(index)) s[6] = code;
        if (IsStatusInterruptGroup(p) && s[29] != 0) {
            RunFaultRoutine(p, s[29]);
            if (!(s[1] & kS1MajorFault)) return;  // cleared: the faulting instruction carries on
        }
    }
    // Reached on a nested fault or on a fault the routine did not clear.
    g_faultNesting = 0;
    p.SetFault();
    ThrowRunTimeException(index);
}

void EnterOneRungForBreak(CEmuPlc& p) {
    // The mode change of the one-rung command without its prescan or restart: stepping goes on
    // from the rung after the breakpoint with every state kept.
    p.m_mode = MODE_ONERUNG;
    // Only the mode field of S:1 is replaced; the other bits of S:1 are kept.
    p.m_status[1] = static_cast<uint16_t>((p.m_status[1] & ~kS1ModeMask) | ModeStatusCode(MODE_ONERUNG));
    p.m_lasttick = 0;
    StationEvents().ModeChanged(p);
    StationEvents().ItemChanged(p, StationItem::Mode);
}

// Only active entries on this file and rung whose condition matches count down. A count of 3 fires
// on every third match (3→2→1→0, then reloaded to 3). More than one entry can fire in one call;
// m_bpslot keeps the last one's 1-based slot. A firing switches to one-rung mode and throws.
void CheckBreakpointsAt(CEmuPlc& p, int32_t file, uint32_t rung, int32_t rungcond) {
    if (p.m_nobreak) return;
    ExecFrame& f = *p.m_exec.m_frame;
    bool fired = false;
    // The first entry whose file is 0 ends the search, so entries after it are never checked.
    for (int i = 0; i < CEmuPlc::kBreakpoints && p.m_breakpoints[i].m_file != 0; ++i) {
        BreakpointEntry& b = p.m_breakpoints[i];
        if (!b.m_active || b.m_file != file || static_cast<uint32_t>(b.m_rung) != rung) continue;
        const bool counts = (b.m_cond == BP_TRUE && rungcond == 1) ||
                            (b.m_cond == BP_FALSE && rungcond == 0) || b.m_cond == BP_ALWAYS;
        if (!counts) continue;
        // A count below 1 counts as 1.
        if (b.m_remaining < 1) b.m_remaining = 1;
        if (--b.m_remaining == 0) {
            b.m_remaining = std::max(b.m_count, 1);
            f.m_bpslot = i + 1;
            fired = true;
        }
    }
    if (!fired) return;
    EnterOneRungForBreak(p);
    f.m_bpfile = file;
    f.m_bprung = static_cast<int32_t>(rung);
    p.m_breakhit = 1;
    StationEvents().ItemChanged(p, StationItem::BreakState);
    StationEvents().BreakpointHit(p);
    // The throw ends the scan operation, and stepping then goes on in one-rung mode.
    ThrowRunTimeException(FAULT_BREAKPOINT);
}

// In the status-interrupt group, S:31 names the file and S:30 the setpoint. In the function-file
// group, the high-speed counters are serviced first, then the STI file: word 0 is the file, word 3
// the setpoint and word 2 the flags.
void RunTimedInterrupt(CEmuPlc& p) {
    uint16_t* s = p.m_status;
    if (IsStatusInterruptGroup(p) && s[31] != 0) {
        const uint32_t unit = (s[2] & kS2SetPointMs) ? 1 : 10;
        // Without the ms bit, elapsed is divided by 10. With S:30=5, the interrupt fires once
        // m_stielapsed reaches 50.
        if (static_cast<uint32_t>(p.m_stielapsed) / unit >= s[30]) {
            // Reset even when the enable bit is clear, so each interval starts over whether or not
            // the routine runs.
            p.m_stielapsed = 0;
            if (s[2] & kS2TimedEnabled) {
                SetDepth(p, 0);
                p.m_rungstart = 1;
                StartProgramFile(p, s[31]);
                s[2] |= kS2TimedExecuting;
                RunToEnd(p);
                s[2] &= ~kS2TimedExecuting;
            }
        }
        return;
    }
    if (!IsFunctionFileGroup(p)) return;
    ServiceHscFiles(p);
    if (p.m_sti.size() < kStiWords) return;  // no timed-interrupt file
    auto sti = [&p](int w) -> uint16_t& { return p.m_sti[w]; };
    if (sti(0) == 0 || sti(3) == 0) {
        sti(2) &= ~0x0010;  // TIE
        return;
    }
    // Compared directly with word 3, with no unit division.
    if (static_cast<uint32_t>(p.m_stielapsed) < sti(3)) return;
    p.m_stielapsed = 0;
    if ((sti(2) & 0x0002) && (sti(2) & 0x0010)) {  // UIE and TIE
        SetDepth(p, 0);
        p.m_rungstart = 1;
        StartProgramFile(p, sti(0));
        sti(2) |= 0x0001;  // UIX
        RunToEnd(p);
        sti(2) &= ~0x0001;
    }
}

// Builds the stream of each record of type 1. The first failure reports its file number and check
// result through the optional pointers and stops, so the later files are not built.
bool CheckProgramFiles(CEmuPlc& plc, int32_t* file, CodeCheck* check) {
    // Checked code is translated in the check's own walk; a later change of the layout rebuilds
    // it before it runs.
    for (uint32_t n = 0; n < CFileTable::kRecords; ++n) {
        if (plc.GetProgramFile(n).m_type != 1) continue;
        const CodeCheck r = BuildStream(plc, static_cast<int32_t>(n));
        if (!r.ok()) {
            if (file) *file = static_cast<int32_t>(n);
            if (check) *check = r;
            return false;
        }
    }
    return true;
}

void CheckBreakpoints(CEmuPlc& p, int32_t file, uint32_t rung) {
    CheckBreakpointsAt(p, file, rung, p.m_exec.m_frame->m_rungcond);
}

// An element whose AS bit is clear loses FE and is skipped. Otherwise FE and CE are set. In modes
// 0 and 1, reaching the high preset zeroes ACC, sets MD and, with UIE set, runs the routine with
// HPR set only while it runs. In modes 2 to 7 with UIE set, each met cause runs the routine, and
// its bit stays set.
void ServiceHscFiles(CEmuPlc& p) {
    // Elements 0 and 1 where the group has them and the file holds them.
    const std::size_t elements =
        std::min<std::size_t>({2, p.ExtendedElementCount(17), p.m_hsc.size() / kHscWords});
    for (std::size_t e = 0; e < elements; ++e) {
        auto w = [&p, e](int i) -> uint16_t& { return p.m_hsc[e * kHscWords + i]; };
        if (!(w(2) & 0x0020)) {  // AS
            w(2) &= ~0x0010;     // FE
            continue;
        }
        w(2) |= 0x0010 | 0x0800;  // FE, CE
        const uint16_t mode = w(4);
        const bool uie = (w(2) & 0x0002) != 0;
        const int32_t acc = Long32(&w(5));
        auto run = [&](uint16_t cause) {
            w(3) |= cause;
            // Word 0 is read as a signed 16-bit file number.
            RunRoutine(p, static_cast<int16_t>(w(0)));
        };
        if (mode <= 1) {
            w(3) |= 0x8000;  // CU
            if (acc >= Long32(&w(7))) {
                w(5) = 0;
                w(6) = 0;
                w(3) |= 0x2000;  // MD
                if (uie) {
                    run(0x0200);  // HPR
                    w(3) &= ~0x0200;
                }
            }
        } else if (mode <= 7 && uie) {
            if (acc >= Long32(&w(7))) run(0x0200);  // HPR
            if (acc <= Long32(&w(9))) run(0x0100);  // LPR
            if (Long32(&w(11)) != 0) run(0x1000);   // OF
            if (Long32(&w(13)) != 0) run(0x0800);   // UF
        }
    }
}

// Returns 0 when no status file is loaded or the station is in neither group. The function-file
// form also needs both UIE and TIE set.
int IsTimedInterruptArmed(CEmuPlc& p) {
    if (!p.m_status) return 0;
    if (IsStatusInterruptGroup(p))
        return p.m_status[31] != 0 && p.m_status[30] != 0 && (p.m_status[2] & kS2TimedEnabled) ? 1 : 0;
    if (IsFunctionFileGroup(p) && p.m_sti.size() >= kStiWords)
        return p.m_sti[0] != 0 && p.m_sti[3] != 0 && (p.m_sti[2] & 0x0002) && (p.m_sti[2] & 0x0010) ? 1 : 0;
    return 0;
}

// Checks armed first, so an executing flag on a disarmed interrupt reads 0.
int IsInterruptRunning(CEmuPlc& p) {
    if (!IsTimedInterruptArmed(p)) return 0;
    if (IsStatusInterruptGroup(p)) return (p.m_status[2] & kS2TimedExecuting) ? 1 : 0;
    return (p.m_sti[2] & 0x0001) ? 1 : 0;
}

}  // namespace engine
