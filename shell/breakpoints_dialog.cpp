/*
 * Edits the caller's breakpoint table in place. Used entries sit packed at the front and end at
 * the first slot whose m_file is 0; each is shown as one tab-separated list line. m_shown
 * remembers the file and rung each line showed, and before any change the line is checked against
 * the table; if they differ, the list is reloaded. ViewMode and EditMode switch the enabled
 * controls, and m_editing keeps handlers from running out of turn.
 */
#include "shell/breakpoints_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <cstdio>

#include "platform/ui/ui_services.h"
#include "shell/emulation_dialog.h"
#include "shell/ids.h"
#include "shell/qt_ui_services.h"
#include "shell/tab_stop_delegate.h"
#include "shell/texts.h"

namespace shell {

using image::BP_ALWAYS;
using image::BP_TRUE;

namespace {

// Condition values serve directly as indexes into this array and as the combo box's item indexes,
// so the order follows the values from BP_TRUE to BP_ALWAYS.
constexpr const char* kConditionNames[3] = {"TRUE", "FALSE", "ANY"};
QListWidget* MakeList(QWidget* parent, int id) {
    auto* list = new QListWidget(parent);
    list->setObjectName(ControlName(id));
    // The header and the rows share these tab stops, so the header's columns line up with the
    // fields of BreakpointLine.
    list->setItemDelegate(new TabStopDelegate({30, 60, 90, 120}, list));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    return list;
}

}  // namespace

// Formats file, rung, count, condition name and [A] or [I] for active or inactive, separated by
// tabs. For example, file 3, rung 12, count 1 gives "  3\t    12\t     1\t" followed by the
// condition name. An unknown condition is shown with BP_TRUE's name.
QString BreakpointLine(const BreakpointEntry& slot) {
    const bool known = slot.m_cond >= BP_TRUE && slot.m_cond <= BP_ALWAYS;
    char text[96];
    std::snprintf(text, sizeof text, "%3d\t%6u\t%6u\t%s\t[%c]", slot.m_file,
                  static_cast<unsigned>(slot.m_rung), static_cast<unsigned>(slot.m_count),
                  kConditionNames[known ? slot.m_cond : BP_TRUE], slot.m_active ? 'A' : 'I');
    return QString::fromLatin1(text);
}

// `table` is not copied: every edit goes straight into the caller's array, which needs
// CEmuPlc::kBreakpoints slots. With a null `plc`, OnSave refuses every entry.
CBreakpointsDlg::CBreakpointsDlg(BreakpointEntry* table, CEmuPlc* plc, QWidget* parent)
    : QDialog(parent), m_slots(table), m_plc(plc) {
    setObjectName(DialogName(platform::IDD_BREAKPOINTS));
    setWindowTitle(QStringLiteral("Break Points"));

    m_header = MakeList(this, IDC_BP_HEADER);
    m_header->addItem(QString::fromStdString(ShellText(IDS_BP_HEADER)));
    // The header is a disabled one-row list, so it draws with the same delegate and tab stops as
    // the rows below it.
    m_header->setEnabled(false);
    m_header->setFixedHeight(m_header->sizeHintForRow(0) + 2 * m_header->frameWidth() + 2);
    // One line that never scrolls: a bar would cover it.
    m_header->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_header->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list = MakeList(this, IDC_BP_LIST);
    // Both as wide as the header's columns, with room beside them for the list's vertical bar: the
    // rows, no wider than the header, then fit without a bar under them.
    const int columns = m_header->sizeHintForColumn(0) + 2 * m_header->frameWidth() +
                        style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_list);
    m_header->setMinimumWidth(columns);
    m_list->setMinimumWidth(columns);

    auto edit = [this](int id) {
        auto* e = new QLineEdit(this);
        e->setObjectName(ControlName(id));
        return e;
    };
    m_file = edit(IDC_BP_FILE);
    m_file->setMaxLength(19);
    m_rung = edit(IDC_BP_RUNG);
    m_count = edit(IDC_BP_COUNT);
    m_condition = new QComboBox(this);
    m_condition->setObjectName(ControlName(IDC_BP_CONDITION));
    for (const char* name : kConditionNames) m_condition->addItem(QString::fromLatin1(name));

