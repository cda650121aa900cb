// What a station needs from its host: the lock the link thread shares and the link's view of
// the network. Everything else a station tells goes out as events (image/station_events.h);
// dialogs and message boxes go through platform/ui.
#pragma once

#include <mutex>

namespace image {

class CEmuPlc;

// The main window implements this; the default reports no link and has no lock. Set once at
// start-up (tests install a recorder); all calls come from the UI thread.
class IStationHost {
public:
    virtual ~IStationHost() = default;

    // Link library: whether a link is open (link handle not 0), station presence on the network.
    virtual bool LinkOpen() { return false; }
    virtual void TessalocSetStation(int station, int present) {}
    virtual bool TessalocStationExists(int station) { return false; }

    // The lock that keeps the link thread off the stations while one is changed (none by default).
    virtual std::unique_lock<std::recursive_mutex> StationLock() { return {}; }

    // The listed station with this number (none by default).
    virtual CEmuPlc* FindStation(int station) { return nullptr; }
    // What Scan Once does for the current station, for this one (DDE DoScan); called with the lock.
    virtual void ScanOnceStation(CEmuPlc& plc) {}
    // What Reload does for the current station, for this one (DDE Reload); called without the
    // lock. False when the station could not be reloaded and was closed (it is gone then).
    virtual bool ReloadStation(CEmuPlc& plc) { return false; }
};

// The installed host (a do-nothing host until one is set). Not owned; nullptr restores it.
IStationHost& StationHost();
void SetStationHost(IStationHost* host);

}  // namespace image
