#include "platform/fs/folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/fs/atomic_file.h"

namespace platform {

bool MakeFolders(const std::string& dir) {
    if (dir.empty()) return true;
    for (std::size_t i = 1; i <= dir.size(); ++i)
        if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0700);
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FolderLock::FolderLock(const std::string& filePath) {
    const std::size_t slash = filePath.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".")
                            : slash == 0               ? std::string("/")
                                                       : filePath.substr(0, slash);
    if (!MakeFolders(dir)) return;
    m_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) return;
    while (::flock(m_fd, LOCK_EX) != 0)
        if (errno != EINTR) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
}

FolderLock::~FolderLock() {
    if (m_fd >= 0) ::close(m_fd);
}

namespace {
std::mutex g_noticeMutex;
std::set<std::string> g_reported;
std::string g_pending;
}  // namespace

void ReportUnsaved(const std::string& path, const std::string& what, const std::string& why) {
    const std::string text = "The " + what + " file " + path + " " + why +
                             "; changes made in this session will not be saved to it.";
    {
        std::lock_guard<std::mutex> lock(g_noticeMutex);
        if (!g_reported.insert(path).second) return;
        g_pending += g_pending.empty() ? text : "\n" + text;
    }
    std::fprintf(stderr, "olvane: %s\n", text.c_str());
}

bool ReadStoreFile(const std::string& path, std::size_t maxBytes, std::string& out, const std::string& what) {
    out.clear();
    if (ReadRegularFile(path, maxBytes, out)) return true;
    if (errno == ENOENT) return true;
    const std::string why = errno == EFBIG ? "is larger than " + std::to_string(maxBytes >> 20) + " MiB"
                            : errno == EINVAL
                                ? std::string("is not a regular file")
                                : std::string("could not be read (") + std::strerror(errno) + ")";
    ReportUnsaved(path, what, why + ", so it was not read");
    return false;
}

bool WriteStoreFile(const std::string& path, std::string_view data, const std::string& what) {
    if (WriteFileAtomically(path, data)) return true;
    const int err = errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        ReportUnsaved(path, what, "is a symbolic link, which is never written");
    errno = err;
    return false;
}

std::string TakeUnsavedNotice() {
    std::lock_guard<std::mutex> lock(g_noticeMutex);
    std::string out;
    out.swap(g_pending);
    return out;
}

}  // namespace platform
