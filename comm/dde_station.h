// The emulator's DDE service "Hestrel": the System item "Help" and one topic per open station
// (items Breakpoints, Mode, FileRung, BreakState; commands SetBreak, ClrBreak, SetMode, DoScan,
// ClrFault, Reload), on the server layer of comm/dde_server.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "comm/dde_server.h"
#include "image/station_events.h"

namespace comm {

using image::IStationDdeSink;

inline constexpr const char* kDdeServiceName = "Hestrel";

// Starts the service (false, with the reason, when it cannot run; the program goes on without).
bool DdeServerStart(std::string* error = nullptr);
void DdeServerStop();

// The station number of a topic: the decimal number after its last point; -1 without a point or
// number.
int DdeTopicStation(std::string_view topic);

HDDEDATA DdeHelpRequest(uint32_t format, HSZ topic, HSZ item);
HDDEDATA DdeStationRequest(uint32_t format, HSZ topic, HSZ item);
bool DdeStationPoke(uint32_t format, HSZ topic, HSZ item, const HDDEDATA& data);
bool DdeStationExecute(const std::string& topic, const std::string& command, char* result, std::size_t size,
                       int argc, const char* const* argv);

// Where the stations' topics go: the server's lists. An advise from another thread than the
// server's is handed to the server's thread.
class StationDdeServer final : public IStationDdeSink {
public:
    void DdeRemoveTopic(const std::string& topic) override;
    void DdeAddStationItem(const std::string& topic, const std::string& item) override;
    void DdeAddStationCommand(const std::string& topic, const std::string& command, int argFlag) override;
    void DdeAdviseItem(const std::string& topic, const std::string& item) override;
};

// The sink above, one per process.
StationDdeServer& StationDdeSink();

}  // namespace comm
