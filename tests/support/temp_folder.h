// A folder of a test's own in the temporary folder the sandbox gives it.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace olvtest {

// Makes "<temporary folder>/<prefix>XXXXXX" (0700, a new name each time); its path, or empty when
// it could not be made. The caller removes it.
inline std::string MakeTempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// A test program run by hand where the session has no runtime folder (XDG_RUNTIME_DIR) gets one of
// its own, made as MakeTempFolder makes one and removed when the program ends; else Qt makes
// "runtime-<user>" in the shared temporary folder and leaves it there. Call before the application
// object; it does nothing when the variable is set (the test sandbox sets it).
inline void GiveRuntimeFolderIfNone() {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (run && *run) return;
    static const struct Folder {
        std::string path = MakeTempFolder("olvane-run-");
        ~Folder() {
            std::error_code ec;
            if (!path.empty()) std::filesystem::remove_all(path, ec);
        }
    } folder;
    if (!folder.path.empty()) ::setenv("XDG_RUNTIME_DIR", folder.path.c_str(), 1);
}

}  // namespace olvtest
