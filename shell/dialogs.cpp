/*
 * Gives each platform dialog id a Qt body. SetQtDialogBodies registers one function per id with
 * platform::SetDialogBody, and ClearQtDialogBodies sets the same ten ids back to an empty body.
 * Most bodies cast the generic record to their typed record with platform::RecordAs and build the
 * Qt dialog over the owner's widget. They hand it the record's fields by pointer or reference, run
 * it modally with exec(), and map Accepted to IDOK and anything else to IDCANCEL. The two Ch0
 * bodies instead return whatever their Run helper returns.
 */
#include "shell/dialogs.h"

#include "image/emu_plc.h"
#include "image/station_dialogs.h"
#include "image/station_host.h"
#include "shell/about_dialog.h"
#include "shell/breakpoints_dialog.h"
#include "shell/ch0_ascii_dialog.h"
#include "shell/ch0_link_dialog.h"
#include "shell/emulation_dialog.h"
#include "shell/option_dialogs.h"
#include "shell/qt_ui_services.h"
#include "shell/trend_dialogs.h"

namespace shell {

using comm::NetDebugDialogRecord;
using image::BreakpointsDialogRecord;
using image::Ch0SettingsRecord;
using image::EmulationDialogRecord;
using image::LinkSettingsRecord;
using image::StationHost;

namespace {

// An empty owner falls back to platform::DefaultOwner() before being turned into a widget, so
// every dialog has a parent window.
QWidget* Parent(platform::WindowId owner) { return WidgetOf(owner ? owner : platform::DefaultOwner()); }

int RunEmulation(platform::DialogRecord& r, platform::WindowId owner) {
    auto& record = platform::RecordAs<EmulationDialogRecord>(r);
    // The checks ask the station and the link as they are while the dialog is open.
    struct Host final : IEmulationDialogHost {
        // Holds the record's PLC by reference; the host lives on the stack of RunEmulation, so it
        // lasts exactly as long as the dialog's exec().
        CEmuPlc& plc;
        explicit Host(CEmuPlc& p) : plc(p) {}
        // The PLC answers with ints; comparing with 0 turns them into the bools
        // IEmulationDialogHost wants.
        bool IsLadderFile(int32_t file) override { return plc.IsLadderFile(file) != 0; }
        bool IsOpen() override { return plc.IsOpen() != 0; }
        // A fresh StationHost is made on each call instead of one being kept in the host.
        bool StationExists(int32_t station) override { return StationHost().TessalocStationExists(station); }
        void SetStation(int32_t station, int32_t present) override {
            StationHost().TessalocSetStation(station, present);
        }
    } host(record.plc);
    // The dialog gets the settings by pointer and writes them in place only when its OK checks
    // pass.
    CEmulationDlg dialog(&record.settings, Parent(owner), &host);
    return dialog.exec() == QDialog::Accepted ? platform::IDOK : platform::IDCANCEL;
}

// Returns RunCh0AsciiDialog's own result unchanged; no IDOK or IDCANCEL mapping happens here.
int RunCh0Ascii(platform::DialogRecord& r, platform::WindowId owner) {
    return RunCh0AsciiDialog(&platform::RecordAs<Ch0SettingsRecord>(r).settings, Parent(owner));
}

int RunAbout(platform::DialogRecord& r, platform::WindowId owner) {
    auto& record = platform::RecordAs<AboutRecord>(r);
    CAboutDlg dialog(QString::fromStdString(record.revision), Parent(owner));
    return dialog.exec() == QDialog::Accepted ? platform::IDOK : platform::IDCANCEL;
}

// The dialog edits record.comServer in place; RunComServerDialog keeps that value only when this
// returns IDOK.
int RunComServer(platform::DialogRecord& r, platform::WindowId owner) {
    auto& record = platform::RecordAs<ComServerRecord>(r);
    CCommServerDlg dialog(&record.comServer, Parent(owner));
    return dialog.exec() == QDialog::Accepted ? platform::IDOK : platform::IDCANCEL;
}

int RunLinkDebugDialog(platform::DialogRecord& r, platform::WindowId owner) {
    auto& record = platform::RecordAs<NetDebugDialogRecord>(r);
    CLinkDebugDlg dialog(&record.settings, Parent(owner));
    return dialog.exec() == QDialog::Accepted ? platform::IDOK : platform::IDCANCEL;
}

// Only watchdogOption is handed to the dialog; the record's faultOptions field is not passed.
int RunFaultOptionsDialog(platform::DialogRecord& r, platform::WindowId owner) {
    auto& record = platform::RecordAs<FaultOptionsRecord>(r);
    CFaultOptionsDlg dialog(&record.watchdogOption, Parent(owner));
    return dialog.exec() == QDialog::Accepted ? platform::IDOK : platform::IDCANCEL;
}

// The record's member shares its name with a Qt keyword macro.
#pragma push_macro("slots")
#undef slots
// Reads the member while the macro is lifted, so the rest of this file, compiled with Qt's keyword
// in force, never has to name it.
BreakpointEntry* SlotsOf(BreakpointsDialogRecord& record) { return record.slots; }
#pragma pop_macro("slots")

int RunBreakpointsDialog(platform::DialogRecord& r, platform::WindowId owner) {
    auto& record = platform::RecordAs<BreakpointsDialogRecord>(r);
    CBreakpointsDlg dialog(SlotsOf(record), &record.plc, Parent(owner));
    return dialog.exec() == QDialog::Accepted ? platform::IDOK : platform::IDCANCEL;
}

// The link settings go in as the record's field itself, not a pointer, and the helper's result is
// returned as is.
int RunLinkSettings(platform::DialogRecord& r, platform::WindowId owner) {
    return RunCh0LinkDialog(platform::RecordAs<LinkSettingsRecord>(r).settings, Parent(owner));
}

int RunTrendSeek(platform::DialogRecord& r, platform::WindowId owner) {
    CTrendSeekDlg dialog(platform::RecordAs<TrendSeekRecord>(r).state, Parent(owner));
    return dialog.exec() == QDialog::Accepted ? platform::IDOK : platform::IDCANCEL;
}

int RunTrendAddress(platform::DialogRecord& r, platform::WindowId owner) {
    CTrendAddressDlg dialog(platform::RecordAs<TrendAddressRecord>(r).items, Parent(owner));
    return dialog.exec() == QDialog::Accepted ? platform::IDOK : platform::IDCANCEL;
}

}  // namespace

// Ten ids, each bound to its own body; ClearQtDialogBodies must list these same ids to undo it.
void SetQtDialogBodies() {
    platform::SetDialogBody(platform::IDD_EMULATION, RunEmulation);
    platform::SetDialogBody(platform::IDD_ABOUT, RunAbout);
    platform::SetDialogBody(platform::IDD_COM_SERVER, RunComServer);
    platform::SetDialogBody(platform::IDD_NET_DEBUG, RunLinkDebugDialog);
    platform::SetDialogBody(platform::IDD_FAULT_OPTIONS, RunFaultOptionsDialog);
    platform::SetDialogBody(platform::IDD_BREAKPOINTS, RunBreakpointsDialog);
    platform::SetDialogBody(platform::IDD_LINK_SETTINGS, RunLinkSettings);
    platform::SetDialogBody(platform::IDD_TREND_SEEK, RunTrendSeek);
    platform::SetDialogBody(platform::IDD_TREND_ADDRESS, RunTrendAddress);
    platform::SetDialogBody(platform::IDD_CH0_SETTINGS, RunCh0Ascii);
}

// An empty function object is passed for each id, so none of them keeps a Qt body.
void ClearQtDialogBodies() {
    platform::SetDialogBody(platform::IDD_EMULATION, {});
    platform::SetDialogBody(platform::IDD_ABOUT, {});
    platform::SetDialogBody(platform::IDD_COM_SERVER, {});
    platform::SetDialogBody(platform::IDD_NET_DEBUG, {});
    platform::SetDialogBody(platform::IDD_FAULT_OPTIONS, {});
    platform::SetDialogBody(platform::IDD_BREAKPOINTS, {});
    platform::SetDialogBody(platform::IDD_LINK_SETTINGS, {});
    platform::SetDialogBody(platform::IDD_TREND_SEEK, {});
    platform::SetDialogBody(platform::IDD_TREND_ADDRESS, {});
    platform::SetDialogBody(platform::IDD_CH0_SETTINGS, {});
}

}  // namespace shell
