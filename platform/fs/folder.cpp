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
std::atomic<long long> g_lockWaitMs{0};
std::atomic<FolderLock::ClockNow> g_clockNow{nullptr};
std::atomic<FolderLock::Pause> g_pause{nullptr};

std::chrono::steady_clock::time_point LockClock() {
    const FolderLock::ClockNow now = g_clockNow.load(std::memory_order_relaxed);
    return now ? now() : std::chrono::steady_clock::now();
}

void LockPause(std::chrono::milliseconds step) {
    const FolderLock::Pause pause = g_pause.load(std::memory_order_relaxed);
    if (pause)
        pause(step);
    else
        std::this_thread::sleep_for(step);
}

constexpr std::chrono::milliseconds kDefaultLockWait{3000};
// How long a holder that runs is waited for while the generation stands still: a turn that long
// means a holder that hangs (beside a file server that does not answer), and a wait must end some
// time; the caller then keeps what it would write, as for a stopped holder.
constexpr std::chrono::milliseconds kLiveHolderWait{60000};
// How long a taker stands aside for a waiter that another holder kept waiting.
constexpr std::chrono::milliseconds kStandAside{250};

// What the lock file holds: the generation, counted up by every holder when it takes the lock
// (a line of 20 digits); the waiter that waits for the next turn: the generation it saw held and
// its name (20 digits, a blank, 16 hexadecimal digits, a line end); then the holder: the
// generation it took, its process id and the key of the machine and process namespace it runs in
// (20 digits, a blank, 10 digits, a blank, 16 hexadecimal digits, a line end), all zeros once it
// let go. A file written by no holder yet (older versions left it empty, and wrote only the first
// two lines) reads as generation 0 with nobody waiting and no holder.
constexpr std::size_t kDigits = 20;
constexpr std::size_t kNameLength = 16;
constexpr std::size_t kPidDigits = 10;
// The key that names nobody: a holder that let go, or a machine whose key cannot be read.
constexpr std::string_view kNoKey = "0000000000000000";
static_assert(kNoKey.size() == kNameLength);
constexpr off_t kWaiterAt = kDigits + 1;
constexpr std::size_t kStateBytes = kWaiterAt + kDigits + 1 + kNameLength + 1;
constexpr off_t kHolderAt = kStateBytes;
constexpr std::size_t kHolderBytes = kDigits + 1 + kPidDigits + 1 + kNameLength + 1;
constexpr std::size_t kFileBytes = kHolderAt + kHolderBytes;

struct LockState {
    std::uint64_t generation = 0;
    std::uint64_t waiterSaw = 0;   // the generation the waiter saw held
    std::string waiter;            // empty: nobody
    std::uint64_t holderTook = 0;  // the generation the holder took
    std::uint64_t holderPid = 0;   // 0: no holder written
    std::string holderHost;
    // Somebody other than `me` has waited through the current generation.
    bool OtherWaits(const std::string& me) const {
        return !waiter.empty() && waiterSaw == generation && waiter != me;
    }
};

