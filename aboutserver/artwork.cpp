/*
 * Draws the server's built-in pictures in code. The two splash bitmaps are encoded as .bmp bytes
 * through MakeBmp: SplashIndex picks each pixel's palette index and SplashColours gives the
 * matching palette, both splitting `levels` into four equal bands. Both splash files are built on
 * the first call to BuiltInBitmap and kept for the program's life. The banner gradient, the rule,
 * the fallback logo and the link's hand cursor are painted afresh on each call.
 */
#include "aboutserver/artwork.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "aboutserver/dib.h"

namespace aboutserver {

namespace {

// A night sky over rolling hills with a rising sun, as a colour index of `levels` steps per band.
uint32_t SplashIndex(int x, int y, int levels) {
    const double sunX = 360, sunY = 150, sunR = 55;
    const double d = std::hypot(x - sunX, y - sunY);
    const double hill = 200 + 25 * std::sin(x / 60.0) + 12 * std::sin(x / 23.0 + 1);
    const int band = levels / 4;
    // Hills are tested first, so they cover the sun; below the hill edge the index deepens over 90
    // pixels, e.g. with 16 levels (band 4) a pixel 45 below the edge gets 12 + 2 = 14.
    if (y > hill) return static_cast<uint32_t>(3 * band + std::min(band - 1, int((y - hill) * band / 90)));
    if (d < sunR) return static_cast<uint32_t>(2 * band + std::min(band - 1, int(d * band / sunR)));
    // atan2 times 12/π splits the circle into 15-degree sectors; odd sectors in an 18-pixel ring
    // take the sun's rim colour, giving rays.
    if (d < sunR + 18 && (static_cast<int>(std::atan2(y - sunY, x - sunX) * 12 / M_PI) & 1))
        return static_cast<uint32_t>(2 * band + band - 1);
    // Sky index grows downward and reaches the band's last step at y 200, e.g. 16 levels at y 100
    // gives 2.
    return static_cast<uint32_t>(std::min(band - 1, y * band / 200));
}

QVector<QRgb> SplashColours(int levels) {
    QVector<QRgb> c(levels);
    const int band = levels / 4;
    for (int i = 0; i < band; ++i) {
        // The band == 1 guard avoids dividing by zero when levels is below 8.
        const int t = band > 1 ? i * 255 / (band - 1) : 0;
        c[i] = qRgb(10 + t / 6, 20 + t / 3, 70 + t / 2);               // sky, dark to light
        c[band + i] = qRgb(200, 200, 200);                             // unused grey
        c[2 * band + i] = qRgb(255, 230 - t / 3, 80 - t / 4);          // sun, centre to rim
        c[3 * band + i] = qRgb(30 + t / 8, 110 - t / 3, 40 + t / 10);  // hills, near to far
    }
    return c;
}

std::string MakeSplash(int levels, int bits) {
    return MakeBmp(kSplashWidth, kSplashHeight, static_cast<uint16_t>(bits), SplashColours(levels),
                   [levels](int32_t x, int32_t y) { return SplashIndex(x, y, levels); });
}

}  // namespace

const std::string& BuiltInBitmap(int id) {
    static const std::string b256 = MakeSplash(256, 8);
    static const std::string b16 = MakeSplash(16, 4);
    static const std::string none;
    // Any other id gets a reference to the static empty string, which stays valid like the others.
    return id == kSplash256 ? b256 : id == kSplash16 ? b16 : none;
}

QImage BannerImage(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // t runs from 0 at the left to 255 at the right, so colour goes from (150, 185, 230)
            // to white; w == 1 avoids a zero divisor.
            const int t = w > 1 ? x * 255 / (w - 1) : 0;
            img.setPixel(x, y, qRgb(150 + t * 105 / 255, 185 + t * 70 / 255, 230 + t * 25 / 255));
        }
    return img;
}

QImage RuleImage(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(qRgb(128, 128, 128));
    for (int x = 0; x < w; ++x) img.setPixel(x, 0, qRgb(255, 255, 255));
    return img;
}

QPixmap DefaultIcon() {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(30, 80, 160));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
    p.setBrush(QColor(255, 210, 60));
    p.drawEllipse(QRectF(14, 5, 13, 13));
    p.setBrush(QColor(60, 150, 70));
    QPainterPath hill;
    hill.moveTo(2, 30);
    hill.cubicTo(10, 14, 20, 24, 30, 18);
    hill.lineTo(30, 30);
    hill.closeSubpath();
    p.drawPath(hill);
    return pm;
}

QCursor HandCursor() {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    // A raised index finger over a closed fist.
    QPainterPath hand;
    hand.addRoundedRect(QRectF(9, 1, 5, 15), 2.5, 2.5);
    hand.addRoundedRect(QRectF(7, 12, 16, 14), 4, 4);
    // Simplifying merges the finger and fist into one outline, so their overlap is not stroked.
    p.drawPath(hand.simplified());
    // Hotspot (11, 1) sits at the top of the raised finger.
    return QCursor(pm, 11, 1);
}

}  // namespace aboutserver
