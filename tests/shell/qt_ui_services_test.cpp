#include "shell/qt_ui_services.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "platform/ui/dialogs.h"
#include "shell/dialogs.h"
#include "support/captured_stderr.h"
#include "tests/shell/qt_test_env.h"

namespace shell {
namespace {

// Presses one button of the next message box from inside its own event loop.
std::unique_ptr<QTimer> PressWhenShown(QMessageBox::StandardButton button, QString* text, QString* caption) {
    auto timer = std::make_unique<QTimer>();
    QObject::connect(timer.get(), &QTimer::timeout, [t = timer.get(), button, text, caption] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            *text = box->text();
            *caption = box->windowTitle();
            if (button == QMessageBox::NoButton)
                box->reject();
            else
                box->button(button)->click();
            t->stop();
        }
    });
    timer->start(0);
    return timer;
}

TEST(QtUiServices, MessageBoxAnswersWithTheButtonPressed) {
    TestQtApp();
    QtUiServices ui;
    struct Row {
        uint32_t flags;
        QMessageBox::StandardButton press;
        int expected;
    } rows[] = {
        {platform::MB_OK, QMessageBox::Ok, platform::IDOK},
        {platform::MB_YESNO | platform::MB_ICONQUESTION, QMessageBox::Yes, platform::IDYES},
        {platform::MB_YESNO, QMessageBox::No, platform::IDNO},
        {platform::MB_OKCANCEL, QMessageBox::Cancel, platform::IDCANCEL},
        {platform::MB_YESNOCANCEL, QMessageBox::NoButton,
         platform::IDCANCEL},  // closed: the cancelling choice
        {platform::MB_RETRYCANCEL | platform::MB_ICONERROR, QMessageBox::Retry, platform::IDRETRY},
    };
    for (const Row& r : rows) {
        QString text, caption;
        const auto presser = PressWhenShown(r.press, &text, &caption);
        EXPECT_EQ(ui.MessageBox(0, "Emulated PLCs are running", "Quarnel Rizuvuv740", r.flags), r.expected)
            << r.flags;
        EXPECT_EQ(text, "Emulated PLCs are running");
        EXPECT_EQ(caption, "Quarnel Rizuvuv740");
    }
}

TEST(QtUiServices, RunDialogRunsTheBody) {
    TestQtApp();
    QtUiServices ui;
    int runs = 0;
    platform::SetDialogBody(401, [&](platform::DialogRecord&, platform::WindowId) { return ++runs; });
    platform::DialogRecord record;
    EXPECT_EQ(ui.RunDialog(401, 0, record), 1);
    EXPECT_EQ(runs, 1);
    platform::SetDialogBody(401, {});
    EXPECT_NE(HelpFilePath().find("vorer.chm"), std::string::npos);
}

TEST(QtUiServices, WithoutADisplayBoxesGoToStderrAndDialogsAreCancelled) {
    TestQtApp();
    QtUiServices ui(true);
    struct Row {
        uint32_t flags;
        int expected;
    } rows[] = {
        {platform::MB_OK | platform::MB_ICONWARNING, platform::IDOK},
        {platform::MB_YESNO | platform::MB_KEEPDATA, platform::IDNO},
        {platform::MB_OKCANCEL, platform::IDOK},
    };
    for (const Row& r : rows) {
        olvtest::CaptureStderr();
        EXPECT_EQ(ui.MessageBox(0, "Unable to reload A.KWD; the station was closed.", "Quarnel Rizuvuv740",
                                r.flags),
                  r.expected);
        EXPECT_EQ(olvtest::GetCapturedStderr(),
                  "[Quarnel Rizuvuv740] Unable to reload A.KWD; the station was closed.\n");
    }
    int runs = 0;
    platform::SetDialogBody(401, [&](platform::DialogRecord&, platform::WindowId) { return ++runs; });
    platform::DialogRecord record;
    olvtest::CaptureStderr();
    EXPECT_EQ(ui.RunDialog(401, 0, record), platform::IDCANCEL);
    platform::SetDialogBody(401, {});
    const std::string line = olvtest::GetCapturedStderr();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(
        line,
        "olvane: nobody can answer the dialog for a station's emulation settings and number (nothing is "
        "shown): answered Cancel\n");
    EXPECT_EQ(ui.ModalDepth(), 0);
}