bool ParseNumber(std::string_view text, std::uint64_t& n) {
    n = 0;
    if (text.empty()) return false;
    for (char c : text) {
        if (!IsAsciiDigit(c)) return false;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

bool IsHexName(std::string_view name) {
    return name.size() == kNameLength && name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

LockState ParseState(std::string_view text) {
    LockState s;
    if (text.size() < kWaiterAt || text[kDigits] != '\n' ||
        !ParseNumber(text.substr(0, kDigits), s.generation))
        s.generation = 0;
    if (text.size() >= kStateBytes && text[kStateBytes - 1] == '\n' && text[kWaiterAt + kDigits] == ' ' &&
        ParseNumber(text.substr(kWaiterAt, kDigits), s.waiterSaw) &&
        IsHexName(text.substr(kWaiterAt + kDigits + 1, kNameLength)))
        s.waiter = std::string(text.substr(kWaiterAt + kDigits + 1, kNameLength));
    const std::string_view h = text.size() >= kFileBytes ? text.substr(kHolderAt, kHolderBytes) : "";
    std::uint64_t took = 0, pid = 0;
    if (!h.empty() && h[kDigits] == ' ' && h[kDigits + 1 + kPidDigits] == ' ' && h.back() == '\n' &&
        ParseNumber(h.substr(0, kDigits), took) && ParseNumber(h.substr(kDigits + 1, kPidDigits), pid) &&
        IsHexName(h.substr(kDigits + 1 + kPidDigits + 1, kNameLength))) {
        s.holderTook = took;
        s.holderPid = pid;
        s.holderHost = std::string(h.substr(kDigits + 1 + kPidDigits + 1, kNameLength));
    }
    return s;
}

LockState ReadState(int fd) {
    char buf[kFileBytes];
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

std::string Digits(std::uint64_t n, std::size_t width = kDigits) {
    char buf[kDigits + 1];
    std::snprintf(buf, sizeof buf, "%0*llu", static_cast<int>(width), static_cast<unsigned long long>(n));
    return buf;
}

// Writes the holder's line of the lock file: the generation it took, its process id and its key;
// all zeros names nobody.
void WriteHolder(int fd, std::uint64_t took, std::uint64_t pid, std::string_view key) {
    WriteAt(fd, Digits(took) + " " + Digits(pid, kPidDigits) + " " + std::string(key) + "\n", kHolderAt);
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

// A file of /proc, whose size reads as 0: up to `max` bytes of it. Empty when it cannot be read.
std::string ReadProcFile(const std::string& path, std::size_t max) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return text;
    ReadUpTo(fd, max, text);
    ::close(fd);
    return text;
}

// The key of the machine (its boot) and the process namespace this process runs in: a holder's
// process id means something to a waiter of the same key only. All zeros, which matches nobody,
// when either cannot be read.
const std::string& HostKey() {
    static const std::string key = [] {
        const std::string boot = ReadProcFile("/proc/sys/kernel/random/boot_id", 256);
        char ns[128];
        const ssize_t n = ::readlink("/proc/self/ns/pid", ns, sizeof ns);
        if (boot.empty() || n <= 0) return std::string(kNoKey);
        std::uint64_t h = 1469598103934665603ull;  // FNV-1a
        for (char c : boot + "/" + std::string(ns, static_cast<std::size_t>(n))) {
            h ^= static_cast<unsigned char>(c);
            h *= 1099511628211ull;
        }
        char buf[kNameLength + 1];
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
        return std::string(buf);
    }();
    return key;
}

// What can be seen of the process that holds the lock.
enum class Holder {
    Unknown,  // not named (an older version, or not yet written), of another machine, or gone
    Running,  // running, sleeping, waiting for the disk: it lets go when it is done
    Traced,   // held by a debugger or a tracer
    Stopped,  // stopped by a signal (Ctrl+Z): it cannot let go until it is continued
};

Holder LookAtHolder(const LockState& s) {
    if (s.holderPid == 0 || (s.holderTook != s.generation && s.holderTook != s.generation + 1) ||
        s.holderHost != HostKey() || HostKey() == kNoKey)
        return Holder::Unknown;
    const std::string stat = ReadProcFile("/proc/" + std::to_string(s.holderPid) + "/stat", 4096);
    // "pid (name) S ...": the name may hold blanks and parentheses, the state follows the last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return Holder::Unknown;
    switch (stat[close + 2]) {
        case 'T':
            return Holder::Stopped;
        case 't':
            return Holder::Traced;
        default:
            return Holder::Running;
    }
}

// Lock files whose wait ran out, with the generation they stood at then and how their holder was
// seen: until the generation moves, or somebody of this process takes the lock, the lock counts as
// stuck (see StuckAt).
struct Stuck {
    std::uint64_t generation = 0;
    Holder holder = Holder::Unknown;
};
std::map<std::string, Stuck> g_stuck;

// The holder as a person reads it: "process 123, which is stopped".
std::string HolderText(const LockState& s, Holder h) {
    const std::string pid = "process " + std::to_string(s.holderPid);
    switch (h) {
        case Holder::Stopped:
            return pid + ", which is stopped";
        case Holder::Traced:
            return pid + ", which is held by a debugger or tracer";
        case Holder::Running:
            return pid;
        case Holder::Unknown:
            break;
    }
    return "another process (on another machine, or of an older version)";
}

// How the holder was seen when the lock was found stuck at `generation`; nothing when it was not.
// A stuck lock whose generation has moved since is forgotten.
std::optional<Holder> StuckAt(const std::string& lockPath, std::uint64_t generation) {
    std::lock_guard<std::mutex> lock(g_noticeMutex);
    const auto it = g_stuck.find(lockPath);
    if (it == g_stuck.end()) return std::nullopt;
    if (it->second.generation == generation) return it->second.holder;
    g_stuck.erase(it);
    return std::nullopt;
}

void ForgetStuck(const std::string& lockPath) {
    std::lock_guard<std::mutex> lock(g_noticeMutex);
    g_stuck.erase(lockPath);
}

// Says once per process what `key` names: one line on stderr.
void SayOnce(const std::string& key, const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(g_noticeMutex);
        if (!g_reported.insert(key).second) return;
    }
    std::fprintf(stderr, "olvane: %s\n", text.c_str());
}

void SetStuck(const std::string& lockPath, std::uint64_t generation, Holder seen, const std::string& holder,
              std::chrono::milliseconds waited) {
    {
        std::lock_guard<std::mutex> lock(g_noticeMutex);
        g_stuck[lockPath] = Stuck{generation, seen};
    }
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.1f", static_cast<double>(waited.count()) / 1000.0);
    SayOnce("lock:" + lockPath, "the lock " + lockPath + " is held by " + holder +
                                    ", and has not been let go for " + secs +
                                    " s; changes to the files beside it are kept until it lets go");
}

// Opening a lock file: a descriptor, or why there is none.
enum class Opened { Ok, Unusable, NotNow, Failed };

Opened OpenLockFile(const std::string& lockPath, int& fd, std::string& why) {
    // Opened for writing: over NFS a lock is granted only on a file open for writing. O_NONBLOCK
    // keeps a FIFO planted at the name from blocking the open.
    fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return Opened::Ok;
        ::close(fd);
        fd = -1;
        why = "is not a regular file";
        return Opened::Unusable;
    }
    switch (errno) {
        case ELOOP:
            why = "is a symbolic link";
            return Opened::Unusable;
        case EISDIR:
            why = "is a folder";
            return Opened::Unusable;
        case ENXIO:
        case ETXTBSY:
            why = "is not a regular file";
            return Opened::Unusable;
        case EACCES:
        case EPERM:
            why = "may not be written by this user";
            return Opened::Unusable;
        default:
            if (PassingFailure(errno)) {
                why = std::string("no descriptor could be had for its lock (") + std::strerror(errno) + ")";
                return Opened::NotNow;
            }
            why = std::string("its lock file ") + lockPath + " could not be opened (" + std::strerror(errno) +
                  ")";
            return Opened::Failed;
    }
}

// The lock file of `dir` opened: kFolderLockName, or kSpareLockName when that is there but cannot
// be used (said once). `lockPath` is the one opened; Failed when neither can be used.
Opened OpenFolderLockFile(const std::string& dir, std::string& lockPath, int& fd, std::string& why) {
    lockPath = dir + "/" + kFolderLockName;
    const Opened opened = OpenLockFile(lockPath, fd, why);
    if (opened != Opened::Unusable) return opened;
    // Every writer that finds the lock file so takes the spare one instead.
    const std::string spare = dir + "/" + kSpareLockName;
    std::string spareWhy;
    const Opened second = OpenLockFile(spare, fd, spareWhy);
    if (second == Opened::Ok)
        SayOnce("unusable:" + lockPath, "the lock file " + lockPath + " " + why + " and cannot be used; " +
                                            spare + " is used instead");
    else if (second == Opened::Unusable)
        why =
            "neither of its lock files can be used: " + lockPath + " " + why + ", " + spare + " " + spareWhy;
    else
        why = spareWhy;
    lockPath = spare;
    return second == Opened::Unusable ? Opened::Failed : second;
}

}  // namespace

std::chrono::milliseconds FolderLock::FolderLockWait() {
    const long long ms = g_lockWaitMs.load(std::memory_order_relaxed);
    return ms > 0 ? std::chrono::milliseconds(ms) : kDefaultLockWait;
}

void FolderLock::SetFolderLockWait(std::chrono::milliseconds wait) {
    g_lockWaitMs.store(wait.count(), std::memory_order_relaxed);
}

void FolderLock::SetClockForTest(ClockNow now, Pause pause) {
    g_clockNow.store(now, std::memory_order_relaxed);
    g_pause.store(pause, std::memory_order_relaxed);
}

FolderLock::FolderLock(const std::string& filePath, std::chrono::milliseconds wait) {
    using Clock = std::chrono::steady_clock;
    const std::string dir = FolderOfFile(filePath);
    if (!MakeFolders(dir)) return;  // the write fails on its own
    std::string lockPath;
    int fd = -1;
    std::string why;
    const Opened opened = OpenFolderLockFile(dir, lockPath, fd, why);
    if (opened == Opened::NotNow) {
        m_busy = true;
        m_why = why;
        return;
    }
    if (opened == Opened::Failed) {
        m_refused = true;
        m_why = why;
        SayOnce("refused:" + dir, "nothing is written into " + dir + " in this session: " + why);
        return;
    }
    const std::string me = ProcessName();
    const bool waits = wait.count() > 0;
    // A holder that stopped must not stop us: the lock is tried, not waited for, and tried again
    // at growing steps. The wait runs out only when nobody took the lock for all of it (every
    // holder counts the generation up, and each new one starts the wait again) and the holder
    // cannot let go. A lock found stuck at the generation it still stands at is tried once, unless
    // its holder was stopped or traced then and runs again. A holder that ran all along has had
    // its minute: the process waits that long once, not again at each write or at its end.
    LockState seen = waits ? ReadStateAfresh(lockPath) : LockState{};
    auto now = LockClock();
    auto since = now;  // since when the lock stood still
    bool tryOnce = !waits;
    if (const std::optional<Holder> stuck = waits ? StuckAt(lockPath, seen.generation) : std::nullopt) {
        if (*stuck != Holder::Running && LookAtHolder(seen) == Holder::Running)
            ForgetStuck(lockPath);
        else
            tryOnce = true;
    }
    // Standing aside for another waiter: from the generation it waited through, until when.
    std::optional<std::uint64_t> asideFor;
    Clock::time_point asideUntil;
    std::chrono::milliseconds step(1);
    auto pause = [&step] {
        LockPause(step);
        step = std::min(step * 2, std::chrono::milliseconds(20));
    };
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // A holder that lets go and takes the lock again at once would always come first: one
            // that finds somebody else waited through the last holder's turn lets that one have
            // the next. A change that does not wait gives up at once; a waiter stands aside until
            // that one took it, or for a short while when it does not come (it ended, or gave up).
            const LockState s = ReadState(fd);
            now = LockClock();
            if (s.OtherWaits(me)) {
                if (!asideFor || *asideFor != s.generation) {
                    asideFor = s.generation;
                    asideUntil = now + kStandAside;
                }
                if (!waits || now < asideUntil) {
                    ::flock(fd, LOCK_UN);
                    if (!waits) {
                        m_busy = true;
                        m_why = "another process waits for its turn at its lock";
                        break;
                    }
                    // The lock was free: not stuck.
                    since = now;
                    tryOnce = false;
                    pause();
                    continue;
                }
            }
            // Who holds it goes in first, then the generation: a waiter that reads the generation
            // finds its holder named already.
            const std::uint64_t next = s.generation + 1;
            WriteHolder(fd, next, static_cast<std::uint64_t>(::getpid()), HostKey());
            WriteAt(fd, Digits(next) + "\n", 0);
            m_fd = fd;
            ForgetStuck(lockPath);
            return;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            // No lock on this file system (NFS without its lock service): writers go on without it.
            SayOnce("nolock:" + dir, "the file system of " + dir + " refuses locks (" + std::strerror(errno) +
                                         "); the files there are saved without one");
            break;
        }
        if (!waits) {
            m_busy = true;
            m_why = "its lock is held by another process";
            break;
        }
        const LockState s = ReadStateAfresh(lockPath);
        now = LockClock();
        if (s.generation != seen.generation) {
            // Somebody took the lock meanwhile: it is busy, not stuck.
            since = now;
            tryOnce = false;
        }
        seen = s;
        // A lock tried once does not wait, so it does not ask for the next turn either.
        const bool standingAside = asideFor && *asideFor == s.generation && now < asideUntil;
        if (!tryOnce && !standingAside && !(s.waiter == me && s.waiterSaw == s.generation))
            AnnounceWaiter(lockPath, s.generation, me);
        if (tryOnce || now - since >= wait) {
            // The generation stood still for the wait: whether the holder can let go decides.
            const Holder holder = LookAtHolder(s);
            if (!tryOnce && ((holder == Holder::Running && now - since < kLiveHolderWait) ||
                             (holder == Holder::Traced && now - since < 10 * wait))) {
                pause();
                continue;
            }
            m_busy = true;
            m_why = "its lock is held by " + HolderText(s, holder);
            if (!tryOnce)
                SetStuck(lockPath, s.generation, holder, HolderText(s, holder),
                         std::chrono::duration_cast<std::chrono::milliseconds>(now - since));
            break;
        }
        pause();
    }
    ::close(fd);
}

