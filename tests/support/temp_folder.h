// A folder of a test's own in the temporary folder the sandbox gives it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace olvtest {

// Makes "<temporary folder>/<prefix>XXXXXX" (0700, a new name each time); its path, or empty when
// it could not be made. The caller removes it.
inline std::string MakeTempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

}  // namespace olvtest
