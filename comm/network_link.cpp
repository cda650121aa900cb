/*
 * Keeps the network link's debug options in the settings file's configuration section, lets dialog
 * 402 edit a copy, and releases stations whose owning node has left the link. The constructor
 * loads the options; Configure commits an accepted copy and saves it.
 */
#include "comm/network_link.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "image/emu_plc_list.h"
#include "platform/ini/profile.h"
#include "platform/strings/ascii.h"
#include "platform/strings/string_table.h"
#include "tessaloc/tessaloc.h"

namespace comm {

using namespace platform::strings;

CNetworkLink::CNetworkLink() {
    platform::IProfile& ini = platform::Profile();
    const std::string section = platform::LoadString(IDS_SECTION_CONFIG);
    const std::string file =
        ini.GetString(section, platform::LoadString(IDS_KEY_DEBUG_FILE), "AUX", sizeof m_settings.m_dbgfile);
    // Copies at most 13 bytes, so the zero-initialised last byte stays the NUL and a longer stored
    // name is cut short.
    std::memcpy(m_settings.m_dbgfile, file.data(), std::min(file.size(), sizeof m_settings.m_dbgfile - 1));
    const std::string enable = ini.GetString(section, platform::LoadString(IDS_KEY_DEBUG_ENABLE), "", 8);
    // Any other text, including the empty default, turns debugging off.
    m_settings.m_dbgenable = platform::EqualsNoCase(enable, platform::LoadString(IDS_TRUE)) ? 1 : 0;
}

void CNetworkLink::Reply(int32_t n, uint16_t status) { CCommandProcessor::Reply(n, status); }

int CNetworkLink::Configure(platform::WindowId parent) {
    NetDebugDialogRecord dialog;
    dialog.settings = m_settings;
    const int result = platform::RunDialog(dialog, parent);
    if (result == platform::IDOK) {
        NetDebugSettings& record = dialog.settings;
        // The dialog may fill the whole buffer; forcing the last byte to NUL keeps SaveSettings'
        // std::string construction from reading past the array.
        record.m_dbgfile[sizeof record.m_dbgfile - 1] = '\0';
        record.m_dbgenable = record.m_dbgenable ? 1 : 0;
        m_settings = record;
        SaveSettings();
    }
    return result;
}

void CNetworkLink::SaveSettings() {
    platform::IProfile& ini = platform::Profile();
    const std::string section = platform::LoadString(IDS_SECTION_CONFIG);
    ini.WriteString(section, platform::LoadString(IDS_KEY_DEBUG_FILE), std::string(m_settings.m_dbgfile));
    ini.WriteString(section, platform::LoadString(IDS_KEY_DEBUG_ENABLE),
                    platform::LoadString(m_settings.m_dbgenable ? IDS_TRUE : IDS_FALSE));
}

void CNetworkLink::ReleaseDepartedOwners(CEmuPlcList& stations) {
    int32_t node = 0;
    // Each departed node is taken once and released on every station; the loop ends when the link
    // reports none left.
    while (TessalocTakeDepartedNode(&node))
        for (size_t i = 0; i < stations.GetCount(); ++i) ReleaseNode(*stations.GetAt(i), node);
}

}  // namespace comm
