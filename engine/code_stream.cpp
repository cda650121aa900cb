// Ladder files translated once into streams of decoded instructions with ready operands.
#include "engine/code_stream.h"

#include <algorithm>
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
using image::kOperandUnitBytes;
using image::LabelRecord;

namespace {

// A plain direct data-file address keeps its word; its bit as well when it names one of a
// 16-bit word. Everything else (index, indirect parts, I/O, M, function files, constants, an
// address that would fault) is resolved when it runs, by the checked path.
StreamOperand MakeOperand(CEmuPlc& p, const uint8_t* at, std::size_t left, int32_t offset) {
    StreamOperand so;
    so.offset = offset;
    const std::size_t n = COperand::DecodedLength(at, left);
    so.length = static_cast<uint8_t>(n);
    // Only a one-unit form can be ready: an operand with indirect parts is left undecoded.
    if (n != kOperandUnitBytes) return so;
    COperand op;
    op.Decode(at, left);
    // Code may flag an address and a constant at once; the checked path reads the constant
    // then, so such an operand never gets a ready word.
    if (op.IsConstant()) return so;
    // Three words must fit, as the timers and counters read three: an address nearer the end of
    // its file is resolved by the checked path when it runs.
    so.word = p.ResolvePlainAddress(op, 3);
    if (!so.word) return so;
    so.kind = StreamOperand::ReadyWord;
    if (op.GetFlags() != ReadyOperandFlags(at, StreamOperand::ReadyWord))
        so.kind |= StreamOperand::FileFlagAdded;
    const FileTableEntry& status = p.GetDataFile(2);
    const uint16_t* statusBegin = status.m_start.get();
    const bool inStatus =
        statusBegin && so.word >= statusBegin && so.word < statusBegin + status.WordCapacity();
    if (!op.IsFloat() && !op.IsLong() && !inStatus) so.kind |= StreamOperand::PlainWord;
    const int32_t bit = op.GetBit();
    if (bit >= 0 && bit < 16) {
        so.kind |= StreamOperand::ReadyBit;
        so.bit = static_cast<uint8_t>(bit);
    }
    return so;
}

// Whether each of the `count` operands from `first` is a PlainWord.
bool PlainWords(const StreamOperand* first, int count) {
    for (int i = 0; i < count; ++i)
        if (!(first[i].kind & StreamOperand::PlainWord)) return false;
    return true;
}

// The kind of loop-run instruction `in` is, given its operands (from `first`, when it has any).
uint8_t InlineKind(const StreamInstruction& in, const StreamOperand* first, int count, uint8_t arg) {
    using K = StreamInstruction;
    if (in.opcode == kOpEndOfRung) return K::EndOfRung;
    const ExecFn exec = s_execTable[in.opcode];
    if (exec == ExecBranchStart) return K::BranchStart;
    if (exec == ExecBranchNext) return arg == 0x03 ? K::BranchClose : K::BranchNext;
    if (first && (first->kind & StreamOperand::ReadyWord)) {
        if (exec == ExecCountUp) return K::CountUp;
        if (exec == ExecCountDown) return K::CountDown;
        if (exec == ExecOnDelayTimer) return K::OnDelay;
        if (exec == ExecOnDelayTimerSec) return K::OnDelaySec;
        if (exec == ExecOnDelayTimerMs) return K::OnDelayMs;
    }
    if (first && PlainWords(first, count)) {
        struct Data {
            ExecFn exec;
            int operands;
            uint8_t kind;
        };
        static const Data kData[] = {
            {ExecEqual, 2, K::Equal},       {ExecNotEqual, 2, K::NotEqual},
            {ExecLess, 2, K::Less},         {ExecLessEqual, 2, K::LessEqual},
            {ExecGreater, 2, K::Greater},   {ExecGreaterEqual, 2, K::GreaterEqual},
            {ExecMove, 2, K::Move},         {ExecAdd, 3, K::Add},
            {ExecSubtract, 3, K::Subtract},
        };
        for (const Data& d : kData)
            if (exec == d.exec && count == d.operands) return d.kind;
    }
    if (!first || !(first->kind & StreamOperand::ReadyBit)) return K::Call;
    if (exec == ExecExamineOn) return K::ExamineOn;
    if (exec == ExecExamineOff) return K::ExamineOff;
    if (exec == ExecEnergize) return K::Energize;
    if (exec == ExecLatch) return K::Latch;
    if (exec == ExecUnlatch) return K::Unlatch;
    return K::Call;
}

// Adds the instruction at `pos` to the stream and gives its length; 0 when it cannot be
// measured (the walk stops there, as the load check does). The operands decoded here measure
// a plain instruction.
uint32_t AddInstruction(CEmuPlc& p, CodeStream& s, std::span<const uint8_t> code, uint32_t pos) {
    const uint8_t op = code[pos];
    StreamInstruction in;
    in.offset = static_cast<int32_t>(pos);
    in.opcode = op;
    in.operands = static_cast<uint32_t>(s.operands.size());
    const OpcodeInfo& info = kOpcodeInfo[op];
    uint32_t length = 0;
    if (info.form == OpForm::Plain && info.operands > 0) {
        in.hasOperands = 1;
        uint32_t at = pos + 1;
        for (int i = 0; i < info.operands; ++i) {
            const StreamOperand so =
                MakeOperand(p, code.data() + at, code.size() - at, static_cast<int32_t>(at));
            if (so.length == 0) {
                s.operands.resize(in.operands);
                return 0;
            }
            s.operands.push_back(so);
            at += so.length;
        }
        length = at - pos;
    } else {
        const InstructionSize size = MeasureInstruction(code, pos);
        if (size.error != CodeError::None || size.length == 0) return 0;
        length = size.length;
    }
    const StreamOperand* first = in.hasOperands ? &s.operands[in.operands] : nullptr;
    using K = StreamInstruction;
    in.inlined =
        InlineKind(in, first, in.hasOperands ? info.operands : 0, pos + 1 < code.size() ? code[pos + 1] : 0);
    // Elements of three words: counters and timers.
    const bool element = in.inlined == K::CountUp || in.inlined == K::CountDown ||
                         (in.inlined >= K::OnDelay && in.inlined <= K::OnDelayMs);
    if (first && (first->kind & StreamOperand::ReadyBit)) {
        in.word = first->word;
        in.mask = static_cast<uint16_t>(1u << first->bit);
    } else if (element) {
        in.word = first->word;
    }
    // An output to S:5 may set a minor error bit, which the step notes: its executor runs it.
    // (Plain words lie outside the status file.)
    const uint16_t* status = p.GetDataFile(2).m_start.get();
    const bool writes = in.inlined >= K::Energize && in.inlined <= K::Unlatch;
    if (status &&
        ((writes && in.word == status + 5) || (element && in.word <= status + 5 && status + 5 < in.word + 3)))
        in.inlined = K::Call;
    // The loop steps over an instruction by its length: only where that is what the executor
    // would step over (its opcode and operands, or the two bytes of a branch).
    const uint32_t expected = in.inlined == K::EndOfRung ? 1u
                              : !first                   ? 2u
                              : in.inlined >= K::Equal   ? length  // their operand counts were checked
                                                         : 1u + first->length;
    if (in.inlined != StreamInstruction::Call && length != expected) in.inlined = StreamInstruction::Call;
    s.instructions.push_back(in);
    return length;
}

}  // namespace

