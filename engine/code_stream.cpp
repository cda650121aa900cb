// Ladder files translated once into streams of decoded instructions with ready operands.
#include "engine/code_stream.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "engine/code_check.h"
#include "engine/executor.h"
#include "engine/opcode_info.h"
#include "image/emu_plc.h"
#include "image/operand.h"

namespace engine {

using image::CFileTable;
using image::COperand;
using image::FileTableEntry;
using image::LabelRecord;

namespace {

struct LoopForm;

// What a build looks up in the station and the tables for every operand and instruction, found
// once.
struct BuildContext {
    CEmuPlc& p;
    const uint16_t* status;     // file 2's block, null without one
    const uint16_t* statusEnd;  // past its last word
    CEmuPlc::PlainTypes types;  // looked up once for the build
    const LoopForm* forms;      // kLoopForms, by opcode

    // Data instructions run in the loop only on words outside the status file (S:0, S:5).
    bool InStatus(const uint16_t* word) const { return status && word >= status && word < statusEnd; }
};

// A plain direct data-file address keeps its word; its bit as well when it names one of a
// 16-bit word. Everything else (index, indirect parts, I/O, M, function files, constants, an
// address that would fault) is resolved when it runs, by the checked path. The walk measured
// the operand already: `length` bytes, from `offset` bytes after its instruction's opcode.
// Every operand of an instruction starts within a byte's reach of its opcode, so that an operand
// keeps its place and length in one byte each.
static_assert(1 + (Operands::kMax - 1) * image::kMaxOperandBytes <= 0xFF);
static_assert(image::kMaxOperandBytes <= 0xFF);

void MakeOperand(const BuildContext& b, StreamOperand& so, const uint8_t* at, std::size_t length,
                 uint32_t offset) {
    so.at = static_cast<uint8_t>(offset);
    so.length = static_cast<uint8_t>(length);
    const uint16_t flags = ReadyOperandFlags(at, 0);
    // Only a one-unit form can be ready: an operand with indirect parts is left undecoded.
    if (flags & image::OPF_ANY_CHILD) return;
    // The usual form, a normal address with no index and no constant flag, needs no decoder: it
    // decodes to its own flags and value, is never long, float only of type F, and its bit lies in
    // bits 4-7.
    constexpr uint16_t kFormBits = image::OPF_NORMAL | image::OPF_EXTENDED | image::OPF_INDEXED |
                                   image::OPF_ANY_CHILD | image::OPF_ANY_CONST;
    if ((flags & kFormBits) == image::OPF_NORMAL) {
        const uint32_t value = ReadyOperandValue(at);
        so.word = b.p.ResolvePlainAddress(flags, value, 3, b.types);
        if (!so.word) return;
        so.kind = StreamOperand::ReadyWord;
        constexpr uint32_t kFloatType = 8;
        if ((value & 0xF) != kFloatType && !b.InStatus(so.word)) so.kind |= StreamOperand::PlainWord;
        // As the decoder gives it: bit 0 for a word without a bit.
        so.kind |= StreamOperand::ReadyBit;
        so.bit = (flags & image::OPF_BIT) ? static_cast<uint8_t>((value >> 4) & 0xF) : uint8_t{0};
        return;
    }
    COperand op;
    op.Decode(at, length);
    // Code may flag an address and a constant at once; the checked path reads the constant
    // then, so such an operand never gets a ready word.
    if (op.IsConstant()) return;
    // Three words must fit, as the timers and counters read three: an address nearer the end of
    // its file is resolved by the checked path when it runs.
    so.word = b.p.ResolvePlainAddress(op, 3);
    if (!so.word) return;
    so.kind = StreamOperand::ReadyWord;
    if (op.GetFlags() != ReadyOperandFlags(at, StreamOperand::ReadyWord))
        so.kind |= StreamOperand::FileFlagAdded;
    if (!op.IsFloat() && !op.IsLong() && !b.InStatus(so.word)) so.kind |= StreamOperand::PlainWord;
    const int32_t bit = op.GetBit();
    if (bit >= 0 && bit < 16) {
        so.kind |= StreamOperand::ReadyBit;
        so.bit = static_cast<uint8_t>(bit);
    }
}

// Whether each of the `count` operands from `first` is a PlainWord.
bool PlainWords(const StreamOperand* first, int count) {
    for (int i = 0; i < count; ++i)
        if (!(first[i].kind & StreamOperand::PlainWord)) return false;
    return true;
}

// What the loop can make of an opcode (its row's loop kind) and what its operands must be for
// that; with the shape the check measures it by and the count of operands the build decodes for
// it (those of the plain form).
struct LoopForm {
    enum Shape : uint8_t { OneByte, TwoBytes, WithOperands, Block };
    LoopNeeds needs = LoopNeeds::Never;
    uint8_t kind = kLoopCall;
    uint8_t operands = 0;
    uint8_t shape = OneByte;
};

constexpr std::array<LoopForm, kOpcodeCount> MakeLoopForms() {
    std::array<LoopForm, kOpcodeCount> t{};
    for (int op = 0; op < kOpcodeCount; ++op) {
        const OpcodeInfo& info = kOpcodeInfo[op];
        LoopForm& f = t[op];
        f.operands = info.form == OpForm::Plain ? info.operands : 0;
        f.shape = info.form == OpForm::ByteArg ? LoopForm::TwoBytes
                  : info.form == OpForm::Block ? LoopForm::Block
                  : f.operands > 0             ? LoopForm::WithOperands
                                               : LoopForm::OneByte;
        f.kind = info.loop;
        f.needs = kLoopKindInfo[info.loop].needs;
    }
    return t;
}
constexpr std::array<LoopForm, kOpcodeCount> kLoopForms = MakeLoopForms();

// The kind of loop-run instruction `in` is, given its operands (from `first`, when it has any).
uint8_t InlineKind(const LoopForm& form, const StreamOperand* first, int count, uint8_t arg) {
    switch (form.needs) {
        case LoopNeeds::Always:
            return form.kind;
        case LoopNeeds::BranchNext:
            return arg == 0x03 ? kLoopBranchClose : kLoopBranchNext;
        case LoopNeeds::ReadyElement:
            return first && (first->kind & StreamOperand::ReadyWord) ? form.kind : uint8_t{kLoopCall};
        case LoopNeeds::PlainWords:
            return first && PlainWords(first, count) ? form.kind : uint8_t{kLoopCall};
        case LoopNeeds::ReadyBit:
        case LoopNeeds::WritesBit:
            return first && (first->kind & StreamOperand::ReadyBit) ? form.kind : uint8_t{kLoopCall};
        default:
            return kLoopCall;
    }
}

// Whether the instruction a loop kind runs on a ready word (a bit, a three-word element): such an
// entry keeps that word and no operands.
constexpr bool OnWord(LoopNeeds needs) {
    return needs == LoopNeeds::ReadyBit || needs == LoopNeeds::WritesBit || needs == LoopNeeds::ReadyElement;
}

// Whether a loop kind on a ready word hands some cases to its executor: an off-delay timer its
// negative accumulator. Such an entry keeps its operands for that executor, and the loop finds its
// element through them.
constexpr bool HandsBack(uint8_t kind) {
    return kind == kLoopOffDelay || kind == kLoopOffDelaySec || kind == kLoopOffDelayMs;
}

// Whether entry `in`, which ends at `end`, is followed directly by the instruction at `next`; the
// loop goes on to the next entry only after an instruction it runs itself and that is followed so.
void SetFollows(StreamInstruction& in, int64_t end, int64_t next) {
    const bool follows = next == end;
    if (KeepsMask(in)) {
        // Run through its executor instead, it keeps no operands.
        if (!follows) in.mask = 0;
    } else {
        in.mask = static_cast<uint16_t>(follows ? in.mask | StreamInstruction::Follows
                                                : in.mask & ~StreamInstruction::Follows);
    }
    if (!follows && in.inlined != kLoopEndOfRung) in.inlined = kLoopCall;
}

// A ladder file's stream, made in the load check's walk: each step measures an instruction
// exactly as the check does (MeasureInstruction) and adds its entry, with one look at the opcode.
class StreamBuilder {
public:
    StreamBuilder(const BuildContext& b, CodeStream& s, std::span<const uint8_t> code)
        : m_b(b), m_s(s), m_code(code) {}

