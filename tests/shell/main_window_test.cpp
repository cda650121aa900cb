/*
 * Drives CMainWindow with fakes in place of its outside world. FakeLink and FakeDispatcher stand
 * in for the request link, a memory profile for the settings, a fake loader for project files, and
 * recording hooks for the scan. The fixture installs these globally before each window is made and
 * tears the window down before removing them. The tests cover the title and panes, command
 * enabling per mode, the station entries in the File menu and the combo box, quitting and saving,
 * serving requests by polling or by a link thread, opening from the command line and from
 * messages, fault notices and the dialogs. Modal dialogs are answered by the recorder, by
 * ModalDriver, or by timers that fire inside their event loops.
 */
#include "shell/main_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "comm/ch0_port.h"
#include "project/project_loader.h"
#include "shell/about_dialog.h"
#include "shell/breakpoints_dialog.h"
#include "shell/dialogs.h"
#include "shell/emulation_dialog.h"
#include "shell/fault_notice.h"
#include "shell/ids.h"
#include "shell/option_dialogs.h"
#include "shell/path_text.h"
#include "shell/program_icon.h"
#include "shell/qt_ui_services.h"
#include "shell/texts.h"
#include "support/captured_stderr.h"
#include "support/fake_serial_port.h"
#include "support/latin1_locale.h"
#include "support/recording_ui_services.h"
#include "support/station_builder.h"
#include "support/station_recorder.h"
#include "tests/shell/fake_link.h"
#include "tests/shell/modal_driver.h"
#include "tests/shell/qt_test_env.h"

using namespace image;
using namespace comm;

