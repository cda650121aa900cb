// A station's serial link settings, kept by comm/ in [Trel] and edited by dialog 132.
#pragma once

#include <cstdint>

namespace image {

// 0-based indexes into the port, baud, parity and error-detection lists.
struct SerialLinkSettings {
    int32_t port = 0;
    int32_t baud = 1;
    int32_t parity = 2;
    int32_t check = 0;
};

}  // namespace image
