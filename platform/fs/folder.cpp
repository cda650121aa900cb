#include "platform/fs/folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "platform/fs/atomic_file.h"

namespace platform {

namespace {

std::mutex g_noticeMutex;
std::set<std::string> g_reported;
std::string g_pending;
std::set<std::string> g_stuck;  // lock files whose wait ran out, until taken again
std::atomic<long long> g_lockWaitMs{0};

constexpr std::chrono::milliseconds kDefaultLockWait{3000};

bool Stuck(const std::string& lockPath) {
    std::lock_guard<std::mutex> lock(g_noticeMutex);
    return g_stuck.count(lockPath) != 0;
}

void SetStuck(const std::string& lockPath, bool stuck, std::chrono::milliseconds waited) {
    bool say = false;
    {
        std::lock_guard<std::mutex> lock(g_noticeMutex);
        if (!stuck) {
            g_stuck.erase(lockPath);
            return;
        }
        g_stuck.insert(lockPath);
        say = g_reported.insert("lock:" + lockPath).second;
    }
    if (say)
        std::fprintf(stderr,
                     "olvane: the lock %s has been held by another process for more than %.1f s; "
                     "changes to the files beside it no longer wait for it\n",
                     lockPath.c_str(), static_cast<double>(waited.count()) / 1000.0);
}

}  // namespace

std::chrono::milliseconds FolderLock::FolderLockWait() {
    const long long ms = g_lockWaitMs.load(std::memory_order_relaxed);
    return ms > 0 ? std::chrono::milliseconds(ms) : kDefaultLockWait;
}

void FolderLock::SetFolderLockWait(std::chrono::milliseconds wait) {
    g_lockWaitMs.store(wait.count(), std::memory_order_relaxed);
}

FolderLock::FolderLock(const std::string& filePath, std::chrono::milliseconds wait) {
    const std::string dir = FolderOfFile(filePath);
    if (!MakeFolders(dir)) return;
    const std::string lockPath = dir + "/" + kFolderLockName;
    // Opened for writing: over NFS a lock is granted only on a file open for writing. O_NONBLOCK
    // keeps a FIFO planted at the name from blocking the open.
    const int fd =
        ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // A holder that stopped must not stop us: the lock is tried, not waited for, and tried again
    // at growing steps until the wait runs out; a lock found stuck before is tried once.
    const auto start = std::chrono::steady_clock::now();
    const auto until = Stuck(lockPath) ? start : start + wait;
    std::chrono::milliseconds step(1);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_fd = fd;
            SetStuck(lockPath, false, {});
            return;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) break;  // no lock here at all
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
            m_busy = true;
            if (until > start) SetStuck(lockPath, true, wait);
            break;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, until - now));
        step = std::min(step * 2, std::chrono::milliseconds(20));
    }
    ::close(fd);
}

FolderLock::~FolderLock() {
    if (m_fd >= 0) ::close(m_fd);
}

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

bool WriteStoreFile(const std::string& path, std::string_view data, const std::string& what, bool locked) {
    if (locked) RemoveStaleReplacements(path);
    if (WriteFileAtomically(path, data)) return true;
    const int err = errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        ReportUnsaved(path, what, "is a symbolic link, which is never written");
    else if (err == ENOENT)
        ReportUnsaved(path, what, "could not be written: its folder could not be made");
    else
        ReportUnsaved(path, what, std::string("could not be written (") + std::strerror(err) + ")");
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