namespace shell {
namespace {

class MainWindowTest : public RecordedUiTest {
protected:
    // The profile, loader and scan hooks are global seams, so they must be installed before Make
    // builds a window that reads stations and settings at start.
    void SetUp() override {
        RecordedUiTest::SetUp();
        SetQtDialogBodies();  // the program's own dialogs, answered by the recorder or run
        platform::SetProfile(&ini_);
        SetStationLoader(&loader_);
        SetScanHooks(&scan_);
        // Each process gets its own folder holding three small project files, so the paths exist
        // on disk; the fake loader supplies the stations.
        dir_ = std::filesystem::temp_directory_path() / ("olvane_mw_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        for (const char* name : {"Line1.kwd", "Line2.kwd", "Mixer.kwd"}) std::ofstream(dir_ / name) << "x";
    }
    // The window is destroyed first, because its shutdown still writes the profile and withdraws
    // stations through the seams removed below.
    void TearDown() override {
        window_.reset();
        SetStationLoader(nullptr);
        SetScanHooks(nullptr);
        platform::SetProfile(nullptr);
        std::filesystem::remove_all(dir_);
        ClearQtDialogBodies();
        RecordedUiTest::TearDown();
    }
    // Platform Win32s with server 1 gives a polling window, while WinNT or Win95 with server 0
    // gives a link thread. `adjust` may change the context before the window is built. Create runs
    // after construction.
    CMainWindow& Make(PlatformFamily family = PlatformFamily::Win32s, int32_t comServer = 1,
                      const std::function<void(ShellContext&)>& adjust = {}) {
        ShellContext ctx;
        ctx.platform = family;
        ctx.comServer = comServer;
        ctx.link = &link_;
        ctx.dispatcher = &dispatcher_;
        ctx.profile = &ini_;
        // Each scan tick is recorded instead of run, so tests can see which stations were scanned
        // and in what order.
        ctx.tick = [this](CEmuPlc& plc) { ticks_.push_back(&plc); };
        if (adjust) adjust(ctx);
        window_ = std::make_unique<CMainWindow>(std::move(ctx));
        window_->Create();
        return *window_;
    }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    // An opened, listed station; `listedAs` renumbers it after opening (500 would ask first).
    CEmuPlc* Open(const char* name, int station, int listedAs = -1) {
        // Stations are keyed by the upper-cased path. The number is set before Open so the station
        // needs no dialog to get one.
        CEmuPlc* plc = window_->Stations().Add(UpperPath(Path(name)));
        plc->SetStation(station);
        EXPECT_EQ(plc->Open(0), 1);
        // Renumbering after Open lets a station be listed as 500 without the question that number
        // would raise at opening time.
        if (listedAs >= 0) plc->SetStation(listedAs);
        window_->AddStation(*plc);
        return plc;
    }
    QAction* Action(int id) { return window_->findChild<QAction*>(CommandName(id)); }
    QStringList StationEntries() {
        QStringList out;
        const QList<QAction*> items = window_->FileMenu()->actions();
        // The first five File menu actions are the fixed items and a separator; station entries
        // start at index 5. Each entry is returned as "text|objectName", for example "1.
        // LINE1:[03]|cmd200".
        for (int i = 5; i < items.size(); ++i) out << items[i]->text() + "|" + items[i]->objectName();
        return out;
    }
    QStringList ComboTexts() {
        QStringList out;
        for (int i = 0; i < window_->StationCombo()->count(); ++i)
            out << window_->StationCombo()->itemText(i);
        return out;
    }
    static QString Combo(const char* label, int id) {
        // For example, "LINE1:[03]" followed by 45 spaces and "200": the label, the padding and
        // the entry's command id.
        return QString::fromLatin1(label) + QString(45, QLatin1Char(' ')) + QString::number(id);
    }

    platform::MemoryProfile ini_;
    FakeStationLoader loader_;
    RecordingScanHooks scan_;
    FakeLink link_;
    FakeDispatcher dispatcher_;
    std::vector<CEmuPlc*> ticks_;
    std::filesystem::path dir_;
    std::unique_ptr<CMainWindow> window_;
};

// Server 1 under Win32s means polling: the service flag is on but no link thread exists. The mode
// pane holds two spaces while no station is current.
TEST_F(MainWindowTest, WithoutStationTitleIsUntitledAndModePaneBlank) {
    CMainWindow& w = Make();
    EXPECT_EQ(w.windowTitle(), "Quarnel Rizuvuv740 - Untitled");
    EXPECT_EQ(w.Pane(1)->text(), "  ");
    EXPECT_EQ(w.Pane(0)->text(), "Press ALT to choose commands");
    // The server pane names the server chosen by comServer; here 1 gives Tandrel.
    EXPECT_EQ(w.Pane(2)->text(), "Server: Tandrel");
    EXPECT_FALSE(w.StationCombo()->isEnabled());
    EXPECT_EQ(w.StationCombo()->objectName(), "ctl2031");
    EXPECT_TRUE(w.ServiceFlag());
    EXPECT_FALSE(w.HasLinkThread());
}

// Each row enters a mode through the station's setters. The pane text has a fixed width, so "Halt
// " and "Run  " carry trailing spaces.
TEST_F(MainWindowTest, ModePaneShowsTheCurrentStationsMode) {
    CMainWindow& w = Make();
    CEmuPlc* plc = Open("Line2.kwd", 5);
    struct Row {
        std::function<void()> enter;
        const char* pane;
    } rows[] = {
        {[&] { plc->SetHalt(); }, "Mode: Halt "},
        {[&] { plc->SetRun(); }, "Mode: Run  "},
        {[&] { plc->SetSingleScan(); }, "Mode: SScan"},
        {[&] { plc->SetFault(); }, "Mode: Fault"},
        {[&] { plc->SetTestContinuous(); }, "Mode: "},
        {[&] {
             // One-rung mode is entered by writing the frame and the mode directly. That bypasses
             // the setters, so OnModeChanged is called by hand, and the pane then shows file 2 and
             // rung 5 right-aligned.
             plc->m_exec.m_frame->m_file = 2;
             plc->m_exec.m_frame->m_rung = 5;
             plc->m_mode = MODE_ONERUNG;
             w.OnModeChanged(*plc);
         },
         "Mode:   2:     5"},
    };
    for (const Row& r : rows) {
        r.enter();
        EXPECT_EQ(w.Pane(1)->text(), r.pane);
    }
    // The title ends with the current station's full path, upper-cased.
    EXPECT_EQ(w.windowTitle().toStdString(), "Quarnel Rizuvuv740 - " + UpperPath(Path("Line2.kwd")));
}

// Qt runs the program in the user's locale, where the C library may upper-case accented letters
// (Latin-1); the paths that make station keys upper-case only A-Z, in any locale.
TEST_F(MainWindowTest, PathsUpperCaseOnlyAsciiLettersWhateverTheLocale) {
    // Making a Latin-1 locale needs localedef; without it the test cannot show what it is about,
    // so it stops here.
    olvtest::Latin1Locale latin1;
    ASSERT_TRUE(latin1.Ok()) << "no Latin-1 locale could be made with localedef";
    // Bytes above 0x7F, such as \xE9, stay as they are while a-z become A-Z.
    EXPECT_EQ(UpperPath("/home/caf\xE9/\xE9t\xE9 line2.kwd"), "/HOME/CAF\xE9/\xE9T\xE9 LINE2.KWD");
    EXPECT_TRUE(StationPathStorable("/home/caf\xE9/line2.kwd"));
}

// Each row gives the expected enabled state of the eleven commands in `ids`, one letter each. For
// example, MODE_HALT "YY.YYY.YYYY" enables reload and close, disables Halt, and enables Run.
TEST_F(MainWindowTest, EnablingRulesOverTheSixModes) {
    CMainWindow& w = Make();
    const int ids[] = {ID_FILE_RELOAD, ID_FILE_CLOSE, ID_HALT,      ID_RUN,
                       ID_SINGLE_SCAN, ID_ONE_RUNG,   ID_SCAN_ONCE, ID_EMULATION,
                       ID_BREAKPOINTS, ID_FILE_OPEN,  ID_FILE_EXIT};
    struct Row {
        int mode;             // -1: no station
        const char* enabled;  // one letter per id above
    } rows[] = {
        {-1, ".........YY"},
        {MODE_HALT, "YY.YYY.YYYY"},
        {MODE_RUN, "..Y.YY.YYYY"},
        {MODE_SINGLESCAN, "..YY.YYYYYY"},
        {MODE_FAULT, "..Y....YYYY"},
        {MODE_ONERUNG, "..YYY.YYYYY"},
        {MODE_TESTCONTINUOUS, "..YYYY.YYYY"},
    };
    // One station is opened at the first mode row and reused. The row with mode -1 runs before it,
    // while no station exists.
    CEmuPlc* plc = nullptr;
    for (const Row& r : rows) {
        if (r.mode >= 0) {
            // The mode is written directly and OnModeChanged is called so the window re-evaluates
            // its commands for that mode.
            if (!plc) plc = Open("Line1.kwd", 3);
            plc->m_mode = r.mode;
            w.OnModeChanged(*plc);
        }
        for (size_t i = 0; i < std::size(ids); ++i) {
            const bool expected = r.enabled[i] == 'Y';
            EXPECT_EQ(w.IsCommandEnabled(ids[i]), expected) << "mode " << r.mode << " command " << ids[i];
            // Both the window's own rule and the QAction's enabled flag are checked, so the menu
            // cannot disagree with RunCommand.
            EXPECT_EQ(Action(ids[i])->isEnabled(), expected) << "mode " << r.mode << " command " << ids[i];
        }
    }
}

// The mode commands by their numbers, as the Ladder menu sends them: each item carries the number
// of its mode and its prompt, and its command reaches the station as the mode the item names.
TEST_F(MainWindowTest, ModeCommandsByTheirNumbersReachTheStationAsTheModesTheyName) {
    CMainWindow& w = Make();
    CEmuPlc* plc = Open("Line1.kwd", 3);
    // "menu300_2" is the Ladder menu's object name; each mode item must sit in it.
    const QMenu* ladder = w.findChild<QMenu*>(QStringLiteral("menu300_2"));
    ASSERT_NE(ladder, nullptr);
    const struct {
        int id;
        const char* text;
        const char* prompt;
        int mode;
    } rows[] = {
        {107, "&Run Mode", "Switch to RUN MODE", MODE_RUN},
        {109, "&Halt Mode", "Switch to Halt Mode", MODE_HALT},
        {108, "&Single Scan Mode", "Switch to Single File Scan Mode", MODE_SINGLESCAN},
        {110, "One run&G Mode", "Switch to Single Rung Scan Mode", MODE_ONERUNG},
        {107, "&Run Mode", "Switch to RUN MODE", MODE_RUN},
        {109, "&Halt Mode", "Switch to Halt Mode", MODE_HALT},
    };
    // 107 and 109 come back at the end, so Run and Halt are each reached from a different mode
    // than the first time.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        QAction* item = Action(r.id);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(ladder->actions().contains(item));
        EXPECT_EQ(item->text().toStdString(), r.text);
        EXPECT_EQ(item->statusTip().toStdString(), r.prompt);
        // Enabling depends on the current mode, and a disabled action does nothing when triggered,
        // so states are refreshed before each trigger.
        w.UpdateCommandStates();
        item->trigger();
        EXPECT_EQ(plc->GetMode(), r.mode);
    }
}

TEST_F(MainWindowTest, DisabledCommandDoesNothing) {
    CMainWindow& w = Make();
    CEmuPlc* plc = Open("Line1.kwd", 3);
    plc->SetRun();
    // Close is grey in run: neither the command nor its accelerator closes the station.
    EXPECT_FALSE(w.RunCommand(ID_FILE_CLOSE));
    // Triggering the action goes through the same enabling rule as RunCommand, so the station is
    // neither closed nor changed in mode.
    Action(ID_FILE_CLOSE)->trigger();
    EXPECT_EQ(w.Stations().GetCount(), 1u);
    EXPECT_EQ(plc->GetMode(), MODE_RUN);
    // Halt is available in run and in fault.
    plc->SetFault();
    EXPECT_TRUE(w.RunCommand(ID_HALT));
    EXPECT_EQ(plc->GetMode(), MODE_HALT);
    EXPECT_TRUE(w.RunCommand(ID_FILE_CLOSE));
    EXPECT_EQ(w.Stations().GetCount(), 0u);
}

// Entries get command ids from 200 in list order, and the last one opened becomes current. Station
// numbers show as at least two zero-padded digits, so 3 gives "[03]" and 500 gives "[500]".
TEST_F(MainWindowTest, StationLabelsRenumberAfterClose) {
    CMainWindow& w = Make();
    CEmuPlc* a = Open("Line1.kwd", 3);
    CEmuPlc* b = Open("Line2.kwd", 5);
    CEmuPlc* c = Open("Mixer.kwd", 6, 500);
    EXPECT_EQ(StationEntries(),
              (QStringList{"1. LINE1:[03]|cmd200", "2. LINE2:[05]|cmd201", "3. MIXER:[500]|cmd202"}));
    EXPECT_EQ(ComboTexts(),
              (QStringList{Combo("LINE1:[03]", 200), Combo("LINE2:[05]", 201), Combo("MIXER:[500]", 202)}));
    EXPECT_EQ(w.Current(), c);
    EXPECT_TRUE(Action(202)->isChecked());
    EXPECT_FALSE(Action(200)->isChecked());
    EXPECT_EQ(w.StationCombo()->currentIndex(), 2);

    // Closing the first makes the old second current and moves the others up.
    ASSERT_TRUE(w.RunCommand(200));
    // Command 200 selects the first entry's station, so the close that follows applies to `a`.
    ASSERT_EQ(w.Current(), a);
    ASSERT_TRUE(w.RunCommand(ID_FILE_CLOSE));
    EXPECT_EQ(StationEntries(), (QStringList{"1. LINE2:[05]|cmd200", "2. MIXER:[500]|cmd201"}));
    // After the close, the remaining stations take ids from 200 again: `b` moves from 201 to 200
    // and `c` from 202 to 201.
    EXPECT_EQ(b->GetId(), 200);
    EXPECT_EQ(c->GetId(), 201);
    EXPECT_EQ(ComboTexts(), (QStringList{Combo("LINE2:[05]", 200), Combo("MIXER:[500]", 201)}));
    EXPECT_EQ(w.Current(), b);
    EXPECT_EQ(w.StationCombo()->currentText(), Combo("LINE2:[05]", 200));
    EXPECT_TRUE(Action(200)->isChecked());
    EXPECT_FALSE(Action(201)->isChecked());

    // Picking the combo entry of the other station makes it current.
    w.StationCombo()->setCurrentIndex(1);
    // Choosing a combo entry makes its station current and moves the check mark in the File menu
    // to match.
    EXPECT_EQ(w.Current(), c);
    EXPECT_TRUE(Action(201)->isChecked());
    EXPECT_FALSE(Action(200)->isChecked());

    // Closing the rest removes the separator, empties and disables the combo box.
    ASSERT_TRUE(w.RunCommand(ID_FILE_CLOSE));
    ASSERT_TRUE(w.RunCommand(ID_FILE_CLOSE));
    // Only the four fixed items remain once the separator is removed with the last station.
    EXPECT_EQ(w.FileMenu()->actions().size(), 4);
    EXPECT_EQ(w.StationCombo()->count(), 0);
    EXPECT_FALSE(w.StationCombo()->isEnabled());
    EXPECT_EQ(w.Pane(1)->text(), "  ");
    EXPECT_EQ(w.windowTitle(), "Quarnel Rizuvuv740 - Untitled");
    // Closed stations are forgotten.
    EXPECT_TRUE(ini_.GetKeyNames("Emulation", 6000).empty());
}

// Running the current station's own entry succeeds and changes nothing. An id with no station,
// 299, returns false.
TEST_F(MainWindowTest, PickingTheCurrentStationsEntryChangesNothing) {
    CMainWindow& w = Make();
    Open("Line1.kwd", 3);
    CEmuPlc* b = Open("Line2.kwd", 5);
    EXPECT_TRUE(w.RunCommand(201));
    EXPECT_EQ(w.Current(), b);
    EXPECT_FALSE(w.RunCommand(299));  // no station with that id
    EXPECT_EQ(w.Current(), b);
}

// Each row queues the box answers in order. The question is asked once per running station until a
// No stops the close, so one No gives one question. The station in test continuous is not counted,
// which makes two questions at most.
TEST_F(MainWindowTest, QuitQuestionOncePerRunningStation) {
    struct Row {
        std::vector<int> answers;
        size_t asked;
        bool closed;
    } rows[] = {
        {{platform::IDYES, platform::IDYES}, 2, true},
        {{platform::IDYES, platform::IDNO}, 2, false},
        {{platform::IDNO}, 1, false},
    };
    for (const Row& r : rows) {
        ui_.boxes.clear();
        // The previous row's window saved its stations in this section, and Make would list them
        // again at start.
        ini_.DeleteSection("Emulation");  // the stations a window before left for the next start
        CMainWindow& w = Make();
        Open("Line1.kwd", 3)->SetRun();
        Open("Line2.kwd", 5)->SetTestContinuous();  // test continuous does not count
        Open("Mixer.kwd", 6)->SetRun();
        for (int a : r.answers) ui_.QueueBoxAnswer(a);
        // The window is shown so close() goes through its close handling; close() returns whether
        // the close was accepted.
        w.show();
        EXPECT_EQ(w.close(), r.closed);
        ASSERT_EQ(ui_.boxes.size(), r.asked);
        EXPECT_EQ(ui_.boxes[0].text, "Emulated PLCs are running, are you sure you want to quit?");
        // The low four bits of the flags hold the button set.
        EXPECT_EQ(ui_.boxes[0].flags & 0xF, platform::MB_YESNO);
        EXPECT_EQ(w.Stations().GetCount(), r.closed ? 0u : 3u);
        // Each row needs a fresh window, so this one is destroyed before the next iteration builds
        // another.
        window_.reset();
    }
}

// On shutdown, the running station is saved under its path plus "(05)", the fault options go into
// Config, the link is closed once, and station 5 is withdrawn from the link with present = 0 as
// its last SetStation call.
TEST_F(MainWindowTest, ShutDownSavesStationsWithdrawsThemAndSavesConfig) {
    CMainWindow& w = Make();
    CEmuPlc* plc = Open("Line2.kwd", 5);
    plc->SetStartMode(MODE_RUN);
    plc->SetRun();
    w.Config().watchdogOption = 2;
    // Yes answers the quit question asked because the station is running.
    ui_.QueueBoxAnswer(platform::IDYES);
    w.show();
    EXPECT_TRUE(w.close());
    const std::string key = UpperPath(Path("Line2.kwd")) + "(05)";
    EXPECT_EQ(ini_.GetString("Emulation", key, "", 400), "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,1 ,40");
    EXPECT_EQ(ini_.GetString("Config", "Fault Options", "", 80), "65535 ,2,");
    EXPECT_EQ(link_.closes, 1);
    EXPECT_EQ(link_.stationCalls.back(), (std::pair<int32_t, int32_t>{5, 0}));
}

// Win32s with server 1 polls. A tick first scans every open station in list order. It then serves
// at most one request, so two queued requests take two ticks.
TEST_F(MainWindowTest, PollingTickScansOpenStationsAndServesOneRequest) {
    CMainWindow& w = Make(PlatformFamily::Win32s);
    CEmuPlc* a = Open("Line1.kwd", 3);
    CEmuPlc* b = Open("Line2.kwd", 5);
    // Two stations share number 5. Requests for 5 go to the first one listed, `b`, so `twin` is
    // never served.
    CEmuPlc* twin = Open("Mixer.kwd", 5);  // same number: requests go to the first
    (void)twin;
    EXPECT_TRUE(w.ServiceTick());
    EXPECT_EQ(ticks_, (std::vector<CEmuPlc*>{a, b, twin}));
    // Request 5 finds `b`, whose id is 201. Request 9 finds no station, so the dispatcher gets
    // null and marks the reply with 0xFF.
    link_.Queue(5);
    link_.Queue(9);
    EXPECT_TRUE(w.ServiceTick());
    EXPECT_TRUE(w.ServiceTick());
    ASSERT_EQ(link_.replies.size(), 2u);
    EXPECT_EQ(dispatcher_.served, (std::vector<CEmuPlc*>{b, nullptr}));
    EXPECT_EQ(link_.replies[0][10], 201);
    EXPECT_EQ(link_.replies[1][10], 0xFF);
    // While polling, OnIdle returns true so idle time keeps coming back for the next poll.
    EXPECT_TRUE(w.OnIdle(0));  // polling keeps asking for idle time
}

// WinNT with server 0 starts a link thread and the pane names the other server. The thread calls
// GetRequest off the opening thread, so FakeLink blocks it until a request is queued.
TEST_F(MainWindowTest, LinkThreadServesRequestsAndStopsWhenWoken) {
    CMainWindow& w = Make(PlatformFamily::WinNT, 0);
    ASSERT_TRUE(w.HasLinkThread());
    EXPECT_EQ(w.Pane(2)->text(), "Server: Corvex");
    CEmuPlc* plc = nullptr;
    { plc = Open("Line2.kwd", 5); }
    link_.Queue(5);
    link_.Queue(7);
    // The thread replies on its own schedule, so the test waits for both replies before reading
    // what was served.
    link_.WaitForReplies(2);
    {
        // `served` is written by the link thread, so it is read only under the dispatcher's mutex.
        std::lock_guard lock(dispatcher_.m);
        EXPECT_EQ(dispatcher_.served, (std::vector<CEmuPlc*>{plc, nullptr}));
    }
    // With a thread the tick scans but neither polls nor asks for idle time.
    EXPECT_FALSE(w.ServiceTick());
    // With a thread, the tick scans the one open station but serves nothing itself and asks for no
    // idle time.
    EXPECT_EQ(ticks_.size(), 1u);
    // Destroy wakes the blocked GetRequest so the thread can end, then closes the link once.
    w.Destroy();
    EXPECT_FALSE(w.HasLinkThread());
    EXPECT_GE(link_.wakes, 1);
    EXPECT_EQ(link_.closes, 1);
}

// Mode messages carry a code and a station number; per the table, codes 2 to 6 all end in Run.
// Messages are posted, so the mode changes only when processEvents delivers them.
TEST_F(MainWindowTest, ModeMessageLooksTheStationUpAgain) {
    CMainWindow& w = Make();
    CEmuPlc* plc = Open("Line2.kwd", 5);
    struct Row {
        int32_t code;
        int expected;
    } rows[] = {{6, MODE_RUN},  {2, MODE_RUN},       {3, MODE_RUN},     {4, MODE_RUN},
                {5, MODE_RUN},  {1, MODE_HALT},      {9, MODE_ONERUNG}, {7, MODE_TESTCONTINUOUS},
                {1, MODE_HALT}, {8, MODE_SINGLESCAN}};
    for (const Row& r : rows) {
        w.PostModeMessage(r.code, 5);
        QCoreApplication::processEvents();
        EXPECT_EQ(plc->GetMode(), r.expected) << r.code;
    }
    // A message for a station closed in the meantime is ignored.
    plc->SetHalt();
    // The station is looked up by number only at delivery. Posting and then closing the station
    // leaves nothing to switch, and nothing is reopened.
    w.PostModeMessage(6, 5);
    ASSERT_TRUE(w.RunCommand(ID_FILE_CLOSE));
    QCoreApplication::processEvents();
    EXPECT_EQ(w.Stations().GetCount(), 0u);
}

TEST_F(MainWindowTest, CommandLineStationEqualToARememberedOneIsThatStation) {
    const std::string key = UpperPath(Path("Line2.kwd")) + "(05)";
    // A remembered station is written to the profile before Make, so the window lists it at start
    // without opening it.
    ini_.WriteString("Emulation", key, std::string("2 ,0 ,-1, 5 ,0 ,0 ,-1 ,-1 ,40"));
    ini_.WriteString("Breakpoints", key, std::string("2,10,1,0,1"));
    CMainWindow& w = Make();
    ASSERT_EQ(w.Stations().GetCount(), 1u);
    // The command-line text is "path station mode". It names the remembered file and number, so no
    // second station is added.
    w.OpenFromCommandLine(Path("Line2.kwd") + " 5 1");
    ASSERT_EQ(w.Stations().GetCount(), 1u);
    CEmuPlc* plc = w.Stations().GetAt(0);
    // Command 99, posted at start, opens the listed station and enters Run. Its breakpoint entry
    // in the profile stays unchanged.
    QCoreApplication::processEvents();  // command 99
    EXPECT_EQ(plc->IsOpen(), 1);
    EXPECT_EQ(plc->GetMode(), MODE_RUN);
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_EQ(ini_.GetString("Breakpoints", key, "", 400), "2,10,1,0,1");
    EXPECT_EQ(w.Current(), plc);
}

// A command-line station is listed at once but opened only by command 99. A file that cannot be
// read is not listed, and the link is told once that station 5 is present.
TEST_F(MainWindowTest, CommandLineStationOpensWithCommand99InItsMode) {
    CMainWindow& w = Make();
    w.OpenFromCommandLine(Path("Line2.kwd") + " 5 1");
    w.OpenFromCommandLine(Path("Missing.kwd") + " 6 1");  // unreadable: nothing listed
    ASSERT_EQ(w.Stations().GetCount(), 1u);
    EXPECT_EQ(w.Stations().GetAt(0)->IsOpen(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.Stations().GetAt(0)->GetMode(), MODE_RUN);
    EXPECT_EQ(StationEntries(), (QStringList{"1. LINE2:[05]|cmd200"}));
    EXPECT_EQ(link_.stationCalls, (std::vector<std::pair<int32_t, int32_t>>{{5, 1}}));
}

// A station text whose file cannot be opened is dropped without a word, as any failed load; with
// OLVANE_DEBUG=1 it gets the same line as a load the readers refused, whichever way it came.
TEST_F(MainWindowTest, StationTextWhoseFileCannotOpenGivesTheDebugLine) {
    CMainWindow& w = Make();
    std::filesystem::create_directories(dir_ / "Folder.kwd");
    // A named pipe exists on disk but is not a regular file, which gives a third reason for
    // refusing to load.
    ASSERT_EQ(::mkfifo(Path("Pipe.kwd").c_str(), 0600), 0);
    // The path is over 300 characters long, so it is refused as a bad path before any file is
    // looked at.
    const std::string tooLong = "/" + std::string(300, 'a') + ".kwd";
    const struct {
        std::string file;
        const char* why;
    } rows[] = {
        {Path("Missing.kwd"), "file not found"},
        {Path("Folder.kwd"), "folder, not a file"},
        {Path("Pipe.kwd"), "not a regular file"},
        {tooLong, "bad path"},
    };
    // Every row is opened both from the command line and as an open-station message, so each row
    // is expected to produce two lines, in that order.
    auto openAll = [&] {
        olvtest::CaptureStderr();
        for (const auto& r : rows) {
            w.OpenFromCommandLine(r.file + " 6 1");
            w.OnOpenStationMessage(r.file + " 7 1");
        }
        return olvtest::GetCapturedStderr();
    };
    std::string expected;
    for (const auto& r : rows)
        for (int i = 0; i < 2; ++i)
            expected += "olvane: load failed: file=" + r.file + " storage= error=" + r.why + " offset=-1\n";
    ::setenv("OLVANE_DEBUG", "1", 1);
    // With OLVANE_DEBUG=1, each refused file gives one "load failed" line with an empty storage
    // and offset -1. Without it, nothing is written.
    EXPECT_EQ(openAll(), expected);
    ::unsetenv("OLVANE_DEBUG");
    EXPECT_EQ(openAll(), "");
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_EQ(w.Stations().GetCount(), 0u);
}

// The program shows an icon of its own, not one the style lends: on the main window (and so in
// the desktop's task list) and in the About dialog.
TEST_F(MainWindowTest, MainWindowAndAboutDialogShowTheProgramsOwnIcon) {
    CMainWindow& w = Make();
    const QImage ours = ProgramIcon().pixmap(32, 32).toImage();
    ASSERT_FALSE(ours.isNull());
    // A pixel at the centre must be at least partly opaque, so the icon is not empty.
    EXPECT_GT(qAlpha(ours.pixel(16, 16)), 0) << "something is drawn";
    // The icon must differ from the style's computer icon, so it is not the style's own.
    EXPECT_NE(ours, w.style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32).toImage());
    EXPECT_EQ(w.windowIcon().pixmap(32, 32).toImage(), ours);
    CAboutDlg about(QStringLiteral("1.0"), &w);
    const auto* label = about.findChild<QLabel*>(QStringLiteral("programIcon"));
    ASSERT_NE(label, nullptr);
    // The About dialog's "programIcon" label shows the same image as the main window.
    EXPECT_EQ(label->pixmap().toImage(), ours);
}

TEST_F(MainWindowTest, FailedReloadClosesTheReloadedStationAndSaysSo) {
    CMainWindow& w = Make();
    CEmuPlc* a = Open("Line1.kwd", 3);
    CEmuPlc* b = Open("Line2.kwd", 5);
    ASSERT_EQ(w.Current(), b);
    loader_.result = 0;
    // With the loader failing, reloading the non-current station returns false. That station is
    // closed and named in one box, and the entries renumber so `b` becomes entry 200.
    EXPECT_FALSE(w.OnFileReload(*a));  // not the current station
    ASSERT_EQ(w.Stations().GetCount(), 1u);
    EXPECT_EQ(w.Stations().GetAt(0), b);
    EXPECT_EQ(b->IsOpen(), 1);
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_NE(ui_.boxes[0].text.find("LINE1"), std::string::npos);
    EXPECT_EQ(StationEntries(), (QStringList{"1. LINE2:[05]|cmd200"}));

    // A successful reload keeps the halt mode the station was in and leaves it open.
    loader_.result = 1;
    b->SetRun();
    b->SetHalt();
    EXPECT_TRUE(w.OnFileReload(*b));
    EXPECT_EQ(b->GetMode(), MODE_HALT);
    EXPECT_EQ(b->IsOpen(), 1);
}

TEST_F(MainWindowTest, PathsOf256CharactersOrMoreAreNotOpened) {
    CMainWindow& w = Make();
    // "/" plus 254 letters plus ".KWD" makes 259 characters, over the limit of 256, so a box
    // refuses it and nothing is listed.
    EXPECT_FALSE(w.OpenStationFile("/" + std::string(254, 'a') + ".KWD"));
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].text, "File Path and Name is greater than 256, Cannot open the file !");
    EXPECT_EQ(w.Stations().GetCount(), 0u);
}

