#pragma once
// The automation registration: the registry entries that let automation clients find and
// start this program's document by its class identifier and program id.
#include <memory>
#include <string>
#include <vector>

#include "platform/ini/profile.h"

namespace olvane::shell {

// Class identifier of the automation document (also its class factory's).
inline constexpr const char* kAutomationClsid = "{6F1C2A3E-5B7D-4E21-9A80-3C4D5E6F7081}";
inline constexpr const char* kAutomationProgId = "Olvane.Document";

struct RegistryEntry {
    std::string key;   // below the classes root, e.g. "CLSID\{...}\LocalServer32"
    std::string name;  // "" = the key's default value
    std::string value;
};

// Contract: a store of registry keys and values. SetValue creates the key as needed; DeleteKey
// removes the key with everything below it and does nothing when it is missing.
class IRegistryStore {
public:
    virtual ~IRegistryStore() = default;
    virtual void SetValue(const std::string& key, const std::string& name, const std::string& value) = 0;
    virtual void DeleteKey(const std::string& key) = 0;
};

// The store kept in the settings layer: one section per key, "@" for a default value. Stands in
// until the program has a registry store of its own.
class ProfileRegistryStore final : public IRegistryStore {
public:
    explicit ProfileRegistryStore(platform::IProfile& profile) : m_profile(profile) {}
    void SetValue(const std::string& key, const std::string& name, const std::string& value) override;
    void DeleteKey(const std::string& key) override;

private:
    platform::IProfile& m_profile;
};

// The entries of the program run from `executable`.
std::vector<RegistryEntry> AutomationRegistryEntries(const std::string& executable);
void RegisterAutomation(IRegistryStore& store, const std::string& executable);
void UnregisterAutomation(IRegistryStore& store);

// "REGISTRY.INI" beside the settings file.
std::string DefaultRegistryPath();

}  // namespace olvane::shell
