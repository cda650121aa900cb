#pragma once
// Files the program writes (settings, registry store, backups) are replaced whole: the new text goes to a
// unique temporary file in the same folder, opened so that it cannot follow a planted link, is flushed to
// disk, and is renamed over the old file. A reader therefore sees the old file or the new one, never half.
#include <string>
#include <string_view>

namespace platform {

// Writes data to path atomically. The folder must exist. The old file's permission bits are kept; a new
// file gets 0600. A path that names a symbolic link or anything but a regular file is refused, so the
// write can never reach a file outside the folder. Returns false (errno set, nothing changed) on failure.
bool WriteFileAtomically(const std::string& path, std::string_view data);

// Reads a whole regular file of at most maxBytes. A missing file gives false with errno ENOENT; a
// file that is not regular (a FIFO, a device, a folder) or is larger gives false with errno EINVAL or
// EFBIG, without blocking on it.
bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& out);

}  // namespace platform
