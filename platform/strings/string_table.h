// The program's compiled-in texts, looked up by their numeric ids.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The ids by name, generated from string_table.def (in their own namespace, so that a layer can
// take the names alone with `using namespace platform::strings`).
namespace strings {
enum StringId : uint32_t {
#define OLV_STRING(name, id, text) name = id,
#include "platform/strings/string_table.def"
#undef OLV_STRING
};
}  // namespace strings
using namespace strings;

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
