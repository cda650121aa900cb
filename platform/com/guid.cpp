/*
 * Formats a GUID as braced upper-case hex and parses that form back, accepting either case.
 */
#include <cstdio>

#include "platform/com/com.h"
#include "platform/strings/ascii.h"

namespace platform {

namespace com {

std::string GuidToString(const GUID& g) {
    // 38 characters plus the NUL fit in 40.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return buf;
}

bool GuidFromString(std::string_view t, GUID& out) {
    // {8-4-4-4-12}
    if (t.size() != 38 || t.front() != '{' || t.back() != '}') return false;
    uint8_t bytes[16];
    int n = 0;
    // Offsets 9, 14, 19 and 24 must be hyphens; each other pair of positions between the braces is
    // one hex byte, 32 digits in all.
    for (std::size_t i = 1; i < 37;) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (t[i] != '-') return false;
            ++i;
            continue;
        }
        const int hi = HexDigit(t[i]), lo = HexDigit(t[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[n++] = static_cast<uint8_t>(hi << 4 | lo);
        i += 2;
    }
    if (n != 16) return false;
    // The first three fields are read high byte first, in text order; Data4 keeps its eight bytes
    // as written.
    out.Data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    out.Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    out.Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i) out.Data4[i] = bytes[8 + i];
    return true;
}

}  // namespace com

}  // namespace platform
