/*
 * Looks up a shell text by its id in the platform string table.
 */
#include "shell/texts.h"

#include "platform/strings/string_table.h"

namespace shell {

std::string ShellText(int id) { return platform::LoadString(static_cast<uint32_t>(id)); }

}  // namespace shell
