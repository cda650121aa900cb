// ASCII instructions on the station's channel-0 port, and the string instructions. String
// elements travel as raw bytes, so whatever a serial peer sends arrives unchanged.
#include "engine/exec_ascii.h"

#include <algorithm>
#include <optional>
#include <string>

#include "engine/exec_data.h"

namespace engine {

using image::FileTableEntry;
using image::ICh0Port;
using image::kStringChars;

using namespace engine::data;

namespace {

// ASCII control element bits.
constexpr uint16_t kEN = 0x8000, kEU = 0x4000, kDN = 0x2000, kEM = 0x1000, kER = 0x0800, kFD = 0x0100;

// A view on a three-word ASCII control element: word 0 holds the status bits above, word 1 the
// length LEN and word 2 the position POS.
struct Control {
    uint16_t* w;
    bool Has(uint16_t b) const { return (w[0] & b) != 0; }
    void Set(uint16_t b, bool on) { w[0] = on ? uint16_t(w[0] | b) : uint16_t(w[0] & ~b); }
    uint16_t Len() const { return w[1]; }
    uint16_t& Pos() { return w[2]; }
};

// One static object serves every station without a port.
ICh0Port& Port(CEmuPlc& plc) {
    static ICh0Port closed;  // a station without a port object behaves as a closed port
    return plc.m_ch0port ? *plc.m_ch0port : closed;
}

// The instruction kinds Engage tells apart.
enum class Ascii { TestLine, Count, Handshake, Read, ReadLine, Write, WriteAppend };

// The four kinds that move string bytes: once one of these is done, a true rung does not run it
// again until a false rung clears DN.
bool Transfers(Ascii k) {
    return k == Ascii::Read || k == Ascii::ReadLine || k == Ascii::Write || k == Ascii::WriteAppend;
}

// The enable and done handling the ASCII instructions share; true when the operation runs now,
// so that one left unfinished on the true rung keeps trying while EN stays set.
bool Engage(CExecContext& cx, Control c, Ascii k) {
    // Prescan runs nothing and always drops EN; an instruction that was enabled and had finished
    // or failed is left marked done.
    if (cx.Prescan()) {
        if (c.Has(kEN) && (c.Has(kDN) || c.Has(kER))) c.Set(kDN, true);
        c.Set(kEN, false);
        return false;
    }
    // A true rung sets EN and EU and runs the instruction, except a transfer that is already done.
    if (cx.RungIn()) {
        c.Set(kEN | kEU, true);
        return !(Transfers(k) && c.Has(kDN));
    }
    // On a false rung, test line and count keep running while EN stays set until DN is set.
    // Handshake just drops EN. A transfer keeps running while enabled and not done; once done, EN
    // and DN are cleared and a read's POS goes back to 0, so the next true rung starts afresh.
    switch (k) {
        case Ascii::TestLine:
        case Ascii::Count:
            if (c.Has(kDN)) c.Set(kEN, false);
            return c.Has(kEN);
        case Ascii::Handshake:
            c.Set(kEN, false);
            return false;
        default:
            if (!c.Has(kEN)) return false;
            if (c.Has(kDN)) {
                c.Set(kEN | kDN, false);
                if (k == Ascii::Read || k == Ascii::ReadLine) c.Pos() = 0;
                return false;
            }
            return true;
    }
}

// Reads exactly n bytes, one ReadByte each; both callers check first that that many are waiting.
std::string TakeBytes(ICh0Port& port, int n) {
    std::string bytes(static_cast<std::size_t>(n), '\0');
    for (char& b : bytes) b = static_cast<char>(port.ReadByte());
    return bytes;
}

// The status file is seen as words, an empty span when the station has no status file, and the
// minor word's string-error bit is set.
void SetStringError(CEmuPlc& plc) {
    MathStatus st(std::span<uint16_t>(plc.m_status, plc.m_status ? plc.StatusFileBytes() / 2u : 0u));
    st.SetBit(kWordMinor, kStringError, true);
}

// The read and write instructions: channel, string, control. The string is decoded before the
// control is engaged and resolved only when the operation runs.
struct Transfer {
    const COperand* str = nullptr;
    Control c{nullptr};
    bool run = false;
};
// The string stays an unresolved operand for ReadStringBytes or WriteStringBytes; the control is
// operand 2's three words.
Transfer BeginTransfer(CExecContext& cx, const Operands& ops, Ascii k) {
    Transfer t;
    t.str = &ops[1];  // 42 words: more than a ready word promises
    t.c = Control{Words(cx, ops, 2, 3)};
    t.run = Engage(cx, t.c, k);
    return t;
}

// Always 1. A read that cannot finish yet records in POS how many bytes it has seen and leaves DN
// clear, so Engage runs it again on the next scan.
int ReadChars(CExecContext& cx, const Operands& ops, bool line) {
    Transfer t = BeginTransfer(cx, ops, line ? Ascii::ReadLine : Ascii::Read);
    if (!t.run) return 1;
    Control& c = t.c;
    CEmuPlc& plc = cx.Plc();
    ICh0Port& port = Port(plc);
    int take = 0;
    if (line) {
        // LEN is unsigned: anything above the element's size reads a whole element.
        const int limit = c.Len() == 0 || c.Len() > kStringChars ? kStringChars : c.Len();
        // n is the count FindTerminator reports; a negative one counts as 0. The line finishes
        // when a terminator is found or `limit` bytes are there. For example, LEN 0 with a
        // terminator reported at 5 takes 5 bytes.
        int n = 0;
        const bool found = port.FindTerminator(plc.m_termchars, n);
        n = std::max(n, 0);
        if (!found && n < limit) {
            c.Pos() = static_cast<uint16_t>(n);
            return 1;
        }
        take = std::min(n, limit);
    } else {
        // A read with LEN 0 or above the element's size only zeroes POS and never finishes.
        if (c.Len() == 0 || c.Len() > kStringChars) {
            c.Pos() = 0;
            return 1;
        }
        const int n = port.BytesWaiting();
        // The whole LEN must be waiting: with LEN 10 and 4 bytes waiting, POS becomes 4 and
        // nothing is consumed.
        if (n < c.Len()) {
            c.Pos() = static_cast<uint16_t>(std::max(n, 0));
            return 1;
        }
        take = c.Len();
    }
    // Bytes are taken from the port only after the wait is over, so a partial read consumes
    // nothing.
    const std::string bytes = TakeBytes(port, take);
    c.Pos() = static_cast<uint16_t>(take);
    c.Set(kDN | kEM, true);
    plc.WriteStringBytes(*t.str, bytes);
    return 1;
}

int WriteChars(CExecContext& cx, const Operands& ops, bool append) {
    Transfer t = BeginTransfer(cx, ops, append ? Ascii::WriteAppend : Ascii::Write);
    if (!t.run) return 1;
    Control& c = t.c;
    CEmuPlc& plc = cx.Plc();
    // An over-long LEN sends nothing and leaves DN clear. References are replaced only on a true
    // rung.
    std::string text = plc.ReadStringBytes(*t.str);
    if (c.Len() > kStringChars) return 1;
    if (cx.RungIn()) engine::SubstituteReferences(plc, text);
    // With text "ABCDEF" and LEN 4, "ABCD" is sent and POS becomes 4, or 6 with the two append
    // characters.
    const std::size_t n = c.Len() == 0 || text.size() < c.Len() ? text.size() : c.Len();
    ICh0Port& port = Port(plc);
    for (std::size_t i = 0; i < n; ++i) port.WriteByte(static_cast<uint8_t>(text[i]));
    std::size_t sent = n;
    if (append) {
        port.WriteByte(plc.m_appendchars[0]);
        port.WriteByte(plc.m_appendchars[1]);
        sent += 2;
    }
    c.Pos() = static_cast<uint16_t>(sent);
    c.Set(kDN | kEM, true);
    return 1;
}

// --- reference substitution ---

struct Reference {
    bool isFloat = false;
    uint32_t file = 0;
    uint32_t element = 0;
};

// Decimal digits only, at most `max`.
std::optional<uint32_t> Digits(std::string_view s, uint32_t max) {
    if (s.empty()) return std::nullopt;
    uint32_t v = 0;
    for (const char ch : s) {
        if (ch < '0' || ch > '9') return std::nullopt;
        v = v * 10 + static_cast<uint32_t>(ch - '0');
        if (v > max) return std::nullopt;
    }
    return v;
}

// The separator is ':' whenever the text after the letter holds one, else ';'. So "N7;2" parses,
// but "N7:2;3" fails because "2;3" is not all digits. "f8:0" gives a float reference to file 8,
// element 0.
std::optional<Reference> ParseReference(std::string_view inner) {
    if (inner.empty()) return std::nullopt;
    Reference r;
    const char kind = inner[0];
    r.isFloat = kind == 'F' || kind == 'f';
    if (!r.isFloat && kind != 'N' && kind != 'n') return std::nullopt;
    inner.remove_prefix(1);
    const char sep = inner.find(':') != std::string_view::npos ? ':' : ';';
    const std::size_t at = inner.find(sep);
    if (at == std::string_view::npos) return std::nullopt;
    const auto file = Digits(inner.substr(0, at), 255);
    const auto element = Digits(inner.substr(at + 1), 65535);
    if (!file || !element) return std::nullopt;
    r.file = *file;
    r.element = *element;
    return r;
}

// The value's text; nothing when the element (all of its words) lies outside its file.
std::optional<std::string> ReferenceValue(CEmuPlc& plc, const Reference& r) {
    // A float element takes two words, so F8:3 reads words 6 and 7. The bound is checked in 64
    // bits so a large element cannot wrap.
    const uint32_t words = r.isFloat ? 2 : 1;
    const FileTableEntry& e = plc.GetDataFile(r.file);
    const uint64_t first = uint64_t(r.element) * words;
    if (!e.m_start || first + words > e.WordCapacity()) return std::nullopt;
    const uint16_t* p = e.m_start.get() + first;
    if (r.isFloat) return FormatFixed(FloatFromBits(Read32(p)), 4);
    return std::to_string(p[0]);
}

}  // namespace

// A '[' inside a bracketed part that is no reference is not tried on its own: in "[x[N7:0]" the
// part "x[N7:0" fails and the search resumes after its ']'.
bool SubstituteReferences(CEmuPlc& plc, std::string& text) {
    bool changed = false;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t open = text.find('[', pos);
        if (open == std::string::npos) break;
        const std::size_t close = text.find(']', open + 1);
        if (close == std::string::npos) break;
        const auto ref = ParseReference(std::string_view(text).substr(open + 1, close - open - 1));
        const auto value = ref ? ReferenceValue(plc, *ref) : std::nullopt;
        if (!value) {
            pos = close + 1;
            continue;
        }
        // Every occurrence, also one inside an earlier bracketed part that was no reference; the
        // search goes on after this one's value.
        const std::string name = text.substr(open, close - open + 1);
        std::size_t next = open;
        // Each replacement skips past its value. An occurrence before `open` shifts this one's
        // position. In "[x[N7:0] [N7:0]", the reference found at 9 with value "12" also replaces
        // the copy at 2, so next becomes 9 + 2 − 6 = 5.
        for (std::size_t at = 0; (at = text.find(name, at)) != std::string::npos; at += value->size()) {
            text.replace(at, name.size(), *value);
            if (at < open) next = next + value->size() - name.size();
        }
        changed = true;
        pos = next + value->size();
    }
    return changed;
}

