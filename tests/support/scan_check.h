// Scans that check afterwards what must hold between scans (engine::CheckInvariants),
// for the fixtures that run a station's program. Only for tests that link the engine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/code_stream.h"
#include "image/emu_plc.h"
#include "platform/clock/tick_clock.h"

using image::CEmuPlc;

namespace olvtest {

// Fails the test, naming the first broken invariant, unless the station keeps them all.
inline void ExpectInvariants(CEmuPlc& plc) {
    std::string why;
    EXPECT_TRUE(engine::CheckInvariants(plc, &why)) << why;
}

// Moves the clock on by `ms`, runs one tick of the station, then checks its invariants.
inline void TickChecked(CEmuPlc& plc, platform::FakeTickClock& clock, uint32_t ms) {
    clock.Advance(ms);
    plc.OnTick();
    ExpectInvariants(plc);
}

}  // namespace olvtest
