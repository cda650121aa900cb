// The dispatch table built from engine/opcodes.def, and the executor of the invalid opcodes.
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

int ExecInvalidOpcode(CExecContext& cx) {
    cx.SkipOpcode();
    cx.Plc().RaiseMajorFault(FAULT_BAD_OPCODE);
    return 1;
}

}  // namespace engine