    InstructionSize Step(uint32_t rung, uint32_t pos) {
        const uint8_t op = m_code[pos];
        const LoopForm& form = m_b.forms[op];
        switch (form.shape) {
            case LoopForm::WithOperands:
                return WithOperands(rung, pos, op, form);
            case LoopForm::OneByte:
                WithoutOperands(rung, pos, 1, op, form);
                return {1, CodeError::None};
            case LoopForm::TwoBytes:
                if (m_code.size() - pos < 2) return {0, CodeError::Truncated};
                WithoutOperands(rung, pos, 2, op, form);
                return {2, CodeError::None};
            default: {
                const InstructionSize size = MeasureInstruction(m_code, pos);
                if (size.error == CodeError::None) WithoutOperands(rung, pos, size.length, op, form);
                return size;
            }
        }
    }

    // Settles the entries once the walk has ended.
    void Finish() {
        std::vector<StreamInstruction>& v = m_s.instructions;
        if (m_inorder) {
            if (!v.empty()) SetFollows(v.back(), m_lastEnd, -1);
            return;
        }
        // After a rung cut short by an end-of-program byte: entries are put in code order and
        // settled again. (One that did not follow before cannot follow now: nothing is ever
        // added where such a rung was cut.)
        std::stable_sort(v.begin(), v.end(), [](const StreamInstruction& a, const StreamInstruction& c) {
            return a.offset < c.offset;
        });
        for (std::size_t i = 0; i < v.size(); ++i)
            SetFollows(v[i],
                       v[i].offset + MeasureInstruction(m_code, static_cast<uint32_t>(v[i].offset)).length,
                       i + 1 < v.size() ? v[i + 1].offset : -1);
    }

private:
    // Whether the instruction at `pos` of `rung` gets an entry now. Rungs follow each other, so
    // a rung starting inside code walked already can only follow one cut short by an
    // end-of-program byte; from then on, offsets that have an entry are marked, and a rung that
    // runs into one has the rest of its entries already.
    bool Take(uint32_t rung, uint32_t pos) {
        if (rung != m_current) {
            m_current = rung;
            m_known = false;
            if (pos < m_walked && !m_marking) {
                m_marking = true;
                m_seen.assign(m_code.size(), false);
                for (const StreamInstruction& in : m_s.instructions)
                    m_seen[static_cast<std::size_t>(in.offset)] = true;
            }
        }
        if (m_known || (m_marking && m_seen[pos])) {
            m_known = true;
            return false;
        }
        if (m_marking) m_seen[pos] = true;
        // In code order, the entry before is settled now.
        if (m_inorder && !m_s.instructions.empty()) {
            if (pos < m_walked)
                m_inorder = false;
            else
                SetFollows(m_s.instructions.back(), m_lastEnd, pos);
        }
        return true;
    }

