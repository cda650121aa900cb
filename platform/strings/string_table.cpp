/*
 * Builds a compile-time table of id/text rows from string_table.def and answers lookups through an
 * index of row pointers sorted by id. The index is a function-local static, so it is built once,
 * on the first lookup. StringRows hands out the rows in declaration order. LoadString turns
 * FindString's nullptr into an empty string.
 */
#include "platform/strings/string_table.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace platform {

namespace {

// Each OLV_STRING entry of the .def file becomes one {id, text} row, in file order.
constexpr StringRow kRows[] = {
#define OLV_STRING(name, id, text) {id, text},
#include "platform/strings/string_table.def"
#undef OLV_STRING
};
constexpr std::size_t kCount = sizeof(kRows) / sizeof(kRows[0]);

// Compares every pair at compile time, so a duplicate id fails the build and FindString can match
// at most one row.
constexpr bool IdsUnique() {
    for (std::size_t i = 0; i < kCount; ++i)
        for (std::size_t j = i + 1; j < kCount; ++j)
            if (kRows[i].id == kRows[j].id) return false;
    return true;
}
static_assert(IdsUnique(), "string table ids must be unique");

// Index sorted by id, built once; rows may be appended in any order.
struct Index {
    std::array<const StringRow*, kCount> byId{};
    Index() {
        for (std::size_t i = 0; i < kCount; ++i) byId[i] = &kRows[i];
        std::sort(byId.begin(), byId.end(),
                  [](const StringRow* a, const StringRow* b) { return a->id < b->id; });
    }
};

const Index& TheIndex() {
    static const Index index;
    return index;
}

}  // namespace

const char* FindString(uint32_t id) {
    const auto& ix = TheIndex().byId;
    // lower_bound yields the first row whose id is not below `id`; with ids 3, 7, 9 and id 8 it
    // lands on 9, which fails the equality check and gives nullptr.
    auto it =
        std::lower_bound(ix.begin(), ix.end(), id, [](const StringRow* r, uint32_t v) { return r->id < v; });
    if (it == ix.end() || (*it)->id != id) return nullptr;
    return (*it)->text;
}

std::string LoadString(uint32_t id) {
    const char* t = FindString(id);
    return t ? std::string(t) : std::string();
}

const StringRow* StringRows(std::size_t* count) {
    if (count) *count = kCount;
    return kRows;
}

}  // namespace platform
