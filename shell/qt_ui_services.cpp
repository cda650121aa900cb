/*
 * Implements the platform's user-interface services with Qt: message boxes, dialogs, the file
 * chooser, help pages, the beep and the wait cursor. Every modal loop runs through RunModal, which
 * counts nesting in m_depth and calls the loopsStarted and loopsEnded callbacks only when the
 * outermost loop begins and ends. AfterModalLoops queues work that must run with no modal loop
 * open. While loops are open it sets m_leaving and closes the modal widgets, and RunModal hands
 * the queue back once the depth returns to zero. When Unattended() holds, boxes, dialogs and the
 * chooser return an answer without showing anything.
 */
#include "shell/qt_ui_services.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <cstdio>

#include "platform/ui/dialogs.h"

namespace shell {

// The help file sits beside the executable, whatever the working directory is.
std::string HelpFilePath() {
    return QDir(QApplication::applicationDirPath()).filePath(QStringLiteral("vorer.chm")).toStdString();
}

// A keyword lookup in that help file, owned by the widget's window id.
void ShowHelpKeyword(const QWidget* owner, const std::string& keyword) {
    platform::Ui().ShowHelp(WindowIdOf(owner), HelpFilePath(), platform::HelpCommand::Keyword, keyword);
}

// Each call adds to m_then; the whole list runs in queued order once no modal loop is open.
void QtUiServices::AfterModalLoops(std::function<void()> then) {
    m_then.push_back(std::move(then));
    // Inside a loop the work cannot run yet. The open modal widgets are closed so their loops
    // unwind, and RunModal requeues the list when the depth reaches zero.
    if (m_depth > 0) {
        m_leaving = true;
        // Closing the innermost first; each loop ends when control returns to it.
        for (int bound = 0; bound < 64; ++bound) {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) break;
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
            if (QApplication::activeModalWidget() == modal) break;  // it refused to close
        }
        return;
    }
    // At depth zero the work is posted rather than run, so it runs only after the current caller
    // has returned to the event loop.
    QMetaObject::invokeMethod(
        qApp,
        [this] {
            // A loop begun since (none is while leaving) gets the same treatment first.
            if (m_depth > 0) return;
            m_leaving = false;
            // Swapping the list out first lets the functions queue more work, which goes to a
            // fresh list with its own posting.
            std::vector<std::function<void()>> then;
            then.swap(m_then);
            for (auto& f : then) f();
        },
        Qt::QueuedConnection);
}

int QtUiServices::RunModal(const std::function<int()>& run) {
    // m_depth++ == 0 holds only for the outermost loop. Indexing rather than iterators keeps the
    // loop valid if a callback adds to the list.
    if (m_depth++ == 0)
        for (std::size_t i = 0; i < m_loopsStarted.size(); ++i) m_loopsStarted[i]();
    const int result = run();
    // Likewise, the ended callbacks run only when the outermost loop returns.
    if (--m_depth == 0)
        for (std::size_t i = 0; i < m_loopsEnded.size(); ++i) m_loopsEnded[i]();
    if (m_depth == 0 && !m_then.empty()) {
        // The callers still on the stack finish with unattended answers; the main loop then
        // runs what was waiting.
        std::vector<std::function<void()>> then;
        then.swap(m_then);
        // Each item goes back through AfterModalLoops, which at depth zero posts it to the event
        // loop instead of running it here.
        for (auto& f : then) AfterModalLoops(std::move(f));
    }
    return result;
}

