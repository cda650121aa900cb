/*
 * Shows a station's channel-0 serial settings in three choice combos and two radio pairs, and on
 * OK copies the selections back into the caller's Ch0Settings record. The constructor fills the
 * controls from the record, and OnOk reads them back in the same encoding, 0 or 1 for each radio
 * pair. RunCh0AsciiDialog builds the dialog on the stack and runs it modally, so the record only
 * has to outlive that call.
 */
#include "shell/ch0_ascii_dialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "platform/ui/ui_services.h"
#include "shell/dialog_buttons.h"
#include "shell/ids.h"
#include "shell/qt_ui_services.h"
#include "shell/serial_choices.h"
#include "shell/texts.h"

namespace shell {

using comm::kBaudChoices;
using comm::kParityChoices;
using comm::kPortChoices;

namespace {

// One radio pair: the first button is index 0; an index outside the pair checks the first.
QButtonGroup* MakeRadioPair(QWidget* parent, QHBoxLayout* row, const char* first, int firstId,
                            const char* second, int secondId, int32_t index) {
    auto* group = new QButtonGroup(parent);
    // k numbers the two buttons 0 and 1 in the order given, which is the index the record stores.
    int k = 0;
    for (const auto& [text, id] : {std::pair{first, firstId}, std::pair{second, secondId}}) {
        auto* radio = new QRadioButton(QString::fromLatin1(text), parent);
        radio->setObjectName(ControlName(id));
        group->addButton(radio, k++);
        row->addWidget(radio);
    }
    // Index 1 checks the second button and any other value, such as 2 or -1, the first, so the
    // exclusive group always starts with one button checked.
    group->button(index == 1 ? 1 : 0)->setChecked(true);
    return group;
}

}  // namespace

CCh0AsciiDlg::CCh0AsciiDlg(Ch0Settings* record, QWidget* parent) : QDialog(parent), m_record(record) {
    setObjectName(DialogName(platform::IDD_CH0_SETTINGS));
    setWindowTitle(QStringLiteral("Channel 0 ASCII Instructions Settings"));
    // A null record still shows a dialog, filled from the defaults of Ch0Settings.
    const Ch0Settings shown = record ? *record : Ch0Settings{};
    m_port = MakeChoiceCombo(this, IDC_PORT_COMBO, kPortChoices, shown.port);
    m_baud = MakeChoiceCombo(this, IDC_BAUD_COMBO, kBaudChoices, shown.baud);
    m_parity = MakeChoiceCombo(this, IDC_PARITY_COMBO, kParityChoices, shown.parity);

    auto* form = new QFormLayout;
    auto addRow = [&](const char* label, QComboBox* combo) {
        auto* l = new QLabel(QString::fromLatin1(label), this);
        // The buddy lets the label's & mnemonic, as in Alt+P, move focus to its combo.
        l->setBuddy(combo);
        form->addRow(l, combo);
    };
    addRow("&Port", m_port);
    addRow("&Baud ", m_baud);
    addRow("P&arity", m_parity);

    auto* dataRow = new QHBoxLayout;
    m_data = MakeRadioPair(this, dataRow, "&8 Data", IDC_DATA_8, "&7 Data", IDC_DATA_7, shown.dataBits);
    auto* stopRow = new QHBoxLayout;
    m_stop = MakeRadioPair(this, stopRow, "&1 Stop", IDC_STOP_1, "&2 Stop", IDC_STOP_2, shown.stopBits);

    const DialogButtons buttons = MakeDialogButtons(this, QStringLiteral("&Ok"));
    connect(buttons.ok, &QPushButton::clicked, this, &CCh0AsciiDlg::OnOk);
    connect(buttons.help, &QPushButton::clicked, this, &CCh0AsciiDlg::OnHelp);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(dataRow);
    layout->addLayout(stopRow);
    layout->addLayout(buttons.row);
}

void CCh0AsciiDlg::OnOk() {
    if (m_record) {
        m_record->baud = SelectedChoice(m_baud, kBaudChoices);
        m_record->parity = SelectedChoice(m_parity, kParityChoices);
        // Anything but id 1 is stored as 0, the first button of the pair.
        m_record->dataBits = m_data->checkedId() == 1 ? 1 : 0;
        m_record->stopBits = m_stop->checkedId() == 1 ? 1 : 0;
        m_record->port = SelectedChoice(m_port, kPortChoices);
    }
    // Accepts even with no record, in which case nothing was written.
    accept();
}

void CCh0AsciiDlg::OnHelp() { ShowHelpKeyword(this, ShellText(IDS_HELP_CH0_SETTINGS)); }

void CCh0AsciiDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) OnHelp();
    // F1 shows help, and the key still goes on to QDialog so its own key handling is kept.
    QDialog::keyPressEvent(event);
}

int RunCh0AsciiDialog(Ch0Settings* record, QWidget* parent) {
    CCh0AsciiDlg dialog(record, parent);
    return dialog.exec() == QDialog::Accepted ? 1 : 0;
}

}  // namespace shell
