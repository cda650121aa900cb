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

}  // namespace

int ExecRungMarker(CExecContext& cx) {
    cx.SkipOpcode();
    return cx.RungIn();
}

int ExecBranchStart(CExecContext& cx) {
    cx.SkipOpcode();
    cx.SkipOpcode();  // the byte after the opcode has no meaning here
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

int ExecBranchNext(CExecContext& cx) {
    cx.SkipOpcode();
    const uint8_t kind = cx.m_frame->m_code[cx.m_frame->m_ip];
    cx.SkipOpcode();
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

int ExecMasterControl(CExecContext& cx) {
    cx.SkipOpcode();
    CEmuPlc& p = cx.Plc();
    if (cx.Prescan()) {
        p.m_mcrzone = 0;
        return 0;
    }
    if (cx.RungIn()) return 1;
    if (p.m_mcrzone) {
        p.m_mcrzone = 0;
        p.m_rungstart = 1;
        return 1;
    }
    if (p.m_rungstart == 0) return 0;
    p.m_mcrzone = 1;
    p.m_rungstart = 0;
    return 0;
}

int ExecCallSubroutine(CExecContext& cx) {
    cx.SkipOpcode();
    if (!cx.RungIn() && !cx.Prescan()) {
        cx.SkipOperand();
        return 1;
    }
    const int32_t file = static_cast<int16_t>(data::TakeWordValue(cx));
    CEmuPlc& p = cx.Plc();
    const int32_t limit = IsStatusInterruptGroup(p) ? 8 : 4;
    if (cx.m_depth + 1 > limit) {
        if (!cx.Prescan()) p.RaiseMajorFault(FAULT_CALL_NESTING);
        return 1;
    }
    // The depth goes up only for a file that can run, so the frame always matches the depth.
    if (!IsRunnableFile(p, file)) {
        p.RaiseMajorFault(FAULT_BAD_PROGRAM_FILE);
        return 1;
    }
    SetDepth(p, cx.m_depth + 1);
    p.StartProgramFile(file);
    return 1;
}

int ExecReturn(CExecContext& cx) {
    cx.SkipOpcode();
    if (cx.Prescan() || !cx.RungIn()) return 1;
    if (cx.m_depth > 0)
        PopFrame(cx);
    else
        cx.Plc().m_endofprogram = 1;
    return 1;
}

int ExecEndOfFile(CExecContext& cx) {
    cx.SkipOpcode();
    if (cx.m_depth > 0) {
        PopFrame(cx);
    } else {
        ToggleScanBit(cx);
        cx.Plc().m_endofprogram = 1;
    }
    return 1;
}

int ExecTemporaryEnd(CExecContext& cx) {
    cx.SkipOpcode();
    if (cx.Prescan() || !cx.RungIn()) return 1;
    ToggleScanBit(cx);
    cx.Plc().m_endofprogram = 1;
    return 1;
}

int ExecSuspend(CExecContext& cx) {
    cx.SkipOpcode();
    if (cx.Prescan() || !cx.RungIn()) {
        cx.SkipOperand();
        return 1;
    }
    const int16_t id = static_cast<int16_t>(data::TakeWordValue(cx));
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
    return 1;
}

int ExecJump(CExecContext& cx) {
    cx.SkipOpcode();
    const uint16_t label = data::TakeWordValue(cx);
    CEmuPlc& p = cx.Plc();
    if (cx.Prescan() || !cx.RungIn() || p.m_nojump) return 1;
    if (p.FindLabel(label)) return 1;
    p.RaiseMajorFault(FAULT_NO_LABEL);
    return 0;
}

int ExecLabel(CExecContext& cx) {
    const int32_t offset = cx.m_frame->m_ip;
    cx.SkipOpcode();
    const uint16_t label = data::TakeWordValue(cx);
    const ExecFrame& f = *cx.m_frame;
    RegisterLabel(cx.Plc(), label, f.m_file, f.m_rung, f.m_position, offset);
    return cx.RungIn();
}

#define OLVANE_NOP(name)               \
    int Exec##name(CExecContext& cx) { \
        cx.SkipOpcode();               \
        return 1;                      \
    }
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