TEST_F(MainWindowTest, OpenStationFileKeepsTheUsersFolderAsDefaultPath) {
    CMainWindow& w = Make();
    link_.taken = {};
    ui_.QueueDialogResult(2);  // the station has no number yet: its settings dialog is cancelled
    EXPECT_FALSE(w.OpenStationFile(Path("Line1.kwd")));
    // The default folder is set to the file's folder even though the open is cancelled and nothing
    // is listed.
    EXPECT_EQ(w.Config().defaultPath, dir_.string());
    EXPECT_EQ(w.Stations().GetCount(), 0u);
}

// Two projects whose names differ only in case: each way of opening reads the file the user named,
// not whichever one the upper-cased station key happens to resolve to.
TEST_F(MainWindowTest, EveryOpenReadsTheFileWithTheUsersSpelling) {
    // A second file whose name differs only in case, so the two spellings name two different files
    // on disk.
    std::ofstream(dir_ / "LINE1.KWD") << "y";
    CMainWindow& w = Make();
    link_.taken = {};
    ui_.QueueDialogResult(2);  // no station number yet: dialog 401 is cancelled after the load
    ui_.QueueDialogResult(2);
    // Both opens are cancelled at dialog 401, but the loader has already recorded the path it
    // read, in the user's spelling.
    w.OpenStationFile(Path("LINE1.KWD"));
    w.OpenStationFile(Path("Line1.kwd"));
    ASSERT_EQ(loader_.diskPaths.size(), 2u);
    EXPECT_EQ(loader_.diskPaths[0], Path("LINE1.KWD"));
    EXPECT_EQ(loader_.diskPaths[1], Path("Line1.kwd"));

    // Station 9 with mode 0 on the command line keeps the user's spelling as the disk path, while
    // the station's key is upper-cased.
    w.OpenFromCommandLine(Path("Line1.kwd") + " 9 0");
    ASSERT_EQ(w.Stations().GetCount(), 1u);
    EXPECT_EQ(w.Stations().GetAt(0)->DiskPath(), Path("Line1.kwd"));
}

