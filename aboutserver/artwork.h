#pragma once
// The server's own pictures, drawn by code compiled into it.
#include <QCursor>
#include <QImage>
#include <QPixmap>
#include <string>

namespace aboutserver {

inline constexpr int kSplash256 = 5022;  // 495 x 285, 256 colours
inline constexpr int kSplash16 = 5023;   // 495 x 285, 16 colours
inline constexpr int kSplashWidth = 495;
inline constexpr int kSplashHeight = 285;

// The .bmp file of bitmap 5022 or 5023; empty for any other id.
const std::string& BuiltInBitmap(int id);
// The About box's banner (bitmap 7229) and rule (bitmap 7223) at the given size.
QImage BannerImage(int w, int h);
QImage RuleImage(int w, int h);
// Icon 1, the logo shown when the caller has none (32 x 32).
QPixmap DefaultIcon();
// Cursor 212 of the support link.
QCursor HandCursor();

}  // namespace aboutserver
