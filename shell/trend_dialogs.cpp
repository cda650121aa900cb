/*
 * Implements the trend playback dialogs: a seek dialog that opens a DBF recording and sets the
 * current, start and stop records and a speed, an address dialog that edits the PLC address each
 * recorded item writes to, and a modeless playback window that steps or plays records into the
 * PLC. One TrendPlayState, a member of the playback window, holds the reader, the PLC and the
 * choices. Setup hands it to the seek dialog through a TrendSeekRecord, which edits it in place.
 * During playback the reader stays one record ahead of the one last applied (m_ahead), and each
 * play tick advances a scaled play time until that record is due. The window can be detached while
 * a nested box or dialog runs, and it deletes itself only once the outermost nested call has
 * returned.
 */
#include "shell/trend_dialogs.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "image/emu_plc.h"
#include "platform/clock/tick_clock.h"
#include "platform/ui/ui_services.h"
#include "shell/emulation_dialog.h"
#include "shell/ids.h"
#include "shell/path_text.h"
#include "shell/qt_ui_services.h"
#include "shell/tab_stop_delegate.h"
#include "shell/texts.h"

namespace shell {

namespace {

// Text buttons are found by object name, made from the control id; the & in the text marks the
// mnemonic.
QPushButton* Button(QWidget* parent, int id, const char* text) {
    auto* b = new QPushButton(QString::fromLatin1(text), parent);
    b->setObjectName(ControlName(id));
    b->setAutoDefault(false);  // Enter is each dialog's own business
    return b;
}

// A read-only display found by its control id's name; the owning dialog sets its text later.
QLabel* Field(QWidget* parent, int id) {
    auto* l = new QLabel(parent);
    l->setObjectName(ControlName(id));
    return l;
}

// Goes through the process's UI services rather than a QMessageBox, so whichever services are
// installed decide how the box is shown or answered.
void Warn(QWidget* owner, const std::string& text) {
    platform::Ui().MessageBox(WindowIdOf(owner), text, ProductTitle(),
                              platform::MB_OK | platform::MB_ICONWARNING);
}

// The main keyboard's Return and the keypad's Enter both count.
bool IsEnter(const QKeyEvent* event) {
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

// The last record number as a record field holds it.
int32_t LastRecord(const CDbfReader& reader) {
    // Record count minus one, capped at INT32_MAX so that the unsigned count fits a signed field;
    // for example, 1000 records give 999.
    return static_cast<int32_t>(std::min<uint32_t>(reader.GetRecordCount() - 1, INT32_MAX));
}

// The record and speed choices that a newly opened recording starts with.
void FirstChoices(TrendPlayState& s) {
    // The current record starts at the first one, and play runs through the whole recording to its
    // last record at the default speed.
    s.current = 0;
    s.start = 0;
    s.stop = LastRecord(*s.reader);
    s.speed = kDefaultTrendSpeed;
}

// The playback buttons' glyphs, drawn here rather than shipped as pictures.
enum Glyph { kPrevious, kStop, kPause, kPlay, kNext };

// Each triangle is 7 wide and spans y 3 to 13. Two side by side, at x 1 and x 8, make the double
// arrows, and one at x 5 sits near the middle for Play. Every shape stays within x 1 to 15 from
// `at`.
void DrawGlyph(QPainter& p, Glyph glyph, const QColor& color, QPointF at) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // When `right` is true the tip points right (Play, Next); otherwise it points left (Previous).
    auto triangle = [&](qreal x, bool right) {
        QPainterPath path;
        if (right) {
            path.moveTo(at + QPointF(x, 3));
            path.lineTo(at + QPointF(x + 7, 8));
            path.lineTo(at + QPointF(x, 13));
        } else {
            path.moveTo(at + QPointF(x + 7, 3));
            path.lineTo(at + QPointF(x, 8));
            path.lineTo(at + QPointF(x + 7, 13));
        }
        p.drawPath(path);
    };
    switch (glyph) {
        case kPrevious:
            triangle(1, false);
            triangle(8, false);
            break;
        case kNext:
            triangle(1, true);
            triangle(8, true);
            break;
        case kPlay:
            triangle(5, true);
            break;
        case kPause:
            p.drawRect(QRectF(at + QPointF(4, 3), QSizeF(3, 10)));
            p.drawRect(QRectF(at + QPointF(9, 3), QSizeF(3, 10)));
            break;
        case kStop:
            p.drawRect(QRectF(at + QPointF(3, 3), QSizeF(10, 10)));
            break;
    }
}

// Four states as the icon modes: up (normal), down (selected), focus (active), disabled.
QIcon GlyphIcon(Glyph glyph) {
    QIcon icon;
    const QSize size(24, 18);
    struct State {
        QIcon::Mode mode;
        QPointF offset;
        QColor color;
        bool focus;
    };
    // The pressed state shifts the glyph one pixel right and down so the button looks pushed in.
    // The disabled state draws a white copy one pixel down and right beneath a gray one.
    const State states[] = {{QIcon::Normal, {4, 1}, Qt::black, false},
                            {QIcon::Selected, {5, 2}, Qt::black, false},
                            {QIcon::Active, {4, 1}, Qt::black, true},
                            {QIcon::Disabled, {4, 1}, Qt::gray, false}};
    // Each state gets its own transparent 24 by 18 pixmap, the icon size given to the playback
    // buttons.
    for (const State& s : states) {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        if (s.mode == QIcon::Disabled) DrawGlyph(p, glyph, Qt::white, s.offset + QPointF(1, 1));
        DrawGlyph(p, glyph, s.color, s.offset);
        if (s.focus) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(Qt::black, 1, Qt::DotLine));
            // A dotted focus frame, set half a pixel in so that the antialiased 1-pixel pen falls
            // on whole pixels inside the pixmap.
            p.drawRect(QRectF(1.5, 0.5, size.width() - 3, size.height() - 1));
        }
        // The painter is ended before the pixmap is added, so the icon takes the finished drawing.
        p.end();
        icon.addPixmap(pixmap, s.mode);
    }
    return icon;
}

}  // namespace

