// Fuzz target: any address text parses or fails with a message, and what builds encodes and
// decodes to the same compiled bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "image/address.h"
#include "image/operand.h"
#include "image/struct_dict.h"

using namespace image;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CStructHolder dict;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CAddress a;
    if (!a.Parse(text)) return 0;
    std::string err;
    std::unique_ptr<COperand> op = a.CreateOperand(err);
    if (!op) return 0;
    uint8_t buf[kMaxOperandBytes];
    const size_t n = op->Encode(buf, sizeof buf);
    if (n == 0) __builtin_trap();  // a built operand always has a compiled form
    COperand back;
    if (back.Decode(buf, n) != n) __builtin_trap();
    uint8_t again[kMaxOperandBytes];
    if (back.Encode(again, sizeof again) != n) __builtin_trap();
    for (size_t i = 0; i < n; ++i)
        if (buf[i] != again[i]) __builtin_trap();
    return 0;
}
