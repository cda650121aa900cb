/*
 * Decompresses a byte stream of flagged literals and back-copies, with output capped at a given
 * size. The first two bytes give the literal mode and the dictionary bits; the rest is read least
 * significant bit first. Literals are either plain bytes or prefix-coded, and each copy is a coded
 * length plus a coded high distance and plain low bits. The three prefix codes are built on first
 * use from compact length tables and then shared. Explode clears the output and reports how many
 * bytes were taken, even when it fails.
 */
#include "project/explode.h"

#include <array>

namespace project {

namespace {

// Decode gives up after this many bits, so a code longer than any of the three tables has counts
// as invalid.
constexpr int kMaxBits = 13;  // longest code of the three tables

// A canonical prefix code. Codes travel bit-inverted, first bit most significant.
struct Huffman {
    // Entry 0 counts symbols with no code, which Build leaves out of `symbol`.
    std::array<uint16_t, kMaxBits + 1> count{};  // codes of each length
    // Symbols are sorted by code length and then by symbol value, which is the order a canonical
    // code hands out codes.
    std::array<uint16_t, 256> symbol{};          // symbols ordered by code
};

// Tables in compact form: each byte gives a code length (low 4 bits) and how many consecutive
// symbols share it, less one (high 4 bits).
constexpr uint8_t kLiteralLengths[] = {
    11, 124, 8,  7,  28, 7,  188, 13,  76,  4,   10,  8,   12, 10, 12, 10, 8,  23, 8,  9,  7,  6,  7,  8,  7,
    6,  55,  8,  23, 24, 12, 11,  7,   9,   11,  12,  6,   7,  22, 5,  7,  24, 6,  11, 9,  6,  7,  22, 7,  11,
    38, 7,   9,  8,  25, 11, 8,   11,  9,   12,  8,   12,  5,  38, 5,  38, 5,  11, 7,  5,  6,  21, 6,  10, 53,
    8,  7,   24, 10, 27, 44, 253, 253, 253, 252, 252, 252, 13, 12, 45, 12, 45, 12, 61, 12, 45, 44, 173};
constexpr uint8_t kLengthLengths[] = {2, 35, 36, 53, 38, 23};
constexpr uint8_t kDistanceLengths[] = {2, 20, 53, 230, 247, 151, 248};

// Length symbol s gives kLengthBase[s] plus kLengthExtra[s] plain bits; both tables are indexed by
// the decoded length symbol.
constexpr uint16_t kLengthBase[16] = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
constexpr uint8_t kLengthExtra[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
// A copy length equal to this value is not a copy; it ends the data with Ok.
constexpr unsigned kEndLength = 519;

template <size_t N>
Huffman Build(const uint8_t (&compact)[N]) {
    // Symbols past the compact table's coverage keep length 0 and get no code. Expansion stops at
    // 256 symbols.
    std::array<uint8_t, 256> length{};
    size_t n = 0;
    for (uint8_t c : compact) {
        for (int r = (c >> 4) + 1; r > 0 && n < length.size(); --r) length[n++] = c & 15;
    }
    Huffman h;
    for (size_t s = 0; s < n; ++s) h.count[length[s]]++;
    std::array<uint16_t, kMaxBits + 2> offs{};
    // offs[len] is where the codes of that length begin in `symbol`. For example, one code of
    // length 2 and two of length 3 put the first at index 0 and the others at 1 and 2.
    for (int len = 1; len <= kMaxBits; ++len) offs[len + 1] = offs[len] + h.count[len];
    for (size_t s = 0; s < n; ++s) {
        if (length[s] != 0) h.symbol[offs[length[s]]++] = static_cast<uint16_t>(s);
    }
    return h;
}

// Each table is built once on first use and then shared by every call.
const Huffman& LiteralCode() {
    static const Huffman h = Build(kLiteralLengths);
    return h;
}
const Huffman& LengthCode() {
    static const Huffman h = Build(kLengthLengths);
    return h;
}
const Huffman& DistanceCode() {
    static const Huffman h = Build(kDistanceLengths);
    return h;
}

// Bit input, least significant bit of each byte first, from `in` at `pos`; `pos` moves past every
// byte taken, so that a failure can say where it stopped.
class BitInput {
public:
    BitInput(std::span<const uint8_t> in, size_t& pos) : m_in(in), m_pos(pos) {}

    // Whole bytes are loaded until `need` bits are buffered. Each loaded byte advances the
    // caller's position at once, so a failed read still counts the bytes it took. For example,
    // asking for 3 bits from an empty buffer loads one byte, returns its low 3 bits and keeps 5.
    bool Bits(int need, unsigned& value) {
        while (m_count < need) {
            if (m_pos >= m_in.size()) return false;
            m_buf |= static_cast<uint32_t>(m_in[m_pos++]) << m_count;
            m_count += 8;
        }
        value = m_buf & ((1u << need) - 1);
        m_buf >>= need;
        m_count -= need;
        return true;
    }

private:
    std::span<const uint8_t> m_in;
    size_t& m_pos;
    uint32_t m_buf = 0;
    int m_count = 0;
};

// Decodes one symbol; -1 when the input ends, -2 for a pattern no code has.
int Decode(BitInput& in, const Huffman& h) {
    // `code` collects bits most significant first. `first` is the first code of the current length
    // and `index` is where that length's symbols start. A code is found once it falls below first
    // + count at its length.
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
        unsigned bit;
        if (!in.Bits(1, bit)) return -1;
        // Each bit is flipped to undo the inverted form in which codes are stored.
        code |= static_cast<int>(bit ^ 1);
        const int count = h.count[len];
        if (code - first < count) return h.symbol[index + (code - first)];
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -2;
}

// The decoder; `used` follows the bytes of `in` read so far.
ExplodeStatus ExplodeBytes(std::span<const uint8_t> in, std::vector<uint8_t>& out, size_t max_out,
                           size_t& used);

}  // namespace

const char* ExplodeStatusText(ExplodeStatus status) {
    switch (status) {
        case ExplodeStatus::Ok:
            return "ok";
        case ExplodeStatus::BadLiteralMode:
            return "bad literal mode";
        case ExplodeStatus::BadDictionary:
            return "bad dictionary size";
        case ExplodeStatus::TruncatedInput:
            return "input ends before the end code";
        case ExplodeStatus::BadCode:
            return "invalid code";
        case ExplodeStatus::DistanceTooFar:
            return "distance too far back";
        case ExplodeStatus::OutputTooLarge:
            return "output larger than expected";
    }
    return "unknown";
}

ExplodeStatus Explode(std::span<const uint8_t> in, std::vector<uint8_t>& out, size_t max_out,
                      size_t* consumed) {
    out.clear();
    size_t used = 0;
    const ExplodeStatus status = ExplodeBytes(in, out, max_out, used);
    if (consumed) *consumed = used;
    return status;
}

namespace {

ExplodeStatus ExplodeBytes(std::span<const uint8_t> in, std::vector<uint8_t>& out, size_t max_out,
                           size_t& used) {
    // `used` counts each header byte as it is checked, so a bad mode reports 1 byte taken and a
    // bad dictionary size 2.
    if (in.size() < 1) return ExplodeStatus::TruncatedInput;
    const unsigned literal_mode = in[0];
    used = 1;
    if (literal_mode > 1) return ExplodeStatus::BadLiteralMode;
    if (in.size() < 2) return ExplodeStatus::TruncatedInput;
    const int dict_bits = in[1];
    used = 2;
    if (dict_bits < 4 || dict_bits > 6) return ExplodeStatus::BadDictionary;

    // The bit reader advances `used` itself from here on.
    BitInput bits(in, used);
    for (;;) {
        unsigned flag;
        if (!bits.Bits(1, flag)) return ExplodeStatus::TruncatedInput;
        if (flag == 0) {
            unsigned literal;
            if (literal_mode == 0) {
                if (!bits.Bits(8, literal)) return ExplodeStatus::TruncatedInput;
            } else {
                const int sym = Decode(bits, LiteralCode());
                if (sym < 0) return sym == -1 ? ExplodeStatus::TruncatedInput : ExplodeStatus::BadCode;
                literal = static_cast<unsigned>(sym);
            }
            // Checking before the push keeps the output size at or below max_out. That is also why
            // the subtraction in the copy check cannot wrap.
            if (out.size() >= max_out) return ExplodeStatus::OutputTooLarge;
            out.push_back(static_cast<uint8_t>(literal));
            continue;
        }

        const int sym = Decode(bits, LengthCode());
        if (sym < 0) return sym == -1 ? ExplodeStatus::TruncatedInput : ExplodeStatus::BadCode;
        unsigned extra = 0;
        // The extra bits for the length symbol are read before the end test, so the end code needs
        // them in the input too.
        if (!bits.Bits(kLengthExtra[sym], extra)) return ExplodeStatus::TruncatedInput;
        const unsigned length = kLengthBase[sym] + extra;
        if (length == kEndLength) return ExplodeStatus::Ok;

        // A two-byte copy carries only two low distance bits.
        const int low_bits = length == 2 ? 2 : dict_bits;
        // The distance is the decoded high part shifted left by the low bit count, plus the low
        // bits, plus 1. For example, high 2 with 6 low bits and low 5 gives 128 + 5 + 1 = 134; for
        // a length-2 copy, high 1 and low 3 give 4 + 3 + 1 = 8.
        const int high = Decode(bits, DistanceCode());
        if (high < 0) return high == -1 ? ExplodeStatus::TruncatedInput : ExplodeStatus::BadCode;
        unsigned low;
        if (!bits.Bits(low_bits, low)) return ExplodeStatus::TruncatedInput;
        const size_t distance = (static_cast<size_t>(high) << low_bits) + low + 1;
        // A distance can reach back only over output already written.
        if (distance > out.size()) return ExplodeStatus::DistanceTooFar;
        if (length > max_out - out.size()) return ExplodeStatus::OutputTooLarge;
        // Byte by byte: a copy may overlap what it is writing.
        size_t from = out.size() - distance;
        // With distance 1 and length 4, the last byte is repeated four times, each push reading
        // the byte the previous push wrote.
        for (unsigned i = 0; i < length; ++i) out.push_back(out[from++]);
    }
}

}  // namespace

}  // namespace project
