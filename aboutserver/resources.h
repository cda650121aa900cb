#pragma once
// A caller's resources are Qt resources: compiled into the calling program under ":/winres/icon/<id>"
// and ":/winres/bitmap/<id>" (.bmp files), or, when the caller names a resource path, in that file made
// by "rcc -binary", opened for the one lookup and released again. No library a caller names is loaded.
#include <QByteArray>
#include <cstdint>
#include <optional>
#include <string>

namespace aboutserver {

enum class ResourceKind { Icon, Bitmap };

// The bytes of resource `id`, from `resPath` when it is not empty, else from the calling program;
// nothing when it has none.
std::optional<QByteArray> CallerResource(const std::string& resPath, ResourceKind kind, int32_t id);

}  // namespace aboutserver
