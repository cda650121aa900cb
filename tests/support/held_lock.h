// The settings folder's lock held as a writer of another process would hold it, a body run
// while it is held that must not wait for it, and the lock's wait set for a test.
#pragma once
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "platform/fs/atomic_file.h"
#include "platform/fs/folder.h"
#include "support/hang_bound.h"

namespace olvtest {

// The folder lock's wait set for a scope, the default put back at its end.
class LockWaitScope {
public:
    explicit LockWaitScope(std::chrono::milliseconds wait) { platform::FolderLock::SetFolderLockWait(wait); }
    ~LockWaitScope() { platform::FolderLock::SetFolderLockWait(std::chrono::milliseconds(0)); }
    LockWaitScope(const LockWaitScope&) = delete;
    LockWaitScope& operator=(const LockWaitScope&) = delete;
};

// Holds the lock of the folder of `path` on a descriptor of its own until LetGo.
class LockHolder {
public:
    explicit LockHolder(const std::string& path) : m_lock(std::make_unique<platform::FolderLock>(path)) {}
    bool Held() const { return m_lock && m_lock->Held(); }
    void LetGo() { m_lock.reset(); }

private:
    std::unique_ptr<platform::FolderLock> m_lock;
};

// Runs `body` on a thread of its own and gives it a generous time to end; a body that waits for
// the held lock is let go with it, so that the test ends either way. True when it ended in time.
inline bool EndsWhileHeld(LockHolder& holder, const std::function<void()>& body) {
    auto done = std::async(std::launch::async, body);
    const bool inTime = done.wait_for(std::chrono::milliseconds(HangBoundMs())) == std::future_status::ready;
    if (!inTime) holder.LetGo();
    done.get();
    return inTime;
}

// A process of its own that takes a lock and then holds it, stopped (Ctrl+Z, a debugger) or asleep
// until killed: a forked child, killed at the end unless continued. `body` runs in the child: it
// takes the lock, calls `ready` with whether it holds it, then stops itself or sleeps; its result
// is the child's exit status once it was continued.
class LockingChild {
public:
    using Body = std::function<int(const std::function<void(bool held)>& ready)>;
    LockingChild(const Body& body, bool stops) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::_exit(body([&](bool held) {
                const char c = held ? 1 : 0;
                [[maybe_unused]] const ssize_t n = ::write(ready[1], &c, 1);
            }));
        }
        ::close(ready[1]);
        char held = 0;
        int status = 0;
        m_held = m_pid > 0 && ::read(ready[0], &held, 1) == 1 && held == 1 &&
                 (!stops || (::waitpid(m_pid, &status, WUNTRACED) == m_pid && WIFSTOPPED(status)));
        ::close(ready[0]);
    }
    ~LockingChild() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    LockingChild(const LockingChild&) = delete;
    LockingChild& operator=(const LockingChild&) = delete;
    // The child holds the lock (and is stopped, when it stops).
    bool Held() const { return m_held; }
    pid_t Pid() const { return m_pid; }
    // Lets a stopped child go on; true when it then ended with status 0.
    bool Continue() {
        if (m_pid <= 0) return false;
        ::kill(m_pid, SIGCONT);
        int status = 0;
        const bool ok =
            ::waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        m_pid = -1;
        return ok;
    }

private:
    pid_t m_pid = -1;
    bool m_held = false;
};

// A writer of another process that took the lock of the folder of `path` and was stopped while
// holding it. Continued, it replaces the file at `path` with `text` (when given) under the lock it
// still holds, as a writer that read the file before it stopped would, and ends.
class StoppedWriter : public LockingChild {
public:
    explicit StoppedWriter(const std::string& path, std::optional<std::string> text = std::nullopt)
        : LockingChild(
              [&](const std::function<void(bool)>& ready) {
                  platform::FolderLock lock(path);
                  ready(lock.Held());
                  ::raise(SIGSTOP);
                  return !text || platform::WriteFileAtomically(path, *text) ? 0 : 1;
              },
              true) {}
};

// A holder of another process that takes the lock file `lockFile` with a plain flock and names
// nobody in it, as another program or an older version does; stopped when asked, else asleep.
class PlainHolder : public LockingChild {
public:
    PlainHolder(const std::string& lockFile, bool stopped)
        : LockingChild(
              [&](const std::function<void(bool)>& ready) {
                  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
                  ready(fd >= 0 && ::flock(fd, LOCK_EX) == 0);
                  if (stopped) ::raise(SIGSTOP);
                  for (;;) ::pause();
                  return 0;
              },
              stopped) {}
};

// What a store's end says when one change of its did not reach `path` because `holder` holds the
// lock ("process 123, which is stopped").
inline std::string OneChangeNotSaved(const std::string& path, const std::string& holder) {
    return path + " was not saved: 1 change of this session did not reach it, because its lock is held by " +
           holder;
}

}  // namespace olvtest