// ---------------------------------------------------------------------------------- dialog 409

CTrendSeekDlg::CTrendSeekDlg(TrendPlayState& state, QWidget* parent) : QDialog(parent), m_state(state) {
    // The dialog is found by its dialog id's name, and every control below is named after its
    // control id.
    setObjectName(DialogName(platform::IDD_TREND_SEEK));
    auto edit = [this](int id) {
        auto* e = new QLineEdit(this);
        e->setObjectName(ControlName(id));
        return e;
    };
    m_current = edit(IDC_SEEK_CURRENT);
    m_start = edit(IDC_SEEK_START);
    m_stop = edit(IDC_SEEK_STOP);
    m_speed = new QScrollBar(Qt::Horizontal, this);
    m_speed->setObjectName(ControlName(IDC_SEEK_SPEED));
    // The bar has one position for each entry of kTrendSpeeds, so its value is the speed index
    // stored in m_state.speed.
    m_speed->setRange(0, static_cast<int>(kTrendSpeeds.size()) - 1);
    m_speed->setSingleStep(1);
    // The page step is 1 as well, so a click in the trough moves one speed, just as the arrows do.
    m_speed->setPageStep(1);
    m_speed->setTracking(false);  // dragging changes nothing until the thumb is released
    m_speedText = Field(this, IDC_SEEK_SPEED_TEXT);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Current Record # :"), this), 0, 0);
    grid->addWidget(m_current, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Start Play At :"), this), 1, 0);
    grid->addWidget(m_start, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Stop Play At :"), this), 2, 0);
    grid->addWidget(m_stop, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Speed :"), this), 3, 0);
    grid->addWidget(m_speedText, 3, 1);
    grid->addWidget(m_speed, 4, 0, 1, 2);

    QPushButton* done = Button(this, IDC_OK, "&Done");
    QPushButton* open = Button(this, IDC_SEEK_OPEN, "&Open");
    m_address = Button(this, IDC_SEEK_ADDRESS, "&Address");
    QPushButton* help = Button(this, IDHELP_BUTTON, "&Help");
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {done, open, m_address, help}) buttons->addWidget(b);
    buttons->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    connect(open, &QPushButton::clicked, this, &CTrendSeekDlg::OnOpen);
    connect(m_address, &QPushButton::clicked, this, &CTrendSeekDlg::OnAddress);
    connect(help, &QPushButton::clicked, this, &CTrendSeekDlg::OnHelp);
    // Only the user's own edits are checked: a value set back is not checked again.
    connect(m_current, &QLineEdit::textEdited, this, [this] {
        // The current record must lie between 0 and the last record.
        if (m_state.reader) OnEdited(m_current, m_state.current, LastRecord(*m_state.reader));
    });
    // Start may be at most one below the stop record, worked out in 64 bits. With stop 50, start
    // may go up to 49; with stop 0 the bound is -1, so every start is refused.
    connect(m_start, &QLineEdit::textEdited, this,
            [this] { OnEdited(m_start, m_state.start, static_cast<int64_t>(m_state.stop) - 1); });
    // Stop is bounded only by the last record.
    connect(m_stop, &QLineEdit::textEdited, this, [this] {
        if (m_state.reader) OnEdited(m_stop, m_state.stop, LastRecord(*m_state.reader));
    });
    // Fires on release and on arrow or trough steps, since tracking is off; the index goes
    // straight into the shared state and its text is shown.
    connect(m_speed, &QScrollBar::valueChanged, this, [this](int value) {
        m_state.speed = static_cast<int16_t>(value);
        ShowSpeed();
    });
    Fill();
}

// Pushes the shared state into every control, at construction and again after a recording is
// opened. Without a recording, the record fields and Address are disabled and the title reads
// Untitled.
void CTrendSeekDlg::Fill() {
    const bool loaded = m_state.reader != nullptr;
    setWindowTitle(loaded ? QString::fromStdString(m_state.fileName) : QStringLiteral("Untitled"));
    m_current->setText(QString::number(m_state.current));
    m_start->setText(QString::number(m_state.start));
    m_stop->setText(QString::number(m_state.stop));
    // setValue emits valueChanged when the value changes, and that handler writes the clamped
    // index back into m_state.speed.
    m_speed->setValue(std::clamp<int>(m_state.speed, 0, static_cast<int>(kTrendSpeeds.size()) - 1));
    ShowSpeed();
    for (QWidget* w : {static_cast<QWidget*>(m_current), static_cast<QWidget*>(m_start),
                       static_cast<QWidget*>(m_stop), static_cast<QWidget*>(m_address)})
        w->setEnabled(loaded);
}

void CTrendSeekDlg::ShowSpeed() {
    // Clamps the stored speed to the table's indexes, so -3 shows entry 0 and a value past the end
    // shows the last entry.
    const size_t i =
        std::min<size_t>(static_cast<size_t>(std::max<int16_t>(m_state.speed, 0)), kTrendSpeeds.size() - 1);
    m_speedText->setText(QString::fromLatin1(kTrendSpeeds[i].text));
}

// Checks the field's whole text after each keystroke. A value that ParseItemInt rejects, or that
// lies outside 0..highest, beeps and restores the last accepted value, so `stored` only ever holds
// accepted numbers. For example, with highest 99, typing 150 restores the previous text.
void CTrendSeekDlg::OnEdited(QLineEdit* edit, int32_t& stored, int64_t highest) {
    if (!m_state.reader) return;
    // An emptied field reads as 0.
    const std::optional<int32_t> value = edit->text().isEmpty() ? 0 : ParseItemInt(edit->text());
    if (!value || *value < 0 || *value > highest) {
        platform::Ui().Beep(platform::MB_OK);
        edit->setText(QString::number(stored));
        return;
    }
    stored = *value;
}

// The chooser starts in the last path itself when that is a folder, else in its folder. The
// error_code keeps is_directory from throwing on a missing or unreadable path.
void CTrendSeekDlg::OnOpen() {
    std::string folder = m_state.path;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) folder = FolderOf(folder);
    std::string path;
    // Any answer but OK, including one given unattended, leaves the loaded recording as it is.
    if (platform::Ui().ChooseOpenFile(WindowIdOf(this), {"Open", "DBF Files", "dbf", folder}, path) !=
        platform::IDOK)
        return;
    auto reader = std::make_unique<CDbfReader>();
    if (DbfStatus status = reader->Open(path); !status) {
        // The recording loaded before stays loaded.
        Warn(this, status.message);
        return;
    }
    // The path and file name follow the new reader, so the title and the next chooser start from
    // the new file; the choices then reset to the whole new recording.
    m_state.reader = std::move(reader);
    m_state.path = path;
    m_state.fileName = std::filesystem::path(path).filename().string();
    ResolveItemNames();
    FirstChoices(m_state);
    Fill();
}

// The call is qualified with shell:: because this member of the same name would otherwise hide the
// free function; it needs both a PLC and a recording.
void CTrendSeekDlg::ResolveItemNames() {
    if (m_state.plc && m_state.reader) shell::ResolveItemNames(*m_state.plc, m_state.reader->Items());
}

// Does nothing without a recording.
void CTrendSeekDlg::OnAddress() {
    if (!m_state.reader) return;
    TrendAddressRecord record(m_state.reader->Items());
    platform::RunDialog(record, WindowIdOf(this));
    // The targets follow the texts now, however this dialog ends.
    if (m_state.plc) ResolveItemAddresses(*m_state.plc, m_state.reader->Items());
}

void CTrendSeekDlg::OnHelp() { ShowHelpKeyword(this, "Setup Play Trend"); }

// F1 opens help and Enter closes the dialog as Done, whichever control has focus; every other key,
// Escape among them, goes to QDialog.
void CTrendSeekDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) return OnHelp();
    if (IsEnter(event)) return accept();
    QDialog::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------- dialog 411

