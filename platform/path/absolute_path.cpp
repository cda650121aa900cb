/*
 * Joins a relative path onto the current working folder, then normalises it lexically.
 */
#include "platform/path/absolute_path.h"

#include <filesystem>
#include <system_error>

namespace platform {

std::string AbsolutePath(const std::string& path) {
    if (path.empty()) return path;
    std::filesystem::path p(path);
    if (p.is_relative()) {
        std::error_code ec;
        const std::filesystem::path cwd = std::filesystem::current_path(ec);
        // On failure the given path comes back unnormalised: "a/../b" stays as written.
        if (ec) return path;
        p = cwd / p;
    }
    return p.lexically_normal().string();
}

}  // namespace platform
