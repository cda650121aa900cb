// Why a project load failed, for the one line that OLVANE_DEBUG=1 writes to stderr. The user
// sees only the loaders' own messages either way.
#pragma once

#include <string>
#include <utility>

namespace image {

struct LoadFailure {
    std::string storage;    // the storage or stream being read; empty for the file itself
    std::string kind;       // what went wrong
    long long offset = -1;  // where in that storage's bytes, -1 when no reader knows
    void Set(std::string what, long long at = -1) {
        kind = std::move(what);
        offset = at;
    }
    // The cause of a system error number met while opening or reading the file.
    void SetFileError(int err);
};

// The system error that keeps `path` from being read as a file: open's error, EISDIR for a
// folder, EINVAL for anything else that is no regular file; 0 for a regular file that opens.
int FileErrorOf(const std::string& path);

// With OLVANE_DEBUG=1: "olvane: load failed: file=<path> storage=<storage> error=<kind>
// offset=<n>" on stderr. Otherwise nothing.
void ReportLoadFailure(const std::string& path, const LoadFailure& failure);

}  // namespace image
