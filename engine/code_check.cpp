#include "engine/code_check.h"

#include "engine/opcode_info.h"
#include "image/operand.h"

namespace engine {

using image::COperand;

std::string_view CodeErrorText(CodeError e) {
    switch (e) {
        case CodeError::None:
            return "no error";
        case CodeError::RungOutsideFile:
            return "rung starts outside the program file";
        case CodeError::RungNotContiguous:
            return "rung does not follow the previous rung";
        case CodeError::Truncated:
            return "instruction runs past the end of the program file";
        case CodeError::BadOperand:
            return "operand part with indirect parts of its own";
        case CodeError::MissingEndOfRung:
            return "rung has no end-of-rung marker";
        case CodeError::BadNestedOpcode:
            return "invalid opcode inside a compute block";
        case CodeError::UnclosedBlock:
            return "compute block is not closed";
    }
    return "unknown error";
}

namespace {

// Length of the operands of a Plain instruction starting at `at` (after the opcode), decoded
// exactly as the executors will decode them.
CodeError MeasureOperands(std::span<const std::uint8_t> code, std::uint32_t at, int count,
                          std::uint32_t& length) {
    std::uint32_t pos = at;
    for (int i = 0; i < count; ++i) {
        const std::size_t left = code.size() - pos;
        // One unit without parts, the usual form, needs no further look.
        if (left >= image::kOperandUnitBytes && !((code[pos] | code[pos + 1] << 8) & image::OPF_ANY_CHILD)) {
            pos += static_cast<std::uint32_t>(image::kOperandUnitBytes);
            continue;
        }
        const std::size_t n = COperand::DecodedLength(code.data() + pos, left);
        if (n == 0) {
            const std::size_t claimed = COperand::ClaimedLength(code.data() + pos, left);
            return claimed == 0 || claimed > left ? CodeError::Truncated : CodeError::BadOperand;
        }
        pos += static_cast<std::uint32_t>(n);
    }
    length = pos - at;
    return CodeError::None;
}

}  // namespace

InstructionSize MeasureInstruction(std::span<const std::uint8_t> code, std::uint32_t at) {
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
            const CodeError e = MeasureOperands(code, at + 1, info->operands, n);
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

CodeCheck CheckLadderCode(std::span<const std::uint8_t> code, std::uint32_t rungCount,
                          const std::function<std::uint32_t(std::uint32_t)>& rungStart) {
    return WalkLadderCode(code, rungCount, rungStart, [](std::uint32_t, std::uint32_t, std::uint32_t) {});
}

}  // namespace engine