// When the text starts with no digit, it is cut to start at its first digit, or at a '-' just
// before it. As text[0] is then no digit, at − 1 is valid. For example, "ab-12.5x" becomes
// "-12.5x" and gives −12.
double DecimalValue(std::string_view text) {
    auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    if (!text.empty() && !digit(text[0])) {
        const auto it = std::find_if(text.begin(), text.end(), digit);
        if (it == text.end()) return 0.0;
        std::size_t at = static_cast<std::size_t>(it - text.begin());
        if (text[at - 1] == '-') --at;
        text.remove_prefix(at);
    }
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    double v = 0.0;
    for (const char ch : text) {
        if (!digit(ch)) break;  // also the cut at the first '.'
        v = v * 10.0 + (ch - '0');
    }
    return negative ? -v : v;
}

// --- ASCII instructions ---

int ExecAsciiTestLine(CExecContext& cx, const Operands& ops) {
    // Nothing changes until a terminator is found. A count above kStringChars − 1 still sets DN
    // and EM, but POS is 0 and FD stays clear.
    Control c = Control{Words(cx, ops, 1, 3)};
    if (!Engage(cx, c, Ascii::TestLine)) return 1;
    int n = 0;
    if (Port(cx.Plc()).FindTerminator(cx.Plc().m_termchars, n)) {
        if (n > kStringChars - 1) {
            c.Pos() = 0;
        } else {
            c.Set(kFD, true);
            c.Pos() = static_cast<uint16_t>(n);
        }
        c.Set(kDN | kEM, true);
    }
    return 1;
}

