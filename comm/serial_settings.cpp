/*
 * Parses the serial settings numbers and clamps them to the choice lists. It also turns choice
 * indexes and device error codes into the texts and message boxes that the link shows. PortChoice
 * remembers a port number that fits no choice, and ShowUnlistedPort later reports it as a missing
 * device.
 */
#include "comm/serial_settings.h"

#include <cstdio>

#include "image/emu_plc.h"
#include "platform/strings/string_table.h"
#include "platform/ui/ui_services.h"
#include "tessaloc/tessaloc.h"

namespace comm {

using image::GetMainWindow;

// Reads exactly out.size() comma-separated integers, with blanks around them and an optional sign,
// and ignores any text after the last one. "1 ,3 ,0, 1" fills four values, while "1,,2" fails at
// the missing digit. A false return may leave the earlier entries written.
bool ParseSettingsNumbers(std::string_view text, std::span<int32_t> out) {
    size_t at = 0;
    auto blanks = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    };
    auto digit = [&] { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
    for (size_t i = 0; i < out.size(); ++i) {
        blanks();
        if (i > 0) {
            if (at >= text.size() || text[at] != ',') return false;
            ++at;
            blanks();
        }
        bool negative = false;
        if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
        if (!digit()) return false;
        int64_t v = 0;
        for (; digit(); ++at)
            if (v <= INT32_MAX) v = v * 10 + (text[at] - '0');
        if (negative) v = -v;
        out[i] = (v > INT32_MAX || v < INT32_MIN) ? -1 : static_cast<int32_t>(v);
    }
    return true;
}

int32_t ChoiceOrDefault(const SerialChoices& list, int32_t index) {
    // Any index outside 0 to count-1, -1 included, gives the list's default.
    return index >= 0 && index < list.count ? index : list.defaultIndex;
}

int32_t PortChoice(int32_t number, int32_t& unlisted) {
    const int32_t port = ChoiceOrDefault(kPortChoices, number);
    // A number the list accepts leaves unlisted at 0. Any other number is kept there while the
    // returned port is the default.
    unlisted = port == number ? 0 : number;
    return port;
}

void ShowUnlistedPort(int32_t unlisted) {
    // 0 means the configured port was listed, so nothing is shown.
    if (unlisted != 0) ShowPortOpenError(unlisted, TESSALOC_ERR_NODEVICE);
}

std::string ChoiceText(const SerialChoices& list, int32_t index) {
    if (index < 0 || index >= list.count) return {};
    // The list's texts have consecutive string ids starting at firstText.
    return platform::LoadString(list.firstText + static_cast<uint32_t>(index));
}

std::string BaudText(int32_t index) { return ChoiceText(kBaudChoices, ChoiceOrDefault(kBaudChoices, index)); }

std::string DeviceErrorText(int32_t error) {
    uint32_t device = platform::IDS_DEVICE_UNKNOWN_ERROR;
    // Codes other than the four known ones keep the unknown-error text.
    switch (error) {
        case TESSALOC_ERR_NODEVICE:
            device = platform::IDS_DEVICE_MISSING;
            break;
        case TESSALOC_ERR_INUSE:
            device = platform::IDS_DEVICE_IN_USE;
            break;
        case TESSALOC_ERR_MEMORY:
            device = platform::IDS_DEVICE_NO_MEMORY;
            break;
        case TESSALOC_ERR_UNAVAILABLE:
            device = platform::IDS_DEVICE_UNAVAILABLE;
            break;
    }
    return platform::LoadString(device);
}

std::string PortOpenErrorText(int32_t port, int32_t error) {
    char head[64];
    // The table's format takes the port number; the device error text is appended after it.
    std::snprintf(head, sizeof head, platform::FindString(platform::IDS_OPEN_PORT_FAILED),
                  static_cast<int>(port));
    return head + DeviceErrorText(error);
}

void ShowPortOpenError(int32_t port, int32_t error) {
    platform::Ui().MessageBox(GetMainWindow(), PortOpenErrorText(port, error),
                              platform::LoadString(platform::IDS_APP_NAME), platform::MB_OK);
}

}  // namespace comm
