#pragma once
// The decoded form of a station's ladder files that the scan runs (docs/engine.md), and the
// engine's own state of a station.
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "image/exec_context.h"
#include "image/operand.h"
#include "platform/bytes/little_endian.h"

namespace engine {

using image::CExecContext;
using image::COperand;
using image::OPF_FILE;

class Operands;

// An executor: runs one instruction with its operands handed in (engine/executor.h).
using ExecFn = int (*)(CExecContext&, const Operands&);

// One operand of a decoded instruction. A direct data-file address that resolved when the stream
// was built holds its word (and bit) ready; any other operand is resolved from its decoded form
// when the instruction runs, exactly as without a stream.
struct StreamOperand {
    // Flags. FileFlagAdded: a ready operand whose decoded flags carry OPF_FILE, which its code
    // leaves out (its other flags and its value are the code's own six bytes). PlainWord: a
    // ready word that the data instructions read and write as a 16-bit integer (neither a float
    // nor a long operand) and that lies outside the status file.
    enum Kind : uint8_t { Checked = 0, ReadyWord = 1, ReadyBit = 2, FileFlagAdded = 4, PlainWord = 8 };
    uint16_t* word = nullptr;  // ready: the addressed word inside its data-file block
    uint32_t decoded = 0;      // not ready: its decoded form's index among the decoded operands
    uint8_t at = 0;            // where it starts in the code, from its instruction's opcode
    uint8_t kind = Checked;
    uint8_t bit = 0;     // ReadyBit: bit number in *word (0-15)
    uint8_t length = 0;  // compiled bytes
};

// The flags and value of a ready operand (a one-unit form) whose code stands at `at`.
inline uint16_t ReadyOperandFlags(const uint8_t* at, uint8_t kind) {
    const uint16_t flags = platform::LoadU16(at);
    return (kind & StreamOperand::FileFlagAdded) ? static_cast<uint16_t>(flags | OPF_FILE) : flags;
}
inline uint32_t ReadyOperandValue(const uint8_t* at) { return platform::LoadU32(at + 2); }

// The operands of the instruction an executor runs, in code order: each one decoded (a ready
// operand's decoded form carries its ready words, see COperand::ReadyWords) and, when the stream
// resolved it at load, its word and bit ready. The stream keeps decoded only the operands it could
// not make ready; a ready one is decoded from its six bytes when an executor first asks for it.
// The code alone decodes them all on the spot (DecodeOperands).
class Operands {
public:
    // The most operands a row of engine/opcodes.def has.
    static constexpr int kMax = 8;

    Operands(const uint8_t* code, int32_t at, int count, const StreamOperand* where, const COperand* decoded)
        : m_code(code), m_where(where), m_decoded(decoded), m_at(at), m_count(count) {}
    Operands(const Operands&) = delete;
    Operands& operator=(const Operands&) = delete;

