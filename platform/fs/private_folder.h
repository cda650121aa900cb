#pragma once
// The folders the program keeps things in: the settings folder, and the folders our sockets live
// in (where the program and its clients look for them), all named by variables of the
// environment under one rule; one idea of the temporary folder and one policy for a folder only
// this user may reach; and the one way our Unix sockets are bound there. Header-only, so that the
// link library (a shared library of its own) can use it and still link nothing of ours.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

// `path` with runs of slashes made one and no slash at its end (but for "/" itself).
inline std::string FolderPathText(std::string path) {
    std::string out;
    for (char c : path)
        if (c != '/' || out.empty() || out.back() != '/') out += c;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// "folder/name", without a doubled slash when the folder is "/".
inline std::string PathIn(const std::string& folder, const std::string& name) {
    return (folder == "/" ? std::string() : folder) + "/" + name;
}

// The one rule for every folder named by a variable of the environment (HOME, the XDG folders,
// TMPDIR, OLVANE_CONFIG_DIR): its value when that is an absolute path (in the form of
// FolderPathText), else empty. An empty value names no folder, and a relative one would name a
// folder below wherever the program happens to be started: both count as not set.
inline std::string FolderVariable(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? FolderPathText(value) : std::string();
}

// $TMPDIR when it is an absolute path, else /tmp.
inline std::string TemporaryFolder() {
    const std::string folder = FolderVariable("TMPDIR");
    return folder.empty() ? "/tmp" : folder;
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

// $HOME when it is an absolute path (in the form of FolderPathText); empty otherwise.
inline std::string HomeFolder() { return FolderVariable("HOME"); }

// The folder the variable `xdgVariable` names when it is an absolute path, else `belowHome` in the home when
// HOME is one; empty without either.
inline std::string UserFolder(const char* xdgVariable, const std::string& belowHome) {
    const std::string folder = FolderVariable(xdgVariable);
    if (!folder.empty()) return folder;
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : PathIn(home, belowHome);
}

// The folder of the settings and registry files: $OLVANE_CONFIG_DIR, else "olvane" in the user's
// configuration folder ($XDG_CONFIG_HOME, else $HOME/.config), each variable counting only when it
// is an absolute path. Empty when none is: then there is no folder for them, and the settings and
// registrations are kept in memory for the session; nothing is written in the current folder.
inline std::string SettingsFolder() {
    const std::string own = FolderVariable("OLVANE_CONFIG_DIR");
    if (!own.empty()) return own;
    const std::string config = UserFolder("XDG_CONFIG_HOME", ".config");
    return config.empty() ? std::string() : PathIn(config, "olvane");
}

// Makes the folder `path` and those above it that are missing (new ones 0700); true when it is a
// folder then (else false with errno set). The home folder itself is never made: a home that is
// not there (system accounts have HOME=/nonexistent) is no place for ours, and whatever would go
// below it is not made either.
inline bool MakeFolders(const std::string& path) {
    const std::string home = HomeFolder();
    auto make = [&home](const std::string& folder) {
        const std::string text = FolderPathText(folder);
        if (text != home) ::mkdir(text.c_str(), 0700);
    };
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        make(path.substr(0, slash));
    make(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
}

// The user's cache folder: $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache when
// HOME is one; empty without either. Made by MakeFolders, so never in a home that is not there.
inline std::string UserCacheFolder() { return UserFolder("XDG_CACHE_HOME", ".cache"); }

// Where our sockets go in a session without a runtime folder: "olvane-run" in the user's cache
// folder (made when missing), where no other user can take the name first as one can in a shared
// temporary folder. Without a home that holds one (none named, one that is not there, or no cache
// folder can be made there), "olvane-<user id>" in the temporary folder is the last resort. Not
// made private here.
inline std::string UserSocketFolder() {
    const std::string cache = UserCacheFolder();
    if (!cache.empty() && MakeFolders(cache)) return cache + "/olvane-run";
    return UserTemporaryFolder("olvane");
}

// $XDG_RUNTIME_DIR when it is an absolute path (the session's runtime folder), else empty.
inline std::string RuntimeFolder() { return FolderVariable("XDG_RUNTIME_DIR"); }

enum class SocketKind {
    Program,  // the link and the single-instance socket
    Dde,      // one socket per DDE service
};

// The folder of our sockets of a kind, where the program and its clients alike look for them:
// "olvane" or "dde" in the session's runtime folder; without one the user's socket folder above,
// with DDE's in "dde" below it.
inline std::string SocketFolder(SocketKind kind) {
    const std::string runtime = RuntimeFolder();
    if (!runtime.empty()) return runtime + (kind == SocketKind::Dde ? "/dde" : "/olvane");
    const std::string user = UserSocketFolder();
    return kind == SocketKind::Dde ? user + "/dde" : user;
}

// SocketFolder(kind) made private (MakePrivateFolder); empty with the reason in *error when it, or
// the user's socket folder it lies in, is no private folder of this user.
inline std::string MakeSocketFolder(SocketKind kind, std::string* error = nullptr) {
    if (kind == SocketKind::Dde && RuntimeFolder().empty() && !MakePrivateFolder(UserSocketFolder(), error))
        return {};
    const std::string folder = SocketFolder(kind);
    return MakePrivateFolder(folder, error) ? folder : std::string();
}

// The address of the Unix socket at `path`; false when the path is empty or does not fit (a
// socket's path holds at most 107 bytes).
inline bool UnixSocketAddress(const std::string& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Listens on a Unix socket at `path` that only this user's programs reach: the socket file is born
// 0600 (the process's mask narrowed for the moment of the bind), so there is no moment in which
// another user could connect. A socket there that nobody answers on was left by a program that
// ended and is replaced; anything else there is not ours to remove. The descriptor (non-blocking,
// close-on-exec), or -1 with errno set: ENAMETOOLONG for a path that does not fit, EADDRINUSE when
// a live socket or something that is no socket stands at the path.
inline int ListenPrivately(const std::string& path, int backlog) {
    sockaddr_un addr;
    if (!UnixSocketAddress(path, addr)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    auto fail = [fd] {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    };
    auto bindPrivate = [&] {
        const mode_t old = ::umask(0177);
        const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        const int e = errno;
        ::umask(old);
        errno = e;
        return rc == 0;
    };
    if (!bindPrivate()) {
        const int bindError = errno;
        struct stat st {};
        bool stale = false;
        if (bindError == EADDRINUSE && ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            stale = probe >= 0 &&
                    ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 &&
                    errno == ECONNREFUSED;
            if (probe >= 0) ::close(probe);
        }
        if (!stale) {
            errno = bindError;
            return fail();
        }
        if (::unlink(path.c_str()) != 0 || !bindPrivate()) return fail();
    }
    if (::listen(fd, backlog) != 0) {
        const int rc = fail();
        ::unlink(path.c_str());
        return rc;
    }
    return fd;
}

}  // namespace platform
