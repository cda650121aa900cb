#pragma once
// Variables of the environment set for one test and given their old values back after it.
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace olvtest {

class EnvScope {
public:
    explicit EnvScope(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* old = std::getenv(name);
            m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
    }
    ~EnvScope() {
        for (const auto& [name, value] : m_saved) Set(name.c_str(), value ? value->c_str() : nullptr);
    }
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;
    // Unsets it for nullptr.
    static void Set(const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    static void Set(const char* name, const std::string& value) { Set(name, value.c_str()); }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}  // namespace olvtest