void BuildStream(CEmuPlc& p, int32_t file) {
    auto& streams = p.m_exec.m_streams;
    if (streams.size() < CFileTable::kRecords) streams.resize(CFileTable::kRecords);
    if (file < 0 || file >= CFileTable::kRecords) return;
    CodeStream& s = streams[static_cast<std::size_t>(file)];
    s = CodeStream{};
    s.layout = LayoutGeneration();
    const FileTableEntry& e = p.GetProgramFile(static_cast<uint32_t>(file));
    if (e.m_type != 1 || !e.m_start || e.m_wsize <= 0) return;
    const std::span<const uint8_t> code(e.Code(), static_cast<std::size_t>(e.m_wsize));
    s.code = e.Code();
    s.size = e.m_wsize;
    std::vector<bool> seen(code.size());
    // Length of the instruction at each offset the walk adds (0 past 255 bytes: no successor).
    std::vector<uint8_t> lengths(code.size());
    // The same walk as the load check: each rung from its start to its end-of-rung marker.
    for (uint32_t rung = 0; e.m_rlist && rung < e.m_rcount; ++rung) {
        uint32_t pos = e.m_rlist[rung].startaddr;
        while (pos < code.size() && !seen[pos]) {
            seen[pos] = true;
            const uint8_t op = code[pos];
            if (op >= kOpcodeCount) break;
            const uint32_t length = AddInstruction(p, s, code, pos);
            if (length == 0) break;
            lengths[pos] = static_cast<uint8_t>(length <= 0xFF ? length : 0);
            pos += length;
            if (op == kOpEndOfRung) break;
        }
    }
    // Rungs follow each other in the code, so the entries are in code order already, except
    // after a rung cut short by an end-of-program byte.
    const auto byOffset = [](const StreamInstruction& a, const StreamInstruction& b) {
        return a.offset < b.offset;
    };
    if (!std::is_sorted(s.instructions.begin(), s.instructions.end(), byOffset))
        std::stable_sort(s.instructions.begin(), s.instructions.end(), byOffset);
    for (std::size_t i = 0; i < s.instructions.size(); ++i) {
        StreamInstruction& in = s.instructions[i];
        const uint8_t length = lengths[static_cast<std::size_t>(in.offset)];
        in.follows = length != 0 && i + 1 < s.instructions.size() &&
                     s.instructions[i + 1].offset == in.offset + length;
        // The loop goes on to the next entry after an instruction it runs itself.
        if (!in.follows && in.inlined != StreamInstruction::EndOfRung) in.inlined = StreamInstruction::Call;
    }
    s.instructions.shrink_to_fit();
    s.operands.shrink_to_fit();
}