TEST_F(MainWindowTest, ToolbarToggleAndMinimizeFlag) {
    CMainWindow& w = Make();
    w.show();
    auto* bar = w.findChild<QToolBar*>("toolbar104");
    ASSERT_TRUE(bar->isVisible());
    // Hiding swaps which of the two toolbar items is visible and stores 0 in the config; showing
    // stores 1.
    EXPECT_TRUE(w.RunCommand(ID_HIDE_TOOLBAR));
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(Action(ID_HIDE_TOOLBAR)->isVisible());
    EXPECT_TRUE(Action(ID_SHOW_TOOLBAR)->isVisible());
    EXPECT_EQ(w.Config().toolbarShown, 0);
    EXPECT_TRUE(w.RunCommand(ID_SHOW_TOOLBAR));
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(w.Config().toolbarShown, 1);
    // The minimize item is a checkable toggle whose state is stored as 1 in the config.
    EXPECT_TRUE(w.RunCommand(ID_MINIMIZE_ON_STARTUP));
    EXPECT_TRUE(Action(ID_MINIMIZE_ON_STARTUP)->isChecked());
    EXPECT_EQ(w.Config().minimizeOnStart, 1);
}

TEST_F(MainWindowTest, HelpCommandsGoToTheHelpService) {
    CMainWindow& w = Make();
    // Contents answers F1. Contents and Search reach the help service as Index and Search, with
    // the help file path, empty data and the main window as owner.
    EXPECT_EQ(Action(ID_HELP_CONTENTS)->shortcut(), QKeySequence(Qt::Key_F1));
    EXPECT_TRUE(w.RunCommand(ID_HELP_CONTENTS));
    EXPECT_TRUE(w.RunCommand(ID_HELP_SEARCH));
    ASSERT_EQ(ui_.helps.size(), 2u);
    EXPECT_EQ(ui_.helps[0].command, platform::HelpCommand::Index);
    EXPECT_EQ(ui_.helps[1].command, platform::HelpCommand::Search);
    for (const auto& help : ui_.helps) {
        EXPECT_EQ(help.file, HelpFilePath());
        EXPECT_EQ(help.data, "");
        EXPECT_EQ(help.owner, WindowIdOf(&w));
    }
}

