// Instructions that stand in for hardware the emulator does not have: the simulated-completion
// family, whose control word walks from enabled to done, and the pass-through family, which
// leaves its operands unread.
#include "engine/executor.h"
#include "engine/opcode_info.h"

namespace engine {

using image::COperand;

namespace {

// Which operand (1-based) holds the control word of each simulated-completion instruction;
// the operand counts are the opcode table's.
struct SimulatedRow {
    uint8_t opcode;
    uint8_t control;
};
constexpr SimulatedRow kSimulated[] = {{0x49, 3}, {0x59, 3}, {0x9A, 3}, {0xB3, 3},
                                       {0xB6, 1}, {0xDC, 5}, {0xDD, 3}, {0xDE, 6}};

constexpr bool SimulatedRowsFit() {
    for (const SimulatedRow& r : kSimulated)
        if (r.control < 1 || r.control > kOpcodeInfo[r.opcode].operands) return false;
    return true;
}
static_assert(SimulatedRowsFit(), "a control word outside its instruction's operands");

constexpr uint16_t kEnabled = 0x8000, kDone = 0x2000;

// Rung false: the word is cleared; rung true: 0 becomes enabled, enabled becomes done, any
// other value stays. The prescan flag plays no part.
int SimulatedCompletion(CExecContext& cx, const Operands& ops) {
    const uint8_t op = ops.Opcode();
    int control = 1;
    for (const SimulatedRow& r : kSimulated)
        if (r.opcode == op) control = r.control;
    uint16_t* w = ops.ReadyWord(control - 1);
    if (!w) w = cx.Plc().ResolveOperand(ops[control - 1]);
    if (!cx.RungIn())
        *w = 0;
    else if (*w == 0)
        *w = kEnabled;
    else if (*w == kEnabled)
        *w = kDone;
    return 1;
}

// Accepted and without effect: its operands are left unread.
int PassThrough(CExecContext&, const Operands&) { return 1; }

}  // namespace

#define OLVANE_STANDIN(name, body) \
    int Exec##name(CExecContext& cx, const Operands& ops) { return body(cx, ops); }
OLVANE_STANDIN(SimDone49, SimulatedCompletion)
OLVANE_STANDIN(SimDone59, SimulatedCompletion)
OLVANE_STANDIN(SimDone9A, SimulatedCompletion)
OLVANE_STANDIN(SimDoneB3, SimulatedCompletion)
OLVANE_STANDIN(SimDoneB6, SimulatedCompletion)
OLVANE_STANDIN(SimDoneDC, SimulatedCompletion)
OLVANE_STANDIN(SimDoneDD, SimulatedCompletion)
OLVANE_STANDIN(SimDoneDE, SimulatedCompletion)
OLVANE_STANDIN(Pass19, PassThrough)
OLVANE_STANDIN(Pass1A, PassThrough)
OLVANE_STANDIN(Pass47, PassThrough)
OLVANE_STANDIN(Pass48, PassThrough)
OLVANE_STANDIN(Pass4A, PassThrough)
OLVANE_STANDIN(Pass4B, PassThrough)
OLVANE_STANDIN(Pass4C, PassThrough)
OLVANE_STANDIN(Pass4D, PassThrough)
OLVANE_STANDIN(Pass4E, PassThrough)
OLVANE_STANDIN(Pass58, PassThrough)
OLVANE_STANDIN(Pass5D, PassThrough)
OLVANE_STANDIN(Pass5E, PassThrough)
OLVANE_STANDIN(Pass9C, PassThrough)
OLVANE_STANDIN(Pass9F, PassThrough)
OLVANE_STANDIN(PassA5, PassThrough)
OLVANE_STANDIN(PassAC, PassThrough)
OLVANE_STANDIN(PassAD, PassThrough)
OLVANE_STANDIN(PassAF, PassThrough)
OLVANE_STANDIN(PassB0, PassThrough)
OLVANE_STANDIN(PassB1, PassThrough)
OLVANE_STANDIN(PassB2, PassThrough)

}  // namespace engine
#undef OLVANE_STANDIN
