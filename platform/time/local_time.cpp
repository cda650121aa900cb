#include "platform/time/local_time.h"

#include <cerrno>

namespace platform {

namespace {
constexpr int64_t kLast = 0x7FFFFFFF;  // 2038-01-19 03:14:07 UTC
}

bool ToLocalTime(int64_t seconds, std::tm& out) {
    if (seconds < 0 || seconds > kLast) return false;
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tmp{};
    if (!localtime_r(&t, &tmp)) return false;
    out = tmp;
    return true;
}

bool MakeLocalTime(std::tm& tm, int64_t& seconds) {
    std::tm tmp = tm;
    errno = 0;
    std::time_t t = std::mktime(&tmp);
    // mktime's -1 is also a valid second (1969-12-31 23:59:59 UTC), which lies outside the range anyway.
    if (t == static_cast<std::time_t>(-1)) return false;
    int64_t s = static_cast<int64_t>(t);
    if (s < 0 || s > kLast) return false;
    tm = tmp;
    seconds = s;
    return true;
}

}  // namespace platform
