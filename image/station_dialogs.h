// Records of the modal dialogs that work on one station (run through platform::RunDialog).
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/dialogs.h"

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
};

// Dialog 405: a station's channel-0 port settings, in the dialog's order (the [Ch0] line has its
// own); each is the 0-based index of its choice.
struct Ch0Settings {
    int32_t baud = 1;      // 19200, 9600, 4800, 2400, 1200, 600, 300
    int32_t parity = 2;    // even, odd, none
    int32_t dataBits = 0;  // eight, seven
    int32_t stopBits = 0;  // one, two
    int32_t port = 0;      // none, COM1 .. COM4
};
struct Ch0SettingsRecord : platform::DialogRecord {
    static constexpr int kDialogId = platform::IDD_CH0_SETTINGS;
    explicit Ch0SettingsRecord(const Ch0Settings& s) : settings(s) {}
    Ch0Settings settings;
};
