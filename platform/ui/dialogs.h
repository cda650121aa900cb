// Modal dialogs by id: each dialog edits one record of its own type; the installed UI service
// runs it (see IUiServices::RunDialog).
#pragma once

#include <functional>

#include "platform/ui/ui_services.h"

namespace platform {

// Every modal dialog of the program. A new dialog adds its id here, a record type (derived from
// DialogRecord, with `static constexpr int kDialogId`) beside the data it edits, and a body in
// the shell; callers run it through RunDialog below.
enum DialogId : int {
    IDD_COM_SERVER = 131,     // communication server (ComServerRecord, shell/)
    IDD_LINK_SETTINGS = 132,  // a station's serial link (PortSettingsRecord, image/)
    IDD_EMULATION = 401,      // a station's emulation settings (EmulationDialogRecord, image/)
    IDD_NET_DEBUG = 402,      // network link debug options (NetDebugDialogRecord, comm/)
    IDD_CH0_SETTINGS = 405,   // a station's channel-0 ASCII port (Ch0SettingsRecord, image/)
    IDD_BREAKPOINTS = 406,    // a station's breakpoints (BreakpointsDialogRecord, image/)
    IDD_FAULT_OPTIONS = 407,  // fault and watchdog options (FaultOptionsRecord, shell/)
    IDD_TREND_SEEK = 409,     // trend playback set-up
    IDD_TREND_ADDRESS = 411,  // trend column addresses
    IDD_ABOUT = 414,          // About (AboutRecord, shell/)
};

// What a dialog edits. Bodies get it back as the type the caller passed (RecordAs).
struct DialogRecord {
    virtual ~DialogRecord() = default;
};

template <class Record>
Record& RecordAs(DialogRecord& record) {
    return dynamic_cast<Record&>(record);
}

// The body of a dialog: shows it over `owner`, edits the record and returns the dialog result
// (IDOK, IDCANCEL...).
using DialogBody = std::function<int(DialogRecord& record, WindowId owner)>;

// The bodies by id, set by the shell at start-up (or by a test); an empty body removes one.
// UI thread only. A dialog without a body is cancelled.
void SetDialogBody(int dialogId, DialogBody body);
bool HasDialogBody(int dialogId);
int RunDialogBody(int dialogId, WindowId owner, DialogRecord& record);

// Runs the dialog of the record's type through the installed service.
template <class Record>
int RunDialog(Record& record, WindowId owner) {
    return Ui().RunDialog(Record::kDialogId, owner, record);
}

// The window that owns message boxes and dialogs that are given none (0 until the shell sets
// its main window).
WindowId DefaultOwner();
void SetDefaultOwner(WindowId owner);

}  // namespace platform
