// Executors that shape a rung and the flow of a program: markers, branches, master control,
// subroutine call and return, end, temporary end, suspend, jump, label and the no-operations.
#include "engine/exec_data.h"
#include "engine/executor.h"
#include "engine/scan_state.h"

namespace engine {

using image::BranchEntry;
using image::FAULT_BAD_PROGRAM_FILE;
using image::FAULT_BRANCH_NESTING;
using image::FAULT_CALL_NESTING;
using image::FAULT_NO_LABEL;
using image::kS33ScanToggle;

namespace {

constexpr int kMaxBranchDepth = 8;
constexpr uint8_t kBranchClose = 0x03;

// Returns from a subroutine: the caller's frame becomes current again.
void PopFrame(CExecContext& cx) { SetDepth(cx.Plc(), cx.m_depth - 1); }

void ToggleScanBit(CExecContext& cx) {
    if (IsMsClockGroup(cx.Plc())) cx.Status(33) ^= kS33ScanToggle;
}

// A call or a jump ends the step, as a transfer of control, whenever the frame it leaves is on a
// true condition: a started file's first rung, a jump's label, or its own true rung when nothing
// was transferred (no jumps in this pass, a fault the fault routine cleared).
int PassedIfTrue(CExecContext& cx, int result) {
    return cx.m_frame->m_rungcond == 1 ? result | kControlPassed : result;
}

}  // namespace

int ExecRungMarker(CExecContext& cx, const Operands& ops) { return cx.RungIn(); }

int ExecBranchStart(CExecContext& cx, const Operands& ops) {
    // The byte after the opcode has no meaning here.
    const int in = cx.RungIn();
    ExecFrame& f = *cx.m_frame;
    if (f.m_branchdepth >= kMaxBranchDepth) {
        cx.Plc().RaiseMajorFault(FAULT_BRANCH_NESTING);
        return in;  // cleared by the fault routine: nothing is pushed
    }
    f.m_branch[f.m_branchdepth] = BranchEntry{in, 0};
    ++f.m_branchdepth;
    return in;
}

int ExecBranchNext(CExecContext& cx, const Operands& ops) {
    const uint8_t kind = ops.Trailing()[0];
    const int in = cx.RungIn();
    ExecFrame& f = *cx.m_frame;
    if (kind == kBranchClose) {
        if (f.m_branchdepth == 0) return 0;
        const BranchEntry& top = f.m_branch[--f.m_branchdepth];
        return (in | top.m_legs) & top.m_startcond;
    }
    if (f.m_branchdepth == 0) return 1;
    BranchEntry& top = f.m_branch[f.m_branchdepth - 1];
    top.m_legs |= in;
    return top.m_startcond;
}

// Opens and closes the zone: the rungs after it start with another condition, so the scan looks
// again after it.
int ExecMasterControl(CExecContext& cx, const Operands& ops) {
    CEmuPlc& p = cx.Plc();
    if (cx.Prescan()) {
        p.m_mcrzone = 0;
        return kFrameMoved;
    }
    if (cx.RungIn()) return 1 | kFrameMoved;
    if (p.m_mcrzone) {
        p.m_mcrzone = 0;
        p.m_rungstart = 1;
        return 1 | kFrameMoved;
    }
    if (p.m_rungstart == 0) return kFrameMoved;
    p.m_mcrzone = 1;
    p.m_rungstart = 0;
    return kFrameMoved;
}

int ExecCallSubroutine(CExecContext& cx, const Operands& ops) {
    if (!cx.RungIn() && !cx.Prescan()) return 1;
    const int32_t file = static_cast<int16_t>(data::WordValue(cx, ops, 0));
    CEmuPlc& p = cx.Plc();
    const int32_t limit = IsStatusInterruptGroup(p) ? 8 : 4;
    if (cx.m_depth + 1 > limit) {
        if (!cx.Prescan()) p.RaiseMajorFault(FAULT_CALL_NESTING);
        return PassedIfTrue(cx, 1);
    }
    // The depth goes up only for a file that can run, so the frame always matches the depth.
    if (!IsRunnableFile(p, file)) {
        p.RaiseMajorFault(FAULT_BAD_PROGRAM_FILE);
        return PassedIfTrue(cx, 1);
    }
    SetDepth(p, cx.m_depth + 1);
    StartProgramFile(p, file);
    return PassedIfTrue(cx, 1 | kFrameMoved);
}

int ExecReturn(CExecContext& cx, const Operands& ops) {
    if (cx.Prescan() || !cx.RungIn()) return 1;
    if (cx.m_depth > 0)
        PopFrame(cx);
    else
        cx.Plc().m_endofprogram = 1;
    return 1 | kFrameMoved;
}

int ExecEndOfFile(CExecContext& cx, const Operands& ops) {
    if (cx.m_depth > 0) {
        PopFrame(cx);
    } else {
        ToggleScanBit(cx);
        cx.Plc().m_endofprogram = 1;
    }
    return 1 | kFrameMoved;
}

int ExecTemporaryEnd(CExecContext& cx, const Operands& ops) {
    if (cx.Prescan() || !cx.RungIn()) return 1;
    ToggleScanBit(cx);
    cx.Plc().m_endofprogram = 1;
    return 1 | kFrameMoved;
}

int ExecSuspend(CExecContext& cx, const Operands& ops) {
    if (cx.Prescan() || !cx.RungIn()) return 1;
    const int16_t id = static_cast<int16_t>(data::WordValue(cx, ops, 0));
    CEmuPlc& p = cx.Plc();
    const ExecFrame& f = *cx.m_frame;
    cx.Status(7) = static_cast<uint16_t>(id);
    cx.Status(8) = static_cast<uint16_t>(f.m_file);
    if (IsStatusInterruptGroup(p)) {
        cx.Status(20) = static_cast<uint16_t>(f.m_rung);
        cx.Status(21) = static_cast<uint16_t>(f.m_file);
    }
    p.m_endofprogram = 1;
    SetDepth(p, 0);
    return 1 | kFrameMoved;
}

int ExecJump(CExecContext& cx, const Operands& ops) {
    const uint16_t label = data::WordValue(cx, ops, 0);
    CEmuPlc& p = cx.Plc();
    if (cx.Prescan() || !cx.RungIn() || p.m_nojump) return PassedIfTrue(cx, 1);
    if (p.FindLabel(label)) return PassedIfTrue(cx, 1 | kFrameMoved);
    p.RaiseMajorFault(FAULT_NO_LABEL);
    return PassedIfTrue(cx, 0);
}

int ExecLabel(CExecContext& cx, const Operands& ops) {
    const uint16_t label = data::WordValue(cx, ops, 0);
    const ExecFrame& f = *cx.m_frame;
    RegisterLabel(cx.Plc(), label, f.m_file, f.m_rung, f.m_position, ops.At());
    return cx.RungIn();
}

#define OLVANE_NOP(name) \
    int Exec##name(CExecContext& cx, const Operands& ops) { return 1; }
OLVANE_NOP(Nop3D)
OLVANE_NOP(Nop65)
OLVANE_NOP(Nop66)
OLVANE_NOP(Nop67)
OLVANE_NOP(Nop68)
OLVANE_NOP(Nop69)
OLVANE_NOP(Nop6A)
OLVANE_NOP(Nop6B)
OLVANE_NOP(Nop6C)
OLVANE_NOP(Nop6D)
OLVANE_NOP(Nop6E)
OLVANE_NOP(Nop6F)

}  // namespace engine
#undef OLVANE_NOP
