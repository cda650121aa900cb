// Add, subtract, multiply, divide, double divide, negate and square root.
#include <cmath>
#include <utility>

#include "engine/exec_data.h"
#include "engine/exec_word.h"

namespace engine {

using namespace engine::data;

namespace {

// Op selects the operation shared by the word step and the general path.
enum class Op { Add, Subtract, Multiply };

// The value is truncated to int32 and then its low 16 bits are kept. For example, 70000.7 gives
// 0x1170 and -1.5 gives 0xFFFF.
uint16_t Low16OfInteger(double v) { return static_cast<uint16_t>(TruncInt32(v)); }

// A 16-bit integer input of the word step: a plain word; for the empty operand, the value
// `popped` places down the parameter stack (counted on) when it is the single of a 16-bit
// integer of no long or float kind, as a word-kind result leaves it there.
bool IntegerInput(const Instr& in, int i, int& popped, int32_t& v) {
    // Only an operand that PlainWordOf resolves is accepted, and it is sign-extended from its
    // word.
    if (!in[i].IsEmpty()) {
        const uint16_t* w = PlainWordOf(in, i);
        if (!w) return false;
        v = static_cast<int16_t>(*w);
        return true;
    }
    const image::ParamStack& s = in.plc.m_paramstack;
    // popped is incremented on every stack read, so a second stack input reads the slot below the
    // first.
    const int slot = s.m_stackdepth - 1 - popped++;
    if (s.m_stackdepth > image::ParamStack::kDepth || slot < 0) return false;
    const int32_t kind = s.m_stackkinds[slot];
    const uint32_t bits = s.m_stackvalues[slot];
    const float f = FloatFromBits(bits);
    // Long and float kinds are declined, and so is any value outside the int16 range. NaN fails
    // both comparisons and is declined too.
    if (kind == KIND_LONG || kind == KIND_FLOAT || !(f >= -32768.0f && f <= 32767.0f)) return false;
    v = static_cast<int32_t>(f);
    // The round trip accepts only exact whole values. For example, 2.5 gives v = 2, whose bits
    // differ, and -0.0 gives +0.0 bits, which also differ.
    return BitsFromFloat(static_cast<float>(v)) == bits;
}

// Add, subtract or multiply on 16-bit integers (plain words, or word-kind values on the stack)
// into a plain word, the rung loop's step (engine/exec_word.h), or onto the stack; false, with
// nothing done, for other operands and for a result that does not fit its word (the general
// way's overflow rules) or the stack.
bool WordStep(Instr& in, Op op) {
    int popped = 0;
    int32_t x = 0, y = 0;
    // A declined input returns false before anything has been changed, so the general path can
    // still run.
    if (!IntegerInput(in, 0, popped, x) || !IntegerInput(in, 1, popped, y)) return false;
    // The first slot read is the top one, so after the swap x is the deeper value. For example,
    // with 7 below 3, subtract gives 7 - 3 = 4.
    if (popped == 2) std::swap(x, y);  // two popped: the deeper one is the first input
    image::ParamStack& s = in.plc.m_paramstack;
    int32_t v = 0;
    bool carry = false;
    uint16_t* d = nullptr;
    if (in[2].IsEmpty()) {
        // The decline happens when the stack would have no room for the push after the inputs are
        // popped.
        if (s.m_stackdepth - popped >= image::ParamStack::kDepth) return false;
        // int16 inputs keep every add, subtract or multiply inside int32.
        v = op == Op::Add ? x + y : op == Op::Subtract ? x - y : x * y;
    } else {
        d = PlainWordOf(in, 2);
        if (!d) return false;
        // Into a word: the loop's own word step, which declines a result that does not fit.
        const auto u1 = static_cast<uint16_t>(x), u2 = static_cast<uint16_t>(y);
        if (!(op == Op::Multiply ? MultiplyWords(u1, u2, v) : AddWords(u1, u2, op == Op::Subtract, v, carry)))
            return false;
    }
    // The inputs are popped only after every check has passed, so a decline leaves the stack as it
    // was.
    s.m_stackdepth = static_cast<int8_t>(s.m_stackdepth - popped);
    in.plc.TakeResultKind();
    if (!d) {
        // A stack result is pushed as a single float with int16 kind. C is cleared, and Z and S
        // follow the float.
        const float f = ToSingle(static_cast<double>(v));
        in.plc.SetResultKind(KIND_INT16);
        in.plc.PushParam(BitsFromFloat(f));
        in.st.SetC(false);
        in.st.ZeroSign(f);
        return true;
    }
    *d = static_cast<uint16_t>(v);
    // A multiply also leaves v in the math register.
    if (op == Op::Multiply) in.st.SetMathRegister(static_cast<uint32_t>(v));
    // The word flags come from WordFlags, using the carry that AddWords produced for add and
    // subtract.
    in.st.SetWord(kWordFlags, WordFlags(in.st.Word(kWordFlags), v, &carry));
    return true;
}

// This forward declaration lets AddSubMul fall back to the general path defined below it.
int GeneralAddSubMul(Instr& in, Op op);

int AddSubMul(CExecContext& cx, const Operands& ops, Op op) {
    Instr in(cx, ops);
    if (in.Idle()) return 1;
    // The general path runs only when WordStep declines, which it does before changing anything.
    if (WordStep(in, op)) return 1;
    return GeneralAddSubMul(in, op);
}

// Any operands: the value model's reads, typing and fitting.
int GeneralAddSubMul(Instr& in, Op op) {
    const COperand &a = in[0], &b = in[1], &d = in[2];
    const TwoInputs in2 = ReadTwoInputs(in, 0, 1);
    const Raw &ra = in2.ra, &rb = in2.rb;
    const Slots &s1 = in2.s1, &s2 = in2.s2;
    const double v1 = s1.Value(), v2 = s2.Value();
    double r = op == Op::Add ? v1 + v2 : op == Op::Subtract ? v1 - v2 : v1 * v2;
    // Without this step, -3 * 0 would give -0.0 and could differ from +0.0 in the stored bits.
    if (op == Op::Multiply && r == 0.0) r = 0.0;  // no -0.0
    const float f = ToSingle(r);
    const bool supp = Suppressed(in, {0, 1, 2});
    const bool floatInput = FloatIn(a, ra.kind) || FloatIn(b, rb.kind);
    const bool ffp = in.FunctionFileGroup();
    Fit fit;
    switch (DestClass(d)) {
        case Dest::Long: {
            in.st.SetC(false);
            // Clamping applies to a long destination only for add or the function-file group, and
            // then only with a float input or while the status does not wrap.
            const bool clamp = (floatInput || !in.st.Wraps()) && (op == Op::Add || ffp);
            fit = FitLong(r, supp, clamp, in.st);
            break;
        }
        case Dest::Float:
            in.st.SetC(false);
            fit = FitFloat(r, supp, true, in.st);
            break;
        case Dest::Stack:
            fit.bits = TypeBinaryResult(in.plc, a, b, ra.kind, rb.kind, r);
            fit.f = f;
            in.st.SetC(false);
            break;
        case Dest::Word: {
            const uint16_t u1 = Low16OfInteger(v1), u2 = Low16OfInteger(v2);
            if (op == Op::Add) {
                // Carry out of the unsigned 16-bit sum.
                in.st.SetC(!supp && ((uint32_t(u1) + uint32_t(u2)) >> 16) != 0);
            } else if (op == Op::Subtract) {
                // A borrow occurs when the unsigned second input exceeds the first, as in 1 - 2.
                in.st.SetC(!supp && u2 > u1);
            } else {
                in.st.SetC(false);
                // A word multiply sends the single-rounded product, truncated, to the math
                // register.
                in.st.SetMathRegister(static_cast<uint32_t>(TruncInt32(f)));
            }
            const bool clamp = ffp ? (floatInput || !in.st.Wraps()) : !in.st.Wraps();
            // The sign is taken from the double r rather than the rounded single f.
            fit = FitWord(f, CmpLess(r, 0.0), supp, clamp, in.st);
            break;
        }
    }
    StoreByFileType(in.plc, d, fit.bits);
    in.st.ZeroSignUnless(supp, fit.f);
    return 1;
}

}  // namespace

int ExecAdd(CExecContext& cx, const Operands& ops) { return AddSubMul(cx, ops, Op::Add); }
int ExecSubtract(CExecContext& cx, const Operands& ops) { return AddSubMul(cx, ops, Op::Subtract); }
int ExecMultiply(CExecContext& cx, const Operands& ops) { return AddSubMul(cx, ops, Op::Multiply); }

int ExecDivide(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    if (in.Idle()) return 1;
    const COperand &a = in[0], &b = in[1], &d = in[2];
    const TwoInputs in2 = ReadTwoInputs(in, 0, 1);
    const Raw &ra = in2.ra, &rb = in2.rb;
    const Slots &s1 = in2.s1, &s2 = in2.s2;
    const bool supp = Suppressed(in, {0, 1, 2});
    const bool floatInput = FloatIn(a, ra.kind) || FloatIn(b, rb.kind);
    const bool ffp = in.FunctionFileGroup();
    Fit fit;

    // A divisor counts as zero only when both its integer and float views are zero.
    if (s2.i == 0 && s2.f == 0.0f) {
        in.st.OverflowUnless(supp);
        const double q = s1.Value();
        const bool neg = CmpLess(q, 0.0);
        fit.f = ToSingle(q);
        // By default the result is the dividend itself. Only the stack's default kind case keeps
        // it.
        fit.bits = BitsFromFloat(ToSingle(q));
        auto asLong = [&] {
            // A long destination takes the limit matching the dividend's sign, so -5 / 0 stores
            // INT32_MIN.
            const int32_t lim = neg ? INT32_MIN : INT32_MAX;
            fit.bits = LongBits(lim);
            fit.f = ToSingle(lim);
        };
        auto asFloat = [&] {
            fit.bits = kInfinityBits;
            // The infinity bits are stored. The ±1 is only there so that Z and S read the
            // dividend's sign.
            fit.f = neg ? -1.0 : 1.0;
        };
        auto asWord = [&] {
            fit.f = neg ? -32768.0 : 32767.0;
            fit.bits = BitsFromFloat(static_cast<float>(fit.f));
        };
        if (d.IsLong()) {
            asLong();
        } else if (d.IsFloat()) {
            asFloat();
        } else if (d.IsDataAddress()) {
            asWord();
        } else {
            // Parameter stack: by the kind of the first value popped.
            switch (ra.kind) {
                case KIND_FLOAT:
                    asFloat();
                    break;
                case KIND_LONG:
                    asLong();
                    in.plc.SetResultKind(KIND_LONG);
                    break;
                case KIND_INT16:
                    asWord();
                    break;
                default:
                    break;  // the dividend unchanged
            }
        }
        StoreByLong(in.plc, d, fit.bits);
        in.st.ZeroSignUnless(supp, fit.f);
        return 1;
    }

    const double q = s1.Value() / s2.Value();
    // fmod's result takes the dividend's sign. For example, -7 / 2 gives q = -3.5, rem = -1 and
    // quo = -3.
    int32_t rem = TruncInt32(std::fmod(s1.Value(), s2.Value()));
    int32_t quo = TruncInt32(q);
    const float f = ToSingle(q);
    in.st.SetV(false);
    in.st.SetC(false);
    switch (DestClass(d)) {
        case Dest::Long:
            fit = FitLong(q, supp, floatInput || !in.st.Wraps(), in.st);
            break;
        case Dest::Float:
            fit.bits = BitsFromFloat(f);
            fit.f = f;
            // A nonzero quotient above the single range becomes infinity with overflow.
            if (!CmpEqual(q, 0.0) && CmpGreater(std::fabs(q), kSingleMax)) {
                in.st.OverflowUnless(supp);
                fit.bits = kInfinityBits;
                fit.f = CmpLess(q, 0.0) ? -1.0 : 1.0;
            } else if (CmpLess(std::fabs(q), kSingleMin)) {
                fit.bits = 0;  // flushed to +0.0
                fit.f = 0.0;
            }
            break;
        case Dest::Stack:
            fit.bits = TypeBinaryResult(in.plc, a, b, ra.kind, rb.kind, q);
            fit.f = f;
            break;
        case Dest::Word: {
            float fr = RoundHalfAwaySingle(f);
            if (!CmpWithin(fr, -32768.0, 32767.0)) {
                in.st.OverflowUnless(supp);
                // The function-file group takes the sign from the exact quotient, and the other
                // group takes it from the rounded value.
                const bool neg = ffp ? CmpLess(q, 0.0) : CmpLess(fr, 0.0);
                const float lim = neg ? -32768.0f : 32767.0f;
                // A function-file divide with a float input always saturates. In every other case,
                // saturation happens only while the status does not wrap, and then the
                // math-register quotient and remainder are pinned as well.
                if (ffp && floatInput) {
                    fr = lim;
                } else if (!in.st.Wraps()) {
                    fr = lim;
                    quo = neg ? 0x8000 : 0x7FFF;
                    rem = 0;
                }
            }
            // The math register receives the remainder in its low word and the quotient in its
            // high word. In the function-file group this happens only for integer inputs into the
            // math register's low word; otherwise it happens whenever neither operand is float.
            if (ffp) {
                if (!floatInput && IsMathRegisterLow(in.plc, d)) {
                    in.st.SetWord(kWordMathLow, static_cast<uint16_t>(rem));
                    in.st.SetWord(kWordMathHigh, static_cast<uint16_t>(quo));
                }
            } else if (!a.IsFloat() && !b.IsFloat()) {
                in.st.SetWord(kWordMathLow, static_cast<uint16_t>(rem));
                in.st.SetWord(kWordMathHigh, static_cast<uint16_t>(quo));
                // On this path V ends clear even after an out-of-range quotient.
                in.st.SetV(false);
            }
            fit.bits = BitsFromFloat(fr);
            fit.f = fr;
            break;
        }
    }
    StoreByLong(in.plc, d, fit.bits);
    in.st.ZeroSignUnless(supp, fit.f);
    return 1;
}

int ExecDoubleDivide(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    if (in.Idle()) return 1;
    // The divisor word counts unsigned: -1 divides by 65535.
    const int64_t div = static_cast<uint16_t>(in.plc.ReadWord(in[0]));
    // These are the values used for a zero divisor: a quotient of 32767 and a remainder of 0.
    int64_t quo = 32767, rem = 0;
    int64_t n = 0;
    if (div == 0) {
        in.st.Overflow();
    } else {
        // The dividend is the whole math register read as signed 32-bit. C++ division truncates
        // toward zero.
        n = static_cast<int32_t>(in.st.MathRegister());
        quo = n / div;
        rem = n - quo * div;
        if (quo > 32767) {
            quo = 32767;
            rem = 0;
            in.st.Overflow();
        } else if (quo < -32768) {
            quo = -32768;
            rem = 0;
            in.st.Overflow();
        } else {
            in.st.SetV(false);
        }
    }
    // The math register keeps the unrounded quotient and its remainder.
    in.st.SetWord(kWordMathLow, static_cast<uint16_t>(rem));
    in.st.SetWord(kWordMathHigh, static_cast<uint16_t>(quo));
    // The stored word is rounded away from zero when twice the remainder exceeds the divisor. For
    // example, 8 / 3 gives 2 rem 2, and 4 > 3 makes it 3, while 7 / 2 stays 3. A zero divisor or a
    // clamp leaves rem at 0, so there is no bump.
    if (2 * (rem < 0 ? -rem : rem) > div) quo += n < 0 ? -1 : 1;
    in.plc.WriteWord(in[1], static_cast<uint16_t>(quo));
    in.st.SetZ(quo == 0);
    // S is taken from bit 15 of the stored quotient.
    in.st.SetS((quo & 0x8000) != 0);
    in.st.SetC(false);
    return 1;
}

int ExecNegate(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    if (in.Idle()) return 1;
    const COperand &src = in[0], &d = in[1];
    const bool supp = Suppressed(in, {0, 1});
    const Raw raw = ReadRaw(in.plc, src);
    const bool srcLong = LongIn(src, raw.kind);
    // A non-finite float source raises overflow unless the instruction is suppressed.
    if (!srcLong && IsNonFinite(FloatFromBits(raw.bits))) in.st.OverflowUnless(supp);
    const bool ffp = in.FunctionFileGroup();
    bool overflow = false;
    double f = 0;

    if (DestClass(d) == Dest::Long) {
        uint32_t bits = raw.bits;
        double n;
        if (!srcLong) {
            // A float source is rounded with AwayHalf before negation, so the long result is a
            // whole number.
            const double g = AwayHalf(FloatFromBits(raw.bits));
            bits = static_cast<uint32_t>(TruncInt32(g));
            n = -g;
        } else {
            n = -static_cast<double>(LongValue(raw.bits));
        }
        // The result is the two's-complement negation of the bits. For example, INT32_MIN gives n
        // = 2147483648, which is out of range, and out wraps back to INT32_MIN unless the
        // function-file group saturates it to INT32_MAX.
        uint32_t out = 0u - bits;
        f = ToSingle(n);
        if (CmpEqual(n, 0.0) || CmpWithin(n, INT32_MIN, INT32_MAX)) {
            in.st.SetV(false);
        } else {
            in.st.OverflowUnless(supp);
            overflow = !supp;
            if (ffp) {
                if (CmpGreater(n, 0.0)) {
                    out = LongBits(INT32_MAX);
                    f = ToSingle(INT32_MAX);
                } else if (CmpLess(n, 0.0)) {
                    out = LongBits(INT32_MIN);
                    f = ToSingle(INT32_MIN);
                }
            }
        }
        in.plc.WriteLong(d, out);
    } else {
        uint32_t bits;
        float value;
        if (srcLong) {
            // A long source is negated as long bits, and the result kind is marked long.
            bits = 0u - raw.bits;
            in.plc.SetResultKind(KIND_LONG);
            value = ToSingle(LongValue(bits));
        } else {
            // A float is negated by flipping its sign bit, but zero stays +0.0 rather than
            // becoming -0.0.
            bits = raw.bits == 0 ? 0 : (raw.bits ^ 0x80000000u);
            value = FloatFromBits(bits);
        }
        f = value;
        const bool srcNegative = srcLong ? LongValue(raw.bits) < 0 : CmpLess(FloatFromBits(raw.bits), 0.0);
        switch (DestClass(d)) {
            case Dest::Stack:
                in.plc.SetResultKind(srcLong ? KIND_LONG : KIND_FLOAT);
                break;
            case Dest::Float:
                bits = BitsFromFloat(value);
                // A negated long that a single cannot hold becomes infinity, with ±1 used only for
                // the flags.
                if (!FitsSingle(value)) {
                    in.st.OverflowUnless(supp);
                    overflow = !supp;
                    bits = kInfinityBits;
                    f = CmpLess(value, 0.0) ? -1.0 : 1.0;
                }
                break;
            default: {
                float fr = RoundHalfAwaySingle(value);
                bits = BitsFromFloat(value);
                if (!CmpWithin(fr, -32768.0, 32767.0)) {
                    in.st.OverflowUnless(supp);
                    overflow = !supp;
                    if (ffp || !in.st.Wraps()) {
                        // Saturation follows the source's sign, so a source of -40000 stores
                        // 32767.
                        fr = srcNegative ? 32767.0f : -32768.0f;
                        bits = BitsFromFloat(fr);
                    }
                }
                f = fr;
                break;
            }
        }
        WriteBits(in.plc, d, bits);
    }
    in.st.ZeroSign(f);
    in.st.SetC(false);
    // V ends equal to overflow, which is set only for out-of-range results that are not
    // suppressed.
    in.st.SetV(overflow);
    return 1;
}

int ExecSquareRoot(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    if (in.Idle()) return 1;
    const COperand &src = in[0], &d = in[1];
    const bool supp = Suppressed(in, {0, 1});
    const Raw raw = ReadRaw(in.plc, src);
    // A long source is converted to a single; any other source's bits are read as a float.
    const float x = LongIn(src, raw.kind) ? ToSingle(LongValue(raw.bits)) : FloatFromBits(raw.bits);
    if (IsNonFinite(x) && !supp) in.st.Overflow();
    // The flags are cleared first; Z and C are set again after the store.
    in.st.SetV(false);
    in.st.SetC(false);
    in.st.SetS(false);
    in.st.SetZ(false);
    const bool ffp = in.FunctionFileGroup();
    uint32_t bits = 0;
    double f = 0.0;
    const Dest dc = DestClass(d);
    // A zero input leaves bits and f at 0 for every destination.
    if (!CmpEqual(x, 0.0)) {
        // The root is taken of the absolute value, so -9 gives 3.
        const double s = std::sqrt(std::fabs(static_cast<double>(x)));
        switch (dc) {
            case Dest::Long: {
                // Compared as a number: a root beyond 64 bits is above the range too.
                const double t = std::trunc(s + 0.5);
                bits = static_cast<uint32_t>(TruncInt32(t));
                f = ToSingle(t);
                if (CmpGreater(t, INT32_MAX)) {
                    in.st.OverflowUnless(supp);
                    bits = LongBits(INT32_MAX);
                    // This f serves only the flags; the stored value is INT32_MAX.
                    f = 2147483648.0;
                }
                break;
            }
            case Dest::Stack:
                bits = TypeUnaryResult(in.plc, src, raw.kind, s);
                f = ToSingle(s);
                break;
            case Dest::Float: {
                const float v = ToSingle(s);
                bits = BitsFromFloat(v);
                f = v;
                if (!FitsSingle(v)) {
                    in.st.OverflowUnless(supp);
                    bits = kInfinityBits;
                    f = MathInfinity();
                }
                break;
            }
            case Dest::Word: {
                float v = RoundHalfAwaySingle(ToSingle(s));
                if (CmpGreater(v, 32767.0)) {
                    in.st.OverflowUnless(supp);
                    // The root saturates at 32767 in the function-file group, or while the status
                    // does not wrap.
                    if (ffp || !in.st.Wraps()) v = 32767.0f;
                }
                bits = BitsFromFloat(v);
                f = v;
                break;
            }
        }
    }
    StoreByFileType(in.plc, d, bits);
    in.st.SetZ(CmpEqual(f, 0.0));
    // C marks a zero or negative non-float source going to a long or word destination.
    in.st.SetC(!FloatIn(src, raw.kind) && dc != Dest::Float && dc != Dest::Stack && CmpLessEqual(x, 0.0));
    return 1;
}

}  // namespace engine
