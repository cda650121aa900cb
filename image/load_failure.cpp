/*
 * Maps a system error number to the short failure kind a LoadFailure records, and probes a path
 * the way a loader opens it to find such a number. It also prints the single diagnostic line, and
 * only when OLVANE_DEBUG is exactly "1".
 */
#include "image/load_failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace image {

void LoadFailure::SetFileError(int err) {
    // An empty storage marks the failure as one of the file itself, not of a stream inside it.
    storage.clear();
    switch (err) {
        case ENOENT:
            return Set("file not found");
        case EISDIR:
            return Set("folder, not a file");
        case EACCES:
        case EPERM:
            return Set("access denied");
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return Set("bad path");
        case EFBIG:
            return Set("file too large");
        // FileErrorOf returns EINVAL for a FIFO, a device or anything else that is not a regular
        // file.
        case EINVAL:
            return Set("not a regular file");
        default:
            return Set(std::string("unreadable file: ") + std::strerror(err));
    }
}

int FileErrorOf(const std::string& path) {
    // Not blocking: a FIFO named as the file must not stop the load.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno;
    struct stat st;
    // fstat on the opened descriptor checks the very object that was opened, not whatever the path
    // names later.
    const int err = ::fstat(fd, &st) != 0 ? errno
                    : S_ISDIR(st.st_mode) ? EISDIR
                    : S_ISREG(st.st_mode) ? 0
                                          : EINVAL;
    ::close(fd);
    return err;
}

void ReportLoadFailure(const std::string& path, const LoadFailure& failure) {
    const char* debug = std::getenv("OLVANE_DEBUG");
    // Any other value, "true" or "0" among them, prints nothing.
    if (!debug || std::strcmp(debug, "1") != 0) return;
    std::fprintf(stderr, "olvane: load failed: file=%s storage=%s error=%s offset=%lld\n", path.c_str(),
                 failure.storage.c_str(), failure.kind.c_str(), failure.offset);
}

}  // namespace image
