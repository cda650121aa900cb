#pragma once
// Load-time check of a compiled ladder file, so that the scan can trust the code's shape:
// every rung start lies in the file, every instruction and operand fits, every rung ends with
// the end-of-rung byte inside the file (or with an opcode 0xE0+, which ends the program), and
// each rung is followed directly by the next one, so straight-line execution stays in checked
// bytes. Operand values (addresses) are still checked when they are used.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "engine/opcode_info.h"

namespace engine {

enum class CodeError : std::uint8_t {
    None,
    RungOutsideFile,    // a rung starts at or beyond the end of the code
    RungNotContiguous,  // a rung does not start where the previous one ended
    Truncated,          // an instruction or operand runs past the end of the code
    BadOperand,         // an indirect part that claims indirect parts of its own
    MissingEndOfRung,   // the code ends before the rung's end-of-rung byte
    BadNestedOpcode,    // an opcode 0xE0+ inside a compute block
    UnclosedBlock,      // a compute block without its closing byte
};

struct CodeCheck {
    CodeError error = CodeError::None;
    std::uint32_t offset = 0;  // byte offset of the offending instruction or rung start
    std::uint32_t rung = 0;    // rung being checked
    bool ok() const { return error == CodeError::None; }
};

std::string_view CodeErrorText(CodeError e);

// Length of the instruction at `at` (opcode included), or the error that stops it.
// Opcodes 0xE0+ have length 1 here; callers decide what they mean.
struct InstructionSize {
    std::uint32_t length = 0;
    CodeError error = CodeError::None;
};
InstructionSize MeasureInstruction(std::span<const std::uint8_t> code, std::uint32_t at);

// Checks a ladder file: `rungStart(i)` is the start offset of rung i, for i < rungCount.
CodeCheck CheckLadderCode(std::span<const std::uint8_t> code, std::uint32_t rungCount,
                          const std::function<std::uint32_t(std::uint32_t)>& rungStart);

// The check's walk, which also hands every instruction it measured to `visit(rung, offset,
// length)`, in walk order (an opcode 0xE0+ ends its rung unvisited). Inline, so that a
// translation made in the same walk costs no second one.
template <class RungStart, class Visit>
CodeCheck WalkLadderCode(std::span<const std::uint8_t> code, std::uint32_t rungCount,
                         const RungStart& rungStart, Visit&& visit) {
    std::optional<std::uint32_t> expected;  // where the next rung must start
    for (std::uint32_t rung = 0; rung < rungCount; ++rung) {
        const std::uint32_t start = rungStart(rung);
        if (start >= code.size()) return {CodeError::RungOutsideFile, start, rung};
        if (expected && *expected != start) return {CodeError::RungNotContiguous, start, rung};
        expected.reset();
        std::uint32_t pos = start;
        for (;;) {
            if (pos >= code.size()) return {CodeError::MissingEndOfRung, start, rung};
            const std::uint8_t op = code[pos];
            if (op >= kOpcodeCount) break;  // ends the program; what follows is never reached
            const InstructionSize size = MeasureInstruction(code, pos);
            if (size.error != CodeError::None) return {size.error, pos, rung};
            visit(rung, pos, size.length);
            pos += size.length;
            if (op == kOpEndOfRung) {
                expected = pos;
                break;
            }
        }
    }
    return {};
}

}  // namespace engine
