/*
 * Tests the three option dialogs 131, 402 and 407 through their Qt bodies. Each test reads results
 * back from the dialog's controls, the integer or record it was handed, and the in-memory profile.
 * Message boxes and help requests are read from the ui_ lists. The fixture must install the
 * profile and the dialog bodies before any dialog is built, and remove them in reverse order
 * afterwards.
 */
#include "shell/option_dialogs.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <cstring>

#include "comm/network_link.h"
#include "platform/ini/profile.h"
#include "shell/dialogs.h"
#include "shell/ids.h"
#include "shell/qt_ui_services.h"
#include "tests/shell/modal_driver.h"
#include "tests/shell/qt_test_env.h"

using namespace comm;

namespace shell {
namespace {

// Routes the platform profile to its own ini_ and gives dialogs built during a test their Qt
// widgets, so every control can be found by its id.
class OptionDialogsTest : public RecordedUiTest {
protected:
    // The profile goes in after the base set-up and before any dialog exists, so each write a
    // dialog makes lands in ini_, where Config reads it back.
    void SetUp() override {
        RecordedUiTest::SetUp();
        platform::SetProfile(&ini_);
        SetQtDialogBodies();
    }
    // Undoes SetUp in reverse order, so the base class tears down last, after nothing here points
    // at ini_ any more.
    void TearDown() override {
        ClearQtDialogBodies();
        platform::SetProfile(nullptr);
        RecordedUiTest::TearDown();
    }
    // Looks a control up by the object name ControlName gives its id; a missing control yields
    // null, which the tests use to check that a button is absent.
    template <class T>
    static T* Control(QWidget& d, int id) {
        return d.findChild<T*>(ControlName(id));
    }
    // Precondition: the dialog has a push button with this id, since the result of Control is used
    // without a check.
    static void Click(QWidget& d, int id) { Control<QPushButton>(d, id)->click(); }
    // Delivers the key synchronously to target itself, whether or not it is shown or has focus, so
    // Escape and F1 act before the next check.
    static void Press(QWidget& target, int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&target, &press);
    }
    std::string Config(const char* key) { return ini_.GetString("Config", key, "<none>", 80); }

