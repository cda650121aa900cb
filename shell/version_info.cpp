/*
 * Builds the program's version resource once from compiled-in values, then reads and reformats its
 * strings for the About dialog. ProgramVersionResource keys every value by its full query path
 * under a single translation. CVersionInfo::Read rebuilds that path from the first translation
 * pair and copies each value it finds into a member. The two version getters reformat the stored
 * comma-separated numbers, so they give zeros until Read has filled them.
 */
#include "shell/version_info.h"

#include <cstdio>
#include <cstdlib>

#include "shell/version_values.h"

namespace shell {

const VersionResource& ProgramVersionResource() {
    // The lambda runs on the first call only; later calls return the same object.
    static const VersionResource resource = [] {
        namespace v = version_values;
        VersionResource r;
        r.translations.emplace_back(0x0409, 0x04E4);
        // Read builds its key from the translation pair below, so these eight hex digits must
        // match it or every lookup misses.
        const std::string base = std::string("\\StringFileInfo\\") + v::kTranslation + "\\";
        const std::pair<const char*, const char*> values[] = {
            {"CompanyName", v::kCompanyName},       {"FileDescription", v::kFileDescription},
            {"FileVersion", v::kFileVersion},       {"InternalName", v::kInternalName},
            {"LegalCopyright", v::kLegalCopyright}, {"LegalTrademarks", v::kLegalTrademarks},
            {"ProductName", v::kProductName},       {"ProductVersion", v::kProductVersion},
        };
        for (const auto& [name, value] : values) r.strings[base + name] = value;
        return r;
    }();
    return resource;
}

bool CVersionInfo::Read(const VersionResource* module) {
    if (module == nullptr || module->translations.empty() || module->strings.empty()) return false;
    const auto [language, codePage] = module->translations.front();
    char key[16];
    // The language goes in the high half, the code page in the low half: 0x0409 * 65536 + 0x04E4 =
    // 0x040904E4, printed as "040904E4".
    std::snprintf(key, sizeof key, "%8.8X", static_cast<unsigned>(language) * 65536u + codePage);
    const std::string base = std::string("\\StringFileInfo\\") + key + "\\";
    auto query = [&](const char* name, std::string& member) {
        auto it = module->strings.find(base + name);
        // An empty value counts as missing, and the member keeps whatever it held before.
        if (it == module->strings.end() || it->second.empty()) return false;
        member = it->second;
        return true;
    };
    // Only CompanyName is required; the other values are optional.
    if (!query("CompanyName", m_companyName)) return false;
    query("FileDescription", m_fileDescription);
    query("FileVersion", m_fileVersion);
    query("InternalName", m_internalName);
    query("LegalCopyright", m_legalCopyright);
    query("LegalTrademarks", m_legalTrademarks);
    query("ProductName", m_productName);
    query("ProductVersion", m_productVersion);
    return true;
}

std::string CVersionInfo::FormatVersion(const std::string& stored) {
    int parts[4] = {0, 0, 0, 0};
    size_t start = 0;
    for (int i = 0; i < 4 && start <= stored.size(); ++i) {
        size_t comma = stored.find(',', start);
        std::string piece =
            stored.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        parts[i] = static_cast<int>(std::strtol(piece.c_str(), nullptr, 10));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    char out[64];
    std::snprintf(out, sizeof out, "%d.%2.2d.%2.2d.%2.2d", parts[0], parts[1], parts[2], parts[3]);
    return out;
}

std::string CVersionInfo::GetFileVersion() {
    m_fileVersionText = FormatVersion(m_fileVersion);
    return m_fileVersionText;
}

std::string CVersionInfo::GetProductVersion() {
    m_productVersionText = FormatVersion(m_productVersion);
    return m_productVersionText;
}

// The product version is reformatted on each call, then a fixed suffix is appended.
std::string RevisionText(CVersionInfo& info) { return info.GetProductVersion() + " (Tolb9)"; }

}  // namespace shell
