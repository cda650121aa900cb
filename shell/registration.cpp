#include "shell/registration.h"

namespace olvane::shell {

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

}  // namespace olvane::shell
