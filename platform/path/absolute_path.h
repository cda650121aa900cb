// Making a path that enters the program absolute.
#pragma once

#include <string>

namespace platform {

// `path` against the current working folder when it is relative, then lexically normalised
// ("." and ".." folded, repeated separators joined; symbolic links are not followed). The
// spelling of every name is kept. An empty path stays empty; without a working folder (it was
// removed) the path is returned as given.
std::string AbsolutePath(const std::string& path);

}  // namespace platform
