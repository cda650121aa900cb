// Fill, copy, word-block copy, bit shifts, sequencers and FIFO/LIFO stacks.
#include <cstring>

#include "engine/exec_data.h"

namespace engine {

using image::FT_LONG;

using namespace engine::data;

namespace {

// Control element bits.
constexpr uint16_t kEN = 0x8000, kEU = 0x4000, kDN = 0x2000, kEM = 0x1000, kER = 0x0800, kUL = 0x0400,
                   kFD = 0x0100;

// View over a control element's words: word 0 holds the status bits named by the k constants, word
// 1 is LEN and word 2 is POS. w must point at three writable words before Len or Pos is used.
struct Control {
    uint16_t* w;
    bool Has(uint16_t b) const { return (w[0] & b) != 0; }
    // Only the bits in b change; every other status bit keeps its value.
    void Set(uint16_t b, bool on) { w[0] = on ? uint16_t(w[0] | b) : uint16_t(w[0] & ~b); }
    uint16_t& Len() { return w[1]; }
    uint16_t& Pos() { return w[2]; }
};

// A length operand: its value truncated to 16 bits, taken unsigned as a count.
uint16_t LengthOf(CEmuPlc& plc, const COperand& op) {
    // A word constant, the usual length, counts as itself (its read still takes the value kind).
    if (op.IsWordConstant() && !op.IsDataAddress() && !op.IsFloatConstant() && !op.IsLongConstant()) {
        plc.TakeResultKind();
        return static_cast<uint16_t>(op.GetWordConstant());
    }
    const Raw r = ReadRaw(plc, op);
    // Any other operand is turned into a number, truncated to 32 bits, and then only the low 16
    // bits are kept. For example, 70000 gives 70000 - 65536 = 4464, and -1 gives 65535.
    return static_cast<uint16_t>(TruncInt32(NumberOf(op, r)));
}

// Element k of a file operand (the index register not applied), read or written at the
// operand's own width.
uint32_t ReadAt(CEmuPlc& plc, const COperand& op, uint16_t k) {
    const uint16_t* p = plc.ResolveAtOffset(op, k);
    if (op.IsLong()) return Read32(p);
    // A word element is sign-extended, so 0xFFFF reads as 0xFFFFFFFF and keeps its sign when
    // written to a long destination.
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(p[0])));
}
// For a word operand only the low 16 bits of v are stored, so a long value above 0xFFFF loses its
// upper half.
void WriteAt(CEmuPlc& plc, const COperand& op, uint16_t k, uint32_t v) {
    uint16_t* p = plc.ResolveAtOffset(op, k);
    if (op.IsLong())
        Write32(p, v);
    else
        p[0] = static_cast<uint16_t>(v);
}

