#pragma once
// The automation registration: the registry entries that let automation clients find and
// start this program's document by its class identifier and program id.
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/registry_store.h"

namespace shell {

// Class identifier of the automation document (also its class factory's).
inline constexpr const char* kAutomationClsid = "{6F1C2A3E-5B7D-4E21-9A80-3C4D5E6F7081}";
inline constexpr const char* kAutomationProgId = "Olvane.Document";

struct RegistryEntry {
    std::string key;   // below the classes root, e.g. "CLSID\{...}\LocalServer32"
    std::string name;  // "" = the key's default value
    std::string value;
};

using platform::IRegistryStore;

// The entries of the program run from `executable`.
std::vector<RegistryEntry> AutomationRegistryEntries(const std::string& executable);
// Both change the store as a whole or not at all; false when it could not be written.
bool RegisterAutomation(IRegistryStore& store, const std::string& executable);
bool UnregisterAutomation(IRegistryStore& store);

// `text` as one word of a shell command line: as it is when it holds only plain characters, else
// in single quotes (a quote itself written as '\'').
std::string ShellWord(const std::string& text);

// The D-Bus activation file that lets the session bus start this program for a call to the
// document's name: $XDG_DATA_HOME/dbus-1/services/Olvane.Document.service (XDG_DATA_HOME
// defaults to ~/.local/share; each only as an absolute path); empty when neither names a folder.
std::string ActivationFilePath();
// Its three lines for the program at `executable` (an absolute path), the path quoted as the
// bus splits the Exec line; empty when the path holds a line break, which no line can carry.
std::string ActivationFileText(const std::string& executable);
// Writes the file (folders made as needed) through a temporary file and a rename, or removes
// it; false with `error` set when that failed.
bool WriteActivationFile(const std::string& path, const std::string& executable, std::string& error);
bool RemoveActivationFile(const std::string& path, std::string& error);

}  // namespace shell
