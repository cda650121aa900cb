// Helpers for tests that run children: one body in several processes at once (files, locks shared),
// and a descriptor limit that leaves a process a given room.
#pragma once
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

namespace olvtest {

// Forks `count` children that run body(0) ... body(count - 1) side by side and exit with its
// result; true when every child ran and its body returned true.
inline bool RunInChildren(int count, const std::function<bool(int)>& body) {
    std::vector<pid_t> children;
    bool ok = true;
    for (int c = 0; c < count; ++c) {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(body(c) ? 0 : 1);
        if (pid < 0) {
            ok = false;
            break;
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ok = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    return ok;
}

// The descriptor limit that leaves this process `room` more descriptors. The free numbers below
// the highest open one are taken first, so that the room is just above everything already open
// (the spare descriptor among it, as in a program that opened it at its start).
inline rlim_t LimitLeaving(int room) {
    int highest = 2;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::atoi(e.path().filename().c_str()));
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        if (fd > highest) {
            ::close(fd);
            break;
        }
    }
    return rlim_t(highest + 1 + room);
}

// Lowers this process's descriptor limit to LimitLeaving(room); false when it could not be set.
inline bool LeaveDescriptorRoom(int room) {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
    lim.rlim_cur = LimitLeaving(room);
    return ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

// Gives up the capabilities by which root passes over files' modes (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH, CAP_FOWNER), for good, so that a test run as root meets a file's mode as
// its owner does: for a child that stands for a user whom a file shuts out. (A child of another
// uid could not reach the test's private folders.) True when none of them is left.
inline bool DropFileModeOverrides() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    const uint32_t overrides = 1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH | 1u << CAP_FOWNER;
    data[0].effective &= ~overrides;
    data[0].permitted &= ~overrides;
    data[0].inheritable &= ~overrides;
    if (::syscall(SYS_capset, &header, data) != 0 || ::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[0].effective & overrides) == 0;
}

// Asks a forked child over its end `fd` of a socket pair for a count it keeps: sends the one
// byte `ask`, reads the count back. UINT64_MAX when either way failed.
inline uint64_t AskChildCount(int fd, char ask) {
    uint64_t n = 0;
    if (::write(fd, &ask, 1) != 1 || ::read(fd, &n, sizeof n) != ssize_t(sizeof n)) return UINT64_MAX;
    return n;
}

}  // namespace olvtest
