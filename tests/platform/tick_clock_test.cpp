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

// The tick count as the program reads it: milliseconds of the coarse clock, never 0.
uint32_t TickOf(uint64_t ms) {
    const auto v = static_cast<uint32_t>(ms);
    return v == 0 ? 1u : v;
}

// A reading lies between readings of the coarse monotonic clock taken just before and just after
// it (32-bit arithmetic, as the counter wraps). The coarse clock is monotonic, so this holds
// however far it trails the fine one: under load, a virtual machine's timer ticks late and the
// coarse clock has been seen three of its 4 ms ticks behind. It still follows the fine clock
// within far less than a second.
TEST(TickClock, RealClockCountsMillisecondsOfTheMonotonicClock) {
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
        const uint32_t before = TickOf(MonotonicMs(CLOCK_MONOTONIC_COARSE));
        const uint32_t v = r.read(steady);
        const uint32_t after = TickOf(MonotonicMs(CLOCK_MONOTONIC_COARSE));
        const auto fine = static_cast<uint32_t>(MonotonicMs(CLOCK_MONOTONIC));
        EXPECT_NE(v, 0u);
        EXPECT_LE(v - before, after - before)
            << "reading " << v << " outside [" << before << ", " << after << "]";
        EXPECT_LE(fine - v, 1000u) << "reading " << v << " against the fine clock's " << fine;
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
