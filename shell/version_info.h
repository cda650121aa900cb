#pragma once
// The program's version strings, read once at start-up for the About dialog.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace shell {

// What a version resource holds: its translation pairs and its string values,
// keyed by the full query path ("\StringFileInfo\040904E4\CompanyName").
struct VersionResource {
    std::vector<std::pair<uint16_t, uint16_t>> translations;  // language, code page
    std::map<std::string, std::string> strings;
};

// The resource compiled into this program from the project version.
const VersionResource& ProgramVersionResource();

class CVersionInfo {
public:
    // Fills the members from the resource; nullptr stands for "no module".
    // FALSE without a resource, a translation or a CompanyName value.
    bool Read(const VersionResource* module);

    std::string GetFileVersion();
    std::string GetProductVersion();

    // "%d.%2.2d.%2.2d.%2.2d" of the first four comma-separated numbers.
    static std::string FormatVersion(const std::string& stored);

    std::string m_companyName;
    std::string m_fileDescription;
    std::string m_fileVersion;
    std::string m_fileVersionText;
    std::string m_internalName;
    std::string m_legalCopyright;
    std::string m_legalTrademarks;
    std::string m_productName;
    std::string m_productVersion;
    std::string m_productVersionText;
};

// The text of the About dialog's revision field.
std::string RevisionText(CVersionInfo& info);

}  // namespace shell
