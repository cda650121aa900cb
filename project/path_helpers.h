// Path splitting and file-dialog filter strings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/path/split_path.h"

namespace project {

using platform::SplitPath;

// The texts of the string-table ids (the list ends at -1 or at its end), each followed by a NUL,
// with one more NUL at the end: the form of a file-dialog filter.
std::vector<char> BuildFilterString(const std::vector<int32_t>& ids);

}  // namespace project