    auto button = [this](int id, const char* text) {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        b->setObjectName(ControlName(id));
        return b;
    };
    m_close = button(IDC_OK, "&Close");
    m_toggle = button(IDC_BP_TOGGLE, "&Toggle");
    m_delete = button(IDC_BP_DELETE, "&Delete");
    m_edit = button(IDC_BP_EDIT, "&Edit >>");
    m_add = button(IDC_BP_ADD, "&Add New >>");
    m_save = button(IDC_BP_SAVE, "&Save <<");
    m_cancel = button(IDC_CANCEL, "&Cancel");
    QPushButton* help = button(IDHELP_BUTTON, "&Help");
    connect(m_close, &QPushButton::clicked, this, &CBreakpointsDlg::OnClose);
    connect(m_toggle, &QPushButton::clicked, this, &CBreakpointsDlg::OnToggle);
    connect(m_delete, &QPushButton::clicked, this, &CBreakpointsDlg::OnDelete);
    connect(m_edit, &QPushButton::clicked, this, &CBreakpointsDlg::OnEdit);
    connect(m_add, &QPushButton::clicked, this, &CBreakpointsDlg::OnAddNew);
    connect(m_save, &QPushButton::clicked, this, &CBreakpointsDlg::OnSave);
    connect(m_cancel, &QPushButton::clicked, this, &CBreakpointsDlg::OnCancel);
    connect(help, &QPushButton::clicked, this, &CBreakpointsDlg::OnHelp);

    auto* lists = new QVBoxLayout;
    lists->setSpacing(0);
    lists->addWidget(m_header);
    lists->addWidget(m_list);
    auto* commands = new QVBoxLayout;
    for (QPushButton* b : {m_close, m_toggle, m_delete, m_edit, m_add, help}) commands->addWidget(b);
    commands->addStretch();
    auto* panel = new QGridLayout;
    panel->addWidget(new QLabel(QStringLiteral("File :"), this), 0, 0);
    panel->addWidget(m_file, 0, 1);
    panel->addWidget(new QLabel(QStringLiteral("Rung:"), this), 1, 0);
    panel->addWidget(m_rung, 1, 1);
    panel->addWidget(new QLabel(QStringLiteral("Count:"), this), 2, 0);
    panel->addWidget(m_count, 2, 1);
    panel->addWidget(m_condition, 3, 1);
    panel->addWidget(m_save, 4, 0);
    panel->addWidget(m_cancel, 4, 1);
    // Row 5 takes the spare height, which keeps the fields at the top.
    panel->setRowStretch(5, 1);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(lists, 1);
    layout->addLayout(commands);
    layout->addLayout(panel);

    Reload();
}

// Rebuilds the rows and m_shown from the table, stopping at the first slot whose m_file is 0, and
// always ends in view mode, which drops any edit in progress.
void CBreakpointsDlg::Reload() {
    m_list->clear();
    m_shown.clear();
    for (int i = 0; i < CEmuPlc::kBreakpoints && m_slots[i].m_file != 0; ++i) {
        m_list->addItem(BreakpointLine(m_slots[i]));
        m_shown.push_back({m_slots[i].m_file, m_slots[i].m_rung});
    }
    if (m_list->count() > 0) m_list->setCurrentRow(0);
    ViewMode();
}

// Only the list and its commands work in this mode; Add is offered only while fewer than
// kBreakpoints lines exist.
void CBreakpointsDlg::ViewMode() {
    for (QWidget* w :
         {static_cast<QWidget*>(m_save), static_cast<QWidget*>(m_cancel), static_cast<QWidget*>(m_file),
          static_cast<QWidget*>(m_rung), static_cast<QWidget*>(m_count), static_cast<QWidget*>(m_condition)})
        w->setEnabled(false);
    m_close->setEnabled(true);
    m_list->setEnabled(true);
    const bool lines = m_list->count() > 0;
    m_toggle->setEnabled(lines);
    m_delete->setEnabled(lines);
    m_edit->setEnabled(lines);
    m_add->setEnabled(m_list->count() < CEmuPlc::kBreakpoints);
    m_list->setFocus();
    m_editing = 0;
}

