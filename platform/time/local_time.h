// Local-time conversions limited to the range of a signed 32-bit time value.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// Contract: both functions work in the process's time zone (TZ) and fail, returning false and
// leaving their outputs untouched, for times before 1970-01-01 00:00:00 UTC or after
// 2038-01-19 03:14:07 UTC, as the 32-bit runtime did. Thread-safe.

// Seconds since the epoch -> broken-down local time.
bool ToLocalTime(int64_t seconds, std::tm& out);
// Normalises `tm` (fields may be out of their ranges) and gives seconds since the epoch;
// on success `tm` holds the normalised fields.
bool MakeLocalTime(std::tm& tm, int64_t& seconds);

}  // namespace platform
