// Executor context of a station: call frames and the label table.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace image {

class CEmuPlc;

// What the engine keeps of a station beside its frames (engine/stream.h): the image owns it and
// frees it with the station, and never looks inside.
class IEngineState {
public:
    virtual ~IEngineState() = default;
};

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

    CEmuPlc& Plc() const { return *m_plc; }
    // The station is in prescan; S:n of its status file (image/emu_plc.h).
    bool Prescan() const;
    uint16_t& Status(int word) const;
    // The rung condition the current instruction receives.
    int RungIn() const { return m_frame->m_rungcond; }

    CEmuPlc* m_plc;
    int32_t m_depth = 0;
    ExecFrame m_frames[kFrames];
    ExecFrame* m_frame = nullptr;
    // Program files whose every label is registered; the label table lives as long as these
    // marks (both are emptied when the station is unloaded).
    std::bitset<256> m_labelsknown;
    // The engine's own state of this station (the decoded streams, the clock countdown): made
    // by the engine when it first runs the station, kept across Reset.
    std::unique_ptr<IEngineState> m_engine;
};

}  // namespace image
