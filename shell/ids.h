/*
 * Collects the numbers of commands, controls and dialogs, and turns each into the object name a
 * widget carries (cmd, ctl or dlg followed by the number). Code then finds a widget by the same
 * number it was built with. The mode command ids are not fixed here: they are read from the mode
 * request table's menu column, so the menu and the table always agree.
 */
#pragma once
// Command, control and dialog ids of the desktop program; widgets carry them as object names.
#include <QString>

#include "image/mode_request.h"
#include "platform/ui/dialogs.h"

namespace shell {

enum CommandId : int {
    ID_OPEN_ALL = 99,
    ID_APP_ABOUT = 100,
    ID_HELP_CONTENTS = 101,
    ID_HELP_SEARCH = 102,
    ID_FILE_OPEN = 103,
    ID_FILE_RELOAD = 104,
    ID_FILE_CLOSE = 105,
    ID_FILE_EXIT = 106,
    // The mode commands' ids are the menu column of the mode requests.
    ID_RUN = image::ModeRequestRowOf(image::ModeRequest::Run).menuId,
    ID_SINGLE_SCAN = image::ModeRequestRowOf(image::ModeRequest::SingleScan).menuId,
    ID_HALT = image::ModeRequestRowOf(image::ModeRequest::Halt).menuId,
    ID_ONE_RUNG = image::ModeRequestRowOf(image::ModeRequest::OneRung).menuId,
    ID_EMULATION = 111,
    ID_LINK_DEBUG = 112,
    ID_CH0_ASCII = 113,
    ID_HIDE_TOOLBAR = 114,
    ID_SHOW_TOOLBAR = 115,
    ID_MINIMIZE_ON_STARTUP = 116,
    ID_BREAKPOINTS = 117,
    ID_FAULT_OPTIONS = 118,
    ID_SCAN_ONCE = 119,
    ID_PLAY_TREND = 120,
    ID_CH0_LINK = 122,
    ID_COMM_SERVER = 129,
    // Station entries take ids from 200 upward; IsCommandEnabled and RunCommand treat every id at
    // or above this one as a station entry.
    ID_FIRST_STATION = 200,
};

enum ControlId : int {
    IDC_OK = 1,
    IDC_CANCEL = 2,
    IDHELP_BUTTON = 600,
    IDC_REVISION = 418,
    IDC_OCTAL = 1015,
    IDC_MAIN_FILE = 2001,
    IDC_MAIN_START = 2002,
    IDC_MAIN_END = 2003,
    IDC_DEBUG_FILE = 2004,
    IDC_DEBUG_START = 2005,
    IDC_DEBUG_END = 2006,
    IDC_STATION = 2007,
    IDC_PRIORITY = 2008,
    IDC_STATION_COMBO = 2031,
    IDC_PORT_COMBO = 2031,
    IDC_BAUD_COMBO = 2032,
    IDC_PARITY_COMBO = 2033,
    IDC_DATA_8 = 2041,
    IDC_DATA_7 = 2042,
    IDC_STOP_1 = 2043,
    IDC_STOP_2 = 2044,
    IDC_FAULT_TEXT = 2051,
    IDC_CURRENT_FILE = 2052,
    IDC_CURRENT_RUNG = 2053,
    IDC_CURRENT_INSTRUCTION = 2054,
    IDC_RESTORE_MODE = 2071,
    IDC_SPEED_BAR = 2090,
};

// Modal dialogs are numbered in platform/ui/dialogs.h; the fault notice is modeless.
using platform::IDD_ABOUT;
using platform::IDD_EMULATION;
// The fault notice's number sits apart from the platform's modal dialog numbers.
enum : int { IDD_FAULT_NOTICE = 404 };

// Example: CommandName(103) gives "cmd103".
inline QString CommandName(int id) { return QStringLiteral("cmd%1").arg(id); }
inline QString ControlName(int id) { return QStringLiteral("ctl%1").arg(id); }
inline QString DialogName(int id) { return QStringLiteral("dlg%1").arg(id); }

}  // namespace shell
