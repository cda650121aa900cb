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

// Whether stream entry `in` is an inlined bit instruction, which keeps its mask in place of the
// flags.
inline bool KeepsMask(const StreamInstruction& in) {
    const LoopNeeds needs = kLoopKindInfo[in.inlined].needs;
    return needs == LoopNeeds::ReadyBit || needs == LoopNeeds::WritesBit;
}

// The flags of stream entry `in` (StreamInstruction::Flags).
inline uint16_t EntryFlags(const StreamInstruction& in) {
    return KeepsMask(in) ? uint16_t{StreamInstruction::Follows} : in.mask;
}

// Whether stream entry `in` keeps what its executor is handed: its operands, or it has none. One
// the loop runs on a ready word keeps none; its executor runs from the code alone.
inline bool KeepsOperands(const StreamInstruction& in) {
    return (EntryFlags(in) & StreamInstruction::OperandsKept) || OpcodeOperandCount(in.opcode) == 0;
}

// The length of the instruction at `offset` of the stream's code, as the load check measured it.
int32_t MeasuredLength(const CodeStream& s, int32_t offset);

// The code bytes of stream entry `in`: up to the next entry when that follows it, else measured.
inline int32_t EntryLength(const CodeStream& s, const StreamInstruction& in) {
    if (EntryFlags(in) & StreamInstruction::Follows) return (&in)[1].offset - in.offset;
    return MeasuredLength(s, in.offset);
}

// The operands of stream entry `in`, decoded at load, for its executor; `in` keeps them.
inline Operands StreamOperands(const CodeStream& s, const StreamInstruction& in) {
    const bool kept = EntryFlags(in) & StreamInstruction::OperandsKept;
    return Operands(s.code, in.offset, kept ? OpcodeOperandCount(in.opcode) : 0,
                    kept ? s.operands.data() + in.operands : nullptr, s.decoded.data());
}

// The station's invariants: the status pointer is file 2's block, the current frame is the one
// at the current depth, every label recorded is registered once and stands at a label
// instruction of its file's code, and every ready word of a stream built for the current layout
// lies inside its file's block and is the word the checked path resolves, and every operand
// decoded at load is its code's. False with the first
// broken one in `why`.
bool CheckInvariants(CEmuPlc& p, std::string* why = nullptr);

}  // namespace engine