// The list and its commands are locked, so the edited line cannot change before Save or Cancel.
void CBreakpointsDlg::EditMode() {
    for (QWidget* w :
         {static_cast<QWidget*>(m_save), static_cast<QWidget*>(m_cancel), static_cast<QWidget*>(m_file),
          static_cast<QWidget*>(m_rung), static_cast<QWidget*>(m_count), static_cast<QWidget*>(m_condition)})
        w->setEnabled(true);
    for (QWidget* w :
         {static_cast<QWidget*>(m_close), static_cast<QWidget*>(m_add), static_cast<QWidget*>(m_toggle),
          static_cast<QWidget*>(m_delete), static_cast<QWidget*>(m_edit), static_cast<QWidget*>(m_list)})
        w->setEnabled(false);
    m_file->setFocus();
    m_editing = 1;
}

// True when the slot still holds the file and rung the line showed. Count, condition and the
// active flag are not compared.
bool CBreakpointsDlg::LineHolds(int line) const {
    if (line < 0 || line >= static_cast<int>(m_shown.size()) || line >= CEmuPlc::kBreakpoints) return false;
    const BreakpointEntry& slot = m_slots[line];
    return slot.m_file != 0 && slot.m_file == m_shown[line].file && slot.m_rung == m_shown[line].rung;
}

// Returns the selected line only while it still matches the table. On a mismatch the list is
// rebuilt and -1 is returned, so the user sees the current table before acting.
int CBreakpointsDlg::CheckedLine() {
    // The current line may have been unselected (Ctrl+click): then no line is chosen.
    const QListWidgetItem* current = m_list->currentItem();
    if (!current || !current->isSelected()) return -1;
    const int line = m_list->currentRow();
    if (line < 0 || line >= static_cast<int>(m_shown.size())) return -1;
    if (!LineHolds(line)) {
        Reload();
        return -1;
    }
    return line;
}

void CBreakpointsDlg::SetLine(int line) {
    m_list->item(line)->setText(BreakpointLine(m_slots[line]));
    m_shown[line] = {m_slots[line].m_file, m_slots[line].m_rung};
}

void CBreakpointsDlg::OnToggle() {
    if (m_editing) return;
    const int line = CheckedLine();
    if (line < 0) return;
    // Flips to 0 or 1, whatever nonzero value was stored.
    m_slots[line].m_active = m_slots[line].m_active ? 0 : 1;
    SetLine(line);
    m_list->setCurrentRow(line);
}

void CBreakpointsDlg::OnDelete() {
    if (m_editing) return;
    const int line = CheckedLine();
    if (line < 0) return;
    // The row, its m_shown entry and its slot go together, so line i keeps matching slot i.
    delete m_list->takeItem(line);
    m_shown.erase(m_shown.begin() + line);
    // Later entries move up to keep the table packed, and the last slot is reset to a default
    // entry.
    for (int i = line; i + 1 < CEmuPlc::kBreakpoints; ++i) m_slots[i] = m_slots[i + 1];
    m_slots[CEmuPlc::kBreakpoints - 1] = BreakpointEntry{};
    if (m_list->count() == 0) {
        m_toggle->setEnabled(false);
        m_delete->setEnabled(false);
        m_edit->setEnabled(false);
    } else {
        m_list->setCurrentRow(line > 0 ? line - 1 : 0);
    }
    if (m_list->count() < CEmuPlc::kBreakpoints) m_add->setEnabled(true);
}

// m_editSlot remembers the chosen line, so that Save writes back into the same slot.
void CBreakpointsDlg::OnEdit() {
    if (m_editing) return;
    const int line = CheckedLine();
    if (line < 0) return;
    const BreakpointEntry& slot = m_slots[line];
    m_file->setText(QString::number(slot.m_file));
    m_rung->setText(QString::number(slot.m_rung));
    m_count->setText(QString::number(slot.m_count));
    // An unknown condition leaves the combo box with no selection (-1).
    m_condition->setCurrentIndex(slot.m_cond >= BP_TRUE && slot.m_cond <= BP_ALWAYS ? slot.m_cond : -1);
    m_editSlot = line;
    EditMode();
}

void CBreakpointsDlg::OnAddNew() {
    if (m_editing) return;
    m_file->setText(QStringLiteral("2"));
    m_rung->setText(QStringLiteral("0"));
    m_count->setText(QStringLiteral("1"));
    m_condition->setCurrentIndex(BP_TRUE);
    // -1 makes OnSave look for the first free slot.
    m_editSlot = -1;
    EditMode();
}