CTrendAddressDlg::CTrendAddressDlg(std::vector<TrendItem>& items, QWidget* parent)
    : QDialog(parent), m_items(items) {
    setObjectName(DialogName(platform::IDD_TREND_ADDRESS));
    setWindowTitle(QStringLiteral("Edit Trend Item Addresses"));
    m_list = new QListWidget(this);
    m_list->setObjectName(ControlName(IDC_ADDRESS_LIST));
    // One tab stop, 50 dialog units in, lines up the address column after the item names; the
    // delegate is parented to the list, so it is deleted with the list.
    m_list->setItemDelegate(new TabStopDelegate({50}, m_list));
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(ControlName(IDC_ADDRESS_EDIT));
    m_edit->setMaxLength(static_cast<int>(kTrendAddressLimit) + 1);
    QPushButton* done = Button(this, IDC_OK, "&Done");
    m_editButton = Button(this, IDC_ADDRESS_EDIT_BUTTON, "&Edit");
    m_save = Button(this, IDC_ADDRESS_SAVE, "&Save");

    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("Database Item Titles"), this));
    left->addWidget(m_list);
    left->addWidget(new QLabel(QStringLiteral("Assigned Address"), this));
    left->addWidget(m_edit);
    auto* right = new QVBoxLayout;
    for (QPushButton* b : {done, m_editButton, m_save}) right->addWidget(b);
    right->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left);
    layout->addLayout(right);

    // Rows follow m_items in order, so a row index is an item index in OnEdit and OnSave.
    for (const TrendItem& item : m_items) m_list->addItem(Line(item));
    if (m_list->count() > 0) m_list->setCurrentRow(0);
    // The dialog opens not editing: Edit is enabled, Save is disabled and the field is empty.
    SetEditing(false);

    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_editButton, &QPushButton::clicked, this, &CTrendAddressDlg::OnEdit);
    connect(m_save, &QPushButton::clicked, this, &CTrendAddressDlg::OnSave);
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { OnEdit(); });
    // Moving to another row drops an unsaved edit, so Save never stores a text into a row other
    // than the one it was loaded from.
    connect(m_list, &QListWidget::currentRowChanged, this, [this] { EndEditing(); });
}

