#pragma once
// The five settings of a station's channel-0 port, apart from the dialog records so that Qt code
// can include them (a record there has a member named `slots`, which Qt defines as a macro).
#include <cstdint>

namespace image {

// A station's channel-0 port settings in the order dialog 405 edits them (the [Ch0] line has its
// own); each is the 0-based index of its choice.
struct Ch0Settings {
    int32_t baud = 1;      // 19200, 9600, 4800, 2400, 1200, 600, 300
    int32_t parity = 2;    // even, odd, none
    int32_t dataBits = 0;  // eight, seven
    int32_t stopBits = 0;  // one, two
    int32_t port = 0;      // none, COM1 .. COM4
};

}  // namespace image
