/*
 * Builds the helpers that the data executors share. Instr binds the context, PLC and status words;
 * ReadRaw pairs each ReadFloat pattern with the result kind that the read leaves. LongIn and
 * FloatIn turn that pair into slots, doubles or typed results, which set the next kind. The store
 * helpers choose WriteLong or WriteFloat by the destination. A second group resolves checked word
 * blocks, control elements and bit operands.
 */
#include "engine/exec_data.h"

#include <cstring>
#include <tuple>

namespace engine {

using image::FT_LONG;

namespace data {

// st is built once from the PLC's status file when the Instr is created.
Instr::Instr(CExecContext& c, const Operands& o) : cx(c), plc(*c.m_plc), ops(o), st(StatusWords(plc)) {}

const COperand Instr::s_none;

// Forwards to the PLC type's IsPikovandra test.
bool Instr::FunctionFileGroup() const { return plc.m_plctype.IsPikovandra(); }

Raw ReadRaw(CEmuPlc& plc, const COperand& op) {
    Raw r;
    // TakeResultKind must follow the ReadFloat of the same operand, so that the kind belongs to
    // this read and not an earlier one.
    r.bits = plc.ReadFloat(op);
    r.kind = plc.TakeResultKind();
    return r;
}

bool Suppressed(const Instr& in, std::initializer_list<int> operands) {
    // With S:34 bit 2 clear there is never suppression, whatever the operands are.
    if (!in.st.FloatFlagsOff()) return false;
    for (int i : operands)
        if (in[i].IsFloat()) return true;
    return false;
}

engine::Slots SplitValue(const COperand& op, const Raw& raw) {
    return engine::SplitRaw(raw.bits, LongIn(op, raw.kind));
}

std::pair<engine::Slots, engine::Slots> SplitTwoValues(const COperand& a, const COperand& b, const Raw& ra,
                                                       const Raw& rb) {
    // Two popped values are swapped: the first read took the top of the stack, and the
    // expression's first input is the deeper value.
    if (a.IsEmpty() && b.IsEmpty()) return {SplitValue(b, rb), SplitValue(a, ra)};
    return {SplitValue(a, ra), SplitValue(b, rb)};
}

TwoInputs ReadTwoInputs(Instr& in, int a, int b) {
    TwoInputs t;
    t.ra = ReadRaw(in.plc, in[a]);
    t.rb = ReadRaw(in.plc, in[b]);
    // The input check runs on both float slots, and only after the split.
    std::tie(t.s1, t.s2) = SplitTwoValues(in[a], in[b], t.ra, t.rb);
    in.st.CheckInput(t.s1.f);
    in.st.CheckInput(t.s2.f);
    return t;
}

uint32_t TypeBinaryResult(CEmuPlc& plc, const COperand& a, const COperand& b, int32_t ka, int32_t kb,
                          double r) {
    const engine::Typed t =
        engine::TypeResult(FloatIn(a, ka) || FloatIn(b, kb), LongIn(a, ka) || LongIn(b, kb), r);
    plc.SetResultKind(t.kind);
    return t.bits;
}

uint32_t TypeUnaryResult(CEmuPlc& plc, const COperand& op, int32_t kind, double r) {
    const engine::Typed t = engine::TypeResult(FloatIn(op, kind), LongIn(op, kind), r);
    plc.SetResultKind(t.kind);
    return t.bits;
}

void WriteBits(CEmuPlc& plc, const COperand& dest, uint32_t bits) {
    plc.WriteFloat(dest, engine::FloatFromBits(bits));
}

void StoreByFileType(CEmuPlc& plc, const COperand& dest, uint32_t bits) {
    if (dest.GetFileType() == FT_LONG && dest.IsDataAddress())
        plc.WriteLong(dest, bits);
    else
        WriteBits(plc, dest, bits);
}

void StoreByLong(CEmuPlc& plc, const COperand& dest, uint32_t bits) {
    if (dest.IsLong())
        plc.WriteLong(dest, bits);
    else
        WriteBits(plc, dest, bits);
}

double NumberOf(const COperand& op, const Raw& raw) {
    if (LongIn(op, raw.kind)) return static_cast<double>(engine::LongValue(raw.bits));
    return static_cast<double>(engine::FloatFromBits(raw.bits));
}

uint32_t ReadAnyWidth(CEmuPlc& plc, const COperand& op) {
    if (op.IsLong()) return plc.ReadLong(op);
    // Sign-extends a word, so 0x8000 reads as 0xFFFF8000.
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(plc.ReadWord(op))));
}

void WriteAnyWidth(CEmuPlc& plc, const COperand& op, uint32_t v) {
    if (op.IsLong())
        plc.WriteLong(op, v);
    else
        plc.WriteWord(op, static_cast<uint16_t>(v));
}

bool IsMathRegisterLow(CEmuPlc& plc, const COperand& op) {
    // The status file must hold at least 14 words (28 bytes) before S:13 is compared; otherwise
    // the answer is false.
    if (!op.IsDataAddress() || plc.m_status == nullptr || plc.StatusFileBytes() < 2 * 14) return false;
    return plc.ResolveOperand(op) == plc.m_status + engine::kWordMathLow;
}

bool IsMathRegisterLow(const CEmuPlc& plc, const uint16_t* word) {
    if (plc.m_status == nullptr || plc.StatusFileBytes() < 2 * 14) return false;
    return word == plc.m_status + engine::kWordMathLow;
}

}  // namespace data

namespace data {

uint16_t* ResolveWords(CEmuPlc& plc, const COperand& op, uint32_t words, uint32_t* usable) {
    const uint32_t bytes = static_cast<uint32_t>(CEmuPlc::BlockElementBytes(op));
    // The count is rounded up to whole elements: 3 words with 4-byte elements is 6 bytes, which
    // gives 2 elements.
    const uint32_t elements = (words * 2 + bytes - 1) / bytes;
    int32_t esize = 0;
    uint32_t left = 0;
    uint16_t* p = plc.ResolveBlock(op, elements, esize, &left);
    *usable = std::min(words, left);
    return p;
}

uint16_t* ResolveControl(CEmuPlc& plc, const COperand& op) {
    uint32_t usable = 0;
    uint16_t* p = ResolveWords(plc, op, 3, &usable);
    // Anything shorter than three usable words gets the dummy element, so callers can always touch
    // three words.
    return usable >= 3 ? p : plc.m_dummy;
}

uint32_t ReadSourceBit(CEmuPlc& plc, const COperand& op) {
    int32_t bit = 0, isLong = 0;
    const uint16_t* p = plc.ResolveBitAddress(op, bit, isLong);
    // The bit number is masked to 0-31 for a long element and to 0-15 for a word.
    if (isLong) return (Read32(p) >> (bit & 31)) & 1u;
    return (p[0] >> (bit & 15)) & 1u;
}

}  // namespace data

}  // namespace engine