// The item name, a tab, then its address or "Unassigned" when it has none.
QString CTrendAddressDlg::Line(const TrendItem& item) const {
    return QStringLiteral("%1\t%2").arg(
        QString::fromStdString(item.name),
        item.address.empty() ? QStringLiteral("Unassigned") : QString::fromStdString(item.address));
}

// Edit and Save are never enabled together, and m_editing also decides whether Enter saves or
// closes.
void CTrendAddressDlg::SetEditing(bool on) {
    m_editing = on;
    m_save->setEnabled(on);
    m_editButton->setEnabled(!on);
}

void CTrendAddressDlg::EndEditing() {
    SetEditing(false);
    m_edit->clear();
}

// Loads the current row's address into the field and starts editing; with no current row, nothing
// happens.
void CTrendAddressDlg::OnEdit() {
    const int row = m_list->currentRow();
    if (row < 0 || static_cast<size_t>(row) >= m_items.size()) return;
    m_edit->setText(QString::fromStdString(m_items[static_cast<size_t>(row)].address));
    SetEditing(true);
    m_edit->setFocus();
}

// An empty text unassigns the item. Any other text must pass CheckTrendWordAddress; otherwise its
// message is shown and editing goes on with the text kept.
void CTrendAddressDlg::OnSave() {
    const int row = m_list->currentRow();
    if (row < 0 || static_cast<size_t>(row) >= m_items.size()) return;
    TrendItem& item = m_items[static_cast<size_t>(row)];
    // The text checked is the one stored: the edit takes one character more than an item keeps.
    const std::string text = m_edit->text().toStdString().substr(0, kTrendAddressLimit);
    if (text.empty()) {
        item.address.clear();
    } else {
        std::string error;
        if (!CheckTrendWordAddress(text, error)) {
            platform::Ui().MessageBox(WindowIdOf(this), error, ProductTitle(), platform::MB_OK);
            m_edit->setFocus();
            return;
        }
        item.address = text;
    }
    // The row's text is rebuilt and the row selected again, then editing ends and focus returns to
    // the list.
    m_list->item(row)->setText(Line(item));
    m_list->setCurrentRow(row);
    EndEditing();
    m_list->setFocus();
}

