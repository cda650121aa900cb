/*
 * Each desktop query uses the test's replacement when one is set, and otherwise asks Qt.
 */
#include "aboutserver/seams.h"

#include <QApplication>
#include <QDesktopServices>
#include <QScreen>
#include <QUrl>
#include <QWidget>

namespace aboutserver {

DesktopSeams& Seams() {
    static DesktopSeams seams;
    return seams;
}

bool OpenUrl(const std::string& url) {
    if (Seams().openUrl) return Seams().openUrl(url);
    // The desktop's URL handler, started without a shell.
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

void Beep() {
    if (Seams().beep) return Seams().beep();
    QApplication::beep();
}

int DisplayDepth() {
    if (Seams().displayDepth) return Seams().displayDepth();
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, a depth of 32 is reported.
    return screen ? screen->depth() : 32;
}

QRect ScreenArea(const QWidget& window) {
    if (Seams().screenArea) return Seams().screenArea();
    const QScreen* screen = window.screen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    // An empty area, as when there is no screen, becomes a 1024 x 768 desktop at the origin.
    return area.isEmpty() ? QRect(0, 0, 1024, 768) : area;
}

}  // namespace aboutserver
