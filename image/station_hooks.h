// Operations of a station that live in the layers above the image.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/ui/ui_services.h"

namespace image {

class CEmuPlc;

// Project-file loaders (project/). The default fails every load.
class IStationLoader {
public:
    virtual ~IStationLoader() = default;
    virtual int LoadProjectFile(CEmuPlc& plc) { return 0; }
    virtual int LoadArchiveFile(CEmuPlc& plc) { return 0; }
    virtual void AllocTimerShadow(CEmuPlc& plc) {}
};

// Major faults of operand access (engine/). The default lets every major fault return, so the
// caller goes on with the dummy element.
class IScanHooks {
public:
    virtual ~IScanHooks() = default;
    virtual void RaiseMajorFault(CEmuPlc& plc, int faultIndex) {}
};

// The scan, the mode changes that scan and the execute commands of a station's topic (engine/).
// CEmuPlc's members of these names forward here. The default scans nothing: ticks and steps run
// no instruction, the modes that scan are not entered and every execute command is refused.
class IStationEngine {
public:
    virtual ~IStationEngine() = default;
    virtual int OnTick(CEmuPlc& plc) { return 0; }
    virtual void RunTimeSlice(CEmuPlc& plc) {}
    virtual int RunRung(CEmuPlc& plc) { return 1; }
    virtual int ExecuteInstruction(CEmuPlc& plc) { return 1; }
    virtual void StartProgramFile(CEmuPlc& plc, int32_t file) {}
    virtual void RunToEnd(CEmuPlc& plc) {}
    virtual int PrescanFile(CEmuPlc& plc, int32_t file) { return 0; }
    virtual void EndOfScan(CEmuPlc& plc) {}
    virtual void AccountScanTime(CEmuPlc& plc) {}
    virtual uint32_t UpdateClocks(CEmuPlc& plc) { return 0; }
    virtual uint32_t GetClock(CEmuPlc& plc, int which) { return 0; }
    virtual int ApplyInputForces(CEmuPlc& plc) { return 0; }
    virtual void CheckBreakpoints(CEmuPlc& plc, int32_t file, uint32_t rung) {}
    virtual void ServiceHscFiles(CEmuPlc& plc) {}
    virtual int IsTimedInterruptArmed(CEmuPlc& plc) { return 0; }
    virtual int IsInterruptRunning(CEmuPlc& plc) { return 0; }
    virtual void SetRun(CEmuPlc& plc) {}
    virtual void DoSingleScan(CEmuPlc& plc) {}
    virtual void SetOneRung(CEmuPlc& plc) {}
    virtual void SetTestContinuous(CEmuPlc& plc) {}
    virtual void ApplyStartMode(CEmuPlc& plc) {}
    virtual int DdeCommand(CEmuPlc& plc, std::string_view command, int argc, const char* const* argv,
                           std::string& result, std::unique_lock<std::recursive_mutex>& lock) {
        return 0;
    }
};

// The station's framed serial link as the image drives it (comm/ provides the real one).
class ISerialLink {
public:
    virtual ~ISerialLink() = default;
    virtual void ReadSettings(const std::string& key) {}
    virtual int Open() { return -1; }
    virtual void Close() {}
    virtual void Poll(CEmuPlc& plc) {}
    // Dialog 132 on the link's settings; on OK they are stored and the port reopened.
    virtual int SettingsDialog(CEmuPlc& plc, platform::WindowId owner, const std::string& key) { return 2; }
};

// The station's channel-0 serial port (comm/ provides the real one); the ASCII instructions use
// the byte operations. The placeholder is a closed port.
class ICh0Port {
public:
    virtual ~ICh0Port() = default;
    virtual void ReadSettings(const std::string& key) {}
    virtual int Open() { return -1; }
    virtual void Close() {}
    virtual int BytesWaiting() { return 0; }
    virtual int ReadByte() { return 0; }
    // Counts characters up to and including the first termination character; false when none.
    virtual bool FindTerminator(const uint8_t termchars[2], int& count) {
        count = 0;
        return false;
    }
    virtual void ResetRing() {}
    virtual void WriteByte(uint8_t b) {}
    virtual void SetDtr(int on) {}
    virtual void SetRts(int on) {}
    virtual int GetModemLines() { return 0; }
    // Dialog 405 on the port's settings; on OK they are stored under `key` and the port reopened.
    virtual void SettingsDialog(platform::WindowId owner, const std::string& key) {}
};

// Makes the serial objects of a new station; the default makes the placeholders above.
class IStationPortFactory {
public:
    virtual ~IStationPortFactory() = default;
    virtual std::unique_ptr<ISerialLink> MakeSerialLink(const std::string& key) {
        return std::make_unique<ISerialLink>();
    }
    virtual std::unique_ptr<ICh0Port> MakeCh0Port(const std::string& key) {
        return std::make_unique<ICh0Port>();
    }
};

// Each seam is set once at start-up (not owned; nullptr restores the default), so the image
// links and tests alone without project/, engine/ or comm/.
IStationLoader& StationLoader();
void SetStationLoader(IStationLoader* loader);
IScanHooks& ScanHooks();
void SetScanHooks(IScanHooks* hooks);
// Linking the engine installs it before main (engine/station_engine.cpp).
IStationEngine& StationEngine();
void SetStationEngine(IStationEngine* engine);
IStationPortFactory& StationPortFactory();
void SetStationPortFactory(IStationPortFactory* factory);

}  // namespace image