void CTrendAddressDlg::keyPressEvent(QKeyEvent* event) {
    // Enter saves while editing; otherwise it closes the dialog as Done.
    if (IsEnter(event)) return m_editing ? OnSave() : accept();
    QDialog::keyPressEvent(event);
}

// ---------------------------------------------------------------------------- playback window

QPushButton* CPlayTrendDlg::GlyphButton(int id, const char* text, int glyph) {
    // Glyph buttons show no text. The spaced label becomes the accessible name as given and, once
    // trimmed, the tooltip. The fixed 32 by 26 size leaves room around the 24 by 18 icon.
    auto* b = new QPushButton(this);
    b->setObjectName(ControlName(id));
    b->setAccessibleName(QString::fromLatin1(text));
    b->setToolTip(QString::fromLatin1(text).trimmed());
    b->setAutoDefault(false);
    b->setIcon(GlyphIcon(static_cast<Glyph>(glyph)));
    b->setIconSize(QSize(24, 18));
    b->setFixedSize(QSize(32, 26));
    return b;
}

// Modeless and deleted on close; it holds a pointer to the PLC until Detach clears it.
CPlayTrendDlg::CPlayTrendDlg(CEmuPlc& plc, QWidget* parent) : QDialog(parent) {
    setObjectName(DialogName(IDD_PLAY_TREND));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    m_state.plc = &plc;
    m_state.baseName = BaseName(plc.GetPathName());
    // Recordings are looked for in the folder of the PLC's disk path, or in the folder of its path
    // name when it has no disk path.
    const std::string disk = plc.DiskPath();
    m_state.path = FolderOf(disk.empty() ? plc.GetPathName() : disk);
    setWindowTitle(QStringLiteral("%1:%2").arg(QString::fromLatin1(ProductTitle()),
                                               QString::fromStdString(m_state.baseName)));

    m_file = Field(this, IDC_TREND_FILE);
    m_record = Field(this, IDC_TREND_RECORD);
    m_count = Field(this, IDC_TREND_COUNT);
    m_time = Field(this, IDC_TREND_TIME);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("File :"), this), 0, 0);
    grid->addWidget(m_file, 0, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Record :"), this), 1, 0);
    grid->addWidget(m_record, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("of  :"), this), 1, 2);
    grid->addWidget(m_count, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Time :"), this), 2, 0);
    grid->addWidget(m_time, 2, 1, 1, 3);

    m_setup = Button(this, IDC_TREND_SETUP, "&Setup");
    QPushButton* help = Button(this, IDHELP_BUTTON, "&Help");
    m_previous = GlyphButton(IDC_TREND_PREVIOUS, " << ", kPrevious);
    m_stop = GlyphButton(IDC_TREND_STOP, " []", kStop);
    m_pause = GlyphButton(IDC_TREND_PAUSE, "  | |", kPause);
    m_play = GlyphButton(IDC_TREND_PLAY, "  >", kPlay);
    m_next = GlyphButton(IDC_TREND_NEXT, " >>", kNext);
    auto* transport = new QHBoxLayout;
    for (QPushButton* b : {m_previous, m_stop, m_pause, m_play, m_next}) transport->addWidget(b);
    transport->addStretch();
    transport->addWidget(m_setup);
    transport->addWidget(help);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(transport);

    connect(m_setup, &QPushButton::clicked, this, &CPlayTrendDlg::OnSetup);
    connect(help, &QPushButton::clicked, this, &CPlayTrendDlg::OnHelp);
    connect(m_previous, &QPushButton::clicked, this, &CPlayTrendDlg::OnPrevious);
    connect(m_next, &QPushButton::clicked, this, &CPlayTrendDlg::OnNext);
    connect(m_play, &QPushButton::clicked, this, &CPlayTrendDlg::OnPlay);
    connect(m_pause, &QPushButton::clicked, this, &CPlayTrendDlg::OnPause);
    connect(m_stop, &QPushButton::clicked, this, &CPlayTrendDlg::OnStop);
    // Starts with no recording: Setup and Help are usable and the fields read n/a.
    UpdateControls();
}