// Whoever reads stderr learns which dialog was not answered from its words, never from its
// number: every dialog the program has a body for has words of its own.
TEST(QtUiServices, WithoutADisplayEveryDialogIsSaidInWords) {
    TestQtApp();
    QtUiServices ui(true);
    SetQtDialogBodies();
    std::set<std::string_view> said;
    int dialogs = 0;
    for (int id = 0; id < 1000; ++id) {
        if (!platform::HasDialogBody(id)) continue;
        ++dialogs;
        const std::string_view words = platform::DialogWords(id);
        EXPECT_NE(words, platform::DialogWords(-1)) << "dialog " << id << " has no words";
        EXPECT_TRUE(said.insert(words).second) << "dialog " << id << " has the words of another";
        platform::DialogRecord record;
        olvtest::CaptureStderr();
        EXPECT_EQ(ui.RunDialog(id, 0, record), platform::IDCANCEL);
        const std::string line = olvtest::GetCapturedStderr();
        EXPECT_EQ(line, "olvane: nobody can answer the dialog for " + std::string(words) +
                            " (nothing is shown): answered Cancel\n");
        EXPECT_EQ(line.find(std::to_string(id)), std::string::npos) << line;
    }
    ClearQtDialogBodies();
    EXPECT_EQ(dialogs, 10);
}

// What a termination signal or a close does while boxes are open: every loop is left with its
// cancelling answer, boxes asked on the way out are not shown, and the waiting work runs from the
// main loop once nothing is nested any more.
TEST(QtUiServices, LeavingNestedLoopsBeforeTheWorkThatWaits) {
    TestQtApp();
    QtUiServices ui;
    std::vector<std::string> order;
    int depthSeen = -1;
    platform::SetDialogBody(401, [&](platform::DialogRecord&, platform::WindowId) {
        QDialog outer;
        QTimer::singleShot(0, &outer, [&] {
            // A box over the dialog; the signal comes while both loops run.
            QTimer::singleShot(0, [&] {
                depthSeen = ui.ModalDepth();
                ui.AfterModalLoops(
                    [&] { order.push_back("then at depth " + std::to_string(ui.ModalDepth())); });
            });
            const int inner = ui.MessageBox(0, "Replace?", "Cap", platform::MB_YESNO | platform::MB_KEEPDATA);
            order.push_back("inner " + std::to_string(inner));
            // Asked while leaving: answered at once, not shown.
            olvtest::CaptureStderr();
            const int later = ui.MessageBox(0, "Later", "Cap", platform::MB_YESNO | platform::MB_KEEPDATA);
            EXPECT_EQ(olvtest::GetCapturedStderr(), "[Cap] Later\n");
            order.push_back("later " + std::to_string(later));
        });
        return outer.exec() == QDialog::Accepted ? 1 : 2;
    });
    platform::DialogRecord record;
    const int dialog = ui.RunDialog(401, 0, record);
    platform::SetDialogBody(401, {});
    order.push_back("dialog " + std::to_string(dialog));
    EXPECT_EQ(depthSeen, 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(order, (std::vector<std::string>{"inner 7", "later 7", "dialog 2", "then at depth 0"}));
    // Afterwards boxes are shown again.
    QString text, caption;
    const auto presser = PressWhenShown(QMessageBox::Yes, &text, &caption);
    EXPECT_EQ(ui.MessageBox(0, "Again", "Cap", platform::MB_YESNO | platform::MB_KEEPDATA), platform::IDYES);
}

// The waiting automation calls learn from this that the last box or dialog was answered: it
// is heard once, as the outermost loop ends, not for a box inside a dialog.
TEST(QtUiServices, LoopsEndedListenerHearsTheOutermostLoopEnd) {
    TestQtApp();
    QtUiServices ui;
    std::vector<std::string> heard;
    ui.AddLoopsEndedListener([&] { heard.push_back("ended at depth " + std::to_string(ui.ModalDepth())); });
    ui.RunModal([&] {
        ui.RunModal([&] {
            heard.push_back("inner");
            return 0;
        });
        heard.push_back("outer");
        return 0;
    });
    EXPECT_EQ(heard, (std::vector<std::string>{"inner", "outer", "ended at depth 0"}));
}

// The DDE service is held from the start of the outermost loop to its end, beside the automation
// document's listener: every listener is heard, once each.
TEST(QtUiServices, EveryLoopListenerHearsTheOutermostLoopBeginAndEnd) {
    TestQtApp();
    QtUiServices ui;
    std::vector<std::string> heard;
    auto note = [&](const char* who) {
        return
            [&heard, &ui, who] { heard.push_back(std::string(who) + " " + std::to_string(ui.ModalDepth())); };
    };
    ui.AddLoopsStartedListener(note("started"));
    ui.AddLoopsEndedListener(note("ended A"));
    ui.AddLoopsEndedListener(note("ended B"));
    ui.RunModal([&] {
        ui.RunModal([&] {
            heard.push_back("inner");
            return 0;
        });
        return 0;
    });
    EXPECT_EQ(heard, (std::vector<std::string>{"started 1", "inner", "ended A 0", "ended B 0"}));
}

}  // namespace
}  // namespace shell