// Shifts a LEN-bit array, held in whole words of operand 2, by one place. The bit read from
// operand 1 enters the array and the bit pushed out of the far end goes into UL.
int ShiftBits(CExecContext& cx, const Operands& ops, bool left) {
    Instr in(cx, ops);
    if (in.IndexGroup()) in.st.SetWord(kWordIndex, 0);
    Control c{ResolveControl(in, 0)};
    // A rung that is not running clears EN, so the next true scan counts as a new transition and
    // shifts again.
    if (in.Idle()) {
        c.Set(kDN, false);
        c.Set(kEN, false);
        c.Set(kER, false);
        return 1;
    }
    if (c.Has(kEN)) return 1;  // one shift per false-to-true transition
    uint32_t incoming = ReadSourceBit(in.plc, in[1]);
    const uint16_t len = c.Len();
    // Rounds LEN up to whole words: LEN 20 gives 1 + 1 = 2 words, and LEN 32 gives exactly 2.
    const uint32_t words = len / 16u + (len % 16u ? 1u : 0u);
    uint32_t usable = 0;
    uint16_t* a = ResolveWords(in.plc, in[2], words, &usable);
    c.Set(kEN, true);
    c.Set(kDN, true);
    // EN and DN are already set at this point, so a zero LEN or a short block still uses up this
    // transition without shifting anything.
    if (words == 0 || usable < words) return 1;  // nothing shifted: UL stays as it was
    // lastTop is the index of the array's last bit within its last word: LEN 20 gives 20 % 16 - 1
    // = 3, and LEN 32 gives 15.
    const int lastTop = len % 16u ? int(len % 16u) - 1 : 15;
    // Left: walks up from word 0, and each word's top bit (bit lastTop in the last word) carries
    // into bit 0 of the next word.
    if (left) {
        for (uint32_t i = 0; i < words; ++i) {
            const int top = i + 1 == words ? lastTop : 15;
            const uint32_t leaving = (a[i] >> top) & 1u;
            a[i] = static_cast<uint16_t>((a[i] << 1) | incoming);
            incoming = leaving;
        }
    } else {
        // Right: walks down from the last word, and bit 0 of each word carries into bit 15 of the
        // word below. The incoming bit enters at bit lastTop of the last word.
        for (uint32_t i = words; i-- > 0;) {
            const int top = i + 1 == words ? lastTop : 15;
            const uint32_t leaving = a[i] & 1u;
            a[i] = static_cast<uint16_t>((a[i] >> 1) | (incoming << top));
            incoming = leaving;
        }
    }
    // incoming now holds the bit that left the array: bit lastTop of the last word for a left
    // shift, or bit 0 of word 0 for a right shift.
    c.Set(kUL, incoming != 0);
    return 1;
}

// Moves a sequencer one step on a false-to-true transition.
void Advance(Control& c) {
    // EN still set means the rung was already true on an earlier scan, so POS does not move.
    if (c.Has(kEN)) return;
    c.Set(kEN, true);
    // After DN the next step wraps POS to 1, not 0. With LEN 4, POS runs 1, 2, 3, 4 (DN set at 4)
    // and then back to 1.
    if (c.Has(kDN)) {
        c.Pos() = 1;
        c.Set(kDN, false);
    } else {
        c.Pos() = static_cast<uint16_t>(c.Pos() + 1);
        if (c.Pos() >= c.Len()) c.Set(kDN, true);
    }
}

// Status of a stack after a load or an unload.
void StackStatus(Instr& in, Control& c) {
    // EM follows POS == 0. A POS above LEN sets ER and raises the control error, and leaves DN as
    // it was.
    c.Set(kEM, c.Pos() == 0);
    if (c.Pos() == c.Len()) {
        c.Set(kDN, true);
    } else if (c.Pos() > c.Len()) {
        c.Set(kER, true);
        in.st.ControlError();
    } else {
        c.Set(kDN, false);
    }
}

// Sets the given enable bit (EN for loads, EU for unloads), so a rung that is true from the first
// scan does not count as a transition.
void StackPrescan(Control& c, uint16_t enable) {
    c.Set(enable, true);
    c.Set(kDN, false);
    c.Set(kEM, false);
    // A LEN of 0 marks the stack as both full and empty.
    if (c.Len() == 0) {
        c.Set(kDN, true);
        c.Set(kEM, true);
    }
    if (c.Pos() >= c.Len()) c.Set(kDN, true);
    if (c.Pos() == 0) c.Set(kEM, true);
}

