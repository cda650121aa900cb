#pragma once
// Texts of the desktop program by their string-table ids.
#include <string>

namespace olvane::shell {

enum TextId : int {
    IDS_DEBUG_OPTIONS = 112,
    IDS_VALID_DECIMAL = 121,
    IDS_SERVER_CORVEX = 127,
    IDS_SERVER_TANDREL = 128,
    IDS_APP_NAME = 1000,
    IDS_FILTER_NAME = 1007,
    IDS_FILTER_PATTERN = 1008,
    IDS_UNTITLED = 1009,
    IDS_MODE_FIRST = 1046,
    IDS_DUPLICATE_STATION = 1125,
    IDS_PRESS_ALT = 1130,
    IDS_FAULT_TITLE = 1132,
    IDS_FAULT_FIRST = 1141,
    IDS_HELP_FAULT_MODE = 1204,
    IDS_HELP_BREAKPOINTS = 1231,
};

// The text of an id; empty when the table has none.
std::string ShellText(int id);

// Texts without a string-table id.
inline constexpr const char* kQuitQuestion = "Emulated PLCs are running, are you sure you want to quit?";
inline constexpr const char* kPathTooLong = "File Path and Name is greater than 256, Cannot open the file !";
inline constexpr const char* kProductTitle = "Quarnel Rizuvuv740";
inline constexpr const char* kAboutName = "Quarnel Doroved 740";

}  // namespace olvane::shell
