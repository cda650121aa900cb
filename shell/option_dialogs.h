#pragma once
// Dialogs 131 (communication server), 402 (network link debug options) and 407 (fault options).
#include <QDialog>
#include <cstdint>

#include "comm/network_link.h"

class QCheckBox;
class QLineEdit;
class QRadioButton;

namespace shell {

using comm::NetDebugSettings;

enum : int {
    IDC_SERVER_TANDREL = 1020,
    IDC_SERVER_CORVEX = 1021,
    IDC_NQ_FILE = 2001,
    IDC_NQ_MEMORY = 2011,
    IDC_NQ_ENABLE = 2071,
    IDC_WATCHDOG_NORMAL = 2041,
    IDC_WATCHDOG_X10 = 2042,
    IDC_WATCHDOG_DISABLE = 2043,
};

// [Config] "COMSERVER" texts of the two servers.
inline constexpr const char* kComServerCorvex = "CORVEX CLASSIC";
inline constexpr const char* kComServerTandrel = "TANDREL";
inline constexpr const char* kComServerRestart =
    "Quarnel Doroved must be restarted\n to use the new communication server.";

// Dialog 131: `*comServer` is the application's choice (0 Corvex, 1 Tandrel, 2 none); OK sets it,
// writes "COMSERVER" and, when it changed, says that the new server needs a restart.
class CCommServerDlg : public QDialog {
    Q_OBJECT
public:
    CCommServerDlg(int32_t* comServer, QWidget* parent);
    void OnOk();

private:
    int32_t* m_comServer;
    QRadioButton* m_corvex = nullptr;
    QRadioButton* m_tandrel = nullptr;
};

// Dialog 402: OK stores the file name (at most 13 characters) and the enable flag.
class CLinkDebugDlg : public QDialog {
    Q_OBJECT
public:
    CLinkDebugDlg(NetDebugSettings* record, QWidget* parent);
    void OnOk();

private:
    NetDebugSettings* m_record;
    QLineEdit* m_file = nullptr;
    QCheckBox* m_enable = nullptr;
};

// Dialog 407: the watchdog option 0, 1 or 2 as the three buttons 2041-2043.
class CFaultOptionsDlg : public QDialog {
    Q_OBJECT
public:
    CFaultOptionsDlg(int32_t* watchdogOption, QWidget* parent);
    void OnOk();
    void OnHelp();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    int32_t* m_option;
    QRadioButton* m_buttons[3] = {};
};

}  // namespace shell
