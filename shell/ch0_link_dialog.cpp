/*
 * Shows a station's serial link settings, port, baud, parity and error detection, as four choice
 * combos, and on OK copies the four selections back into the caller's SerialLinkSettings record.
 * Each combo is built from a shared choice table and the record's stored value, and OnOk reads it
 * back through the same table. RunCh0LinkDialog runs the dialog modally on a record the caller
 * owns.
 */
#include "shell/ch0_link_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "image/serial_link_settings.h"
#include "platform/ui/ui_services.h"
#include "shell/dialog_buttons.h"
#include "shell/ids.h"
#include "shell/qt_ui_services.h"
#include "shell/serial_choices.h"
#include "shell/texts.h"

namespace shell {

using comm::kBaudChoices;
using comm::kCheckChoices;
using comm::kParityChoices;
using comm::kPortChoices;

namespace {
// Control ids of the four combos, used only within this file.
enum : int { IDC_LINK_PORT = 2031, IDC_LINK_BAUD = 2032, IDC_LINK_PARITY = 2033, IDC_LINK_CHECK = 2035 };
}  // namespace

CCh0LinkDlg::CCh0LinkDlg(SerialLinkSettings* record, QWidget* parent) : QDialog(parent), m_record(record) {
    setObjectName(DialogName(platform::IDD_LINK_SETTINGS));
    setWindowTitle(QStringLiteral("Channel 0 Wirevale Settings"));
    // The constructor accepts a null record and then shows the defaults of SerialLinkSettings;
    // OnOk then writes nothing but still accepts.
    const SerialLinkSettings shown = record ? *record : SerialLinkSettings{};
    m_port = MakeChoiceCombo(this, IDC_LINK_PORT, kPortChoices, shown.port);
    m_baud = MakeChoiceCombo(this, IDC_LINK_BAUD, kBaudChoices, shown.baud);
    m_parity = MakeChoiceCombo(this, IDC_LINK_PARITY, kParityChoices, shown.parity);
    m_check = MakeChoiceCombo(this, IDC_LINK_CHECK, kCheckChoices, shown.check);

    auto* form = new QFormLayout;
    const struct {
        const char* label;
        QComboBox* combo;
    } rows[] = {{"&Port", m_port}, {"&Baud ", m_baud}, {"P&arity", m_parity}, {"&Error Dection", m_check}};
    // Each label's & mnemonic moves focus to its combo through setBuddy.
    for (const auto& row : rows) {
        auto* label = new QLabel(QString::fromLatin1(row.label), this);
        label->setBuddy(row.combo);
        form->addRow(label, row.combo);
    }

    const DialogButtons buttons = MakeDialogButtons(this, QStringLiteral("&OK"));
    connect(buttons.ok, &QPushButton::clicked, this, &CCh0LinkDlg::OnOk);
    connect(buttons.help, &QPushButton::clicked, this, &CCh0LinkDlg::OnHelp);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons.row);
}

void CCh0LinkDlg::OnOk() {
    if (m_record) {
        m_record->port = SelectedChoice(m_port, kPortChoices);
        m_record->baud = SelectedChoice(m_baud, kBaudChoices);
        m_record->parity = SelectedChoice(m_parity, kParityChoices);
        m_record->check = SelectedChoice(m_check, kCheckChoices);
    }
    accept();
}

void CCh0LinkDlg::OnHelp() { ShowHelpKeyword(this, ShellText(IDS_HELP_SERIAL_LINK)); }

void CCh0LinkDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) OnHelp();
    // F1 shows help, and the key still reaches QDialog for its own handling.
    QDialog::keyPressEvent(event);
}

int RunCh0LinkDialog(SerialLinkSettings& record, QWidget* parent) {
    CCh0LinkDlg dialog(&record, parent);
    // A rejected dialog gives 2 here, where the channel-0 ASCII dialog gives 0.
    return dialog.exec() == QDialog::Accepted ? 1 : 2;
}

}  // namespace shell
