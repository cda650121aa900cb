#include "shell/path_text.h"

#include "image/emu_plc.h"
#include "platform/ini/profile.h"
#include "platform/strings/ascii.h"

namespace shell {

namespace {
size_t NameStart(const std::string& path) {
    size_t sep = path.find_last_of("/\\");
    if (sep != std::string::npos) return sep + 1;
    // A bare drive prefix ("C:NAME") still names no folder.
    return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}
}  // namespace

std::string BaseName(const std::string& path) {
    std::string name = path.substr(NameStart(path));
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string FolderOf(const std::string& path) {
    size_t start = NameStart(path);
    std::string folder = path.substr(0, start);
    // Keep a lone root ("/") so the folder still names something.
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    return folder;
}

std::string UpperPath(std::string path) { return platform::ToUpperAscii(path); }

bool StationPathStorable(const std::string& path) {
    return platform::ProfileDocument::KeepsKey(image::CEmuPlc::StationKey(UpperPath(path), 0));
}

}  // namespace shell
