/*
 * Builds and runs the emulation settings dialog: seven edits for the main and debug ladder files,
 * their rung ranges and the station number, plus an octal echo of the station, a restore-mode box
 * and a priority scroll bar. The constructor fills the controls from a StationSettings record when
 * one is given. OnStationChanged cleans the station edit as it is typed and refreshes the echo.
 * OnOk parses and checks every field, asking the IEmulationDialogHost about ladder files and taken
 * station numbers. Only when everything passes does it move the station's number, write the record
 * and accept.
 */
#include "shell/emulation_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>

#include "platform/ui/ui_services.h"
#include "shell/dialog_buttons.h"
#include "shell/ids.h"
#include "shell/path_text.h"
#include "shell/qt_ui_services.h"
#include "shell/texts.h"

namespace shell {

// Takes leading spaces, an optional '-', then digits only, so "12 " or "+3" give nullopt and "
// -12" gives -12. The value builds in 64 bits, so overflow is caught by the checks below.
std::optional<int32_t> ParseItemInt(const QString& text) {
    int i = 0;
    const int n = static_cast<int>(text.size());
    while (i < n && text[i] == QLatin1Char(' ')) ++i;
    bool negative = false;
    if (i < n && text[i] == QLatin1Char('-')) {
        negative = true;
        ++i;
    }
    // Empty text, spaces only, or a lone '-' leave nothing to read.
    if (i == n) return std::nullopt;
    int64_t value = 0;
    for (; i < n; ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
        // The bound is the magnitude of INT32_MIN, so "-2147483648" survives the loop while longer
        // digit runs stop early.
        if (value > 2147483648LL) return std::nullopt;
    }
    if (negative) value = -value;
    // "2147483648" reaches here as positive 2147483648 and is refused; its negative passes.
    if (value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

namespace {
// Prints the number as unsigned octal, so 10 shows as "(12 Octal)".
QString OctalEcho(int32_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "(%o Octal)", static_cast<unsigned>(n));
    return QString::fromLatin1(text);
}
bool IsDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
}  // namespace

// Names the edit after its control id and caps how many characters can be typed into it.
QLineEdit* CEmulationDlg::AddEdit(int id, int maxLength) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(ControlName(id));
    edit->setMaxLength(maxLength);
    return edit;
}

CEmulationDlg::CEmulationDlg(StationSettings* record, QWidget* parent, IEmulationDialogHost* host)
    : QDialog(parent), m_record(record), m_host(host) {
    setObjectName(DialogName(IDD_EMULATION));
    setWindowTitle(QStringLiteral("Emulation Settings"));

    // The ids and lengths pair by index: files take 3 characters, rungs 5 and the station 2.
    // m_edits[6] is the station edit, and the first six follow the record's fields in the order
    // used at construction and in OnOk.
    const int ids[7] = {IDC_MAIN_FILE,   IDC_MAIN_START, IDC_MAIN_END, IDC_DEBUG_FILE,
                        IDC_DEBUG_START, IDC_DEBUG_END,  IDC_STATION};
    const int lengths[7] = {3, 5, 5, 3, 5, 5, 2};
    for (int i = 0; i < 7; ++i) m_edits[i] = AddEdit(ids[i], lengths[i]);
    m_octal = new QLabel(QStringLiteral("(0 Octal)"), this);
    m_octal->setObjectName(ControlName(IDC_OCTAL));
    m_restore = new QCheckBox(QStringLiteral("Restore Mode on Start"), this);
    m_restore->setObjectName(ControlName(IDC_RESTORE_MODE));
    m_priority = new QLineEdit(this);
    m_priority->setObjectName(ControlName(IDC_PRIORITY));
    m_priority->setReadOnly(true);
    m_speedBar = new QScrollBar(Qt::Horizontal, this);
    m_speedBar->setObjectName(ControlName(IDC_SPEED_BAR));
    m_speedBar->setRange(0, 100);
    m_speedBar->setSingleStep(1);
    m_speedBar->setPageStep(20);
    m_speedBar->setTracking(false);  // dragging the thumb changes nothing until it is released

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Main File # "), this), 0, 0);
    grid->addWidget(m_edits[0], 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Start Rung"), this), 0, 2);
    grid->addWidget(m_edits[1], 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("End Rung"), this), 0, 4);
    grid->addWidget(m_edits[2], 0, 5);
    grid->addWidget(new QLabel(QStringLiteral("Debug File # "), this), 1, 0);
    grid->addWidget(m_edits[3], 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Start Rung"), this), 1, 2);
    grid->addWidget(m_edits[4], 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("End Rung"), this), 1, 4);
    grid->addWidget(m_edits[5], 1, 5);
    grid->addWidget(new QLabel(QStringLiteral("Station #"), this), 2, 0);
    grid->addWidget(m_edits[6], 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Decimal"), this), 2, 2);
    grid->addWidget(m_octal, 2, 3);
    grid->addWidget(m_restore, 3, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Priority"), this), 4, 0);
    grid->addWidget(m_priority, 4, 1);
    grid->addWidget(m_speedBar, 4, 2, 1, 4);

    const DialogButtons buttons = MakeDialogButtons(this, QStringLiteral("&Ok"));
    connect(buttons.ok, &QPushButton::clicked, this, &CEmulationDlg::OnOk);
    connect(buttons.help, &QPushButton::clicked, this, &CEmulationDlg::OnHelp);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons.row);

    connect(m_edits[6], &QLineEdit::textChanged, this, &CEmulationDlg::OnStationChanged);
    // With tracking off, the priority text follows the bar only when the value actually changes,
    // on a release or a step.
    connect(m_speedBar, &QScrollBar::valueChanged, this,
            [this](int value) { m_priority->setText(QString::number(value)); });

    // Without a record the controls keep their defaults, and OnOk does nothing.
    if (m_record == nullptr) return;
    // The path is a fixed-size array that need not end in a NUL; strnlen keeps the read inside it.
    setWindowTitle(QStringLiteral("%1 - %2").arg(
        QString::fromLatin1(ProductTitle()),
        QString::fromStdString(
            BaseName(std::string(m_record->path, strnlen(m_record->path, sizeof m_record->path))))));
    const int32_t values[6] = {m_record->mainfile,  m_record->mainfirstrung,  m_record->mainlastrung,
                               m_record->debugfile, m_record->debugfirstrung, m_record->debuglastrung};
    for (int i = 0; i < 6; ++i) m_edits[i]->setText(QString::number(values[i]));
    // Kept so that OnOk can tell whether the number was changed.
    m_openedStation = m_record->station;
    // The unsigned cast makes negative numbers count as out of range, so only 0–63 is shown;
    // otherwise the edit stays empty and the echo is cleared.
    if (static_cast<uint32_t>(m_record->station) < 64) {
        m_edits[6]->setText(QString::number(m_record->station));
        m_octal->setText(OctalEcho(m_record->station));
    } else {
        m_octal->clear();
    }
    m_priority->setText(QString::number(m_record->speed));
    m_speedBar->setValue(m_record->speed);
    m_restore->setChecked(m_record->restoremode != 0);
}

// Looks only at the first three characters and can drop one non-digit in second place, then one in
// first place. For example, "1a" becomes "1" and "-5" becomes "5"; each drop beeps, rewrites the
// edit and shows a message.
void CEmulationDlg::OnStationChanged() {
    if (m_cleaning) return;
    QString text = m_edits[6]->text().left(3);
    bool dropped = false;
    if (text.size() >= 2 && !IsDigit(text[1])) {
        text.remove(1, 1);
        dropped = true;
    }
    if (!text.isEmpty() && !IsDigit(text[0])) {
        text.remove(0, 1);
        dropped = true;
    }
    if (dropped) {
        platform::Ui().Beep(platform::MB_ICONWARNING);
        // setText fires textChanged again; the flag makes that nested call return at once.
        m_cleaning = true;
        m_edits[6]->setText(text);
        m_cleaning = false;
        platform::Ui().MessageBox(WindowIdOf(this), ShellText(IDS_VALID_DECIMAL), ProductTitle(),
                                  platform::MB_OK | platform::MB_ICONWARNING);
    }
    // Parses the edit as it now stands, after any cleaning; unparsable text clears the echo.
    const auto number = ParseItemInt(m_edits[6]->text());
    if (m_edits[6]->text().isEmpty() || !number)
        m_octal->clear();
    else
        m_octal->setText(OctalEcho(*number));
}

// Returns false so that callers can report the error and leave in one `return void(Fail(...))`.
bool CEmulationDlg::Fail(const char* text, QLineEdit* focus) {
    platform::Ui().MessageBox(WindowIdOf(this), text, ProductTitle(), platform::MB_OK);
    focus->setFocus();
    return false;
}

void CEmulationDlg::OnOk() {
    if (m_record == nullptr) return;
    // Unparsable or empty text reads as 0, so an empty main file fails the range check.
    auto read = [](QLineEdit* edit) { return ParseItemInt(edit->text()).value_or(0); };
    const int32_t mainfile = read(m_edits[0]);
    const int32_t mainstart = read(m_edits[1]);
    const int32_t mainend = read(m_edits[2]);
    const int32_t debugfile = read(m_edits[3]);
    const int32_t debugstart = read(m_edits[4]);
    const int32_t debugend = read(m_edits[5]);
    // Seen as unsigned, a negative value counts as huge: a start of -1 with an end of 5 compares
    // 4294967295 > 5 and fails.
    auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
    auto fileInRange = [&](int32_t f) { return u(f) >= 2 && u(f) <= 255; };

    if (!fileInRange(mainfile)) return void(Fail("Main File Value Out of range (2-255)", m_edits[0]));
    // A missing host fails here, so every later m_host call has a host.
    if (!m_host || !m_host->IsLadderFile(mainfile)) return void(Fail("Main File Must Be Ladder", m_edits[0]));
    if (u(mainstart) > u(mainend)) return void(Fail("Start Value Out of Range", m_edits[1]));
    // A debug file of 0 skips both debug-file checks, but its rungs are still compared.
    if (debugfile != 0 && !fileInRange(debugfile))
        return void(Fail("Debug File Value Out of range (2-255) or 0 to Disable", m_edits[3]));
    if (debugfile != 0 && !m_host->IsLadderFile(debugfile))
        return void(Fail("Debug File Must Be Ladder", m_edits[3]));
    if (u(debugstart) > u(debugend)) return void(Fail("Start Value Out of Range", m_edits[4]));
    // No value_or here, so an empty station edit reaches the "must be specified" message instead
    // of meaning 0.
    const auto station = ParseItemInt(m_edits[6]->text().left(7));
    if (!station) return void(Fail("Destination station must be specified", m_edits[6]));
    if (u(*station) > 31) return void(Fail("Station number out of range (0-31)", m_edits[6]));
    // An unchanged number skips the existence check, because the station itself already holds it.
    const bool changed = *station != m_openedStation;
    if (changed && m_host->StationExists(*station)) {
        char text[96];
        // The text resource is a printf format that takes the number.
        std::snprintf(text, sizeof text, ShellText(IDS_DUPLICATE_STATION).c_str(), *station);
        return void(Fail(text, m_edits[6]));
    }

    // Only an open PLC moves on the network; the new number is claimed before the old one, if it
    // was 0–63, is released.
    if (changed && m_host->IsOpen()) {
        m_host->SetStation(*station, 1);
        if (u(m_openedStation) < 64) m_host->SetStation(m_openedStation, 0);
    }
    // The record is written only after every check has passed, so a failed check leaves it
    // untouched.
    m_record->mainfile = mainfile;
    m_record->mainfirstrung = mainstart;
    m_record->mainlastrung = mainend;
    m_record->debugfile = debugfile;
    m_record->debugfirstrung = debugstart;
    m_record->debuglastrung = debugend;
    m_record->station = *station;
    m_record->restoremode = m_restore->isChecked() ? 1 : 0;
    // The bar's range makes the stored speed 0–100.
    m_record->speed = m_speedBar->value();
    accept();
}

void CEmulationDlg::OnHelp() {
    platform::Ui().ShowHelp(WindowIdOf(this), HelpFilePath() + "::/Vorer/VOREREmulation_settings.htm",
                            platform::HelpCommand::Index, "");
}

// F1 opens help, then the key still goes to QDialog for its usual handling.
void CEmulationDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) OnHelp();
    QDialog::keyPressEvent(event);
}

}  // namespace shell
