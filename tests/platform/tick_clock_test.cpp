// The real tick clock: milliseconds of the monotonic clock, whichever way it is read.
#include "platform/clock/tick_clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

uint64_t MonotonicMs(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// A reading lies between the fine clock before it, less two ticks of the coarse clock (which
// trails the fine one by up to two of its ticks) and the millisecond both lose to truncation,
// and the fine clock after it (32-bit arithmetic, as the counter wraps).
TEST(TickClock, RealClockCountsMillisecondsOfTheMonotonicClock) {
    timespec res{};
    ASSERT_EQ(clock_getres(CLOCK_MONOTONIC_COARSE, &res), 0);
    const uint64_t tickNs =
        static_cast<uint64_t>(res.tv_sec) * 1000000000u + static_cast<uint64_t>(res.tv_nsec);
    const uint32_t slack = static_cast<uint32_t>((2 * tickNs + 999999u) / 1000000u + 1);
    platform::SetTickClock(nullptr);
    platform::SteadyTickClock steady;
    struct Reader {
        const char* label;
        uint32_t (*read)(platform::SteadyTickClock&);
    };
    const Reader readers[] = {
        {"through GetTickCount", [](platform::SteadyTickClock&) { return platform::GetTickCount(); }},
        {"through the interface",
         [](platform::SteadyTickClock& c) { return static_cast<platform::ITickClock&>(c).Now(); }},
    };
    for (const Reader& r : readers) {
        SCOPED_TRACE(r.label);
        const uint32_t before = static_cast<uint32_t>(MonotonicMs(CLOCK_MONOTONIC)) - slack;
        const uint32_t v = r.read(steady);
        const uint32_t after = static_cast<uint32_t>(MonotonicMs(CLOCK_MONOTONIC));
        EXPECT_NE(v, 0u);
        EXPECT_LE(v - before, after - before)
            << "reading " << v << " outside [" << before << ", " << after << "]";
    }
}

// The real clock is read by a shortcut; an installed clock still takes over, and taking it away
// brings the real clock back.
TEST(TickClock, InstalledClockTakesOverAndNullRestoresTheRealOne) {
    platform::FakeTickClock fake(12345);
    platform::SetTickClock(&fake);
    EXPECT_EQ(platform::GetTickCount(), 12345u);
    platform::SetTickClock(nullptr);
    const uint32_t real = static_cast<uint32_t>(MonotonicMs(CLOCK_MONOTONIC_COARSE));
    EXPECT_LE(platform::GetTickCount() - real, 1000u);
}

}  // namespace
