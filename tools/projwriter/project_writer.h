// Writes project files for tests and examples: each project object through the same stream
// layout the reader reads (schema-dependent fields included), wrapped in a compressed object
// stream (stored, zlib or imploded) and stored in a compound file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tools/projwriter/store_archive.h"

namespace projwriter {

inline constexpr uint16_t kSchema = 126;

// ---------------------------------------------------------------- processor

struct ProcSpec {
    uint16_t schema = kSchema;
    uint8_t typecode = 10;
    uint16_t prgid = 0x1234;
    uint16_t identword = 0;
    std::string name = "KRV00000", text2, text3, text4, text5;
    uint16_t wordA = 1, wordB = 0;
    // Extra part (type codes 158, 160-167): count byte, second byte, two 16-byte fields, dword.
    uint8_t extraCount = 0, extraByte = 0;
    uint8_t extraA[16] = {}, extraB[16] = {};
    uint32_t extraWord = 0;
};
void WriteProc(StoreArchive& ar, const ProcSpec& p);

// ---------------------------------------------------------------- data table

struct DataFileSpec {
    uint16_t schema = kSchema;
    uint32_t number = 0;
    int32_t type = 7;
    uint16_t elements = 0;
    // Words per element written at schema 109 and later; 0 = the type's table value.
    uint32_t wordsPerElement = 0;
    std::vector<uint16_t> data;    // padded with zeros / cut to elements x words per element
    std::vector<uint16_t> forces;  // types 0 and 1: pairs; default (0, 0xFFFF)
    uint8_t flags[4] = {};
    std::string text1, text2;
    uint32_t extraWord = 0;
};
// Words per element of the project's data-file table (0 for types without one).
uint32_t TableWordsPerElement(int32_t type);
void WriteDataFile(StoreArchive& ar, const DataFileSpec& f);

struct DataSpec {
    uint16_t schema = kSchema;
    std::vector<std::optional<DataFileSpec>> files;  // by file number; nullopt = null entry
    std::vector<DataFileSpec> functions;
};
void WriteDataHolder(StoreArchive& ar, const DataSpec& d);

// ---------------------------------------------------------------- compiled image

struct CompilerSpec {
    uint16_t schema = kSchema;
    uint16_t wordA = 0, wordB = 0;
    std::vector<uint8_t> image;
    std::vector<uint8_t> second;
    uint32_t words[6] = {};  // C, D, and E-H at schema 125 and later
};
void WriteCompiler(StoreArchive& ar, const CompilerSpec& c);

// What a compiled image must hold for the image build.
struct ImageLayout {
    uint8_t typecode = 10;
    uint16_t prgid = 0x1234;
    std::vector<int32_t> imofs;  // one per data file
    int32_t outForceOffset = 0, inForceOffset = 0;
    bool shortEntries = true;      // the modular family's two directory forms
    uint16_t directoryShift = 0;   // entries skipped before file 0 (the d of the directory word)
    uint8_t ioSlotCount = 0;       // Pikovandra groups: section 3
    std::vector<uint8_t> ioBlock;  // 186 bytes of slot records
};
// A compiled image laid out for the processor group of `typecode`.
std::vector<uint8_t> BuildCompiledImage(const ImageLayout& layout);

// ---------------------------------------------------------------- I/O configuration

struct SlotSpec {
    uint8_t record[6] = {0, 0, 0, 0, 0xFF, 0xFF};  // bytes 0-3, module id
    uint8_t block[16] = {};                        // input count, output count, rest kept
    std::vector<uint16_t> words;
};
struct Io740Spec {
    SlotSpec slots[31];
    uint8_t rackSizes[4] = {1, 0, 0, 0};
    uint8_t rackBytes[4] = {5, 5, 5, 0};
    uint8_t named[1280] = {};
};
struct IoEntrySpec {
    uint16_t kind = 0, second = 0;
    std::vector<uint16_t> words;
    // Expansion record (entries 1 and up).
    int16_t w0 = 0, inpoints = 0, inwords = 0, firstin = 0, outpoints = 0, outwords = 0, firstout = 0, w1 = 0,
            presenceA = 1, presenceB = 1, w2 = 0;
    uint8_t b0 = 0, b1 = 0;
    int16_t w3 = 0;
};
struct IoPikovandraSpec {
    int16_t w0 = 0, w1 = 0, inpoints = 0, inwords = 0, firstin = 0, outpoints = 0, outwords = 0, firstout = 0;
    uint8_t b0 = 0, b1 = 0;
    int16_t w2 = 0;
    std::vector<IoEntrySpec> entries;       // entry 0 is the base unit
    std::optional<uint32_t> countOverride;  // entry count written in place of entries.size()
};
struct IoSpec {
    uint16_t schema = kSchema;
    uint16_t typecode = 10;  // written at schema 100 and later
    std::variant<Io740Spec, IoPikovandraSpec> family;
};
void WriteIoInfo(StoreArchive& ar, const IoSpec& io);

// ---------------------------------------------------------------- channels

struct ChannelSpec {
    uint16_t schema = kSchema;
    uint16_t typecode = 10;
    bool large = false;                           // the Pikovandra groups' set
    std::vector<std::vector<uint16_t>> channels;  // large: count byte = size; small: 4 channels
};
void WriteChannelConfig(StoreArchive& ar, const ChannelSpec& c);

// ---------------------------------------------------------------- program files

struct SetupSpec {
    // Message record path form (10, 20, 30 or other), hops, byte block length.
    uint32_t pathForm = 20;
    uint16_t hopSchema = kSchema;
    uint32_t hops = 0;
    int32_t blockLength = 0;
};

struct InsSpec {
    uint16_t opcode = 0;
    std::vector<uint8_t> code;  // explicit code bytes; empty with explicitCode false = opcode only
    bool explicitCode = true;
    uint16_t keptA = 0, keptB = 0;
    SetupSpec setup;  // written when the opcode carries a record and the schema is 104+
};
struct BranchSpec;
using ElementSpec = std::variant<InsSpec, std::shared_ptr<BranchSpec>>;
struct BranchSpec {
    std::vector<std::vector<ElementSpec>> legs;
};
struct RungSpec {
    std::vector<ElementSpec> elements;  // the root leg
    bool nullRoot = false;
    uint16_t word1 = 0, word2 = 0, word3 = 1;
    uint32_t dword = 0;
    bool hasTexts = false;
    std::string text1, text2, text3;
};
struct ProgFileSpec {
    uint16_t number = 2;
    uint16_t typeword = 1;  // bits 0-3: the file type; 3 = no code
    std::string name = "MAIN";
    char headertext[10] = {};
    std::vector<std::optional<RungSpec>> rungs;
};
struct ProgramsSpec {
    uint16_t schema = kSchema;  // of every class of the tree
    std::string fileClass = "CLadFile";
    std::vector<std::optional<ProgFileSpec>> files;  // by file number
};
void WriteProgHolder(StoreArchive& ar, const ProgramsSpec& p);
// The code of an instruction written as the reader builds it (explicit bytes or the opcode).
std::vector<uint8_t> InstructionCode(const InsSpec& ins);

// ---------------------------------------------------------------- object streams and files

enum class Packing { Stored, Zlib, Imploded };
// A compressed object stream holding `object`. Imploded streams use binary literals with the
// given dictionary size (4, 5 or 6), which every decoder of the format reads.
std::vector<uint8_t> PackObject(std::span<const uint8_t> object, Packing packing, uint8_t dictionaryBits = 6);
// The imploded form of `data` (literals only, then the end code).
std::vector<uint8_t> ImplodeLiterals(std::span<const uint8_t> data, uint8_t dictionaryBits);

// A compound file: streams of the root and sub-storages with their streams.
struct CompoundSpec {
    std::map<std::string, std::vector<uint8_t>> rootStreams;
    std::map<std::string, std::map<std::string, std::vector<uint8_t>>> storages;
};
std::vector<uint8_t> BuildCompoundFile(const CompoundSpec& spec);

struct ProjectSpec {
    uint32_t version = 126;
    ProcSpec proc;
    DataSpec data;
    CompilerSpec compiler;
    IoSpec io;
    ProgramsSpec programs;
    ChannelSpec channels;
    std::map<std::string, Packing> packing;  // by sub-storage name; default stored
    std::vector<std::string> omit;           // sub-storages left out
};
// The serialized objects of a project by sub-storage name.
std::map<std::string, std::vector<uint8_t>> SerializeObjects(const ProjectSpec& spec);
std::vector<uint8_t> BuildProjectFile(const ProjectSpec& spec);
// Replaces the serialized object of one storage (for streams built by hand).
std::vector<uint8_t> BuildProjectFile(const ProjectSpec& spec,
                                      const std::map<std::string, std::vector<uint8_t>>& objects);
// Replaces the file at `path` with `bytes` as the program's own writers do (WriteFileAtomically):
// a write that fails or is cut short leaves what was there. False on failure.
bool WriteFile(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace projwriter