    StreamInstruction& NewEntry(uint32_t pos, uint32_t length, uint8_t op) {
        StreamInstruction& in = m_s.instructions.emplace_back();
        in.offset = static_cast<int32_t>(pos);
        in.opcode = op;
        m_lastEnd = pos + length;
        m_walked = std::max(m_walked, m_lastEnd);
        return in;
    }

    // Branches, the end of a rung, and what runs through its executor: the loop steps over the
    // end of a rung by its byte and over a branch by its two.
    void WithoutOperands(uint32_t rung, uint32_t pos, uint32_t length, uint8_t op, const LoopForm& form) {
        if (!Take(rung, pos)) return;
        StreamInstruction& in = NewEntry(pos, length, op);
        in.inlined = InlineKind(form, nullptr, 0, length > 1 ? m_code[pos + 1] : 0);
        if (in.inlined != kLoopCall && length != (in.inlined == kLoopEndOfRung ? 1u : 2u))
            in.inlined = kLoopCall;
    }

    // A plain instruction with operands, each measured as the check measures it (one unit
    // without parts needs no further look) and made ready where it can be.
    InstructionSize WithOperands(uint32_t rung, uint32_t pos, uint8_t op, const LoopForm& form) {
        const bool add = Take(rung, pos);
        const auto first = static_cast<uint32_t>(m_s.operands.size());
        uint32_t at = pos + 1;
        for (int i = 0; i < form.operands; ++i) {
            std::size_t n = 0;
            // An error stops the walk, and the stream is dropped.
            if (const CodeError e = detail::MeasureOperand(m_code, at, n); e != CodeError::None)
                return {0, e};
            if (add) MakeOperand(m_b, m_s.operands.emplace_back(), m_code.data() + at, n, at - pos);
            at += static_cast<uint32_t>(n);
        }
        const uint32_t length = at - pos;
        if (!add) return {length, CodeError::None};
        StreamInstruction& in = NewEntry(pos, length, op);
        const StreamOperand* const operand = &m_s.operands[first];
        in.inlined = InlineKind(form, operand, form.operands, 0);
        if (in.inlined != kLoopCall) {
            // Elements of three words: counters and timers.
            const bool element = form.needs == LoopNeeds::ReadyElement;
            uint16_t* const word = OnWord(form.needs) ? operand->word : nullptr;
            // An output to S:5 may set a minor error bit, which the step notes: its executor runs
            // it. (Plain words lie outside the status file.)
            const uint16_t* minor = m_b.status ? m_b.status + 5 : nullptr;
            const bool writes = form.needs == LoopNeeds::WritesBit;
            if (minor && ((writes && word == minor) || (element && word <= minor && minor < word + 3)))
                in.inlined = kLoopCall;
            // The loop steps over an instruction by its length: only where that is what the
            // executor would step over (its opcode and operands).
            const uint32_t expected = form.needs == LoopNeeds::PlainWords
                                          ? length  // their operand counts are the rows'
                                          : 1u + operand->length;
            if (length != expected) in.inlined = kLoopCall;
            if (in.inlined != kLoopCall && word && !HandsBack(in.inlined)) {
                in.word = word;
                if (!element) in.mask = static_cast<uint16_t>(1u << operand->bit);
                m_s.operands.resize(first);
                return {length, CodeError::None};
            }
        }
        in.mask = StreamInstruction::OperandsKept;
        in.operands = first;
        return {length, CodeError::None};
    }

