// A project described as text: processor, data files with their words, and ladder files as
// assembler lines, one rung per line. Lines (a '#' starts a comment):
//   processor <type code>                          default 27
//   programid <number>                             default 0x1234
//   version <number>                               project version, default 126
//   packing stored|zlib|imploded                   of every object stream, default zlib
//   data <file> <type> <elements> [words...]       type: a number or O I S B T C R N F ST A L
//   function <type> <file> <elements> [words...]   a function file (HSC, CS, ...)
//   slot <slot> <module id> <first input word> <first output word>   modular I/O slot
//   program <file> <name> [nocode]                 starts a program file
//   rung <instruction> ; <instruction> ; ...       a rung of the current program file
// Instructions are the names of the opcode table, engine/opcodes.def (the second field of each
// row, in any case), with their operands' address texts, e.g.
// "ExamineOn B3:0/1 ; OnDelayTimer T4:0". The compiled image is laid out from the data files.
#pragma once

#include <stdexcept>
#include <string>

#include "tools/projwriter/project_writer.h"

namespace projwriter {

class ProjectTextError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws ProjectTextError naming the line of the first error.
ProjectSpec ParseProjectText(const std::string& text);

}  // namespace projwriter
