#pragma once
// The executor contract: what every entry of s_execTable does and the helpers it uses.
//
// An executor is a free function `int engine::ExecName(CExecContext& cx)`, declared
// below for every row of engine/opcodes.def. It is called with the current frame (cx.m_frame)
// standing on its opcode:
//   1. It advances cx.m_frame->m_ip past its opcode (cx.SkipOpcode()) and past every operand, in
//      every case: true rung, false rung and prescan. An operand is taken in code order by one
//      of these, each of which steps over it:
//        - cx.TakeReadyWord() / cx.TakeReadyBit(word, bit): the word (bit) the stream resolved
//          when it was built; they give null / false and step over nothing when the operand has
//          to be resolved now, and the executor goes on with the next line.
//        - cx.DecodeOperand(op): decodes it into a COperand, which the executor then resolves,
//          reads or writes through the station's operand operations (the checked path, with
//          every fault in its place). An operand the stream resolved at load carries its ready
//          words (COperand::ReadyWords), which the word and long reads and writes use at once:
//          the same words, found without the walk. A copy of it, or any change, drops them.
//        - cx.SkipOperand() / cx.SkipOperands(n): steps over an operand the executor does not
//          act on, so it is not resolved and cannot fault.
//      The code was checked when it was loaded: every operand lies inside the file. Ready
//      operands are handed out only at the code position they were made for, so an executor
//      that steps over code by itself still gets the right one (or the checked path).
//      The scan runs the instructions whose row names a loop kind (engine/loop_kinds.def) in
//      its own loop when their operands allow, without calling their executors; those
//      executors still run them from the code alone, in prescan, and wherever the loop cannot
//      take them.
//   2. Its result is the rung condition for the next instruction (0 or 1); the scan stores it in
//      m_frame->m_rungcond. The incoming condition is cx.RungIn(). Input instructions return 0
//      in prescan and on a false rung, else RungIn() AND their test; output instructions return
//      1, except those that pass the rung condition on.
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
// To add a family: write `int engine::ExecName(CExecContext& cx)` in your own
// engine/exec_<family>.cpp (include this header) and name it in the row of engine/opcodes.def.
#include <array>
#include <cstddef>
#include <cstdint>

#include "image/emu_plc.h"
#include "image/exec_context.h"
#include "image/fault_index.h"
#include "image/operand.h"

namespace image {

inline CEmuPlc& CExecContext::Plc() const { return *m_plc; }
inline bool CExecContext::Prescan() const { return m_plc->m_prescan != 0; }
inline int CExecContext::RungIn() const { return m_frame->m_rungcond; }
inline uint16_t& CExecContext::Status(int word) const { return m_plc->m_status[word]; }

inline const uint8_t* CExecContext::CodeHere() const { return m_frame->m_code + m_frame->m_ip; }
inline std::size_t CExecContext::CodeLeft() const {
    const int32_t left = m_frame->m_codesize - m_frame->m_ip;
    return left > 0 ? static_cast<std::size_t>(left) : 0;
}
inline void CExecContext::SkipOpcode() { ++m_frame->m_ip; }

}  // namespace image

namespace engine {

using image::CExecContext;
using image::ExecFn;
using image::OPF_FILE;
using image::StreamOperand;

// A malformed operand cannot pass the load check; should one appear anyway, the frame is moved
// to the end of its code, which ends the program instead of reading past it.
// The flags and value of a ready operand (a one-unit form) whose code stands at `at`.
inline uint16_t ReadyOperandFlags(const uint8_t* at, uint8_t kind) {
    const auto flags = static_cast<uint16_t>(at[0] | (at[1] << 8));
    return (kind & StreamOperand::FileFlagAdded) ? static_cast<uint16_t>(flags | OPF_FILE) : flags;
}
inline uint32_t ReadyOperandValue(const uint8_t* at) {
    return static_cast<uint32_t>(at[2]) | (static_cast<uint32_t>(at[3]) << 8) |
           (static_cast<uint32_t>(at[4]) << 16) | (static_cast<uint32_t>(at[5]) << 24);
}

}  // namespace engine

namespace image {

inline void CExecContext::DecodeOperand(COperand& op) {
    if (m_operand) {
        // A ready operand is a one-unit form, decoded without the general decoder.
        const StreamOperand* o = m_operand++;
        if ((o->kind & StreamOperand::ReadyWord) && o->offset == m_frame->m_ip) {
            const uint8_t* at = CodeHere();
            op.SetDecodedPlain(engine::ReadyOperandFlags(at, o->kind), engine::ReadyOperandValue(at),
                               o->word);
            m_frame->m_ip += o->length;
            return;
        }
    }
    const std::size_t n = op.Decode(CodeHere(), CodeLeft());
    m_frame->m_ip = n ? m_frame->m_ip + static_cast<int32_t>(n) : m_frame->m_codesize;
}
inline void CExecContext::SkipOperand() {
    const std::size_t left = CodeLeft();
    const std::size_t n = COperand::ClaimedLength(CodeHere(), left);
    m_frame->m_ip = (n && n <= left) ? m_frame->m_ip + static_cast<int32_t>(n) : m_frame->m_codesize;
    if (m_operand) ++m_operand;
}
inline void CExecContext::SkipOperands(int count) {
    for (int i = 0; i < count; ++i) SkipOperand();
}
inline uint16_t* CExecContext::TakeReadyWord() {
    const StreamOperand* o = m_operand;
    if (!o || !(o->kind & StreamOperand::ReadyWord) || o->offset != m_frame->m_ip) return nullptr;
    m_frame->m_ip += o->length;
    ++m_operand;
    return o->word;
}
inline bool CExecContext::TakeReadyBit(uint16_t*& word, uint32_t& bit) {
    const StreamOperand* o = m_operand;
    if (!o || !(o->kind & StreamOperand::ReadyBit) || o->offset != m_frame->m_ip) return false;
    m_frame->m_ip += o->length;
    ++m_operand;
    word = o->word;
    bit = o->bit;
    return true;
}

}  // namespace image

namespace engine {

#define OLVANE_OP(code, name, operands, form, exec, ...) int Exec##name(CExecContext& cx);
#define OLVANE_OP_ALIAS(code, name, operands, form, exec, ...)
#include "engine/opcodes.def"
#undef OLVANE_OP
#undef OLVANE_OP_ALIAS
int ExecInvalidOpcode(CExecContext& cx);

// The dispatch table: entry op is the executor of opcode op (0x00-0xDF).
extern const std::array<ExecFn, 224> s_execTable;

}  // namespace engine
