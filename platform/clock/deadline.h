// The deadlines of blocking calls on sockets and terminals, and the clock they are measured on.
// Header-only, so that the link library, which includes it, still links nothing of ours.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>

namespace platform {

// The moment by which a call gives up, however the peer spreads its bytes; Deadline::max(): never.
using Deadline = std::chrono::steady_clock::time_point;

// The clock of the deadlines: steady_clock, or a test's own. A call gives up only once this clock
// says its deadline has passed, whenever a socket's or poll's own timer ended: a kernel timer may
// end a little before the clock reaches the deadline.
using DeadlineClock = Deadline (*)();
inline std::atomic<DeadlineClock> g_deadlineClock{nullptr};

inline Deadline DeadlineNow() {
    const DeadlineClock now = g_deadlineClock.load(std::memory_order_relaxed);
    return now ? now() : std::chrono::steady_clock::now();
}

// For a test whose clock runs apart from the kernel's timers; nullptr puts steady_clock back.
inline void SetDeadlineClockForTest(DeadlineClock now) {
    g_deadlineClock.store(now, std::memory_order_relaxed);
}

// The deadline `timeoutMs` from now; 0 or less: none.
inline Deadline DeadlineIn(int timeoutMs) {
    return timeoutMs > 0 ? DeadlineNow() + std::chrono::milliseconds(timeoutMs) : Deadline::max();
}

// The time to the deadline in whole milliseconds, rounded up so that a wait does not end just
// short of it: for poll, -1 for none and 0 once it has passed.
inline int MsLeft(Deadline deadline) {
    if (deadline == Deadline::max()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - DeadlineNow()).count();
    return int(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

// Bounds the blocking calls of `fd` of one kind (`option`: SO_RCVTIMEO or SO_SNDTIMEO) by the
// time left to the deadline. `setMs` is the bound the socket has (0: none, as a new socket has),
// set again only when it changes, so that a call with time to spare costs no extra system call.
// False, setting nothing, when the deadline has passed.
inline bool BoundSocketBy(int fd, int option, int& setMs, Deadline deadline) {
    const int ms = MsLeft(deadline);
    if (ms == 0) return false;
    const int bound = ms < 0 ? 0 : ms;
    if (bound != setMs) {
        const timeval tv{bound / 1000, (bound % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
        setMs = bound;
    }
    return true;
}

// Connects the blocking socket `fd`, waiting while the listener's queue is full (or a TCP
// handshake is under way) until the deadline; false with errno set, ETIMEDOUT at the deadline.
// `sendMs` is the socket's send bound, as for BoundSocketBy.
inline bool ConnectBefore(int fd, const sockaddr* address, socklen_t size, Deadline deadline, int& sendMs) {
    for (;;) {
        if (!BoundSocketBy(fd, SO_SNDTIMEO, sendMs, deadline)) {
            errno = ETIMEDOUT;
            return false;
        }
        if (::connect(fd, address, size) == 0) return true;
        // Cut short by the socket's timeout a connect says EAGAIN (a full queue) or EINPROGRESS
        // (TCP); tried again, a TCP connect under way goes on waiting (EALREADY), or is through.
        if (errno != EINPROGRESS && errno != EALREADY && errno != EAGAIN && errno != EINTR) return false;
    }
}

// Sends all `size` bytes on the blocking socket `fd` before the deadline; false when the peer went
// away or, having stopped reading, had not taken them all by then (errno ETIMEDOUT). `sendMs` is
// the socket's send bound, as for BoundSocketBy.
inline bool SendBefore(int fd, const void* data, std::size_t size, Deadline deadline, int& sendMs) {
    const auto* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        if (!BoundSocketBy(fd, SO_SNDTIMEO, sendMs, deadline)) {
            errno = ETIMEDOUT;
            return false;
        }
        const ssize_t n = ::send(fd, p + done, size - done, MSG_NOSIGNAL);
        // EAGAIN: the socket's timeout ended the send; the clock decides above.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

}  // namespace platform