CPlayTrendDlg::~CPlayTrendDlg() = default;

// Cuts the window off from its PLC, so playback stops and nothing more is written, then hides it.
// Deletion waits until no box or dialog run through RunNested is still open.
void CPlayTrendDlg::Detach() {
    m_playing = false;
    m_paused = false;
    m_state.plc = nullptr;
    m_detached = true;
    hide();
    if (m_nested == 0) deleteLater();
}

// Counts nested modal loops. When the last one returns after a Detach, the window schedules its
// own deletion; deleteLater defers it to the event loop, so the caller may still use members after
// this returns.
int CPlayTrendDlg::RunNested(const std::function<int()>& body) {
    ++m_nested;
    const int result = body();
    if (--m_nested == 0 && m_detached) deleteLater();
    return result;
}

// The box runs through RunNested, so a Detach while it is open cannot delete the window under it.
void CPlayTrendDlg::Warn(const std::string& text) {
    RunNested([&] {
        shell::Warn(this, text);
        return platform::IDOK;
    });
}

// Points the recording's items at addresses of the current PLC; this needs both a recording and a
// PLC.
void CPlayTrendDlg::ResolveItemAddresses() {
    if (m_state.reader && m_state.plc) shell::ResolveItemAddresses(*m_state.plc, m_state.reader->Items());
}

// Puts the buttons into the stopped state: Next and Play only when a recording is loaded, and
// Previous, Stop and Pause off. With no recording, every label reads n/a.
void CPlayTrendDlg::UpdateControls() {
    CDbfReader* r = m_state.reader.get();
    m_setup->setEnabled(true);
    m_next->setEnabled(r != nullptr);
    m_play->setEnabled(r != nullptr);
    m_previous->setEnabled(false);
    m_stop->setEnabled(false);
    m_pause->setEnabled(false);
    if (!r) {
        for (QLabel* l : {m_file, m_count, m_record, m_time}) l->setText(QStringLiteral("n/a"));
        return;
    }
    m_file->setText(QString::fromStdString(m_state.fileName));
    m_count->setText(QString::number(r->GetRecordCount()));
    ShowRecord();
}

