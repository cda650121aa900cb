// Shared plumbing of the data-instruction executors (compare, move, arithmetic, compute,
// file and logic families): decoding an instruction's operands, the operand classes of
// the value model, and the station's status words.
#pragma once

#include <array>
#include <cstdint>

#include "engine/executor.h"
#include "engine/numeric.h"
#include "image/file_types.h"
#include "image/param_stack.h"

namespace engine {

using image::CEmuPlc;
using image::CExecContext;
using image::COperand;
using image::KIND_FLOAT;
using image::KIND_LONG;
using image::KIND_NONE;

namespace data {

// An executor's operands with what the data instructions look up for them.
class Instr {
public:
    Instr(CExecContext& cx, const Operands& ops);
    Instr(const Instr&) = delete;
    Instr& operator=(const Instr&) = delete;

    // Prescan or a false rung: the usual reason for an executor to do nothing.
    bool Idle() const { return plc.m_prescan != 0 || cx.m_frame->m_rungcond == 0; }
    bool RungFalse() const { return cx.m_frame->m_rungcond == 0; }
    // Operand i; one past the instruction's own reads as empty.
    const COperand& operator[](int i) const { return i < ops.Count() ? ops[i] : s_none; }

    // The function-file processor groups (2700, 2800, 3000, 3100).
    bool FunctionFileGroup() const;
    // Processors whose file instructions set the index register.
    bool IndexGroup() const { return plc.IsTier2Up() || plc.Is2600(); }

    CExecContext& cx;
    CEmuPlc& plc;
    const Operands& ops;
    engine::MathStatus st;

private:
    static const COperand s_none;
};

// Operand i read as a 16-bit word: the stream's ready word, or read through the checked path.
inline uint16_t WordValue(CExecContext& cx, const Operands& ops, int i) {
    if (const uint16_t* w = ops.ReadyWord(i)) return *w;
    return cx.Plc().ReadWord(ops[i]);
}

// Operand i resolved as `words` words of controller memory (the operand fault when they do not
// fit); the stream's ready word serves up to the three words it was checked for.
inline uint16_t* Words(CExecContext& cx, const Operands& ops, int i, uint32_t words) {
    if (words <= 3)
        if (uint16_t* w = ops.ReadyWord(i)) return w;
    return cx.Plc().ResolveOperandWords(ops[i], words);
}

// Operand i as a plain word, the kind the rung loop runs its data instructions on: a 16-bit
// word of an integer-valued file outside the status file, ready or a plain address resolved now
// (the word the checked path gives, without a fault); null for any other operand.
inline uint16_t* PlainWordOf(const Instr& in, int i) {
    const COperand& op = in.ops[i];
    if (op.IsConstant() || op.IsFloat() || op.IsLong()) return nullptr;
    uint16_t* w = in.ops.ReadyWord(i);
    if (!w) w = in.plc.ResolvePlainAddress(op, 1);
    const uint16_t* status = in.plc.m_status;
    if (!w || (status && w >= status && w < status + in.plc.GetDataFile(2).WordCapacity())) return nullptr;
    return w;
}

// The status file as far as the station's group has it: smaller status files drop the write.
inline engine::MathStatus StatusWords(CEmuPlc& plc) {
    return engine::MathStatus(
        std::span<uint16_t>(plc.m_status, plc.m_status ? plc.StatusFileBytes() / 2u : 0u));
}

// A value read with ReadFloat and the kind that the read left (a popped value's kind).
struct Raw {
    uint32_t bits = 0;
    int32_t kind = KIND_NONE;
};
Raw ReadRaw(CEmuPlc& plc, const COperand& op);

// Operand classes of the value model; a popped value counts by its kind.
inline bool LongIn(const COperand& op, int32_t kind) {
    return op.IsLong() || (op.IsEmpty() && kind == KIND_LONG);
}
inline bool FloatIn(const COperand& op, int32_t kind) {
    return op.IsFloat() || (op.IsEmpty() && kind == KIND_FLOAT);
}
enum class Dest { Long, Float, Stack, Word };
inline Dest DestClass(const COperand& op) {
    if (op.IsLong()) return Dest::Long;
    if (op.IsFloat()) return Dest::Float;
    if (op.IsEmpty()) return Dest::Stack;
    return Dest::Word;
}

// Float-flag suppression: S:34 bit 2 with any of the instruction's operands a float
// operand (a popped value never counts).
bool Suppressed(const Instr& in, std::initializer_list<int> operands);

// The slots of one or two inputs; two popped values swap so that the deeper one is the
// first input of the expression.
engine::Slots SplitValue(const COperand& op, const Raw& raw);
std::pair<engine::Slots, engine::Slots> SplitTwoValues(const COperand& a, const COperand& b, const Raw& ra,
                                                       const Raw& rb);
// Two inputs read in order (A first, popped first), split into their slots, and the
// input check on both float slots.
struct TwoInputs {
    Raw ra, rb;
    engine::Slots s1, s2;
};
TwoInputs ReadTwoInputs(Instr& in, int a, int b);
// The value to push for a result and its kind, recorded as the current kind.
uint32_t TypeBinaryResult(CEmuPlc& plc, const COperand& a, const COperand& b, int32_t ka, int32_t kb,
                          double r);
uint32_t TypeUnaryResult(CEmuPlc& plc, const COperand& op, int32_t kind, double r);

// WriteFloat of a 32-bit pattern.
void WriteBits(CEmuPlc& plc, const COperand& dest, uint32_t bits);
// The usual store: WriteLong for a long-file destination, WriteFloat for the others.
void StoreByFileType(CEmuPlc& plc, const COperand& dest, uint32_t bits);
// The divide family's store: WriteLong for any long operand.
void StoreByLong(CEmuPlc& plc, const COperand& dest, uint32_t bits);

// The value of an operand as a double: a long operand's integer, else its float value.
double NumberOf(const COperand& op, const Raw& raw);

// A 32-bit view of an operand of either width: a long operand's 32 bits, any other's
// 16-bit word sign-extended. Writes go out at the operand's own width.
uint32_t ReadAnyWidth(CEmuPlc& plc, const COperand& op);
void WriteAnyWidth(CEmuPlc& plc, const COperand& op, uint32_t v);

// `words` words from an operand's element, resolved as a checked block of whole elements
// of its file (a run past the file's end faults); *usable is how many may be touched.
uint16_t* ResolveWords(CEmuPlc& plc, const COperand& op, uint32_t words, uint32_t* usable);
// The three words of a control element; the dummy element when the operand's element is
// shorter than that.
uint16_t* ResolveControl(CEmuPlc& plc, const COperand& op);
// The same for operand i: a ready word of an element of three words or more is that element.
inline uint16_t* ResolveControl(const Instr& in, int i) {
    if (uint16_t* w = in.ops.ReadyWord(i); w && CEmuPlc::BlockElementBytes(in.ops[i]) >= 6) return w;
    return ResolveControl(in.plc, in[i]);
}
// A 32-bit value held in two words, low word first.
inline uint32_t Read32(const uint16_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 16); }
inline void Write32(uint16_t* p, uint32_t v) {
    p[0] = static_cast<uint16_t>(v);
    p[1] = static_cast<uint16_t>(v >> 16);
}

// A bit operand's value (bits of a long element count 0-31).
uint32_t ReadSourceBit(CEmuPlc& plc, const COperand& op);

// Does the destination resolve to the math register's low word S:13?
bool IsMathRegisterLow(CEmuPlc& plc, const COperand& op);
// Is a resolved word the math register's low word?
bool IsMathRegisterLow(const CEmuPlc& plc, const uint16_t* word);

}  // namespace data

}  // namespace engine
