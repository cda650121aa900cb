// Compute block, floating-point functions, scale with parameters, byte swap and the
// processor word.
#include <cmath>

#include "engine/exec_data.h"
#include "engine/opcode_info.h"
#include "image/fault_index.h"

namespace engine {

using image::ExecFrame;
using image::FAULT_BAD_OPCODE;
using image::FT_LONG;

using namespace engine::data;

namespace {

// Instructions that change the running frame or the program flow; inside a compute
// block they would leave the block's code behind.
bool IsFlowOpcode(uint8_t op) {
    // True only for the eight listed opcodes. Any other byte, including one outside the opcode
    // table, returns false here, so ExecComputeBlock checks the table range on its own.
    switch (op) {
        case 0x08:  // master control
        case 0x09:  // return
        case 0x0B:  // temporary end
        case 0x0C:  // end of file
        case 0x15:  // call
        case 0x16:  // jump
        case 0x1F:  // suspend
        case 0x3B:  // label
            return true;
        default:
            return false;
    }
}

// Chooses how OneSource handles domain errors and fits the result to each destination class:
// Checked fits with limits, Plain never flags overflow, Log and Log10 reject non-positive sources,
// Arc checks the [-1, 1] domain, and Abs has its own limits.
enum class Profile { Checked, Plain, Log, Log10, Arc, Abs };

struct Function {
    double (*fn)(double);
    bool suppression;             // does S:34 bit 2 with a float operand silence this member?
    bool flagsWhenNotSuppressed;  // Z and S: unless suppressed, else unless S:34 bit 2
    Profile profile;
    // Set only for RadToDeg: its long result clears C, and its 16-bit overflow is flagged even
    // when suppressed.
    bool radToDeg = false;
};

double Ln(double x) { return std::log(x); }
double Lg(double x) { return std::log10(x); }
double Acos(double x) { return std::acos(x); }
double Asin(double x) { return std::asin(x); }
double Atan(double x) { return std::atan(x); }
double Cos(double x) { return std::cos(x); }
double Sin(double x) { return std::sin(x); }
double Tan(double x) { return std::tan(x); }
// Degrees are multiplied by kDegreeFactor to give radians, and RadToDeg divides by the same
// factor, so each is the inverse of the other.
double DegToRad(double x) { return x * kDegreeFactor; }
double RadToDeg(double x) { return x / kDegreeFactor; }
double Abs(double x) { return std::fabs(x); }

// Fits y into a 16-bit word by the checked profile: the value to store and the value for
// the flags.
Fit CheckedWord(Instr& in, float f, bool supp) {
    // FitWord receives whether f is negative, the suppression, and the negation of Wraps, which is
    // the flag passed as the third argument in every call here.
    return FitWord(f, CmpLess(f, 0.0), supp, !in.st.Wraps(), in.st);
}

// Reads one source, screens it by the profile, computes in double and rounds to single. It then
// fits the result to the destination class (long, float, stack or word), writes it with WriteLong
// for a long destination and WriteFloat for any other, and sets Z and S from fit.f.
int OneSource(CExecContext& cx, const Operands& ops, const Function& fn) {
    Instr in(cx, ops);
    // Only a false rung stops it, so the function also runs during prescan.
    if (in.RungFalse()) return 1;
    const COperand &src = in[0], &d = in[1];
    // A member whose suppression field is false never suppresses, even with S:34 bit 2 set and
    // float operands.
    const bool supp = fn.suppression && Suppressed(in, {0, 1});
    const Raw raw = ReadRaw(in.plc, src);
    const Slots sl = SplitValue(src, raw);
    const Dest dc = DestClass(d);

    const bool isLog = fn.profile == Profile::Log || fn.profile == Profile::Log10;
    // The pattern test catches zero and anything with the sign bit set: negative floats, negative
    // zero and negative long integers. Each returns early with a limit per destination (the stack
    // and float destinations get kNaNPattern), leaving Z and S untouched.
    if (isLog && (raw.bits == 0 || (raw.bits & 0x80000000u) != 0)) {
        in.st.OverflowUnless(supp);
        switch (dc) {
            case Dest::Long:
                in.plc.WriteLong(d, LongBits(INT32_MAX));
                break;
            case Dest::Word:
                WriteBits(in.plc, d, BitsFromFloat(32767.0f));
                break;
            default:
                WriteBits(in.plc, d, kNaNPattern);
                break;
        }
        return 1;
    }
    in.st.CheckInput(sl.f);
    const double x = sl.Value();
    const double y = fn.fn(x);
    // fit starts as the single-precision result, with f as its flag value; the branches below
    // replace one part or both.
    const float f = ToSingle(y);
    Fit fit{BitsFromFloat(f), f};

    // A non-finite source that passed the sign test. A long destination stores INT32_MAX, or -1
    // for Log10 when the status wraps. A word stores 32767, a float stores the math NaN, and a
    // stack destination gets the typed result.
    if (isLog && !std::isfinite(x)) {
        in.st.OverflowUnless(supp);
        if (dc == Dest::Stack) {
            fit.bits = TypeUnaryResult(in.plc, src, raw.kind, y);
        } else if (dc == Dest::Long) {
            if (fn.profile == Profile::Log10 && in.st.Wraps()) {
                fit = {LongBits(-1), -1.0};
            } else {
                // The flag value 2147483648.0 is positive and non-zero, so Z and S end up cleared
                // for this limit.
                fit = {LongBits(INT32_MAX), 2147483648.0};
            }
        } else if (dc == Dest::Word) {
            fit = {BitsFromFloat(32767.0f), 32767.0};
        } else {
            fit = {kMathNaNBits, MathNaN()};
        }
    } else if (dc == Dest::Stack) {
        // A stack destination takes its pattern and kind from the source's class through
        // TypeUnaryResult, which also records the kind for the next pop.
        fit.bits = TypeUnaryResult(in.plc, src, raw.kind, y);
    } else if (fn.profile == Profile::Arc) {
        // NaN fails the domain test as well as values beyond ±1.
        const bool inDomain = !std::isnan(x) && x >= -1.0 && x <= 1.0;
        if (!inDomain)
            in.st.OverflowUnless(supp);
        else
            in.st.SetV(false);
        switch (dc) {
            case Dest::Long:
                if (!inDomain)
                    fit = in.st.Wraps() ? Fit{LongBits(-1), -1.0} : Fit{LongBits(INT32_MAX), 2147483648.0};
                else
                    fit = {LongBits(RoundInt32(y)), static_cast<double>(RoundInt32(y))};
                break;
            case Dest::Word:
                if (!inDomain)
                    fit = in.st.Wraps() ? Fit{BitsFromFloat(-1.0f), -1.0}
                                        : Fit{BitsFromFloat(32767.0f), 32767.0};
                else
                    fit.f = RoundHalfAwaySingle(f);
                break;
            default:
                if (!inDomain) fit = {kNaNPattern, FloatFromBits(kNaNPattern)};
                break;
        }
    } else if (fn.profile == Profile::Abs) {
        switch (dc) {
            case Dest::Long:
                if (!std::isfinite(x)) {
                    in.st.OverflowUnless(supp);
                    fit = {LongBits(INT32_MAX), 2147483648.0};
                } else {
                    // Compared as a number: a value beyond 64 bits is above the range too.
                    const double t = std::trunc(AwayHalf(y));
                    // For example y = 2147483648.6 gives t = 2147483649, which is above INT32_MAX.
                    // V is set, and INT32_MAX replaces the truncated pattern unless the status
                    // wraps.
                    fit = {static_cast<uint32_t>(TruncInt32(t)), ToSingle(t)};
                    if (CmpNotEqual(t, 0.0) && CmpGreater(t, INT32_MAX)) {
                        in.st.OverflowUnless(supp);
                        if (!in.st.Wraps()) fit = {LongBits(INT32_MAX), 2147483648.0};
                    } else {
                        in.st.SetV(false);
                    }
                }
                break;
            case Dest::Word: {
                // Only the upper limit is tested, since fabs never gives a negative. A source of
                // -32767.6 rounds to 32768 and exceeds it.
                const float fr = RoundHalfAwaySingle(f);
                fit.f = fr;
                if (CmpGreater(fr, 32767.0)) {
                    if (in.FunctionFileGroup()) {
                        in.st.Overflow();  // even when suppressed
                        if (!in.st.Wraps()) fit = {BitsFromFloat(32767.0f), 32767.0};
                    } else if (x == -32768.0) {
                        fit.bits = BitsFromFloat(-32768.0f);  // stored as it was, no flag
                    } else {
                        if (!in.st.Wraps()) fit = {BitsFromFloat(32767.0f), 32767.0};
                        in.st.OverflowUnless(supp);
                    }
                }
                break;
            }
            default:
                // An infinite source, or a result above kSingleMax, stores kInfinityBits with a
                // flag value of 1.0, so Z and S clear.
                if (!std::isfinite(x) || CmpGreater(f, kSingleMax)) {
                    in.st.OverflowUnless(supp);
                    fit = {kInfinityBits, 1.0};
                } else {
                    in.st.SetV(false);
                }
                break;
        }
    } else if (fn.profile == Profile::Plain) {
        // Plain profile: no overflow test at all. A long destination stores y rounded, and a word
        // stores the unrounded pattern with a rounded flag value.
        if (dc == Dest::Long) {
            const int32_t v = RoundInt32(y);
            fit = {LongBits(v), static_cast<double>(v)};
        } else if (dc == Dest::Word) {
            fit.f = RoundHalfAwaySingle(f);
        }
    } else {
        // Checked profile (logarithms of finite sources included).
        switch (dc) {
            case Dest::Long:
                fit = FitLong(y, supp, !in.st.Wraps(), in.st);
                if (fn.radToDeg) in.st.SetC(false);
                break;
            case Dest::Word:
                fit = CheckedWord(in, f, supp);
                // Its 16-bit overflow is reported even when suppressed.
                if (fn.radToDeg && !CmpWithin(RoundHalfAwaySingle(f), -32768.0, 32767.0)) in.st.Overflow();
                break;
            default: {
                // over marks a non-zero result beyond single range. When not suppressed, the flag
                // value becomes MathInfinity whatever FitFloat chose.
                const bool over = CmpNotEqual(y, 0.0) && !FitsSingle(y);
                fit = FitFloat(y, supp, false, in.st);
                if (over && !supp) fit.f = MathInfinity();
                break;
            }
        }
    }

    if (dc == Dest::Long)
        in.plc.WriteLong(d, fit.bits);
    else
        WriteBits(in.plc, d, fit.bits);
    // Members without flagsWhenNotSuppressed drop Z and S whenever S:34 bit 2 is set, even with
    // integer operands; the others drop them only under full suppression.
    const bool flagsOff = fn.flagsWhenNotSuppressed ? supp : in.st.FloatFlagsOff();
    in.st.ZeroSignUnless(flagsOff, fit.f);
    return 1;
}

}  // namespace

// The block walks its own code: the frame moves from its opcode through its nested
// instructions, each run from the code alone, to the byte after its closer.
int ExecComputeBlock(CExecContext& cx, const Operands& ops) {
    // A null code pointer gives a size of 0, so the first pass faults at the bounds test.
    CEmuPlc& plc = *cx.m_plc;
    ExecFrame* const frame = cx.m_frame;
    const uint8_t* const code = frame->m_code;
    const int32_t size = code ? frame->m_codesize : 0;
    // m_ip is placed one past ops.At(), and every step below moves that shared frame pointer.
    frame->m_ip = ops.At() + 1;
    // The parameter stack starts empty for each block.
    plc.ClearParamStack();
    // A block inside the block is run in this same loop (it empties the stack and ends at its
    // own closing byte), so the depth of nesting in a program file costs no machine stack.
    uint32_t nested = 0;
    for (;;) {
        if (frame->m_ip < 0 || frame->m_ip >= size) {
            // Ran off the code without the closing byte: the program cannot go on past it.
            plc.RaiseMajorFault(FAULT_BAD_OPCODE);
            plc.m_endofprogram = 1;
            // kFrameMoved is ORed in because m_ip has already been moved past the block or to the
            // fault point.
            return 1 | kFrameMoved;
        }
        const uint8_t op = code[frame->m_ip];
        // A closer steps past itself. It ends the walk only at depth 0; a nested closer just
        // lowers the depth.
        if (op == engine::kOpComputeBlockEnd) {
            frame->m_ip += 1;
            if (nested == 0) return 1 | kFrameMoved;
            --nested;
            continue;
        }
        // A nested opener clears the stack and raises the depth instead of recursing.
        if (op == engine::kOpComputeBlock) {
            frame->m_ip += 1;
            plc.ClearParamStack();
            ++nested;
            continue;
        }
        // A byte outside the opcode table, or any flow opcode, raises a major fault, and the walk
        // then carries on.
        if (op >= engine::kOpcodeCount || IsFlowOpcode(op)) {
            plc.RaiseMajorFault(FAULT_BAD_OPCODE);
            // The fault routine cleared it: step over the byte as an invalid opcode does.
            frame->m_ip += 1;
            continue;
        }
        // This loop does not advance m_ip for an ordinary instruction, so each pass needs
        // ExecuteFromCode to move past the instruction it runs.
        ExecuteFromCode(cx);
    }
}

int ExecNaturalLog(CExecContext& cx, const Operands& ops) {
    // The member settings differ per function. ArcSin may suppress, but its Z and S follow
    // FloatFlagsOff. ArcTan, Cos and Sin never suppress and use the Plain profile.
    return OneSource(cx, ops, {Ln, true, true, Profile::Log});
}
int ExecLog10(CExecContext& cx, const Operands& ops) {
    return OneSource(cx, ops, {Lg, true, true, Profile::Log10});
}
int ExecArcCos(CExecContext& cx, const Operands& ops) {
    return OneSource(cx, ops, {Acos, true, true, Profile::Arc});
}
int ExecArcSin(CExecContext& cx, const Operands& ops) {
    return OneSource(cx, ops, {Asin, true, false, Profile::Arc});
}
int ExecArcTan(CExecContext& cx, const Operands& ops) {
    return OneSource(cx, ops, {Atan, false, false, Profile::Plain});
}
int ExecCos(CExecContext& cx, const Operands& ops) {
    return OneSource(cx, ops, {Cos, false, false, Profile::Plain});
}
int ExecSin(CExecContext& cx, const Operands& ops) {
    return OneSource(cx, ops, {Sin, false, false, Profile::Plain});
}
int ExecTan(CExecContext& cx, const Operands& ops) {
    return OneSource(cx, ops, {Tan, true, false, Profile::Checked});
}
int ExecDegToRad(CExecContext& cx, const Operands& ops) {
    return OneSource(cx, ops, {DegToRad, true, false, Profile::Checked});
}
int ExecRadToDeg(CExecContext& cx, const Operands& ops) {
    return OneSource(cx, ops, {RadToDeg, true, false, Profile::Checked, true});
}
int ExecAbs(CExecContext& cx, const Operands& ops) {
    return OneSource(cx, ops, {Abs, true, true, Profile::Abs});
}

// Raises the base to the exponent, with both inputs read through ReadTwoInputs, so two popped
// values arrive with the deeper one as the base.
int ExecPower(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    if (in.RungFalse()) return 1;
    const COperand &base = in[0], &expo = in[1], &d = in[2];
    const TwoInputs in2 = ReadTwoInputs(in, 0, 1);
    const Raw &rb = in2.ra, &re = in2.rb;
    const Slots &s1 = in2.s1, &s2 = in2.s2;
    const double x = s1.Value(), e = s2.Value();
    const bool supp = Suppressed(in, {0, 1, 2});
    // A negative base with a fractional exponent is computed on |x| and flagged; for example
    // (-8)^0.5 gives about 2.83.
    const bool negFraction = !CmpGreaterEqual(x, 0.0) && std::trunc(e) != e;
    double y;
    if (!negFraction) {
        y = std::pow(x, e);
    } else {
        y = std::pow(std::fabs(x), e);
        in.st.OverflowUnless(supp);
    }
    const float f = ToSingle(y);
    in.st.SetV(false);
    in.st.SetC(false);
    const Dest dc = DestClass(d);
    Fit fit{BitsFromFloat(f), f};
    // Zero to the power zero stores a limit per destination: INT32_MAX for a long, the math NaN
    // for a float, and 32767 for a word or stack destination.
    if (CmpEqual(x, 0.0) && CmpEqual(e, 0.0)) {
        in.st.OverflowUnless(supp);
        if (dc == Dest::Long)
            fit = {LongBits(INT32_MAX), 2147483648.0};
        else if (dc == Dest::Float)
            fit = {kMathNaNBits, MathNaN()};
        else
            fit = {BitsFromFloat(32767.0f), 32767.0};
    } else {
        switch (dc) {
            case Dest::Long:
                fit = FitLong(y, supp, !in.st.Wraps(), in.st);
                break;
            case Dest::Float:
                fit = FitFloat(y, supp, true, in.st);
                break;
            case Dest::Stack:
                fit.bits = TypeBinaryResult(in.plc, base, expo, rb.kind, re.kind, y);
                // A stack destination raises the negative-fraction overflow again after the flags
                // were cleared above.
                if (negFraction) in.st.OverflowUnless(supp);
                break;
            case Dest::Word:
                fit = CheckedWord(in, f, supp);
                break;
        }
    }
    // Any long destination is written with WriteLong, and any other with WriteFloat.
    StoreByLong(in.plc, d, fit.bits);
    in.st.ZeroSignUnless(supp, fit.f);
    return 1;
}

int ExecScaleParams(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    if (in.RungFalse()) return 1;
    float v[5];
    for (int i = 0; i < 5; ++i) {
        const Raw r = ReadRaw(in.plc, in[i]);
        v[i] = in[i].IsLong() ? ToSingle(LongValue(r.bits)) : FloatFromBits(r.bits);
    }
    const double input = v[0], inMin = v[1], inMax = v[2], outMin = v[3], outMax = v[4];
    double rate = 0.0;
    // Equal output limits leave the rate at 0, so the result is outMin. Equal input limits with
    // different outputs set V, and the double division by zero gives an infinite or NaN rate.
    if (!CmpEqual(outMax, outMin)) {
        rate = (outMax - outMin) / (inMax - inMin);
        if (CmpEqual(inMax, inMin)) in.st.Overflow();
    }
    const double value = (input - inMin) * rate + outMin;
    const COperand& d = in[5];
    // Only a long-file data address stores the truncated int32; every other destination gets the
    // single-precision value.
    if (d.GetFileType() == FT_LONG && d.IsDataAddress())
        in.plc.WriteLong(d, LongBits(TruncInt32(value)));
    else
        WriteBits(in.plc, d, BitsFromFloat(ToSingle(value)));
    return 1;
}

int ExecSwapBytes(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    if (in.RungFalse()) return 1;
    // The count is taken as unsigned, so a word of 0xFFFF means 65535 words.
    const uint32_t words = static_cast<uint16_t>(in.plc.ReadWord(in[1]));
    // The words are resolved as a checked block of whole elements of the element's file,
    // so a count that runs past the file faults instead of swapping beyond it.
    uint32_t usable = 0;
    uint16_t* p = ResolveWords(in.plc, in[0], words, &usable);
    for (uint32_t i = 0; i < words && i < usable; ++i)
        p[i] = static_cast<uint16_t>((p[i] >> 8) | (p[i] << 8));
    return 1;
}

int ExecReadProcessorWord(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    if (in.Idle()) return 1;
    const double s = NumberOf(in[0], ReadRaw(in.plc, in[0]));
    // Selectors other than 0 read as 0.
    const uint32_t value = CmpEqual(s, 0.0) ? in.plc.GetProcessorWord() : 0u;
    // The value is always written as a long, whether it is the processor word or 0.
    in.plc.WriteLong(in[1], value);
    return 1;
}

}  // namespace engine