// On a false-to-true transition, and only if neither EM nor ER is set, moves one element into dest
// and decrements POS. StackStatus then recomputes EM, DN and ER.
int Unload(CExecContext& cx, const Operands& ops, bool fifo) {
    Instr in(cx, ops);
    const COperand &stack = in[1], &dest = in[2];
    Control c{ResolveControl(in, 0)};
    if (in.plc.m_prescan) {
        StackPrescan(c, kEU);
        return 1;
    }
    if (in.RungFalse()) {
        c.Set(kEU, false);
    } else if (!c.Has(kEU) && !c.Has(kEM) && !c.Has(kER)) {
        c.Set(kEU, true);
        if (fifo) {
            in.st.SetWord(kWordIndex, 0);
            WriteAnyWidth(in.plc, dest, ReadAt(in.plc, stack, 0));
            c.Pos() = static_cast<uint16_t>(c.Pos() - 1);
            uint16_t k = 0;
            // FIFO: elements 1..POS move down to 0..POS-1 and slot POS is cleared. With POS 3 and
            // [a,b,c], dest gets a, POS becomes 2 and the stack becomes [b,c,0].
            for (; k < c.Pos(); ++k) {
                in.st.SetWord(kWordIndex, k);
                WriteAt(in.plc, stack, k, ReadAt(in.plc, stack, static_cast<uint16_t>(k + 1)));
            }
            in.st.SetWord(kWordIndex, k);
            WriteAt(in.plc, stack, k, 0);
        } else {
            // LIFO: with POS 3 and [a,b,c], dest gets c and POS becomes 2; the element stays in
            // its slot.
            c.Pos() = static_cast<uint16_t>(c.Pos() - 1);
            in.st.SetWord(kWordIndex, c.Pos());
            WriteAnyWidth(in.plc, dest, ReadAt(in.plc, stack, c.Pos()));
        }
    }
    StackStatus(in, c);
    return 1;
}

}  // namespace

// Writes operand 1's value into N elements of operand 2, where N comes from operand 0. It never
// writes past the usable words reported by ResolveBlock.
int ExecFill(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    if (in.Idle()) return 1;
    if (in.IndexGroup()) in.st.SetWord(kWordIndex, 0);
    const uint16_t n = LengthOf(in.plc, in[0]);
    const Raw value = ReadRaw(in.plc, in[1]);
    int32_t esize = 0;
    uint32_t usable = 0;
    uint16_t* p = in.plc.ResolveBlock(in[2], n, esize, &usable);
    // Counted in 16-bit words: N 10 of 4-byte elements gives 20 words, capped by usable.
    const uint32_t words = std::min<uint32_t>(uint32_t(n) * uint32_t(esize / 2), usable);
    if (esize == 4) {
        // Long elements take the source's raw 32 bits whatever its kind. The i + 1 test drops an
        // odd trailing word.
        for (uint32_t i = 0; i + 1 < words; i += 2) Write32(p + i, value.bits);
        return 1;
    }
    // Word elements take the low 16 bits of a long source; any other source is truncated from
    // float to an integer and then to 16 bits.
    const uint16_t w = LongIn(in[1], value.kind)
                           ? static_cast<uint16_t>(value.bits)
                           : static_cast<uint16_t>(TruncInt32(FloatFromBits(value.bits)));
    for (uint32_t i = 0; i < words; ++i) p[i] = w;
    return 1;
}

int ExecCopy(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    if (in.Idle()) return 1;
    if (in.IndexGroup()) in.st.SetWord(kWordIndex, 0);
    const uint16_t n = LengthOf(in.plc, in[0]);
    int32_t sesize = CEmuPlc::BlockElementBytes(in[1]), desize = CEmuPlc::BlockElementBytes(in[2]);
    // bytes is the destination's size, and the source is read for the same number of bytes.
    const uint32_t bytes = uint32_t(n) * uint32_t(desize);
    uint32_t srcElements = n;
    // Example: N 3 into 4-byte elements from a 2-byte file gives bytes 12 and srcElements (12 + 1)
    // / 2 = 6.
    if (sesize != desize) {
        // Whole source elements, rounded up, so every word read lies in the checked block.
        srcElements = (bytes + uint32_t(sesize) - 1) / uint32_t(sesize);
    }
    uint32_t srcLeft = 0, dstLeft = 0;
    const uint16_t* s = in.plc.ResolveBlock(in[1], srcElements, sesize, &srcLeft);
    uint16_t* d = in.plc.ResolveBlock(in[2], n, desize, &dstLeft);
    // Both limits are in words, each capped at what its own block resolution found usable.
    const uint32_t srcWords = std::min(srcElements * uint32_t(sesize / 2), srcLeft);
    const uint32_t words = std::min(bytes / 2, dstLeft);
    if ((sesize == 4) == (desize == 4)) {
        // Ascending, word by word: an overlapping copy repeats what it has just written.
        for (uint32_t i = 0; i < words && i < srcWords; ++i) d[i] = s[i];
    } else {
        // Between a 4-byte and a 2-byte file the halves of each pair change places.
        for (uint32_t i = 0; i < words; ++i) {
            // i ^ 1 swaps the words of each pair: destination word 0 takes source word 1 and word
            // 1 takes word 0. A destination word whose partner lies past srcWords is left
            // unchanged.
            const uint32_t j = i ^ 1u;
            if (j < srcWords) d[i] = s[j];
        }
    }
    return 1;
}

