// The settings folder's lock held as a writer of another process would hold it, a body run
// while it is held that must not wait for it, and the lock's wait set for a test.
#pragma once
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

// A writer of another process that took the lock of the folder of `path` and was stopped while
// holding it (Ctrl+Z, a debugger): a forked child, killed at the end unless continued. Continued,
// it replaces the file at `path` with `text` (when given) under the lock it still holds, as a
// writer that read the file before it stopped would, and ends.
class StoppedWriter {
public:
    explicit StoppedWriter(const std::string& path, std::optional<std::string> text = std::nullopt) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            platform::FolderLock lock(path);
            const char held = lock.Held() ? 1 : 0;
            [[maybe_unused]] const ssize_t n = ::write(ready[1], &held, 1);
            ::raise(SIGSTOP);
            ::_exit(!text || platform::WriteFileAtomically(path, *text) ? 0 : 1);
        }
        ::close(ready[1]);
        char held = 0;
        int status = 0;
        m_held = m_pid > 0 && ::read(ready[0], &held, 1) == 1 && held == 1 &&
                 ::waitpid(m_pid, &status, WUNTRACED) == m_pid && WIFSTOPPED(status);
        ::close(ready[0]);
    }
    ~StoppedWriter() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    StoppedWriter(const StoppedWriter&) = delete;
    StoppedWriter& operator=(const StoppedWriter&) = delete;
    // The child holds the lock and is stopped.
    bool Held() const { return m_held; }
    pid_t Pid() const { return m_pid; }
    // Lets the child go on: it writes its text and ends. True when it wrote it and ended so.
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

}  // namespace olvtest
