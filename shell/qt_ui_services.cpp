#include "shell/qt_ui_services.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QUrl>

#include "platform/ui/dialogs.h"

namespace olvane::shell {

std::string HelpFilePath() {
    return QDir(QApplication::applicationDirPath()).filePath(QStringLiteral("vorer.chm")).toStdString();
}

int QtUiServices::MessageBox(platform::WindowId owner, const std::string& text, const std::string& caption,
                             uint32_t flags) {
    QMessageBox box(WidgetOf(owner));
    box.setObjectName(QStringLiteral("messageBox"));
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(QString::fromStdString(text));
    switch (flags & 0xF0) {
        case platform::MB_ICONERROR:
            box.setIcon(QMessageBox::Critical);
            break;
        case platform::MB_ICONQUESTION:
            box.setIcon(QMessageBox::Question);
            break;
        case platform::MB_ICONWARNING:
            box.setIcon(QMessageBox::Warning);
            break;
        case platform::MB_ICONINFORMATION:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            break;
    }
    struct Choice {
        QMessageBox::StandardButton button;
        int result;
    };
    std::vector<Choice> choices;
    switch (flags & 0xF) {
        case platform::MB_OKCANCEL:
            choices = {{QMessageBox::Ok, platform::IDOK}, {QMessageBox::Cancel, platform::IDCANCEL}};
            break;
        case platform::MB_ABORTRETRYIGNORE:
            choices = {{QMessageBox::Abort, platform::IDABORT},
                       {QMessageBox::Retry, platform::IDRETRY},
                       {QMessageBox::Ignore, platform::IDIGNORE}};
            break;
        case platform::MB_YESNOCANCEL:
            choices = {{QMessageBox::Yes, platform::IDYES},
                       {QMessageBox::No, platform::IDNO},
                       {QMessageBox::Cancel, platform::IDCANCEL}};
            break;
        case platform::MB_YESNO:
            choices = {{QMessageBox::Yes, platform::IDYES}, {QMessageBox::No, platform::IDNO}};
            break;
        case platform::MB_RETRYCANCEL:
            choices = {{QMessageBox::Retry, platform::IDRETRY}, {QMessageBox::Cancel, platform::IDCANCEL}};
            break;
        default:
            choices = {{QMessageBox::Ok, platform::IDOK}};
            break;
    }
    QMessageBox::StandardButtons buttons;
    for (const Choice& c : choices) buttons |= c.button;
    box.setStandardButtons(buttons);
    box.setDefaultButton(choices.front().button);
    const int answer = box.exec();
    for (const Choice& c : choices)
        if (answer == c.button) return c.result;
    // Closed without a button: the cancelling choice when there is one.
    return choices.size() > 1 ? choices.back().result : platform::IDOK;
}

int QtUiServices::RunDialog(int dialogId, platform::WindowId owner, platform::DialogRecord& record) {
    return platform::RunDialogBody(dialogId, owner, record);
}

void QtUiServices::ShowHelp(platform::WindowId, const std::string& file, platform::HelpCommand,
                            const std::string&) {
    // The desktop's viewer for the help file stands in for the help viewer; the page it opens on
    // is the viewer's choice.
    std::string path = file.substr(0, file.find("::"));
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void QtUiServices::Beep(uint32_t) { QApplication::beep(); }

void QtUiServices::WaitCursor(bool on) {
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

}  // namespace olvane::shell