FolderLock::~FolderLock() {
    if (m_fd < 0) return;
    // The holder's line goes with its turn: a holder after it that names nobody (a plain flock,
    // an older version) must read as "another process", not as this one. A holder killed before
    // this leaves its line naming a process that is gone, which reads the same.
    WriteHolder(m_fd, 0, 0, kNoKey);
    ::close(m_fd);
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

bool PassingFailure(int err) { return err == EMFILE || err == ENFILE || err == ENOMEM; }

void ReportNotSaved(const std::string& path, const std::string& what, std::size_t changes,
                    const std::string& why) {
    const std::string text = "The " + what + " file " + path + " was not saved: " + std::to_string(changes) +
                             (changes == 1 ? " change" : " changes") +
                             " of this session did not reach it, because " + why + ".";
    {
        std::lock_guard<std::mutex> lock(g_noticeMutex);
        g_pending += g_pending.empty() ? text : "\n" + text;
    }
    std::fprintf(stderr, "olvane: %s\n", text.c_str());
}

StoreRead ReadStoreFile(const std::string& path, std::size_t maxBytes, std::string& out,
                        const std::string& what) {
    out.clear();
    if (ReadRegularFile(path, maxBytes, out)) return StoreRead::Read;
    const int err = errno;
    if (err == ENOENT) return StoreRead::Read;
    // Out of descriptors or memory passes: the next read may do.
    if (PassingFailure(err)) return StoreRead::NotNow;
    const std::string why = err == EFBIG    ? "is larger than " + std::to_string(maxBytes >> 20) + " MiB"
                            : err == EINVAL ? std::string("is not a regular file")
                                            : std::string("could not be read (") + std::strerror(err) + ")";
    ReportUnsaved(path, what, why + ", so it was not read");
    errno = err;
    return StoreRead::Unreadable;
}

bool WriteStoreFile(const std::string& path, std::string_view data, const std::string& what, bool locked) {
    if (locked) RemoveStaleReplacements(path);
    if (WriteFileAtomically(path, data)) return true;
    const int err = errno;
    if (PassingFailure(err)) return false;  // errno as it is: for the caller to try again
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
