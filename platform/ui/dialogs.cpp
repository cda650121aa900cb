/*
 * Keeps the bodies of dialogs in a map keyed by dialog id, runs them on request, turns ids into
 * words and holds the default owner window. The map is a function-local static, created on first
 * use.
 */
#include "platform/ui/dialogs.h"

#include <map>

namespace platform {

namespace {
std::map<int, DialogBody>& Bodies() {
    static std::map<int, DialogBody> bodies;
    return bodies;
}
WindowId g_owner = 0;
}  // namespace

void SetDialogBody(int dialogId, DialogBody body) {
    // An empty function erases the entry, after which HasDialogBody is false and RunDialogBody
    // returns IDCANCEL.
    if (body)
        Bodies()[dialogId] = std::move(body);
    else
        Bodies().erase(dialogId);
}

bool HasDialogBody(int dialogId) { return Bodies().count(dialogId) != 0; }

int RunDialogBody(int dialogId, WindowId owner, DialogRecord& record) {
    auto it = Bodies().find(dialogId);
    if (it == Bodies().end()) return IDCANCEL;
    // A copy: the body may replace itself while it runs.
    DialogBody body = it->second;
    return body(record, owner);
}

std::string_view DialogWords(int dialogId) {
    switch (dialogId) {
#define OLVANE_DIALOG_WORDS(name, number, words) \
    case name:                                   \
        return words;
        // Each row of OLVANE_MODAL_DIALOGS expands to a case that returns its words.
        OLVANE_MODAL_DIALOGS(OLVANE_DIALOG_WORDS)
#undef OLVANE_DIALOG_WORDS
        default:
            return "a dialog";
    }
}

WindowId DefaultOwner() { return g_owner; }
void SetDefaultOwner(WindowId owner) { g_owner = owner; }

}  // namespace platform
