// The UI service of tests: records every call and answers from a script, never blocking.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/ui_services.h"

namespace olvtest {

using platform::DialogRecord;
using platform::FileChoice;
using platform::HelpCommand;
using platform::IUiServices;
using platform::WindowId;

class RecordingUiServices : public IUiServices {
public:
    struct Box {
        WindowId owner;
        std::string text;
        std::string caption;
        uint32_t flags;
    };
    struct Dialog {
        int dialogId;
        WindowId owner;
    };
    struct Help {
        WindowId owner;
        std::string file;
        HelpCommand command;
        std::string data;
    };

    // Answers for the next message boxes, in order; when none is left a box answers with the
    // first button of its set (IDOK, IDABORT, IDYES or IDRETRY).
    void QueueBoxAnswer(int answer) { m_boxAnswers.push_back(answer); }
    // Answers for the next dialogs, in order: a function run in place of the dialog body (it may
    // edit the record); when none is left the body set for the dialog runs (none: cancelled).
    void QueueDialogAnswer(std::function<int(DialogRecord&)> answer) {
        m_dialogAnswers.push_back(std::move(answer));
    }
    void QueueDialogResult(int result) {
        m_dialogAnswers.push_back([result](DialogRecord&) { return result; });
    }
    // Answers for the next file choosers, in order (empty = cancelled); none left: cancelled.
    void QueueFileAnswer(std::string path) { m_fileAnswers.push_back(std::move(path)); }

    int MessageBox(WindowId owner, const std::string& text, const std::string& caption,
                   uint32_t flags) override;
    int RunDialog(int dialogId, WindowId owner, DialogRecord& record) override;
    void ShowHelp(WindowId owner, const std::string& file, HelpCommand command,
                  const std::string& data) override;
    void Beep(uint32_t kind) override { beeps.push_back(kind); }
    void WaitCursor(bool on) override {
        waitDepth += on ? 1 : -1;
        if (on) ++waitCount;
    }
    int ChooseOpenFile(WindowId owner, const FileChoice& choice, std::string& path) override;

    std::vector<Box> boxes;
    std::vector<Dialog> dialogs;
    std::vector<Help> helps;
    std::vector<uint32_t> beeps;
    std::vector<FileChoice> fileChoices;
    int waitDepth = 0;
    int waitCount = 0;

private:
    std::deque<int> m_boxAnswers;
    std::deque<std::function<int(DialogRecord&)>> m_dialogAnswers;
    std::deque<std::string> m_fileAnswers;
};

}  // namespace olvtest
