/*
 * Implements the recording station host, the fake loader and the world that wires them in. The
 * host turns each call into one space-joined line in calls, such as "dde-item topic item", so
 * tests compare plain strings and filter them with With. Its dialog hooks answer from queued
 * functions. The loader records each load and builds a minimal station. StationWorld installs
 * profile, UI, dialog bodies, event subscription, host, loader and scan hooks in its constructor,
 * and its destructor clears them in reverse order.
 */
#include "support/station_recorder.h"

#include <thread>

#include "image/file_types.h"
#include "image/station_dialogs.h"
#include "support/station_builder.h"

using namespace image;

namespace {
std::string Join(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out += ' ';
        out += p;
    }
    return out;
}
}  // namespace

void RecordingStationHost::ModeChanged(CEmuPlc& plc) {
    calls.push_back(Join({"mode", std::to_string(plc.GetMode())}));
}
// A renumbering is recorded as a remove line followed by an add line. Both read plc.GetStation()
// at the time of the call, so both carry the same number.
void RecordingStationHost::StationRenumbered(CEmuPlc& plc, int) {
    RemoveStation(plc);
    AddStation(plc);
}
void RecordingStationHost::RemoveStation(CEmuPlc& plc) {
    calls.push_back(Join({"remove", std::to_string(plc.GetStation())}));
    // The hook runs after the line is recorded, so it already finds its own remove line in calls.
    if (onRemoveStation) onRemoveStation();
}
void RecordingStationHost::AddStation(CEmuPlc& plc) {
    calls.push_back(Join({"add", std::to_string(plc.GetStation())}));
}
void RecordingStationHost::DdeRemoveTopic(const std::string& topic) {
    calls.push_back(Join({"dde-remove", topic}));
}
void RecordingStationHost::DdeAddStationItem(const std::string& topic, const std::string& item) {
    calls.push_back(Join({"dde-item", topic, item}));
}
void RecordingStationHost::DdeAddStationCommand(const std::string& topic, const std::string& command,
                                                int argFlag) {
    calls.push_back(Join({"dde-command", topic, command, std::to_string(argFlag)}));
}
void RecordingStationHost::DdeAdviseItem(const std::string& topic, const std::string& item) {
    calls.push_back(Join({"advise", topic, item}));
}
void RecordingStationHost::TessalocSetStation(int station, int present) {
    calls.push_back(Join({"set-station", std::to_string(station), std::to_string(present)}));
}
bool RecordingStationHost::TessalocStationExists(int station) {
    // Every probe is recorded, and a station counts as existing only when it is in takenStations.
    calls.push_back(Join({"exists", std::to_string(station)}));
    return takenStations.count(station) != 0;
}
int RecordingStationHost::RunEmulationDialog(StationSettings& record, CEmuPlc&) {
    calls.push_back(Join({"emulation-dialog", std::to_string(record.station)}));
    // With nothing queued the dialog answers 2 and leaves the record untouched.
    if (emulationAnswers.empty()) return 2;
    auto answer = std::move(emulationAnswers.front());
    emulationAnswers.pop_front();
    return answer(record);
}
int RecordingStationHost::RunBreakpointsDialog(BreakpointEntry* slots, CEmuPlc& plc) {
    calls.push_back(Join({"breakpoints-dialog", std::to_string(plc.m_nobreak)}));
    return breakpointsAnswer ? breakpointsAnswer(slots) : 2;
}
void RecordingStationHost::QueueStationNumber(int station) {
    // The queued answer writes the number into the record and returns 1.
    QueueEmulationAnswer([station](StationSettings& r) {
        r.station = station;
        return 1;
    });
}
// A plain prefix match: prefix "dde" returns both the "dde-item" and the "dde-remove" lines, in
// recording order.
std::vector<std::string> RecordingStationHost::With(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
}

int FakeStationLoader::Build(CEmuPlc& plc) {
    // A zero result fails the load and leaves the station untouched.
    if (!result) return 0;
    plc.m_plctype.proctype = proctype;
    // A negative statusBytes takes the station's own status size. Half the byte count is passed as
    // elements, e.g. 64 bytes give 32, and zero bytes make no status file.
    int bytes = statusBytes < 0 ? plc.StatusFileBytes() : statusBytes;
    if (bytes > 0) olvtest::StationBuilder(plc).DataFile(2, FT_STATUS, static_cast<uint16_t>(bytes / 2));
    return 1;
}

int FakeStationLoader::LoadProjectFile(CEmuPlc& plc) {
    loads.push_back("KWD " + plc.GetPathName());
    diskPaths.push_back(plc.DiskPath());
    return Build(plc);
}

int FakeStationLoader::LoadArchiveFile(CEmuPlc& plc) {
    loads.push_back("PQZ " + plc.GetPathName());
    diskPaths.push_back(plc.DiskPath());
    // The load error is set before Build, so it stays in place even when Build fails.
    plc.m_loaderror = loadError;
    return Build(plc);
}

CEmuPlc* RecordingStationHost::FindStation(int station) {
    for (CEmuPlc* plc : stations)
        if (plc->GetStation() == station) return plc;
    return nullptr;
}

void RecordingStationHost::ScanOnceStation(CEmuPlc& plc) {
    calls.push_back("scan-once " + std::to_string(plc.GetStation()));
}

bool RecordingStationHost::ReloadStation(CEmuPlc& plc) {
    // Reloading must not hold the lock: a box may wait for the user meanwhile.
    bool free = false;
    // The probe runs on a fresh thread, so a lock held by the calling thread shows as taken. The
    // join keeps free valid when it is read.
    std::thread([&] {
        free = stationLock.try_lock();
        if (free) stationLock.unlock();
    }).join();
    calls.push_back("reload " + std::to_string(plc.GetStation()) + (free ? "" : " (locked)"));
    return reloadAnswer(plc);
}

StationWorld::StationWorld() {
    platform::SetProfile(&ini);
    platform::SetUi(&ui);
    platform::SetDefaultOwner(host.mainWindow);
    // Each dialog body casts the generic record to its station record and forwards it to the host,
    // so RunDialog on these ids reaches the host's queued answers.
    platform::SetDialogBody(platform::IDD_EMULATION, [this](platform::DialogRecord& r, platform::WindowId) {
        auto& record = platform::RecordAs<EmulationDialogRecord>(r);
        return host.RunEmulationDialog(record.settings, record.plc);
    });
    platform::SetDialogBody(platform::IDD_BREAKPOINTS, [this](platform::DialogRecord& r, platform::WindowId) {
        auto& record = platform::RecordAs<BreakpointsDialogRecord>(r);
        return host.RunBreakpointsDialog(record.slots, record.plc);
    });
    StationEvents().Subscribe(&host);
    SetStationHost(&host);
    SetStationLoader(&loader);
    SetScanHooks(&scan);
}

StationWorld::~StationWorld() {
    SetScanHooks(nullptr);
    SetStationLoader(nullptr);
    SetStationHost(nullptr);
    StationEvents().Unsubscribe(&host);
    platform::SetDialogBody(platform::IDD_BREAKPOINTS, {});
    platform::SetDialogBody(platform::IDD_EMULATION, {});
    platform::SetDefaultOwner(0);
    platform::SetUi(nullptr);
    platform::SetProfile(nullptr);
}
