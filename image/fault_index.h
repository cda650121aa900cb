// Major-fault numbers of a station, with the status code each one stores in S:6.
#pragma once

#include <cstdint>

#include "platform/strings/string_table.h"

namespace image {

enum FaultIndex : int32_t {
    FAULT_UNKNOWN = 0,
    FAULT_BAD_PROGRAM_FILE = 1,
    FAULT_BAD_OPCODE = 2,
    FAULT_BAD_PARAMETER = 3,
    FAULT_INDEX_RANGE = 4,
    FAULT_POS_RANGE = 5,
    FAULT_LEN_RANGE = 6,
    FAULT_NEGATIVE_ACCUM = 7,
    FAULT_BRANCH_NESTING = 8,
    FAULT_BREAKPOINT = 9,
    FAULT_BREAKPOINT_TRUE = 10,
    FAULT_BREAKPOINT_FALSE = 11,
    FAULT_WATCHDOG = 12,
    FAULT_CALL_NESTING = 13,
    FAULT_NO_LABEL = 14,
    FAULT_MINOR_AT_END = 15,
    FAULT_HSC_PRESETS = 16,
    FAULT_INDEX_OUTSIDE = 17,
    FAULT_INDIRECT_FILE = 18,
    FAULT_INDIRECT_ELEMENT = 19,
    FAULT_INDIRECT_SUBELEMENT = 20,
    FAULT_PTO_ERROR = 21,
    FAULT_PWM_ERROR = 22,
};

inline constexpr int32_t kFaultCount = 23;

// S:6 code per fault index; 0 leaves S:6 as it is (the breakpoint indexes).
inline constexpr uint16_t FAULT_STATUS_CODES[kFaultCount] = {
    0x14, 0x14, 0x31, 0x14, 0x2A, 0x32, 0x33, 0x34, 0x14, 0x00, 0x00, 0x00,
    0x22, 0x30, 0x19, 0x20, 0x37, 0x29, 0x2B, 0x2C, 0x2D, 0x3B, 0x3C,
};

// The code a fault stores in S:6 (0 = unchanged); an index outside the table stores 0x14.
constexpr uint16_t FaultStatusCode(int32_t index) {
    return index >= 0 && index < kFaultCount ? FAULT_STATUS_CODES[index] : 0x14;
}

// String-table id of the fault's text (the texts are rows in fault-index order).
inline constexpr uint32_t kFaultTextFirstId = platform::IDS_FAULT_UNKNOWN;
constexpr uint32_t FaultTextId(int32_t index) { return kFaultTextFirstId + static_cast<uint32_t>(index); }
static_assert(FaultTextId(kFaultCount - 1) == platform::IDS_FAULT_PWM_ERROR,
              "every fault index has its text row");

}  // namespace image