void CPlayTrendDlg::ShowRecord() {
    if (!m_state.reader) return;
    m_record->setText(QString::number(m_state.reader->GetCurrentRecord()));
    m_time->setText(QString::fromStdString(m_state.reader->GetTimeText()));
}

// Shows the reader's current record and writes its values into the PLC; after Detach only the
// display changes. Callers have a recording loaded.
void CPlayTrendDlg::Apply() {
    ShowRecord();
    if (m_state.plc) m_state.reader->WriteValues(*m_state.plc);
}

// Any playback stops before the warning, so no tick plays on while the box is open.
void CPlayTrendDlg::Failed(const DbfStatus& status) {
    if (m_playing) StopPlay();
    Warn(status.message);
}

// Turns a reader status into go or no-go and warns on failure; callers return at once on false.
bool CPlayTrendDlg::Step(const DbfStatus& status) {
    if (status) return true;
    Failed(status);
    return false;
}

// Refused while playing. The state's current record is first taken from the reader, so the seek
// dialog opens at the record shown.
void CPlayTrendDlg::OnSetup() {
    if (m_playing) return;
    if (m_state.reader) m_state.current = m_state.reader->GetCurrentRecord();
    TrendSeekRecord record(m_state);
    // The record and speed choices stay as typed however the dialog ends; only "&Done" applies
    // them.
    const int result = RunNested([&] { return platform::RunDialog(record, WindowIdOf(this)); });
    // The window shows what is loaded now however the dialog ended.
    UpdateControls();
    // Only Done, with a recording and a PLC, moves the reader. Addresses are resolved again, the
    // reader goes to the chosen current record, and that record's values are written.
    if (result != platform::IDOK || !m_state.reader || !m_state.plc) return;
    ResolveItemAddresses();
    // A failed GoTo has already warned, and the controls are refreshed for wherever the reader was
    // left.
    if (!Step(m_state.reader->GoTo(m_state.current))) return UpdateControls();
    Apply();
    UpdateControls();
}

void CPlayTrendDlg::OnPrevious() { Navigate(false); }

void CPlayTrendDlg::OnNext() { Navigate(true); }

// Running past either end (NoSuchRecord) is silent, while other failures warn. Either way, the
// step buttons are set again from the reader's position.
void CPlayTrendDlg::Navigate(bool forward) {
    if (!m_state.reader) return;
    const DbfStatus s = forward ? m_state.reader->Next() : m_state.reader->Previous();
    if (s)
        Apply();
    else if (s.kind != DbfError::NoSuchRecord)
        Failed(s);
    EnableSteps();
}

// Previous is enabled only away from record 0, and Next only before the last record; with 10
// records at record 9, Next is off. This needs a recording.
void CPlayTrendDlg::EnableSteps() {
    const int32_t at = m_state.reader->GetCurrentRecord();
    m_previous->setEnabled(at != 0);
    m_next->setEnabled(static_cast<uint32_t>(at) + 1 < m_state.reader->GetRecordCount());
}

// While paused, Play only resumes. The tick loop carries on, and m_lastTick was cleared so the
// paused time is not played.
void CPlayTrendDlg::OnPlay() {
    if (!m_state.reader) return;
    if (m_paused) {
        m_paused = false;
        m_play->setEnabled(false);
        m_pause->setEnabled(true);
        return;
    }
    StartPlay();
}

void CPlayTrendDlg::StartPlay() {
    for (QPushButton* b : {m_setup, m_previous, m_next, m_play}) b->setEnabled(false);
    m_stop->setEnabled(true);
    m_pause->setEnabled(true);
    // The buttons are put into the playing state first. A failed GoTo warns (m_playing is still
    // false here), and StopPlay then puts the buttons back.
    if (!Step(m_state.reader->GoTo(m_state.start))) return StopPlay();
    Apply();
    m_playing = true;
    m_paused = false;
    m_ahead = false;
    m_lastTick = 0;
    m_carry = 0;
    // Play time starts at the start record's time stamp and is measured against the stamps of the
    // records read ahead.
    m_playTime = m_state.reader->GetTime();
    // A start at the stop record has played all there is.
    if (m_state.reader->GetCurrentRecord() >= m_state.stop) return StopPlay();
    // m_playing is already set, so a failed read-ahead has both warned and stopped play through
    // Failed.
    if (!Step(m_state.reader->Next())) return;
    m_ahead = true;
}

