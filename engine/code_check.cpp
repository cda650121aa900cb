/*
 * Gives readable texts for the load check's error codes, and runs the check itself as the shared
 * rung walk with MeasureInstruction measuring each step.
 */
#include "engine/code_check.h"

namespace engine {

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
    // Reached only for a value outside the named enumerators, since each named one returns above.
    return "unknown error";
}

CodeCheck CheckLadderCode(std::span<const std::uint8_t> code, std::uint32_t rungCount,
                          const std::function<std::uint32_t(std::uint32_t)>& rungStart) {
    // The rung argument is unused: an instruction's length depends only on the bytes at its
    // offset. The walk calls this step only for opcodes below 0xE0.
    return WalkLadderSteps(code, rungCount, rungStart, [code](std::uint32_t, std::uint32_t pos) {
        return MeasureInstruction(code, pos);
    });
}

}  // namespace engine
