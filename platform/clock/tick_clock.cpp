#include "platform/clock/tick_clock.h"

#include <atomic>
#include <ctime>

namespace platform {

namespace {

// The coarse monotonic clock ticks every few milliseconds, like the tick count it stands in for
// (10-16 ms), and costs a fraction of the fine clock to read; the scan reads it after every
// instruction.
uint32_t ReadCoarseMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    const uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    const uint32_t v = static_cast<uint32_t>(ms);
    return v == 0 ? 1u : v;
}

SteadyTickClock g_steady;
std::atomic<ITickClock*> g_clock{&g_steady};

}  // namespace

uint32_t SteadyTickClock::Now() { return ReadCoarseMs(); }

uint32_t GetTickCount() {
    ITickClock* c = g_clock.load(std::memory_order_acquire);
    // The default clock is read directly, without the call through the interface.
    if (c == &g_steady) return ReadCoarseMs();
    const uint32_t v = c->Now();
    return v == 0 ? 1u : v;
}

void SetTickClock(ITickClock* clock) { g_clock.store(clock ? clock : &g_steady, std::memory_order_release); }

}  // namespace platform
