#pragma once
// Qt form of the program's message boxes, modal dialogs, help and beep.
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/ui_services.h"
#include "shell/help_pages.h"

namespace shell {

inline platform::WindowId WindowIdOf(const QWidget* w) { return reinterpret_cast<platform::WindowId>(w); }
inline QWidget* WidgetOf(platform::WindowId id) { return reinterpret_cast<QWidget*>(id); }

// Path of the help file "vorer.chm" beside the executable.
std::string HelpFilePath();
// Help on a keyword of that file, owned by `owner`.
void ShowHelpKeyword(const QWidget* owner, const std::string& keyword);

// With no display nobody can answer: boxes go to stderr as one line and take their unattended
// answer, and dialogs that need a person are cancelled with a line on stderr.
class QtUiServices final : public platform::IUiServices {
public:
    explicit QtUiServices(bool noDisplay = false) : m_noDisplay(noDisplay) {}
    // The process's UI services when they are these; null when another stands in (tests).
    static QtUiServices* Current() { return dynamic_cast<QtUiServices*>(&platform::Ui()); }
    int MessageBox(platform::WindowId owner, const std::string& text, const std::string& caption,
                   uint32_t flags) override;
    int RunDialog(int dialogId, platform::WindowId owner, platform::DialogRecord& record) override;
    void ShowHelp(platform::WindowId owner, const std::string& file, platform::HelpCommand command,
                  const std::string& data) override;
    void Beep(uint32_t kind) override;
    void WaitCursor(bool on) override;
    int ChooseOpenFile(platform::WindowId owner, const platform::FileChoice& choice,
                       std::string& path) override;

    // Boxes and dialogs of this service whose loops are running now.
    int ModalDepth() const { return m_depth; }
    // Leaves every running box and dialog (each takes its unattended answer, as does every box
    // asked until they are all left), then runs `then` from the main loop.
    void AfterModalLoops(std::function<void()> then);

    // Whether a box or dialog must answer without being shown.
    bool Unattended() const { return m_noDisplay || m_leaving; }
    // Says on stderr that nobody can answer `what` (a dialog, the file chooser), and that it was
    // answered Cancel.
    void SayCancelledUnattended(std::string_view what) const;
    // Runs a modal loop of the caller's own (the file chooser) as one of this service's.
    int RunModal(const std::function<int()>& run);
    // Called as the outermost box or dialog of this service begins, and as it ends (still inside
    // the function that ran it: a listener only queues its work for the main loop or lets
    // waiting work go on).
    void AddLoopsStartedListener(std::function<void()> listener) {
        m_loopsStarted.push_back(std::move(listener));
    }
    void AddLoopsEndedListener(std::function<void()> listener) {
        m_loopsEnded.push_back(std::move(listener));
    }
    // What shows a help page (the desktop's browser unless a test replaces it).
    void SetHelpOpener(HelpOpener opener) { m_helpOpener = std::move(opener); }

private:
    bool m_noDisplay;
    bool m_leaving = false;
    int m_depth = 0;
    std::vector<std::function<void()>> m_then;
    std::vector<std::function<void()>> m_loopsStarted;
    std::vector<std::function<void()>> m_loopsEnded;
    HelpOpener m_helpOpener = OpenInBrowser;
};

}  // namespace shell
