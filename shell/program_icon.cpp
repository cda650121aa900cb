#include "shell/program_icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace shell {

namespace {

// One size of the icon, drawn on a 64 x 64 grid scaled to `size` pixels.
QPixmap DrawIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);

    // The module's housing, with a row of terminals along its top.
    QLinearGradient housing(0, 6, 0, 60);
    housing.setColorAt(0, QColor(0x4a, 0x5b, 0x70));
    housing.setColorAt(1, QColor(0x22, 0x2c, 0x38));
    p.setPen(QPen(QColor(0x12, 0x18, 0x20), 2));
    p.setBrush(housing);
    p.drawRoundedRect(QRectF(4, 6, 56, 54), 6, 6);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xd8, 0xb0, 0x48));
    for (int i = 0; i < 5; ++i) p.drawRect(QRectF(10 + i * 10, 10, 4, 5));

    // Its display: two rails and a rung with a contact and a coil, as a ladder program shows them.
    p.setBrush(QColor(0x0c, 0x1a, 0x12));
    p.drawRoundedRect(QRectF(9, 19, 46, 34), 3, 3);
    const QColor trace(0x5c, 0xe0, 0x78);
    p.setPen(QPen(trace, 3, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(14, 23), QPointF(14, 49));
    p.drawLine(QPointF(50, 23), QPointF(50, 49));
    p.drawLine(QPointF(14, 36), QPointF(23, 36));
    p.drawLine(QPointF(29, 36), QPointF(36, 36));
    p.drawLine(QPointF(44, 36), QPointF(50, 36));
    p.setPen(QPen(trace, 2.5, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(24, 30), QPointF(24, 42));  // the contact: ] [
    p.drawLine(QPointF(28, 30), QPointF(28, 42));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(36, 30, 8, 12), 100 * 16, 160 * 16);  // the coil: ( )
    p.drawArc(QRectF(36, 30, 8, 12), -80 * 16, 160 * 16);

    // The run light.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3c, 0xe8, 0x5a));
    p.drawEllipse(QPointF(50, 56), 2.2, 2.2);
    return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
    // Drawn on each call: a handful of small pictures, and nothing that outlives the application.
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(DrawIcon(size));
    return icon;
}

}  // namespace shell
