// The dispatch table built from engine/opcodes.def, and the two shared fallback executors.
#include <span>

#include "engine/code_check.h"
#include "engine/executor.h"
#include "engine/opcode_info.h"

using olvane::engine::kOpcodeCount;

const std::array<ExecFn, 224> olvane::engine::s_execTable = {
#define OLVANE_OP(code, name, operands, form, exec) &olvane::engine::Exec##exec,
#define OLVANE_OP_ALIAS(code, name, operands, form, exec) &olvane::engine::Exec##exec,
#include "engine/opcodes.def"
#undef OLVANE_OP
#undef OLVANE_OP_ALIAS
};
static_assert(kOpcodeCount == 224);

int olvane::engine::ExecInvalidOpcode(CExecContext& cx) {
    cx.SkipOpcode();
    cx.Plc().RaiseMajorFault(FAULT_BAD_OPCODE);
    return 1;
}

// An instruction whose family is not built yet: a bad-opcode fault; when the fault routine
// clears it, the whole instruction is stepped over.
int olvane::engine::ExecUnbuilt(CExecContext& cx) {
    const int32_t start = cx.m_frame->m_ip;
    const olvane::engine::InstructionSize size = olvane::engine::MeasureInstruction(
        std::span(cx.m_frame->m_code, static_cast<std::size_t>(cx.m_frame->m_codesize)),
        static_cast<uint32_t>(start));
    cx.Plc().RaiseMajorFault(FAULT_BAD_OPCODE);
    cx.m_frame->m_ip = size.error == olvane::engine::CodeError::None
                           ? start + static_cast<int32_t>(size.length)
                           : cx.m_frame->m_codesize;
    return 1;
}
