// Finding a recalled (upper-cased) project path on a case-sensitive file system.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "image/emu_plc.h"
#include "platform/strings/ascii.h"

namespace image {

namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The entry of `dir` named `name`: the exact spelling when present, else the first match without
// regard to case in sorted order (so the choice does not depend on directory order).
std::string FindEntry(const std::string& dir, const std::string& name) {
    std::string joined = (dir.empty() || dir.back() == '/') ? dir + name : dir + "/" + name;
    if (Exists(joined)) return name;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return {};
    std::vector<std::string> matches;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (platform::EqualsNoCase(n, name)) matches.push_back(n);
    }
    ::closedir(d);
    if (matches.empty()) return {};
    std::sort(matches.begin(), matches.end());
    return matches.front();
}

}  // namespace

std::string ResolvePathNoCase(const std::string& path) {
    if (path.empty() || Exists(path)) return path;
    std::string out = path.front() == '/' ? "/" : "";
    std::size_t pos = path.front() == '/' ? 1 : 0;
    std::string dir = out;
    while (pos <= path.size()) {
        std::size_t slash = path.find('/', pos);
        std::string part = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        pos = slash == std::string::npos ? path.size() + 1 : slash + 1;
        if (part.empty() || part == "." || part == "..") {
            if (!part.empty()) dir += part + "/";
            continue;
        }
        std::string found = FindEntry(dir.empty() ? "" : dir, part);
        if (found.empty()) return path;  // nothing on disk: the caller's open reports the failure
        dir += found;
        if (slash != std::string::npos) dir += "/";
    }
    return dir;
}

bool IsIrregularFile(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode);
}

std::string CEmuPlc::DiskPath() const {
    return m_diskpath.empty() ? ResolvePathNoCase(m_pathname) : m_diskpath;
}

}  // namespace image
