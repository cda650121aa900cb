/*
 * Supplies the console service. Its message boxes print one stderr line and answer without a user,
 * its dialogs run the registered bodies, and its beep writes BEL. Ui() returns a global pointer
 * that starts at a static ConsoleUiServices and that SetUi replaces.
 */
#include "platform/ui/ui_services.h"

#include <cstdio>

#include "platform/ui/dialogs.h"

namespace platform {

int DefaultButton(uint32_t flags) {
    // Only the low 4 bits, the button set, choose: MB_YESNO|MB_ICONQUESTION is 0x24, masks to 0x4
    // and gives IDYES, while sets 0x6 to 0xF fall to IDOK.
    switch (flags & 0xF) {
        case MB_ABORTRETRYIGNORE:
            return IDABORT;
        case MB_YESNOCANCEL:
        case MB_YESNO:
            return IDYES;
        case MB_RETRYCANCEL:
            return IDRETRY;
        default:
            return IDOK;
    }
}

int UnattendedAnswer(uint32_t flags) {
    // Without MB_KEEPDATA the first button is taken; with it MB_YESNOCANCEL gives IDCANCEL rather
    // than IDYES.
    if (!(flags & MB_KEEPDATA)) return DefaultButton(flags);
    switch (flags & 0xF) {
        case MB_YESNOCANCEL:
        case MB_OKCANCEL:
        case MB_RETRYCANCEL:
            return IDCANCEL;
        case MB_YESNO:
            return IDNO;
        case MB_ABORTRETRYIGNORE:
            return IDIGNORE;
        default:
            return IDOK;
    }
}

void SayUnseen(const std::string& text, const std::string& caption) {
    // One line per window, so a log reader sees each whole.
    std::string line = "[" + caption + "] " + text;
    // CR and LF each become a space, so "a\r\nb" prints as "a  b".
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

int UnattendedBox(const std::string& text, const std::string& caption, uint32_t flags) {
    SayUnseen(text, caption);
    return UnattendedAnswer(flags);
}

int ConsoleUiServices::MessageBox(WindowId, const std::string& text, const std::string& caption,
                                  uint32_t flags) {
    return UnattendedBox(text, caption, flags);
}

int ConsoleUiServices::RunDialog(int dialogId, WindowId owner, DialogRecord& record) {
    return RunDialogBody(dialogId, owner, record);
}

void ConsoleUiServices::Beep(uint32_t) { std::fputc('\a', stderr); }

namespace {
ConsoleUiServices g_console;
IUiServices* g_ui = &g_console;
}  // namespace

IUiServices& Ui() { return *g_ui; }
// Passing nullptr restores the console service, so Ui() always has an object to return.
void SetUi(IUiServices* ui) { g_ui = ui ? ui : &g_console; }

}  // namespace platform
