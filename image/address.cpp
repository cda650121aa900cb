#include "image/address.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "image/operand.h"
#include "image/struct_dict.h"
#include "platform/strings/ascii.h"
#include "platform/strings/string_table.h"

namespace image {

using namespace platform::strings;
using platform::HexDigit;
using platform::IsAsciiAlpha;
using platform::ToUpperAscii;

namespace {

// Outside text may hold any number of digits and brackets: numbers saturate here (every
// range check then refuses them) and nesting is capped.
constexpr int64_t kSaturated = 0x7FFFFFFF;
constexpr int kMaxBracketDepth = 16;
constexpr int kMaxRecordDepth = 4;

bool IsSep(char c) { return c == '.' || c == ':' || c == ';' || c == '/'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int64_t SatDigit(int64_t v, char c) { return std::min<int64_t>(v * 10 + (c - '0'), kSaturated); }

int32_t DecimalValue(std::string_view digits) {
    int64_t v = 0;
    for (char c : digits)
        if (IsDigit(c)) v = SatDigit(v, c);
    return static_cast<int32_t>(v);
}

bool ConsistsOf(std::string_view text, std::string_view set) {
    return text.find_first_not_of(set) == std::string_view::npos;
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

void SkipToSep(std::string_view& s) {
    size_t i = 0;
    while (i < s.size() && !IsSep(s[i])) ++i;
    s.remove_prefix(i);
}

// Digits and '?' up to the next separator, other characters skipped.
std::string TakeDigitsAndWild(std::string_view& s) {
    std::string taken;
    size_t i = 0;
    while (i < s.size() && !IsSep(s[i])) {
        if (IsDigit(s[i]) || s[i] == '?') taken += s[i];
        ++i;
    }
    s.remove_prefix(i);
    return taken;
}

// Scans from a '[' at s[0] to its matching ']'. `required`: an unclosed bracket fails;
// otherwise the inner text runs to the end. On success s is left after the bracket.
bool BracketScan(std::string_view& s, bool required, std::string& inner) {
    inner.clear();
    int depth = 0;
    for (size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '[') {
            if (++depth > kMaxBracketDepth) return false;
            inner += c;
        } else if (c == ']') {
            if (depth == 0) {
                s.remove_prefix(i + 1);
                return true;
            }
            --depth;
            inner += c;
        } else {
            inner += c;
        }
    }
    if (required) return false;
    s = {};
    return true;
}

// Unsigned conversion in `base` of the leading digits; overflow gives 0xFFFFFFFF.
uint32_t UnsignedValue(std::string_view s, int base) {
    uint64_t v = 0;
    size_t i = 0;
    bool neg = false;
    if (base == 10 && i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    for (; i < s.size(); ++i) {
        const int d = HexDigit(s[i]);
        if (d < 0 || d >= base) break;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        if (v > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    }
    uint32_t r = static_cast<uint32_t>(v);
    return neg ? 0u - r : r;
}

// Signed 64-bit conversion of an optional sign and the leading digits, saturating.
int64_t SignedValue(std::string_view s) {
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    int64_t v = 0;
    constexpr int64_t kMax = INT64_MAX / 10 - 1;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
        if (v > kMax) return neg ? INT64_MIN : INT64_MAX;
        v = v * 10 + (s[i] - '0');
    }
    return neg ? -v : v;
}

bool IsIntegerText(std::string_view s) { return !s.empty() && ConsistsOf(s, "-0123456789"); }

int32_t IntegerValue(std::string_view s) {
    int64_t v = SignedValue(s);
    return static_cast<int32_t>(std::clamp<int64_t>(v, -kSaturated, kSaturated));
}

}  // namespace

struct CAddress::NumberPart {
    int mode = 0;
    std::string text;
    int32_t value = 0;
    bool indirect = false;
};

CAddrOptions& CAddrOptions::operator=(const CAddrOptions& o) {
    if (this == &o) return *this;
    m_resolved = o.m_resolved ? std::make_unique<std::array<int16_t, 4>>(*o.m_resolved) : nullptr;
    m_radix = o.m_radix;
    m_useresolved = o.m_useresolved;
    m_nobitform = o.m_nobitform;
    m_noiobitform = o.m_noiobitform;
    m_numericfile = o.m_numericfile;
    m_omitfile = o.m_omitfile;
    m_checkindex = o.m_checkindex;
    m_showindex = o.m_showindex;
    return *this;
}

CAddress::CAddress() : m_dict(CStructHolder::CurrentForAddresses()) {}
CAddress::~CAddress() = default;

void CAddress::Reset() {
    const CStructHolder* dict = m_dict;
    int depth = m_depth;
    m_recognised = m_bformwild = m_bitwild = m_wordimplied = m_islabel = m_isaddress = 0;
    m_isfloat = m_islong = m_isshort = 0;
    m_float = 0.0f;
    m_long = 0;
    m_short = 0;
    m_haspattern = m_filemode = m_elemmode = m_submode = m_bitmode = m_labelkind = 0;
    m_filetype = m_fileno = m_elem = m_subelem = m_bitno = -1;
    m_indexed = 0;
    m_filepattern.clear();
    m_elempattern.clear();
    m_subpattern.clear();
    m_bitpattern.clear();
    m_filechild.reset();
    m_elemchild.reset();
    m_subchild.reset();
    m_bitchild.reset();
    m_error.clear();
    m_dict = dict;
    m_depth = depth;
}

bool CAddress::IsFunctionFileType(int32_t t) {
    return t == 17 || t == 18 || t == 20 || t == 21 || (t >= 23 && t <= 30) || t == 38 || t == 39 ||
           t == 45 || t == 46;
}

bool CAddress::HasMembers(int32_t type) const {
    if (type > 0x7FFF) return true;
    const CStruct* s = m_dict ? m_dict->FindByType(type) : nullptr;
    return s && s->GetMemberCount() > 0;
}

int32_t CAddress::ElementWords(int32_t type) const {
    const CStruct* s = m_dict ? m_dict->FindByType(type) : nullptr;
    return s && s->GetWordSize() > 0 ? s->GetWordSize() : 1;
}

std::string FormatAddressMessage(uint32_t id, std::string_view s, int32_t d) {
    std::string text = platform::LoadString(id);
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'd')) {
            out += text[i + 1] == 's' ? std::string(s) : std::to_string(d);
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

void CAddress::SetError(uint32_t id, std::string_view s, int32_t d) {
    m_error = FormatAddressMessage(id, s, d);
}

// ---- top level ----

int CAddress::Parse(std::string_view text, const CAddrOptions* options) {
    Reset();
    CAddrOptions defaults;
    const CAddrOptions& o = options ? *options : defaults;
    std::string_view t = TrimRight(text);
    if (ParseConstant(t, o)) {
        m_recognised = 1;
        return 1;
    }
    if (ParseLabel(t)) {
        m_recognised = 1;
        return 1;
    }
    return ParseAddress(t, options);
}

// ---- constants ----

void CAddress::FloatRule(const std::string& text) {
    double v = 0.0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec == std::errc::result_out_of_range) return;
    double a = v < 0 ? -v : v;
    if (v == 0.0 || (a >= 1.1754943508222875e-38 && a <= 3.4028234663852886e+38)) {
        m_float = static_cast<float>(v);
        m_isfloat = 1;
    }
}

int CAddress::ParseConstant(std::string_view text, const CAddrOptions& o) {
    Reset();
    if (o.m_radix == 6) return ParseAsciiConstant(text);
    if (text.empty()) return 0;
    std::string u = ToUpperAscii(text);
    char last = u.back();
    enum { kNone, kHex, kBin, kOct } forced = kNone;
    bool dec32 = false;
    if (o.m_radix == 1 && last != 'O') forced = kHex;
    if (o.m_radix == 2 && last != 'D' && last != 'H' && last != 'O') forced = kBin;
    if (o.m_radix == 3 && last != 'D' && last != 'H' && last != 'B') forced = kOct;
    if (o.m_radix == 5 && last != 'D' && last != 'H' && last != 'O' && last != 'B') dec32 = true;

    char first = u.front();
    if (!IsDigit(first) && first != '-' && first != '.' && !ConsistsOf(u, "0123456789ABCDEFHO")) return 0;

    auto without = [&](char suffix) {
        std::string_view v = u;
        if (!v.empty() && v.back() == suffix) v.remove_suffix(1);
        return v;
    };
    constexpr std::string_view kFloatChars = "0123456789-.E+";
    bool ok;
    if (forced == kNone && last == 'D')
        ok = ConsistsOf(std::string_view(u).substr(0, u.size() - 1), kFloatChars);
    else if ((forced == kNone && last == 'H') || forced == kHex)
        ok = ConsistsOf(without('H'), "0123456789ABCDEF");
    else if ((forced == kNone && last == 'B') || forced == kBin)
        ok = ConsistsOf(without('B'), "01");
    else if ((forced == kNone && last == 'O') || forced == kOct)
        ok = ConsistsOf(without('O'), "01234567");
    else
        ok = ConsistsOf(u, kFloatChars);
    if (!ok) return 0;
    if (u.size() == 1 && !IsDigit(u[0])) return 0;

    auto store = [&](uint32_t v) {
        if (v <= 0xFFFF) {
            m_short = static_cast<int16_t>(static_cast<uint16_t>(v));
            m_isshort = 1;
        } else {
            m_long = static_cast<int32_t>(v);
            m_islong = 1;
        }
    };
    if (last == 'H' || forced == kHex) {
        store(UnsignedValue(u, 16));
    } else if (last == 'B' || forced == kBin) {
        store(UnsignedValue(u, 2));
    } else if (last == 'O' || forced == kOct) {
        store(UnsignedValue(u, 8));
    } else if (dec32) {
        m_long = static_cast<int32_t>(UnsignedValue(u, 10));
        m_islong = 1;
    } else if (last != 'D' && !ConsistsOf(u, "0123456789-+")) {
        FloatRule(u);
    } else {
        int64_t v = SignedValue(u);
        if (v >= -32768 && v <= 32767) {
            m_short = static_cast<int16_t>(v);
            m_isshort = 1;
        } else if (v >= INT32_MIN && v <= INT32_MAX) {
            m_long = static_cast<int32_t>(v);
            m_islong = 1;
        } else {
            FloatRule(u);
        }
    }
    return 1;
}

int CAddress::ParseAsciiConstant(std::string_view text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            bytes += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else if (c == '\\' && i + 1 < text.size()) {
            bytes += text[++i];  // "\\" is one backslash; a backslash before anything else is dropped
        } else if (c == '^' && i + 1 < text.size() && IsAsciiAlpha(text[i + 1])) {
            bytes += static_cast<char>(ToUpperAscii(text[++i]) - 64);
        } else {
            bytes += c;
        }
    }
    if (bytes.size() % 2) bytes += ' ';
    uint16_t w = 0;
    if (bytes.size() >= 2)
        w = static_cast<uint16_t>((static_cast<uint8_t>(bytes[0]) << 8) | static_cast<uint8_t>(bytes[1]));
    m_short = static_cast<int16_t>(w);
    m_isshort = 1;
    return 1;
}

// ---- labels ----

int CAddress::ParseLabel(std::string_view text) {
    if (text.empty()) return 0;
    std::string u = ToUpperAscii(TrimRight(text));
    struct Mark {
        const char* text;
        int kind;
    };
    constexpr Mark kMarks[] = {{"U:", 2}, {"U;", 2}, {"V:", 1}, {"V;", 1}, {"Q", 3}};
    for (const Mark& m : kMarks) {
        size_t at = u.find(m.text);
        if (at == std::string::npos) continue;
        std::string_view rest = std::string_view(u).substr(at + std::strlen(m.text));
        if (rest.empty()) return 0;
        if (m.kind == 3) {
            CAddrOptions none;
            if (!ParseFile(rest, none) || !ParseElement(rest)) return 0;
        } else if (!ParseElement(rest)) {
            return 0;
        }
        m_labelkind = m.kind;
        m_islabel = 1;
        return 1;
    }
    return 0;
}

// ---- data addresses ----

int CAddress::ParseAddress(std::string_view text, const CAddrOptions* options) {
    Reset();
    CAddrOptions defaults;
    const CAddrOptions& o = options ? *options : defaults;
    if (text.empty() || m_depth > kMaxRecordDepth) return 0;
    std::string copy(TrimRight(text));
    std::string_view s = copy;
    if (!ParseType(s)) {
        SetError(IDS_ADDR_FILE_TYPE);
        return 0;
    }
    if (!ParseFile(s, o)) {
        SetError(IDS_ADDR_FILE_NUMBER);
        return 0;
    }
    if (s.empty()) return 0;
    char c = s[0];
    if (c == ':' || c == ';' || c == '_' || c == '/') s.remove_prefix(1);
    if (m_filetype == 3 && (c == '/' || (c == '_' && s.find('/') == std::string_view::npos &&
                                         s.find('_') == std::string_view::npos))) {
        if (ParseBitForm(s)) {
            m_isaddress = m_recognised = 1;
            return 1;
        }
        SetError(IDS_ADDR_BIT_NUMBER);
        return 0;
    }
    if (!ParseElement(s)) {
        SetError(IDS_ADDR_FILE_OFFSET);
        return 0;
    }
    m_recognised = 1;
    bool ioOrM = IsIOType(m_filetype) || IsMFileType(m_filetype);
    if (s.empty()) {
        if (ioOrM) m_subelem = 0;
        m_isaddress = 1;
        return 1;
    }
    if (ioOrM || HasMembers(m_filetype)) {
        if (!ParseSubElement(s, o)) {
            SetError(IDS_ADDR_SUB_MEMBER);
            return 0;
        }
    }
    if (s.empty()) {
        m_isaddress = 1;
        return 1;
    }
    if (ParseBit(s)) {
        m_isaddress = 1;
        return 1;
    }
    if (m_error.empty()) SetError(IDS_ADDR_BIT_NUMBER);
    return 0;
}

bool CAddress::ParseType(std::string_view& s) {
    if (s.empty()) return false;
    if (s[0] == '#') {
        m_indexed = 1;
        s.remove_prefix(1);
    }
    size_t n = s.find_first_of("[:;/1234567890*?");
    std::string_view letters = s.substr(0, n);
    if (const CStruct* st = m_dict ? m_dict->FindByName(letters) : nullptr) {
        m_filetype = st->GetType();
        s.remove_prefix(letters.size());
        return true;
    }
    if (!s.empty() && IsAsciiAlpha(s[0])) {
        std::string_view run = s.substr(0, s.find_first_of(":;/"));
        if (run.size() >= 2 && ToUpperAscii(run[0]) == 'M' && (run[1] == '0' || run[1] == '1')) {
            m_filetype = run[1] == '0' ? 13 : 12;
            s.remove_prefix(run.size());
            return true;
        }
    }
    return false;
}

bool CAddress::ParseFile(std::string_view& s, const CAddrOptions& o) {
    if (s.empty()) return false;
    if (o.m_numericfile) {
        size_t n = 0;
        while (n < s.size() && IsDigit(s[n])) ++n;
        if (n > 0 && (n == s.size() || s[n] == '.' || s[n] == '/')) {
            m_fileno = m_filetype;
            return true;
        }
    }
    bool mType = IsMFileType(m_filetype);
    char c = s[0];
    if ((m_filetype == 2 || IsIOType(m_filetype) || c == '_' || c == ';' || c == ':' || c == '/') && !mType) {
        if (m_filetype == 2 || IsIOType(m_filetype))
            m_fileno = m_filetype;
        else if (IsFunctionFileType(m_filetype))
            m_fileno = 0;
        else
            m_fileno = m_filetype;
        size_t n = 0;
        while (n < s.size() && IsDigit(s[n])) ++n;
        s.remove_prefix(n);
        return true;
    }
    if (mType) {
        m_fileno = m_filetype == 13 ? 0 : 1;
        return true;
    }
    NumberPart part;
    if (!ParseNumber(s, part, true)) return false;
    if (!TakeNumber(part, m_fileno, m_filemode, m_filepattern, m_filechild)) return false;
    if (part.indirect) m_fileno = 0;
    return true;
}

bool CAddress::ParseNumber(std::string_view& s, NumberPart& part, bool fileNumber) {
    part = NumberPart{};
    if (s.empty()) return false;
    char c = s[0];
    if (c == '*') {
        part.mode = 2;
        part.text.assign(1, '*');  // not = "*": GCC 12 takes that for an overlapping copy
        SkipToSep(s);
        return true;
    }
    if (IsDigit(c) || c == '?') {
        size_t i = 0;
        while (i < s.size() && (IsDigit(s[i]) || s[i] == '?')) ++i;
        // After a file number "_" separates as well (B3_21); inside other parts it fails (B3_1_5).
        if (i < s.size() && !IsSep(s[i]) && !(fileNumber && s[i] == '_')) return false;
        std::string_view taken = s.substr(0, i);
        s.remove_prefix(i);
        if (taken.find('?') == std::string_view::npos) {
            part.value = DecimalValue(taken);
        } else {
            part.mode = 1;
            size_t z = taken.find_first_not_of('0');
            part.text = std::string(z == std::string_view::npos ? std::string_view{} : taken.substr(z));
        }
        return true;
    }
    if (c == '[') {
        std::string inner;
        if (!BracketScan(s, true, inner) || inner.empty()) return false;
        part.indirect = true;
        part.text = std::move(inner);
        return true;
    }
    return false;
}

std::unique_ptr<CAddress> CAddress::ParseChild(std::string_view inner) {
    if (inner.empty() || m_depth + 1 > kMaxRecordDepth) return nullptr;
    auto child = std::make_unique<CAddress>();
    child->m_dict = m_dict;
    child->m_depth = m_depth + 1;
    if (!child->ParseAddress(inner, nullptr)) return nullptr;
    return child;
}

bool CAddress::TakeNumber(NumberPart& part, int32_t& value, int32_t& mode, std::string& pattern,
                          std::unique_ptr<CAddress>& child) {
    if (part.indirect) {
        child = ParseChild(part.text);
        return child != nullptr;
    }
    if (part.mode) {
        mode = part.mode;
        pattern = std::move(part.text);
        m_haspattern = 1;
    } else {
        value = part.value;
    }
    return true;
}

bool CAddress::ParseBitForm(std::string_view& s) {
    if (s.empty()) return false;
    NumberPart part;
    if (!ParseNumber(s, part)) return false;
    if (part.indirect) {
        m_bitchild = ParseChild(part.text);
        if (!m_bitchild) return false;
        m_elem = 0;
    } else if (part.mode) {
        m_elemmode = 2;
        m_elempattern.assign(1, '*');  // not = "*": GCC 12 takes that for an overlapping copy
        m_bitmode = part.mode;
        m_bitpattern = part.text;
        m_bformwild = 1;
        m_haspattern = 1;
    } else {
        m_elem = part.value / 16;
        m_bitno = part.value % 16;
    }
    return true;
}

bool CAddress::ParseElement(std::string_view& s) {
    if (s.empty()) return false;
    if (s[0] == '/') {
        m_elem = 0;
        return true;
    }
    if (s[0] == ':' || s[0] == ';' || s[0] == '_') s.remove_prefix(1);
    NumberPart part;
    if (!ParseNumber(s, part)) return false;
    return TakeNumber(part, m_elem, m_elemmode, m_elempattern, m_elemchild);
}

bool CAddress::ParseSubElement(std::string_view& s, const CAddrOptions& o) {
    if (s.empty()) return false;
    char c = s[0];
    if (IsIOType(m_filetype) || IsMFileType(m_filetype)) {
        if (c == ';' || c == '/' || c == '.') {
            s.remove_prefix(1);
            if (s.empty()) return false;
        }
        if (c == '.') {
            NumberPart part;
            if (!ParseNumber(s, part)) return false;
            if (!TakeNumber(part, m_subelem, m_submode, m_subpattern, m_subchild)) return false;
            m_wordimplied = 0;
        } else {
            m_wordimplied = 1;
            m_subelem = 0;
        }
        return true;
    }
    if (!HasMembers(m_filetype)) return false;

    size_t consumed = 0;
    if (ParseMember(s, o, consumed)) {
        s.remove_prefix(consumed);
        return true;
    }
    if (consumed > 0) return false;
    if (c == '/') return true;
    if (c == ';' || c == '.') {
        s.remove_prefix(1);
        if (s.empty()) return false;
    }
    if (c == '.' && (IsDigit(s[0]) || s[0] == '?')) {
        std::string taken = TakeDigitsAndWild(s);
        if (taken.find('?') == std::string::npos) {
            m_subelem = DecimalValue(taken);
        } else {
            m_submode = 1;
            m_subpattern = taken;
            m_haspattern = 1;
        }
    } else if (c == '.' && s[0] == '*') {
        SkipToSep(s);
        m_submode = 2;
        m_subpattern.assign(1, '*');  // not = "*": GCC 12 takes that for an overlapping copy
        m_haspattern = 1;
    } else if (s[0] == '[') {
        std::string inner;
        if (!BracketScan(s, false, inner) || inner.empty()) return false;
        m_subchild = ParseChild(inner);
        if (!m_subchild) return false;
    } else {
        m_subelem = 0;
    }
    return true;
}

int CAddress::ParseMember(std::string_view s, const CAddrOptions& o, size_t& consumed) {
    consumed = 0;
    const CStruct* st = m_dict ? m_dict->FindByType(m_filetype) : nullptr;
    if (!st || s.empty() || (s[0] != '.' && s[0] != '/')) return 0;
    bool slash = s[0] == '/';

    // The token runs to the next '.' or '/' outside brackets.
    std::string name, index;
    bool hasIndex = false, inName = true;
    int depth = 0;
    size_t i = 1;
    for (; i < s.size(); ++i) {
        char ch = s[i];
        if (depth == 0 && (ch == '.' || ch == '/')) break;
        if (ch == '[') {
            if (depth == 0) {
                inName = false;
                hasIndex = true;
            } else {
                index += ch;
            }
            if (++depth > kMaxBracketDepth) return 0;
        } else if (ch == ']' && depth > 0) {
            if (--depth > 0) index += ch;
        } else if (depth > 0) {
            index += ch;
        } else if (inName) {
            name += ch;
        }
    }
    const size_t length = i;

    const CMember* m = name.empty() ? nullptr : st->FindMember(name);
    if (!m) {
        if (!IsIntegerText(name)) {
            SetError(IDS_ADDR_SUBELEMENT_SYNTAX, name);
            return 0;
        }
        int32_t n = IntegerValue(name);
        if (slash) {
            m = st->FindMemberAt(0, n);
            if (!m || !m->IsBool()) {
                SetError(IDS_ADDR_SUBELEMENT_SYNTAX, name);
                return 0;
            }
        } else if (m_filetype <= 0x7FFF) {
            if (n < 0 || n > ElementWords(m_filetype) - 1) {
                SetError(IDS_ADDR_SUBELEMENT_SYNTAX, name);
                return 0;
            }
            m_subelem = n;
            consumed = length;
            if (length < s.size()) {
                // A numeric word may be followed by a bit number, not by a bit member's name.
                std::string_view next = s.substr(length + 1);
                std::string nextName(next.substr(0, next.find_first_of("./[")));
                const CMember* nm = nextName.empty() ? nullptr : st->FindMember(nextName);
                if (nm && nm->IsBool()) return 0;
            }
            return 1;
        } else {
            m = st->GetMember(n);
            if (!m) {
                SetError(IDS_ADDR_SUBELEMENT_SYNTAX, name);
                return 0;
            }
        }
    }

    int32_t sub = m->GetWordOffset();
    int32_t lastIndex = static_cast<int32_t>(m->GetArrayCount()) - 1;
    if (hasIndex) {
        if (!m->HasArray()) {
            SetError(IDS_ADDR_NOT_ARRAY, m->GetName());
            return 0;
        }
        if (!IsIntegerText(index)) {
            SetError(IDS_ADDR_ARRAY_INDEX, m->GetName(), lastIndex);
            return 0;
        }
        int32_t k = IntegerValue(index);
        if (o.m_checkindex && (k < 0 || k > lastIndex)) {
            SetError(IDS_ADDR_ARRAY_INDEX, m->GetName(), lastIndex);
            return 0;
        }
        sub += k;
    } else if (m->HasArray()) {
        SetError(IDS_ADDR_ARRAY_INDEX, m->GetName(), lastIndex);
        return 0;
    }
    m_subelem = sub;
    if (m->IsBool()) m_bitno = m->GetBit();
    consumed = length;
    return 1;
}

bool CAddress::ParseBit(std::string_view& s) {
    if (s.empty()) return false;
    if (s[0] == ';' || s[0] == '/' || s[0] == '.') s.remove_prefix(1);
    if (s.empty()) {
        m_recognised = 1;
        return false;
    }
    char c = s[0];
    if (c == '*') {
        SkipToSep(s);
        m_bitmode = 2;
        m_bitpattern.assign(1, '*');  // not = "*": GCC 12 takes that for an overlapping copy
        m_bitwild = m_haspattern = 1;
        return true;
    }
    if (IsDigit(c) || c == '?') {
        std::string taken = TakeDigitsAndWild(s);
        if (taken.find('?') == std::string::npos) {
            int32_t v = DecimalValue(taken);
            if (IsIOType(m_filetype) || IsMFileType(m_filetype)) {
                int64_t w = std::max<int32_t>(m_subelem, 0) + static_cast<int64_t>(v / 16);
                m_subelem = static_cast<int32_t>(std::min(w, kSaturated));
                m_bitno = v % 16;
            } else {
                m_bitno = v;
            }
        } else {
            m_bitmode = 1;
            m_bitpattern = taken;
            m_bitwild = m_haspattern = 1;
        }
        if (!s.empty()) {
            SetError(IDS_ADDR_BIT_NUMBER);
            return false;
        }
        return true;
    }
    if (c == '[') {
        std::string inner;
        if (!BracketScan(s, false, inner) || inner.empty()) return false;
        if (!s.empty()) {
            SetError(IDS_ADDR_BIT_NUMBER);
            return false;
        }
        m_bitchild = ParseChild(inner);
        if (!m_bitchild) return false;
        if (m_bitchild->HasIndirect()) {
            m_recognised = 1;
            return false;
        }
        return true;
    }
    return false;
}

}  // namespace image
