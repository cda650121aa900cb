#include "platform/fs/folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <thread>

#include "platform/fs/atomic_file.h"
#include "platform/strings/ascii.h"

namespace platform {

namespace {

std::mutex g_noticeMutex;
std::set<std::string> g_reported;
std::string g_pending;
// Lock files whose wait ran out, with the generation they stood at then: until it moves, or
// somebody of this process takes the lock, the lock counts as stuck.
std::map<std::string, std::uint64_t> g_stuck;
std::atomic<long long> g_lockWaitMs{0};

constexpr std::chrono::milliseconds kDefaultLockWait{3000};
// How long a taker stands aside for a waiter that another holder kept waiting.
constexpr std::chrono::milliseconds kStandAside{250};

// What the lock file holds: the generation, counted up by every holder when it takes the lock
// (a line of 20 digits), then the waiter that waits for the next turn: the generation it saw held
// and its name (20 digits, a blank, 16 hexadecimal digits, a line end). A file written by no
// holder yet (older versions left it empty) reads as generation 0 with nobody waiting.
constexpr std::size_t kDigits = 20;
constexpr std::size_t kNameLength = 16;
constexpr off_t kWaiterAt = kDigits + 1;
constexpr std::size_t kStateBytes = kWaiterAt + kDigits + 1 + kNameLength + 1;

struct LockState {
    std::uint64_t generation = 0;
    std::uint64_t waiterSaw = 0;  // the generation the waiter saw held
    std::string waiter;           // empty: nobody
    // Somebody other than `me` has waited through the current generation.
    bool OtherWaits(const std::string& me) const {
        return !waiter.empty() && waiterSaw == generation && waiter != me;
    }
};

bool ParseNumber(std::string_view text, std::uint64_t& n) {
    if (text.size() != kDigits) return false;
    n = 0;
    for (char c : text) {
        if (!IsAsciiDigit(c)) return false;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

LockState ParseState(std::string_view text) {
    LockState s;
    if (text.size() < kWaiterAt || text[kDigits] != '\n' ||
        !ParseNumber(text.substr(0, kDigits), s.generation))
        s.generation = 0;
    if (text.size() < kStateBytes || text[kStateBytes - 1] != '\n' || text[kWaiterAt + kDigits] != ' ' ||
        !ParseNumber(text.substr(kWaiterAt, kDigits), s.waiterSaw))
        return s;
    const std::string_view name = text.substr(kWaiterAt + kDigits + 1, kNameLength);
    if (name.find_first_not_of("0123456789abcdef") == std::string_view::npos) s.waiter = std::string(name);
    return s;
}

LockState ReadState(int fd) {
    char buf[kStateBytes];
    ssize_t n;
    do n = ::pread(fd, buf, sizeof buf, 0);
    while (n < 0 && errno == EINTR);
    return n > 0 ? ParseState(std::string_view(buf, static_cast<std::size_t>(n))) : LockState{};
}

// The lock file opened anew with `flags` (O_RDONLY or O_WRONLY), when it is a regular file: a link
// planted at its name is not followed, and a FIFO there neither blocks the open nor is used. -1
// otherwise.
int OpenLockFileAfresh(const std::string& lockPath, int flags) {
    const int fd = ::open(lockPath.c_str(), flags | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
    ::close(fd);
    return -1;
}

// The state read through a descriptor of its own: over NFS an open fetches what other machines
// wrote, where a descriptor kept open may go on reading what it cached.
LockState ReadStateAfresh(const std::string& lockPath) {
    const int fd = OpenLockFileAfresh(lockPath, O_RDONLY);
    if (fd < 0) return {};
    const LockState s = ReadState(fd);
    ::close(fd);
    return s;
}

void WriteAt(int fd, const std::string& text, off_t at) {
    ssize_t n;
    do n = ::pwrite(fd, text.data(), text.size(), at);
    while (n < 0 && errno == EINTR);
}

std::string Digits(std::uint64_t n) {
    char buf[kDigits + 1];
    std::snprintf(buf, sizeof buf, "%020llu", static_cast<unsigned long long>(n));
    return buf;
}

// Says in the lock file that `me` waits behind the holder of `generation`. Written through a
// descriptor of its own, which its close sends on over NFS.
void AnnounceWaiter(const std::string& lockPath, std::uint64_t generation, const std::string& me) {
    const int fd = OpenLockFileAfresh(lockPath, O_WRONLY);
    if (fd < 0) return;
    WriteAt(fd, Digits(generation) + " " + me + "\n", kWaiterAt);
    ::close(fd);
}

// This process's name in the lock file: its process id and a random number (process ids repeat
// across the machines that share a folder over NFS). A forked child names itself anew.
std::string ProcessName() {
    static std::mutex mutex;
    static pid_t pid = 0;
    static std::string name;
    std::lock_guard<std::mutex> lock(mutex);
    if (pid != ::getpid()) {
        pid = ::getpid();
        char buf[kNameLength + 1];
        std::snprintf(buf, sizeof buf, "%08x%08x", static_cast<unsigned>(pid),
                      static_cast<unsigned>(std::random_device{}()));
        name = buf;
    }
    return name;
}

// Whether the lock was found stuck at `generation`; a stuck lock whose generation has moved
// since is forgotten.
bool StuckAt(const std::string& lockPath, std::uint64_t generation) {
    std::lock_guard<std::mutex> lock(g_noticeMutex);
    const auto it = g_stuck.find(lockPath);
    if (it == g_stuck.end()) return false;
    if (it->second == generation) return true;
    g_stuck.erase(it);
    return false;
}

void ForgetStuck(const std::string& lockPath) {
    std::lock_guard<std::mutex> lock(g_noticeMutex);
    g_stuck.erase(lockPath);
}

void SetStuck(const std::string& lockPath, std::uint64_t generation, std::chrono::milliseconds waited) {
    bool say = false;
    {
        std::lock_guard<std::mutex> lock(g_noticeMutex);
        g_stuck[lockPath] = generation;
        say = g_reported.insert("lock:" + lockPath).second;
    }
    if (say)
        std::fprintf(stderr,
                     "olvane: the lock %s has been held by another process for more than %.1f s "
                     "without being let go; changes to the files beside it no longer wait for it\n",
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
    using Clock = std::chrono::steady_clock;
    const std::string dir = FolderOfFile(filePath);
    if (!MakeFolders(dir)) return;
    const std::string lockPath = dir + "/" + kFolderLockName;
    // Opened for writing: over NFS a lock is granted only on a file open for writing. O_NONBLOCK
    // keeps a FIFO planted at the name from blocking the open.
    const int fd =
        ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string me = ProcessName();
    const bool waits = wait.count() > 0;
    // A holder that stopped must not stop us: the lock is tried, not waited for, and tried again
    // at growing steps. The wait runs out only when nobody took the lock for all of it: every
    // holder counts the generation up, and each new one starts the wait again. A lock found stuck
    // at the generation it still stands at is tried once.
    LockState seen = waits ? ReadStateAfresh(lockPath) : LockState{};
    auto now = Clock::now();
    auto until = now + wait;
    bool tryOnce = !waits || StuckAt(lockPath, seen.generation);
    if (tryOnce) until = now;
    // Standing aside for another waiter: from the generation it waited through, until when.
    std::optional<std::uint64_t> asideFor;
    Clock::time_point asideUntil;
    std::chrono::milliseconds step(1);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // A holder that lets go and takes the lock again at once would always come first: one
            // that finds somebody else waited through the last holder's turn lets that one have
            // the next. A change that does not wait gives up at once; a waiter stands aside until
            // that one took it, or for a short while when it does not come (it ended, or gave up).
            const LockState s = ReadState(fd);
            now = Clock::now();
            if (s.OtherWaits(me)) {
                if (!asideFor || *asideFor != s.generation) {
                    asideFor = s.generation;
                    asideUntil = now + kStandAside;
                }
                if (!waits || now < asideUntil) {
                    ::flock(fd, LOCK_UN);
                    if (!waits) {
                        m_busy = true;
                        break;
                    }
                    // The lock was free: not stuck.
                    until = now + wait;
                    tryOnce = false;
                    std::this_thread::sleep_for(step);
                    step = std::min(step * 2, std::chrono::milliseconds(20));
                    continue;
                }
            }
            WriteAt(fd, Digits(s.generation + 1) + "\n", 0);
            m_fd = fd;
            ForgetStuck(lockPath);
            return;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) break;  // no lock here at all
        if (!waits) {
            m_busy = true;
            break;
        }
        const LockState s = ReadStateAfresh(lockPath);
        now = Clock::now();
        if (s.generation != seen.generation) {
            // Somebody took the lock meanwhile: it is busy, not stuck.
            until = now + wait;
            tryOnce = false;
        }
        seen = s;
        // A lock tried once does not wait, so it does not ask for the next turn either.
        const bool standingAside = asideFor && *asideFor == s.generation && now < asideUntil;
        if (!tryOnce && !standingAside && !(s.waiter == me && s.waiterSaw == s.generation))
            AnnounceWaiter(lockPath, s.generation, me);
        if (now >= until) {
            m_busy = true;
            if (!tryOnce) SetStuck(lockPath, s.generation, wait);
            break;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(step, until - now));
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