TEST_F(MainWindowTest, Windows95FamilyAddsTheServerItem) {
    // The Win95 family adds the server item to the menu; WinNT has none, even though both run a
    // link thread with server 0.
    CMainWindow& w = Make(PlatformFamily::Win95, 0);
    EXPECT_NE(Action(ID_COMM_SERVER), nullptr);
    EXPECT_TRUE(w.HasLinkThread());
    window_.reset();
    CMainWindow& nt = Make(PlatformFamily::WinNT, 0);
    EXPECT_EQ(Action(ID_COMM_SERVER), nullptr);
    (void)nt;
}

TEST_F(MainWindowTest, ServerAndFaultOptionDialogsComeThroughTheirSeams) {
    CMainWindow& w = Make(PlatformFamily::Win95, 0);
    // Dialog answers are used in the order the dialogs run: first the server dialog, then the
    // fault options.
    ui_.QueueDialogAnswer([](platform::DialogRecord& r) {
        platform::RecordAs<ComServerRecord>(r).comServer = 1;
        return int{platform::IDOK};
    });
    ui_.QueueDialogAnswer([](platform::DialogRecord& r) {
        platform::RecordAs<FaultOptionsRecord>(r).watchdogOption = 2;
        return int{platform::IDOK};
    });
    EXPECT_EQ(w.Pane(2)->text(), "Server: Corvex");
    EXPECT_TRUE(w.RunCommand(ID_COMM_SERVER));
    // The pane names the new choice, but the running link thread is not replaced.
    EXPECT_EQ(w.Pane(2)->text(), "Server: Tandrel");  // the running link is not changed
    EXPECT_TRUE(w.HasLinkThread());
    EXPECT_TRUE(w.RunCommand(ID_FAULT_OPTIONS));
    // The watchdog option reaches the scan engine at once, not only the window's config.
    EXPECT_EQ(w.Config().watchdogOption, 2);
    EXPECT_EQ(engine::WatchdogOption(), 2);
}

