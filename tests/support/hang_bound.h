// How long a test waits for something that should happen before it calls it a hang.
#pragma once

#include <cstdlib>

namespace olvtest {

// A bound on a wait in a test only catches a hang: it never measures speed (bench/ does), so it is
// generous enough for a machine under heavy load, and OLVANE_TEST_TIME_FACTOR (a whole number,
// default 1) raises every bound at once on a machine slower still. A wait that can tell that what it
// waits for will never come (the process ended, the peer hung up) ends at once instead.
inline int HangBoundMs(int ms = 60000) {
    static const int factor = [] {
        const char* text = std::getenv("OLVANE_TEST_TIME_FACTOR");
        const int n = text ? std::atoi(text) : 1;
        return n > 0 && n <= 100 ? n : 1;
    }();
    return ms * factor;
}

}  // namespace olvtest
