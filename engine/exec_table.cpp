// The dispatch table built from engine/opcodes.def, the code alone's decoding of an
// instruction's operands, and the executor of the invalid opcodes.
#include <algorithm>
#include <span>

#include "engine/code_check.h"
#include "engine/executor.h"
#include "engine/opcode_info.h"

namespace engine {

using image::FAULT_BAD_OPCODE;

const std::array<ExecFn, 224> s_execTable = {
#define OLVANE_OP(code, name, operands, form, exec, ...) &engine::Exec##exec,
#define OLVANE_OP_ALIAS(code, name, operands, form, exec, ...) &engine::Exec##exec,
#include "engine/opcodes.def"
#undef OLVANE_OP
#undef OLVANE_OP_ALIAS
};
static_assert(kOpcodeCount == 224);

namespace {
// Every row's operands fit the room an executor is handed, and only the plain form has any.
constexpr bool OperandsFit() {
    for (const OpcodeInfo& r : kOpcodeInfo)
        if (r.operands > Operands::kMax || (r.form != OpForm::Plain && r.operands != 0)) return false;
    return true;
}
static_assert(OperandsFit(),
              "a row of opcodes.def has more operands than Operands holds, or operands "
              "in a form other than Plain");
}  // namespace

Operands DecodeOperands(const ExecFrame& f, int32_t at, DecodedOperands& room, int32_t& next) {
    const std::span<const uint8_t> code(f.m_code, static_cast<std::size_t>(std::max(f.m_codesize, 0)));
    const auto here = static_cast<uint32_t>(at);
    const InstructionSize size = MeasureInstruction(code, here);
    next = size.error == CodeError::None ? static_cast<int32_t>(here + size.length) : f.m_codesize;
    const int count = OpcodeOperandCount(code[here]);
    room.Make(count);
    StreamOperand* const where = room.Where();
    COperand* const decoded = room.Decoded();
    std::size_t pos = here + 1;
    for (int i = 0; i < count; ++i) {
        where[i].at = static_cast<uint8_t>(std::min(pos, code.size()) - here);
        where[i].decoded = static_cast<uint32_t>(i);
        const std::size_t n = pos < code.size() ? decoded[i].Decode(code.data() + pos, code.size() - pos) : 0;
        where[i].length = static_cast<uint8_t>(n);
        pos = n ? pos + n : code.size();  // a malformed operand: the rest read as empty
    }
    return Operands(f.m_code, at, count, where, decoded);
}

int ExecuteFromCode(CExecContext& cx) {
    ExecFrame& f = *cx.m_frame;
    const uint8_t op = f.m_code[f.m_ip];
    DecodedOperands room;
    int32_t next = 0;
    const Operands ops = DecodeOperands(f, f.m_ip, room, next);
    f.m_ip = next;
    return s_execTable[op](cx, ops);
}

int ExecInvalidOpcode(CExecContext& cx, const Operands&) {
    cx.Plc().RaiseMajorFault(FAULT_BAD_OPCODE);
    return 1;
}

}  // namespace engine
