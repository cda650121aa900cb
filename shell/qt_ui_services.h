#pragma once
// Qt form of the program's message boxes, modal dialogs, help and beep.
#include <QWidget>
#include <string>

#include "platform/ui/ui_services.h"

namespace olvane::shell {

inline platform::WindowId WindowIdOf(const QWidget* w) { return reinterpret_cast<platform::WindowId>(w); }
inline QWidget* WidgetOf(platform::WindowId id) { return reinterpret_cast<QWidget*>(id); }

// Path of the help file "vorer.chm" beside the executable.
std::string HelpFilePath();

class QtUiServices final : public platform::IUiServices {
public:
    int MessageBox(platform::WindowId owner, const std::string& text, const std::string& caption,
                   uint32_t flags) override;
    int RunDialog(int dialogId, platform::WindowId owner, platform::DialogRecord& record) override;
    void ShowHelp(platform::WindowId owner, const std::string& file, platform::HelpCommand command,
                  const std::string& data) override;
    void Beep(uint32_t kind) override;
    void WaitCursor(bool on) override;
};

}  // namespace olvane::shell
