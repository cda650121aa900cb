// Modal dialogs by id: each dialog edits one record of its own type; the installed UI service
// runs it (see IUiServices::RunDialog).
#pragma once

#include <functional>
#include <string_view>

#include "platform/ui/ui_services.h"

namespace platform {

// Every modal dialog of the program: its id, its number, and in words what it asks for (said on
// stderr where nobody can answer it). A new dialog adds its row here, a record type (derived from
// DialogRecord, with `static constexpr int kDialogId`) beside the data it edits, and a body in
// the shell; callers run it through RunDialog below. The records: ComServerRecord,
// FaultOptionsRecord and AboutRecord (shell/dialogs.h), LinkSettingsRecord, EmulationDialogRecord,
// Ch0SettingsRecord and BreakpointsDialogRecord (image/station_dialogs.h), NetDebugDialogRecord
// (comm/network_link.h), TrendSeekRecord and TrendAddressRecord (shell/trend_play.h).
#define OLVANE_MODAL_DIALOGS(X)                                           \
    X(IDD_COM_SERVER, 131, "the choice of communication server")          \
    X(IDD_LINK_SETTINGS, 132, "a station's serial link settings")         \
    X(IDD_EMULATION, 401, "a station's emulation settings and number")    \
    X(IDD_NET_DEBUG, 402, "the network link's debug options")             \
    X(IDD_CH0_SETTINGS, 405, "a station's channel-0 ASCII port settings") \
    X(IDD_BREAKPOINTS, 406, "a station's breakpoints")                    \
    X(IDD_FAULT_OPTIONS, 407, "the fault and watchdog options")           \
    X(IDD_TREND_SEEK, 409, "the trend playback's record and speed")       \
    X(IDD_TREND_ADDRESS, 411, "the addresses of the trend's columns")     \
    X(IDD_ABOUT, 414, "About: the program's name and version")

enum DialogId : int {
#define OLVANE_DIALOG_ID(name, number, words) name = number,
    OLVANE_MODAL_DIALOGS(OLVANE_DIALOG_ID)
#undef OLVANE_DIALOG_ID
};

// What dialog `dialogId` asks for, in words ("a station's breakpoints"); "a dialog" for an id that
// is none of the above.
std::string_view DialogWords(int dialogId);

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
