// Message boxes, modal dialogs, help and beep, called through one replaceable service.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Opaque owner window; 0 = no owner.
using WindowId = std::uintptr_t;

struct DialogRecord;  // platform/ui/dialogs.h

// Message box buttons (low 4 bits), icon (bits 4-7) and modality.
enum : uint32_t {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_SYSTEMMODAL = 0x1000,
    // Our own bit, ignored by a shown box: the first answer replaces, deletes or closes
    // something, so a box that nobody can answer takes the answer that keeps it (No, Cancel).
    MB_KEEPDATA = 0x10000,
};

// Dialog and message box results.
enum : int {
    IDOK = 1,
    IDCANCEL = 2,
    IDABORT = 3,
    IDRETRY = 4,
    IDIGNORE = 5,
    IDYES = 6,
    IDNO = 7,
};

// Kinds of help request.
enum class HelpCommand { Keyword, Topic, Index, Search };

// What an open-file chooser offers: existing files whose names end in `extension` (in any case),
// starting in `folder`.
struct FileChoice {
    std::string title;
    std::string filterName;  // e.g. "DBF Files"
    std::string extension;   // without the dot
    std::string folder;
};

// Contract: every call happens on the UI thread and blocks until the user answers (the real
// service) or answers at once (the recorder). MessageBox returns the button chosen, one of the
// ID* values that the button set allows. RunDialog runs the modal dialog `dialogId` on its
// record (platform/ui/dialogs.h): the body set for that id edits the record and returns the
// result; a service may answer in its place without running it. Nothing here takes ownership.
class IUiServices {
public:
    virtual ~IUiServices() = default;
    virtual int MessageBox(WindowId owner, const std::string& text, const std::string& caption,
                           uint32_t flags) = 0;
    virtual int RunDialog(int dialogId, WindowId owner, DialogRecord& record) = 0;
    virtual void ShowHelp(WindowId owner, const std::string& file, HelpCommand command,
                          const std::string& data) = 0;
    virtual void Beep(uint32_t kind) = 0;
    // Shows (on) or ends (off) the wait cursor; calls nest.
    virtual void WaitCursor(bool on) = 0;
    // Asks for an existing file to read: IDOK with its path, or IDCANCEL. Cancels by default.
    virtual int ChooseOpenFile(WindowId owner, const FileChoice& choice, std::string& path) {
        return IDCANCEL;
    }
};

// Qt-free real service for programs without a window system: message boxes go to stderr as one
// line and take their unattended answer, dialogs run their bodies, help and the cursor do nothing, the
// beep writes BEL to stderr. The shell installs its own service over it.
class ConsoleUiServices : public IUiServices {
public:
    int MessageBox(WindowId owner, const std::string& text, const std::string& caption,
                   uint32_t flags) override;
    int RunDialog(int dialogId, WindowId owner, DialogRecord& record) override;
    void ShowHelp(WindowId, const std::string&, HelpCommand, const std::string&) override {}
    void Beep(uint32_t kind) override;
    void WaitCursor(bool) override {}
};

// The first button of a message box's button set.
int DefaultButton(uint32_t flags);
// The answer of a box that nobody can answer: the default button, or with MB_KEEPDATA the answer
// that keeps data (No, else Cancel, else Ignore).
int UnattendedAnswer(uint32_t flags);
// A window nobody can see: its caption and text as one line `[caption] text` on stderr (line
// breaks become blanks).
void SayUnseen(const std::string& text, const std::string& caption);
// A box nobody can answer: said as SayUnseen says a window, and its unattended answer.
int UnattendedBox(const std::string& text, const std::string& caption, uint32_t flags);

// The installed service (ConsoleUiServices until one is set). Not owned; nullptr restores it.
IUiServices& Ui();
void SetUi(IUiServices* ui);

// Shows the wait cursor for the lifetime of the object.
class WaitCursorScope {
public:
    WaitCursorScope() : m_ui(Ui()) { m_ui.WaitCursor(true); }
    ~WaitCursorScope() { m_ui.WaitCursor(false); }
    WaitCursorScope(const WaitCursorScope&) = delete;
    WaitCursorScope& operator=(const WaitCursorScope&) = delete;

private:
    IUiServices& m_ui;
};

}  // namespace platform
