/*
 * Serializes a ProjectSpec into the named objects of a project file and wraps them in a compound
 * file. Each Write function opens one class object on a StoreArchive and writes its fields in a
 * fixed order, with schema numbers deciding which optional fields appear. SerializeObjects runs
 * one writer per stream name; BuildProjectFile then lets callers replace or omit streams, picks
 * each stream's packing and writes the compound tree. BuildCompiledImage separately builds the
 * compiled image bytes from an ImageLayout, in one of two layouts chosen by processor type.
 */
#include "tools/projwriter/project_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "image/plc_type.h"
#include "platform/fs/atomic_file.h"
#include "project/compound_writer.h"
#include "project/object_packer.h"
#include "project/project_loader.h"
#include "project/project_storage.h"

using namespace image;
using namespace project;

namespace projwriter {

namespace {

// Little-endian: low byte first.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    Put16(b, at, static_cast<uint16_t>(v));
    Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// A CPlcType holding only the type code, built just to ask its type queries.
CPlcType TypeOf(uint8_t code) {
    CPlcType t;
    t.proctype = code;
    return t;
}

}  // namespace

// ---------------------------------------------------------------- processor

void WriteProc(StoreArchive& ar, const ProcSpec& p) {
    ar.BeginObject("CProc", p.schema);
    // Below schema 89 only the object header is written.
    if (p.schema < 89) return;
    ar.Word(p.typecode);
    ar.Word(p.identword);
    // A fixed string and two zero words fill these positions so the later fields keep their
    // places.
    ar.String("dropped");
    ar.Word(0);
    ar.Word(0);
    ar.String(p.text3);
    ar.String(p.text4);
    ar.String(p.name);
    ar.String(p.text2);
    ar.Word(p.prgid);
    ar.Word(p.wordA);
    ar.Word(p.wordB);
    if (p.schema > 122) ar.String(p.text5);
    // Type codes 158 and 160 to 167 carry an extra block; extraA and extraB appear only when
    // extraCount is above 1.
    if (p.typecode == 158 || (p.typecode >= 160 && p.typecode <= 167)) {
        ar.Byte(p.extraCount);
        ar.Byte(p.extraByte);
        if (p.extraCount > 1) {
            ar.Raw(p.extraA);
            ar.Raw(p.extraB);
        }
        ar.Dword(p.extraWord);
    }
    if (p.typecode == 62) {
        ar.Dword(0);
        ar.String("dropped");
    }
}

// ---------------------------------------------------------------- data table

uint32_t TableWordsPerElement(int32_t type) {
    // Words per element by type number. A type missing from the table gives 0, so its file writes
    // no data words and adds nothing to image offsets; type 4 takes 3 words per element.
    static const std::map<int32_t, uint32_t> table = {
        {0, 1},   {1, 1},   {2, 1},   {3, 1},   {7, 1},   {12, 1},  {13, 1},  {15, 1},  {28, 1},
        {29, 1},  {39, 1},  {50, 1},  {53, 1},  {64, 1},  {8, 2},   {16, 2},  {4, 3},   {5, 3},
        {6, 3},   {27, 3},  {31, 3},  {52, 3},  {20, 4},  {21, 4},  {32, 6},  {51, 6},  {24, 7},
        {23, 8},  {25, 8},  {30, 8},  {46, 10}, {26, 11}, {18, 12}, {45, 15}, {38, 16}, {17, 18},
        {40, 20}, {54, 22}, {22, 23}, {19, 25}, {44, 25}, {14, 42},
    };
    auto it = table.find(type);
    return it == table.end() ? 0 : it->second;
}

void WriteDataFile(StoreArchive& ar, const DataFileSpec& f) {
    ar.BeginObject("CDataFile", f.schema);
    uint64_t wpe;
    uint64_t count = f.elements;
    // Older schemas pack the type's low nibble, bit 0 of each flag in bits 4 to 7, and the element
    // count low byte first into 4 bytes. Type 9 with flags {1,0,1,0} gives a first byte of 0x09 |
    // 0x10 | 0x40 = 0x59.
    if (f.schema < 107) {
        uint8_t header[4] = {static_cast<uint8_t>(f.type & 0x0F), 0, static_cast<uint8_t>(f.elements),
                             static_cast<uint8_t>(f.elements >> 8)};
        for (int i = 0; i < 4; ++i) header[0] |= static_cast<uint8_t>((f.flags[i] & 1) << (4 + i));
        ar.Raw(header);
        wpe = TableWordsPerElement(f.type & 0x0F);
        // Type 10 writes no data words under these schemas.
        if ((f.type & 0x0F) == 10) count = 0;
    } else {
        ar.Dword(static_cast<uint32_t>(f.type));
        for (uint8_t flag : f.flags) ar.Byte(flag);
        ar.Word(f.elements);
        // A nonzero wordsPerElement overrides the table, but only schema 109 and above write it;
        // schemas 107 and 108 fall back to the table.
        wpe = f.wordsPerElement ? f.wordsPerElement : TableWordsPerElement(f.type);
        if (f.schema >= 109)
            ar.Dword(static_cast<uint32_t>(wpe));
        else
            wpe = TableWordsPerElement(f.type);
    }
    ar.Word(0xFFFF);
    const uint64_t n = count * wpe;
    // n = count × wpe words from f.data, zero-padded: 5 elements of type 8 write 10 words.
    for (uint64_t i = 0; i < n; ++i) ar.Word(i < f.data.size() ? f.data[i] : 0);
    // Types 0 and 1 add 2n force words; unset ones alternate 0 at even and 0xFFFF at odd indexes.
    if (n != 0 && (f.type == 0 || f.type == 1)) {
        for (uint64_t i = 0; i < 2 * n; ++i)
            ar.Word(i < f.forces.size() ? f.forces[i] : (i % 2 ? 0xFFFF : 0));
    }
    ar.Word(static_cast<uint16_t>(f.number));
    ar.String(f.text1);
    ar.String(f.text2);
    if (f.schema > 100) ar.Dword(f.extraWord);
}

void WriteDataHolder(StoreArchive& ar, const DataSpec& d) {
    ar.BeginObject("CDataHolder", d.schema);
    ar.Count(static_cast<uint32_t>(d.files.size()));
    for (const auto& f : d.files) {
        // Empty slots become null objects so each file keeps its index as its number.
        if (f)
            WriteDataFile(ar, *f);
        else
            ar.Null();
    }
    // Function files follow only from schema 105.
    if (d.schema < 105) return;
    ar.Count(static_cast<uint32_t>(d.functions.size()));
    for (const auto& f : d.functions) WriteDataFile(ar, f);
}

// ---------------------------------------------------------------- compiled image

void WriteCompiler(StoreArchive& ar, const CompilerSpec& c) {
    ar.BeginObject("CompilerInterface", c.schema);
    ar.Word(c.wordA);
    ar.Word(c.wordB);
    ar.Dword(static_cast<uint32_t>(c.image.size()));
    ar.Raw(c.image);
    // The 8-byte head holds the second section's size low byte first in bytes 2 and 3, so only its
    // low 16 bits are recorded.
    const uint8_t head[8] = {
        0, 0, static_cast<uint8_t>(c.second.size()), static_cast<uint8_t>(c.second.size() >> 8), 0, 0, 0, 0};
    ar.Raw(head);
    ar.Raw(c.second);
    ar.Dword(c.words[0]);
    ar.Dword(c.words[1]);
    // words[2] to words[5] exist only from schema 125.
    if (c.schema >= 125) {
        for (int i = 2; i < 6; ++i) ar.Dword(c.words[i]);
    }
}

std::vector<uint8_t> BuildCompiledImage(const ImageLayout& l) {
    const CPlcType type = TypeOf(l.typecode);
    const size_t rec = type.CompilerRecordOffset();
    const size_t files = l.imofs.size();
    if (!type.IsPikovandra()) {
        // A directory follows the 72-byte record: directoryShift skipped entries, one per data
        // file, then the two force offsets. Three files with 10-byte entries and no shift give
        // reclen = 72 + 10 × 5 = 122.
        const size_t entry = l.shortEntries ? 8 : 10;
        const size_t reclen = 72 + entry * (l.directoryShift + files + 2);
        std::vector<uint8_t> img(rec + reclen, 0);
        Put16(img, rec + 42, l.prgid);
        const uint16_t b = l.shortEntries ? static_cast<uint16_t>(33134 + 8 * l.directoryShift)
                                          : static_cast<uint16_t>(162 + 5 * l.directoryShift);
        Put16(img, rec + 64, b);
        Put16(img, rec + 70, static_cast<uint16_t>(reclen));
        // Entry k sits at rec + 72 + entry × (shift + k); short entries keep only the low 16 bits
        // of the value.
        auto put = [&](size_t k, int32_t v) {
            const size_t at = rec + 72 + entry * (l.directoryShift + k);
            if (l.shortEntries)
                Put16(img, at, static_cast<uint16_t>(v));
            else
                Put32(img, at, static_cast<uint32_t>(v));
        };
        for (size_t i = 0; i < files; ++i) put(i, l.imofs[i]);
        put(files, l.outForceOffset);
        put(files + 1, l.inForceOffset);
        return img;
    }
    // Pikovandra groups: a record, then section 3 (I/O), 4 (one entry per file) and 5 (forces).
    const bool g3000 = type.Is3000();
    const size_t reclen = 120;
    const uint32_t base = type.ImageBase();
    const size_t io_at = rec + reclen;
    const size_t s3 = io_at + 4 + 186;
    const size_t s4 = s3 + 10;
    const size_t s5 = s4 + 10 * files;
    std::vector<uint8_t> img(s5 + 20, 0);
    // Is3000 types hold the program id, the record length and the section table 10 bytes further
    // on.
    Put16(img, rec + (g3000 ? 52 : 42), l.prgid);
    Put16(img, rec + (g3000 ? 104 : 94), static_cast<uint16_t>(reclen));
    const size_t sections = rec + (g3000 ? 70 : 60);
    // Section pointers are byte positions in the image plus ImageBase.
    Put32(img, sections + 4 * 3, static_cast<uint32_t>(s3 + base));
    Put32(img, sections + 4 * 4, static_cast<uint32_t>(s4 + base));
    Put32(img, sections + 4 * 5, static_cast<uint32_t>(s5 + base));
    img[io_at] = l.ioSlotCount;
    // A shorter ioBlock leaves the remaining bytes zero; a longer one is cut at 186.
    for (size_t i = 0; i < 186 && i < l.ioBlock.size(); ++i) img[io_at + 4 + i] = l.ioBlock[i];
    Put32(img, s3 + 4, static_cast<uint32_t>(io_at + base));
    // File offsets are stored as given, without ImageBase, at byte 4 of each 10-byte entry.
    for (size_t i = 0; i < files; ++i) Put32(img, s4 + 10 * i + 4, static_cast<uint32_t>(l.imofs[i]));
    Put32(img, s5 + 4, static_cast<uint32_t>(l.outForceOffset));
    Put32(img, s5 + 14, static_cast<uint32_t>(l.inForceOffset));
    return img;
}

// ---------------------------------------------------------------- I/O configuration

namespace {

// A 16-bit count, then the words; more than 65535 words would wrap the count.
void WriteWords(StoreArchive& ar, const std::vector<uint16_t>& words) {
    ar.Word(static_cast<uint16_t>(words.size()));
    for (uint16_t w : words) ar.Word(w);
}

void Write740(StoreArchive& ar, const Io740Spec& io) {
    // Each slot writes record bytes 0 to 3, bytes 4 and 5 as one little-endian word, its 16-byte
    // block and its word list; the three rack arrays follow all slots.
    for (const SlotSpec& s : io.slots) {
        ar.Raw(std::span(s.record, 4));
        ar.Word(static_cast<uint16_t>(s.record[4] | (s.record[5] << 8)));
        ar.Raw(std::span(s.block, 16));
        WriteWords(ar, s.words);
    }
    ar.Raw(io.rackSizes);
    ar.Raw(io.named);
    ar.Raw(io.rackBytes);
}

void WritePikovandra(StoreArchive& ar, const IoPikovandraSpec& io) {
    // countOverride lets the stored count differ from the entries actually written.
    ar.Dword(io.countOverride ? *io.countOverride : static_cast<uint32_t>(io.entries.size()));
    for (int16_t v :
         {io.w0, io.w1, io.inpoints, io.inwords, io.firstin, io.outpoints, io.outwords, io.firstout})
        ar.Word(static_cast<uint16_t>(v));
    ar.Byte(io.b0);
    ar.Byte(io.b1);
    ar.Word(static_cast<uint16_t>(io.w2));
    for (size_t j = 0; j < io.entries.size(); ++j) {
        const IoEntrySpec& e = io.entries[j];
        ar.Word(e.kind);
        ar.Word(0);
        ar.Word(e.second);
        WriteWords(ar, e.words);
        // The first entry stops after its word list; every later entry adds eleven words, two
        // bytes and a word.
        if (j == 0) continue;
        for (int16_t v : {e.w0, e.inpoints, e.inwords, e.firstin, e.outpoints, e.outwords, e.firstout, e.w1,
                          e.presenceA, e.presenceB, e.w2})
            ar.Word(static_cast<uint16_t>(v));
        ar.Byte(e.b0);
        ar.Byte(e.b1);
        ar.Word(static_cast<uint16_t>(e.w3));
    }
}

}  // namespace

void WriteIoInfo(StoreArchive& ar, const IoSpec& io) {
    ar.BeginObject("CIOInfo", io.schema);
    if (io.schema >= 100) ar.Word(io.typecode);
    // The variant's held type picks the layout; any family other than Io740Spec is written as
    // Pikovandra.
    if (const auto* m = std::get_if<Io740Spec>(&io.family))
        Write740(ar, *m);
    else
        WritePikovandra(ar, std::get<IoPikovandraSpec>(io.family));
}

// ---------------------------------------------------------------- channels

void WriteChannelConfig(StoreArchive& ar, const ChannelSpec& c) {
    ar.BeginObject("CChannelConfig", c.schema);
    if (c.schema >= 102) ar.Word(c.typecode);
    // The large form writes a count byte then any number of lists; the other writes exactly four,
    // each after a zero byte, with missing lists empty and extras ignored.
    if (c.large) {
        ar.Byte(static_cast<uint8_t>(c.channels.size()));
        for (const auto& ch : c.channels) WriteWords(ar, ch);
        return;
    }
    for (size_t i = 0; i < 4; ++i) {
        ar.Byte(0);
        WriteWords(ar, i < c.channels.size() ? c.channels[i] : std::vector<uint16_t>{});
    }
}

// ---------------------------------------------------------------- program files

namespace {

// These opcodes carry a message setup block when their instruction is written.
bool IsMessageOpcode(uint16_t op) {
    return op == 73 || op == 89 || op == 154 || op == 156 || op == 177 || op == 179 || op == 182;
}

// Writes "t0", "t1", ... up to "t" followed by n - 1.
void Texts(StoreArchive& ar, int n) {
    for (int i = 0; i < n; ++i) {
        // Appended, not "t" + ...: GCC 12 takes the insert in front for an overlapping copy.
        std::string text(1, 't');
        ar.String(text += std::to_string(i));
    }
}

// Each hop is its own object carrying its index; hops of the non-EEM kind add a dword 1, and
// another dword from hop schema 111.
void WriteHops(StoreArchive& ar, const SetupSpec& s, const char* hopClass, bool eem) {
    ar.Count(s.hops);
    for (uint32_t h = 0; h < s.hops; ++h) {
        ar.BeginObject(hopClass, s.hopSchema);
        ar.Dword(h);
        ar.String("hop");
        if (!eem) {
            ar.Dword(1);
            if (s.hopSchema >= 111) ar.Dword(0);
        }
    }
}

// The length dword, then that many zero bytes; a negative length writes the dword alone.
void Block(StoreArchive& ar, int32_t n) {
    ar.Dword(static_cast<uint32_t>(n));
    if (n > 0) ar.Zeros(static_cast<size_t>(n));
}

// The layout depends on the opcode: message opcodes end in a tail chosen by pathForm 10, 20 or 30
// (any other value writes none), and opcodes 220, 221 and 222 each have their own fixed layout.
void WriteSetup(StoreArchive& ar, uint16_t opcode, const SetupSpec& s) {
    if (IsMessageOpcode(opcode)) {
        ar.Dword(0);
        ar.Word(0);
        ar.Zeros(2);
        ar.Dword(0);
        Texts(ar, 1);
        ar.Word(0);
        Texts(ar, 2);
        ar.Dword(0);
        Texts(ar, 2);
        ar.Dword(0);
        Texts(ar, 7);
        ar.Dword(s.pathForm);
        WriteHops(ar, s, "CWynPathHop", false);
        if (s.pathForm == 10) {
            ar.Dword(0);
            Texts(ar, 10);
        } else if (s.pathForm == 20) {
            Texts(ar, 1);
        } else if (s.pathForm == 30) {
            ar.Dword(0);
            Texts(ar, 1);
            ar.Dword(0);
            Texts(ar, 9);
            Block(ar, s.blockLength);
        }
    } else if (opcode == 220) {
        ar.Word(0);
        ar.Word(0);
        ar.Zeros(1);
        ar.Dword(0);
        ar.Word(0);
        Texts(ar, 13);
        WriteHops(ar, s, "CEEMWynPathHop", true);
        Block(ar, s.blockLength);
    } else if (opcode == 221) {
        for (int i = 0; i < 4; ++i) ar.Word(0);
        ar.Zeros(1);
        Texts(ar, 7);
        ar.Word(0);
        Texts(ar, 3);
        // The length is cut to 16 bits once, so the count and the zero bytes written agree.
        const auto n = static_cast<uint16_t>(s.blockLength);
        ar.Word(n);
        ar.Zeros(n);
    } else if (opcode == 222) {
        for (int i = 0; i < 3; ++i) ar.Word(0);
        ar.Zeros(1);
        ar.Word(0);
        Texts(ar, 6);
        ar.Dword(static_cast<uint32_t>(s.blockLength));
        Texts(ar, 9);
        if (s.blockLength > 0) ar.Zeros(static_cast<size_t>(s.blockLength));
    }
}

// Declared ahead because branch legs and element lists write each other recursively.
void WriteElements(StoreArchive& ar, const std::vector<ElementSpec>& elements, uint16_t schema);

void WriteIns(StoreArchive& ar, const InsSpec& ins, uint16_t schema) {
    ar.BeginObject("CIns", schema);
    ar.Count(0);  // the dropped array
    // 1 tells the reader an explicit code block follows the opcode.
    ar.Word(ins.explicitCode ? 1 : 0);
    ar.Word(ins.opcode);
    if (schema >= 96) {
        ar.Word(ins.keptA);
        ar.Word(ins.keptB);
    }
    if (ins.explicitCode) {
        ar.Word(static_cast<uint16_t>(ins.code.size()));
        ar.Raw(ins.code);
    }
    const bool carries = IsMessageOpcode(ins.opcode) || (ins.opcode >= 220 && ins.opcode <= 222);
    // Setup blocks are written only from schema 104 and only for message opcodes and 220 to 222.
    if (carries && schema >= 104) WriteSetup(ar, ins.opcode, ins.setup);
}

void WriteLeg(StoreArchive& ar, const std::vector<ElementSpec>& elements, uint16_t schema) {
    ar.BeginObject("CBranchLeg", schema);
    WriteElements(ar, elements, schema);
}

// Each element is either an instruction or a shared branch whose legs each become a CBranchLeg
// holding its own element list, so nesting depth follows the branch tree.
void WriteElements(StoreArchive& ar, const std::vector<ElementSpec>& elements, uint16_t schema) {
    ar.Count(static_cast<uint32_t>(elements.size()));
    for (const auto& e : elements) {
        if (const auto* ins = std::get_if<InsSpec>(&e)) {
            WriteIns(ar, *ins, schema);
        } else {
            const auto& branch = std::get<std::shared_ptr<BranchSpec>>(e);
            ar.BeginObject("CBranch", schema);
            ar.Count(static_cast<uint32_t>(branch->legs.size()));
            for (const auto& leg : branch->legs) WriteLeg(ar, leg, schema);
        }
    }
}

void WriteRung(StoreArchive& ar, const RungSpec& r, uint16_t schema) {
    ar.BeginObject("CRung", schema);
    // A null object stands in place of the root leg.
    if (r.nullRoot)
        ar.Null();
    else
        WriteLeg(ar, r.elements, schema);
    ar.Word(r.word1);
    ar.Word(r.word2);
    ar.Word(r.word3);
    // This word tells the reader whether texts follow; text3 appears only above schema 115.
    ar.Word(r.hasTexts ? 1 : 0);
    ar.Dword(r.dword);
    if (r.hasTexts) {
        ar.String(r.text1);
        ar.String(r.text2);
        if (schema > 115) ar.String(r.text3);
    }
}

}  // namespace

// Explicit bytes when given, otherwise the opcode's low byte alone: opcode 0x1A3 gives {0xA3}.
std::vector<uint8_t> InstructionCode(const InsSpec& ins) {
    if (ins.explicitCode) return ins.code;
    return {static_cast<uint8_t>(ins.opcode)};
}

void WriteProgHolder(StoreArchive& ar, const ProgramsSpec& p) {
    ar.BeginObject("CProgHolder", p.schema);
    ar.Count(static_cast<uint32_t>(p.files.size()));
    for (const auto& f : p.files) {
        if (!f) {
            ar.Null();
            continue;
        }
        ar.BeginObject(p.fileClass, p.schema);
        // 14 bytes: rung count and typeword, each low byte first, then 10 bytes of headertext.
        uint8_t header[14] = {static_cast<uint8_t>(f->rungs.size()),
                              static_cast<uint8_t>(f->rungs.size() >> 8), static_cast<uint8_t>(f->typeword),
                              static_cast<uint8_t>(f->typeword >> 8)};
        std::memcpy(header + 4, f->headertext, 10);
        ar.Raw(header);
        ar.Word(f->number);
        ar.String(f->name);
        // A plain program file stores its rungs only up to schema 97.
        if (p.fileClass == "CLadFile" || p.schema <= 97) {
            ar.Count(static_cast<uint32_t>(f->rungs.size()));
            for (const auto& r : f->rungs) {
                if (r)
                    WriteRung(ar, *r, p.schema);
                else
                    ar.Null();
            }
        }
    }
}

// ---------------------------------------------------------------- object streams

std::vector<uint8_t> ImplodeLiterals(std::span<const uint8_t> data, uint8_t dictionaryBits) {
    // Literal-only stream: two header bytes (0, then dictionaryBits), then each byte as a 0 flag
    // bit and its 8 bits, packed low bit first. One input byte takes 9 bits plus 16 end bits, 25
    // bits in 4 bytes, so 6 bytes in all.
    std::vector<uint8_t> out = {0, dictionaryBits};
    uint32_t buf = 0;
    int bits = 0;
    auto put = [&](uint32_t value, int n) {
        // Fewer than 8 bits are pending before each put and n is at most 8, so the buffer stays
        // below 16 bits.
        buf |= value << bits;
        bits += n;
        while (bits >= 8) {
            out.push_back(static_cast<uint8_t>(buf));
            buf >>= 8;
            bits -= 8;
        }
    };
    for (uint8_t b : data) {
        put(0, 1);
        put(b, 8);
    }
    // End: a copy flag, the last length code (seven bits that read as all ones), 255 extra.
    put(1, 1);
    put(0, 7);
    put(0xFF, 8);
    // Flushes the last partial byte; its unused high bits stay zero.
    if (bits) out.push_back(static_cast<uint8_t>(buf));
    return out;
}

std::vector<uint8_t> PackObject(std::span<const uint8_t> object, Packing packing, uint8_t dictionaryBits) {
    std::vector<uint8_t> stream;
    // Stored and zlib streams come from CObjectPacker; only imploded streams are built here.
    if (packing != Packing::Imploded) {
        CObjectPacker::WriteObject(object, packing == Packing::Zlib ? COMPRESS_ZLIB : COMPRESS_STORED,
                                   stream);
        return stream;
    }
    // The program writes no imploded streams; tests still need them to read.
    const std::vector<uint8_t> payload = ImplodeLiterals(object, dictionaryBits);
    CompressedStreamHeader header;
    header.m_method = 1;
    // The payload starts right after the header.
    header.m_datapos = CompressedStreamHeader::kBytes;
    header.m_storedsize = static_cast<uint32_t>(payload.size());
    header.m_origsize = static_cast<uint32_t>(object.size());
    // Room for the payload first: GCC 12 sees the insert below write past a 16-byte vector it
    // would have grown.
    stream.reserve(CompressedStreamHeader::kBytes + payload.size());
    stream.resize(CompressedStreamHeader::kBytes);
    header.Store(stream.data());
    stream.insert(stream.end(), payload.begin(), payload.end());
    return stream;
}

// ---------------------------------------------------------------- compound files

std::vector<uint8_t> BuildCompoundFile(const CompoundSpec& spec) {
    CompoundTree tree;
    // Root streams go in directly; each named storage is created and gets its own streams.
    tree.streams.insert(spec.rootStreams.begin(), spec.rootStreams.end());
    for (const auto& [name, streams] : spec.storages) tree.Storage(name).streams = streams;
    std::vector<uint8_t> out;
    WriteCompoundFile(tree, out);
    return out;
}

std::map<std::string, std::vector<uint8_t>> SerializeObjects(const ProjectSpec& spec) {
    std::map<std::string, std::vector<uint8_t>> objects;
    // Each object is serialized into a fresh archive and kept under its stream name.
    auto make = [&](const char* name, auto&& write) {
        StoreArchive ar;
        write(ar);
        objects[name] = ar.Take();
    };
    make("PROCESSOR", [&](StoreArchive& ar) { WriteProc(ar, spec.proc); });
    make("DATA FILES", [&](StoreArchive& ar) { WriteDataHolder(ar, spec.data); });
    make("COMPILER", [&](StoreArchive& ar) { WriteCompiler(ar, spec.compiler); });
    make("IO CONFIGURATION", [&](StoreArchive& ar) { WriteIoInfo(ar, spec.io); });
    make("PROGRAM FILES", [&](StoreArchive& ar) { WriteProgHolder(ar, spec.programs); });
    make("CHANNEL CONFIGURATION", [&](StoreArchive& ar) { WriteChannelConfig(ar, spec.channels); });
    return objects;
}

std::vector<uint8_t> BuildProjectFile(const ProjectSpec& spec,
                                      const std::map<std::string, std::vector<uint8_t>>& replaced) {
    auto objects = SerializeObjects(spec);
    // Replacement bytes override serialized ones by name; names outside the six add new streams.
    for (const auto& [name, bytes] : replaced) objects[name] = bytes;
    CompoundTree file;
    WriteContentsVersion(file, spec.version);
    for (const auto& [name, object] : objects) {
        // Omission is checked after replacement, so an omitted name is dropped even when replaced.
        if (std::find(spec.omit.begin(), spec.omit.end(), name) != spec.omit.end()) continue;
        auto it = spec.packing.find(name);
        // Streams without a packing entry are stored; imploded ones go straight into the object
        // data stream, the rest through SaveStorageObject.
        const Packing packing = it == spec.packing.end() ? Packing::Stored : it->second;
        if (packing == Packing::Imploded)
            file.Storage(name).streams[kObjectDataStream] = PackObject(object, packing);
        else
            SaveStorageObject(file, name, object, packing == Packing::Zlib ? COMPRESS_ZLIB : COMPRESS_STORED);
    }
    std::vector<uint8_t> out;
    WriteCompoundFile(file, out);
    return out;
}

std::vector<uint8_t> BuildProjectFile(const ProjectSpec& spec) { return BuildProjectFile(spec, {}); }

// Returns the result of WriteFileAtomically for the whole byte range.
bool WriteFile(const std::string& path, std::span<const uint8_t> bytes) {
    return platform::WriteFileAtomically(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace projwriter
