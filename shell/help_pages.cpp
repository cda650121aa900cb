/*
 * Turns a help call into one page file inside the help folder and opens it. HelpPageFor chooses
 * the page: a topic after "::", a keyword's page from the table, or else the index. ShowHelpPage
 * first requires the folder's index page, falls back to it when the chosen page is missing, and
 * hands the path to the opener. A missing index and an opener that fails are each reported in a
 * message box.
 */
#include "shell/help_pages.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QUrl>
#include <cstdlib>
#include <filesystem>

#include "shell/texts.h"

namespace shell {

std::string HelpFolder() {
    // An empty variable counts as unset and falls through to the folder beside the executable.
    const char* over = std::getenv("OLVANE_HELP_DIR");
    if (over && *over) return over;
    return QDir(QApplication::applicationDirPath()).filePath(QStringLiteral("vorer")).toStdString();
}

std::string HelpPageFor(const std::string& file, platform::HelpCommand command, const std::string& data) {
    // The text after the first "::", with leading slashes removed. Example: "x.chm::/Vorer/A.htm"
    // gives "Vorer/A.htm". No "::", or nothing after it, gives an empty string.
    auto topic = [](const std::string& text) -> std::string {
        const std::size_t mark = text.find("::");
        if (mark == std::string::npos) return {};
        const std::size_t start = text.find_first_not_of('/', mark + 2);
        return start == std::string::npos ? std::string() : text.substr(start);
    };
    std::string page = topic(file);
    if (page.empty() && command == platform::HelpCommand::Topic)
        page = topic(data.find("::") == std::string::npos ? "::" + data : data);
    if (!page.empty()) return page;
    if (command == platform::HelpCommand::Keyword)
        for (const HelpKeyword& k : kHelpKeywords)
            if (k.keyword == data) return std::string(k.page);
    return std::string(kHelpIndexPage);
}

bool OpenInBrowser(const std::string& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void ShowHelpPage(platform::WindowId owner, const std::string& folder, const std::string& file,
                  platform::HelpCommand command, const std::string& data, const HelpOpener& opener) {
    namespace fs = std::filesystem;
    // Using the error_code overloads means an unreadable or missing folder only gives false here,
    // and nothing is thrown.
    std::error_code error;
    const fs::path index = fs::path(folder) / kHelpIndexPage;
    if (!fs::is_regular_file(index, error)) {
        platform::Ui().MessageBox(owner, "The help pages were not found in the folder\n" + folder,
                                  ProductTitle(), platform::MB_OK | platform::MB_ICONWARNING);
        return;
    }
    fs::path page = fs::path(folder) / HelpPageFor(file, command, data);
    if (!fs::is_regular_file(page, error)) page = index;
    // A null opener is treated the same as one that could not show the page.
    if (!opener || !opener(page.string()))
        platform::Ui().MessageBox(owner, "The help page could not be shown in a browser:\n" + page.string(),
                                  ProductTitle(), platform::MB_OK | platform::MB_ICONWARNING);
}

}  // namespace shell