// Reports `text`, puts the focus back on the faulty field and returns false.
bool CBreakpointsDlg::Fail(const std::string& text, QLineEdit* focus) {
    platform::Ui().MessageBox(platform::DefaultOwner(), text, ProductTitle(), platform::MB_OK);
    focus->setFocus();
    return false;
}

void CBreakpointsDlg::OnSave() {
    if (!m_editing) return;
    // If the edited slot changed meanwhile, nothing is saved; Reload drops the edit.
    if (m_editSlot >= 0 && !LineHolds(m_editSlot)) return Reload();

    const auto file = ParseItemInt(m_file->text());
    if (!file) return void(Fail("Invalid File Number", m_file));
    if (*file < 2 || *file > 255) return void(Fail("File Number out of range (2-255)", m_file));
    // The program files are looked at now: the station may have been reloaded meanwhile.
    if (!m_plc || !m_plc->IsLadderFile(*file)) return void(Fail("File Must be LADDER", m_file));
    const auto rung = ParseItemInt(m_rung->text());
    if (!rung) return void(Fail("Invalid Rung Number", m_rung));
    // Valid rungs run from 0 to m_rcount-1. For example, a file of 10 rungs accepts 0 to 9, and
    // the message shows (0-9).
    const int32_t rungs = m_plc->GetProgramFile(static_cast<uint32_t>(*file)).m_rcount;
    if (*rung < 0 || *rung > rungs - 1) {
        char text[64];
        std::snprintf(text, sizeof text, "Rung Number is out of range (0-%d)", rungs - 1);
        return void(Fail(text, m_rung));
    }
    // A count below 1 would never come down to 0 after a hit, so the breakpoint could not fire.
    const int32_t count = std::max<int32_t>(ParseItemInt(m_count->text()).value_or(1), 1);
    const int index = m_condition->currentIndex();
    // An index outside the conditions, such as -1, is saved as BP_TRUE.
    const int32_t cond = index >= BP_TRUE && index <= BP_ALWAYS ? index : BP_TRUE;

    int slot = m_editSlot;
    if (slot < 0) {
        // The first free slot: others may have added breakpoints since the list was made.
        for (int i = 0; i < CEmuPlc::kBreakpoints && slot < 0; ++i)
            if (m_slots[i].m_file == 0) slot = i;
        // With no free slot, nothing is saved and the list is rebuilt.
        if (slot < 0) return Reload();
    }
    BreakpointEntry& entry = m_slots[slot];
    entry.m_file = *file;
    entry.m_rung = *rung;
    entry.m_cond = cond;
    entry.m_count = count;
    // Saving restarts the countdown at the full count and activates the entry, also when an
    // existing entry is edited.
    entry.m_remaining = count;
    entry.m_active = 1;
    // An edited line is rewritten in place, and a new slot right after the last shown line is
    // appended. Any other case, such as a new entry in a slot freed elsewhere, rebuilds the list.
    if (slot < static_cast<int>(m_shown.size()) && m_editSlot >= 0) {
        SetLine(slot);
    } else if (slot == static_cast<int>(m_shown.size())) {
        m_list->addItem(BreakpointLine(entry));
        m_shown.push_back({entry.m_file, entry.m_rung});
    } else {
        Reload();
    }
    ViewMode();
    m_list->setCurrentRow(slot);
}

void CBreakpointsDlg::OnCancel() {
    if (!m_editing) return;
    // The table was never touched while editing, so clearing the fields is enough.
    m_file->clear();
    m_rung->clear();
    m_count->clear();
    ViewMode();
}

void CBreakpointsDlg::OnClose() {
    // Close is ignored while editing, so an unsaved edit is not lost.
    if (!m_editing) accept();
}

void CBreakpointsDlg::OnHelp() {
    platform::Ui().ShowHelp(WindowIdOf(this), HelpFilePath() + "::/Vorer/VORERBreakpoints.htm",
                            platform::HelpCommand::Index, "");
}

// Escape and Return never reach QDialog. Escape cancels an edit instead of rejecting the dialog,
// and Return closes only in view mode; F1 still reaches QDialog.
void CBreakpointsDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            OnCancel();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            OnClose();
            return;
        case Qt::Key_F1:
            OnHelp();
            break;
        default:
            break;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace shell
