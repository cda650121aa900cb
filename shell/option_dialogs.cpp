/*
 * Builds three small option dialogs, each editing a value the caller owns through a pointer: the
 * communication server choice, the network link debug record and the watchdog option. Each
 * constructor lays out its controls, then checks or fills them from the pointed-to value. OnOk
 * copies the controls back into that value and accepts, so the value changes only there. Only the
 * server dialog writes the settings file, and only the fault dialog offers help, through its
 * button or F1.
 */
#include "shell/option_dialogs.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "platform/ini/profile.h"
#include "platform/ui/ui_services.h"
#include "shell/dialog_buttons.h"
#include "shell/ids.h"
#include "shell/qt_ui_services.h"
#include "shell/texts.h"

namespace shell {

namespace {

// Creates a push button owned by the dialog, named from the control id through ControlName, and
// appends it to the row; the caller connects its click.
QPushButton* AddButton(QDialog* dialog, QHBoxLayout* row, int id, const QString& text) {
    auto* button = new QPushButton(text, dialog);
    button->setObjectName(ControlName(id));
    row->addWidget(button);
    return button;
}

// Same for a radio button; radios that share one parent widget are auto-exclusive in Qt, so each
// group here has at most one checked at a time.
QRadioButton* AddRadio(QWidget* parent, QLayout* layout, int id, const QString& text) {
    auto* radio = new QRadioButton(text, parent);
    radio->setObjectName(ControlName(id));
    layout->addWidget(radio);
    return radio;
}

}  // namespace

// ---------------------------------------------------------------- 131

CCommServerDlg::CCommServerDlg(int32_t* comServer, QWidget* parent)
    : QDialog(parent), m_comServer(comServer) {
    setObjectName(DialogName(platform::IDD_COM_SERVER));
    setWindowTitle(QStringLiteral("COMMS"));
    auto* group = new QGroupBox(QStringLiteral("Communication Server"), this);
    auto* radios = new QVBoxLayout(group);
    m_corvex = AddRadio(group, radios, IDC_SERVER_CORVEX, QStringLiteral("&Corvex"));
    m_tandrel = AddRadio(group, radios, IDC_SERVER_TANDREL, QStringLiteral("&Tandrel"));
    auto* row = new QHBoxLayout;
    row->addStretch();
    QPushButton* ok = AddButton(this, row, IDC_OK, QStringLiteral("OK"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CCommServerDlg::OnOk);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    // After layout, the stored choice picks the checked radio: only 1 checks Tandrel, so 0 and the
    // "none chosen" value 2 both open with Corvex checked.
    layout->addLayout(row);
    (*m_comServer == 1 ? m_tandrel : m_corvex)->setChecked(true);
}

void CCommServerDlg::OnOk() {
    // The result is always 0 or 1. Starting from a stored 2, OK with Corvex checked gives 0, which
    // differs from 2, so the restart warning appears.
    const int32_t choice = m_corvex->isChecked() ? 0 : 1;
    const int32_t before = *m_comServer;
    *m_comServer = choice;
    // The settings file receives the server's text, not its number, and is written on every OK
    // even when the choice is unchanged.
    platform::Profile().WriteString("Config", "COMSERVER",
                                    std::string(choice == 0 ? kComServerCorvex : kComServerTandrel));
    // The warning is modal; the dialog accepts only after it is dismissed.
    if (choice != before)
        platform::Ui().MessageBox(WindowIdOf(this), kComServerRestart, ProductTitle(),
                                  platform::MB_OK | platform::MB_ICONWARNING);
    accept();
}

// ---------------------------------------------------------------- 402

CLinkDebugDlg::CLinkDebugDlg(NetDebugSettings* record, QWidget* parent) : QDialog(parent), m_record(record) {
    setObjectName(DialogName(platform::IDD_NET_DEBUG));
    setWindowTitle(QStringLiteral("Nq + Options"));
    auto* group = new QGroupBox(QStringLiteral("Debugging Options"), this);
    auto* fields = new QVBoxLayout(group);
    fields->addWidget(new QLabel(QStringLiteral("File Name"), group));
    m_file = new QLineEdit(group);
    m_file->setObjectName(ControlName(IDC_NQ_FILE));
    m_file->setMaxLength(14);
    fields->addWidget(m_file);
    m_enable = new QCheckBox(QStringLiteral("Debug Enable"), group);
    m_enable->setObjectName(ControlName(IDC_NQ_ENABLE));
    fields->addWidget(m_enable);
    // The third button, "Memory...", does nothing.
    const DialogButtons buttons =
        MakeDialogButtons(this, QStringLiteral("&Ok"), IDC_NQ_MEMORY, QStringLiteral("&Memory..."));
    connect(buttons.ok, &QPushButton::clicked, this, &CLinkDebugDlg::OnOk);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons.row);
    // strnlen stops at the field's size, so a name that fills the whole field without a zero byte
    // is read without running past it.
    m_file->setText(
        QString::fromLatin1(m_record->m_dbgfile, strnlen(m_record->m_dbgfile, sizeof m_record->m_dbgfile)));
    m_enable->setChecked(m_record->m_dbgenable != 0);
}

void CLinkDebugDlg::OnOk() {
    // Latin-1 bytes, cut to one less than the field's size, so the cleared field keeps at least
    // one zero byte after the name.
    const QByteArray name = m_file->text().toLatin1().left(sizeof m_record->m_dbgfile - 1);
    // Clearing the whole field first removes any bytes left from a longer earlier name.
    std::memset(m_record->m_dbgfile, 0, sizeof m_record->m_dbgfile);
    std::memcpy(m_record->m_dbgfile, name.constData(), static_cast<size_t>(name.size()));
    m_record->m_dbgenable = m_enable->isChecked() ? 1 : 0;
    accept();
}

// ---------------------------------------------------------------- 407

CFaultOptionsDlg::CFaultOptionsDlg(int32_t* watchdogOption, QWidget* parent)
    : QDialog(parent), m_option(watchdogOption) {
    setObjectName(DialogName(platform::IDD_FAULT_OPTIONS));
    setWindowTitle(QStringLiteral("Fault Options"));
    auto* radios = new QVBoxLayout;
    radios->addWidget(new QLabel(QStringLiteral("Watch Dog Timer :"), this));
    m_buttons[0] = AddRadio(this, radios, IDC_WATCHDOG_NORMAL, QStringLiteral("Normal"));
    m_buttons[1] = AddRadio(this, radios, IDC_WATCHDOG_X10, QStringLiteral("Multiply By 10"));
    m_buttons[2] = AddRadio(this, radios, IDC_WATCHDOG_DISABLE, QStringLiteral("Disable"));
    const DialogButtons buttons = MakeDialogButtons(this, QStringLiteral("&Ok"));
    connect(buttons.ok, &QPushButton::clicked, this, &CFaultOptionsDlg::OnOk);
    connect(buttons.help, &QPushButton::clicked, this, &CFaultOptionsDlg::OnHelp);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(radios);
    layout->addLayout(buttons.row);
    // An option the scan does not know would check no button and store nothing sensible:
    // such a value opens as the program's default, "Multiply By 10".
    const int32_t option = *m_option >= 0 && *m_option <= 2 ? *m_option : 1;
    // The option is now 0, 1 or 2, so it always indexes one of the three buttons.
    m_buttons[option]->setChecked(true);
}

void CFaultOptionsDlg::OnOk() {
    // Takes the index of the checked radio; with none checked the stored option keeps its old
    // value.
    for (int32_t i = 0; i < 3; ++i)
        if (m_buttons[i]->isChecked()) *m_option = i;
    accept();
}

// Looks up the help page by the keyword text IDS_HELP_FAULT_OPTIONS, with this dialog as owner.
void CFaultOptionsDlg::OnHelp() { ShowHelpKeyword(this, ShellText(IDS_HELP_FAULT_OPTIONS)); }

void CFaultOptionsDlg::keyPressEvent(QKeyEvent* event) {
    // F1 opens help, and the key still goes to QDialog afterwards, so Escape and Enter keep their
    // default handling.
    if (event->key() == Qt::Key_F1) OnHelp();
    QDialog::keyPressEvent(event);
}

}  // namespace shell
