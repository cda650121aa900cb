/*
 * Replaces files whole: the new text goes to a temporary sibling that is created exclusively,
 * given its mode, flushed to disk and renamed over the target. WriteFileAtomically checks what
 * stands at the path, fills a ReplacementFile through WriteAll and calls Commit. Discard, which
 * the destructor also runs, closes and unlinks any temporary file that is left. ReadRegularFile
 * opens without blocking, checks the file's type and size with fstat, then reads through ReadUpTo.
 */
#include "platform/fs/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/strings/ascii.h"

namespace platform {

bool WriteAll(int fd, const void* data, std::size_t n) {
    const auto* p = static_cast<const char*>(data);
    while (n != 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A short write is continued from where it stopped, so all n bytes go out or false is
        // returned.
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

ReplacementFile::ReplacementFile(const std::string& path) : m_path(path) {
    // mkstemp opens with O_CREAT|O_EXCL, so it never follows a link left at the chosen name.
    std::vector<char> tmp(path.begin(), path.end());
    const char suffix[] = ".XXXXXX";
    // sizeof counts the terminating NUL, so tmp ends as a C string, and "/a/f" becomes
    // "/a/f.XXXXXX".
    tmp.insert(tmp.end(), suffix, suffix + sizeof suffix);
    m_fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    // m_temp is set only on success, so Discard never unlinks a name this object did not create.
    if (m_fd >= 0) m_temp = tmp.data();
}

bool ReplacementFile::Commit(mode_t mode) {
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    bool ok = ::fchmod(m_fd, mode) == 0 && ::fsync(m_fd) == 0;
    // errno is saved before close can overwrite it; a close error is only reported when fchmod and
    // fsync succeeded.
    int err = errno;
    if (::close(m_fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    // The descriptor is closed on every path here, so -1 keeps Discard from closing it twice.
    m_fd = -1;
    if (ok && ::rename(m_temp.c_str(), m_path.c_str()) == 0) {
        m_temp.clear();
        return true;
    }
    // The rename's errno is kept, because Discard's unlink may change errno.
    if (ok) err = errno;
    Discard();
    errno = err;
    return false;
}

void ReplacementFile::Discard() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_temp.empty()) ::unlink(m_temp.c_str());
    m_temp.clear();
}

std::string FolderOfFile(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // For example, "f" gives ".", "/f" gives "/" and "a/b/f" gives "a/b".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

void RemoveStaleReplacements(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // For "/a/f" the prefix is "f.", and only names of exactly that prefix plus six letters or
    // digits match.
    const std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".";
    DIR* folder = ::opendir(FolderOfFile(path).c_str());
    if (!folder) return;
    const int dfd = ::dirfd(folder);
    // Files changed within the last 60 seconds are left alone.
    const time_t before = ::time(nullptr) - 60;
    while (const dirent* e = ::readdir(folder)) {
        const std::string_view name(e->d_name);
        if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) continue;
        if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), IsAsciiAlnum))
            continue;
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid() || st.st_mtime > before)
            continue;
        ::unlinkat(dfd, e->d_name, 0);
    }
    ::closedir(folder);
}

mode_t ReplacedMode(const std::string& path) {
    struct stat st {};
    // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
    // bits.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    return 0600;
}

int OpenScratchFile() { return ::memfd_create("olvane-scratch", MFD_CLOEXEC); }

bool WriteFileAtomically(const std::string& path, std::string_view data) {
    mode_t mode = 0600;
    struct stat st {};
    // lstat sees a symbolic link as itself, so a link at path is refused here, not followed.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            errno = EINVAL;
            return false;
        }
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return false;
    }
    ReplacementFile file(path);
    if (!file.Ok()) return false;
    if (!WriteAll(file.Fd(), data.data(), data.size())) {
        const int err = errno;
        file.Discard();
        errno = err;
        return false;
    }
    return file.Commit(mode);
}

bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& out) {
    // O_NONBLOCK keeps a FIFO named as the file from blocking the open; it is refused just below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > maxBytes) {
        // When fstat fails, st stays zeroed, so S_ISREG is false and errno becomes EINVAL.
        const bool big = S_ISREG(st.st_mode);
        ::close(fd);
        errno = big ? EFBIG : EINVAL;
        return false;
    }
    std::string text;
    // At most the size fstat reported is read, so a file that grows afterwards is cut at that
    // size.
    ReadUpTo(fd, static_cast<std::size_t>(st.st_size), text);
    ::close(fd);
    out = std::move(text);
    return true;
}

bool ReadUpTo(int fd, std::size_t max, std::string& out) {
    out.resize(max);
    std::size_t got = 0;
    bool ok = true;
    while (got < max) {
        const ssize_t n = ::read(fd, out.data() + got, max - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A read of 0 means end of file, which counts as success; a negative read leaves errno
            // as read set it.
            ok = n == 0;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    // The string shrinks to what was read, so a file that got shorter gives a shorter result.
    out.resize(got);
    return ok;
}

}  // namespace platform
