#pragma once
// Helpers shared by the scan-cycle files of the engine (not for executors of other families).
#include <cstdint>

#include "engine/scan.h"
#include "image/emu_plc.h"
#include "image/status_bits.h"

namespace engine {

// Processor groups of the scan. They are asked after every instruction, so they are worked out
// once per processor type and kept in m_scangroups (type + 1 in the high byte, flags below).
enum : uint16_t {
    kGroupStatusInterrupt = 0x01,
    kGroupFunctionFile = 0x02,
    kGroupScanWord = 0x04,
    kGroupMsClock = 0x08,
};
inline uint16_t ScanGroups(const CEmuPlc& p) {
    const uint16_t key = static_cast<uint16_t>((p.m_plctype.proctype + 1) << 8);
    if ((p.m_scangroups & 0xFF00) == key) return p.m_scangroups;
    const bool functionFile = p.m_plctype.IsPikovandra() != 0;
    uint16_t g = key;
    if (p.IsTier2Up()) g |= kGroupStatusInterrupt;
    if (functionFile) g |= kGroupFunctionFile;
    if (p.IsTier2Up() || p.Is2600() || functionFile) g |= kGroupScanWord;
    if (p.IsTier3Up()) g |= kGroupMsClock;
    const_cast<CEmuPlc&>(p).m_scangroups = g;
    return g;
}
inline bool IsStatusInterruptGroup(const CEmuPlc& p) { return ScanGroups(p) & kGroupStatusInterrupt; }
inline bool IsFunctionFileGroup(const CEmuPlc& p) { return ScanGroups(p) & kGroupFunctionFile; }
inline bool IsScanWordGroup(const CEmuPlc& p) { return ScanGroups(p) & kGroupScanWord; }
inline bool IsMsClockGroup(const CEmuPlc& p) { return ScanGroups(p) & kGroupMsClock; }

// Time accounting on the stream. The code alone reads the clock after every instruction; the
// stream reads it after the first instruction once the watchdog is armed (a run slice, a single
// scan, a prescan, a routine and a one-rung step arm it; the watchdog's baseline is that
// reading), at the end of that first rung, before every instruction that reads the clocks (so
// that a timer sees the time it would have seen), and after this many instructions in between
// (the rungs of a slice, a long rung, a jump loop). The rungs of a slice after the first renew
// the watchdog's preset only: a reading at every rung end would cost more than the bit logic of
// a short rung, and the readings every hundred-odd instructions count the same time. The time
// between readings is counted at the next one, so nothing is lost: with a clock that stands
// still between ticks both give the same words, and with the real clock they differ by the
// fraction of a microsecond these instructions take, well under the clock's own resolution.
// The watchdog fires once more than its preset passes within a rung, measured to that
// resolution. A published tick from a clock thread was the other choice; it would need a thread
// per scanning station and gain little over a vDSO clock read every hundred-odd instructions.
// At 32 the readings took about a tenth of a scan of short bit-logic rungs; at 128 they take a
// few hundredths, and 128 loop instructions still run in well under a microsecond.
inline constexpr int32_t kInstructionsPerClockReading = 128;

// Sets the call depth; the current frame always follows it.
inline void SetDepth(CEmuPlc& p, int32_t depth) {
    p.m_exec.m_depth = depth;
    p.m_exec.m_frame = &p.m_exec.m_frames[depth];
}

// Stores the exception in the current frame and opens the fault notice.
void ReportException(CEmuPlc& p, const CRunTimeException& e);

// Arms the watchdog from the S:3 high byte: its preset, a new baseline at the next reading,
// and readings after the next instruction and at the end of its rung.
void ArmWatchdog(CEmuPlc& p);
// Gives the armed watchdog its whole preset again (the next rung of a slice).
void RenewWatchdog(CEmuPlc& p);

// Puts the station into one-rung mode where it stands (a breakpoint hit).
void EnterOneRungForBreak(CEmuPlc& p);

// Records a label instruction once per (label, file).
void RegisterLabel(CEmuPlc& p, uint16_t label, int32_t file, uint32_t rung, int32_t position, int32_t offset);

// The breakpoint test with the rung condition given.
void CheckBreakpointsAt(CEmuPlc& p, int32_t file, uint32_t rung, int32_t rungcond);

// Runs program file `file` whole as its own program at depth 0 (debug file, interrupt routines).
void RunRoutine(CEmuPlc& p, int32_t file);

// The timed-interrupt step at the end of a run scan.
void RunTimedInterrupt(CEmuPlc& p);

// Scan operations of the mode changes (modes.cpp); major faults, which the image's operand access
// raises through its hook.
void FirstScan(CEmuPlc& p);
void ScanOnce(CEmuPlc& p);
void RestartAtRung(CEmuPlc& p);
void RaiseMajorFault(CEmuPlc& p, int32_t index);

// Whether program file n can be started (an existing ladder file with code).
bool IsRunnableFile(CEmuPlc& p, int32_t file);

}  // namespace engine
