// Bitwise logic, decode, limit test, integer scale and BCD conversions.
#include <cmath>

#include "engine/exec_data.h"

namespace engine {

using namespace engine::data;

namespace {

// A source as a 32-bit integer: a long as it is, a float rounded half away from zero,
// a 16-bit value exactly.
int32_t IntegerOf(const COperand& op, const Raw& raw) {
    if (LongIn(op, raw.kind)) return LongValue(raw.bits);
    const float f = FloatFromBits(raw.bits);
    if (FloatIn(op, raw.kind)) return RoundInt32(f);
    return TruncInt32(f);
}

// Stores a result as its destination takes it; the flags look at the value as converted
// for its destination (a 16-bit destination's at the whole 32-bit result).
void StoreLogic(Instr& in, const COperand& d, int32_t r, uint32_t pushed) {
    // v starts as the two's-complement bits of r; for long and word destinations the Z and S tests
    // below read it unchanged.
    uint32_t v = LongBits(r);
    switch (DestClass(d)) {
        case Dest::Long:
            in.plc.WriteLong(d, v);
            break;
        case Dest::Stack:
            // A stack destination's flags read the bits already typed by the caller's
            // TypeBinaryResult or TypeUnaryResult call, which are also the bits written.
            v = pushed;
            WriteBits(in.plc, d, v);
            break;
        case Dest::Float:
            // A float destination stores r converted to a single, and Z and S then read those
            // float bits.
            v = SingleBitsOf(r);
            WriteBits(in.plc, d, v);
            break;
        case Dest::Word:
            // Only the low 16 bits are stored, but v keeps all 32. For example, r = 0x00010000
            // stores 0 while Z stays clear.
            in.plc.WriteWord(d, static_cast<uint16_t>(r));
            break;
    }
    in.st.SetZ(v == 0);
    in.st.SetS((v & 0x80000000u) != 0);
    // Logic results always leave carry and overflow clear, whatever the destination.
    in.st.SetC(false);
    in.st.SetV(false);
}

enum class Logic { And, Or, Xor };

int Binary(CExecContext& cx, const Operands& ops, Logic op) {
    Instr in(cx, ops);
    // An idle instruction returns 1 without reading operands or touching flags.
    if (in.Idle()) return 1;
    const COperand &a = in[0], &b = in[1], &d = in[2];
    const TwoInputs in2 = ReadTwoInputs(in, 0, 1);
    const Raw &ra = in2.ra, &rb = in2.rb;
    // The popped order decides which value is first; the operators are symmetric.
    const int32_t x = IntegerOf(a, ra), y = IntegerOf(b, rb);
    // For example, x = 12 (0b1100) and y = 10 (0b1010) give And 8, Or 14 and Xor 6.
    const int32_t r = op == Logic::And ? (x & y) : op == Logic::Or ? (x | y) : (x ^ y);
    uint32_t pushed = 0;
    // Only a stack destination needs bits typed from both input kinds; for the other destinations
    // pushed stays 0 and StoreLogic ignores it.
    if (DestClass(d) == Dest::Stack) pushed = TypeBinaryResult(in.plc, a, b, ra.kind, rb.kind, r);
    StoreLogic(in, d, r, pushed);
    return 1;
}

}  // namespace

int ExecAnd(CExecContext& cx, const Operands& ops) { return Binary(cx, ops, Logic::And); }
int ExecOr(CExecContext& cx, const Operands& ops) { return Binary(cx, ops, Logic::Or); }
int ExecXor(CExecContext& cx, const Operands& ops) { return Binary(cx, ops, Logic::Xor); }

int ExecNot(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    if (in.Idle()) return 1;
    const COperand &src = in[0], &d = in[1];
    const Raw raw = ReadRaw(in.plc, src);
    // The source is checked through its float view before it is converted to an integer.
    in.st.CheckInput(SplitValue(src, raw).f);
    // This is a bitwise complement of the integer, so 5 gives -6 and 0 gives -1.
    const int32_t r = ~IntegerOf(src, raw);
    uint32_t pushed = 0;
    // This is the one-input form of the typing done in Binary.
    if (DestClass(d) == Dest::Stack) pushed = TypeUnaryResult(in.plc, src, raw.kind, r);
    StoreLogic(in, d, r, pushed);
    return 1;
}

int ExecDecode(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    if (in.Idle()) return 1;
    const Raw raw = ReadRaw(in.plc, in[0]);
    // The source bits are read as a float and truncated toward zero, so 3.9 gives 3.
    const int32_t v = TruncInt32(FloatFromBits(raw.bits));
    // Only the low four bits choose the bit: 3 writes 0x0008, 17 writes 0x0002, and -1 writes
    // 0x8000. No flags change.
    in.plc.WriteWord(in[1], static_cast<uint16_t>(1u << (v & 15)));
    return 1;
}

int ExecLimit(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    // Unlike the other instructions, an idle limit test returns 0.
    if (in.Idle()) return 0;
    const double test = NumberOf(in[0], ReadRaw(in.plc, in[0]));
    const double upper = NumberOf(in[1], ReadRaw(in.plc, in[1]));
    const double lower = NumberOf(in[2], ReadRaw(in.plc, in[2]));
    // When in[1] is below in[2], the band is inverted and the test passes outside it. For example,
    // with upper 10 and lower 20, a test of 5 or 25 gives 1 and 15 gives 0.
    if (CmpLess(upper, lower)) return CmpGreaterEqual(test, lower) || CmpLessEqual(test, upper) ? 1 : 0;
    // In the normal band both ends are inclusive. With equal limits, only a test equal to them
    // passes.
    return CmpLessEqual(lower, test) && CmpLessEqual(test, upper) ? 1 : 0;
}

int ExecScale(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    if (in.Idle()) return 1;
    // All three inputs are read as signed 16-bit words.
    const int32_t s = static_cast<int16_t>(in.plc.ReadWord(in[0]));
    const int32_t rate = static_cast<int16_t>(in.plc.ReadWord(in[1]));
    const int32_t offset = static_cast<int16_t>(in.plc.ReadWord(in[2]));
    // Two 16-bit factors cannot overflow int32, since 32768 * 32768 is 2^30. For example, s =
    // 1000, rate = 25000 and offset = 5 give 25000000 / 10000 + 5 = 2505.
    const double x = static_cast<double>(s * rate) / 10000.0 + offset;
    int64_t n = TruncInt64(AwayHalf(x));
    in.st.SetV(false);
    // A result outside the int16 range is pinned to its nearer limit and sets V.
    if (n > 32767) {
        n = 32767;
        in.st.SetV(true);
    } else if (n < -32768) {
        n = -32768;
        in.st.SetV(true);
    }
    in.plc.WriteWord(in[3], static_cast<uint16_t>(n));
    in.st.SetZ(n == 0);
    // S comes from bit 15 of the stored word, not from n's 64-bit sign.
    in.st.SetS((n & 0x8000) != 0);
    in.st.SetC(false);
    return 1;
}

int ExecToBcd(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    if (in.Idle()) return 1;
    const COperand &src = in[0], &d = in[1];
    const Raw raw = ReadRaw(in.plc, src);
    const float fv = FloatFromBits(raw.bits);
    // Only a non-finite float view raises overflow here; long sources are never tested, and the
    // test is skipped while float flags are off.
    if (!LongIn(src, raw.kind) && IsNonFinite(fv) && !in.st.FloatFlagsOff()) in.st.Overflow();
    int32_t v;
    // A long operand is taken as is. A stack operand depends on its kind: int16 and float kinds
    // are rounded from the float, and any other kind is read as long bits. Any other operand is
    // truncated from the float.
    if (src.IsLong())
        v = LongValue(raw.bits);
    else if (src.IsEmpty())
        v = raw.kind == KIND_INT16 || raw.kind == KIND_FLOAT ? RoundInt32(fv) : LongValue(raw.bits);
    else
        v = TruncInt32(fv);
    in.st.SetZ(v == 0);
    in.st.SetC(false);
    // S records the sign, because the BCD result encodes only the magnitude.
    in.st.SetS(v < 0);
    uint32_t mag = static_cast<uint32_t>(v);
    // Negating in unsigned arithmetic keeps INT32_MIN defined: it gives 0x80000000, which then
    // takes the overflow branch.
    if (v < 0) mag = 0u - mag;
    uint32_t result;
    // Four BCD digits fit in 16 bits, so any magnitude above 9999 overflows and stores 0x9999.
    if (mag > 9999) {
        in.st.Overflow();
        result = 0x9999;
    } else {
        result = ToBcdDigits(mag, nullptr);
        in.st.SetV(false);
    }
    if (d.IsEmpty()) {
        in.plc.SetResultKind(KIND_INT16);
        // A stack result is pushed as the single-float bits of the 16-bit result, with int16 kind.
        WriteBits(in.plc, d, SingleBitsOf(static_cast<uint16_t>(result)));
    } else if (d.IsDataAddress()) {
        // One resolution serves the math-register test and the store.
        uint16_t* p = in.plc.ResolveOperand(d);
        // When the address is the math register's low word, the result goes to the math register
        // rather than to the word.
        if (IsMathRegisterLow(in.plc, p))
            in.st.SetMathRegister(result);
        else
            *p = static_cast<uint16_t>(result);
    } else {
        in.plc.WriteWord(d, static_cast<uint16_t>(result));
    }
    return 1;
}

int ExecFromBcd(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    if (in.Idle()) return 1;
    const COperand &src = in[0], &d = in[1];
    uint32_t v = 0;
    int32_t kind = KIND_NONE;
    // A stack source uses the same kind rules as ExecToBcd's stack case: int16 and float kinds are
    // rounded, and other kinds are taken as raw bits.
    if (src.IsEmpty()) {
        const Raw raw = ReadRaw(in.plc, src);
        kind = raw.kind;
        const float fv = FloatFromBits(raw.bits);
        if (kind != KIND_LONG && IsNonFinite(fv) && !in.st.FloatFlagsOff()) in.st.Overflow();
        v = kind == KIND_INT16 || kind == KIND_FLOAT ? static_cast<uint32_t>(RoundInt32(fv)) : raw.bits;
    } else if (src.IsDataAddress()) {
        // One resolution serves the math-register test and the read.
        const uint16_t* p = in.plc.ResolveOperand(src);
        if (IsMathRegisterLow(in.plc, p)) {
            // The math register is read in full, so v can hold more than 16 bits for FromBcdDigits
            // to judge.
            v = in.st.MathRegister();
        } else {
            // A float-typed source is only checked for non-finite values; the value decoded is
            // still the plain word at p.
            if (src.IsFloat()) {
                const float fv = FloatFromBits(in.plc.ReadLong(src));
                if (IsNonFinite(fv) && !in.st.FloatFlagsOff()) in.st.Overflow();
            }
            v = *p;
        }
    } else {
        // Any other source is zero-extended from its 16-bit word.
        v = static_cast<uint16_t>(in.plc.ReadWord(src));
    }
    in.st.SetC(false);
    // S is always cleared, because a decoded BCD value is never negative.
    in.st.SetS(false);
    uint16_t value = 0;
    const bool ok = FromBcdDigits(v, &value);
    // When FromBcdDigits reports failure, Z is cleared, overflow is raised and 32767 is stored.
    if (!ok) {
        in.st.SetZ(false);
        in.st.Overflow();
        value = 32767;
    } else {
        in.st.SetZ(value == 0);
        in.st.SetV(false);
    }
    if (d.IsEmpty()) {
        in.plc.SetResultKind(KIND_INT16);
        // As in ExecToBcd, a stack result goes as the single-float bits of the value, with int16
        // kind.
        WriteBits(in.plc, d, SingleBitsOf(value));
    } else {
        in.plc.WriteWord(d, value);
    }
    return 1;
}

}  // namespace engine
