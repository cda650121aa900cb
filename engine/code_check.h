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
#include "image/operand.h"
#include "platform/bytes/little_endian.h"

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

namespace detail {

// Length `n` of the operand at `pos`, decoded exactly as the executors will decode it.
inline CodeError MeasureOperand(std::span<const std::uint8_t> code, std::uint32_t pos, std::size_t& n) {
    const std::size_t left = code.size() - pos;
    // One unit without parts, the usual form, needs no further look.
    if (left >= image::kOperandUnitBytes && !(platform::LoadU16(code.data() + pos) & image::OPF_ANY_CHILD)) {
        n = image::kOperandUnitBytes;
        return CodeError::None;
    }
    n = image::COperand::DecodedLength(code.data() + pos, left);
    if (n != 0) return CodeError::None;
    const std::size_t claimed = image::COperand::ClaimedLength(code.data() + pos, left);
    return claimed == 0 || claimed > left ? CodeError::Truncated : CodeError::BadOperand;
}

// Length of the operands of a Plain instruction starting at `at` (after the opcode).
inline CodeError MeasureOperands(std::span<const std::uint8_t> code, std::uint32_t at, int count,
                                 std::uint32_t& length) {
    std::uint32_t pos = at;
    for (int i = 0; i < count; ++i) {
        std::size_t n = 0;
        if (const CodeError e = MeasureOperand(code, pos, n); e != CodeError::None) return e;
        pos += static_cast<std::uint32_t>(n);
    }
    length = pos - at;
    return CodeError::None;
}

}  // namespace detail

inline InstructionSize MeasureInstruction(std::span<const std::uint8_t> code, std::uint32_t at) {
    if (at >= code.size()) return {0, CodeError::Truncated};
    const std::uint8_t op = code[at];
    const OpcodeInfo* info = FindOpcodeInfo(op);
    if (!info) return {1, CodeError::None};
    switch (info->form) {
        case OpForm::Invalid:
            return {1, CodeError::None};
        case OpForm::ByteArg:
            if (code.size() - at < 2) return {0, CodeError::Truncated};
            return {2, CodeError::None};
        case OpForm::Plain: {
            std::uint32_t n = 0;
            const CodeError e = detail::MeasureOperands(code, at + 1, info->operands, n);
            if (e != CodeError::None) return {0, e};
            return {1 + n, CodeError::None};
        }
        case OpForm::Block: {
            // Nested instructions up to the matching closer; blocks may nest.
            std::uint32_t pos = at + 1;
            int depth = 1;
            while (pos < code.size()) {
                const std::uint8_t nested = code[pos];
                if (nested == kOpComputeBlockEnd) {
                    ++pos;
                    if (--depth == 0) return {pos - at, CodeError::None};
                    continue;
                }
                if (nested >= kOpcodeCount) return {0, CodeError::BadNestedOpcode};
                if (nested == kOpComputeBlock) {
                    ++depth;
                    ++pos;
                    continue;
                }
                const InstructionSize inner = MeasureInstruction(code, pos);
                if (inner.error != CodeError::None) return inner;
                pos += inner.length;
            }
            return {0, CodeError::UnclosedBlock};
        }
    }
    return {0, CodeError::Truncated};
}

// Checks a ladder file: `rungStart(i)` is the start offset of rung i, for i < rungCount.
CodeCheck CheckLadderCode(std::span<const std::uint8_t> code, std::uint32_t rungCount,
                          const std::function<std::uint32_t(std::uint32_t)>& rungStart);

// The check's walk (CheckLadderCode), with the measuring of each instruction left to
// `step(rung, offset)`, which must give what MeasureInstruction gives (it is called for opcodes
// below 0xE0 only, in walk order). Inline, so that a translation made in the same walk costs no
// second one.
template <class RungStart, class Step>
CodeCheck WalkLadderSteps(std::span<const std::uint8_t> code, std::uint32_t rungCount,
                          const RungStart& rungStart, Step&& step) {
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
            const InstructionSize size = step(rung, pos);
            if (size.error != CodeError::None) return {size.error, pos, rung};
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