uint32_t FindInstruction(const CodeStream& s, int32_t ip) {
    const auto it = std::lower_bound(s.instructions.begin(), s.instructions.end(), ip,
                                     [](const StreamInstruction& in, int32_t at) { return in.offset < at; });
    if (it == s.instructions.end() || it->offset != ip) return static_cast<uint32_t>(s.instructions.size());
    return static_cast<uint32_t>(it - s.instructions.begin());
}

const CodeStream* CurrentStream(CEmuPlc& p, const ExecFrame& f) {
    CExecContext& x = p.m_exec;
    const auto file = static_cast<std::size_t>(f.m_file);
    x.m_stream = nullptr;
    x.m_streamfile = -1;
    if (file >= CFileTable::kRecords) return nullptr;
    if (x.m_streams.size() <= file || x.m_streams[file].layout != LayoutGeneration())
        BuildStream(p, f.m_file);
    x.m_stream = &x.m_streams[file];
    x.m_streamfile = f.m_file;
    return x.m_stream;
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
    for (std::size_t file = 0; file < x.m_streams.size(); ++file) {
        const CodeStream& s = x.m_streams[file];
        if (s.layout != layout) continue;  // rebuilt before it runs again
        for (const StreamInstruction& in : s.instructions) {
            // The loop trusts the stream's opcodes: code never changes without a new layout.
            if (in.offset < 0 || in.offset >= s.size || s.code[in.offset] != in.opcode)
                return fail("stream opcode differs from the code in file " + std::to_string(file));
            if (!in.hasOperands) continue;
            uint32_t at = static_cast<uint32_t>(in.offset) + 1;
            const int count = kOpcodeInfo[in.opcode].operands;
            for (int k = 0; k < count; ++k) {
                const StreamOperand& so = s.operands[in.operands + static_cast<uint32_t>(k)];
                if (so.kind != StreamOperand::Checked) {
                    COperand op;
                    op.Decode(s.code + at, static_cast<std::size_t>(s.size) - at);
                    const FileTableEntry& d = p.GetDataFile(static_cast<uint32_t>(op.GetFileNumber()));
                    const uint16_t* begin = d.m_start.get();
                    if (!begin || so.word < begin || so.word >= begin + d.WordCapacity())
                        return fail("ready word outside its file's block in file " + std::to_string(file));
                    if (so.word != p.ResolvePlainAddress(op, 1))
                        return fail("ready word differs from the resolved word in file " +
                                    std::to_string(file));
                    if (ReadyOperandFlags(s.code + at, so.kind) != op.GetFlags() ||
                        ReadyOperandValue(s.code + at) != op.GetValue() || op.IsIndirect())
                        return fail("ready operand differs from its code in file " + std::to_string(file));
                    const uint16_t* status = p.m_status;
                    if ((so.kind & StreamOperand::PlainWord) &&
                        (op.IsFloat() || op.IsLong() ||
                         (status && so.word >= status && so.word < status + p.GetDataFile(2).WordCapacity())))
                        return fail("plain word is not an integer word outside the status file in file " +
                                    std::to_string(file));
                }
                // The loop runs its data instructions on plain words only.
                if (in.inlined >= StreamInstruction::Equal && !(so.kind & StreamOperand::PlainWord))
                    return fail("inlined data instruction on an operand that is not a plain word in file " +
                                std::to_string(file));
                at += so.length;
            }
        }
    }
    return true;
}

}  // namespace engine
