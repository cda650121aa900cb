#pragma once
// Static facts about every opcode, generated from engine/opcodes.def.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace engine {

// How the bytes after an opcode are laid out (see engine/opcodes.def).
enum class OpForm : std::uint8_t { Plain, ByteArg, Block, Invalid };

// The kinds of instruction the scan's rung loop runs itself (engine/loop_kinds.def).
enum LoopKind : std::uint8_t {
#define OLVANE_LOOP(kind, needs, operands, exec) kLoop##kind,
#include "engine/loop_kinds.def"
#undef OLVANE_LOOP
    kLoopKindCount
};

// What a loop kind needs of its instruction's operands (engine/loop_kinds.def).
enum class LoopNeeds : std::uint8_t {
    Never,
    Always,
    BranchNext,
    ReadyBit,
    WritesBit,
    ReadyElement,
    PlainWords
};

struct LoopKindInfo {
    std::string_view name;
    LoopNeeds needs;
    std::uint8_t operands;
    std::string_view executor;
};

inline constexpr std::array<LoopKindInfo, kLoopKindCount> kLoopKindInfo = {{
#define OLVANE_LOOP(kind, needs, operands, exec) {#kind, LoopNeeds::needs, operands, #exec},
#include "engine/loop_kinds.def"
#undef OLVANE_LOOP
}};

enum class TimeUse : std::uint8_t { NoTime, Time };

struct OpcodeInfo {
    std::uint8_t code;
    std::string_view name;  // unique; also the assembler mnemonic
    std::uint8_t operands;  // compiled operands after the opcode (form Plain)
    OpForm form;
    std::string_view executor;
    LoopKind loop;   // what the rung loop runs it as, when its operands allow; kLoopCall never
    bool readsTime;  // its executor reads the station's clocks
};

inline constexpr int kOpcodeCount = 224;  // 0x00-0xDF; 0xE0 and above end the program
inline constexpr std::uint8_t kOpEndOfRung = 0x01;
inline constexpr std::uint8_t kOpBranchStart = 0x02;
inline constexpr std::uint8_t kOpBranchNext = 0x05;
inline constexpr std::uint8_t kOpEndOfFile = 0x0C;
inline constexpr std::uint8_t kOpCall = 0x15;
inline constexpr std::uint8_t kOpJump = 0x16;
inline constexpr std::uint8_t kOpLabel = 0x3B;
inline constexpr std::uint8_t kOpComputeBlock = 0x8A;
inline constexpr std::uint8_t kOpComputeBlockEnd = 0x8B;

inline constexpr std::array<OpcodeInfo, kOpcodeCount> kOpcodeInfo = {{
#define OLVANE_OP(code, name, operands, form, exec, loop, time) \
    {code, #name, operands, OpForm::form, #exec, kLoop##loop, TimeUse::time == TimeUse::Time},
#define OLVANE_OP_ALIAS OLVANE_OP
#include "engine/opcodes.def"
#undef OLVANE_OP
#undef OLVANE_OP_ALIAS
}};

namespace detail {
constexpr bool OpcodeRowsInOrder() {
    for (int i = 0; i < kOpcodeCount; ++i)
        if (kOpcodeInfo[i].code != i) return false;
    return true;
}
constexpr bool OpcodeNamesUnique() {
    for (int i = 0; i < kOpcodeCount; ++i)
        for (int j = i + 1; j < kOpcodeCount; ++j)
            if (kOpcodeInfo[i].name == kOpcodeInfo[j].name) return false;
    return true;
}
// A row names a loop kind only when the kind is written for its operands and stands in for its
// executor; no row names Never.
constexpr bool LoopKindsFitTheirRows() {
    for (const OpcodeInfo& r : kOpcodeInfo) {
        if (r.loop == kLoopCall) continue;
        const LoopKindInfo& k = kLoopKindInfo[r.loop];
        if (k.needs == LoopNeeds::Never || k.executor != r.executor) return false;
        const bool twoBytes = k.needs == LoopNeeds::BranchNext || k.name == "BranchStart";
        if (twoBytes ? r.form != OpForm::ByteArg : (r.form != OpForm::Plain || r.operands != k.operands))
            return false;
    }
    return true;
}
constexpr int OpcodeRowCount() {
    int n = 0;
#define OLVANE_OP(...) ++n;
#define OLVANE_OP_ALIAS(...) ++n;
#include "engine/opcodes.def"
#undef OLVANE_OP
#undef OLVANE_OP_ALIAS
    return n;
}
}  // namespace detail

static_assert(detail::OpcodeRowCount() == kOpcodeCount, "opcodes.def must have exactly 224 rows");
static_assert(detail::OpcodeRowsInOrder(), "opcodes.def rows must be 0x00-0xDF, each once, in order");
static_assert(detail::OpcodeNamesUnique(), "opcode names must be unique");
static_assert(detail::LoopKindsFitTheirRows(),
              "a row of opcodes.def names a loop kind that is not written for its operands or executor");

// Info for an opcode byte; nullptr for 0xE0-0xFF.
constexpr const OpcodeInfo* FindOpcodeInfo(std::uint8_t op) {
    return op < kOpcodeCount ? &kOpcodeInfo[op] : nullptr;
}
constexpr std::string_view OpcodeName(std::uint8_t op) {
    return op < kOpcodeCount ? kOpcodeInfo[op].name : std::string_view{};
}
constexpr int OpcodeOperandCount(std::uint8_t op) { return op < kOpcodeCount ? kOpcodeInfo[op].operands : 0; }
constexpr bool IsInvalidOpcode(std::uint8_t op) {
    return op >= kOpcodeCount || kOpcodeInfo[op].form == OpForm::Invalid;
}

// Executors that read the station's clocks: the scan brings the clocks up to date before them.
constexpr bool ReadsTime(std::uint8_t op) { return op < kOpcodeCount && kOpcodeInfo[op].readsTime; }

// Opcode for a mnemonic (exact, case-sensitive), for the assembler.
std::optional<std::uint8_t> OpcodeByName(std::string_view name);

}  // namespace engine
