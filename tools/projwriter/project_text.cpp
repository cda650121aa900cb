/*
 * Parses a line-based project description into a ProjectSpec: each line loses its '#' comment, its
 * first word selects what it fills, and any failure is rethrown with the line number. Data lines
 * place files at their number, slot lines fill a modular I/O record, and a program line opens a
 * file that later rung lines append to, each rung assembled and cut into stored instructions.
 * After the last line, the compiled image is laid out from the data files' sizes, and the I/O,
 * channel and packing parts follow from the processor type code.
 */
#include "tools/projwriter/project_text.h"

#include <map>
#include <sstream>

#include "engine/code_check.h"
#include "image/plc_type.h"
#include "support/assembler.h"

using namespace image;

namespace projwriter {

namespace {

// Letter names map to fixed type numbers; anything else parses as an integer with its base prefix,
// so "0x1C" gives 28. Non-numeric text makes std::stol throw, which the line loop reports with the
// line number.
int32_t TypeNumber(const std::string& name) {
    static const std::map<std::string, int32_t> names = {{"O", 0}, {"I", 1},   {"S", 2},  {"B", 3},
                                                         {"T", 4}, {"C", 5},   {"R", 6},  {"N", 7},
                                                         {"F", 8}, {"ST", 14}, {"A", 15}, {"L", 16}};
    auto it = names.find(name);
    if (it != names.end()) return it->second;
    return static_cast<int32_t>(std::stol(name, nullptr, 0));
}

// Base 0 takes decimal, 0x hex and leading-zero octal. Callers cast the result to narrower types,
// dropping upper bits: "processor 300" stores 44 in the 8-bit type code.
uint32_t Number(const std::string& text) { return static_cast<uint32_t>(std::stoul(text, nullptr, 0)); }

// Each piece is trimmed of spaces and tabs at both ends, and blank pieces are dropped, so "a ; ; b
// " gives {"a", "b"}.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) {
        const size_t b = part.find_first_not_of(" \t");
        if (b == std::string::npos) continue;
        parts.push_back(part.substr(b, part.find_last_not_of(" \t") - b + 1));
    }
    return parts;
}

// One rung: the instructions assembled, then cut apart again so each becomes a stored
// instruction with its own code.
RungSpec AssembleRung(const std::string& text) {
    // Each ';'-separated piece is one assembler line; the whole rung assembles into a single code
    // buffer.
    const auto file = olvtest::AssembleFile(Split(text, ';'));
    RungSpec rung;
    uint32_t at = 0;
    while (at < file.code.size()) {
        // A zero length is rejected along with an error, because it would never advance 'at' and
        // the loop would not end.
        const auto size = engine::MeasureInstruction(file.code, at);
        if (size.error != engine::CodeError::None || size.length == 0)
            throw ProjectTextError("cannot split rung: " + text);
        InsSpec ins;
        // The instruction's first code byte serves as its opcode.
        ins.opcode = file.code[at];
        ins.code.assign(file.code.begin() + at, file.code.begin() + at + size.length);
        rung.elements.push_back(ins);
        at += size.length;
    }
    return rung;
}

// Every word after the element count becomes a data word, cut to 16 bits. Extra words are kept
// here; WriteDataFile writes only elements × words-per-element of them and pads short data with
// zeros.
DataFileSpec ReadFile(std::istringstream& in, uint32_t number, int32_t type) {
    DataFileSpec f;
    f.number = number;
    f.type = type;
    std::string word;
    if (!(in >> word)) throw ProjectTextError("element count missing");
    f.elements = static_cast<uint16_t>(Number(word));
    while (in >> word) f.data.push_back(static_cast<uint16_t>(Number(word)));
    return f;
}

}  // namespace

