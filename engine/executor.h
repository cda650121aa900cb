#pragma once
// The executor contract: what every entry of s_execTable does and the helpers it uses.
//
// An executor is a free function `int engine::ExecName(CExecContext& cx, const Operands& ops)`,
// declared below for every row of engine/opcodes.def. It is handed its instruction's operands,
// already decoded, and never steps over code itself:
//   1. Before it runs, the scan moves the frame (cx.m_frame->m_ip) to the next instruction, by
//      the instruction's measured length (MeasureInstruction, as the load check measures it).
//      ops[i] is operand i decoded; ops.ReadyWord(i) / ops.ReadyBit(i, word, bit) give the word
//      (bit) the stream resolved at load, or null / false when the operand has to be resolved
//      now through the station's operand operations (the checked path, with every fault in its
//      place). A ready operand's decoded form carries its ready words (COperand::ReadyWords),
//      which the word and long reads and writes use at once; a copy of it, or any change, drops
//      them. An operand the executor does not act on is simply not resolved, so it cannot fault.
//      The stream decodes the operands once at load; the code alone decodes them on the spot
//      (DecodeOperands): the executor cannot tell which. A form whose bytes are not operands (a
//      branch's byte) is read through ops.Trailing().
//      The scan runs the instructions whose row names a loop kind (engine/loop_kinds.def) in
//      its own loop when their operands allow, without calling their executors; those
//      executors still run them from the code alone, in prescan, and wherever the loop cannot
//      take them.
//   2. Its result is the rung condition for the next instruction (0 or 1, ExecResult, engine/stream.h);
//      the scan stores it in m_frame->m_rungcond. The incoming condition is cx.RungIn(). Input
//      instructions return 0 in prescan and on a false rung, else RungIn() AND their test;
//      output instructions return 1, except those that pass the rung condition on.
//      An instruction that moves the frame (a call, a taken jump, a return, an end, master
//      control, a block that walks its own code, a started interrupt file) adds kFrameMoved, so
//      that the scan looks again where the frame stands; a jump or call that leaves the frame
//      on a true condition adds kControlPassed, which ends the step (engine/exec_flow.cpp).
//   3. In prescan (cx.Prescan()) it puts its state into its false-rung or reset form and does
//      not act.
//   4. A controller error is cx.Plc().RaiseMajorFault(FAULT_...). It normally does not return (a
//      CRunTimeException ends the scan operation); when the station's fault routine clears the
//      fault it returns and the executor carries on as its instruction describes.
//   5. Status words are cx.Status(n) (S:n); the status file always holds the processor group's
//      words.
//   6. An executor that reads the clocks (cx.Plc().GetClock) is marked Time in its row of
//      engine/opcodes.def, so that the scan brings the clocks up to date before it runs.
//
// To add an instruction: one row in engine/opcodes.def and one executor
// `int engine::ExecName(CExecContext& cx, const Operands& ops)` in the family's
// engine/exec_<family>.cpp (include this header).
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>

#include "engine/stream.h"
#include "image/emu_plc.h"
#include "image/exec_context.h"
#include "image/fault_index.h"
#include "image/operand.h"
#include "platform/bytes/little_endian.h"

namespace engine {

using image::ExecFrame;

#define OLVANE_OP(code, name, operands, form, exec, ...) \
    int Exec##name(CExecContext& cx, const Operands& ops);
#define OLVANE_OP_ALIAS(code, name, operands, form, exec, ...)
#include "engine/opcodes.def"
#undef OLVANE_OP
#undef OLVANE_OP_ALIAS
int ExecInvalidOpcode(CExecContext& cx, const Operands& ops);

// The dispatch table: entry op is the executor of opcode op (0x00-0xDF).
extern const std::array<ExecFn, 224> s_execTable;

// Room for the operands of one instruction decoded from the code alone: only as many operands
// as the instruction has are made (and unmade), as the compute block runs every nested
// instruction this way.
class DecodedOperands {
public:
    DecodedOperands() = default;
    DecodedOperands(const DecodedOperands&) = delete;
    DecodedOperands& operator=(const DecodedOperands&) = delete;
    ~DecodedOperands() { Clear(); }

    // `count` (at most Operands::kMax) fresh places and empty operands, the ones before unmade.
    void Make(int count) {
        Clear();
        for (; m_made < count; ++m_made) {
            new (m_where + m_made * sizeof(StreamOperand)) StreamOperand();
            new (m_decoded + m_made * sizeof(COperand)) COperand();
        }
    }
    StreamOperand* Where() { return std::launder(reinterpret_cast<StreamOperand*>(m_where)); }
    COperand* Decoded() { return std::launder(reinterpret_cast<COperand*>(m_decoded)); }

private:
    void Clear() {
        for (int i = 0; i < m_made; ++i) Decoded()[i].~COperand();
        m_made = 0;
    }
    alignas(StreamOperand) unsigned char m_where[Operands::kMax * sizeof(StreamOperand)];
    alignas(COperand) unsigned char m_decoded[Operands::kMax * sizeof(COperand)];
    int m_made = 0;
};

// The code alone: decodes the operands of the instruction at `at` of the frame's code into
// `room`, and sets `next` to where the next instruction starts (MeasureInstruction's length).
// The load check let no malformed instruction through; should one appear anyway, the operands
// are decoded as far as they go (the rest left empty) and `next` is the end of the code, which
// ends the program instead of reading past it.
Operands DecodeOperands(const ExecFrame& f, int32_t at, DecodedOperands& room, int32_t& next);

// Runs the instruction the frame stands on from the code alone: its operands decoded, the frame
// moved after it, then its executor; the executor's result.
int ExecuteFromCode(CExecContext& cx);

}  // namespace engine
