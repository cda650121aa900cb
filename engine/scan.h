#pragma once
// The scan engine's public face: the exception that ends a scan operation, the seams it reports
// through, and the switch that connects it to the station image.
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include "image/exec_context.h"
#include "image/fault_index.h"

namespace image {
class CEmuPlc;
}  // namespace image

namespace engine {

using image::CEmuPlc;
using image::ExecFrame;

// Ends the executing scan operation after a major fault or a breakpoint; the scan's handlers
// catch it by reference and report it through the fault notice.
class CRunTimeException : public std::exception {
public:
    explicit CRunTimeException(int32_t index) : m_index(index) {}
    const char* what() const noexcept override { return "controller major fault"; }
    int32_t m_index;
};

[[noreturn]] void ThrowRunTimeException(int32_t index);

// The process-wide fault-nesting mark: non-zero while a fault routine runs.
int32_t FaultNestingMark();

// Where a caught exception is shown (the shell's fault notice). `frame` is the current frame,
// with file, rung and position replaced by where the first minor error bit was set for
// FAULT_MINOR_AT_END; `path` is the station's project path. Called on the UI thread.
class IFaultNotice {
public:
    virtual ~IFaultNotice() = default;
    virtual void ShowFaultNotice(CEmuPlc& plc, const ExecFrame& frame, const std::string& path) {}
};
IFaultNotice& FaultNotice();
void SetFaultNotice(IFaultNotice* notice);  // not owned; nullptr restores the silent default

// Watchdog option of the fault options: 0 preset x 10 ms, 1 preset x 100 ms, 2 disabled.
enum : int32_t { WATCHDOG_NORMAL = 0, WATCHDOG_TIMES_10 = 1, WATCHDOG_DISABLE = 2 };
int32_t WatchdogOption();
void SetWatchdogOption(int32_t option);

// Connects the major faults of the image's operand access to this engine (image/station_hooks.h).
// Call once at start-up, before any station scans. The scan and the mode changes below are
// connected by linking the engine (engine/station_engine.cpp); this connects them again.
void InstallEngine();
// Points the image's station seam at this engine (what linking the engine does before main).
void ConnectStationEngine();

// --- a station's scan (the station's members of the same names forward here) ---
int OnTick(CEmuPlc& p);
void RunTimeSlice(CEmuPlc& p);
// Executes the current rung: 0 rung done, 1 end of program, -1 an exception was reported.
int RunRung(CEmuPlc& p);
// Runs the instruction the frame stands on: 1 when it ended the rung or the program.
int ExecuteInstruction(CEmuPlc& p);
void StartProgramFile(CEmuPlc& p, int32_t file);
void RunToEnd(CEmuPlc& p);
int PrescanFile(CEmuPlc& p, int32_t file);
void EndOfScan(CEmuPlc& p);
// Brings the clocks and the scan time up to date with the clock.
void AccountScanTime(CEmuPlc& p);
uint32_t UpdateClocks(CEmuPlc& p);
// The 1 ms (which 0) or 1 s clock; the interrupt's own while a timed interrupt runs.
uint32_t GetClock(CEmuPlc& p, int which);
int ApplyInputForces(CEmuPlc& p);
void CheckBreakpoints(CEmuPlc& p, int32_t file, uint32_t rung);
void ServiceHscFiles(CEmuPlc& p);
int IsTimedInterruptArmed(CEmuPlc& p);
int IsInterruptRunning(CEmuPlc& p);

// --- the mode changes that scan ---
void SetRun(CEmuPlc& p);
void SetTestContinuous(CEmuPlc& p);
void DoSingleScan(CEmuPlc& p);
void SetOneRung(CEmuPlc& p);
void ApplyStartMode(CEmuPlc& p);

// An execute command of the station's topic (CEmuPlc::DdeCommand).
int DdeCommand(CEmuPlc& p, std::string_view command, int argc, const char* const* argv, std::string& result,
               std::unique_lock<std::recursive_mutex>& lock);

// Checks the compiled code of every ladder file of a loaded station; the loader refuses the
// project unless this gives true. On failure `file` names the program file and `check` the
// error (engine/code_check.h).
struct CodeCheck;
bool CheckProgramFiles(CEmuPlc& plc, int32_t* file = nullptr, CodeCheck* check = nullptr);

}  // namespace engine
