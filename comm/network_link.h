// The network variant of the command processor: one per main window; its packet is the
// block exchanged with the link library.
#pragma once

#include <cstdint>

#include "comm/command_processor.h"
#include "platform/ui/dialogs.h"

namespace image {
class CEmuPlcList;
}  // namespace image

namespace comm {

using image::CEmuPlcList;

// Debug options of the network link (edited by dialog 402; only stored, nothing reads them).
struct NetDebugSettings {
    uint32_t reserved = 0;
    char m_dbgfile[14] = {};  // at most 13 characters and the NUL
    int32_t m_dbgenable = 0;  // 0 or 1
};

// Dialog 402 edits a copy of the options.
struct NetDebugDialogRecord : platform::DialogRecord {
    static constexpr int kDialogId = platform::IDD_NET_DEBUG;
    NetDebugSettings settings;
};

class CNetworkLink : public CCommandProcessor {
public:
    // Reads the debug options from the settings file.
    CNetworkLink();

    void Reply(int32_t n, uint16_t status) override;
    // Runs dialog 402 on a copy of the options; on OK keeps and saves them.
    int Configure(platform::WindowId parent) override;
    void SaveSettings() override;

    const NetDebugSettings& Settings() const { return m_settings; }

    // Frees every station owned by a node whose connection to the link has closed. Called by
    // the serving thread under the main window's lock, after each request it takes.
    static void ReleaseDepartedOwners(CEmuPlcList& stations);

private:
    NetDebugSettings m_settings;
};

}  // namespace comm
