// The deadlines of the blocking clients' calls, and the clock they are measured on.
// Header-only, as the clients are.
#pragma once

#include <atomic>
#include <chrono>

namespace tessaloc {

// The moment by which a call gives up, however the peer spreads its bytes; Deadline::max(): never.
using Deadline = std::chrono::steady_clock::time_point;

// The clock of the deadlines: steady_clock, or a test's own. A call gives up only once this clock
// says its deadline has passed, whenever a socket's or poll's own timer ends.
using ClockNow = Deadline (*)();
inline std::atomic<ClockNow> g_deadlineClock{nullptr};

inline Deadline DeadlineNow() {
    const ClockNow now = g_deadlineClock.load(std::memory_order_relaxed);
    return now ? now() : std::chrono::steady_clock::now();
}

// For a test whose clock runs apart from the kernel's timers; nullptr puts steady_clock back.
inline void SetDeadlineClockForTest(ClockNow now) { g_deadlineClock.store(now, std::memory_order_relaxed); }

// The deadline `timeoutMs` from now; 0 or less: none.
inline Deadline DeadlineIn(int timeoutMs) {
    return timeoutMs > 0 ? DeadlineNow() + std::chrono::milliseconds(timeoutMs) : Deadline::max();
}

}  // namespace tessaloc
