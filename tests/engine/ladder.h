#pragma once
// A small builder of compiled ladder code, rung by rung (tests and benchmarks).
#include <cstdint>
#include <vector>

#include "image/file_types.h"
#include "image/operand.h"

using image::COperand;
using image::FT_BINARY;
using image::kMaxOperandBytes;

namespace enginetest {

// Compiled code of one program file, built rung by rung.
class Ladder {
public:
    // Every opcode by its name in the opcode table (kOpExamineOn...).
    enum : uint8_t {
#define OLVANE_OP(code, name, operands, form, exec, ...) kOp##name = code,
#define OLVANE_OP_ALIAS(code, name, operands, form, exec, ...) kOp##name = code,
#include "engine/opcodes.def"
#undef OLVANE_OP
#undef OLVANE_OP_ALIAS
    };
    // The short names the tests use.
    enum : uint8_t {
        kEndRung = kOpEndOfRung,
        kBranch = kOpBranchStart,
        kBranchNext = kOpBranchNext,
        kMcr = kOpMasterControl,
        kRet = kOpReturn,
        kTnd = kOpTemporaryEnd,
        kEnd = kOpEndOfFile,
        kRto = kOpRetentiveTimer,
        kTon = kOpOnDelayTimer,
        kTof = kOpOffDelayTimer,
        kCtu = kOpCountUp,
        kCtd = kOpCountDown,
        kRes = kOpReset,
        kJsr = kOpCallSubroutine,
        kJmp = kOpJump,
        kSus = kOpSuspend,
        kOte = kOpEnergize,
        kOtl = kOpLatch,
        kOtu = kOpUnlatch,
        kXic = kOpExamineOn,
        kXio = kOpExamineOff,
        kLbl = kOpLabel,
        kOns = kOpOneShot,
        kNop = kOpNop3D,
        kRtoSec = kOpRetentiveTimerSec,
        kTofSec = kOpOffDelayTimerSec,
        kTonSec = kOpOnDelayTimerSec,
        kOsf = kOpOneShotFalling,
        kOsr = kOpOneShotRising,
        kRtoMs = kOpRetentiveTimerMs,
        kTofMs = kOpOffDelayTimerMs,
        kTonMs = kOpOnDelayTimerMs,
        kOns16 = kOpOneShot16,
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
