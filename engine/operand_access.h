#pragma once
// The engine's road to controller memory by operand. Every executor of this folder reaches
// data through these three calls, so the operand layer is wired in one place.
#include <cstdint>

class CEmuPlc;
class COperand;

namespace olvane::engine {

// The first word of the element an address designates (the dummy element after a fault).
uint16_t* ResolveElement(CEmuPlc& plc, const COperand& op);
// The word holding an addressed bit; `wide` when the bit lies in a 32-bit (long) word.
uint16_t* ResolveBit(CEmuPlc& plc, const COperand& op, int32_t& bit, int32_t& wide);
// The operand's value as a signed 16-bit word.
int16_t ReadWord(CEmuPlc& plc, const COperand& op);

}  // namespace olvane::engine