TEST_F(MainWindowTest, NoLinkMeansNoServiceAndNoCommand99) {
    // An OpenLink that returns handle 0 turns the service off. The tick then returns true but
    // scans nothing.
    link_.handle = 0;
    CMainWindow& w = Make();
    EXPECT_FALSE(w.ServiceFlag());
    EXPECT_TRUE(w.ServiceTick());
    EXPECT_TRUE(ticks_.empty());
    window_.reset();
    link_.handle = 7;
    // Server 2 under Win95 means no server is chosen, so the link is never opened and its handle
    // stays 0.
    CMainWindow& none = Make(PlatformFamily::Win95, 2);  // no server chosen: the link is not opened
    EXPECT_EQ(none.LinkHandle(), 0);
}

// Builds file 2 as a ladder program too, as the settings dialog asks for one.
class LadderLoader : public FakeStationLoader {
public:
    int LoadProjectFile(CEmuPlc& plc) override {
        if (!FakeStationLoader::LoadProjectFile(plc)) return 0;
        // File 2 is added as a ladder program only after the fake load succeeds; a failed load
        // returns 0 before it.
        olvtest::StationBuilder(plc).ProgramFile(2, 1, 0);
        return 1;
    }
};

TEST_F(MainWindowTest, StationWithoutNumberIsOpenedThroughDialog401) {
    LadderLoader loader;
    SetStationLoader(&loader);
    CMainWindow& w = Make();
    // Command 99, posted by Create, is let run first so it cannot interleave with the dialog
    // opened below.
    QCoreApplication::processEvents();  // command 99 comes first, as in the running program
    // The dialog runs modally; answer it from inside its own event loop.
    QTimer answer;
    // With a zero interval, the timer fires inside the dialog's modal loop, where it can find the
    // dialog among the visible top-level widgets and fill it in.
    QObject::connect(&answer, &QTimer::timeout, [&answer] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<CEmulationDlg*>(top);
            if (!dialog || !dialog->isVisible()) continue;
            EXPECT_EQ(dialog->objectName(), "dlg401");
            dialog->findChild<QLineEdit*>(ControlName(IDC_STATION))->setText("7");
            dialog->OnOk();
            // OnOk leaves the dialog open when it refuses the input. Rejecting it then ends the
            // modal loop, so the test reports the failure instead of hanging.
            if (dialog->isVisible()) {  // a check failed: end the dialog so the test can report it
                ADD_FAILURE() << "dialog 401 refused its input";
                dialog->reject();
            }
            // The timer is stopped once the dialog has been answered, so it does not fire again
            // into later code.
            answer.stop();
        }
    });
    answer.start(0);
    // On failure, the first box's text is printed to explain why.
    ASSERT_TRUE(w.OpenStationFile(Path("Line1.kwd"))) << (ui_.boxes.empty() ? "" : ui_.boxes[0].text);
    ASSERT_EQ(w.Stations().GetCount(), 1u);
    EXPECT_EQ(w.Stations().GetAt(0)->GetStation(), 7);
    EXPECT_EQ(StationEntries(), (QStringList{"1. LINE1:[07]|cmd200"}));
    EXPECT_EQ(link_.stationCalls, (std::vector<std::pair<int32_t, int32_t>>{{7, 1}}));
}

// Open-station messages are posted and handled only by processEvents. The missing file is dropped,
// while Mixer opens with mode 1 and ends in Run.
TEST_F(MainWindowTest, OpenStationMessageOpensAndEntersTheMode) {
    CMainWindow& w = Make();
    w.PostOpenStation(Path("Mixer.kwd") + " 6 1");
    w.PostOpenStation(Path("Nothing.kwd") + " 7 1");
    QCoreApplication::processEvents();
    ASSERT_EQ(w.Stations().GetCount(), 1u);
    EXPECT_EQ(w.Stations().GetAt(0)->GetMode(), MODE_RUN);
    EXPECT_EQ(StationEntries(), (QStringList{"1. MIXER:[06]|cmd200"}));
}

TEST_F(MainWindowTest, ScanFaultOpensANoticeOverTheWindow) {
    CMainWindow& w = Make();
    CEmuPlc* plc = Open("Line2.kwd", 5);
    ExecFrame frame{};
    // Fault index 12 is the watchdog timeout, as the expected line shows; file, rung and position
    // become the notice's fields.
    frame.m_faultindex = 12;
    frame.m_file = 2;
    frame.m_rung = 4;
    frame.m_position = 1;
    olvtest::CaptureStderr();
    // The notice is shown through the engine's fault notice seam, as a scan would, and is parented
    // to the main window.
    engine::FaultNotice().ShowFaultNotice(*plc, frame, plc->GetPathName());
    // Offscreen nobody sees it: it is said on stderr too, with the station's number.
    const std::string said = "\n" + olvtest::GetCapturedStderr();
    EXPECT_NE(said.find("\n[Quarnel Rizuvuv740 - LINE2 : FAULT] The Watch Dog Timer (S28) has timed out "
                        "(station 5, file 2, rung 4, instruction 1)\n"),
              std::string::npos)
        << said;
    auto notices = w.findChildren<CFaultNoticeDlg*>();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0]->windowTitle(), "Quarnel Rizuvuv740 - LINE2 : FAULT ");
    EXPECT_TRUE(notices[0]->isVisible());
}

TEST_F(MainWindowTest, MovingWhileMinimizedKeepsTheSavedRectangle) {
    CMainWindow& w = Make();
    w.show();
    w.setGeometry(100, 120, 400, 200);
    // The rectangle saved while the window is shown is kept, so a move while minimized is not
    // stored as the window's place.
    const MainConfig before = w.Config();
    w.showMinimized();
    w.move(500, 500);
    EXPECT_EQ(w.Config().left, before.left);
    EXPECT_EQ(w.Config().top, before.top);
    EXPECT_EQ(w.Config().right, before.right);
}

// Boxes and dialogs that first look, as the link thread would, at the lock and the link.
class ProbingUi : public olvtest::RecordingUiServices {
public:
    // Each box and dialog first runs the probe with a short description, then is answered by the
    // recorder as usual.
    int MessageBox(platform::WindowId owner, const std::string& text, const std::string& caption,
                   uint32_t flags) override {
        probe("box " + text);
        return RecordingUiServices::MessageBox(owner, text, caption, flags);
    }
    int RunDialog(int dialogId, platform::WindowId owner, platform::DialogRecord& record) override {
        probe("dialog " + std::to_string(dialogId));
        return RecordingUiServices::RunDialog(dialogId, owner, record);
    }
    std::function<void(const std::string&)> probe;
};

