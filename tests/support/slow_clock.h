// A clock that runs at three quarters of steady_clock's pace, for the deadlines of blocking calls
// (platform/clock/deadline.h). A socket's or poll's timer set from it ends before it says the time
// is up, as a kernel timer may end a little early on a loaded machine: a call must then go on
// waiting for what is left, not give up. Lower bounds on how long a call took are measured on it.
#pragma once

#include <chrono>

#include "platform/clock/deadline.h"

namespace olvtest {

inline std::chrono::steady_clock::time_point SlowNow() {
    static const auto start = std::chrono::steady_clock::now();
    return start + (std::chrono::steady_clock::now() - start) * 3 / 4;
}

// The deadlines measured on SlowNow for a scope, on the real clock again at its end.
class SlowDeadlineClock {
public:
    SlowDeadlineClock() { platform::SetDeadlineClockForTest(SlowNow); }
    ~SlowDeadlineClock() { platform::SetDeadlineClockForTest(nullptr); }
    SlowDeadlineClock(const SlowDeadlineClock&) = delete;
    SlowDeadlineClock& operator=(const SlowDeadlineClock&) = delete;
};

}  // namespace olvtest
