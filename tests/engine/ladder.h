#pragma once
// A small builder of compiled ladder code, rung by rung (tests and benchmarks).
#include <cstdint>
#include <vector>

#include "image/file_types.h"
#include "image/operand.h"

namespace enginetest {

// Compiled code of one program file, built rung by rung.
class Ladder {
public:
    // Opcodes used by the tests.
    enum : uint8_t {
        kEndRung = 0x01,
        kBranch = 0x02,
        kBranchNext = 0x05,
        kMcr = 0x08,
        kRet = 0x09,
        kTnd = 0x0B,
        kEnd = 0x0C,
        kRto = 0x0E,
        kTon = 0x0F,
        kTof = 0x10,
        kCtu = 0x11,
        kCtd = 0x12,
        kRes = 0x13,
        kJsr = 0x15,
        kJmp = 0x16,
        kSus = 0x1F,
        kOte = 0x2F,
        kOtl = 0x30,
        kOtu = 0x31,
        kXic = 0x39,
        kXio = 0x3A,
        kLbl = 0x3B,
        kOns = 0x3C,
        kNop = 0x3D,
        kRtoSec = 0x54,
        kTofSec = 0x55,
        kTonSec = 0x56,
        kOsf = 0x9D,
        kOsr = 0x9E,
        kRtoMs = 0xA3,
        kTofMs = 0xA6,
        kTonMs = 0xA7,
        kOns16 = 0xAB,
    };

    Ladder& Rung() {
        rungs.push_back(static_cast<uint32_t>(code.size()));
        return *this;
    }
    Ladder& Op(uint8_t op) {
        code.push_back(op);
        return *this;
    }
    Ladder& Byte(uint8_t b) { return Op(b); }
    Ladder& EndRung() { return Op(kEndRung); }
    Ladder& Operand(const COperand& o) {
        uint8_t buf[kMaxOperandBytes];
        const std::size_t n = o.Encode(buf, sizeof buf);
        code.insert(code.end(), buf, buf + n);
        return *this;
    }
    Ladder& Word(int16_t v) {
        COperand o;
        o.SetWordConstant(v);
        return Operand(o);
    }
    Ladder& Addr(int32_t type, int32_t file, int32_t element, int32_t sub = -1, int32_t bit = -1) {
        COperand o;
        o.SetAddress(type, file, element, sub, bit);
        return Operand(o);
    }
    // Shorthands: an instruction on a binary bit B<file>:<element>/<bit>, or on a whole element.
    Ladder& OnBit(uint8_t op, int32_t file, int32_t element, int32_t bit) {
        return Op(op).Addr(FT_BINARY, file, element, -1, bit);
    }
    Ladder& OnElement(uint8_t op, int32_t type, int32_t file, int32_t element) {
        return Op(op).Addr(type, file, element);
    }
    // A rung "examine B3:0/in, energize B3:0/out".
    Ladder& XicOte(int in, int out) { return Rung().OnBit(kXic, 3, 0, in).OnBit(kOte, 3, 0, out).EndRung(); }
    // The usual last rung: end of file.
    Ladder& EndFile() { return Rung().Op(kEnd).EndRung(); }

    std::vector<uint8_t> code;
    std::vector<uint32_t> rungs;
};

}  // namespace enginetest