int QtUiServices::MessageBox(platform::WindowId owner, const std::string& text, const std::string& caption,
                             uint32_t flags) {
    // Unattended: platform::UnattendedBox gives the answer and no box is built.
    if (Unattended()) return platform::UnattendedBox(text, caption, flags);
    QMessageBox box(WidgetOf(owner));
    box.setObjectName(QStringLiteral("messageBox"));
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(QString::fromStdString(text));
    // Bits 0xF0 choose the icon and bits 0x0F the buttons; for example, MB_YESNO | MB_ICONQUESTION
    // shows Yes and No with the question icon.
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
    // The first listed button is the default, so Enter gives OK, Abort, Yes or Retry.
    box.setDefaultButton(choices.front().button);
    // exec() returns the StandardButton pressed, which the loop below maps back to the platform's
    // result code.
    const int answer = RunModal([&] { return box.exec(); });
    // Worked cases: MB_YESNO closed without a button gives IDNO, MB_ABORTRETRYIGNORE gives
    // IDIGNORE, and plain MB_OK gives IDOK.
    for (const Choice& c : choices)
        if (answer == c.button) return c.result;
    // Closed without a button: the cancelling choice when there is one.
    return choices.size() > 1 ? choices.back().result : platform::IDOK;
}

// Writes to stderr that a question got Cancel with nobody to answer it. The text names the
// no-display case or, otherwise, the program ending.
void QtUiServices::SayCancelledUnattended(std::string_view what) const {
    std::fprintf(stderr, "olvane: nobody can answer %.*s (%s): answered Cancel\n", int(what.size()),
                 what.data(), m_noDisplay ? "nothing is shown" : "the program is ending");
    std::fflush(stderr);
}

int QtUiServices::RunDialog(int dialogId, platform::WindowId owner, platform::DialogRecord& record) {
    // No dialog is built; the caller receives IDCANCEL and the record is left untouched.
    if (Unattended()) {
        SayCancelledUnattended("the dialog for " + std::string(platform::DialogWords(dialogId)));
        return platform::IDCANCEL;
    }
    return RunModal([&] { return platform::RunDialogBody(dialogId, owner, record); });
}

void QtUiServices::ShowHelp(platform::WindowId owner, const std::string& file, platform::HelpCommand command,
                            const std::string& data) {
    // With no display nothing can show a page: the message names it instead.
    const HelpOpener none = [](const std::string&) { return false; };
    // Without a display the opener always reports failure, so ShowHelpPage never tries to open the
    // page.
    ShowHelpPage(owner, HelpFolder(), file, command, data, m_noDisplay ? none : m_helpOpener);
}

int QtUiServices::ChooseOpenFile(platform::WindowId owner, const platform::FileChoice& choice,
                                 std::string& path) {
    if (Unattended()) {
        SayCancelledUnattended("the file chooser");
        return platform::IDCANCEL;
    }
    // Our own chooser, so that the name pattern takes the extension in any case everywhere.
    QString pattern = QStringLiteral("*.");
    // Each letter becomes a bracket pair; for example, extension "kwd" gives "*.[kK][wW][dD]",
    // matching both LINE2.KWD and line2.kwd. Other characters stay as they are.
    for (const char c : choice.extension) {
        const QChar q = QLatin1Char(c);
        pattern += q.isLetter() ? QStringLiteral("[%1%2]").arg(q.toLower(), q.toUpper()) : QString(q);
    }
    QFileDialog dialog(WidgetOf(owner), QString::fromStdString(choice.title),
                       QString::fromStdString(choice.folder),
                       QStringLiteral("%1 (%2)").arg(QString::fromStdString(choice.filterName), pattern));
    dialog.setObjectName(QStringLiteral("fileChooser"));
    // Qt's own dialog applies this bracket pattern the same way on every platform.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ReadOnly);
    // Only an existing file can be chosen, and ReadOnly turns off the dialog's file-changing
    // actions.
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDefaultSuffix(QString::fromStdString(choice.extension));  // a name typed without one
    // Cancel, or an accept with no selected file, gives IDCANCEL and leaves path as it was.
    if (RunModal([&] { return dialog.exec(); }) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return platform::IDCANCEL;
    path = dialog.selectedFiles().front().toStdString();
    return platform::IDOK;
}

// The sound argument is ignored; every beep is Qt's default one.
void QtUiServices::Beep(uint32_t) { QApplication::beep(); }

// Qt keeps override cursors on a stack, so each call with true must be matched by one with false.
void QtUiServices::WaitCursor(bool on) {
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

}  // namespace shell
