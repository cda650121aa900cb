#pragma once
// The [Config] values of the main window and the application, read and written as text.
#include <cstdint>
#include <string>

#include "platform/ini/profile.h"

namespace shell {

// Left/top value that lets the window system choose the place (and, with right and bottom 0,
// the size).
inline constexpr int32_t kDefaultPosition = INT32_MIN;

struct MainConfig {
    int32_t left = kDefaultPosition;
    int32_t top = kDefaultPosition;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t toolbarShown = 1;
    int32_t minimizeOnStart = 0;
    std::string defaultPath;
    int32_t faultOptions = 65535 | 0x8000;
    int32_t watchdogOption = 1;

    bool HasPlacement() const { return left != kDefaultPosition; }
};

// Reads "Main", "Default Path" and "Fault Options"; out-of-range values are clamped.
MainConfig ReadMainConfig(platform::IProfile& profile);
// Writes "Main", "Default Path" and "Fault Options".
void WriteMainConfig(platform::IProfile& profile, const MainConfig& config);

// The communication-server choice of the Windows 95 family from "COMSERVER".
int32_t ReadComServerChoice(platform::IProfile& profile);

// Reads exactly `count` numbers of a "%d ,%d ,..." text the way the settings code does:
// blanks before each number and before each comma are skipped. False when fewer are given.
bool ScanNumbers(const std::string& text, int32_t* out, int count);

}  // namespace shell
