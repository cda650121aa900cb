// The protocol's file types and the internal file types they select, declared once.
#pragma once

#include <cstdint>

namespace comm {

namespace proto {

inline constexpr int32_t kNoType = -1;

// Protocol file types with a meaning of their own.
inline constexpr uint8_t PT_OUTPUT_SLOT = 0x8B;  // output image by I/O slot and word
inline constexpr uint8_t PT_INPUT_SLOT = 0x8C;   // input image by I/O slot and word
inline constexpr uint8_t PT_MODULE = 0xC0;       // M0/M1 by file number
inline constexpr uint8_t PT_OUT_FORCE = 0xA1;    // output force table
inline constexpr uint8_t PT_IN_FORCE = 0xA2;     // input force table
inline constexpr uint8_t PT_IO_CONFIG = 0x60;
inline constexpr uint8_t PT_MEMORY_INFO = 0x63;
inline constexpr uint8_t PT_PROC_CONFIG = 0x64;
inline constexpr uint8_t PT_PROC_BLOCK = 0xA5;

// Internal type selected by a protocol type (kNoType when none). File 0 or 8 of type
// 0xC0 is M0, file 9 M1.
int32_t ProtocolToInternalType(uint8_t protocolType, uint32_t file);

// The protocol type that addresses an internal type by element (the first in the table; slot
// addressing of outputs and inputs is PT_OUTPUT_SLOT and PT_INPUT_SLOT), or 0 when none does.
uint8_t InternalToProtocolType(int32_t internalType);

// Whether the type addresses file data by element (every mapped type except 0xC0).
bool IsDataType(uint8_t protocolType);

// Whether the type reads the compiled-record buffer (0x00, 0x01, 0x02, 0x03, 0x05).
bool IsCompiledRecordType(uint8_t protocolType);

// Memory-information reply values (A, B) of a processor code.
struct MemoryInfo {
    uint16_t a;
    uint8_t b;
};
MemoryInfo MemoryInfoFor(uint8_t proctype);

}  // namespace proto

}  // namespace comm
