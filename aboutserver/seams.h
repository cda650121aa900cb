#pragma once
// What the server asks of the desktop, replaceable by tests: opening a web address, the beep, and the
// display's colour depth.
#include <functional>
#include <string>

namespace aboutserver {

struct DesktopSeams {
    // Opens an http:// or https:// address in the user's browser; false when that failed.
    std::function<bool(const std::string& url)> openUrl;
    std::function<void()> beep;
    // Bits per pixel of the display.
    std::function<int()> displayDepth;
};

// The seams in force; unset members fall back to the real desktop.
DesktopSeams& Seams();
bool OpenUrl(const std::string& url);
void Beep();
int DisplayDepth();

}  // namespace aboutserver
