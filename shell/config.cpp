/*
 * Reads and writes the [Config] keys of the main window and application through an IProfile, as
 * comma-separated number texts and plain strings. ReadNumber and ScanNumbers parse the "%d ,%d"
 * form that WriteMainConfig produces, clamped to 32 bits; ReadMainConfig then clamps each field to
 * its own range and falls back to defaults when a key does not hold enough numbers.
 */
#include "shell/config.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/strings/ascii.h"

namespace shell {

namespace {
constexpr const char* kConfig = "Config";
// Window coordinates beyond this are no place on any screen.
constexpr int32_t kCoordinateLimit = 32000;

// Reads one optionally signed number after blanks and tabs and leaves pos after its digits; false
// when no digit follows.
bool ReadNumber(const std::string& text, size_t& pos, int32_t& value) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    size_t start = pos;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) ++pos;
    size_t digits = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == digits) return false;
    errno = 0;
    long long v = std::strtoll(text.c_str() + start, nullptr, 10);
    // Digits beyond 32 bits wrap as the runtime's scanner stored them; clamp instead.
    if (errno == ERANGE || v > INT32_MAX) v = v < 0 ? INT32_MIN : INT32_MAX;
    // "-5000000000" fits a long long without ERANGE, so only this check maps it to INT32_MIN.
    if (v < INT32_MIN) v = INT32_MIN;
    value = static_cast<int32_t>(v);
    return true;
}
}  // namespace

bool ScanNumbers(const std::string& text, int32_t* out, int count) {
    size_t pos = 0;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
            // Text after the last number is never looked at, so the trailing comma of "65535 ,1,"
            // still reads as two numbers.
            if (pos >= text.size() || text[pos] != ',') return false;
            ++pos;
        }
        if (!ReadNumber(text, pos, out[i])) return false;
    }
    return true;
}

MainConfig ReadMainConfig(platform::IProfile& profile) {
    MainConfig c;
    int32_t main[6];
    if (ScanNumbers(profile.GetString(kConfig, "Main", "", 80), main, 6)) {
        auto coord = [](int32_t v) { return std::clamp(v, -kCoordinateLimit, kCoordinateLimit); };
        // The window system's default place is stored as the lowest number; keep it as such.
        c.left = main[0] == kDefaultPosition ? kDefaultPosition : coord(main[0]);
        c.top = main[1] == kDefaultPosition ? kDefaultPosition : coord(main[1]);
        // Right and bottom are only clamped here; with "100 ,50 ,80 ,400 ,1 ,0" the inverted width
        // makes the check below reset both to 0, and the window opens at 100, 50.
        c.right = coord(main[2]);
        c.bottom = coord(main[3]);
        c.toolbarShown = main[4] != 0 ? 1 : 0;
        c.minimizeOnStart = main[5] != 0 ? 1 : 0;
        // An empty or inverted rectangle leaves the size to the window system, at the given place.
        if (!c.HasPlacement() || c.top == kDefaultPosition || c.right <= c.left || c.bottom <= c.top)
            c.right = c.bottom = 0;
    }
    c.defaultPath = profile.GetString(kConfig, "Default Path", "", 260);
    int32_t fault[2];
    if (ScanNumbers(profile.GetString(kConfig, "Fault Options", "", 80), fault, 2)) {
        c.faultOptions = std::clamp(fault[0], 0, 65535);
        c.watchdogOption = std::clamp(fault[1], 0, 2);
    } else {
        // A missing or short Fault Options text gives 65535 and 1.
        c.faultOptions = 65535;
        c.watchdogOption = 1;
    }
    // Bit 0x8000 is set on every read, so a stored 3 comes back as 32771.
    c.faultOptions |= 0x8000;
    return c;
}

void WriteMainConfig(platform::IProfile& profile, const MainConfig& c) {
    char text[128];
    std::snprintf(text, sizeof text, "%d ,%d ,%d ,%d ,%d ,%d", c.left, c.top, c.right, c.bottom,
                  c.toolbarShown, c.minimizeOnStart);
    profile.WriteString(kConfig, "Main", std::string(text));
    profile.WriteString(kConfig, "Default Path", c.defaultPath);
    // The trailing comma is ignored again by ScanNumbers.
    std::snprintf(text, sizeof text, "%d ,%d,", c.faultOptions, c.watchdogOption);
    profile.WriteString(kConfig, "Fault Options", std::string(text));
}

int32_t ReadComServerChoice(platform::IProfile& profile) {
    const std::string value = profile.GetString(kConfig, "COMSERVER", "", 260);
    if (platform::EqualsNoCase(value, "CORVEX CLASSIC")) return 0;
    if (platform::EqualsNoCase(value, "TANDREL")) return 1;
    // Any other text, a missing key included, gives 2; both matches ignore case.
    return 2;
}

}  // namespace shell
