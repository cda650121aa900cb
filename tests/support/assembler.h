// Test-support assembler: instruction lines of a mnemonic and its operands' address texts
// to compiled program code, e.g.
//   Assemble({"ExamineOn B3:0/5", "OutputEnergize O:0/1", "EndOfRung", "ExamineOn T4:0/DN"})
// Mnemonics are the opcode table's names (any case). An operand is an address text, a
// constant ("5", "1.5", "0FFH"), a label ("U:5"), or "-" for the empty operand (the parameter
// stack). BranchStart and BranchNext take their byte as a number. A program that does not end
// with EndOfRung gets one, so every rung ends with the rung-end opcode.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace olvtest {

// A line that cannot be assembled: unknown mnemonic, wrong operand count, bad address text.
class AssembleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct AssembledFile {
    std::vector<uint8_t> code;
    std::vector<uint32_t> rungs;  // byte offset of each rung's first instruction
};

AssembledFile AssembleFile(std::initializer_list<std::string_view> lines);
AssembledFile AssembleFile(const std::vector<std::string>& lines);
std::vector<uint8_t> Assemble(std::initializer_list<std::string_view> lines);
// The compiled form of one operand text.
std::vector<uint8_t> AssembleOperand(std::string_view text);

}  // namespace olvtest