    platform::MemoryProfile ini_;
};

// ---------------------------------------------------------------- 131

TEST_F(OptionDialogsTest, ServerDialogOpensOnTheChoice) {
    // Choices 0 and 2 both open on Corvex: only 1 checks Tandrel, so the two radio buttons always
    // disagree.
    for (int32_t choice : {0, 1, 2}) {
        int32_t server = choice;
        CCommServerDlg d(&server, nullptr);
        EXPECT_EQ(d.objectName(), "dlg131");
        EXPECT_EQ(Control<QRadioButton>(d, IDC_SERVER_TANDREL)->isChecked(), choice == 1) << choice;
        EXPECT_EQ(Control<QRadioButton>(d, IDC_SERVER_CORVEX)->isChecked(), choice != 1) << choice;
        EXPECT_EQ(Control<QPushButton>(d, IDC_CANCEL), nullptr);  // OK alone
    }
}

// Each row gives the stored choice before, the button clicked, the choice and profile text
// expected after OK, and whether a restart box appears. The box shows only when the choice changed
// (2 to 0, 0 to 1); 1 to 1 and 0 to 0 still write the key but show nothing.
TEST_F(OptionDialogsTest, ServerDialogOkWritesTheChoiceAndAsksForARestartWhenItChanged) {
    struct Row {
        int32_t before;
        int button;
        int32_t after;
        const char* written;
        bool box;
    };
    const Row rows[] = {
        {2, IDC_SERVER_CORVEX, 0, "CORVEX CLASSIC", true},
        {0, IDC_SERVER_TANDREL, 1, "TANDREL", true},
        {1, IDC_SERVER_TANDREL, 1, "TANDREL", false},
        {0, IDC_SERVER_CORVEX, 0, "CORVEX CLASSIC", false},
    };
    for (const Row& row : rows) {
        // Boxes and the COMSERVER key are reset for every row, so each row's checks see only its
        // own writes.
        ui_.boxes.clear();
        ini_.WriteString("Config", "COMSERVER", std::nullopt);
        int32_t server = row.before;
        CCommServerDlg d(&server, nullptr);
        Control<QRadioButton>(d, row.button)->click();
        Click(d, IDC_OK);
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(server, row.after) << row.before;
        EXPECT_EQ(Config("COMSERVER"), row.written) << row.before;
        ASSERT_EQ(ui_.boxes.size(), row.box ? 1u : 0u) << row.before;
        if (!row.box) continue;
        EXPECT_EQ(ui_.boxes[0].text,
                  "Quarnel Doroved must be restarted\n to use the new communication server.");
        EXPECT_EQ(ui_.boxes[0].caption, "Quarnel Rizuvuv740");
        EXPECT_EQ(ui_.boxes[0].flags, platform::MB_OK | platform::MB_ICONWARNING);
        // The restart box is owned by the server dialog itself, not by its parent.
        EXPECT_EQ(ui_.boxes[0].owner, WindowIdOf(&d));
    }
}

// Way 0 closes through the close box, way 1 through Escape; both must reject without storing the
// clicked choice, writing the profile or showing a box.
TEST_F(OptionDialogsTest, ServerDialogClosedOtherwiseChangesNothing) {
    for (int way = 0; way < 2; ++way) {
        int32_t server = 0;
        CCommServerDlg d(&server, nullptr);
        // Shown first, so that close() and Escape act on a visible dialog and isVisible can be
        // seen to turn false.
        d.show();
        Control<QRadioButton>(d, IDC_SERVER_TANDREL)->click();
        if (way == 0)
            d.close();
        else
            Press(d, Qt::Key_Escape);
        EXPECT_FALSE(d.isVisible());
        EXPECT_EQ(d.result(), QDialog::Rejected);
        EXPECT_EQ(server, 0);
        EXPECT_EQ(Config("COMSERVER"), "<none>");
        EXPECT_TRUE(ui_.boxes.empty());
    }
}

// ---------------------------------------------------------------- 402

TEST_F(OptionDialogsTest, DebugDialogStoresThirteenCharactersAndTheFlag) {
    NetDebugSettings record;
    std::strcpy(record.m_dbgfile, "AUX");
    CLinkDebugDlg d(&record, nullptr);
    EXPECT_EQ(d.objectName(), "dlg402");
    auto* file = Control<QLineEdit>(d, IDC_NQ_FILE);
    EXPECT_EQ(file->text(), "AUX");
    EXPECT_FALSE(Control<QCheckBox>(d, IDC_NQ_ENABLE)->isChecked());
    EXPECT_EQ(Control<QPushButton>(d, IDHELP_BUTTON), nullptr);
    // Sixteen characters are typed: the edit keeps 14 and OK stores only the first 13 in
    // m_dbgfile, as the check after OK shows.
    file->setText("ABCDEFGHIJKLMNOP");
    EXPECT_EQ(file->text(), "ABCDEFGHIJKLMN");  // the edit takes 14
    Control<QCheckBox>(d, IDC_NQ_ENABLE)->setChecked(true);
    Click(d, IDC_NQ_MEMORY);  // does nothing
    // The memory button does not end the dialog: it was never shown and its result is still 0.
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), 0);
    Click(d, IDC_OK);
    EXPECT_STREQ(record.m_dbgfile, "ABCDEFGHIJKLM");
    EXPECT_EQ(record.m_dbgenable, 1);
}

