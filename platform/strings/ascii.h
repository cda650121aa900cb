// ASCII character chores: character classes, hex digits, upper and lower case, comparing without
// regard to case.
// Only A-Z and a-z have a case here: station keys, settings keys, DDE names and file names must
// not depend on the locale the process runs in (Qt sets the user's), and std::toupper in a
// Latin-1 or Turkish locale maps bytes and letters that the C locale leaves alone.
// Header-only, so that any folder may use it.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The value of a hexadecimal digit (either case), or -1 for any other character.
constexpr int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The character classes of the C locale, whatever the process's locale: in a Latin-1 locale, say,
// std::isalpha takes the bytes of accented letters and std::isspace may take a no-break space.
constexpr bool IsAsciiAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); }
// Space, tab, line feed, vertical tab, form feed and carriage return.
constexpr bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ToUpperAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = ToUpperAscii(c);
    return r;
}

inline std::string ToLowerAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = ToLowerAscii(c);
    return r;
}

constexpr bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ToUpperAscii(a[i]) != ToUpperAscii(b[i])) return false;
    return true;
}

// Whether `s` starts with `prefix`, without regard to case.
constexpr bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace platform
