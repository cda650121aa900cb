// Decoder of the imploded format written by the older project software (binary or ASCII
// literals, 1, 2 or 4 KB dictionary). Every read of the input is bounded and the output never
// grows past the caller's limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace project {

enum class ExplodeStatus {
    Ok,
    BadLiteralMode,  // first byte neither 0 (binary) nor 1 (ASCII)
    BadDictionary,   // second byte not 4, 5 or 6
    TruncatedInput,  // the input ended before the end code
    BadCode,         // a bit pattern that no code of the tables has
    DistanceTooFar,  // a copy that reaches before the first output byte
    OutputTooLarge,  // the output would pass the caller's limit
};

const char* ExplodeStatusText(ExplodeStatus status);

// Decodes one imploded stream from `in`, appending to `out` (which is cleared first). Input after
// the end code is ignored. On failure `out` holds what was decoded before the fault. `consumed`
// receives how many bytes of `in` were read: on failure, where the fault lies.
ExplodeStatus Explode(std::span<const uint8_t> in, std::vector<uint8_t>& out, size_t max_out,
                      size_t* consumed = nullptr);

}  // namespace project
