/*
 * Splits a path into drive, directory, base name and extension by finding a leading letter and
 * colon, the last separator and the last dot, and fills only the outputs that are not null.
 */
#include "platform/path/split_path.h"

#include "platform/strings/ascii.h"

namespace platform {

void SplitPath(const std::string& in, std::string* drive, std::string* dir, std::string* name,
               std::string* ext) {
    std::string path = in.substr(0, 259);
    std::size_t pos = 0;
    std::string d;
    if (path.size() >= 2 && path[1] == ':' && IsAsciiAlpha(path[0])) {
        d = path.substr(0, 2);
        pos = 2;
    }
    std::size_t lastSep = path.find_last_of("\\/");
    std::string directory;
    if (lastSep != std::string::npos && lastSep >= pos) {
        directory = path.substr(pos, lastSep + 1 - pos);
        pos = lastSep + 1;
    }
    std::string rest = path.substr(pos);
    // The dot is looked for only after the last separator, so "a.b\c" has no extension, while
    // "x.tar.gz" gives name "x.tar" and extension "gz".
    std::size_t dot = rest.rfind('.');
    std::string base = dot == std::string::npos ? rest : rest.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : rest.substr(dot + 1);
    if (drive) *drive = d;
    if (dir) *dir = directory;
    if (name) *name = base;
    if (ext) *ext = extension;
}

}  // namespace platform
