// Splitting a path into drive, directory, base name and extension.
#pragma once

#include <string>

namespace platform {

// Splits `path` (cut to 259 characters first) the way the program's path splitter did: drive is
// "X:" when the path starts with a letter and a colon; directory runs up to and including the
// last '\' or '/'; the extension starts at the last '.' after that (returned without the dot);
// the name is what lies between. Missing parts are empty.
void SplitPath(const std::string& path, std::string* drive, std::string* dir, std::string* name,
               std::string* ext);

}  // namespace platform
