#pragma once
// Texts of the desktop program by their string-table ids.
#include <string>

#include "platform/strings/string_table.h"

namespace shell {

using namespace platform::strings;

// The mode names are a run of rows, indexed by mode from the first one.
enum : uint32_t { IDS_MODE_FIRST = IDS_MODE_HALT };

// The text of an id; empty when the table has none.
std::string ShellText(int id);

// The product name, the caption of the program's boxes and windows.
inline const char* ProductTitle() { return platform::FindString(IDS_APP_NAME); }

// Texts without a string-table id.
inline constexpr const char* kQuitQuestion = "Emulated PLCs are running, are you sure you want to quit?";
inline constexpr const char* kPathTooLong = "File Path and Name is greater than 256, Cannot open the file !";
inline constexpr const char* kPathNotStorable =
    "The path of this project holds \"=\" or a line break, which the settings file cannot keep; "
    "the project is not opened. Rename it or its folder and open it again.";
inline constexpr const char* kAboutName = "Quarnel Doroved 740";

}  // namespace shell
