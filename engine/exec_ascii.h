#pragma once
// The text rules of the ASCII and string instructions, open to the tests and the fuzzer.
#include <string>
#include <string_view>

namespace image {
class CEmuPlc;
}  // namespace image

namespace engine {

using image::CEmuPlc;

// Replaces the references "[N7:2]" and "[F8:0]" in `text` (letter in either case, ';' in place of
// ':' when the reference holds no ':') by the station's word, taken unsigned, or float with four
// decimals; every occurrence of a reference is replaced. A reference outside its file, or with a
// file above 255 or an element above 65535, stays as it is. True when anything was replaced.
bool SubstituteReferences(CEmuPlc& plc, std::string& text);

// The number a string-to-integer conversion reads: from the first decimal digit (with a '-' just
// before it) up to the first character that is not a digit; 0 when the text holds no digit.
double DecimalValue(std::string_view text);

}  // namespace engine