ProjectSpec ParseProjectText(const std::string& text) {
    ProjectSpec p;
    // 27 unless a processor line sets it; the image layout and I/O family below are chosen from
    // the final value.
    p.proc.typecode = 27;
    Packing packing = Packing::Zlib;
    Io740Spec io740;
    ProgFileSpec* current = nullptr;
    std::istringstream lines(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(lines, line)) {
        ++lineNo;
        // With no '#', find returns npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream in(line);
        std::string key;
        // Blank and comment-only lines have no keyword and are skipped.
        if (!(in >> key)) continue;
        try {
            if (key == "processor") {
                std::string v;
                in >> v;
                p.proc.typecode = static_cast<uint8_t>(Number(v));
            } else if (key == "programid") {
                std::string v;
                in >> v;
                p.proc.prgid = static_cast<uint16_t>(Number(v));
            } else if (key == "version") {
                std::string v;
                in >> v;
                p.version = Number(v);
            } else if (key == "packing") {
                std::string v;
                in >> v;
                // Any other word, including a misspelling, gives Zlib.
                packing = v == "stored"     ? Packing::Stored
                          : v == "imploded" ? Packing::Imploded
                                            : Packing::Zlib;
            } else if (key == "data") {
                std::string n, t;
                in >> n >> t;
                const uint32_t number = Number(n);
                if (number >= 256) throw ProjectTextError("data file number above 255");
                // Files sit at their own number; gaps stay empty and WriteDataHolder writes them
                // as null objects. "data 7 N 10" on an empty list resizes it to 8.
                if (p.data.files.size() <= number) p.data.files.resize(number + 1);
                p.data.files[number] = ReadFile(in, number, TypeNumber(t));
            } else if (key == "function") {
                std::string t, n;
                in >> t >> n;
                p.data.functions.push_back(ReadFile(in, Number(n), TypeNumber(t)));
            } else if (key == "slot") {
                std::string s, id, first_in, first_out;
                in >> s >> id >> first_in >> first_out;
                const uint32_t slot = Number(s);
                if (slot >= 31) throw ProjectTextError("slot above 30");
                const uint32_t module = Number(id);
                SlotSpec& spec = io740.slots[slot];
                // Record byte 1 takes the first input word, byte 3 the first output word, bytes 4
                // and 5 the module id low byte first; Write740 writes bytes 4 and 5 back out as
                // one word.
                spec.record[1] = static_cast<uint8_t>(Number(first_in));
                spec.record[3] = static_cast<uint8_t>(Number(first_out));
                spec.record[4] = static_cast<uint8_t>(module);
                spec.record[5] = static_cast<uint8_t>(module >> 8);
            } else if (key == "program") {
                std::string n, name, flag;
                in >> n >> name >> flag;
                const uint32_t number = Number(n);
                if (number >= 256) throw ProjectTextError("program file number above 255");
                if (p.programs.files.size() <= number) p.programs.files.resize(number + 1);
                ProgFileSpec f;
                f.number = static_cast<uint16_t>(number);
                f.name = name;
                // Any third word other than "nocode", or none, gives typeword 1.
                f.typeword = flag == "nocode" ? 3 : 1;
                p.programs.files[number] = f;
                // Later rung lines append to this file until the next program line.
                current = &*p.programs.files[number];
            } else if (key == "rung") {
                if (!current) throw ProjectTextError("rung before any program");
                std::string rest;
                // Everything after the keyword is the rung's instruction text.
                std::getline(in, rest);
                current->rungs.push_back(AssembleRung(rest));
            } else {
                throw ProjectTextError("unknown keyword " + key);
            }
        } catch (const ProjectTextError& e) {
            throw ProjectTextError("line " + std::to_string(lineNo) + ": " + e.what());
        } catch (const std::exception& e) {
            // Catches std::stol and std::stoul failures (bad text or out of range) so they too
            // carry the line number.
            throw ProjectTextError("line " + std::to_string(lineNo) + ": " + e.what());
        }
    }

    // The compiled image: each data file at the next word offset, the force tables after them.
    CPlcType type;
    type.proctype = p.proc.typecode;
    const bool pikovandra = type.IsPikovandra();
    ImageLayout layout;
    layout.typecode = p.proc.typecode;
    layout.prgid = p.proc.prgid;
    int32_t offset = 0;
    for (const auto& f : p.data.files) {
        layout.imofs.push_back(offset);
        if (f) offset += static_cast<int32_t>(f->elements * TableWordsPerElement(f->type));
    }
    layout.outForceOffset = offset;
    layout.inForceOffset = offset + 64;
    layout.ioSlotCount = 1;
    layout.ioBlock.assign(186, 0);
    // 31 six-byte slot records make 186 bytes; slot 0 gets 0 in bytes 4 and 5, slots 1 to 30 get
    // 0xFF.
    for (size_t s = 0; s < 31; ++s) layout.ioBlock[6 * s + 4] = layout.ioBlock[6 * s + 5] = s == 0 ? 0 : 0xFF;
    p.compiler.image = BuildCompiledImage(layout);

    p.io.typecode = p.proc.typecode;
    // A Pikovandra type gets a fixed one-entry I/O with one input and one output word, so slot
    // lines have no effect for it.
    if (pikovandra) {
        IoPikovandraSpec io;
        io.inwords = 1;
        io.outwords = 1;
        io.entries.resize(1);
        p.io.family = io;
    } else {
        p.io.family = io740;
    }
    p.channels.typecode = p.proc.typecode;
    p.channels.large = pikovandra;
    p.channels.channels =
        pikovandra ? std::vector<std::vector<uint16_t>>(2) : std::vector<std::vector<uint16_t>>(4);
    // Every object stream gets the one packing chosen by the packing line.
    for (const char* s : {"PROCESSOR", "DATA FILES", "COMPILER", "IO CONFIGURATION", "PROGRAM FILES",
                          "CHANNEL CONFIGURATION"})
        p.packing[s] = packing;
    return p;
}

}  // namespace projwriter