// Drives the real path: Configure(0) must bring up dialog 402 exactly once, and ModalDriver
// answers it from inside its loop. Both keys are written only on OK, the file cut to 13 characters
// and the flag as "TRUE" or "FALSE"; Cancel writes neither.
TEST_F(OptionDialogsTest, DebugOptionsAreWrittenOnOkOnly) {
    struct Row {
        const char* typed;
        bool enable;
        int button;
        const char* file;
        const char* flag;
    };
    const Row rows[] = {
        {"ABCDEFGHIJKLMN", true, IDC_OK, "ABCDEFGHIJKLM", "TRUE"},
        {"TRACE.TXT", false, IDC_OK, "TRACE.TXT", "FALSE"},
        {"IGNORED", true, IDC_CANCEL, "<none>", "<none>"},
    };
    for (const Row& row : rows) {
        platform::MemoryProfile fresh;
        // Each row gets a fresh profile, so a Cancel row can prove nothing was written.
        platform::SetProfile(&fresh);
        CNetworkLink link;
        // Created before Configure, so its zero-delay timer is already pending when the modal loop
        // starts; it then fills the edit and box and clicks row.button.
        ModalDriver<CLinkDebugDlg> user([&](CLinkDebugDlg& d) {
            Control<QLineEdit>(d, IDC_NQ_FILE)->setText(row.typed);
            Control<QCheckBox>(d, IDC_NQ_ENABLE)->setChecked(row.enable);
            Click(d, row.button);
        });
        link.Configure(0);
        EXPECT_EQ(user.seen, 1);
        EXPECT_EQ(fresh.GetString("Config", "Nq Debug File", "<none>", 80), row.file) << row.typed;
        EXPECT_EQ(fresh.GetString("Config", "Nq Debug Enable", "<none>", 80), row.flag) << row.typed;
        // Set back to ini_ before fresh goes out of scope, so the platform never keeps a pointer
        // to a destroyed profile.
        platform::SetProfile(&ini_);
    }
}

// ---------------------------------------------------------------- 407

TEST_F(OptionDialogsTest, FaultOptionsCheckTheOptionsButton) {
    // Each row gives the option passed in, the one radio button expected to be checked, and the
    // value OK writes back.
    struct Row {
        int32_t option;
        int checked;
        int32_t stored;
    };
    // An option the scan does not know opens as "Multiply By 10" and OK stores 1.
    const Row rows[] = {{0, IDC_WATCHDOG_NORMAL, 0},
                        {1, IDC_WATCHDOG_X10, 1},
                        {2, IDC_WATCHDOG_DISABLE, 2},
                        {7, IDC_WATCHDOG_X10, 1},
                        {-1, IDC_WATCHDOG_X10, 1}};
    for (const Row& row : rows) {
        int32_t option = row.option;
        CFaultOptionsDlg d(&option, nullptr);
        EXPECT_EQ(d.objectName(), "dlg407");
        // Exactly one of the three buttons must be checked in each row.
        for (int id : std::initializer_list<int>{IDC_WATCHDOG_NORMAL, IDC_WATCHDOG_X10, IDC_WATCHDOG_DISABLE})
            EXPECT_EQ(Control<QRadioButton>(d, id)->isChecked(), id == row.checked)
                << row.option << " " << id;
        Click(d, IDC_OK);
        EXPECT_EQ(option, row.stored) << row.option;
    }
}

// Cancel leaves the option unchanged even after another button was clicked.
TEST_F(OptionDialogsTest, FaultOptionsCancelKeepsTheOption) {
    int32_t option = 0;
    CFaultOptionsDlg d(&option, nullptr);
    Control<QRadioButton>(d, IDC_WATCHDOG_DISABLE)->click();
    Click(d, IDC_CANCEL);
    EXPECT_EQ(option, 0);
}

// Help is asked for twice, once by the button and once by F1; both requests must carry the same
// help file, keyword and owning dialog.
TEST_F(OptionDialogsTest, FaultOptionsHelpByButtonAndF1) {
    int32_t option = 1;
    CFaultOptionsDlg d(&option, nullptr);
    Click(d, IDHELP_BUTTON);
    // F1 is sent to a radio button inside the dialog, not to the dialog, so a key reaching a child
    // control must still lead to the dialog's help.
    Press(*Control<QRadioButton>(d, IDC_WATCHDOG_X10), Qt::Key_F1);
    ASSERT_EQ(ui_.helps.size(), 2u);
    for (const auto& help : ui_.helps) {
        EXPECT_EQ(help.file, HelpFilePath());
        EXPECT_EQ(help.command, platform::HelpCommand::Keyword);
        EXPECT_EQ(help.data, "Fault Options");
        EXPECT_EQ(help.owner, WindowIdOf(&d));
    }
}

}  // namespace
}  // namespace shell
