// Internal file-type numbers: mnemonic, words per element and where the image keeps the data.
#pragma once

#include <cstdint>

namespace image {

// Internal file-type numbers that the code names.
enum : int32_t {
    FT_OUTPUT = 0,
    FT_INPUT = 1,
    FT_STATUS = 2,
    FT_BINARY = 3,
    FT_TIMER = 4,
    FT_COUNTER = 5,
    FT_CONTROL = 6,
    FT_INTEGER = 7,
    FT_FLOAT = 8,
    FT_M1 = 12,
    FT_M0 = 13,
    FT_STRING = 14,
    FT_ASCII = 15,
    FT_LONG = 16,
    FT_HSC = 17,
    FT_PTO = 18,
    FT_MESSAGE = 19,
    FT_STI = 20,
    FT_EII = 21,
    FT_PID = 22,
    FT_RTC = 23,
    FT_BHI = 24,
    FT_MMI = 25,
    FT_DAT = 26,
    FT_TPI = 27,
    FT_CS = 28,
    FT_IOS = 29,
    FT_PWM = 30,
    FT_DLS = 31,
    FT_LCD = 38,
    FT_ES = 39,
    FT_RI = 40,
    FT_RIX = 44,
    FT_PTOX = 45,
    FT_PWMX = 46,
    FT_BOOL = 64,
    FT_USER_FIRST = 0x8000,
};

// A string element: its length word and up to 82 characters, two to a word.
inline constexpr uint32_t kStringWords = 42;
inline constexpr uint16_t kStringChars = 82;

// Where the image keeps the data of a file type.
enum class FileStore : uint8_t {
    DataFile,  // a record of the data-file table
    M1,        // m_m1data
    M0,        // m_m0data
    Function,  // one of the image's function-file buffers
    Member,    // member type only, never a file
};

// One row of the built-in file-type table (file_types.def).
struct FileTypeRow {
    int32_t type;
    const char* mnemonic;
    uint16_t words;  // 16-bit words per element
    FileStore store;
};

// The row of a built-in type, or nullptr for a type without a built-in structure
// (including user structures, 0x8000 and above).
const FileTypeRow* FindFileType(int32_t type);
// Words per element of a built-in type; 0 for a type without a structure. The element-structure
// dictionary takes its built-in sizes from the same table.
uint16_t FileTypeWords(int32_t type);
// Whether the image keeps the type's data in a function-file buffer of its own.
bool IsFunctionFileType(int32_t type);
// All rows in declaration order.
const FileTypeRow* FileTypeRows(int* count);

}  // namespace image
