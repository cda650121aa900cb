/*
 * Tests the trend playback window (dialog 408), its set-up dialog 409, its address dialog 411, the
 * Qt file chooser they use, and the playback window hosted by the main window on a loaded station.
 * The fixtures point the platform at an in-memory profile and a fake tick clock, so play time
 * moves only when a test advances or sets the clock and then ticks. Modal dialogs never run:
 * answers are queued on ui_ before the call that opens them, a file path for the chooser and a
 * callback that fills the record the dialog would. Recordings are written and cut by TrendFiles
 * and read back through the window's reader.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <filesystem>

#include "image/address.h"
#include "platform/clock/tick_clock.h"
#include "shell/dialogs.h"
#include "shell/ids.h"
#include "shell/main_window.h"
#include "shell/path_text.h"
#include "shell/qt_ui_services.h"
#include "shell/tab_stop_delegate.h"
#include "shell/trend_dialogs.h"
#include "support/station_recorder.h"
#include "tests/shell/fake_link.h"
#include "tests/shell/qt_test_env.h"
#include "tests/shell/trend_fixture.h"
#include "tests/shell/trend_station.h"

using namespace image;

namespace shell {
namespace {

// Reads one word straight from the station's data table, so each check sees what playback actually
// wrote rather than what the window shows.
uint16_t Word(CEmuPlc& plc, uint32_t file, uint32_t word) { return plc.GetDataFile(file).m_start[word]; }

// The playback window over an open station of its own, with a fake clock.
class PlayTrendTest : public RecordedUiTest {
protected:
    // Profile and clock are installed before the window is built, so everything the window reads
    // goes to the fakes. m_open = 1 marks the station open, which playback needs before it writes
    // any word.
    void SetUp() override {
        RecordedUiTest::SetUp();
        platform::SetProfile(&ini_);
        platform::SetTickClock(&clock_);
        plc_ = std::make_unique<CEmuPlc>("/WORK/LINE2.KWD(05)");
        BuildTrendTables(*plc_);
        plc_->m_open = 1;
        window_ = new CPlayTrendDlg(*plc_, nullptr);
    }
    // The window goes before the station it refers to, and the fakes are removed only after both.
    // data() is null when a test already let the window delete itself, and deleting null does
    // nothing.
    void TearDown() override {
        delete window_.data();
        plc_.reset();
        platform::SetTickClock(nullptr);
        platform::SetProfile(nullptr);
        RecordedUiTest::TearDown();
    }
    // "&Setup", "&Open" on `path` with `speed`, "&Done".
    void Load(const std::string& path, int16_t speed = kDefaultTrendSpeed) {
        // The file answer is taken by the chooser OnOpen shows. The dialog answer builds a real
        // seek dialog on the record's state, opens the file, sets the speed, and returns IDOK as
        // "&Done" would.
        ui_.QueueFileAnswer(path);
        ui_.QueueDialogAnswer([speed](platform::DialogRecord& r) {
            auto& record = platform::RecordAs<TrendSeekRecord>(r);
            CTrendSeekDlg dialog(record.state, nullptr);
            dialog.OnOpen();
            // Set after OnOpen, because opening sets the speed to 4 (shown as "x1" in the seek
            // dialog test).
            record.state.speed = speed;
            return platform::IDOK;
        });
        window_->OnSetup();
    }
    // The clock moves first, so the tick measures the new elapsed time.
    void Tick(uint32_t advance) {
        clock_.Advance(advance);
        window_->OnPlayTick();
    }
    // Assumes a label with this id exists; the result is not checked for null.
    QString Text(int id) { return window_->findChild<QLabel*>(ControlName(id))->text(); }
    QPushButton* Button(int id) { return window_->findChild<QPushButton*>(ControlName(id)); }
    uint16_t N7(uint32_t word) { return Word(*plc_, 7, word); }

    platform::MemoryProfile ini_;
    // The clock starts at 1000 rather than 0.
    platform::FakeTickClock clock_{1000};
    CStructHolder dict_;
    std::unique_ptr<CEmuPlc> plc_;
    // A QPointer turns null when the window deletes itself, so tests can check for that and
    // TearDown never deletes it twice.
    QPointer<CPlayTrendDlg> window_;
    TrendFiles files_;
};

// Before any recording is loaded, every text reads "n/a" and only "&Setup" is enabled.
TEST_F(PlayTrendTest, WithoutRecordingEverythingIsNa) {
    EXPECT_EQ(window_->objectName(), "dlg408");
    EXPECT_EQ(window_->windowTitle(), "Quarnel Rizuvuv740:LINE2");
    for (int id : {IDC_TREND_FILE, IDC_TREND_COUNT, IDC_TREND_RECORD, IDC_TREND_TIME})
        EXPECT_EQ(Text(id), "n/a");
    for (int id : {IDC_TREND_PREVIOUS, IDC_TREND_NEXT, IDC_TREND_PLAY, IDC_TREND_STOP, IDC_TREND_PAUSE})
        EXPECT_FALSE(Button(id)->isEnabled()) << id;
    EXPECT_TRUE(Button(IDC_TREND_SETUP)->isEnabled());
}

// Loading writes record 0 at once: 100 into N7:1 and 7 into word 2 * 3 + 2 = 8 of file 4, the word
// the other tests check for T4:2.ACC.
TEST_F(PlayTrendTest, SetupLoadsShowsAndWritesTheCurrentRecord) {
    Load(files_.Write("three", kThreeRecords));
    EXPECT_EQ(Text(IDC_TREND_FILE), "three.dbf");
    EXPECT_EQ(Text(IDC_TREND_COUNT), "3");
    EXPECT_EQ(Text(IDC_TREND_RECORD), "0");
    EXPECT_EQ(Text(IDC_TREND_TIME), "00:00:01.00");
    EXPECT_EQ(N7(1), 100);
    EXPECT_EQ(Word(*plc_, 4, 2 * 3 + 2), 7);
    EXPECT_TRUE(Button(IDC_TREND_NEXT)->isEnabled());
    EXPECT_TRUE(Button(IDC_TREND_PLAY)->isEnabled());
    EXPECT_FALSE(Button(IDC_TREND_PREVIOUS)->isEnabled());
    // Two steps reach record 2, the last: "Next" turns off and "Previous" turns on.
    window_->OnNext();
    window_->OnNext();
    EXPECT_EQ(N7(1), 300);
    EXPECT_FALSE(Button(IDC_TREND_NEXT)->isEnabled());
    EXPECT_TRUE(Button(IDC_TREND_PREVIOUS)->isEnabled());
    window_->OnPrevious();
    EXPECT_EQ(N7(1), 200);
    EXPECT_EQ(Text(IDC_TREND_RECORD), "1");
}

// Speed 6 is double speed: record 1 lies one second after record 0, so it falls due after 500 ms
// of clock. At exactly 500 it is not yet applied; one more millisecond applies it, so a record
// applies only once play time passes it.
TEST_F(PlayTrendTest, AtDoubleSpeedARecordOneSecondLaterComesAfterHalfASecond) {
    Load(files_.Write("three", kThreeRecords), 6);
    window_->OnPlay();
    EXPECT_EQ(N7(1), 100);
    Tick(0);  // the first tick only takes the clock
    Tick(500);
    EXPECT_EQ(N7(1), 100);
    Tick(1);
    EXPECT_EQ(N7(1), 200);
    EXPECT_EQ(Text(IDC_TREND_RECORD), "1");
}

// Speed 0 plays at a tenth, so one second of recording takes 10000 ms of clock. Each 1 ms tick
// adds only a fraction of a millisecond, which must add up rather than round away. The 20000 cap
// ends the loop if it does not, and the upper bound allows 10 ms for rounding.
TEST_F(PlayTrendTest, AtATenthWithMillisecondTicksNothingStalls) {
    Load(files_.Write("three", kThreeRecords), 0);
    window_->OnPlay();
    Tick(0);
    int ms = 0;
    while (N7(1) == 100 && ms < 20000) {
        Tick(1);
        ++ms;
    }
    EXPECT_GT(ms, 10000);
    EXPECT_LE(ms, 10010);
}

// The first tick only takes the clock at 0xFFFFFF00. The second reads 0x100 after the 32-bit wrap,
// and the unsigned difference is 0x100 before zero plus 0x100 after it, 0x200 = 512 ms, added to
// the 1000 ms play time held before these ticks.
TEST_F(PlayTrendTest, ClockWrapCountsTheMillisecondsBetween) {
    Load(files_.Write("three", kThreeRecords));
    window_->OnPlay();
    clock_.Set(0xFFFFFF00u);
    window_->OnPlayTick();
    clock_.Set(0x100);
    window_->OnPlayTick();
    EXPECT_EQ(window_->PlayTime(), 1000u + 512u);
}

// A single record is applied by OnPlay itself, and playback ends at once. Later ticks write
// nothing (the word zeroed after playing stays 0), "Play" is offered again, and no box is shown.
TEST_F(PlayTrendTest, OneRecordPlaysOnceAndStops) {
    Load(files_.Write("one", "field TIME C 11\nfield N7_1 N 6\nrow 00:00:01.00|55\n"));
    // Zeroed before OnPlay, so the 55 seen next is written by playing, not left over from Load.
    plc_->GetDataFile(7).m_start[1] = 0;
    window_->OnPlay();
    EXPECT_EQ(N7(1), 55);
    EXPECT_FALSE(window_->Playing());
    plc_->GetDataFile(7).m_start[1] = 0;
    for (int i = 0; i < 5; ++i) Tick(5000);
    EXPECT_EQ(N7(1), 0);
    EXPECT_TRUE(Button(IDC_TREND_PLAY)->isEnabled());
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(PlayTrendTest, StopLeavesTheLastAppliedRecordCurrent) {
    Load(files_.Write("three", kThreeRecords));
    window_->OnPlay();
    Tick(0);
    Tick(1001);
    EXPECT_EQ(N7(1), 200);
    window_->OnStop();
    EXPECT_FALSE(window_->Playing());
    EXPECT_EQ(window_->State().reader->GetCurrentRecord(), 1);
    EXPECT_EQ(Text(IDC_TREND_RECORD), "1");
    EXPECT_TRUE(Button(IDC_TREND_PREVIOUS)->isEnabled());
    EXPECT_TRUE(Button(IDC_TREND_NEXT)->isEnabled());
}

TEST_F(PlayTrendTest, PauseHoldsThePlayTime) {
    Load(files_.Write("three", kThreeRecords));
    window_->OnPlay();
    Tick(0);
    window_->OnPause();
    Tick(5000);
    Tick(5000);
    EXPECT_EQ(N7(1), 100);
    window_->OnPlay();
    Tick(0);
    Tick(1001);
    EXPECT_EQ(N7(1), 200);
}

// Record 1 was already read ahead when the file was cut, so it still applies at its time. Reading
// record 2 then fails: playback stops on record 1 and one box names the path.
TEST_F(PlayTrendTest, AFileCutWhilePlayingStopsWithTheReason) {
    const std::string path = files_.Write("cut", kThreeRecords);
    Load(path);
    window_->OnPlay();  // record 0 applied, record 1 read ahead
    std::vector<uint8_t> bytes = TrendFiles::Read(path);
    bytes.resize(bytes.size() - 10);  // record 2 is gone
    TrendFiles::Save(path, bytes);
    Tick(0);
    Tick(1001);
    EXPECT_EQ(N7(1), 200);
    EXPECT_FALSE(window_->Playing());
    EXPECT_EQ(window_->State().reader->GetCurrentRecord(), 1);
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_NE(ui_.boxes[0].text.find(path), std::string::npos);
    EXPECT_EQ(ui_.boxes[0].caption, "Quarnel Rizuvuv740");
    Tick(5000);  // nothing is applied again
    EXPECT_EQ(ui_.boxes.size(), 1u);
}

// bad.dbf cannot be opened as a recording. One box names it, and both the label and the reader
// stay on the recording loaded before.
TEST_F(PlayTrendTest, ARecordingThatFailsToOpenIsReportedAndTheLoadedOneStays) {
    const std::string good = files_.Write("good", kThreeRecords);
    Load(good);
    const std::string bad = files_.Path("bad.dbf");
    TrendFiles::Save(bad, {0x30, 1, 2, 3});
    Load(bad);
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_NE(ui_.boxes[0].text.find(bad), std::string::npos);
    EXPECT_EQ(Text(IDC_TREND_FILE), "good.dbf");
    EXPECT_EQ(window_->State().reader->GetPath(), good);
}

// The first answer calls OnAddress, which opens 411 and takes the second answer, moving item 0 to
// N7:5. Set-up then ends with IDCANCEL, but the new address holds: the next record writes 200 to
// N7:5, while N7:1 keeps record 0's 100.
TEST_F(PlayTrendTest, AddressesFollowTheTextsHoweverSetupEnds) {
    Load(files_.Write("three", kThreeRecords));
    // In 409, "&Address" moves N7_1 to N7:5; 409 is then closed without "&Done".
    ui_.QueueDialogAnswer([](platform::DialogRecord& r) {
        CTrendSeekDlg dialog(platform::RecordAs<TrendSeekRecord>(r).state, nullptr);
        dialog.OnAddress();
        return platform::IDCANCEL;
    });
    ui_.QueueDialogAnswer([](platform::DialogRecord& r) {
        platform::RecordAs<TrendAddressRecord>(r).items[0].address = "N7:5";
        return platform::IDOK;
    });
    window_->OnSetup();
    window_->OnNext();
    EXPECT_EQ(N7(5), 200);
    EXPECT_EQ(N7(1), 100);
}

// The answer only sets current to 2. OK moves there and writes 300, yet "Next" stays enabled, as
// after any set-up. Steps past either end only change the buttons: no box is shown, and three
// steps back from 2 stop at record 0.
TEST_F(PlayTrendTest, StepsPastEitherEndOnlySetTheButtons) {
    Load(files_.Write("three", kThreeRecords));
    // A set-up that ends at the last record offers " >>" as every set-up does.
    ui_.QueueDialogAnswer([](platform::DialogRecord& r) {
        platform::RecordAs<TrendSeekRecord>(r).state.current = 2;
        return platform::IDOK;
    });
    window_->OnSetup();
    EXPECT_EQ(N7(1), 300);
    EXPECT_TRUE(Button(IDC_TREND_NEXT)->isEnabled());
    window_->OnNext();
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_FALSE(Button(IDC_TREND_NEXT)->isEnabled());
    EXPECT_TRUE(Button(IDC_TREND_PREVIOUS)->isEnabled());
    EXPECT_EQ(Text(IDC_TREND_RECORD), "2");
    window_->OnPrevious();
    window_->OnPrevious();
    window_->OnPrevious();
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_EQ(Text(IDC_TREND_RECORD), "0");
    EXPECT_EQ(N7(1), 100);
    EXPECT_FALSE(Button(IDC_TREND_PREVIOUS)->isEnabled());
    EXPECT_TRUE(Button(IDC_TREND_NEXT)->isEnabled());
}

// setText alone emits no textEdited, so the signal is emitted by hand to reach the dialog's checks
// as real typing would.
TEST_F(PlayTrendTest, ChoicesStayAsTypedAndOnlyDoneAppliesThem) {
    Load(files_.Write("three", kThreeRecords));
    auto type = [](CTrendSeekDlg& dialog, int id, const char* text) {
        auto* edit = dialog.findChild<QLineEdit*>(ControlName(id));
        edit->setText(QString::fromLatin1(text));
        emit edit->textEdited(edit->text());
    };
    // Set-up closed without "&Done": what was typed is kept, but nothing is applied: the window
    // stays on its record and the data table keeps its values.
    ui_.QueueDialogAnswer([&](platform::DialogRecord& r) {
        CTrendSeekDlg dialog(platform::RecordAs<TrendSeekRecord>(r).state, nullptr);
        dialog.findChild<QScrollBar*>(ControlName(IDC_SEEK_SPEED))->setValue(8);
        type(dialog, IDC_SEEK_START, "1");
        type(dialog, IDC_SEEK_CURRENT, "2");
        return platform::IDCANCEL;
    });
    window_->OnSetup();
    // Speed, start and current come from what was typed; stop is 2, the last of the three records,
    // although it was not typed.
    EXPECT_EQ(window_->State().speed, 8);
    EXPECT_EQ(window_->State().start, 1);
    EXPECT_EQ(window_->State().stop, 2);
    EXPECT_EQ(window_->State().current, 2);
    EXPECT_EQ(Text(IDC_TREND_RECORD), "0");
    EXPECT_EQ(N7(1), 100);
    // A recording opened in such a set-up stays loaded with what was typed after opening it.
    ui_.QueueFileAnswer(
        files_.Write("two", "field TIME C 11\nfield N7_1 N 6\nrow 1:0:0.0|1\nrow 1:0:1.0|2\n"));
    ui_.QueueDialogAnswer([&](platform::DialogRecord& r) {
        CTrendSeekDlg dialog(platform::RecordAs<TrendSeekRecord>(r).state, nullptr);
        dialog.OnOpen();
        dialog.findChild<QScrollBar*>(ControlName(IDC_SEEK_SPEED))->setValue(0);
        type(dialog, IDC_SEEK_CURRENT, "1");
        return platform::IDCANCEL;
    });
    // Opening "two" sets start to 0 and stop to its last record 1, and the speed and current typed
    // afterwards are kept although set-up was cancelled.
    window_->OnSetup();
    EXPECT_EQ(Text(IDC_TREND_FILE), "two.dbf");
    EXPECT_EQ(Text(IDC_TREND_COUNT), "2");
    EXPECT_EQ(window_->State().speed, 0);
    EXPECT_EQ(window_->State().start, 0);
    EXPECT_EQ(window_->State().stop, 1);
    EXPECT_EQ(window_->State().current, 1);
    // With "&Done" the window goes to the chosen record and writes it.
    ui_.QueueDialogAnswer([&](platform::DialogRecord& r) {
        CTrendSeekDlg dialog(platform::RecordAs<TrendSeekRecord>(r).state, nullptr);
        dialog.findChild<QScrollBar*>(ControlName(IDC_SEEK_SPEED))->setValue(6);
        type(dialog, IDC_SEEK_CURRENT, "1");
        return platform::IDOK;
    });
    // With "&Done", speed 6 holds and record 1 of "two" is applied, writing its 2 into N7:1.
    window_->OnSetup();
    EXPECT_EQ(window_->State().speed, 6);
    EXPECT_EQ(Text(IDC_TREND_RECORD), "1");
    EXPECT_EQ(N7(1), 2);
}

// reject, as Escape would, leaves the window alive. accept schedules its deletion, which happens
// only once the deferred deletes are sent.
TEST_F(PlayTrendTest, HelpEscAndEnter) {
    window_->OnHelp();
    ASSERT_EQ(ui_.helps.size(), 1u);
    EXPECT_EQ(ui_.helps[0].data, "Play Trend");
    EXPECT_EQ(ui_.helps[0].command, platform::HelpCommand::Keyword);
    window_->reject();
    EXPECT_FALSE(window_.isNull());
    window_->accept();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window_.isNull());
}

// The same through the keys and the close box.
TEST_F(PlayTrendTest, KeysAndCloseBox) {
    // Deferred deletes are sent after each key, so a window a key closed is already gone when the
    // next check runs.
    auto press = [&](int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(window_.data(), &event);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    press(Qt::Key_F1);
    ASSERT_EQ(ui_.helps.size(), 1u);
    EXPECT_EQ(ui_.helps[0].data, "Play Trend");
    press(Qt::Key_Escape);
    ASSERT_FALSE(window_.isNull());
    press(Qt::Key_Return);
    EXPECT_TRUE(window_.isNull());
    // A fresh window replaces the deleted one, so the close box is tried on a shown window; it too
    // deletes itself through a deferred delete.
    window_ = new CPlayTrendDlg(*plc_, nullptr);
    window_->show();
    window_->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window_.isNull());
}

// ---- dialogs 409 and 411, offscreen

class TrendDialogTest : public RecordedUiTest {
protected:
    // No clock is installed here, since these dialogs only edit state_; state_ points at the
    // station so opening a recording can resolve column addresses against it.
    void SetUp() override {
        RecordedUiTest::SetUp();
        platform::SetProfile(&ini_);
        plc_ = std::make_unique<CEmuPlc>("/WORK/LINE2.KWD(05)");
        BuildTrendTables(*plc_);
        plc_->m_open = 1;
        state_.plc = plc_.get();
    }
    void TearDown() override {
        platform::SetProfile(nullptr);
        RecordedUiTest::TearDown();
    }
    platform::MemoryProfile ini_;
    CStructHolder dict_;
    std::unique_ptr<CEmuPlc> plc_;
    TrendPlayState state_;
    TrendFiles files_;
};

// Every check below drives edits, opening and the speed bar directly, with no modal loop.
TEST_F(TrendDialogTest, SeekDialogChecksOnlyTheUsersEdits) {
    CTrendSeekDlg d(state_, nullptr);
    EXPECT_EQ(d.windowTitle(), "Untitled");
    auto* current = d.findChild<QLineEdit*>(ControlName(IDC_SEEK_CURRENT));
    auto* start = d.findChild<QLineEdit*>(ControlName(IDC_SEEK_START));
    auto* stop = d.findChild<QLineEdit*>(ControlName(IDC_SEEK_STOP));
    // The current-record edit stays disabled until a recording is open.
    EXPECT_FALSE(current->isEnabled());
    ui_.QueueFileAnswer(files_.Write("three", kThreeRecords));
    d.OnOpen();
    ASSERT_EQ(ui_.fileChoices.size(), 1u);
    EXPECT_EQ(ui_.fileChoices[0].extension, "dbf");
    EXPECT_EQ(ui_.fileChoices[0].filterName, "DBF Files");
    EXPECT_EQ(d.windowTitle(), "three.dbf");
    EXPECT_EQ(stop->text(), "2");
    EXPECT_EQ(state_.speed, 4);
    EXPECT_EQ(d.findChild<QLabel*>(ControlName(IDC_SEEK_SPEED_TEXT))->text(), "x1");
    EXPECT_EQ(state_.reader->Items()[0].address, "N7:1");
    EXPECT_EQ(state_.reader->Items()[1].address, "T4:2.ACC");

    // Each row gives an edit, the text typed, what it shows afterwards, and whether one beep marks
    // a refusal. A refused value puts the stored one back. For example, start 2 equals stop 2 and
    // shows 0 again, 'x' shows the stored 1, and stop 5 or -1 shows 2.
    struct Row {
        QLineEdit* edit;
        const char* typed;
        const char* shown;
        bool beep;
    };
    // In these rows the start-below-stop rule is checked only on start edits: stop is taken at 0
    // while start is 0, and the next empty start is then refused.
    const Row rows[] = {
        {start, "2", "0", true},   // the start equal to the stop record is set back
        {start, "1", "1", false},  // below it is taken
        {current, "3", "0", true},
        {current, "2", "2", false},
        {stop, "5", "2", true},
        {stop, "-1", "2", true},
        {start, "x", "1", true},
        // An emptied field reads as 0 and is checked like any value: taken, it stays empty;
        // refused, the stored value comes back.
        {current, "", "", false},
        {start, "", "", false},
        {stop, "", "", false},
        {start, "", "0", true},  // 0 is no longer below the stop record
        {stop, "2", "2", false},
        {start, "1", "1", false},
    };
    // Beeps are counted per row, so a refusal must add exactly one and an accepted value none.
    for (const Row& row : rows) {
        const size_t beeps = ui_.beeps.size();
        row.edit->setText(QString::fromLatin1(row.typed));
        emit row.edit->textEdited(row.edit->text());
        EXPECT_EQ(row.edit->text(), row.shown) << row.typed;
        EXPECT_EQ(ui_.beeps.size(), beeps + (row.beep ? 1 : 0)) << row.typed;
    }
    // What the rows left stored: start 1, current 0 (from the emptied field) and stop 2.
    EXPECT_EQ(state_.start, 1);
    EXPECT_EQ(state_.current, 0);
    EXPECT_EQ(state_.stop, 2);
    auto* bar = d.findChild<QScrollBar*>(ControlName(IDC_SEEK_SPEED));
    // Moving the bar stores the speed at once; 8 shows "x10".
    bar->setValue(8);
    EXPECT_EQ(state_.speed, 8);
    EXPECT_EQ(d.findChild<QLabel*>(ControlName(IDC_SEEK_SPEED_TEXT))->text(), "x10");
    d.OnHelp();
    ASSERT_EQ(ui_.helps.size(), 1u);
    EXPECT_EQ(ui_.helps[0].data, "Setup Play Trend");
}

// An item with an empty address is listed as "Unassigned".
TEST_F(TrendDialogTest, AddressDialogTakesOnlyWordAddresses) {
    std::vector<TrendItem> items = {{"N7_1", "N7:1", std::nullopt, 0}, {"DATA", "", std::nullopt, 0}};
    CTrendAddressDlg d(items, nullptr);
    auto* list = d.findChild<QListWidget*>(ControlName(IDC_ADDRESS_LIST));
    auto* edit = d.findChild<QLineEdit*>(ControlName(IDC_ADDRESS_EDIT));
    auto* save = d.findChild<QPushButton*>(ControlName(IDC_ADDRESS_SAVE));
    ASSERT_EQ(list->count(), 2);
    // One tab stop at 50 dialog units between the title and the address.
    auto* tabs = dynamic_cast<TabStopDelegate*>(list->itemDelegate());
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->Stops(), QList<int>{50});
    EXPECT_EQ(list->item(0)->text(), "N7_1\tN7:1");
    EXPECT_EQ(list->item(0)->text(), "N7_1\tN7:1");
    EXPECT_EQ(list->item(1)->text(), "DATA\tUnassigned");
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_FALSE(save->isEnabled());
    // Editing row 1 starts from its empty address, and "Save" is enabled only while editing.
    list->setCurrentRow(1);
    d.OnEdit();
    EXPECT_EQ(edit->text(), "");
    EXPECT_TRUE(save->isEnabled());

    // The parser's own error text for "N7:", which the dialog must show unchanged.
    CAddress parsed;
    parsed.Parse("N7:");
    struct Row {
        const char* text;
        std::string box;
    };
    // A bit address and a T4 element address are both refused with the same word-only message;
    // "N7:" fails to parse.
    const Row rows[] = {
        {"N7:0/1", "Address must be WORD"}, {"T4:0", "Address must be WORD"}, {"N7:", parsed.ErrorText()}};
    for (const Row& row : rows) {
        edit->setText(QString::fromLatin1(row.text));
        d.OnSave();
        ASSERT_FALSE(ui_.boxes.empty()) << row.text;
        EXPECT_EQ(ui_.boxes.back().text, row.box) << row.text;
        EXPECT_EQ(ui_.boxes.back().caption, "Quarnel Rizuvuv740");
        // A refused save keeps the edit open and leaves the stored address as it was.
        EXPECT_TRUE(d.Editing());
        EXPECT_EQ(items[1].address, "");
    }
    // The edit takes 49 characters and an item keeps 48: the text checked is the one kept.
    const std::string longText = "T4:" + std::string(41, '0') + "2.ACC";
    // 3 + 41 + 5 = 49 characters: refused, because the 48 the item keeps would not be the text
    // that was checked.
    ASSERT_EQ(longText.size(), 49u);
    edit->setText(QString::fromStdString(longText));
    const size_t boxes = ui_.boxes.size();
    d.OnSave();
    EXPECT_EQ(ui_.boxes.size(), boxes + 1);
    EXPECT_TRUE(d.Editing());
    EXPECT_EQ(items[1].address, "");
    // 3 + 40 + 5 = 48 characters fit the item and are stored whole.
    const std::string kept = "T4:" + std::string(40, '0') + "2.ACC";
    edit->setText(QString::fromStdString(kept));
    d.OnSave();
    EXPECT_FALSE(d.Editing());
    EXPECT_EQ(items[1].address, kept);
    d.OnEdit();
    edit->setText(QStringLiteral("N7:3"));
    d.OnSave();
    EXPECT_FALSE(d.Editing());
    EXPECT_EQ(items[1].address, "N7:3");
    EXPECT_EQ(list->item(1)->text(), "DATA\tN7:3");
    EXPECT_EQ(list->currentRow(), 1);
    // Saving an empty text unassigns.
    list->setCurrentRow(0);
    d.OnEdit();
    EXPECT_EQ(edit->text(), "N7:1");
    edit->clear();
    d.OnSave();
    EXPECT_EQ(items[0].address, "");
    EXPECT_EQ(list->item(0)->text(), "N7_1\tUnassigned");
}

// The real chooser: our own dialog, whose pattern takes the extension in any case.
TEST_F(TrendDialogTest, QtFileChooserTakesDbfInAnyCase) {
    QtUiServices qt;
    const std::string upper = files_.Path("LINE.DBF");
    TrendFiles::Save(upper, {0});
    QStringList filters;
    QString suffix;
    bool native = true;
    // The zero-delay timer fires inside the chooser's modal loop. It records the filters, the
    // default suffix and whether the native dialog is used, then selects the upper-case file and
    // accepts.
    QTimer::singleShot(0, [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!chooser) return;
        filters = chooser->nameFilters();
        suffix = chooser->defaultSuffix();
        native = !chooser->testOption(QFileDialog::DontUseNativeDialog);
        chooser->selectFile(QString::fromStdString(upper));
        QMetaObject::invokeMethod(chooser, "accept");
    });
    std::string path;
    // Qt's chooser keeps its state in the user's settings of Qt as it goes: here in the test's
    // folder instead.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(files_.Dir().string()));
    EXPECT_EQ(qt.ChooseOpenFile(0, {"Open", "DBF Files", "dbf", files_.Dir().string()}, path),
              platform::IDOK);
    // Puts Qt's user settings path back where QStandardPaths places it, so later tests do not
    // write into this test's folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    EXPECT_EQ(path, upper);
    // The bracket pattern matches "dbf" in any case, which is how LINE.DBF could be selected.
    EXPECT_EQ(filters, QStringList{"DBF Files (*.[dD][bB][fF])"});
    EXPECT_EQ(suffix, "dbf");
    EXPECT_FALSE(native);
    // Nobody to answer: cancelled without showing anything.
    QtUiServices unattended(true);
    // An unattended chooser returns IDCANCEL and leaves path as it was, keeping the earlier
    // choice.
    EXPECT_EQ(unattended.ChooseOpenFile(0, {"Open", "DBF Files", "dbf", ""}, path), platform::IDCANCEL);
}

// ---- the playback window in the main window, on a real station

class TrendStationLoader : public FakeStationLoader {
public:
    // Runs the fake load, then rebuilds the trend tables at integerWords words, then calls
    // duringLoad, letting a test act in the middle of a load such as a reload.
    int LoadProjectFile(CEmuPlc& plc) override {
        const int ok = FakeStationLoader::LoadProjectFile(plc);
        BuildTrendTables(plc, integerWords);
        if (duringLoad) duringLoad();
        return ok;
    }
    // Number of words the N7 table gets on the next load; reloads can shrink it.
    int integerWords = 20;
    std::function<void()> duringLoad;
};

// A real main window over a fake link and dispatcher; the station tick does nothing, so only
// ServiceTick moves playback.
class TrendWindowTest : public RecordedUiTest {
protected:
    void SetUp() override {
        RecordedUiTest::SetUp();
        SetQtDialogBodies();
        platform::SetProfile(&ini_);
        platform::SetTickClock(&clock_);
        SetStationLoader(&loader_);
        SetScanHooks(&scan_);
        ShellContext ctx;
        ctx.platform = PlatformFamily::Win32s;
        ctx.comServer = 1;
        ctx.link = &link_;
        ctx.dispatcher = &dispatcher_;
        ctx.profile = &ini_;
        ctx.tick = [](CEmuPlc&) {};
        window_ = std::make_unique<CMainWindow>(std::move(ctx));
        window_->Create();
        plc_ = OpenStation("LINE2.KWD", 5);
    }
    // Writes a one-byte file so the path exists, adds the station under the path's upper-case
    // form, and opens it; Open must return 1 before the window is told of the station.
    CEmuPlc* OpenStation(const char* name, int station) {
        const std::string path = files_.Path(name);
        TrendFiles::Save(path, {'x'});
        CEmuPlc* plc = window_->Stations().Add(UpperPath(path));
        plc->SetStation(station);
        EXPECT_EQ(plc->Open(0), 1);
        window_->AddStation(*plc);
        return plc;
    }
    // The main window goes first, while the loader, hooks, clock and profile it may still call are
    // in place.
    void TearDown() override {
        window_.reset();
        SetStationLoader(nullptr);
        SetScanHooks(nullptr);
        platform::SetTickClock(nullptr);
        platform::SetProfile(nullptr);
        ClearQtDialogBodies();
        RecordedUiTest::TearDown();
    }
    // Runs the menu command, then loads the recording through 409 with the default speed; the
    // window is expected to exist once the command succeeds.
    CPlayTrendDlg& OpenWindow(const std::string& recording) {
        EXPECT_TRUE(window_->RunCommand(ID_PLAY_TREND));
        CPlayTrendDlg* trend = window_->TrendWindow();
        EXPECT_NE(trend, nullptr);
        ui_.QueueFileAnswer(recording);
        ui_.QueueDialogAnswer([](platform::DialogRecord& r) {
            CTrendSeekDlg dialog(platform::RecordAs<TrendSeekRecord>(r).state, nullptr);
            dialog.OnOpen();
            return platform::IDOK;
        });
        trend->OnSetup();
        return *trend;
    }

    platform::MemoryProfile ini_;
    platform::FakeTickClock clock_{1000};
    TrendStationLoader loader_;
    RecordingScanHooks scan_;
    FakeLink link_;
    FakeDispatcher dispatcher_;
    TrendFiles files_;
    std::unique_ptr<CMainWindow> window_;
    CEmuPlc* plc_ = nullptr;
};

// Three records one second apart. N7_10 and T4_2_ACC name their addresses, and DATA names none, so
// it stays unassigned.
constexpr const char* kTargets =
    "field TIME C 11\n"
    "field N7_10 N 6\n"
    "field T4_2_ACC N 6\n"
    "field DATA N 6\n"
    "row 00:00:01.00|1010|42|999\n"
    "row 00:00:02.00|2020|43|999\n"
    "row 00:00:03.00|3030|44|999\n";

// While the window is open, its command is disabled.
TEST_F(TrendWindowTest, ColumnsFeedTheirWordsAndDataStaysUnassigned) {
    CPlayTrendDlg& trend = OpenWindow(files_.Write("targets", kTargets));
    EXPECT_FALSE(window_->IsCommandEnabled(ID_PLAY_TREND));
    const auto& items = trend.State().reader->Items();
    EXPECT_EQ(items[0].address, "N7:10");
    EXPECT_EQ(items[1].address, "T4:2.ACC");
    EXPECT_EQ(items[2].address, "");
    EXPECT_FALSE(items[2].target.has_value());
    EXPECT_EQ(Word(*plc_, 7, 10), 1010);
    EXPECT_EQ(Word(*plc_, 4, 2 * 3 + 2), 42);
    // DATA wrote nowhere: every other word is still 0.
    for (uint32_t w = 0; w < 20; ++w)
        if (w != 10) {
            EXPECT_EQ(Word(*plc_, 7, w), 0) << w;
        }
    for (uint32_t w = 0; w < 12; ++w)
        if (w != 8) {
            EXPECT_EQ(Word(*plc_, 4, w), 0) << w;
        }
}

// A reload keeps playback going and moves its writes into the station's new, smaller table.
TEST_F(TrendWindowTest, ReloadWhilePlayingMovesTheWritesIntoTheNewTable) {
    CPlayTrendDlg& trend = OpenWindow(files_.Write("targets", kTargets));
    trend.OnPlay();
    window_->ServiceTick();  // takes the clock
    // The reload's load runs ticks inside it, as a message box does; the new table is smaller
    // and a record falls due meanwhile.
    loader_.integerWords = 12;
    loader_.duringLoad = [&] {
        clock_.Advance(1001);
        window_->ServiceTick();
        window_->ServiceTick();
        // The record fell due while the station was not open: the half-built table got nothing.
        EXPECT_EQ(trend.State().reader->GetCurrentRecord(), 2);
        // Word 10 of the half-built table is still 0, because nothing is written while the station
        // is not open.
        EXPECT_EQ(Word(*plc_, 7, 10), 0);
    };
    ASSERT_TRUE(window_->OnFileReload(*plc_));
    loader_.duringLoad = nullptr;
    EXPECT_TRUE(trend.Playing());
    // Playback writes into the new 12-word table once the reload is done.
    EXPECT_EQ(plc_->GetDataFile(7).WordCapacity(), 12u);
    clock_.Advance(1001);
    window_->ServiceTick();
    EXPECT_EQ(Word(*plc_, 7, 10), 3030);
    // A table too small for the word: the target is gone, nothing is written.
    loader_.integerWords = 8;
    ASSERT_TRUE(window_->OnFileReload(*plc_));
    EXPECT_FALSE(trend.State().reader->Items()[0].target.has_value());
}

// Closing the station detaches the window at once and deletes it through a deferred delete; the
// command then needs a current station again.
TEST_F(TrendWindowTest, ClosingTheStationDestroysTheWindow) {
    OpenWindow(files_.Write("targets", kTargets));
    QPointer<CPlayTrendDlg> trend = window_->TrendWindow();
    EXPECT_FALSE(window_->IsCommandEnabled(ID_PLAY_TREND));
    window_->OnFileClose(*plc_);
    EXPECT_EQ(window_->TrendWindow(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(trend.isNull());
    EXPECT_FALSE(window_->IsCommandEnabled(ID_PLAY_TREND));  // no current station
    OpenStation("MIXER.KWD", 6);
    EXPECT_TRUE(window_->IsCommandEnabled(ID_PLAY_TREND));
    window_->ServiceTick();  // nothing left to tick
}

// A failed DDE Reload closes the station while the set-up dialog, a child of the window, runs its
// own loop, which also deletes what is deleted later: the window goes only once it has returned.
TEST_F(TrendWindowTest, StationClosedWhileSetupRunsEndsTheWindowAfterIt) {
    CPlayTrendDlg& trend = OpenWindow(files_.Write("targets", kTargets));
    QPointer<CPlayTrendDlg> guard(&trend);
    // The station is closed inside 409's loop and deferred deletes are flushed there. The window
    // must still exist, because its set-up call has not returned.
    ui_.QueueDialogAnswer([&](platform::DialogRecord&) {
        window_->OnFileClose(*plc_);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(guard.isNull());
        return platform::IDOK;
    });
    trend.OnSetup();
    // The station was closed inside the answer, so the pointer is dropped.
    plc_ = nullptr;
    EXPECT_EQ(window_->TrendWindow(), nullptr);
    // After set-up returns, the next tick and flush of deferred deletes remove the window.
    window_->ServiceTick();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

// accept deletes the window, and the command becomes available again.
TEST_F(TrendWindowTest, ClosingTheWindowEnablesTheCommandAgain) {
    OpenWindow(files_.Write("targets", kTargets));
    QPointer<CPlayTrendDlg> trend = window_->TrendWindow();
    trend->accept();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(trend.isNull());
    EXPECT_TRUE(window_->IsCommandEnabled(ID_PLAY_TREND));
}

}  // namespace
}  // namespace shell
