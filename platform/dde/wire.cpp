/*
 * Converts between field bytes and the percent-encoded blank-separated lines of the DDE wire
 * protocol, and between clipboard format numbers and their names. SplitLine decodes each field of
 * a received line through DecodeField; JoinLine encodes each field through EncodeField and adds
 * the LF. Format names come from a table of twelve standard formats, numbered by position.
 */
#include "platform/dde/wire.h"

#include <array>

#include "platform/strings/ascii.h"

namespace platform {

namespace dde {

namespace {

// Entry i names format i + 1; FormatName and FormatFromName both rely on this order.
constexpr std::array<std::string_view, 12> kStandardFormats = {"TEXT",    "BITMAP",  "METAFILEPICT", "SYLK",
                                                               "DIF",     "TIFF",    "OEMTEXT",      "DIB",
                                                               "PALETTE", "PENDATA", "RIFF",         "WAVE"};

}  // namespace

std::string EncodeField(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // Escaping the blank (0x20) means an encoded field never holds the separator, and escaping
        // '%' keeps every '%' in a line the start of an escape.
        if (c == '%' || c <= 0x20 || c >= 0x7F) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

std::optional<std::string> DecodeField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        // Fewer than three bytes left means a cut-off escape, as in "ab%4".
        if (field.size() - i < 3) return std::nullopt;
        const int hi = HexDigit(field[i + 1]);
        const int lo = HexDigit(field[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi << 4 | lo);
        // Skips the two hex digits just read.
        i += 2;
    }
    return out;
}

std::optional<std::vector<std::string>> SplitLine(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t blank = line.find(' ', start);
        const std::string_view field =
            line.substr(start, blank == std::string_view::npos ? blank : blank - start);
        // An empty line, two blanks in a row, or a blank at either end all give an empty field
        // here.
        if (field.empty()) return std::nullopt;
        auto decoded = DecodeField(field);
        if (!decoded) return std::nullopt;
        fields.push_back(std::move(*decoded));
        if (blank == std::string_view::npos) return fields;
        start = blank + 1;
    }
}

std::string JoinLine(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) line += ' ';
        line += EncodeField(fields[i]);
    }
    line += '\n';
    return line;
}

std::string FormatName(uint32_t format) {
    if (format >= 1 && format <= kStandardFormats.size()) return std::string(kStandardFormats[format - 1]);
    return std::to_string(format);
}

uint32_t FormatFromName(std::string_view name) {
    for (std::size_t i = 0; i < kStandardFormats.size(); ++i)
        if (EqualsNoCase(name, kStandardFormats[i])) return static_cast<uint32_t>(i + 1);
    // Six or more digits are above 65535 anyway, and the limit keeps n from overflowing. "65536"
    // passes this check but fails the final one, and "0" also gives 0.
    if (name.empty() || name.size() > 5) return 0;
    uint32_t n = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    return n <= 0xFFFF ? n : 0;
}

}  // namespace dde

}  // namespace platform
