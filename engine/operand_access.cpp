/*
 * Gives executors pointers into controller memory for operands and reads operands as signed words.
 * Both resolvers share one check that takes only direct, non-indirect addresses lying wholly
 * inside their file's data; anything else raises a bad-parameter major fault and returns the dummy
 * element.
 */
#include "engine/operand_access.h"

#include "image/emu_plc.h"
#include "image/fault_index.h"
#include "image/file_types.h"
#include "image/operand.h"

namespace olvane::engine {

namespace {

// Direct addresses and constants only, checked against the file's data.
uint16_t* Resolve(CEmuPlc& plc, const COperand& op, uint32_t extraWords) {
    if (op.IsAddress() && !op.IsIndirect()) {
        const int32_t type = op.GetFileType();
        const uint32_t file = static_cast<uint32_t>(op.GetFileNumber());
        uint16_t* base = plc.GetFileData(file, type);
        const uint32_t words = plc.FileDataWords(file, type);
        const uint64_t at = static_cast<uint64_t>(op.GetElement()) * CEmuPlc::WordsPerElement(type) +
                            static_cast<uint64_t>(op.GetSubElement());
        // With one extra word, a long's second word must fit too: in a 10-word file, at 9 passes
        // alone but not with one extra.
        if (base && at + extraWords < words) return base + at;
    }
    plc.RaiseMajorFault(FAULT_BAD_PARAMETER);
    return plc.m_dummy;
}

}  // namespace

uint16_t* ResolveElement(CEmuPlc& plc, const COperand& op) { return Resolve(plc, op, 0); }

uint16_t* ResolveBit(CEmuPlc& plc, const COperand& op, int32_t& bit, int32_t& wide) {
    wide = op.GetFileType() == FT_LONG ? 1 : 0;
    bit = op.GetBit();
    return Resolve(plc, op, wide ? 1 : 0);
}

int16_t ReadWord(CEmuPlc& plc, const COperand& op) {
    if (op.IsWordConstant()) return op.GetWordConstant();
    if (op.IsLongConstant()) return static_cast<int16_t>(op.GetLongConstant());
    return static_cast<int16_t>(*ResolveElement(plc, op));
}

}  // namespace olvane::engine