// Always finishes on the run it makes: POS is the number of bytes waiting, and FD is set when
// there is any.
int ExecAsciiCount(CExecContext& cx, const Operands& ops) {
    Control c = Control{Words(cx, ops, 1, 3)};
    if (!Engage(cx, c, Ascii::Count)) return 1;
    const int n = std::max(Port(cx.Plc()).BytesWaiting(), 0);
    if (n > 0) c.Set(kFD, true);
    c.Set(kDN, true);
    c.Pos() = static_cast<uint16_t>(n);
    return 1;
}

// Needs no control element and acts only on a true rung; a nonzero receive selector empties the
// receive ring.
int ExecAsciiClear(CExecContext& cx, const Operands& ops) {
    if (!cx.RungIn()) return 1;
    if (WordValue(cx, ops, 1) != 0) Port(cx.Plc()).ResetRing();
    WordValue(cx, ops, 2);  // the transmit selector: nothing is ever queued for sending
    return 1;
}

int ExecAsciiHandshake(CExecContext& cx, const Operands& ops) {
    uint16_t clear = 0, set = 0;
    // The masks are read only on a true rung outside prescan. Bit 0 is DTR and bit 1 is RTS;
    // clears are applied before sets, so a bit in both masks ends up set.
    if (!cx.Prescan() && cx.RungIn()) {
        clear = WordValue(cx, ops, 1);
        set = WordValue(cx, ops, 2);
    }
    Control c = Control{Words(cx, ops, 3, 3)};
    if (!Engage(cx, c, Ascii::Handshake)) return 1;
    ICh0Port& port = Port(cx.Plc());
    if (clear & 1) port.SetDtr(0);
    if (clear & 2) port.SetRts(0);
    if (set & 1) port.SetDtr(1);
    if (set & 2) port.SetRts(1);
    c.Set(kDN, true);
    // POS reports the modem lines after the change.
    c.Pos() = static_cast<uint16_t>(port.GetModemLines());
    return 1;
}