    const BuildContext& m_b;
    CodeStream& m_s;
    const std::span<const uint8_t> m_code;
    std::vector<bool> m_seen;
    bool m_marking = false;  // m_seen is in use
    uint32_t m_walked = 0;   // the end of the code walked so far
    uint32_t m_lastEnd = 0;  // the end of the last entry's instruction
    uint32_t m_current = UINT32_MAX;
    bool m_known = false;   // the current rung has run into entries made before
    bool m_inorder = true;  // every entry so far lies after the one before
};

// Every operand that is not ready decoded once, for the executors (a ready one is decoded from its
// six bytes when an executor asks for it). Sized once and never grown after.
void DecodeStreamOperands(CodeStream& s) {
    std::size_t count = 0;
    for (const StreamOperand& so : s.operands) count += !(so.kind & StreamOperand::ReadyWord);
    s.decoded = std::vector<COperand>(count);
    std::size_t next = 0;
    for (const StreamInstruction& in : s.instructions) {
        if (!(EntryFlags(in) & StreamInstruction::OperandsKept)) continue;
        StreamOperand* const first = s.operands.data() + in.operands;
        for (int k = 0; k < OpcodeOperandCount(in.opcode); ++k) {
            StreamOperand& so = first[k];
            if (so.kind & StreamOperand::ReadyWord) continue;
            const int32_t offset = in.offset + so.at;
            so.decoded = static_cast<uint32_t>(next);
            s.decoded[next++].Decode(s.code + offset, static_cast<std::size_t>(s.size - offset));
        }
    }
}

}  // namespace

CodeCheck BuildStream(CEmuPlc& p, int32_t file) {
    auto& streams = Streams(p.m_exec).streams;
    if (file < 0 || file >= CFileTable::kRecords) return {};
    if (streams.size() <= static_cast<std::size_t>(file)) streams.resize(static_cast<std::size_t>(file) + 1);
    CodeStream& s = streams[static_cast<std::size_t>(file)];
    s = CodeStream{};
    s.layout = LayoutGeneration();
    const FileTableEntry& e = p.GetProgramFile(static_cast<uint32_t>(file));
    if (e.m_type != 1 || !e.m_start) return {};
    const std::span<const uint8_t> code(e.Code(), static_cast<std::size_t>(std::max(e.m_wsize, 0)));
    const FileTableEntry& status = p.GetDataFile(2);
    const BuildContext b{p, status.m_start.get(),
                         status.m_start ? status.m_start.get() + status.WordCapacity() : nullptr,
                         CEmuPlc::LookUpPlainTypes(), kLoopForms.data()};
    const uint32_t rungs = e.m_rlist ? e.m_rcount : 0;
    const auto rungStart = [&e](uint32_t i) { return e.m_rlist[i].startaddr; };
    // The entries counted first, so that each table is allocated once at its size: a fresh
    // page costs more than the walk. (A rung cut short and walked again counts twice: room to
    // spare, given back below. An instruction run on a ready word keeps no operands, which are
    // made at the end of the table and taken off again: room for one instruction's more. The
    // few whose word is not ready grow the table.)
    std::size_t instructions = 0, operands = 0;
    if (WalkLadderSteps(code, rungs, rungStart, [&](uint32_t, uint32_t pos) {
            ++instructions;
            const LoopForm& form = kLoopForms[code[pos]];
            if (!OnWord(form.needs)) operands += form.operands;
            return MeasureInstruction(code, pos);
        }).ok()) {
        s.instructions.reserve(instructions);
        s.operands.reserve(operands + Operands::kMax);
    }
    StreamBuilder builder(b, s, code);
    const CodeCheck r = WalkLadderSteps(
        code, rungs, rungStart, [&builder](uint32_t rung, uint32_t pos) { return builder.Step(rung, pos); });
    if (!r.ok() || code.empty()) {
        // No checked code: the file runs from the code alone.
        s = CodeStream{};
        s.layout = LayoutGeneration();
        return r;
    }
    s.code = e.Code();
    s.size = e.m_wsize;
    builder.Finish();
    s.instructions.shrink_to_fit();
    if (s.operands.capacity() - s.operands.size() > Operands::kMax) s.operands.shrink_to_fit();
    DecodeStreamOperands(s);
    return r;
}

int32_t MeasuredLength(const CodeStream& s, int32_t offset) {
    const std::span<const uint8_t> code(s.code, static_cast<std::size_t>(s.size));
    const InstructionSize size = MeasureInstruction(code, static_cast<uint32_t>(offset));
    return size.error == CodeError::None ? static_cast<int32_t>(size.length) : s.size - offset;
}

uint32_t FindInstruction(const CodeStream& s, int32_t ip) {
    const auto it = std::lower_bound(s.instructions.begin(), s.instructions.end(), ip,
                                     [](const StreamInstruction& in, int32_t at) { return in.offset < at; });
    if (it == s.instructions.end() || it->offset != ip) return static_cast<uint32_t>(s.instructions.size());
    return static_cast<uint32_t>(it - s.instructions.begin());
}

const CodeStream* CurrentStream(CEmuPlc& p, const ExecFrame& f) {
    StreamState& x = Streams(p.m_exec);
    const auto file = static_cast<std::size_t>(f.m_file);
    x.stream = nullptr;
    x.streamfile = -1;
    if (file >= CFileTable::kRecords) return nullptr;
    if (x.streams.size() <= file || x.streams[file].layout != LayoutGeneration()) BuildStream(p, f.m_file);
    x.stream = &x.streams[file];
    x.streamfile = f.m_file;
    return x.stream;
}

bool CheckInvariants(CEmuPlc& p, std::string* why) {
    auto fail = [&](std::string text) {
        if (why) *why = std::move(text);
        return false;
    };
    if (p.m_status != p.GetDataFile(2).m_start.get()) return fail("status pointer is not file 2's block");
    const CExecContext& x = p.m_exec;
    if (x.m_depth < 0 || x.m_depth >= CExecContext::kFrames || x.m_frame != &x.m_frames[x.m_depth])
        return fail("current frame is not the frame at the current depth");
    for (std::size_t i = 0; i < p.m_labels.size(); ++i)
        for (std::size_t j = i + 1; j < p.m_labels.size(); ++j)
            if (p.m_labels[i].label == p.m_labels[j].label && p.m_labels[i].file == p.m_labels[j].file)
                return fail("label registered twice");
    if (static_cast<std::size_t>(p.m_labelcount) != p.m_labels.size()) return fail("label count differs");
    // A jump lands where the label was met: on that label instruction, in the code of its file.
    for (const LabelRecord& r : p.m_labels) {
        int32_t size = 0;
        const uint8_t* code = p.GetProgramCode(static_cast<uint32_t>(r.file), &size);
        if (r.offset < 0 || r.offset >= size || code[r.offset] != kOpLabel)
            return fail("label " + std::to_string(r.label) + " of file " + std::to_string(r.file) +
                        " is not at a label instruction");
    }
    const uint64_t layout = LayoutGeneration();
    const auto& streams = Streams(p.m_exec).streams;
    for (std::size_t file = 0; file < streams.size(); ++file) {
        const CodeStream& s = streams[file];
        if (s.layout != layout) continue;  // rebuilt before it runs again
        for (const StreamInstruction& in : s.instructions) {
            // The loop trusts the stream's opcodes: code never changes without a new layout.
            if (in.offset < 0 || in.offset >= s.size || s.code[in.offset] != in.opcode)
                return fail("stream opcode differs from the code in file " + std::to_string(file));
            // A word the loop runs an instruction on is the word its operand resolves to.
            if (in.inlined != kLoopCall && OnWord(kLoopKindInfo[in.inlined].needs) &&
                !(EntryFlags(in) & StreamInstruction::OperandsKept)) {
                COperand op;
                op.Decode(s.code + in.offset + 1, static_cast<std::size_t>(s.size - in.offset - 1));
                if (in.word != p.ResolvePlainAddress(op, 3) ||
                    (kLoopKindInfo[in.inlined].needs != LoopNeeds::ReadyElement &&
                     in.mask != 1u << std::max(op.GetBit(), 0)))
                    return fail("inlined word differs from the resolved word in file " +
                                std::to_string(file));
            }
            if (!(EntryFlags(in) & StreamInstruction::OperandsKept)) continue;
            uint32_t at = static_cast<uint32_t>(in.offset) + 1;
            const int count = kOpcodeInfo[in.opcode].operands;
            const Operands ops = StreamOperands(s, in);
            for (int k = 0; k < count; ++k) {
                const StreamOperand& so = s.operands[in.operands + static_cast<uint32_t>(k)];
                const uint16_t* word = so.word;
                // What the executor is handed is the operand as the code gives it.
                if (!(so.kind & StreamOperand::ReadyWord) && so.decoded >= s.decoded.size())
                    return fail("decoded operands missing in file " + std::to_string(file));
                const COperand& d = ops[k];
                COperand fresh;
                if (static_cast<uint32_t>(in.offset) + so.at != at ||
                    fresh.Decode(s.code + at, static_cast<std::size_t>(s.size) - at) != so.length ||
                    d.GetFlags() != fresh.GetFlags() || d.GetValue() != fresh.GetValue() ||
                    d.ReadyWords() != ((so.kind & StreamOperand::ReadyWord) ? word : nullptr))
                    return fail("decoded operand differs from its code in file " + std::to_string(file));
                if (so.kind != StreamOperand::Checked) {
                    COperand op;
                    op.Decode(s.code + at, static_cast<std::size_t>(s.size) - at);
                    const FileTableEntry& d = p.GetDataFile(static_cast<uint32_t>(op.GetFileNumber()));
                    const uint16_t* begin = d.m_start.get();
                    if (!begin || word < begin || word >= begin + d.WordCapacity())
                        return fail("ready word outside its file's block in file " + std::to_string(file));
                    if (word != p.ResolvePlainAddress(op, 1))
                        return fail("ready word differs from the resolved word in file " +
                                    std::to_string(file));
                    if (ReadyOperandFlags(s.code + at, so.kind) != op.GetFlags() ||
                        ReadyOperandValue(s.code + at) != op.GetValue() || op.IsIndirect())
                        return fail("ready operand differs from its code in file " + std::to_string(file));
                    const uint16_t* status = p.m_status;
                    if ((so.kind & StreamOperand::PlainWord) &&
                        (op.IsFloat() || op.IsLong() ||
                         (status && word >= status && word < status + p.GetDataFile(2).WordCapacity())))
                        return fail("plain word is not an integer word outside the status file in file " +
                                    std::to_string(file));
                }
                // The loop runs its data instructions on plain words only.
                if (kLoopKindInfo[in.inlined].needs == LoopNeeds::PlainWords &&
                    !(so.kind & StreamOperand::PlainWord))
                    return fail("inlined data instruction on an operand that is not a plain word in file " +
                                std::to_string(file));
                at += so.length;
            }
        }
    }
    return true;
}

}  // namespace engine
