// Injectable 32-bit millisecond clock.
#pragma once

#include <cstdint>

namespace platform {

// Contract: Now() returns milliseconds on a steady clock as an unsigned 32-bit number that
// wraps after about 49.7 days; it never returns 0, because callers keep 0 as "not set".
// Implementations are thread-safe.
class ITickClock {
public:
    virtual ~ITickClock() = default;
    virtual uint32_t Now() = 0;
};

// Real clock: milliseconds since an arbitrary start, from the coarse monotonic clock (a few
// milliseconds of resolution, as the tick count it stands in for).
class SteadyTickClock final : public ITickClock {
public:
    uint32_t Now() override;
};

// Test clock: stands still until told to move; 0 reads as 1.
class FakeTickClock : public ITickClock {
public:
    explicit FakeTickClock(uint32_t start = 1) : m_now(start) {}
    uint32_t Now() override { return m_now == 0 ? 1u : m_now; }
    void Set(uint32_t ms) { m_now = ms; }
    void Advance(uint32_t ms) { m_now += ms; }  // wraps like the real counter

private:
    uint32_t m_now;
};

// The program's tick count through the installed clock (the steady clock by default).
uint32_t GetTickCount();
// Installs a clock (not owned); nullptr goes back to the steady clock.
void SetTickClock(ITickClock* clock);

}  // namespace platform
