/*
 * Builds the built-in file-type table at compile time from the rows of file_types.def and checks,
 * also at compile time, that no type number appears twice. It then indexes the rows by type, so a
 * lookup for types 0-255 is one array read. FindFileType is the one lookup that FileTypeWords and
 * IsFunctionFileType go through. FileTypeRows hands out the whole table in .def order.
 */
#include "image/file_types.h"

#include <array>
#include <iterator>

namespace image {

namespace {

constexpr FileTypeRow kRows[] = {
#define FILE_TYPE(type, mnemonic, words, store) {type, mnemonic, words, FileStore::store},
#include "image/file_types.def"
#undef FILE_TYPE
};

constexpr bool TypesUnique() {
    for (std::size_t i = 0; i < std::size(kRows); ++i)
        for (std::size_t j = i + 1; j < std::size(kRows); ++j)
            if (kRows[i].type == kRows[j].type) return false;
    return true;
}
// A duplicate would make the index keep only the later row, so the build stops instead.
static_assert(TypesUnique(), "one row per file type");

// Row index by type for the small type numbers every row uses; operand resolution asks for
// each operand, so this is a lookup rather than a search.
constexpr int kIndexedTypes = 256;
struct TypeIndex {
    std::array<int16_t, kIndexedTypes> row{};
    constexpr TypeIndex() {
        // -1 marks a type number with no row; FindFileType turns it into nullptr.
        for (int16_t& r : row) r = -1;
        for (std::size_t i = 0; i < std::size(kRows); ++i)
            if (kRows[i].type >= 0 && kRows[i].type < kIndexedTypes)
                row[kRows[i].type] = static_cast<int16_t>(i);
    }
};
constexpr TypeIndex kTypeIndex;

}  // namespace

const FileTypeRow* FindFileType(int32_t type) {
    if (type >= 0 && type < kIndexedTypes) {
        const int16_t i = kTypeIndex.row[static_cast<std::size_t>(type)];
        return i < 0 ? nullptr : &kRows[i];
    }
    // Types outside 0-255, such as user structures from 0x8000, are searched row by row.
    for (const FileTypeRow& r : kRows)
        if (r.type == type) return &r;
    return nullptr;
}

uint16_t FileTypeWords(int32_t type) {
    const FileTypeRow* r = FindFileType(type);
    return r ? r->words : 0;
}

bool IsFunctionFileType(int32_t type) {
    const FileTypeRow* r = FindFileType(type);
    return r && r->store == FileStore::Function;
}

const FileTypeRow* FileTypeRows(int* count) {
    if (count) *count = static_cast<int>(std::size(kRows));
    return kRows;
}

}  // namespace image
