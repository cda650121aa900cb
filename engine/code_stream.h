#pragma once
// The decoded instruction streams of a station's ladder files.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/code_check.h"
#include "engine/stream.h"
#include "image/emu_plc.h"
#include "image/exec_context.h"
#include "image/file_table.h"

namespace image {
class CEmuPlc;
}  // namespace image

namespace engine {

using image::CEmuPlc;
using image::ExecFrame;
using image::LayoutGeneration;

// Checks ladder file `file` of the station as the load does and translates it into its stream
// in the same walk; the check's result. The stream is left empty when the file holds no checked
// code. Instructions the walk does not reach keep no entry and run from the code.
CodeCheck BuildStream(CEmuPlc& p, int32_t file);

// The stream of the frame's file, rebuilt first when it was made for an older layout; null when
// the file runs from the code alone.
const CodeStream* CurrentStream(CEmuPlc& p, const ExecFrame& f);

// Index of the entry at code offset `ip`; the entry count when no instruction starts there.
uint32_t FindInstruction(const CodeStream& s, int32_t ip);

// The stream entry of the instruction the frame stands on; null when the instruction has to run
// from the code alone. Inline: the scan asks it for every instruction.
inline const StreamInstruction* StreamInstructionAt(CEmuPlc& p, const ExecFrame& f) {
    StreamState& st = Streams(p.m_exec);
    const CodeStream* s = st.stream;
    if (st.streamfile != f.m_file || !s || s->layout != LayoutGeneration()) s = CurrentStream(p, f);
    if (!s || s->code != f.m_code) return nullptr;
    uint32_t i = st.streamnext;
    // Straight-line code finds its entry at once; a jump, call or return looks it up.
    if (i >= s->instructions.size() || s->instructions[i].offset != f.m_ip) i = FindInstruction(*s, f.m_ip);
    if (i >= s->instructions.size()) return nullptr;
    st.streamnext = i + 1;
    return &s->instructions[i];
}

// The operands of stream entry `in`, decoded at load, for its executor.
inline Operands StreamOperands(const CodeStream& s, const StreamInstruction& in) {
    return Operands(s.code, in.offset, in.hasOperands ? OpcodeOperandCount(in.opcode) : 0,
                    s.operands.data() + in.operands, s.decoded.data());
}

// The station's invariants: the status pointer is file 2's block, the current frame is the one
// at the current depth, every label recorded is registered once and stands at a label
// instruction of its file's code, and every ready word of a stream built for the current layout
// lies inside its file's block and is the word the checked path resolves, and every operand
// decoded at load is its code's. False with the first
// broken one in `why`.
bool CheckInvariants(CEmuPlc& p, std::string* why = nullptr);

}  // namespace engine