// Zeroing m_lastTick makes the first tick after a resume only take a new time base, so the paused
// time is never played.
void CPlayTrendDlg::OnPause() {
    if (!m_playing) return;
    m_paused = true;
    m_lastTick = 0;
    m_play->setEnabled(true);
    m_pause->setEnabled(false);
}

void CPlayTrendDlg::OnStop() {
    // While playing the reader is one record ahead of the one applied last.
    if (m_playing && m_ahead) {
        m_ahead = false;
        // Stepping back leaves the reader on the record last applied, so later steps and Setup
        // carry on from what the window shows.
        if (DbfStatus s = m_state.reader->Previous(); !s) {
            StopPlay();
            return Warn(s.message);
        }
    }
    StopPlay();
}

// Returns the buttons to the stopped state from wherever playback is, with Previous and Next
// following the reader's position.
void CPlayTrendDlg::StopPlay() {
    m_playing = false;
    m_paused = false;
    m_ahead = false;
    m_setup->setEnabled(true);
    m_play->setEnabled(m_state.reader != nullptr);
    if (m_state.reader) EnableSteps();
    m_stop->setEnabled(false);
    m_pause->setEnabled(false);
    ShowRecord();
}

// Play time advances by the elapsed milliseconds times the speed's percent. For example, 30 ms at
// 50 percent adds 15; at 33 percent, 990/100 adds 9 and carries 90 to the next tick.
void CPlayTrendDlg::OnPlayTick() {
    if (!m_playing || m_paused || !m_state.reader) return;
    const uint32_t now = platform::GetTickCount();
    // The first tick after Play or a resume only records the time base.
    if (m_lastTick == 0) {
        m_lastTick = now;
        return;
    }
    const uint32_t elapsed = now - m_lastTick;  // modulo 2^32: the counter's wrap does no harm
    m_lastTick = now;
    // The fraction of a millisecond is carried, so that slow speeds with quick ticks still move.
    const size_t speed =
        std::min<size_t>(static_cast<size_t>(std::max<int16_t>(m_state.speed, 0)), kTrendSpeeds.size() - 1);
    const uint64_t scaled = static_cast<uint64_t>(elapsed) * kTrendSpeeds[speed].percent + m_carry;
    m_playTime += static_cast<uint32_t>(scaled / 100);
    m_carry = static_cast<uint32_t>(scaled % 100);
    // The reader is already on the record read ahead, so its time stamp is when that record falls
    // due.
    if (m_state.reader->GetTime() >= m_playTime) return;  // not due yet
    Apply();
    m_ahead = false;
    // Play time snaps to the applied record's stamp and the carry is dropped, so any overshoot is
    // discarded and each gap is timed from the record before.
    m_playTime = m_state.reader->GetTime();
    m_carry = 0;
    // Below the stop record, another record is read ahead; at or past it, playback ends with the
    // stop record applied.
    if (m_state.reader->GetCurrentRecord() < m_state.stop) {
        // A read-ahead that fails stops here with the applied record current, and says why.
        if (!Step(m_state.reader->Next())) return;
        m_ahead = true;
    } else {
        StopPlay();
    }
}

// After the station reloads, item addresses are resolved again against the reloaded PLC.
void CPlayTrendDlg::OnStationReloaded() { ResolveItemAddresses(); }

void CPlayTrendDlg::OnHelp() { ShowHelpKeyword(this, "Play Trend"); }

// Closing stops playback, and WA_DeleteOnClose then deletes the window.
void CPlayTrendDlg::closeEvent(QCloseEvent* event) {
    m_playing = false;
    event->accept();
}

void CPlayTrendDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) return OnHelp();
    // Escape is swallowed so that it cannot close the window through QDialog's default reject.
    if (event->key() == Qt::Key_Escape) return;
    if (IsEnter(event)) return accept();
    QDialog::keyPressEvent(event);
}

}  // namespace shell