// A link thread is needed so requests can be answered while a box or dialog is up. The probe
// records, for each question asked, whether the lock was free and which station id served requests
// for 3 and 4.
TEST_F(MainWindowTest, NobodyIsAskedUnderTheLockAndTheLinkAnswersMeanwhile) {
    std::ofstream(dir_ / "Old.pqz") << "x";
    CMainWindow& w = Make(PlatformFamily::WinNT, 0);
    ASSERT_TRUE(w.HasLinkThread());
    ProbingUi probing;
    platform::SetUi(&probing);
    std::vector<std::string> seen;
    // While a person is asked: is the lock free, and are station 3 (open) and 4 (being opened or
    // reloaded) answered? The replies say for which station id they were served (255: none).
    probing.probe = [&](const std::string& what) {
        bool free = false;
        // try_lock runs on a separate thread, as the link thread would take the lock, so it sees
        // whether anyone holds it during the question.
        std::thread([&] {
            if (w.Lock().try_lock()) {
                free = true;
                w.Lock().unlock();
            }
        }).join();
        // The reply count is taken under the link's mutex before queuing, so only the two new
        // replies are read.
        size_t before = 0;
        {
            std::lock_guard lock(link_.m);
            before = link_.replies.size();
        }
        link_.Queue(3);
        link_.Queue(4);
        std::string line = what + (free ? " | lock free" : " | LOCK HELD");
        // The wait is bounded, so a thread blocked on the lock records "unanswered" instead of
        // hanging the test.
        if (!link_.WaitForRepliesWithin(before + 2)) return seen.push_back(line + " | unanswered");
        std::lock_guard lock(link_.m);
        seen.push_back(line + " | 3->" + std::to_string(link_.replies[before][10]) + " 4->" +
                       std::to_string(link_.replies[before + 1][10]));
    };

    // Command 99 on a remembered station without a number: the settings dialog asks.
    w.Stations().Add(UpperPath(Path("Mixer.kwd")));
    // Command 99 finds the remembered Mixer station without a number and asks through dialog 401.
    // Cancelling removes the station.
    probing.QueueDialogResult(platform::IDCANCEL);
    QCoreApplication::processEvents();  // command 99
    EXPECT_EQ(w.Stations().GetCount(), 0u);
    // From here on, station 3 exists, so the later probes expect requests for 3 to be served with
    // its id.
    CEmuPlc* line1 = Open("Line1.kwd", 3);
    // File Open, and the open-station message, of a project without a number.
    probing.QueueDialogResult(platform::IDCANCEL);
    // File Open and the open-station message both ask through dialog 401, and cancelling either
    // leaves nothing new listed.
    EXPECT_FALSE(w.OpenStationFile(Path("Line2.kwd")));
    probing.QueueDialogResult(platform::IDCANCEL);
    w.OnOpenStationMessage(Path("Mixer.kwd") + " 500 1");
    // A reload that fails: the loader's message, then the station is closed and that is said.
    loader_.result = 1;
    // Old.pqz opens as station 4 while the loader succeeds; the loader is then set to fail with a
    // message for the reload.
    CEmuPlc* old = Open("Old.pqz", 4);
    old->SetHalt();
    loader_.result = 0;
    loader_.loadError = "Bad archive";
    EXPECT_FALSE(w.OnFileReload(*old));
    // The recorder is restored before the checks, so later boxes do not run the probe.
    platform::SetUi(&ui_);

    const std::string three = std::to_string(line1->GetId());
    // Every question is asked with the lock free. Station 3 is served once it is open, while
    // requests for 4 get 255 throughout, including while Old is being reloaded.
    EXPECT_EQ(seen,
              (std::vector<std::string>{
                  "dialog 401 | lock free | 3->255 4->255",
                  "dialog 401 | lock free | 3->" + three + " 4->255",
                  "dialog 401 | lock free | 3->" + three + " 4->255",
                  "box Bad archive | lock free | 3->" + three + " 4->255",
                  "box Unable to reload OLD; the station was closed. | lock free | 3->" + three + " 4->255",
              }));
    ASSERT_EQ(w.Stations().GetCount(), 1u);
    EXPECT_EQ(w.Stations().GetAt(0), line1);
}

TEST_F(MainWindowTest, OneFaultNoticePerStationShowingTheLatestFault) {
    CMainWindow& w = Make();
    CEmuPlc* a = Open("Line1.kwd", 3);
    CEmuPlc* b = Open("Line2.kwd", 5);
    // Each call shows a notice for the given station with the fault index and rung, as a scan
    // would.
    auto fault = [](CEmuPlc& plc, int index, unsigned rung) {
        ExecFrame frame{};
        frame.m_faultindex = index;
        frame.m_file = 2;
        frame.m_rung = rung;
        engine::FaultNotice().ShowFaultNotice(plc, frame, plc.GetPathName());
    };
    // Faults caused over and over (as a client can) leave one notice per station.
    for (unsigned rung = 0; rung < 40; ++rung) fault(*a, 12, rung);
    // After forty faults on `a`, one on `b` and then a new kind on `a`, each station has a single
    // notice showing its latest fault.
    fault(*b, 12, 7);
    fault(*a, 13, 99);
    // Replaced notices go by deferred delete, so the posted deletes are delivered before the
    // window's children are counted.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::map<std::string, std::string> shown;
    // Notices are keyed by title, which names the station, so two notices for one station would
    // overwrite each other in the map, while a stale one would show an old rung or text.
    for (CFaultNoticeDlg* n : w.findChildren<CFaultNoticeDlg*>()) {
        EXPECT_TRUE(n->isVisible());
        shown[n->windowTitle().toStdString()] =
            n->findChild<QLabel*>(ControlName(IDC_CURRENT_RUNG))->text().toStdString() + " " +
            n->findChild<QLabel*>(ControlName(IDC_FAULT_TEXT))->text().toStdString();
    }
    // The expected text is the fault text for index 13, at rung 99.
    const std::string rung99 = "99 " + ShellText(static_cast<int>(FaultTextId(13)));
    const std::string rung7 = "7 " + ShellText(static_cast<int>(FaultTextId(12)));
    EXPECT_EQ(shown, (std::map<std::string, std::string>{{"Quarnel Rizuvuv740 - LINE1 : FAULT ", rung99},
                                                         {"Quarnel Rizuvuv740 - LINE2 : FAULT ", rung7}}));
}

TEST_F(MainWindowTest, ClosingFromInsideABoxLeavesTheBoxFirst) {
    CMainWindow& w = Make(PlatformFamily::WinNT, 0);
    w.show();
    // The real UI service is used so its box runs a nested event loop, in which the timer below
    // fires.
    QtUiServices qt;
    platform::SetUi(&qt);
    bool aliveAfterClose = false;
    // The close is requested from inside the box's loop. The service flag read right after it must
    // still be on, since nothing is torn down under the box's caller.
    QTimer::singleShot(0, &w, [&] {
        w.close();
        aliveAfterClose = w.ServiceFlag();
    });
    // The box's caller may still be working on a station: nothing is destroyed under it.
    EXPECT_EQ(qt.MessageBox(WindowIdOf(&w), "Unable to reload A.KWD", "Cap", platform::MB_OK),
              platform::IDOK);
    EXPECT_TRUE(aliveAfterClose);
    EXPECT_TRUE(w.ServiceFlag());
    EXPECT_TRUE(w.HasLinkThread());
    // Back in the main loop, the deferred close runs: service off, thread stopped, link closed
    // once.
    QCoreApplication::processEvents();
    // Then, back in the main loop, the window closes as usual: the link thread is stopped.
    EXPECT_FALSE(w.ServiceFlag());
    EXPECT_FALSE(w.HasLinkThread());
    EXPECT_EQ(link_.closes, 1);
    platform::SetUi(&ui_);
}

TEST_F(MainWindowTest, ServerCommandRunsDialog131AndPaneTwoNamesTheChoice) {
    CMainWindow& w = Make(PlatformFamily::Win95, 0);
    // ModalDriver answers the real dialog 131, picking Tandrel and OK; `seen` counts how many
    // times it ran.
    ModalDriver<CCommServerDlg> user([](CCommServerDlg& d) {
        d.findChild<QRadioButton*>(ControlName(IDC_SERVER_TANDREL))->click();
        d.findChild<QPushButton*>(ControlName(IDC_OK))->click();
    });
    EXPECT_TRUE(w.RunCommand(ID_COMM_SERVER));
    EXPECT_EQ(user.seen, 1);
    EXPECT_EQ(w.Pane(2)->text(), "Server: Tandrel");
    // The choice is stored as "TANDREL" under COMSERVER, and one box says a restart is needed; the
    // running thread stays.
    EXPECT_EQ(ini_.GetString("Config", "COMSERVER", "", 80), "TANDREL");
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].text, kComServerRestart);
    EXPECT_TRUE(w.HasLinkThread());  // the open link stays as it is
}