// Copies words with memmove, so overlapping blocks come out as if copied through a buffer, unlike
// the ascending loop in ExecCopy.
int ExecCopyWordsAE(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    if (in.Idle()) return 1;
    // Bit 15 of the length is dropped, so 0x8005 copies 5 words.
    const uint32_t words = LengthOf(in.plc, in[0]) & 0x7FFFu;
    uint32_t srcUsable = 0, dstUsable = 0;
    const uint16_t* s = ResolveWords(in.plc, in[1], words, &srcUsable);
    uint16_t* d = ResolveWords(in.plc, in[2], words, &dstUsable);
    // The smallest of the three counts, so neither block is read or written past its usable words.
    const uint32_t count = std::min({words, srcUsable, dstUsable});
    if (count) std::memmove(d, s, count * sizeof(uint16_t));
    return 1;
}

int ExecBitShiftLeft(CExecContext& cx, const Operands& ops) { return ShiftBits(cx, ops, true); }
int ExecBitShiftRight(CExecContext& cx, const Operands& ops) { return ShiftBits(cx, ops, false); }

// On a transition, Advance steps POS, and the file element at POS is merged into dest through the
// mask. Mask bits take the element's value and the other bits keep dest's. Example: mask 0x00FF,
// element 0x1234 and dest 0xABCD give 0xAB34.
int ExecSequencerOutput(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    const COperand &mask = in[1], &file = in[2], &dest = in[3];
    Control c{ResolveControl(in, 0)};
    // EN is left set in prescan, so a rung that is true from the first scan does not step.
    if (in.plc.m_prescan) {
        c.Set(kER, false);
        c.Set(kEN, true);
        c.Set(kDN, c.Pos() == c.Len());
        return 1;
    }
    if (in.RungFalse()) {
        c.Set(kEN, false);
        c.Set(kER, false);
        c.Set(kDN, c.Pos() == c.Len());
        return 1;
    }
    Advance(c);
    if (in.IndexGroup()) in.st.SetWord(kWordIndex, c.Pos());
    // A long-type file is read by ReadLong on the operand as given, with no POS offset.
    const bool longFile = file.GetFileType() == FT_LONG;
    if (mask.IsLong()) {
        const uint32_t m = in.plc.ReadLong(mask);
        const uint32_t v = longFile ? in.plc.ReadLong(file) : ReadAt(in.plc, file, c.Pos());
        const uint32_t old = ReadAnyWidth(in.plc, dest);
        WriteAnyWidth(in.plc, dest, (old & ~m) | (v & m));
    } else {
        const uint16_t m = in.plc.ReadWord(mask);
        const uint16_t v = longFile ? static_cast<uint16_t>(in.plc.ReadLong(file))
                                    : static_cast<uint16_t>(in.plc.ReadWordAtOffset(file, c.Pos()));
        const uint16_t old = in.plc.ReadWord(dest);
        in.plc.WriteWord(dest, static_cast<uint16_t>((old & ~m) | (v & m)));
    }
    return 1;
}

