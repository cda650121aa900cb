/*
 * Translates protocol file type codes to the program's internal type numbers and back through one
 * constant table, with the module type resolved by file number instead. It also maps a processor
 * type number to its memory information through a table of inclusive ranges.
 */
#include "comm/protocol_types.h"

#include <array>
#include <cstddef>

namespace comm {

namespace proto {
namespace {

struct TypeRow {
    uint8_t protocol;
    int32_t internal;
};

// The one table of protocol file types; 0xC0 depends on the file number and stands apart.
constexpr std::array kTypeMap{
    TypeRow{0x48, 28},          TypeRow{0x4A, 39},         TypeRow{0x6A, 29}, TypeRow{0x82, 0},
    TypeRow{0x83, 1},           TypeRow{0x84, 2},          TypeRow{0x85, 3},  TypeRow{0x86, 4},
    TypeRow{0x87, 5},           TypeRow{0x88, 6},          TypeRow{0x89, 7},  TypeRow{0x8A, 8},
    TypeRow{PT_OUTPUT_SLOT, 0}, TypeRow{PT_INPUT_SLOT, 1}, TypeRow{0x8D, 14}, TypeRow{0x8E, 15},
    TypeRow{0x91, 16},          TypeRow{0x92, 19},         TypeRow{0x93, 22}, TypeRow{0x94, 32},
    TypeRow{0x95, 40},          TypeRow{0x96, 44},         TypeRow{0xE0, 17}, TypeRow{0xE1, 18},
    TypeRow{0xE2, 20},          TypeRow{0xE3, 21},         TypeRow{0xE4, 23}, TypeRow{0xE5, 24},
    TypeRow{0xE6, 25},          TypeRow{0xE7, 26},         TypeRow{0xE8, 27}, TypeRow{0xE9, 30},
    TypeRow{0xEA, 31},          TypeRow{0xEC, 38},         TypeRow{0xED, 45}, TypeRow{0xEE, 46},
};

// Evaluated by the static_assert at compile time, so a duplicated code or a PT_MODULE row stops
// the build instead of silently shadowing a later row.
constexpr bool Unique() {
    for (size_t i = 0; i < kTypeMap.size(); ++i)
        for (size_t j = i + 1; j < kTypeMap.size(); ++j)
            if (kTypeMap[i].protocol == kTypeMap[j].protocol) return false;
    for (const auto& r : kTypeMap)
        if (r.protocol == PT_MODULE) return false;
    return true;
}
static_assert(Unique(), "each protocol file type is mapped once");

struct MemoryRow {
    uint8_t first, last;
    MemoryInfo info;
};

constexpr std::array kMemoryInfo{
    MemoryRow{27, 27, {0x0001, 5}},     MemoryRow{29, 29, {0x0001, 35}},
    MemoryRow{30, 30, {0x0401, 5}},     MemoryRow{31, 31, {0x0078, 15}},
    MemoryRow{41, 41, {0x0078, 15}},    MemoryRow{32, 34, {0x0401, 35}},
    MemoryRow{42, 44, {0x0401, 35}},    MemoryRow{37, 39, {0x0801, 5}},
    MemoryRow{40, 40, {0x005A, 15}},    MemoryRow{154, 154, {0x005A, 15}},
    MemoryRow{46, 48, {0x0801, 35}},    MemoryRow{155, 157, {0x0801, 35}},
    MemoryRow{60, 60, {0x8001, 0}},     MemoryRow{61, 61, {0x8108, 0}},
    MemoryRow{62, 62, {0x9001, 0}},     MemoryRow{158, 158, {0x0001, 125}},
    MemoryRow{166, 167, {0x0001, 125}}, MemoryRow{160, 162, {0x0801, 125}},
    MemoryRow{163, 165, {0x0401, 125}},
};

}  // namespace

int32_t ProtocolToInternalType(uint8_t protocolType, uint32_t file) {
    if (protocolType == PT_MODULE) {
        // Example: module type with file 0 or 8 gives 13, file 9 gives 12, and any other file has
        // no internal type.
        if (file == 0 || file == 8) return 13;
        if (file == 9) return 12;
        return kNoType;
    }
    for (const auto& r : kTypeMap)
        if (r.protocol == protocolType) return r.internal;
    return kNoType;
}

// Scans in table order, so an internal number listed twice, such as 0 for 0x82 and PT_OUTPUT_SLOT,
// yields the earlier row's code. The module numbers 12 and 13 are not in the table and give 0,
// like any unmapped number.
uint8_t InternalToProtocolType(int32_t internalType) {
    for (const auto& r : kTypeMap)
        if (r.internal == internalType) return r.protocol;
    return 0;
}

bool IsDataType(uint8_t protocolType) {
    // PT_MODULE is rejected first, so the file number 0 passed here never affects the result.
    return protocolType != PT_MODULE && ProtocolToInternalType(protocolType, 0) != kNoType;
}

bool IsCompiledRecordType(uint8_t protocolType) { return protocolType <= 0x03 || protocolType == 0x05; }

// The first matching range wins. For example, proctype 33 falls in 32 to 34 and gives {0x0401,
// 35}, while a type in no range gives {0, 0}.
MemoryInfo MemoryInfoFor(uint8_t proctype) {
    for (const auto& r : kMemoryInfo)
        if (proctype >= r.first && proctype <= r.last) return r.info;
    return {0, 0};
}

}  // namespace proto

}  // namespace comm