int ExecAsciiRead(CExecContext& cx, const Operands& ops) { return ReadChars(cx, ops, false); }
int ExecAsciiReadLine(CExecContext& cx, const Operands& ops) { return ReadChars(cx, ops, true); }
int ExecAsciiWrite(CExecContext& cx, const Operands& ops) { return WriteChars(cx, ops, false); }
int ExecAsciiWriteAppend(CExecContext& cx, const Operands& ops) { return WriteChars(cx, ops, true); }

// --- string instructions ---

int ExecStringToInteger(CExecContext& cx, const Operands& ops) {
    // The value is clamped to the destination's width, and clamping raises overflow: "70000" into
    // a 16-bit word stores 32767. Z comes from the unclamped value.
    Instr in(cx, ops);
    if (in.Idle()) return 0;
    const double v = DecimalValue(in.plc.ReadStringBytes(in[0]));
    in.st.SetV(false);
    in.st.SetC(false);
    const bool wide = in[1].IsLong();
    const double lo = wide ? INT32_MIN : INT16_MIN, hi = wide ? INT32_MAX : INT16_MAX;
    const double fitted = std::clamp(v, lo, hi);
    if (fitted != v) in.st.Overflow();
    const auto value = static_cast<int32_t>(fitted);
    WriteAnyWidth(in.plc, in[1], static_cast<uint32_t>(value));
    in.st.SetZ(v == 0.0);
    in.st.SetS(value < 0);
    return 1;
}

int ExecStringConcat(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    if (in.Idle()) return 0;
    const std::string a = in.plc.ReadStringBytes(in[0]);
    const std::string b = in.plc.ReadStringBytes(in[1]);
    in.plc.WriteStringBytes(in[2], a + b);  // cut at the element's size: no error
    return 1;
}

// The index counts from 1. An index of 0 or past the end, or a count of 0, sets the string error
// and leaves the destination as it was.
int ExecStringExtract(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    if (in.Idle()) return 0;
    const std::string text = in.plc.ReadStringBytes(in[0]);
    const uint16_t index = in.plc.ReadWord(in[1]);
    uint16_t count = in.plc.ReadWord(in[2]);
    if (index < 1 || index > text.size() || count == 0) {
        SetStringError(in.plc);
        return 1;
    }
    // The count is cut at the end of the text: "HELLO" from index 2 with count 10 gives "ELLO".
    count = static_cast<uint16_t>(std::min<std::size_t>(count, text.size() - index + 1));
    in.plc.WriteStringBytes(in[3], text.substr(index - 1u, count));
    return 1;
}

int ExecIntegerToString(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    if (in.Idle()) return 1;
    // The source is read at its own width and written as signed decimal text.
    const auto v = static_cast<int32_t>(ReadAnyWidth(in.plc, in[0]));
    in.plc.WriteStringBytes(in[1], std::to_string(v));
    return 1;
}

int ExecStringSearch(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    if (in.Idle()) return 0;
    const std::string search = in.plc.ReadStringBytes(in[0]);
    // Start is taken as signed and counts from 1. A match writes its position counting from 1; no
    // match leaves the destination unchanged and raises no error.
    const auto start = static_cast<int16_t>(in.plc.ReadWord(in[1]));
    const std::string text = in.plc.ReadStringBytes(in[2]);
    if (start < 1 || static_cast<std::size_t>(start) > text.size() || search.empty()) {
        SetStringError(in.plc);
        return 1;
    }
    const std::size_t at = text.find(search, static_cast<std::size_t>(start - 1));
    if (at != std::string::npos) in.plc.WriteWord(in[3], static_cast<uint16_t>(at + 1));
    return 1;
}

int ExecStringCompare(CExecContext& cx, const Operands& ops) {
    Instr in(cx, ops);
    if (in.Idle()) return 0;
    // Rung out is 1 only when both strings hold the same bytes.
    return in.plc.ReadStringBytes(in[0]) == in.plc.ReadStringBytes(in[1]) ? 1 : 0;
}

}  // namespace engine
