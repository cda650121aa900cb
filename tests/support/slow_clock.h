// A clock that runs at three quarters of steady_clock's pace, for the deadlines of the clients'
// calls. A socket's or poll's timer set from it ends before it says the time is up, as a kernel
// timer may end a little early on a loaded machine: a call must then go on waiting for what is
// left, not give up. Lower bounds on how long a call took are measured on this clock.
#pragma once

#include <chrono>

namespace olvtest {

using ClockNow = std::chrono::steady_clock::time_point (*)();

inline std::chrono::steady_clock::time_point SlowNow() {
    static const auto start = std::chrono::steady_clock::now();
    return start + (std::chrono::steady_clock::now() - start) * 3 / 4;
}

// A clock seam (tessaloc::SetDeadlineClockForTest, ClientConnection::SetClockForTest...) set to
// `now` for a scope, and put back to the real clock at its end.
class ClockScope {
public:
    using Setter = void (*)(ClockNow);
    explicit ClockScope(Setter set, ClockNow now = SlowNow) : m_set(set) { m_set(now); }
    ~ClockScope() { m_set(nullptr); }
    ClockScope(const ClockScope&) = delete;
    ClockScope& operator=(const ClockScope&) = delete;

private:
    Setter m_set;
};

}  // namespace olvtest
