#include "platform/clock/tick_clock.h"

#include <atomic>
#include <chrono>

namespace platform {

uint32_t SteadyTickClock::Now() {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    uint32_t v = static_cast<uint32_t>(static_cast<uint64_t>(ms));
    return v == 0 ? 1u : v;
}

namespace {
SteadyTickClock g_steady;
std::atomic<ITickClock*> g_clock{&g_steady};
}  // namespace

uint32_t GetTickCount() {
    uint32_t v = g_clock.load()->Now();
    return v == 0 ? 1u : v;
}

void SetTickClock(ITickClock* clock) { g_clock.store(clock ? clock : &g_steady); }

}  // namespace platform