    int Count() const { return m_count; }
    // Operand i decoded; i below Count(). Lives as long as these operands.
    const COperand& operator[](int i) const {
        const StreamOperand& o = m_where[i];
        if (!(o.kind & StreamOperand::ReadyWord)) return m_decoded[o.decoded];
        auto* ready = reinterpret_cast<COperand*>(m_ready[i]);
        if (!(m_built & (1u << i))) {
            m_built |= static_cast<uint8_t>(1u << i);
            const uint8_t* code = m_code + m_at + o.at;
            new (ready) COperand();
            ready->SetDecodedPlain(ReadyOperandFlags(code, o.kind), ReadyOperandValue(code), o.word);
        }
        return *std::launder(ready);
    }
    // Operand i's word when the stream resolved it at load; null when it is to be resolved now.
    uint16_t* ReadyWord(int i) const {
        return (m_where[i].kind & StreamOperand::ReadyWord) ? m_where[i].word : nullptr;
    }
    // Operand i's word and bit when the stream resolved it at load as a bit of a 16-bit word.
    bool ReadyBit(int i, uint16_t*& word, uint32_t& bit) const {
        const StreamOperand& o = m_where[i];
        if (!(o.kind & StreamOperand::ReadyBit)) return false;
        word = o.word;
        bit = o.bit;
        return true;
    }
    // Where operand i stands in the code (a timer keeps its start time by it).
    const uint8_t* CodeOf(int i) const { return m_code + m_at + m_where[i].at; }
    // The instruction's code offset and opcode.
    int32_t At() const { return m_at; }
    uint8_t Opcode() const { return m_code[m_at]; }
    // The bytes after the opcode, for the forms whose bytes are not operands: a branch's byte.
    const uint8_t* Trailing() const { return m_code + m_at + 1; }

private:
    const uint8_t* m_code;  // the program file's code
    const StreamOperand* m_where;
    const COperand* m_decoded;
    int32_t m_at;
    int32_t m_count;
    // The ready operands decoded so far (bit i: operand i), in room never constructed before:
    // a ready operand has no parts, so nothing of it needs destroying.
    mutable uint8_t m_built = 0;
    alignas(COperand) mutable unsigned char m_ready[kMax][sizeof(COperand)];
};

// What an executor returns: the rung condition it leaves (bit 0), with a flag when the frame no
// longer stands after the instruction (engine/executor.h).
enum ExecResult : int {
    kRungCondition = 1,  // the condition bit
    kFrameMoved = 2,     // the frame moved elsewhere (a return, an end, a block, a started file)
    kControlPassed = 4,  // control passed (a taken jump or call): the step ends here
};

// One decoded instruction; `offset` is where it stands in the code, which stays the truth for
// everything seen from outside (rung starts, fault positions, breakpoints). Sixteen bytes: the
// entries are most of a stream, and each page of them is touched fresh when a station opens.
struct StreamInstruction {
    // Flags, kept in `mask` by every entry but an inlined bit instruction (which always follows
    // and keeps no operands). Follows: the next entry is the instruction right after this one
    // (an entry the loop runs, other than the end of a rung, always follows). OperandsKept: its
    // operands are in CodeStream::operands from `operands` on; an instruction the loop runs on a
    // ready word keeps none, and should its executor run it, it decodes them from the code.
    enum Flags : uint16_t { Follows = 1, OperandsKept = 2 };
    union {
        // Inlined bit instructions, counters, on-delay and retentive timers, resets: the ready word.
        uint16_t* word = nullptr;
        uint32_t operands;  // OperandsKept: the index of its first operand
    };
    int32_t offset = 0;
    uint16_t mask = 0;    // inlined bit instructions: the bit in *word; any other entry: Flags
    uint8_t opcode = 0;   // its executor is s_execTable[opcode]
    uint8_t inlined = 0;  // the loop kind it runs as (LoopKind), 0 through its executor
};
static_assert(sizeof(StreamInstruction) == 16, "an entry grew: every station's opening touches more pages");

// A ladder file translated for the scan: built once per layout (image::LayoutGeneration), so
// that no ready word outlives the block it points into.
struct CodeStream {
    std::vector<StreamInstruction> instructions;  // in code order
    std::vector<StreamOperand> operands;
    std::vector<COperand> decoded;  // each operand not ready, decoded at load
    const uint8_t* code = nullptr;
    int32_t size = 0;
    uint64_t layout = 0;  // the layout generation it was built for; 0 never built
};

// What the engine keeps of a station beside its frames; kept across CExecContext::Reset.
struct StreamState final : image::IEngineState {
    // Decoded streams by program file (engine/code_stream.cpp builds them), as many as the
    // highest file built needs. A deque: growing it leaves the streams where they are, which the
    // scan holds while an executor may build another file's.
    std::deque<CodeStream> streams;
    // False runs every instruction from the code alone, reading the clock after each one (the
    // reference the tests compare the streams with).
    bool usestreams = true;
    int32_t clockcountdown = 0;  // instructions left until the next clock reading
    // The rung that runs next after the watchdog was armed reads the clock at its end as well.
    bool rungendreading = false;
    // The stream of the file that ran last, while it is current (engine/code_stream.cpp).
    const CodeStream* stream = nullptr;
    int32_t streamfile = -1;
    uint32_t streamnext = 0;  // the entry expected next: the one after the last that ran
};

// The engine's state of the station that owns `x`, made on first use.
inline StreamState& Streams(CExecContext& x) {
    if (!x.m_engine) x.m_engine = std::make_unique<StreamState>();
    return static_cast<StreamState&>(*x.m_engine);
}

}  // namespace engine
