/*
 * Turns a list of string-table ids into one NUL-separated block of their texts.
 */
#include "project/path_helpers.h"

#include "platform/strings/string_table.h"

namespace project {

std::vector<char> BuildFilterString(const std::vector<int32_t>& ids) {
    std::vector<char> out;
    for (int32_t id : ids) {
        // An id of -1 ends the list early. Later ids are never loaded.
        if (id == -1) break;
        std::string text = platform::LoadString(static_cast<uint32_t>(id));
        out.insert(out.end(), text.begin(), text.end());
        out.push_back('\0');
    }
    out.push_back('\0');
    return out;
}

}  // namespace project
