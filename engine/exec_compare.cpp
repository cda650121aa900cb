// Compare, move, masked move, clear, BCD through the math register, and encode.
#include <bit>
#include <cmath>

#include "engine/exec_data.h"

namespace engine {

using image::FT_LONG;

using namespace engine::data;

namespace {

using Relation = bool (*)(double, double);

// Reads operand A before operand B through ReadRaw, turns each into a double by its own class (a
// long operand's integer, else its float value) and applies the relation; the result is 1 only
// when the rung is live and the relation holds.
int Compare(CExecContext& cx, const Operands& ops, Relation rel) {
    Instr in(cx, ops);
    // When idle the compare gives 0, its false result, while the move, clear, BCD and encode
    // executors below give 1 when idle.
    if (in.Idle()) return 0;
    const Raw ra = ReadRaw(in.plc, in[0]);
    const Raw rb = ReadRaw(in.plc, in[1]);
    return rel(NumberOf(in[0], ra), NumberOf(in[1], rb)) ? 1 : 0;
}

}  // namespace

// Each relation is passed as a plain function pointer; for example ExecGreater with A = 5 and B =
// 3 evaluates CmpGreater(5.0, 3.0) and returns 1.
int ExecEqual(CExecContext& cx, const Operands& ops) { return Compare(cx, ops, CmpEqual); }
int ExecNotEqual(CExecContext& cx, const Operands& ops) { return Compare(cx, ops, CmpNotEqual); }
int ExecGreater(CExecContext& cx, const Operands& ops) { return Compare(cx, ops, CmpGreater); }
int ExecGreaterEqual(CExecContext& cx, const Operands& ops) { return Compare(cx, ops, CmpGreaterEqual); }
int ExecLess(CExecContext& cx, const Operands& ops) { return Compare(cx, ops, CmpLess); }
int ExecLessEqual(CExecContext& cx, const Operands& ops) { return Compare(cx, ops, CmpLessEqual); }

int ExecMaskedEqual(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    if (in.Idle()) return 0;
    // Each operand is read at its own width, so a 16-bit mask or compare value next to a
    // long source never reads a second word past its element.
    if (in[0].IsLong()) {
        // ReadAnyWidth sign-extends a 16-bit operand, so a word mask of 0xFFFF becomes 0xFFFFFFFF
        // and covers all 32 bits of the long source.
        const uint32_t s = ReadAnyWidth(in.plc, in[0]);
        const uint32_t m = ReadAnyWidth(in.plc, in[1]);
        const uint32_t c = ReadAnyWidth(in.plc, in[2]);
        return (s & m) == (c & m) ? 1 : 0;
    }
    // Source not long: all three operands are read as plain words. For example s = 0x12F4, m =
    // 0x00FF and c = 0x00F4 agree under the mask (0xF4 == 0xF4), so the result is 1.
    const uint16_t s = in.plc.ReadWord(in[0]);
    const uint16_t m = in.plc.ReadWord(in[1]);
    const uint16_t c = in.plc.ReadWord(in[2]);
    return (s & m) == (c & m) ? 1 : 0;
}

int ExecMove(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    if (in.Idle()) return 1;
    const COperand &src = in[0], &d = in[1];
    const Raw raw = ReadRaw(in.plc, src);
    // A popped value (empty operand) counts as long or float by the kind its read left.
    const bool srcLong = LongIn(src, raw.kind);
    const bool srcFloat = FloatIn(src, raw.kind);
    const double v = NumberOf(src, raw);
    // sf is the single-precision view of the source: a long converted by ToSingle, anything else
    // its raw bits reinterpreted. It is the value CheckInput sees and the default flag value.
    const float sf = srcLong ? ToSingle(v) : FloatFromBits(raw.bits);
    in.st.CheckInput(sf);
    const bool supp = Suppressed(in, {0, 1});
    const bool ffp = in.FunctionFileGroup();
    double f = sf;
    uint32_t bits = 0;

    // Long destination: a long source keeps its integer. Any other source is rounded half away
    // from zero and then truncated, so 2.5 gives 3 and -2.5 gives -3.
    if (d.IsLong()) {
        int64_t t;
        if (srcLong) {
            t = LongValue(raw.bits);
        } else {
            t = TruncInt64(AwayHalf(v));
        }
        // Low 32 bits of t, i.e. the wrapped value; it is stored as it stands when in range or
        // when the status wraps an integer source.
        int32_t value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(t)));
        in.st.SetC(false);
        if (t == 0 || FitsInt32(t)) {
            in.st.SetV(false);
        } else {
            // Out of range: V is set unless suppressed. f is reset from the stored value so that Z
            // and S describe what was written rather than the source.
            in.st.OverflowUnless(supp);
            // A float out of range gives the positive limit whatever its sign.
            if (srcFloat)
                value = INT32_MAX;
            else if (!in.st.Wraps())
                value = CmpGreaterEqual(v, 0.0) ? INT32_MAX : INT32_MIN;
            f = ToSingle(value);
        }
        bits = LongBits(value);
        // Only a destination in a long file keeps the LongBits pattern; other long destinations
        // take SingleBitsOf's pattern of the same integer.
        if (d.GetFileType() != FT_LONG) bits = SingleBitsOf(value);
    } else if (d.IsFloat()) {
        float value = ToSingle(v);
        in.st.SetC(false);
        if (FitsSingle(v)) {
            in.st.SetV(false);
        } else {
            in.st.OverflowUnless(supp);
            if (ffp && !in.st.Wraps()) value = MathInfinity();
        }
        bits = BitsFromFloat(value);
    } else {
        // Word destination: the rounded value decides the range. For example sf = 32767.4 rounds
        // to 32767 and is in range, while 32767.6 rounds to 32768 and is not. An in-range value
        // stores the unrounded sf pattern, and its rounded value t drives the flags.
        const float t = RoundHalfAwaySingle(sf);
        if (CmpWithin(t, -32768.0, 32767.0)) {
            in.st.SetV(false);
            bits = BitsFromFloat(sf);
            f = t;
        } else {
            int32_t value;
            // Out of range: a float source in the function-file group gives 32767. Otherwise the
            // truncated value's low 16 bits are used (40000 wraps to -25536), clamped to 32767 or
            // -32768 by sign when the status does not wrap.
            if (ffp && srcFloat) {
                value = 32767;
            } else {
                value = static_cast<int16_t>(static_cast<uint16_t>(TruncInt64(v)));
                if (!in.st.Wraps()) value = CmpGreaterEqual(v, 0.0) ? 32767 : -32768;
            }
            in.st.OverflowUnless(supp);
            bits = SingleBitsOf(value);
            f = value;
        }
    }
    StoreByFileType(in.plc, d, bits);
    // Z and S come from f, the value that was stored or rounded, unless suppression holds.
    in.st.ZeroSignUnless(supp, f);
    return 1;
}

