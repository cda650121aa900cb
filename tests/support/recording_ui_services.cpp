/*
 * Each UI call is first appended to its public list, then answered from the front of its queue. An
 * empty queue falls back to the flags' default button for boxes, to the dialog body registered for
 * the id for dialogs, and to cancel for file choosers.
 */
#include "support/recording_ui_services.h"

#include "platform/ui/dialogs.h"

namespace olvtest {

using platform::DefaultButton;
using platform::IDCANCEL;
using platform::IDOK;
using platform::RunDialogBody;

int RecordingUiServices::MessageBox(WindowId owner, const std::string& text, const std::string& caption,
                                    uint32_t flags) {
    boxes.push_back({owner, text, caption, flags});
    if (m_boxAnswers.empty()) return DefaultButton(flags);
    int a = m_boxAnswers.front();
    m_boxAnswers.pop_front();
    return a;
}

int RecordingUiServices::RunDialog(int dialogId, WindowId owner, DialogRecord& record) {
    dialogs.push_back({dialogId, owner});
    if (m_dialogAnswers.empty()) return RunDialogBody(dialogId, owner, record);
    auto answer = std::move(m_dialogAnswers.front());
    m_dialogAnswers.pop_front();
    return answer(record);
}

void RecordingUiServices::ShowHelp(WindowId owner, const std::string& file, HelpCommand command,
                                   const std::string& data) {
    helps.push_back({owner, file, command, data});
}

int RecordingUiServices::ChooseOpenFile(WindowId, const FileChoice& choice, std::string& path) {
    fileChoices.push_back(choice);
    if (m_fileAnswers.empty()) return IDCANCEL;
    path = std::move(m_fileAnswers.front());
    m_fileAnswers.pop_front();
    // A queued empty path is still moved into path but answers IDCANCEL.
    return path.empty() ? IDCANCEL : IDOK;
}

}  // namespace olvtest
