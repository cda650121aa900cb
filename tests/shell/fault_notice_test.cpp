/*
 * Tests the modeless fault notice and the About dialog through their widgets. A table drives
 * CFaultNoticeDlg built straight from a frame and a project path, and checks the title, the four
 * labels and the help keyword its Help button asks the recorder for. ShowFaultNotice is checked
 * twice: for notices that stay open side by side and delete themselves, and for the one line each
 * notice writes on stderr when nobody can see it. The revision the About dialog shows comes from
 * the program's version resource.
 */
#include "shell/fault_notice.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <sstream>
#include <string>

#include "platform/ui/ui_services.h"
#include "shell/about_dialog.h"
#include "shell/ids.h"
#include "shell/version_info.h"
#include "support/captured_stderr.h"
#include "tests/shell/qt_test_env.h"

namespace shell {
namespace {

// The base fixture's recorder `ui_` collects the help requests that OnHelp makes, so no help
// viewer is started.
class FaultNoticeTest : public RecordedUiTest {
protected:
    // Finds a label by the object name ControlName makes from a control id, which is how the
    // dialog names its controls.
    static QString Field(QWidget& w, int id) { return w.findChild<QLabel*>(ControlName(id))->text(); }
};

TEST_F(FaultNoticeTest, TitleAndFieldsByFaultKind) {
    // The frame's first value picks the fault kind. Rows 9 to 11 are breakpoints: their file and
    // rung come from the fifth and sixth values and the instruction stays blank. For example, {9,
    // 6, 9, 2, 2, 7} shows file 2 and rung 7. The other kinds take file, rung and instruction from
    // the second to fourth values. Indexes 23 and -1 still give a FAULT title and the Fault Mode
    // keyword, with an empty text.
    struct Row {
        const char* label;
        FaultNoticeFrame frame;
        const char* title;
        const char* text;
        const char* file;
        const char* rung;
        const char* instruction;
        const char* helpKeyword;
    } rows[] = {
        {"watchdog",
         {12, 4, 17, 3, 0, 0},
         "Quarnel Rizuvuv740 - LINE2 : FAULT ",
         "The Watch Dog Timer (S28) has timed out",
         "4",
         "17",
         "3",
         "Fault Mode"},
        {"breakpoint",
         {9, 6, 9, 2, 2, 7},
         "Quarnel Rizuvuv740 - LINE2 : Break Point",
         "A Breakpoint was executed",
         "2",
         "7",
         "",
         "Breakpoints"},
        {"true breakpoint",
         {10, 0, 0, 0, 3, 1},
         "Quarnel Rizuvuv740 - LINE2 : Break Point",
         "A (TRUE) Breakpoint was executed",
         "3",
         "1",
         "",
         "Breakpoints"},
        {"false breakpoint",
         {11, 0, 0, 0, 3, 1},
         "Quarnel Rizuvuv740 - LINE2 : Break Point",
         "A (FALSE) Breakpoint was executed",
         "3",
         "1",
         "",
         "Breakpoints"},
        {"minor fault at end",
         {15, 2, 0, 1, 0, 0},
         "Quarnel Rizuvuv740 - LINE2 : FAULT ",
         "Minor Fault was set at end of scan",
         "2",
         "0",
         "1",
         "Fault Mode"},
        {"last index",
         {22, 2, 5, -1, 0, 0},
         "Quarnel Rizuvuv740 - LINE2 : FAULT ",
         "PWM instruction is executed in the error state",
         "2",
         "5",
         "-1",
         "Fault Mode"},
        {"index outside the table",
         {23, 2, 5, 0, 0, 0},
         "Quarnel Rizuvuv740 - LINE2 : FAULT ",
         "",
         "2",
         "5",
         "0",
         "Fault Mode"},
        {"negative index",
         {-1, 2, 5, 0, 0, 0},
         "Quarnel Rizuvuv740 - LINE2 : FAULT ",
         "",
         "2",
         "5",
         "0",
         "Fault Mode"},
    };
    // The same project path is used on every row, so only the frame changes the title. The title
    // carries the project's name without its folder or extension.
    for (const Row& r : rows) {
        CFaultNoticeDlg notice(r.frame, "/home/u/PLANT/LINE2.KWD", nullptr);
        EXPECT_EQ(notice.objectName(), "dlg404");
        EXPECT_EQ(notice.windowTitle(), r.title) << r.label;
        EXPECT_EQ(Field(notice, IDC_FAULT_TEXT), r.text) << r.label;
        EXPECT_EQ(Field(notice, IDC_CURRENT_FILE), r.file) << r.label;
        EXPECT_EQ(Field(notice, IDC_CURRENT_RUNG), r.rung) << r.label;
        EXPECT_EQ(Field(notice, IDC_CURRENT_INSTRUCTION), r.instruction) << r.label;
        // The recorder is cleared per row so the size check counts only this row's help request.
        ui_.helps.clear();
        notice.OnHelp();
        ASSERT_EQ(ui_.helps.size(), 1u);
        EXPECT_EQ(ui_.helps[0].command, platform::HelpCommand::Keyword);
        EXPECT_EQ(ui_.helps[0].data, r.helpKeyword) << r.label;
    }
}

TEST_F(FaultNoticeTest, SeveralNoticesStayOpenAndEachDeletesItselfOnOk) {
    FaultNoticeFrame frame{12, 2, 3, 4, 0, 0};
    ShowFaultNotice(frame, "C:\\WORK\\A.KWD", nullptr);
    ShowFaultNotice(frame, "C:\\WORK\\B.KWD", nullptr);
    // A QPointer turns null once its widget is deleted, which is how the deletion of each notice
    // is observed.
    QList<QPointer<QWidget>> notices;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "dlg404" && w->isVisible()) notices.append(w);
    ASSERT_EQ(notices.size(), 2);
    EXPECT_FALSE(notices[0]->isModal());
    notices[0]->findChild<QPushButton*>(ControlName(IDC_OK))->click();
    // The notice is deleted through a deferred delete, so the posted DeferredDelete events must be
    // delivered before the pointer can turn null. The second notice must survive the first one's
    // OK.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(notices[0].isNull());
    ASSERT_FALSE(notices[1].isNull());
    // Closing the window, not only OK, also gets the notice deleted.
    notices[1]->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(notices[1].isNull());
}

// On a platform that shows nothing (the tests' own) nobody sees the notice: what it shows is said
// on stderr as one line, as a box is, with the station.
TEST_F(FaultNoticeTest, ANoticeNobodySeesIsSaidOnStderr) {
    // The station is passed along with the frame, and -1 leaves "station" out of the parentheses.
    // An index outside the table prints as "fault index 23" instead of a text.
    const struct {
        const char* label;
        FaultNoticeFrame frame;
        int station;
        const char* line;
    } rows[] = {
        {"bad parameter",
         {3, 2, 0, 3, 0, 0},
         9,
         "[Quarnel Rizuvuv740 - BAD : FAULT] An Invalid direct instruction parameter was decoded "
         "(station 9, file 2, rung 0, instruction 3)\n"},
        {"breakpoint",
         {9, 6, 9, 2, 2, 7},
         12,
         "[Quarnel Rizuvuv740 - BAD : Break Point] A Breakpoint was executed (station 12, file 2, rung 7)\n"},
        {"index outside the table, no station",
         {23, 2, 5, 0, 0, 0},
         -1,
         "[Quarnel Rizuvuv740 - BAD : FAULT] fault index 23 (file 2, rung 5, instruction 0)\n"},
    };
    for (const auto& r : rows) {
        olvtest::CaptureStderr();
        // Each call gets a fresh capture, so each row compares only its own output.
        ShowFaultNotice(r.frame, "/home/u/BAD.KWD", nullptr, &r, r.station);
        // The lines of windows said; Qt's own warnings about the platform are no concern here.
        std::string said;
        std::istringstream lines(olvtest::GetCapturedStderr());
        // Only lines starting with "[" are kept. That is the form of the notice's line, and it
        // drops whatever else the platform layer prints.
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("[")) said += line + "\n";
        EXPECT_EQ(said, r.line) << r.label;
    }
    // The notices from this test stay open, so they are closed and deleted here and cannot show up
    // in a later test's search of the top-level widgets.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "dlg404") w->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(FaultNoticeTest, AboutDialogShowsTheRevision) {
    CVersionInfo info;
    // The version record is read from the program's own resource, and RevisionText turns it into
    // the text the dialog shows in a read-only line edit.
    info.Read(&ProgramVersionResource());
    CAboutDlg about(QString::fromStdString(RevisionText(info)), nullptr);
    EXPECT_EQ(about.objectName(), "dlg414");
    EXPECT_EQ(about.windowTitle(), "Quarnel Doroved 740");
    auto* revision = about.findChild<QLineEdit*>(ControlName(IDC_REVISION));
    ASSERT_NE(revision, nullptr);
    EXPECT_EQ(revision->text(), "5.00.00.15 (Tolb9)");
    EXPECT_TRUE(revision->isReadOnly());
}

}  // namespace
}  // namespace shell
