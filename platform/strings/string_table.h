// The program's compiled-in texts, looked up by their numeric ids.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct StringRow {
    uint32_t id;
    const char* text;
};

// Contract: every text of the program that has a numeric id is a row of string_table.def,
// declared there once; ids are unique (checked at compile time). Lookups are thread-safe.

// The text of `id`, or nullptr when no row has that id.
const char* FindString(uint32_t id);
// The text of `id`, or an empty string when no row has that id.
std::string LoadString(uint32_t id);
// All rows in declaration order.
const StringRow* StringRows(std::size_t* count);

}  // namespace platform
