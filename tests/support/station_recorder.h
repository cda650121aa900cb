// Recording stand-ins for what a station reaches above the image: host, loader, scan hooks,
// settings file and UI services, installed for the lifetime of a test fixture.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "image/emu_plc.h"
#include "image/station_events.h"
#include "image/station_hooks.h"
#include "image/station_host.h"
#include "platform/ini/profile.h"
#include "platform/ui/ui_services.h"
#include "support/recording_ui_services.h"

using image::BreakpointEntry;
using image::CEmuPlc;
using image::IScanHooks;
using image::IStationDdeSink;
using image::IStationHost;
using image::IStationLoader;
using image::IStationObserver;
using image::StationDdeTopics;
using image::StationSettings;

// Records what a station tells its host, its observers and its DDE topic, and the station
// dialogs it runs, as one line of text each, e.g. "mode 5", "dde-item LINE2.05 Mode". It stands
// in for the main window (host and list), the DDE server (sink) and the dialog bodies 401 and
// 406 (installed by StationWorld).
class RecordingStationHost : public IStationHost, public IStationObserver, public IStationDdeSink {
public:
    // The main window's side of the events: the mode pane and the station list.
    void ModeChanged(CEmuPlc& plc) override;
    void StationRenumbered(CEmuPlc& plc, int oldStation) override;
    void RemoveStation(CEmuPlc& plc);
    void AddStation(CEmuPlc& plc);
    void DdeRemoveTopic(const std::string& topic) override;
    void DdeAddStationItem(const std::string& topic, const std::string& item) override;
    void DdeAddStationCommand(const std::string& topic, const std::string& command, int argFlag) override;
    void DdeAdviseItem(const std::string& topic, const std::string& item) override;
    bool LinkOpen() override { return linkOpen; }
    void TessalocSetStation(int station, int present) override;
    bool TessalocStationExists(int station) override;
    int RunEmulationDialog(StationSettings& record, CEmuPlc& plc);
    int RunBreakpointsDialog(BreakpointEntry* slots, CEmuPlc& plc);
    std::unique_lock<std::recursive_mutex> StationLock() override { return std::unique_lock(stationLock); }
    // The stations of `stations` by number; Scan Once and Reload are recorded ("scan-once 5",
    // "reload 5") and Reload answers `reloadAnswer` (the lock must be free when it is asked).
    CEmuPlc* FindStation(int station) override;
    void ScanOnceStation(CEmuPlc& plc) override;
    bool ReloadStation(CEmuPlc& plc) override;

    // Answers of the next emulation dialogs: each edits the record and returns the result.
    // With none left the dialog is cancelled (2).
    void QueueEmulationAnswer(std::function<int(StationSettings&)> answer) {
        emulationAnswers.push_back(std::move(answer));
    }
    // Shorthand: the dialog confirms with this station number.
    void QueueStationNumber(int station);
    // Lines recorded that start with `prefix`.
    std::vector<std::string> With(const std::string& prefix) const;

    platform::WindowId mainWindow = 0x1234;  // the owner of boxes given none
    bool linkOpen = true;
    std::set<int> takenStations;  // numbers TessalocStationExists reports as taken
    std::vector<std::string> calls;
    std::deque<std::function<int(StationSettings&)>> emulationAnswers;
    std::function<int(BreakpointEntry*)> breakpointsAnswer;
    std::recursive_mutex stationLock;       // handed out by StationLock
    std::function<void()> onRemoveStation;  // runs inside RemoveStation
    std::vector<CEmuPlc*> stations;         // what FindStation looks through
    std::function<bool(CEmuPlc&)> reloadAnswer = [](CEmuPlc&) { return true; };
};

// Loader that builds a small image for a processor type code instead of reading a file.
class FakeStationLoader : public IStationLoader {
public:
    int LoadProjectFile(CEmuPlc& plc) override;
    int LoadArchiveFile(CEmuPlc& plc) override;
    void AllocTimerShadow(CEmuPlc& plc) override { ++timerShadows; }

    int result = 1;
    uint8_t proctype = 27;
    // Bytes of data file 2 the loader makes; -1 = the group's status size, 0 = no data file 2.
    int statusBytes = -1;
    std::string loadError;               // set as m_loaderror by an archive load
    std::vector<std::string> loads;      // "KWD path" / "PQZ path"
    std::vector<std::string> diskPaths;  // the file each load would read
    int timerShadows = 0;

private:
    int Build(CEmuPlc& plc);
};

// Major-fault hook that records every fault and lets it return.
class RecordingScanHooks : public IScanHooks {
public:
    void RaiseMajorFault(CEmuPlc&, int index) override { calls.push_back("Fault " + std::to_string(index)); }
    std::vector<std::string> calls;
};

// Installs all of the above (and an in-memory settings file) and restores the defaults after.
class StationWorld {
public:
    StationWorld();
    ~StationWorld();
    StationWorld(const StationWorld&) = delete;
    StationWorld& operator=(const StationWorld&) = delete;

    platform::MemoryProfile ini;
    olvtest::RecordingUiServices ui;
    RecordingStationHost host;
    StationDdeTopics dde{host};
    FakeStationLoader loader;
    RecordingScanHooks scan;
};