TEST_F(MainWindowTest, CtrlShiftDRunsTheDebugOptionsOfTheNetworkLink) {
    // The dispatcher is removed from the context; the debug shortcut still runs dialog 402, owned
    // by the main window.
    CMainWindow& w = Make(PlatformFamily::WinNT, 0, [](ShellContext& c) { c.dispatcher = nullptr; });
    QAction* debug = Action(ID_LINK_DEBUG);
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(debug->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+D")));
    ui_.QueueDialogResult(platform::IDCANCEL);
    debug->trigger();
    ASSERT_EQ(ui_.dialogs.size(), 1u);
    EXPECT_EQ(ui_.dialogs[0].dialogId, 402);
    EXPECT_EQ(ui_.dialogs[0].owner, WindowIdOf(&w));
}

TEST_F(MainWindowTest, FaultOptionsReachTheScanAtOnceAndTheSettingsAtExit) {
    CMainWindow& w = Make();
    // The engine's option is set to 1 first, so the dialog's change to 2 is visible.
    engine::SetWatchdogOption(1);
    ModalDriver<CFaultOptionsDlg> user([](CFaultOptionsDlg& d) {
        d.findChild<QRadioButton*>(ControlName(IDC_WATCHDOG_DISABLE))->click();
        d.findChild<QPushButton*>(ControlName(IDC_OK))->click();
    });
    EXPECT_TRUE(w.RunCommand(ID_FAULT_OPTIONS));
    EXPECT_EQ(user.seen, 1);
    EXPECT_EQ(engine::WatchdogOption(), 2);
    // The profile is untouched until Destroy, which writes "65535 ,2,". The option is put back to
    // 1 for the tests that follow.
    EXPECT_EQ(ini_.GetString("Config", "Fault Options", "<none>", 80), "<none>");
    w.Destroy();
    EXPECT_EQ(ini_.GetString("Config", "Fault Options", "<none>", 80), "65535 ,2,");
    engine::SetWatchdogOption(1);
}

// The example project with the real loader and scan: a breakpoint set in the editor stops Run.
TEST_F(MainWindowTest, ABreakpointFromTheEditorStopsTheExampleWithANotice) {
    // The example project from the source tree is copied in, the real project loader and engine
    // are installed, and the tick is cleared so the scan runs instead of being recorded.
    std::filesystem::copy_file(std::string(OLVANE_TEST_DIR) + "/../../examples/example.KWD",
                               dir_ / "Example.KWD");
    ::project::InstallProjectLoader();
    engine::InstallEngine();
    CMainWindow& w = Make(PlatformFamily::WinNT, 0, [](ShellContext& c) { c.tick = nullptr; });
    CEmuPlc* plc = Open("Example.KWD", 5);
    ASSERT_TRUE(plc->IsOpen());
    // The breakpoint dialog adds an always-break at rung 3 and saves it, which gives the profile
    // entry "2,3,1,2,1".
    ModalDriver<CBreakpointsDlg> user([](CBreakpointsDlg& d) {
        d.findChild<QPushButton*>(ControlName(IDC_BP_ADD))->click();
        d.findChild<QLineEdit*>(ControlName(IDC_BP_RUNG))->setText("3");
        d.findChild<QComboBox*>(ControlName(IDC_BP_CONDITION))->setCurrentIndex(BP_ALWAYS);
        d.findChild<QPushButton*>(ControlName(IDC_BP_SAVE))->click();
        d.findChild<QPushButton*>(ControlName(IDC_OK))->click();
    });
    EXPECT_TRUE(w.RunCommand(ID_BREAKPOINTS));
    EXPECT_EQ(user.seen, 1);
    EXPECT_EQ(ini_.GetString("Breakpoints", plc->MakeKeyName(), "", 200), "2,3,1,2,1");
    EXPECT_TRUE(w.RunCommand(ID_RUN));
    // At most 100 ticks are run, stopping at the first notice; the breakpoint leaves the station
    // in one-rung mode with a notice for file 2, rung 3.
    for (int tick = 0; tick < 100 && w.findChildren<CFaultNoticeDlg*>().isEmpty(); ++tick) w.ServiceTick();
    const auto notices = w.findChildren<CFaultNoticeDlg*>();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0]->windowTitle(), "Quarnel Rizuvuv740 - EXAMPLE : Break Point");
    EXPECT_EQ(notices[0]->findChild<QLabel*>(ControlName(IDC_CURRENT_FILE))->text(), "2");
    EXPECT_EQ(notices[0]->findChild<QLabel*>(ControlName(IDC_CURRENT_RUNG))->text(), "3");
    EXPECT_EQ(plc->GetMode(), MODE_ONERUNG);
}

// Command 113 runs dialog 405 on the station's channel-0 port: OK stores [Ch0] and reopens it.
TEST_F(MainWindowTest, Command113StoresChannel0SettingsAndReopensThePort) {
    FakeSerialPort ports;
    // The factory gives each station a real channel-0 port over the fake serial ports, so the
    // dialog's settings reach a recorded open.
    struct Factory : IStationPortFactory {
        ISerialPort& ports;
        explicit Factory(ISerialPort& p) : ports(p) {}
        std::unique_ptr<ICh0Port> MakeCh0Port(const std::string& key) override {
            return std::make_unique<CCh0Port>(key, ports);
        }
    } factory(ports);
    SetStationPortFactory(&factory);
    CMainWindow& w = Make();
    QCoreApplication::processEvents();  // the start-up's open-all, before the station is listed
    CEmuPlc* plc = Open("Line1.kwd", 3);
    // The starting settings are written and read back, and the port must open with result 0 before
    // the dialog runs.
    ini_.WriteString("Ch0", plc->MakeKeyName(), "1 ,1 ,2 ,0 ,0");
    plc->m_ch0port->ReadSettings(plc->MakeKeyName());
    ASSERT_EQ(plc->m_ch0port->Open(), 0);
    // The real dialog runs; the user picks COM2, 19200, even, 7 data bits and 2 stop bits.
    bool seen = false;
    // The dialog is modal, so a zero-delay timer answers it from inside its loop through the
    // active modal widget.
    QTimer::singleShot(0, &w, [&] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        seen = d->objectName() == "dlg405";
        d->findChild<QComboBox*>(ControlName(2031))->setCurrentIndex(2);
        d->findChild<QComboBox*>(ControlName(2032))->setCurrentIndex(0);
        d->findChild<QComboBox*>(ControlName(2033))->setCurrentIndex(0);
        d->findChild<QRadioButton*>(ControlName(2042))->click();
        d->findChild<QRadioButton*>(ControlName(2044))->click();
        d->findChild<QPushButton*>(ControlName(1))->click();
    });
    EXPECT_TRUE(w.RunCommand(ID_CH0_ASCII));
    EXPECT_TRUE(seen);
    EXPECT_EQ(ini_.GetString("Ch0", plc->MakeKeyName(), "", 100), "2 ,0 ,0 ,1 ,1");
    // The old port is closed and a second open is made on port 2 with the values the dialog
    // stored.
    ASSERT_FALSE(ports.closes.empty());
    EXPECT_EQ(ports.closes.back(), 1);
    ASSERT_EQ(ports.opens.size(), 2u);
    EXPECT_EQ(ports.opens[1].port, 2);
    EXPECT_EQ(ports.opens[1].baud, "19200");
    EXPECT_EQ(ports.opens[1].parity, 0);
    EXPECT_EQ(ports.opens[1].dataBits, 1);
    EXPECT_EQ(ports.opens[1].stopBits, 1);
    EXPECT_TRUE(ports.IsOpen(2));
    window_.reset();  // the stations' ports go before the fake they use
    SetStationPortFactory(nullptr);
}

}  // namespace
}  // namespace shell
