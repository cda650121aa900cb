#pragma once
// Records of the application's own dialogs, and the Qt bodies of every dialog built so far.
#include <cstdint>
#include <string>

#include "platform/ui/dialogs.h"

namespace shell {

// Dialog 131: the communication server; `comServer` in and out (0 Corvex, 1 Tandrel, 2 none).
struct ComServerRecord : platform::DialogRecord {
    static constexpr int kDialogId = platform::IDD_COM_SERVER;
    int32_t comServer = 0;
};

// Dialog 407: the fault and watchdog options of [Config].
struct FaultOptionsRecord : platform::DialogRecord {
    static constexpr int kDialogId = platform::IDD_FAULT_OPTIONS;
    int32_t faultOptions = 0;
    int32_t watchdogOption = 0;
};

// Dialog 414: the revision text it shows.
struct AboutRecord : platform::DialogRecord {
    static constexpr int kDialogId = platform::IDD_ABOUT;
    std::string revision;
};

// Sets the Qt bodies of the program's modal dialogs; a dialog given no owner opens over the default
// owner (the main window).
void SetQtDialogBodies();
// Removes them again.
void ClearQtDialogBodies();

}  // namespace shell
