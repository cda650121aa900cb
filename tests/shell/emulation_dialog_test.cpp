/*
 * Drives the emulation-settings dialog CEmulationDlg through its widgets, found by control name,
 * against a FakeHost that says which files are ladder, whether the station is open and which
 * numbers are taken, and that records every SetStation call. Each test builds a StationSettings
 * record with Record and opens the dialog on it. It then types into fields or calls OnOk, OnHelp
 * or slider actions, and checks the boxes, beeps and help requests that RecordedUiTest collects,
 * along with the focused field and the record itself. The last tests run the dialog modally
 * through the registered Qt bodies and check ParseItemInt alone.
 */
#include "shell/emulation_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <cstring>
#include <set>

#include "platform/ini/profile.h"
#include "platform/ui/ui_services.h"
#include "shell/dialogs.h"
#include "shell/ids.h"
#include "tests/shell/modal_driver.h"
#include "tests/shell/qt_test_env.h"

// The record's member shares its name with a Qt keyword macro.
#pragma push_macro("slots")
#undef slots
#include "image/emu_plc.h"
#include "image/station_dialogs.h"
#pragma pop_macro("slots")

using namespace image;

namespace shell {
namespace {

// Files 2, 3 and 255 are ladder, so 254 and 7 fail the ladder check while 3 and 255 pass it. No
// number is taken unless a test fills taken, and open starts true, so a changed number is
// announced by default.
struct FakeHost : IEmulationDialogHost {
    std::set<int32_t> ladderFiles{2, 3, 255};
    std::set<int32_t> taken;
    bool open = true;
    // Each SetStation call in order, as (station, present): 1 announces a number and 0 withdraws
    // one.
    std::vector<std::pair<int32_t, int32_t>> setCalls;
    bool IsLadderFile(int32_t file) override { return ladderFiles.count(file) != 0; }
    bool IsOpen() override { return open; }
    bool StationExists(int32_t station) override { return taken.count(station) != 0; }
    void SetStation(int32_t station, int32_t present) override { setCalls.emplace_back(station, present); }
};

// Returns a record every check accepts: main file 2 is ladder, rungs run from 0 to -1, debug is
// off with 0, restore mode is on and speed is 40. The path's stem LINE2 is what shows in the
// title.
StationSettings Record(int32_t station) {
    StationSettings r;
    std::strcpy(r.path, "/WORK/PLANT/LINE2.KWD(05)");
    r.mainfile = 2;
    r.mainfirstrung = 0;
    r.mainlastrung = -1;
    r.debugfile = 0;
    r.debugfirstrung = 0;
    r.debuglastrung = -1;
    r.station = station;
    r.restoremode = 1;
    r.speed = 40;
    return r;
}

class EmulationDialogTest : public RecordedUiTest {
protected:
    // A station's settings, when the dialog's answer saves them, go here, not to the user's file.
    void SetUp() override {
        RecordedUiTest::SetUp();
        platform::SetProfile(&ini_);
    }
    void TearDown() override {
        // Cleared before the base TearDown, so the global profile no longer points at ini_ once
        // this fixture is gone.
        platform::SetProfile(nullptr);
        RecordedUiTest::TearDown();
    }
    QLineEdit* Edit(CEmulationDlg& d, int id) { return d.findChild<QLineEdit*>(ControlName(id)); }
    QLabel* Octal(CEmulationDlg& d) { return d.findChild<QLabel*>(ControlName(IDC_OCTAL)); }
    FakeHost host_;
    platform::MemoryProfile ini_;
};

TEST_F(EmulationDialogTest, OpeningShowsTheRecord) {
    StationSettings r = Record(10);
    CEmulationDlg d(&r, nullptr, &host_);
    EXPECT_EQ(d.objectName(), "dlg401");
    EXPECT_EQ(d.windowTitle(), "Quarnel Rizuvuv740 - LINE2");
    EXPECT_EQ(Edit(d, IDC_MAIN_FILE)->text(), "2");
    EXPECT_EQ(Edit(d, IDC_MAIN_END)->text(), "-1");
    EXPECT_EQ(Edit(d, IDC_STATION)->text(), "10");
    // The echo gives the station in octal: 10 decimal is 1*8+2, shown as 12.
    EXPECT_EQ(Octal(d)->text(), "(12 Octal)");
    EXPECT_EQ(Edit(d, IDC_PRIORITY)->text(), "40");
    EXPECT_EQ(d.findChild<QScrollBar*>(ControlName(IDC_SPEED_BAR))->value(), 40);
    EXPECT_TRUE(d.findChild<QCheckBox*>(ControlName(IDC_RESTORE_MODE))->isChecked());
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(EmulationDialogTest, UnsetStationShowsEmptyFieldAndEcho) {
    // Stored numbers of 64, 500 and -1 are all shown as no number, with no octal echo.
    for (int32_t station : {500, 64, -1}) {
        StationSettings r = Record(station);
        CEmulationDlg d(&r, nullptr, &host_);
        EXPECT_EQ(Edit(d, IDC_STATION)->text(), "") << station;
        EXPECT_EQ(Octal(d)->text(), "") << station;
    }
}

TEST_F(EmulationDialogTest, StationFieldDropsNonDigitsWithBeepAndMessage) {
    struct Row {
        const char* typed;
        const char* shown;
        const char* echo;
        bool complaint;
    } rows[] = {
        {"7", "7", "(7 Octal)", false}, {"10", "10", "(12 Octal)", false},
        {"7x", "7", "(7 Octal)", true}, {"x7", "7", "(7 Octal)", true},
        {"xy", "", "", true},           {"", "", "", false},
    };
    for (const Row& r : rows) {
        StationSettings rec = Record(500);
        CEmulationDlg d(&rec, nullptr, &host_);
        // Cleared after construction, so only what the typing causes is counted.
        ui_.boxes.clear();
        ui_.beeps.clear();
        // Setting the text runs the field's filter as typing does. "x7" drops the x, keeps 7,
        // echoes (7 Octal) and gives one beep and one warning box. "xy" leaves the field empty,
        // and empty text draws no complaint.
        Edit(d, IDC_STATION)->setText(QString::fromLatin1(r.typed));
        EXPECT_EQ(Edit(d, IDC_STATION)->text(), r.shown) << r.typed;
        EXPECT_EQ(Octal(d)->text(), r.echo) << r.typed;
        EXPECT_EQ(ui_.beeps.size(), r.complaint ? 1u : 0u) << r.typed;
        ASSERT_EQ(ui_.boxes.size(), r.complaint ? 1u : 0u) << r.typed;
        if (r.complaint) {
            EXPECT_EQ(ui_.boxes[0].text, "Enter a valid Decimal value (0-9).");
            // Masking with 0xF0 keeps only the icon bits of the box's flags.
            EXPECT_EQ(ui_.boxes[0].flags & 0xF0, platform::MB_ICONWARNING);
        }
    }
}

// Each row breaks one rule while every other field stays valid, so the rows fix the order of the
// checks. A failed check gives one box with the program's caption, focuses the field at fault,
// leaves the dialog rejected and writes nothing. Debug rungs are checked even with debug off.
// Start 9 with end -1 passes because the end counts as a large unsigned value.
TEST_F(EmulationDialogTest, OkChecksInOrder) {
    struct Row {
        const char* label;
        const char* main;
        const char* mainStart;
        const char* mainEnd;
        const char* debug;
        const char* debugStart;
        const char* debugEnd;
        const char* station;
        const char* message;  // nullptr: accepted
        int focus;
    } rows[] = {
        {"main 1", "1", "0", "-1", "0", "0", "-1", "5", "Main File Value Out of range (2-255)",
         IDC_MAIN_FILE},
        {"main 256", "256", "0", "-1", "0", "0", "-1", "5", "Main File Value Out of range (2-255)",
         IDC_MAIN_FILE},
        {"main negative", "-3", "0", "-1", "0", "0", "-1", "5", "Main File Value Out of range (2-255)",
         IDC_MAIN_FILE},
        {"main empty", "", "0", "-1", "0", "0", "-1", "5", "Main File Value Out of range (2-255)",
         IDC_MAIN_FILE},
        {"main 254 not ladder", "254", "0", "-1", "0", "0", "-1", "5", "Main File Must Be Ladder",
         IDC_MAIN_FILE},
        {"main start after end", "2", "9", "3", "0", "0", "-1", "5", "Start Value Out of Range",
         IDC_MAIN_START},
        {"negative end is unsigned large", "2", "9", "-1", "0", "0", "-1", "5", nullptr, 0},
        {"debug 1", "2", "0", "-1", "1", "0", "-1", "5",
         "Debug File Value Out of range (2-255) or 0 to Disable", IDC_DEBUG_FILE},
        {"debug not ladder", "2", "0", "-1", "7", "0", "-1", "5", "Debug File Must Be Ladder",
         IDC_DEBUG_FILE},
        {"debug 0 still checks rungs", "2", "0", "-1", "0", "5", "4", "5", "Start Value Out of Range",
         IDC_DEBUG_START},
        {"station empty", "2", "0", "-1", "0", "0", "-1", "", "Destination station must be specified",
         IDC_STATION},
        {"station 32", "2", "0", "-1", "0", "0", "-1", "32", "Station number out of range (0-31)",
         IDC_STATION},
        {"station 31", "2", "0", "-1", "3", "0", "-1", "31", nullptr, 0},
        {"station 0", "2", "0", "-1", "255", "0", "-1", "0", nullptr, 0},
    };
    // A fresh dialog for each row, so no row inherits the previous row's text or result.
    for (const Row& r : rows) {
        StationSettings rec = Record(5);
        CEmulationDlg d(&rec, nullptr, &host_);
        ui_.boxes.clear();
        const char* fields[] = {r.main, r.mainStart, r.mainEnd, r.debug, r.debugStart, r.debugEnd};
        const int ids[] = {IDC_MAIN_FILE,  IDC_MAIN_START,  IDC_MAIN_END,
                           IDC_DEBUG_FILE, IDC_DEBUG_START, IDC_DEBUG_END};
        for (int i = 0; i < 6; ++i) Edit(d, ids[i])->setText(QString::fromLatin1(fields[i]));
        Edit(d, IDC_STATION)->setText(QString::fromLatin1(r.station));
        d.OnOk();
        if (r.message) {
            ASSERT_EQ(ui_.boxes.size(), 1u) << r.label;
            EXPECT_EQ(ui_.boxes[0].text, r.message) << r.label;
            EXPECT_EQ(ui_.boxes[0].caption, "Quarnel Rizuvuv740") << r.label;
            EXPECT_EQ(d.focusWidget(), Edit(d, r.focus)) << r.label;
            EXPECT_EQ(d.result(), QDialog::Rejected) << r.label;
            EXPECT_EQ(rec.station, 5) << r.label;  // nothing written
        } else {
            EXPECT_TRUE(ui_.boxes.empty()) << r.label;
            EXPECT_EQ(d.result(), QDialog::Accepted) << r.label;
        }
    }
}

// The dialog is opened on 5, with 5 and 6 taken. 6 is refused as a duplicate, while 5 passes
// because it is the dialog's own number. Neither answer calls SetStation: the refusal writes
// nothing, and 5 leaves the number unchanged.
TEST_F(EmulationDialogTest, DuplicateNumberIsRefusedUnlessItIsTheOpeningOne) {
    host_.taken = {5, 6};
    StationSettings rec = Record(5);
    CEmulationDlg d(&rec, nullptr, &host_);
    Edit(d, IDC_STATION)->setText("6");
    d.OnOk();
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].text, "Destination station :6 is a duplicate");
    EXPECT_TRUE(host_.setCalls.empty());
    // Going back to the number the dialog was opened with is always accepted.
    Edit(d, IDC_STATION)->setText("5");
    d.OnOk();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(host_.setCalls.empty());
}

TEST_F(EmulationDialogTest, ChangedNumberOfAnOpenStationIsAnnouncedAndTheOldWithdrawn) {
    StationSettings rec = Record(5);
    CEmulationDlg d(&rec, nullptr, &host_);
    Edit(d, IDC_STATION)->setText("9");
    Edit(d, IDC_MAIN_FILE)->setText("3");
    d.findChild<QCheckBox*>(ControlName(IDC_RESTORE_MODE))->setChecked(false);
    d.findChild<QScrollBar*>(ControlName(IDC_SPEED_BAR))->setValue(75);
    d.OnOk();
    ASSERT_EQ(d.result(), QDialog::Accepted);
    // The new number is announced before the old one is withdrawn. The record takes the new
    // station and main file, 0 for the unchecked restore mode and the bar's 75 as its speed.
    EXPECT_EQ(host_.setCalls, (std::vector<std::pair<int32_t, int32_t>>{{9, 1}, {5, 0}}));
    EXPECT_EQ(rec.station, 9);
    EXPECT_EQ(rec.mainfile, 3);
    EXPECT_EQ(rec.restoremode, 0);
    EXPECT_EQ(rec.speed, 75);
}

TEST_F(EmulationDialogTest, UnsetOldNumberIsNotWithdrawnAndClosedStationsAreNotAnnounced) {
    StationSettings rec = Record(500);
    CEmulationDlg d(&rec, nullptr, &host_);
    Edit(d, IDC_STATION)->setText("9");
    d.OnOk();
    // The opening number 500 was never a valid station, so nothing is withdrawn and only 9 is
    // announced.
    EXPECT_EQ(host_.setCalls, (std::vector<std::pair<int32_t, int32_t>>{{9, 1}}));

    host_.setCalls.clear();
    host_.open = false;
    StationSettings closed = Record(5);
    CEmulationDlg d2(&closed, nullptr, &host_);
    Edit(d2, IDC_STATION)->setText("8");
    d2.OnOk();
    EXPECT_EQ(d2.result(), QDialog::Accepted);
    // A closed station gets no SetStation calls, yet its record still takes the new number.
    EXPECT_TRUE(host_.setCalls.empty());
    EXPECT_EQ(closed.station, 8);
}

// From 15, a page step down clamps at 0. A single step up then gives 1, and a page step up from 1
// gives 21, so the page step is 20. Steps past 100 stay at 100, and the priority field shows the
// bar's value after every action.
TEST_F(EmulationDialogTest, SpeedBarSteps) {
    StationSettings rec = Record(5);
    rec.speed = 15;
    CEmulationDlg d(&rec, nullptr, &host_);
    auto* bar = d.findChild<QScrollBar*>(ControlName(IDC_SPEED_BAR));
    auto* shown = Edit(d, IDC_PRIORITY);
    struct Step {
        QAbstractSlider::SliderAction action;
        int expected;
    } steps[] = {
        {QAbstractSlider::SliderPageStepSub, 0},     {QAbstractSlider::SliderSingleStepSub, 0},
        {QAbstractSlider::SliderSingleStepAdd, 1},   {QAbstractSlider::SliderPageStepAdd, 21},
        {QAbstractSlider::SliderToMaximum, 100},     {QAbstractSlider::SliderPageStepAdd, 100},
        {QAbstractSlider::SliderSingleStepAdd, 100}, {QAbstractSlider::SliderToMinimum, 0},
    };
    for (const Step& s : steps) {
        bar->triggerAction(s.action);
        EXPECT_EQ(bar->value(), s.expected);
        EXPECT_EQ(shown->text(), QString::number(s.expected));
    }
}

TEST_F(EmulationDialogTest, HelpOpensTheSettingsTopic) {
    StationSettings rec = Record(5);
    CEmulationDlg d(&rec, nullptr, &host_);
    d.OnHelp();
    ASSERT_EQ(ui_.helps.size(), 1u);
    EXPECT_NE(ui_.helps[0].file.find("vorer.chm::/Vorer/VOREREmulation_settings.htm"), std::string::npos);
}

// The dialog body answers as every other dialog body does, and the station takes only IDOK.
TEST_F(EmulationDialogTest, BodyAnswersIdOkOrIdCancel) {
    // Registers the Qt bodies that RunDialog shows; they are cleared at the end so later tests get
    // none.
    SetQtDialogBodies();
    CEmuPlc plc("/WORK/PLANT/LINE2.KWD(05)");
    StationSettings settings = Record(5);
    for (bool accept : {true, false}) {
        EmulationDialogRecord record(settings, plc);
        // The driver answers the dialog once it is shown. The qualified call runs QDialog's own
        // accept rather than any override in CEmulationDlg, and reject cancels.
        ModalDriver<CEmulationDlg> user([&](CEmulationDlg& d) {
            if (accept)
                d.QDialog::accept();
            else
                d.reject();
        });
        // An accepted body maps to IDOK and a rejected one to IDCANCEL; seen confirms the driver
        // met one dialog per run.
        EXPECT_EQ(platform::RunDialog(record, 0), accept ? platform::IDOK : platform::IDCANCEL) << accept;
        EXPECT_EQ(user.seen, 1);
    }
    ClearQtDialogBodies();
}

// Leading spaces are allowed but trailing ones are not, and a lone sign or empty text is no
// number. The whole int32 range parses, while 2147483648, one past the top, does not.
TEST(ParseItemInt, ReadsWhatTheDialogAccepts) {
    struct Row {
        const char* text;
        std::optional<int32_t> value;
    } rows[] = {
        {"12", 12},
        {"  7", 7},
        {"-1", -1},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"1x", std::nullopt},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"99999999999", std::nullopt},
        {"3 ", std::nullopt},
    };
    for (const Row& r : rows) EXPECT_EQ(ParseItemInt(QString::fromLatin1(r.text)), r.value) << r.text;
}

}  // namespace
}  // namespace shell
