// Fuzz target: compiled operand bytes are decoded within their length and resolved on a
// small station; nothing may be read or written outside the station's blocks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "image/emu_plc.h"
#include "image/file_types.h"
#include "image/struct_dict.h"
#include "platform/ini/profile.h"
#include "support/station_builder.h"

using namespace image;

namespace {

struct Station {
    Station() {
        platform::SetProfile(&ini);
        plc = olvtest::StationBuilder("FUZZ.KWD(01)")
                  .ProcType(37)
                  .DataFile(0, FT_OUTPUT, 4)
                  .DataFile(1, FT_INPUT, 4)
                  .DataFile(2, FT_STATUS, 83)
                  .DataFile(3, FT_BINARY, 4)
                  .DataFile(4, FT_TIMER, 4)
                  .DataFile(7, FT_INTEGER, 8)
                  .DataFile(8, FT_FLOAT, 4)
                  .DataFile(9, FT_LONG, 4)
                  .DataFile(10, FT_STRING, 2)
                  .DataFile(12, FT_INTEGER, 3)
                  .Build();
        if (!plc) __builtin_trap();
        plc->m_hsc.assign(36, 0);
    }
    CStructHolder dict;
    platform::MemoryProfile ini;
    std::unique_ptr<CEmuPlc> plc;
};

// Reads and writes back each word through a volatile pointer, so that the optimiser keeps the
// accesses and the address sanitizer sees them.
void Touch(uint16_t* p, uint32_t words) {
    if (!p) return;
    volatile uint16_t* v = p;
    for (uint32_t i = 0; i < words; ++i) v[i] = v[i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Station s;
    CEmuPlc& plc = *s.plc;
    if (size < 1) return 0;
    // The first byte sets the index register and the crossing bit.
    plc.m_status[24] = static_cast<uint16_t>(static_cast<int8_t>(data[0]) * 3);
    plc.m_status[2] = data[0] & 0x80 ? 0x0008 : 0;
    const uint8_t* code = data + 1;
    size_t left = size - 1;
    while (left > 0) {
        size_t len = 0;
        plc.ReadWordAt(code, left, len);
        if (len == 0 || len > left) __builtin_trap();
        COperand op;
        if (op.Decode(code, left)) {
            int32_t bit = 0, isLong = 0, esize = 0;
            uint32_t usable = 0;
            Touch(plc.ResolveBitAddress(op, bit, isLong), isLong ? 2 : 1);
            if (bit < 0 || bit > 31) __builtin_trap();
            uint16_t* p = plc.ResolveBlock(op, code[0] % 8, esize, &usable);
            Touch(p, std::min<uint32_t>(usable, 64));  // the usable words are real
            plc.WriteLong(op, plc.ReadLong(op));
            plc.WriteFloat(op, 1.5f);
            plc.TextToString(op, plc.StringToText(op));
            Touch(plc.ResolveAtOffset(op, code[0] % 5), op.IsLong() ? 2 : 1);
            uint8_t buf[kMaxOperandBytes];
            const size_t n = op.Encode(buf, sizeof buf);
            if (n != 0 && n != op.CompiledLength()) __builtin_trap();
        }
        code += len;
        left -= len;
    }
    plc.ClearParamStack();
    return 0;
}
