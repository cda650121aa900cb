// What the serial link and the channel-0 port share: the choice lists of their settings (stored
// as the 0-based index of the choice) and the message shown when a port does not open.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/strings/string_table.h"

namespace comm {

// A list of choices: its texts are the string-table rows firstText .. firstText + count - 1.
struct SerialChoices {
    uint32_t firstText;
    int32_t count;
    int32_t defaultIndex;  // what a stored value outside the list reads as
};

inline constexpr SerialChoices kPortChoices{platform::IDS_PORT_NONE, 5, 0};      // "None", "COM1" .. "COM4"
inline constexpr SerialChoices kBaudChoices{platform::IDS_BAUD_19200, 7, 1};     // "19200" .. "300"
inline constexpr SerialChoices kParityChoices{platform::IDS_PARITY_EVEN, 3, 2};  // "Even", "Odd", "None"
inline constexpr SerialChoices kCheckChoices{platform::IDS_CHECK_BCC, 2, 0};     // "BCC", "CRC"

// Reads a settings line of as many decimal numbers as `out` holds, separated by commas, blanks
// allowed around them, a sign allowed before each; what follows the last is ignored. A number
// beyond 32 bits reads as -1 (outside every list). False, with `out` partly written, unless all
// are there.
bool ParseSettingsNumbers(std::string_view text, std::span<int32_t> out);

// `index` when it names a choice of the list, else the list's default.
int32_t ChoiceOrDefault(const SerialChoices& list, int32_t index);
// The text of a choice ("" outside the list).
std::string ChoiceText(const SerialChoices& list, int32_t index);
// The port choice of a settings line's port number. A number outside the list reads as "None"
// and is kept in `unlisted` (0 when the number is one of the list), for ShowUnlistedPort.
int32_t PortChoice(int32_t number, int32_t& unlisted);
// What opening a port set to "None" says: a port number the line named outside the list, as a
// port that is not there ("Unable to open COM5, Device does not exist"); nothing for 0.
void ShowUnlistedPort(int32_t unlisted);
// The baud text the link library takes for a baud index ("9600" outside the list).
std::string BaudText(int32_t index);

// The device text of a TessalocOpenPort error code.
std::string DeviceErrorText(int32_t error);
// "Unable to open COM<port>, " and the device text of the error code.
std::string PortOpenErrorText(int32_t port, int32_t error);
// Shows that text in a message box owned by the main window.
void ShowPortOpenError(int32_t port, int32_t error);

}  // namespace comm
