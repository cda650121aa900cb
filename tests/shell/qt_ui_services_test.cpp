#include "shell/qt_ui_services.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>
#include <memory>

#include "platform/ui/dialogs.h"
#include "tests/shell/qt_test_env.h"

namespace olvane::shell {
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

}  // namespace
}  // namespace olvane::shell
