/*
 * Finds an opcode byte from its exact mnemonic by scanning the opcode table.
 */
#include "engine/opcode_info.h"

namespace engine {

std::optional<std::uint8_t> OpcodeByName(std::string_view name) {
    for (const OpcodeInfo& info : kOpcodeInfo)
        if (info.name == name) return info.code;
    return std::nullopt;
}

}  // namespace engine
