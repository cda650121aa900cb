#include "image/file_types.h"

#include <iterator>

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
static_assert(TypesUnique(), "one row per file type");

}  // namespace

const FileTypeRow* FindFileType(int32_t type) {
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