// Sets FD when the masked source equals the masked file element at the POS that Advance has just
// reached.
int ExecSequencerCompare(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    const COperand &mask = in[1], &file = in[2], &src = in[3];
    Control c{ResolveControl(in, 0)};
    if (in.plc.m_prescan || in.RungFalse()) {
        // Prescan leaves EN set and a false rung clears it; in both cases FD and ER are cleared
        // and DN is recomputed.
        c.Set(kEN, in.plc.m_prescan != 0);
        c.Set(kER, false);
        c.Set(kFD, false);
        c.Set(kDN, c.Pos() == c.Len());
        return 1;
    }
    Advance(c);
    if (in.IndexGroup()) in.st.SetWord(kWordIndex, c.Pos());
    bool found;
    if (mask.IsLong()) {
        const uint32_t m = in.plc.ReadLong(mask);
        found = (ReadAnyWidth(in.plc, src) & m) == (ReadAt(in.plc, file, c.Pos()) & m);
    } else {
        const uint16_t m = in.plc.ReadWord(mask);
        const uint16_t s = in.plc.ReadWord(src);
        const uint16_t e = static_cast<uint16_t>(in.plc.ReadWordAtOffset(file, c.Pos()));
        found = (s & m) == (e & m);
    }
    c.Set(kFD, found);
    return 1;
}

// POS steps only on a transition: with LEN 3 it runs 1, 2, 3 (DN), and the next transition resets
// it to 0 and steps to 1. The source is written at POS on every true scan.
int ExecSequencerLoad(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    const COperand &file = in[1], &src = in[2];
    Control c{ResolveControl(in, 0)};
    if (in.plc.m_prescan || in.RungFalse()) {
        c.Set(kEN, in.plc.m_prescan != 0);
        c.Set(kER, false);
        c.Set(kDN, c.Pos() == c.Len());
        return 1;
    }
    if (!c.Has(kEN)) {
        c.Set(kEN, true);
        if (c.Has(kDN)) c.Pos() = 0;
        if (c.Pos() < c.Len()) {
            c.Pos() = static_cast<uint16_t>(c.Pos() + 1);
        } else if (c.Pos() > c.Len()) {
            c.Set(kER, true);
            in.st.ControlError();
            return 1;
        }
    }
    c.Set(kDN, c.Pos() == c.Len());
    in.st.SetWord(kWordIndex, c.Pos());
    // The file operand's indexed form places the value at POS; each side at its own width.
    WriteAnyWidth(in.plc, file, ReadAnyWidth(in.plc, src));
    return 1;
}

// Pushes at POS and then increments POS. EN (same transition), DN (full) and ER each block the
// push.
int ExecFifoLoad(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    const COperand &stack = in[1], &src = in[2];
    Control c{ResolveControl(in, 0)};
    if (in.plc.m_prescan) {
        StackPrescan(c, kEN);
        return 1;
    }
    if (in.RungFalse()) {
        c.Set(kEN, false);
    } else if (!c.Has(kEN) && !c.Has(kDN) && !c.Has(kER)) {
        c.Set(kEN, true);
        in.st.SetWord(kWordIndex, c.Pos());
        WriteAnyWidth(in.plc, stack, ReadAnyWidth(in.plc, src));
        c.Pos() = static_cast<uint16_t>(c.Pos() + 1);
    }
    StackStatus(in, c);
    return 1;
}

// Both unloads share Unload and differ only in which end the element is taken from.
int ExecFifoUnload(CExecContext& cx, const Operands& ops) { return Unload(cx, ops, true); }
int ExecLifoUnload(CExecContext& cx, const Operands& ops) { return Unload(cx, ops, false); }

// The LIFO load is the FIFO load: both push at POS.
int ExecLifoLoad(CExecContext& cx, const Operands& ops) { return ExecFifoLoad(cx, ops); }

}  // namespace engine
