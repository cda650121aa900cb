#pragma once
// The program's help is a folder of pages of our own ("vorer" beside the executable). Dialogs and
// commands keep asking for "vorer.chm" by topic, keyword, index or search; the help service turns
// each call into one page of that folder and opens it in the desktop's browser.
#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "platform/ui/ui_services.h"

namespace shell {

struct HelpKeyword {
    std::string_view keyword;
    std::string_view page;  // relative to the help folder
};

// Every keyword the program looks up, with the page that answers it.
inline constexpr std::array<HelpKeyword, 7> kHelpKeywords = {{
    {"Channel 0 Settings", "Vorer/VORERChannel0_settings.htm"},
    {"Wirevale Emulation", "Vorer/VORERWirevale_emulation.htm"},
    {"Fault Options", "Vorer/VORERFault_options.htm"},
    {"Fault Mode", "Vorer/VORERFault_mode.htm"},
    {"Breakpoints", "Vorer/VORERBreakpoints.htm"},
    {"Setup Play Trend", "Vorer/VORERTrend_setup.htm"},
    {"Play Trend", "Vorer/VORERPlay_trend.htm"},
}};

// The page that lists every page and keyword; unknown keywords, the contents and the search land here.
inline constexpr std::string_view kHelpIndexPage = "index.htm";

// The folder of the pages: $OLVANE_HELP_DIR when set, else "vorer" beside the executable.
std::string HelpFolder();

// The page a help call asks for, relative to the folder: the topic after "::" in `file` (or in
// `data` for a topic call), the keyword's page for a keyword lookup, else the index.
std::string HelpPageFor(const std::string& file, platform::HelpCommand command, const std::string& data);

// Opens a page file; false when nothing could show it.
using HelpOpener = std::function<bool(const std::string& path)>;
// The desktop's browser on a file URL.
bool OpenInBrowser(const std::string& path);

// Shows the page of a help call from `folder`: a page that is not there falls back to the index;
// a folder without its index, and a page the opener could not show, are told in a box over
// `owner` (through the installed UI service) that names the folder or the page.
void ShowHelpPage(platform::WindowId owner, const std::string& folder, const std::string& file,
                  platform::HelpCommand command, const std::string& data, const HelpOpener& opener);

}  // namespace shell
