// The line protocol of DDE conversations over a Unix socket (docs/dde.md): percent-encoded fields
// separated by one blank, lines ended by LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

namespace dde {

// Longest line either side accepts, without its LF.
inline constexpr std::size_t kMaxLine = 64 * 1024;
// Unread output after which the server drops a client.
inline constexpr std::size_t kMaxPendingOutput = 1024 * 1024;

// Clipboard formats the protocol names; others travel as their number.
inline constexpr uint32_t CF_TEXT = 1;

// `%XX` for '%', bytes 0x00-0x20 and 0x7F-0xFF; everything else as it is.
std::string EncodeField(std::string_view bytes);
// The bytes of an encoded field; nothing when a '%' is not followed by two hex digits.
std::optional<std::string> DecodeField(std::string_view field);
// Splits a line (without LF) at single blanks and decodes every field; nothing when a field does
// not decode or the line holds an empty field (two blanks, or a blank at either end).
std::optional<std::vector<std::string>> SplitLine(std::string_view line);
// Joins fields into a line with its LF, encoding each.
std::string JoinLine(const std::vector<std::string>& fields);

// "TEXT", "BITMAP", ... for the standard formats 1-12, else the number in decimal.
std::string FormatName(uint32_t format);
// The format of a name (without regard to case) or a decimal number 1-65535; 0 when neither.
uint32_t FormatFromName(std::string_view name);

}  // namespace dde

}  // namespace platform
