#pragma once
// What the server asks of the desktop, replaceable by tests: opening a web address, the beep, the
// display's colour depth and the room a window has on its screen.
#include <QRect>
#include <functional>
#include <string>

class QWidget;

namespace aboutserver {

struct DesktopSeams {
    // Opens an http:// or https:// address in the user's browser; false when that failed.
    std::function<bool(const std::string& url)> openUrl;
    std::function<void()> beep;
    // Bits per pixel of the display.
    std::function<int()> displayDepth;
    // The free area (the screen less its panels) that a window may take.
    std::function<QRect()> screenArea;
};

// The seams in force; unset members fall back to the real desktop.
DesktopSeams& Seams();
bool OpenUrl(const std::string& url);
void Beep();
int DisplayDepth();
// The free area of the screen `window` is on; without a screen, that of a small desktop.
QRect ScreenArea(const QWidget& window);

}  // namespace aboutserver
