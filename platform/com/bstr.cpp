/*
 * Allocates and frees length-prefixed UTF-16 strings and converts text between UTF-8 and UTF-16.
 * SysAllocStringLen builds each block; SysStringLen and SysFreeString find its start by stepping
 * back the prefix size from the character pointer. The BSTR helpers route through Utf16FromUtf8 or
 * Utf8FromUtf16, and both decoders put U+FFFD in place of a malformed sequence instead of failing.
 */
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/com/com.h"

namespace platform {

namespace com {

namespace {
// Size of the byte-count prefix; every BSTR handed out points this many bytes past the start of
// its malloc'd block.
constexpr std::size_t kPrefix = sizeof(uint32_t);
}

BSTR SysAllocStringLen(const OLECHAR* text, uint32_t chars) {
    const std::size_t bytes = std::size_t(chars) * sizeof(OLECHAR);
    // Rejects lengths whose prefix, characters and terminator would not fit in 32 bits, so the
    // stored count cannot wrap; chars = 3 gives 6 bytes and a 12-byte block.
    if (bytes > std::numeric_limits<uint32_t>::max() - kPrefix - sizeof(OLECHAR)) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (!block) return nullptr;
    const uint32_t len = static_cast<uint32_t>(bytes);
    std::memcpy(block, &len, kPrefix);
    auto* s = reinterpret_cast<BSTR>(block + kPrefix);
    // A null text gives a zero-filled string of the requested length.
    if (text)
        std::memcpy(s, text, bytes);
    else
        std::memset(s, 0, bytes);
    // Terminator after the counted characters, so the string also reads as NUL-terminated.
    s[chars] = 0;
    return s;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    uint32_t n = 0;
    while (text[n]) ++n;
    return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR s) {
    if (s) std::free(reinterpret_cast<unsigned char*>(s) - kPrefix);
}

uint32_t SysStringLen(BSTR s) {
    if (!s) return 0;
    uint32_t bytes;
    // The prefix holds a byte count, so it is halved to give characters.
    std::memcpy(&bytes, reinterpret_cast<unsigned char*>(s) - kPrefix, kPrefix);
    return bytes / sizeof(OLECHAR);
}

std::u16string Utf16FromUtf8(std::string_view t) {
    std::u16string out;
    out.reserve(t.size());
    for (std::size_t i = 0; i < t.size();) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        // Number of continuation bytes the lead byte announces; a stray continuation byte, the
        // leads 0xC0 and 0xC1, and leads above 0xF4 give -1 and decode as U+FFFD.
        const int extra = c < 0x80                ? 0
                          : c >= 0xC2 && c < 0xE0 ? 1
                          : c >= 0xE0 && c < 0xF0 ? 2
                          : c >= 0xF0 && c < 0xF5 ? 3
                                                  : -1;
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (extra == 0) {
            cp = c;
        } else if (extra > 0 && t.size() - i > static_cast<std::size_t>(extra)) {
            // Reached only when all the announced bytes lie inside the text; the lead keeps its
            // low bits, so E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            char32_t v = c & (0x3F >> extra);
            bool ok = true;
            for (int k = 1; k <= extra; ++k) {
                const unsigned char d = static_cast<unsigned char>(t[i + static_cast<std::size_t>(k)]);
                ok = ok && (d & 0xC0) == 0x80;
                v = v << 6 | (d & 0x3F);
            }
            // Overlong forms, values past U+10FFFF and surrogates fail this test; cp stays U+FFFD
            // and len stays 1, so decoding resumes at the very next byte.
            const char32_t min = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
            if (ok && v >= min && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                cp = v;
                len = static_cast<std::size_t>(extra) + 1;
            }
        }
        i += len;
        // Code points above the BMP become a surrogate pair: U+1F600 leaves 0xF600, which splits
        // into D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string Utf8FromUtf16(std::u16string_view t) {
    std::string out;
    out.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        char32_t cp = t[i];
        // A high surrogate followed by a low one combines into one code point and consumes both
        // units; any other surrogate becomes U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (t[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | cp >> 6));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | cp >> 12));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | cp >> 18));
            out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

BSTR BstrFromUtf8(std::string_view text) {
    const std::u16string u = Utf16FromUtf8(text);
    return SysAllocStringLen(u.data(), static_cast<uint32_t>(u.size()));
}

std::string Utf8FromBstr(BSTR s) {
    if (!s) return {};
    // A BSTR may hold NULs; its length prefix says how long it is.
    return Utf8FromUtf16(std::u16string_view(s, SysStringLen(s)));
}

std::string Utf8FromOleString(const OLECHAR* s) {
    if (!s) return {};
    // The view stops at the first NUL.
    return Utf8FromUtf16(std::u16string_view(s));
}

}  // namespace com

}  // namespace platform
