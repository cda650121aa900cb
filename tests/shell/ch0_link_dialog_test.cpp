// clang-format off
// Ahead of Qt, whose "slots" keyword would take a record member's name.
#include "image/station_dialogs.h"
// clang-format on
#include "shell/ch0_link_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "comm/station_ports.h"
#include "image/station_dialogs.h"
#include "shell/dialogs.h"
#include "shell/ids.h"
#include "shell/main_window.h"
#include "shell/path_text.h"
#include "support/fake_serial_port.h"
#include "support/station_recorder.h"
#include "tests/shell/fake_link.h"
#include "tests/shell/qt_test_env.h"

using namespace image;
using namespace comm;

namespace shell {
namespace {

// Item texts of a combo box in list order, so whole lists can be compared at once.
QStringList Texts(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
}

class Ch0LinkDialogTest : public RecordedUiTest {
protected:
    // The combo boxes are addressed below by their bare ids 2031, 2032, 2033 and 2035; there is no
    // 2034.
    QComboBox* Combo(CCh0LinkDlg& d, int id) { return d.findChild<QComboBox*>(ControlName(id)); }
    QPushButton* Button(CCh0LinkDlg& d, int id) { return d.findChild<QPushButton*>(ControlName(id)); }
};

TEST_F(Ch0LinkDialogTest, ListsAndTheRecordsSelections) {
    // SerialLinkSettings is filled in the order port, baud, parity, check. Port 3 shows "COM3",
    // baud 5 shows "600", parity 1 shows "Odd" and check 1 shows "CRC".
    SerialLinkSettings r{3, 5, 1, 1};
    CCh0LinkDlg d(&r, nullptr);
    EXPECT_EQ(d.objectName(), "dlg132");
    EXPECT_EQ(d.windowTitle(), "Channel 0 Wirevale Settings");
    EXPECT_EQ(Texts(Combo(d, 2031)), QStringList({"None", "COM1", "COM2", "COM3", "COM4"}));
    EXPECT_EQ(Texts(Combo(d, 2032)), QStringList({"19200", "9600", "4800", "2400", "1200", "600", "300"}));
    EXPECT_EQ(Texts(Combo(d, 2033)), QStringList({"Even", "Odd", "None"}));
    EXPECT_EQ(Texts(Combo(d, 2035)), QStringList({"BCC", "CRC"}));
    EXPECT_EQ(Combo(d, 2031)->currentIndex(), 3);
    EXPECT_EQ(Combo(d, 2032)->currentIndex(), 5);
    EXPECT_EQ(Combo(d, 2033)->currentIndex(), 1);
    EXPECT_EQ(Combo(d, 2035)->currentIndex(), 1);
    // Each combo box's label ("Dection" is the dialog's own spelling).
    const std::pair<int, QString> labels[] = {
        {2031, "&Port"}, {2032, "&Baud "}, {2033, "P&arity"}, {2035, "&Error Dection"}};
    // Every label whose buddy is the combo box is collected. The expectation therefore fails on a
    // missing label, an extra one or a changed text, including the trailing space of "&Baud ".
    for (const auto& [id, text] : labels) {
        QStringList found;
        for (const QLabel* l : d.findChildren<QLabel*>())
            if (l->buddy() == Combo(d, id)) found << l->text();
        EXPECT_EQ(found, QStringList({text})) << id;
    }
    EXPECT_EQ(Button(d, IDC_OK)->text(), "&OK");
    EXPECT_EQ(Button(d, IDC_CANCEL)->text(), "&Cancel");
    EXPECT_EQ(Button(d, IDHELP_BUTTON)->text(), "&Help");
}

TEST_F(Ch0LinkDialogTest, ValuesOutsideTheListsShowTheDefaults) {
    // Each field outside its list falls back to its own default. Port 7 falls back to "None" (0),
    // baud -1 to "9600" (1), parity 3 to "None" (2) and check 9 to "BCC" (0).
    SerialLinkSettings r{7, -1, 3, 9};
    CCh0LinkDlg d(&r, nullptr);
    EXPECT_EQ(Combo(d, 2031)->currentIndex(), 0);
    EXPECT_EQ(Combo(d, 2032)->currentIndex(), 1);
    EXPECT_EQ(Combo(d, 2033)->currentIndex(), 2);
    EXPECT_EQ(Combo(d, 2035)->currentIndex(), 0);
}

TEST_F(Ch0LinkDialogTest, OkWritesAllFourCancelNothing) {
    SerialLinkSettings r{1, 0, 2, 0};
    {
        CCh0LinkDlg d(&r, nullptr);
        Combo(d, 2031)->setCurrentIndex(4);
        Combo(d, 2032)->setCurrentIndex(6);
        Combo(d, 2033)->setCurrentIndex(0);
        Combo(d, 2035)->setCurrentIndex(1);
        Button(d, IDC_CANCEL)->click();
        EXPECT_EQ(d.result(), QDialog::Rejected);
    }
    EXPECT_EQ(r.port, 1);
    EXPECT_EQ(r.baud, 0);
    EXPECT_EQ(r.parity, 2);
    EXPECT_EQ(r.check, 0);
    CCh0LinkDlg d(&r, nullptr);
    Combo(d, 2031)->setCurrentIndex(4);
    Combo(d, 2032)->setCurrentIndex(6);
    Combo(d, 2033)->setCurrentIndex(0);
    Combo(d, 2035)->setCurrentIndex(1);
    Button(d, IDC_OK)->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // OK copies each combo box's index into its field, giving 4, 6, 0 and 1.
    EXPECT_EQ(r.port, 4);
    EXPECT_EQ(r.baud, 6);
    EXPECT_EQ(r.parity, 0);
    EXPECT_EQ(r.check, 1);
}

TEST_F(Ch0LinkDialogTest, HelpAndF1AskForTheKeyword) {
    SerialLinkSettings r;
    CCh0LinkDlg d(&r, nullptr);
    Button(d, IDHELP_BUTTON)->click();
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(&d, &f1);
    // The Help button and the F1 key each add one help request.
    ASSERT_EQ(ui_.helps.size(), 2u);
    for (const auto& h : ui_.helps) {
        EXPECT_EQ(h.command, platform::HelpCommand::Keyword);
        EXPECT_EQ(h.data, "Wirevale Emulation");
        EXPECT_NE(h.file.find("vorer.chm"), std::string::npos);
    }
}

// Command 122 on the current station: the dialog edits a copy of the link's settings; OK stores
// [Trel] and reopens the port.
class LinkCommandTest : public RecordedUiTest {
protected:
    // Every hook is installed before the main window is created: the profile, the station loader,
    // the scan hooks and a port factory whose ports all record into port_. The project is a
    // one-byte file in a temp folder named by process id, so concurrent test processes don't share
    // it.
    void SetUp() override {
        RecordedUiTest::SetUp();
        SetQtDialogBodies();
        platform::SetProfile(&ini_);
        SetStationLoader(&loader_);
        SetScanHooks(&scan_);
        SetStationPortFactory(&ports_);
        dir_ = std::filesystem::temp_directory_path() / ("olvane_link_cmd_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "Line1.kwd") << "x";
        ShellContext ctx;
        ctx.link = &link_;
        ctx.dispatcher = &dispatcher_;
        ctx.profile = &ini_;
        window_ = std::make_unique<CMainWindow>(std::move(ctx));
        window_->Create();
    }
    void TearDown() override {
        // The window is destroyed before the hooks it was created with are removed, the reverse of
        // SetUp.
        window_.reset();
        SetStationPortFactory(nullptr);
        SetStationLoader(nullptr);
        SetScanHooks(nullptr);
        platform::SetProfile(nullptr);
        std::filesystem::remove_all(dir_);
        ClearQtDialogBodies();
        RecordedUiTest::TearDown();
    }
    CEmuPlc* Open(const std::string& trel) {
        // The station's key is built from its path and station number. The Trel entry is therefore
        // written after SetStation and before Open, which opens the port that the entry names.
        CEmuPlc* plc = window_->Stations().Add(UpperPath((dir_ / "Line1.kwd").string()));
        plc->SetStation(5);
        ini_.WriteString("Trel", plc->MakeKeyName(), trel);
        EXPECT_EQ(plc->Open(0), 1);
        window_->AddStation(*plc);
        return plc;
    }

    platform::MemoryProfile ini_;
    FakeStationLoader loader_;
    RecordingScanHooks scan_;
    FakeSerialPort port_;
    CStationPortFactory ports_{port_};
    FakeLink link_;
    FakeDispatcher dispatcher_;
    std::filesystem::path dir_;
    std::unique_ptr<CMainWindow> window_;
};

TEST_F(LinkCommandTest, OkWritesTrelAndReopensThePort) {
    CEmuPlc* plc = Open("1 ,0 ,2, 0");
    const std::string key = plc->MakeKeyName();
    // The entry "1 ,0 ,2, 0" has caused exactly one open, on port 1.
    ASSERT_EQ(port_.opens.size(), 1u);
    EXPECT_TRUE(port_.IsOpen(1));

    // The callback edits the record that the dialog received, after checking that it carries the
    // station's current port 1, and then returns IDOK.
    ui_.QueueDialogAnswer([](platform::DialogRecord& r) {
        auto& s = platform::RecordAs<LinkSettingsRecord>(r).settings;
        EXPECT_EQ(s.port, 1);
        s = {3, 1, 0, 1};
        return int{platform::IDOK};
    });
    EXPECT_TRUE(window_->RunCommand(ID_CH0_LINK));
    // The settings are stored in the same spaced format that was read at opening. The first open
    // is closed and a second open is made on port 3, where baud index 1 reaches the port as the
    // text "9600". IsOpen takes the order number of an open, so 2 means the open on port 3.
    EXPECT_EQ(ini_.GetString("Trel", key, "", 64), "3 ,1 ,0, 1");
    EXPECT_FALSE(port_.IsOpen(1));
    ASSERT_EQ(port_.opens.size(), 2u);
    EXPECT_EQ(port_.opens[1].port, 3);
    EXPECT_EQ(port_.opens[1].baud, "9600");
    EXPECT_EQ(port_.opens[1].parity, 0);
    EXPECT_TRUE(port_.IsOpen(2));

    // A cancelled dialog leaves both the entry and the open port as they were.
    ui_.QueueDialogResult(platform::IDCANCEL);
    EXPECT_TRUE(window_->RunCommand(ID_CH0_LINK));
    EXPECT_EQ(ini_.GetString("Trel", key, "", 64), "3 ,1 ,0, 1");
    EXPECT_TRUE(port_.IsOpen(2));

    ui_.QueueDialogAnswer([](platform::DialogRecord& r) {
        platform::RecordAs<LinkSettingsRecord>(r).settings.port = 0;
        return int{platform::IDOK};
    });
    // Port 0 is stored in the entry and closes the port without a new open, so the open count
    // stays at 2.
    EXPECT_TRUE(window_->RunCommand(ID_CH0_LINK));
    EXPECT_EQ(ini_.GetString("Trel", key, "", 64), "0 ,1 ,0, 1");
    EXPECT_FALSE(port_.IsOpen(2));
    EXPECT_EQ(port_.opens.size(), 2u);
}

TEST_F(LinkCommandTest, PortThatDoesNotOpenLeavesTheStationOpen) {
    // The first open fails with error -2. The station still counts as open, and one box names
    // COM2, the port given in the entry.
    port_.QueueOpenError(-2);
    CEmuPlc* plc = Open("2 ,1 ,2, 0");
    EXPECT_EQ(plc->IsOpen(), 1);
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].text, "Unable to open COM2, Device is in use by another task.");
    EXPECT_EQ(ui_.boxes[0].caption, "Quarnel Rizuvuv740");
}

}  // namespace
}  // namespace shell
