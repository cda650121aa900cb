// How a station reaches the layers above it (main window, DDE, link library, dialogs).
#pragma once

#include <mutex>
#include <string>

#include "platform/ui/ui_services.h"

class CEmuPlc;
struct BreakpointEntry;
struct StationSettings;

// The shell, DDE and link layers implement this; the default does nothing, reports no link and
// cancels every dialog. Message boxes go through platform::Ui(). Set once at start-up (tests
// install a recorder); all calls come from the UI thread.
class IStationHost {
public:
    virtual ~IStationHost() = default;

    // Main window.
    virtual platform::WindowId MainWindow() { return 0; }
    virtual void OnModeChanged(CEmuPlc& plc) {}
    virtual void RemoveStation(CEmuPlc& plc) {}
    virtual void AddStation(CEmuPlc& plc) {}

    // DDE topics of the stations.
    virtual void DdeRemoveTopic(const std::string& topic) {}
    virtual void DdeAddStationItem(const std::string& topic, const std::string& item) {}
    virtual void DdeAddStationCommand(const std::string& topic, const std::string& command, int argFlag) {}
    virtual void DdeAdviseItem(const std::string& topic, const std::string& item) {}

    // Link library: whether a link is open (link handle not 0), station presence on the network.
    virtual bool LinkOpen() { return false; }
    virtual void TessalocSetStation(int station, int present) {}
    virtual bool TessalocStationExists(int station) { return false; }

    // The lock that keeps the link thread off the stations while one is changed (none by default).
    virtual std::unique_lock<std::recursive_mutex> StationLock() { return {}; }

    // Modal dialogs on a station; they return the dialog result (1 = OK).
    virtual int RunEmulationDialog(StationSettings& record, platform::WindowId owner, CEmuPlc& plc) {
        return 2;
    }
    virtual int RunBreakpointsDialog(BreakpointEntry* slots, platform::WindowId owner, CEmuPlc& plc) {
        return 2;
    }
};

// The installed host (a do-nothing host until one is set). Not owned; nullptr restores it.
IStationHost& StationHost();
void SetStationHost(IStationHost* host);