// The result takes the source's bits where the mask has ones and keeps the destination's bits
// elsewhere: old = 0xAAAA, m = 0x00FF and s = 0x1234 give 0xAA34.
int ExecMoveMasked(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    if (in.Idle()) return 1;
    const COperand &src = in[0], &mask = in[1], &d = in[2];
    if (src.IsLong()) {
        // 32-bit values, each operand read and written at its own width so that a 16-bit
        // element is never written as two words.
        const uint32_t s = ReadAnyWidth(in.plc, src);
        const uint32_t m = ReadAnyWidth(in.plc, mask);
        const uint32_t old = ReadAnyWidth(in.plc, d);
        uint32_t r = (old & ~m) | (s & m);
        WriteAnyWidth(in.plc, d, r);
        // A 16-bit destination only received the low half, so r is re-extended from it before the
        // flags; 0x00018000 becomes 0xFFFF8000, which sets S.
        if (!d.IsLong()) r = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(r)));
        in.st.SetZ(r == 0);
        in.st.SetS((r & 0x80000000u) != 0);
    } else {
        const uint16_t s = in.plc.ReadWord(src);
        const uint16_t m = in.plc.ReadWord(mask);
        const uint16_t old = in.plc.ReadWord(d);
        const uint16_t r = static_cast<uint16_t>((old & ~m) | (s & m));
        in.plc.WriteWord(d, r);
        in.st.SetZ(r == 0);
        in.st.SetS((r & 0x8000) != 0);
    }
    in.st.SetC(false);
    in.st.SetV(false);
    return 1;
}

// Writes a zero pattern through WriteFloat, whatever the destination's class, and sets the flags
// as for a zero result.
int ExecClear(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    if (in.Idle()) return 1;
    WriteBits(in.plc, in[0], 0);
    in.st.SetZ(true);
    in.st.SetC(false);
    in.st.SetV(false);
    in.st.SetS(false);
    return 1;
}

// Converts the magnitude of a signed word into BCD in the math register, with the sign going to S.
// For example -1234 gives 0x1234 with S set. -32768 has magnitude 32768, which fits the uint16_t
// through the int32_t negation; it has five digits, so V is set.
int ExecToBcdMathReg(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    if (in.Idle()) return 1;
    const int16_t a = static_cast<int16_t>(in.plc.ReadWord(in[0]));
    in.st.SetZ(a == 0);
    in.st.SetC(false);
    in.st.SetS(a < 0);
    const uint16_t mag = a < 0 ? static_cast<uint16_t>(-static_cast<int32_t>(a)) : uint16_t(a);
    int digits = 0;
    const uint32_t bcd = ToBcdDigits(mag, &digits);
    if (digits > 4)
        in.st.Overflow();
    else
        in.st.SetV(false);
    in.st.SetMathRegister(bcd);
    return 1;
}

int ExecFromBcdMathReg(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    if (in.Idle()) return 1;
    in.st.SetC(false);
    in.st.SetS(false);
    uint16_t value = 0;
    // A math register that FromBcdDigits rejects writes 0x7FFF and sets V; Z is cleared and S
    // stays cleared.
    if (!FromBcdDigits(in.st.MathRegister(), &value)) {
        in.st.SetZ(false);
        in.st.Overflow();
        in.plc.WriteWord(in[0], 0x7FFF);
        return 1;
    }
    in.plc.WriteWord(in[0], value);
    in.st.SetZ(value == 0);
    in.st.SetV(false);
    return 1;
}

int ExecEncode(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    // Only the rung condition counts here, not the prescan flag.
    if (in.RungFalse()) return 1;
    const uint16_t v = in.plc.ReadWord(in[0]);
    // Gives the index of the lowest set bit: v = 0x0028 gives 3, and because two bits are set V is
    // raised. Both v = 0 and v = 1 give 0, which sets Z.
    const uint16_t r = v == 0 ? 0 : static_cast<uint16_t>(std::countr_zero(v));
    in.plc.WriteWord(in[1], r);
    in.st.SetC(false);
    in.st.SetV(std::popcount(v) > 1);
    in.st.SetZ(r == 0);
    in.st.SetS(false);
    return 1;
}

}  // namespace engine
