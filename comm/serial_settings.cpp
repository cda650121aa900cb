#include "comm/serial_settings.h"

#include <cstdio>

#include "image/emu_plc.h"
#include "platform/strings/string_table.h"
#include "platform/ui/ui_services.h"
#include "tessaloc/tessaloc.h"

int32_t ChoiceOrDefault(const SerialChoices& list, int32_t index) {
    return index >= 0 && index < list.count ? index : list.defaultIndex;
}

std::string ChoiceText(const SerialChoices& list, int32_t index) {
    if (index < 0 || index >= list.count) return {};
    return platform::LoadString(list.firstText + static_cast<uint32_t>(index));
}

std::string BaudText(int32_t index) { return ChoiceText(kBaudChoices, ChoiceOrDefault(kBaudChoices, index)); }

std::string PortOpenErrorText(int32_t port, int32_t error) {
    uint32_t device = platform::IDS_DEVICE_UNKNOWN_ERROR;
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
    char head[64];
    std::snprintf(head, sizeof head, platform::FindString(platform::IDS_OPEN_PORT_FAILED),
                  static_cast<int>(port));
    return head + platform::LoadString(device);
}

void ShowPortOpenError(int32_t port, int32_t error) {
    platform::Ui().MessageBox(GetMainWindow(), PortOpenErrorText(port, error),
                              platform::LoadString(platform::IDS_APP_NAME), platform::MB_OK);
}
