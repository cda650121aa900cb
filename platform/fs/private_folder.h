#pragma once
// The folders our sockets live in when the session has no runtime folder: one idea of the
// temporary folder and one policy for a folder only this user may reach. Header-only, so that the
// link library (a shared library of its own) can use it and still link nothing of ours.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

// $TMPDIR when it is an absolute path, else /tmp.
inline std::string TemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && tmp[0] == '/' ? tmp : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// "<temporary folder>/<prefix>-<user id>": the user id keeps users of one machine apart.
inline std::string UserTemporaryFolder(const std::string& prefix) {
    return TemporaryFolder() + "/" + prefix + "-" + std::to_string(static_cast<unsigned long>(::geteuid()));
}

// Makes `path` a folder that only this user reaches: made 0700 when missing; when there, used
// only if it is a folder (not a link) of this user, and closed to 0700 if it was left open. A
// folder of another user is refused: its owner could read, replace or plant what we put there.
inline bool MakePrivateFolder(const std::string& path, std::string* error = nullptr) {
    auto fail = [&](const std::string& why) {
        if (error) *error = path + ": " + why;
        return false;
    };
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return fail("not a private folder of this user");
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0) return fail(std::strerror(errno));
    return true;
}

}  // namespace platform
