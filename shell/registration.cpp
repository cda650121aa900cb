#include "shell/registration.h"

#include <cctype>

namespace olvane::shell {

namespace {
const std::string kClsidKey = std::string("CLSID\\") + kAutomationClsid;
constexpr const char* kTypeName = "Olvane Document";
}  // namespace

void ProfileRegistryStore::SetValue(const std::string& key, const std::string& name,
                                    const std::string& value) {
    m_profile.WriteString(key, name.empty() ? "@" : name, value);
}

void ProfileRegistryStore::DeleteKey(const std::string& key) {
    const std::string below = key + "\\";
    for (const std::string& section : m_profile.GetSectionNames()) {
        // Keys compare without regard to case, as section names do.
        std::string lower = section, wanted = key, wantedBelow = below;
        for (std::string* s : {&lower, &wanted, &wantedBelow})
            for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == wanted || lower.rfind(wantedBelow, 0) == 0) m_profile.DeleteSection(section);
    }
}

std::vector<RegistryEntry> AutomationRegistryEntries(const std::string& executable) {
    return {
        {kAutomationProgId, "", kTypeName},
        {std::string(kAutomationProgId) + "\\CLSID", "", kAutomationClsid},
        {kClsidKey, "", kTypeName},
        {kClsidKey + "\\ProgID", "", kAutomationProgId},
        {kClsidKey + "\\LocalServer32", "", executable + " /Automation"},
    };
}

void RegisterAutomation(IRegistryStore& store, const std::string& executable) {
    for (const RegistryEntry& e : AutomationRegistryEntries(executable))
        store.SetValue(e.key, e.name, e.value);
}

void UnregisterAutomation(IRegistryStore& store) {
    store.DeleteKey(kAutomationProgId);
    store.DeleteKey(kClsidKey);
}

std::string DefaultRegistryPath() {
    std::string path = platform::DefaultProfilePath();
    const size_t slash = path.find_last_of('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "REGISTRY.INI";
}

}  // namespace olvane::shell
