// Records of the modal dialogs that work on one station (run through platform::RunDialog).
#pragma once

#include <string>

#include "image/ch0_settings.h"
#include "image/serial_link_settings.h"
#include "platform/ui/dialogs.h"

namespace image {

class CEmuPlc;
struct BreakpointEntry;
struct StationSettings;

// Dialog 401: the station's settings, edited in place; the station answers the checks.
struct EmulationDialogRecord : platform::DialogRecord {
    static constexpr int kDialogId = platform::IDD_EMULATION;
    EmulationDialogRecord(StationSettings& s, CEmuPlc& p) : settings(s), plc(p) {}
    StationSettings& settings;
    CEmuPlc& plc;
};

// Dialog 406: the station's breakpoint slots, edited in place.
struct BreakpointsDialogRecord : platform::DialogRecord {
    static constexpr int kDialogId = platform::IDD_BREAKPOINTS;
    BreakpointsDialogRecord(BreakpointEntry* s, CEmuPlc& p) : slots(s), plc(p) {}
    BreakpointEntry* slots;
    CEmuPlc& plc;
};

// Dialog 132: a station's serial link settings, stored under the station's key.
struct PortSettingsRecord : platform::DialogRecord {
    PortSettingsRecord(std::string k, CEmuPlc& p) : key(std::move(k)), plc(p) {}
    std::string key;
    CEmuPlc& plc;
};
struct LinkSettingsRecord : PortSettingsRecord {
    static constexpr int kDialogId = platform::IDD_LINK_SETTINGS;
    using PortSettingsRecord::PortSettingsRecord;
    SerialLinkSettings settings;  // a copy, taken back on OK
};

// Dialog 405: a station's channel-0 port settings (image/ch0_settings.h).
struct Ch0SettingsRecord : platform::DialogRecord {
    static constexpr int kDialogId = platform::IDD_CH0_SETTINGS;
    explicit Ch0SettingsRecord(const Ch0Settings& s) : settings(s) {}
    Ch0Settings settings;
};

}  // namespace image
