// Executors of the special functions: timed interrupt and interrupt-enable masks, the
// function-file and fixed-controller high-speed counters, pulse outputs, clock stamps, the ramp,
// the bit-file compare and the block transfer.
#include "engine/exec_data.h"
#include "engine/scan.h"
#include "image/status_bits.h"

namespace engine {

using image::FAULT_HSC_PRESETS;
using image::FAULT_PTO_ERROR;
using image::FAULT_PWM_ERROR;
using image::FT_COUNTER;
using image::FT_EII;
using image::FT_HSC;
using image::FT_PTO;
using image::FT_PTOX;
using image::FT_PWM;
using image::FT_PWMX;
using image::FT_STI;
using image::kS2TimedEnabled;
using image::kS33ScanToggle;

using namespace engine::data;

namespace {

// Element n of a function file: n elements of its type's size after the start of its buffer;
// null when the station lacks the file or the file is too short to hold the element.
uint16_t* FunctionElement(CEmuPlc& p, int32_t type, uint32_t n) {
    std::vector<uint16_t>* buf = p.FunctionBuffer(0, type);
    const int32_t words = COperand::TypeWordSize(type);
    if (!buf || words <= 0) return nullptr;
    const std::size_t first = static_cast<std::size_t>(n) * static_cast<std::size_t>(words);
    if (buf->size() < first + static_cast<std::size_t>(words)) return nullptr;
    return buf->data() + first;
}

void SetBits(uint16_t& w, uint16_t bits, bool on) {
    w = on ? static_cast<uint16_t>(w | bits) : static_cast<uint16_t>(w & ~bits);
}

// A value for a counter's 32-bit words: a long source's 32 bits, any other the value truncated,
// cut to 16 bits and zero-extended.
uint32_t CounterLong(CEmuPlc& p, const COperand& op) {
    const Raw r = ReadRaw(p, op);
    if (LongIn(op, r.kind)) return r.bits;
    return static_cast<uint16_t>(TruncInt32(engine::FloatFromBits(r.bits)));
}
// A value for a counter's 16-bit words.
uint16_t CounterWord(CEmuPlc& p, const COperand& op) {
    const Raw r = ReadRaw(p, op);
    if (LongIn(op, r.kind)) return static_cast<uint16_t>(r.bits);
    return static_cast<uint16_t>(TruncInt32(engine::FloatFromBits(r.bits)));
}

// --- timed interrupt and masks ---

constexpr uint16_t kUie = 0x0002;  // word 2 of STI, HSC and EII elements
constexpr uint16_t kTie = 0x0010;  // word 2 of STI

// The element each bit of an interrupt-enable mask names, bit 0 first.
struct MaskTarget {
    int32_t type;
    uint32_t element;
};
constexpr MaskTarget kMaskTargets[] = {{FT_STI, 0}, {FT_HSC, 1}, {FT_EII, 3}, {FT_EII, 2},
                                       {FT_HSC, 0}, {FT_EII, 1}, {FT_EII, 0}};

// Acts whatever the rung and also in prescan.
int InterruptMask(CExecContext& cx, const Operands& ops, bool enable) {
    const uint16_t mask = WordValue(cx, ops, 0);
    for (uint32_t bit = 0; bit < std::size(kMaskTargets); ++bit) {
        if (!(mask & (1u << bit))) continue;
        if (uint16_t* e = FunctionElement(cx.Plc(), kMaskTargets[bit].type, kMaskTargets[bit].element))
            SetBits(e[2], kUie, enable);
    }
    return 1;
}

// The counter operand of the counter-file instructions and the element operand of the pulse
// outputs are read but name no element: these instructions work on element 0 of their file.
constexpr uint32_t kOperandElement = 0;

// --- pulse outputs ---

struct PulseOutput {
    int32_t type, typeOn3000;
    int fault;
    uint16_t keepOnError;            // word 1 bits kept when the output is wrong for the processor
    uint16_t trueRung;               // word 1 bits set on a true rung
    bool carryOn;                    // a cleared fault lets the instruction go on
    uint8_t zero[4], zeroOn3000[4];  // status words zeroed on error (0 ends the list)
};
constexpr PulseOutput kPto{FT_PTO, FT_PTOX, FAULT_PTO_ERROR, 0x7830,
                           0x8101, false,   {4, 8, 9, 0},    {5, 6, 11, 12}};
constexpr PulseOutput kPwm{FT_PWM, FT_PWMX, FAULT_PWM_ERROR, 0x7EB1,
                           0x8100, true,    {4, 6, 0, 0},    {5, 6, 8, 0}};

// Whether the processor has the output OUT names.
bool OutputMissing(const CEmuPlc& p, uint16_t out) {
    if (p.Is3000()) return out < 2 || out > 4;
    if (p.Is2800()) return out != 2;
    if (p.Is2700() || p.Is3100()) return out != 2 && out != 3;
    return false;
}

int Pulse(CExecContext& cx, const Operands& ops, const PulseOutput& kind) {
    WordValue(cx, ops, 0);
    CEmuPlc& p = cx.Plc();
    const bool is3000 = p.Is3000() != 0;
    uint16_t* e = FunctionElement(p, is3000 ? kind.typeOn3000 : kind.type, kOperandElement);
    if (!e) return 1;
    if (OutputMissing(p, e[0])) {
        e[1] = static_cast<uint16_t>((e[1] & kind.keepOnError) | 0x0080);
        e[2] = 0xFFFF;  // ER = -1
        for (uint8_t w : is3000 ? kind.zeroOn3000 : kind.zero)
            if (w) e[w] = 0;
        p.RaiseMajorFault(kind.fault);
        if (!kind.carryOn) return 1;
    }
    if (cx.Prescan() || !cx.RungIn()) {
        e[1] = 0;
        e[2] = 0;
    } else {
        e[1] |= kind.trueRung;
    }
    return 1;
}

// --- fixed-controller counter ---

constexpr uint16_t kCu = 0x8000, kGate = 0x4000, kDn = 0x2000, kOv = 0x1000, kUn = 0x0800, kUa = 0x0400,
                   kHp = 0x0200, kLp = 0x0100, kIv = 0x0080, kIn = 0x0040, kIl = 0x0010, kPe = 0x0008,
                   kLs = 0x0004;
constexpr int32_t kCounterInterruptFile = 4;

// Words of the counter element: control, PRE, ACC.
int16_t Pre(const uint16_t* c) { return static_cast<int16_t>(c[1]); }
int16_t Acc(const uint16_t* c) { return static_cast<int16_t>(c[2]); }

// Runs the counter interrupt: file 4 from its first rung in the current frame, so the rest of
// the interrupted file is not run in this scan. The frame moved.
int StartCounterInterrupt(CExecContext& cx) {
    StartProgramFile(cx.Plc(), kCounterInterruptFile);
    return kFrameMoved;
}

// A rung condition false: null, the operands unread; else the counter element.
uint16_t* FixedCounter(CExecContext& cx, const Operands& ops) {
    if (!cx.RungIn()) return nullptr;
    return Words(cx, ops, 0, 3);
}

// --- ramp ---

constexpr uint16_t kRampEnabled = 0x8000, kRampTiming = 0x4000, kRampDone = 0x2000, kRampActive = 0x1000;

double RampValue(int curve, double start, double end, uint16_t e, uint16_t t) {
    if (t == 0) return 0.0;  // done at once: nothing to interpolate over
    const double d = end - start;
    const double x = static_cast<double>(e) / t;
    const double rest = static_cast<double>(t - e) / t;
    switch (curve) {
        case 0:
            return start + d * e / t;
        case 1:
            return start + d * x * x;
        case 2:
            return start + d * (1.0 - rest * rest);
        case 3:
            if (e <= t / 2) return start + 2.0 * d * x * x;
            return start + d * (1.0 - 2.0 * rest * rest);
        default:
            return 0.0;
    }
}

// --- bit-file compare ---

constexpr uint16_t kCtlEN = 0x8000, kCtlDN = 0x2000, kCtlER = 0x0800, kCtlIN = 0x0200, kCtlFD = 0x0100;

int BitFileCompare(CExecContext& cx, const Operands& ops, bool copy) {
    CEmuPlc& p = cx.Plc();
    StatusWords(p).SetWord(engine::kWordIndex, 0);
    const COperand& ctlOp = ops[0];
    uint32_t usable = 0;
    uint16_t* c = ResolveWords(p, ctlOp, 6, &usable);
    if (usable < 6) c = p.m_dummy;
    uint16_t* r = c + 3;  // the result control follows the compare control
    if (!cx.RungIn()) {
        if (c[0] & kCtlDN) {
            c[2] = 0;
            r[0] &= static_cast<uint16_t>(~kCtlDN);
            r[2] = 0;
        }
        c[0] &= static_cast<uint16_t>(~(kCtlEN | kCtlDN | kCtlFD));
        return 1;
    }
    if (c[0] & kCtlEN) return 1;
    c[0] |= kCtlEN;
    if (c[0] & kCtlDN) return 1;
    c[0] &= static_cast<uint16_t>(~(kCtlFD | kCtlER));
    const int16_t len = static_cast<int16_t>(c[1]);
    const int16_t pos = static_cast<int16_t>(c[2]);
    if (len < 1 || pos < 0) {
        c[0] |= kCtlER;
        return 1;
    }
    if (r[0] & kCtlDN) {
        r[0] = 0;
        r[2] = 0;
    }
    // Both bit files as blocks of the words LEN bits need, so no bit is read past its file.
    const uint32_t words = (static_cast<uint32_t>(len) + 15) / 16;
    const COperand &srcOp = ops[1], &refOp = ops[2], &resOp = ops[3];
    uint32_t srcWords = 0, refWords = 0;
    const uint16_t* src = ResolveWords(p, srcOp, words, &srcWords);
    uint16_t* ref = ResolveWords(p, refOp, words, &refWords);
    int32_t bit = pos;
    for (; bit < len; ++bit) {
        const uint32_t w = static_cast<uint32_t>(bit) / 16;
        if (w >= srcWords || w >= refWords) break;  // a block that faulted: nothing more to read
        const uint16_t mask = static_cast<uint16_t>(1u << (bit % 16));
        if ((src[w] ^ ref[w]) & mask) {
            c[2] = static_cast<uint16_t>(bit);
            c[0] |= kCtlFD;
            if (copy) ref[w] = static_cast<uint16_t>((ref[w] & ~mask) | (src[w] & mask));
            const int16_t rlen = static_cast<int16_t>(r[1]);
            const int16_t rpos = static_cast<int16_t>(r[2]);
            // A result POS at or past its LEN would never meet it: the walk stops with ER.
            if (rlen < 1 || rpos < 0 || rpos >= rlen) {
                c[0] |= kCtlER;
                break;
            }
            uint16_t* slot = p.ResolveAtOffset(resOp, rpos);
            if (resOp.IsLong())
                Write32(slot, static_cast<uint32_t>(bit));
            else
                slot[0] = static_cast<uint16_t>(bit);
            r[2] = static_cast<uint16_t>(rpos + 1);
            if (rpos + 1 == rlen) {
                r[0] |= kCtlDN;
                return 1;
            }
        }
        if (c[0] & kCtlIN) {
            ++bit;
            break;
        }
    }
    c[2] = static_cast<uint16_t>(bit);
    if (bit >= len) {
        c[0] |= kCtlDN;
        c[2] = static_cast<uint16_t>(len);
    }
    return 1;
}

// --- block transfer ---

constexpr uint16_t kBtEN = 0x8000, kBtST = 0x4000, kBtDN = 0x2000, kBtCO = 0x0800;

int BlockTransfer(CExecContext& cx, const Operands& ops) {
    uint16_t& w = *Words(cx, ops, 0, 1);
    if (cx.RungIn()) {
        if (!(w & kBtEN)) {
            w = static_cast<uint16_t>((w | kBtEN | kBtST) & ~kBtDN);
        } else if (!(w & kBtDN)) {
            w = static_cast<uint16_t>((w | kBtDN) & ~kBtST);
        } else if (w & kBtCO) {
            w = static_cast<uint16_t>((w | kBtST) & ~kBtDN);
        }
        return 1;
    }
    w &= static_cast<uint16_t>(~kBtEN);
    if (w & kBtST)
        w = static_cast<uint16_t>((w | kBtDN) & ~kBtST);
    else if ((w & kBtCO) && (w & kBtDN))
        w = static_cast<uint16_t>((w | kBtST) & ~kBtDN);
    else
        w &= static_cast<uint16_t>(~(kBtST | kBtDN));
    return 1;
}

}  // namespace

// --- timed interrupt in the status file ---

int ExecStiDisable(CExecContext& cx, const Operands& ops) {
    if (cx.RungIn()) cx.Status(2) &= static_cast<uint16_t>(~kS2TimedEnabled);
    return 1;
}

int ExecStiEnable(CExecContext& cx, const Operands& ops) {
    if (cx.RungIn()) cx.Status(2) |= kS2TimedEnabled;
    return 1;
}

int ExecStiStart(CExecContext& cx, const Operands& ops) {
    if (cx.Prescan() || !cx.RungIn()) return 1;
    const uint16_t file = WordValue(cx, ops, 0);
    const uint16_t setPoint = WordValue(cx, ops, 1);
    engine::MathStatus s = StatusWords(cx.Plc());
    s.SetWord(31, file);
    s.SetWord(30, setPoint);
    s.SetBit(2, kS2TimedEnabled, true);
    return 1;
}

int ExecScanToggle57(CExecContext& cx, const Operands& ops) {
    if (cx.RungIn()) {
        engine::MathStatus s = StatusWords(cx.Plc());
        s.SetWord(33, static_cast<uint16_t>(s.Word(33) ^ kS33ScanToggle));
    }
    return 1;
}

// --- timed-interrupt function file and masks ---

int ExecLoadStiSpm(CExecContext& cx, const Operands& ops) {
    if (cx.Prescan() || !cx.RungIn()) return 1;
    const uint16_t setPoint = WordValue(cx, ops, 0);
    if (uint16_t* e = FunctionElement(cx.Plc(), FT_STI, 0)) {
        e[3] = setPoint;
        SetBits(e[2], kTie, setPoint != 0);
    }
    return 1;
}

int ExecClearUieA8(CExecContext& cx, const Operands& ops) { return InterruptMask(cx, ops, false); }
int ExecSetUieA9(CExecContext& cx, const Operands& ops) { return InterruptMask(cx, ops, true); }
int ExecClearUieAA(CExecContext& cx, const Operands& ops) { return InterruptMask(cx, ops, false); }

// --- function-file counters ---

int ExecHscFileLoad(CExecContext& cx, const Operands& ops) {
    if (!cx.RungIn()) return 1;
    WordValue(cx, ops, 0);
    CEmuPlc& p = cx.Plc();
    uint16_t* h = FunctionElement(p, FT_HSC, kOperandElement);
    if (!h) return 1;
    Write32(h + 7, CounterLong(p, ops[1]));  // HIP
    Write32(h + 9, CounterLong(p, ops[2]));  // LOP
    h[16] = CounterWord(p, ops[3]);          // HPO
    h[17] = CounterWord(p, ops[4]);          // LPO
    return 1;
}

int ExecHscFileSetAccum(CExecContext& cx, const Operands& ops) {
    if (!cx.RungIn()) return 1;
    WordValue(cx, ops, 0);
    CEmuPlc& p = cx.Plc();
    uint16_t* h = FunctionElement(p, FT_HSC, kOperandElement);
    if (!h) return 1;
    Write32(h + 5, CounterLong(p, ops[1]));  // ACC
    h[3] &= static_cast<uint16_t>(~0x3800);  // UF, OF, MD
    return 1;
}

// --- pulse outputs ---

int ExecPto(CExecContext& cx, const Operands& ops) { return Pulse(cx, ops, kPto); }
int ExecPwm(CExecContext& cx, const Operands& ops) { return Pulse(cx, ops, kPwm); }

// --- fixed-controller counter ---

int ExecFixedHsc(CExecContext& cx, const Operands& ops) {
    // The built-in counter is C5:0, resolved as any operand: a project without it faults.
    COperand op;
    op.SetAddress(FT_COUNTER, 5, 0, -1, -1);
    uint16_t* c = cx.Plc().ResolveOperandWords(op, 3);
    if (!cx.RungIn()) {
        c[0] &= static_cast<uint16_t>(~kCu);
        return 1;
    }
    c[0] |= kCu;
    if (Acc(c) < 0) c[0] |= kOv;
    if (Acc(c) >= Pre(c)) c[0] |= kDn;
    return 1;
}

int ExecHscPresetTest(CExecContext& cx, const Operands& ops) {
    if (!cx.RungIn()) return 1;
    const uint16_t mode = WordValue(cx, ops, 0);
    uint16_t* c = Words(cx, ops, 1, 3);
    CEmuPlc& p = cx.Plc();
    uint16_t& w = c[0];
    int moved = 0;  // kFrameMoved once the counter interrupt started
    if (mode <= 1) {
        if (Pre(c) < 1) p.RaiseMajorFault(FAULT_HSC_PRESETS);
        if (Pre(c) <= Acc(c)) {
            c[2] = 0;
            if (w & kLs) w |= kPe;
            if (w & kGate) {
                w = static_cast<uint16_t>((w & ~(kLp | kHp | kUn)) | kUa);
                moved = StartCounterInterrupt(cx);
            }
        }
        return 1 | moved;
    }
    if (mode > 7) return 1;
    const int16_t low = p.m_hsclowpreset;
    if (Pre(c) < low) p.RaiseMajorFault(FAULT_HSC_PRESETS);
    if (Pre(c) <= Acc(c) && (w & kGate)) {
        w = static_cast<uint16_t>((w & ~(kLp | kHp | kUn)) | kUa | kIn);
        moved = StartCounterInterrupt(cx);
    }
    if (Acc(c) <= low && (w & kGate)) {
        w = static_cast<uint16_t>((w & ~(kLp | kHp | kUa)) | kUn | kIv);
        moved = StartCounterInterrupt(cx);
    }
    if ((w & kPe) && (w & kGate)) {
        w = static_cast<uint16_t>((w & ~(kHp | kUa | kUn)) | kLp);
        moved = StartCounterInterrupt(cx);
    }
    if ((w & kIl) && (w & kGate)) {
        w = static_cast<uint16_t>((w & ~(kLp | kUa | kUn)) | kHp);
        moved = StartCounterInterrupt(cx);
    }
    return 1 | moved;
}

int ExecHscInterruptDisable(CExecContext& cx, const Operands& ops) {
    if (uint16_t* c = FixedCounter(cx, ops)) c[0] &= static_cast<uint16_t>(~kGate);
    return 1;
}

int ExecHscInterruptEnable(CExecContext& cx, const Operands& ops) {
    if (uint16_t* c = FixedCounter(cx, ops)) c[0] |= kGate;
    return 1;
}

int ExecHscLoadPresets(CExecContext& cx, const Operands& ops) {
    uint16_t* c = FixedCounter(cx, ops);
    if (!c) return 1;
    // Words 2 and 4 of the source: the whole five-word block must lie in its file.
    const uint16_t* src = Words(cx, ops, 1, 5);
    c[1] = src[2];
    cx.Plc().m_hsclowpreset = static_cast<int16_t>(src[4]);
    return 1;
}

int ExecHscResetAccum(CExecContext& cx, const Operands& ops) {
    uint16_t* c = FixedCounter(cx, ops);
    if (!c) return 1;
    const uint16_t value = WordValue(cx, ops, 1);
    c[2] = value;
    c[0] &= static_cast<uint16_t>(~(kLs | kPe | kIl | kLp | kHp | kUa | kUn | kOv | kDn));
    return 1;
}

// --- clocks and ramp ---

int ExecClockStamp(CExecContext& cx, const Operands& ops) {
    if (cx.Prescan() || !cx.RungIn()) return 1;
    CEmuPlc& p = cx.Plc();
    const uint32_t t = p.m_msclock;
    const COperand& dest = ops[0];
    if (dest.IsFloat())
        p.WriteFloat(dest, static_cast<float>(t & 0xFFFFF));
    else
        p.WriteWord(dest, static_cast<uint16_t>(t));
    return 1;
}

int ExecClockDiff(CExecContext& cx, const Operands& ops) {
    if (cx.Prescan() || !cx.RungIn()) return 1;
    CEmuPlc& p = cx.Plc();
    const COperand &first = ops[0], &second = ops[1], &dest = ops[2];
    const double a = NumberOf(first, ReadRaw(p, first));
    const double b = NumberOf(second, ReadRaw(p, second));
    p.WriteFloat(dest, static_cast<float>(b - a));
    return 1;
}

int ExecRamp(CExecContext& cx, const Operands& ops) {
    CEmuPlc& p = cx.Plc();
    uint16_t* b = Words(cx, ops, 0, 7);
    uint16_t& w = b[0];
    if (cx.Prescan() || !cx.RungIn()) {
        w &= 0x0FFF;
        return 1;
    }
    const uint16_t curve = w & 0x00FF;
    const uint32_t now = (curve & 0x10) ? p.m_secclock : p.m_msclock / 10;
    if (!(w & kRampEnabled)) Write32(b + 5, now);
    const uint32_t stamp = Read32(b + 5);
    w &= 0x0FFF;
    uint16_t step = static_cast<uint16_t>(now - stamp);
    if (now < stamp) --step;
    b[2] = static_cast<uint16_t>(b[2] + step);
    w |= kRampEnabled | kRampActive;
    if (b[2] < b[1]) {
        w |= kRampTiming;
        Write32(b + 5, now);
    } else {
        b[2] = b[1];
        w |= kRampDone;
    }
    const double v = RampValue(curve & ~0x10, b[3], b[4], b[2], b[1]);
    const uint16_t out = static_cast<uint16_t>(TruncInt32(v));
    if (uint16_t* o = ops.ReadyWord(1)) {
        *o = out;
        return 1;
    }
    p.WriteWord(ops[1], out);
    return 1;
}

// --- bit-file compare and block transfer ---

int ExecBitFileCompare(CExecContext& cx, const Operands& ops) { return BitFileCompare(cx, ops, false); }
int ExecBitFileCompareCopy(CExecContext& cx, const Operands& ops) { return BitFileCompare(cx, ops, true); }
int ExecBlockXferD5(CExecContext& cx, const Operands& ops) { return BlockTransfer(cx, ops); }
int ExecBlockXferD6(CExecContext& cx, const Operands& ops) { return BlockTransfer(cx, ops); }

}  // namespace engine
