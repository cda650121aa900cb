// The engine behind the station's scan members, connected before main wherever the engine is
// linked, so that a station scans without a start-up call.
#include "engine/scan.h"
#include "image/station_hooks.h"

namespace engine {

namespace {

class StationEngine final : public image::IStationEngine {
public:
    int OnTick(CEmuPlc& p) override { return engine::OnTick(p); }
    void RunTimeSlice(CEmuPlc& p) override { engine::RunTimeSlice(p); }
    int RunRung(CEmuPlc& p) override { return engine::RunRung(p); }
    int ExecuteInstruction(CEmuPlc& p) override { return engine::ExecuteInstruction(p); }
    void StartProgramFile(CEmuPlc& p, int32_t file) override { engine::StartProgramFile(p, file); }
    void RunToEnd(CEmuPlc& p) override { engine::RunToEnd(p); }
    int PrescanFile(CEmuPlc& p, int32_t file) override { return engine::PrescanFile(p, file); }
    void EndOfScan(CEmuPlc& p) override { engine::EndOfScan(p); }
    void AccountScanTime(CEmuPlc& p) override { engine::AccountScanTime(p); }
    uint32_t UpdateClocks(CEmuPlc& p) override { return engine::UpdateClocks(p); }
    uint32_t GetClock(CEmuPlc& p, int which) override { return engine::GetClock(p, which); }
    int ApplyInputForces(CEmuPlc& p) override { return engine::ApplyInputForces(p); }
    void CheckBreakpoints(CEmuPlc& p, int32_t file, uint32_t rung) override {
        engine::CheckBreakpoints(p, file, rung);
    }
    void ServiceHscFiles(CEmuPlc& p) override { engine::ServiceHscFiles(p); }
    int IsTimedInterruptArmed(CEmuPlc& p) override { return engine::IsTimedInterruptArmed(p); }
    int IsInterruptRunning(CEmuPlc& p) override { return engine::IsInterruptRunning(p); }
    void SetRun(CEmuPlc& p) override { engine::SetRun(p); }
    void DoSingleScan(CEmuPlc& p) override { engine::DoSingleScan(p); }
    void SetOneRung(CEmuPlc& p) override { engine::SetOneRung(p); }
    void SetTestContinuous(CEmuPlc& p) override { engine::SetTestContinuous(p); }
    void ApplyStartMode(CEmuPlc& p) override { engine::ApplyStartMode(p); }
    int DdeCommand(CEmuPlc& p, std::string_view command, int argc, const char* const* argv,
                   std::string& result, std::unique_lock<std::recursive_mutex>& lock) override {
        return engine::DdeCommand(p, command, argc, argv, result, lock);
    }
};

StationEngine g_engine;

// Runs before main. The image's seam is a pointer set at compile time, so the order against
// the image's own objects does not matter.
const bool g_connected = (image::SetStationEngine(&g_engine), true);

}  // namespace

void ConnectStationEngine() { image::SetStationEngine(&g_engine); }

}  // namespace engine

// The engine's CMake target asks the linker for this symbol, so that this object (and with it
// the connection above) is part of every program that links the engine, even one that names
// none of its functions.
extern "C" const bool olvane_engine_connected = true;
