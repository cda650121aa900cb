#include "aboutserver/resources.h"

#include <QFile>
#include <QResource>

namespace aboutserver {

namespace {
constexpr qint64 kMaxResourceBytes = qint64(1) << 30;
}

std::optional<QByteArray> CallerResource(const std::string& resPath, ResourceKind kind, int32_t id) {
    const QString tail =
        QStringLiteral("/winres/%1/%2").arg(kind == ResourceKind::Icon ? "icon" : "bitmap").arg(id);
    // A file's resources go below a root of their own, so they never stand in for the program's.
    const QString root = QStringLiteral("/halvora-respath");
    const QString file = QString::fromStdString(resPath);
    if (!resPath.empty() && !QResource::registerResource(file, root)) return std::nullopt;
    std::optional<QByteArray> out;
    QFile f(QStringLiteral(":") + (resPath.empty() ? QString() : root) + tail);
    if (f.open(QIODevice::ReadOnly) && f.size() <= kMaxResourceBytes) out = f.readAll();
    if (!resPath.empty()) QResource::unregisterResource(file, root);
    return out;
}

}  // namespace aboutserver
