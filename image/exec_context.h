// Executor context of a station: call frames and the label table.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

class CEmuPlc;
class COperand;

// One open branch of a rung.
struct BranchEntry {
    int32_t m_startcond;  // rung condition at the branch start
    int32_t m_legs;       // OR of the finished legs
};

// One running program file; zero-filled whenever a file is started in it.
struct ExecFrame {
    const uint8_t* m_code;  // the program file's compiled code
    int32_t m_position;     // instruction number within the current rung
    uint32_t m_rung;        // current rung number
    int32_t m_file;         // program file number
    int32_t m_ip;           // byte offset in m_code of the next opcode
    int32_t m_startofs;     // byte offset of the first rung to run
    int32_t m_rungcond;     // rung condition left by the last instruction
    uint32_t m_firstrung;
    uint32_t m_lastrung;    // inclusive
    int32_t m_faultindex;   // FaultIndex of the last exception caught for this frame
    int32_t m_bpslot;       // 1-based breakpoint slot that fired, 0 none
    int32_t m_branchdepth;  // 0-8
    BranchEntry m_branch[8];
    int32_t m_bprung;
    int32_t m_bpfile;
    int32_t m_codesize;  // bytes of m_code; the scan never runs m_ip past it
};

// One label instruction seen while the program ran.
struct LabelRecord {
    uint16_t label;
    int32_t file;
    uint32_t rung;
    int32_t position;
    int32_t offset;  // byte offset of the label instruction's opcode
};

// Labels in the order they were first executed; emptied when the station is unloaded.
using LabelTable = std::vector<LabelRecord>;

class CExecContext {
public:
    static constexpr int kFrames = 16;

    explicit CExecContext(CEmuPlc* plc) : m_plc(plc) { Reset(); }
    CExecContext(const CExecContext&) = delete;
    CExecContext& operator=(const CExecContext&) = delete;

    // Zero-fills every frame, depth 0, current frame 0.
    void Reset() {
        for (ExecFrame& f : m_frames) f = ExecFrame{};
        m_depth = 0;
        m_frame = &m_frames[0];
        m_labelsknown.reset();
    }

    // Executors: one per row of engine/opcodes.def; the contract and the helpers below are
    // described in engine/executor.h, which defines the helpers.
#define OLVANE_OP(code, name, operands, form, exec) int Exec##name();
#define OLVANE_OP_ALIAS(code, name, operands, form, exec)
#include "engine/opcodes.def"
#undef OLVANE_OP
#undef OLVANE_OP_ALIAS
    int ExecInvalidOpcode();
    int ExecUnbuilt();

    CEmuPlc& Plc() const;
    bool Prescan() const;
    int RungIn() const;
    uint16_t& Status(int word) const;
    const uint8_t* CodeHere() const;
    std::size_t CodeLeft() const;
    void SkipOpcode();
    void DecodeOperand(COperand& op);
    void SkipOperand();
    void SkipOperands(int count);

    CEmuPlc* m_plc;
    int32_t m_depth = 0;
    ExecFrame m_frames[kFrames];
    ExecFrame* m_frame = nullptr;
    // Program files whose every label is registered; the label table lives as long as these
    // marks (both are emptied when the station is unloaded).
    std::bitset<256> m_labelsknown;
};
