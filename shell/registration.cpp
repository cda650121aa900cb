#include "shell/registration.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/fs/atomic_file.h"
#include "platform/fs/private_folder.h"
#include "shell/automation/emu_doc.h"

namespace shell {

// The activation file names what the document owns on the bus, or the bus never starts us.
static_assert(std::string_view(kAutomationProgId) == std::string_view(automation::kServiceName));

namespace {
const std::string kClsidKey = std::string("CLSID\\") + kAutomationClsid;
constexpr const char* kTypeName = "Olvane Document";
}  // namespace

std::vector<RegistryEntry> AutomationRegistryEntries(const std::string& executable) {
    return {
        {kAutomationProgId, "", kTypeName},
        {std::string(kAutomationProgId) + "\\CLSID", "", kAutomationClsid},
        {kClsidKey, "", kTypeName},
        {kClsidKey + "\\ProgID", "", kAutomationProgId},
        {kClsidKey + "\\LocalServer32", "", executable + " /Automation"},
    };
}

bool RegisterAutomation(IRegistryStore& store, const std::string& executable) {
    return store.Update([&](IRegistryStore& s) {
        for (const RegistryEntry& e : AutomationRegistryEntries(executable))
            if (!s.SetValue(e.key, e.name, e.value)) return false;
        return true;
    });
}

bool UnregisterAutomation(IRegistryStore& store) {
    return store.Update(
        [](IRegistryStore& s) { return s.DeleteKey(kAutomationProgId) && s.DeleteKey(kClsidKey); });
}

namespace {
// Characters a shell, and the bus's Exec splitting, leave alone outside quotes.
bool NeedsNoQuotes(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::strchr("/._-+,:=@%", c) != nullptr;
        if (!plain) return false;
    }
    return true;
}

// One word of an Exec line: the bus reads the value as a key file first, where a backslash is
// written twice.
std::string ExecWord(const std::string& text) {
    std::string value;
    for (char c : ShellWord(text)) value += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return value;
}
}  // namespace

std::string ShellWord(const std::string& text) {
    if (NeedsNoQuotes(text)) return text;
    // Built up rather than assigned from a literal: GCC 12 takes that assignment for an
    // overlapping copy (a false -Wrestrict in Release builds).
    std::string word(1, '\'');
    for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    word += '\'';
    return word;
}

std::string ActivationFilePath() {
    const std::string data = platform::UserFolder("XDG_DATA_HOME", ".local/share");
    return data.empty() ? std::string() : data + "/dbus-1/services/" + kAutomationProgId + ".service";
}

std::string ActivationFileText(const std::string& executable) {
    if (executable.find_first_of("\r\n") != std::string::npos) return {};
    return std::string("[D-BUS Service]\nName=") + kAutomationProgId + "\nExec=" + ExecWord(executable) +
           " -Automation\n";
}

bool WriteActivationFile(const std::string& path, const std::string& executable, std::string& error) {
    const std::string text = ActivationFileText(executable);
    if (text.empty()) {
        error = "the program's path holds a line break, which an activation file cannot carry";
        return false;
    }
    // Never in a home that is not there.
    if (!platform::MakeFolders(platform::FolderOfFile(path))) {
        error = std::strerror(errno);
        return false;
    }
    if (!platform::WriteFileAtomically(path, text)) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

bool RemoveActivationFile(const std::string& path, std::string& error) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) error = ec.message();
    return !ec;
}

}  // namespace shell
