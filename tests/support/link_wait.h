// Waits of the link tests that end on the link's own events rather than on a spinning poll.
#pragma once

#include <chrono>
#include <future>
#include <thread>

#include "support/hang_bound.h"
#include "tessaloc/tessaloc.h"

// Takes the next request as a link thread does: waiting inside TessalocGetRequest on a thread of
// its own (the opening thread's poll never waits). The deadline is only a safety net; when it
// passes, the wait is woken and the take fails.
inline bool WaitLinkRequest(void* packet, int safetyMs = olvtest::HangBoundMs()) {
    std::promise<bool> taken;
    std::future<bool> result = taken.get_future();
    std::thread waiter([&] { taken.set_value(TessalocGetRequest(packet) != 0); });
    if (result.wait_for(std::chrono::milliseconds(safetyMs)) != std::future_status::ready)
        TessalocWakeRequest();
    const bool ok = result.get();
    waiter.join();
    return ok;
}
