/*
 * Assembles the byte image of an archive from a ProjectSpec, and ArchiveSpec supplies extra words,
 * blocks and optional overrides of counts and offsets. Sections are appended little-endian through
 * Out in one fixed order: header, identity, rack and slot records, tier-dependent blocks, data
 * files, program files and the compiled image. The two header offsets are written as zero and
 * patched at the end, and each section's start is kept in an ArchiveLayout for the caller.
 */
#include "tools/projwriter/archive_writer.h"

#include <cstring>

#include "image/file_table.h"
#include "image/plc_type.h"
#include "project/io_records.h"

using namespace image;
using namespace project;

namespace projwriter {

namespace {

// Appends bytes little-endian, so U32(0x12345678) adds 78 56 34 12.
class Out {
public:
    void U8(uint8_t v) { bytes.push_back(v); }
    void U16(uint16_t v) {
        U8(static_cast<uint8_t>(v));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void Raw(const uint8_t* p, size_t n) { bytes.insert(bytes.end(), p, p + n); }
    void Words(const std::vector<uint16_t>& words) {
        for (uint16_t w : words) U16(w);
    }
    // Overwrites four already written bytes in the same order; at + 4 must not pass size().
    void Patch32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    size_t size() const { return bytes.size(); }
    std::vector<uint8_t> bytes;
};

// Depth first: each branch's legs are flattened in order, so all instruction codes, nested ones
// included, are concatenated as they appear.
void Flatten(const std::vector<ElementSpec>& elements, std::vector<uint8_t>& code) {
    for (const auto& e : elements) {
        if (const auto* ins = std::get_if<InsSpec>(&e)) {
            const auto c = InstructionCode(*ins);
            code.insert(code.end(), c.begin(), c.end());
        } else {
            for (const auto& leg : std::get<std::shared_ptr<BranchSpec>>(e)->legs) Flatten(leg, code);
        }
    }
}

// The slot records the I/O configuration gives, and the same record the reader builds from them,
// so that both count the same points per slot.
struct SlotSource {
    uint8_t racks[4] = {1, 0, 0, 0};
    uint8_t records[31][6] = {};
    uint8_t blocks[31][16] = {};
    std::unique_ptr<CIOInfo> io;
};

SlotSource SlotsOf(const ProjectSpec& spec) {
    SlotSource s;
    if (const auto* m = std::get_if<Io740Spec>(&spec.io.family)) {
        std::memcpy(s.racks, m->rackSizes, 4);
        for (int i = 0; i < 31; ++i) {
            std::memcpy(s.records[i], m->slots[i].record, 6);
            std::memcpy(s.blocks[i], m->slots[i].block, 16);
        }
    } else {
        // Families other than Io740Spec keep one rack of size 1 and zeroed records, except bytes 4
        // and 5 of each, which are 0xFF.
        for (auto& r : s.records) r[4] = r[5] = 0xFF;
    }
    // The slot map is rebuilt from these same bytes, so the point counts asked for later match the
    // records written.
    s.io = std::make_unique<CIOInfo>(spec.proc.typecode);
    s.io->SetRackSizes(s.racks);
    s.io->SetSlotRecords(&s.records[0][0], 0, 31);
    s.io->RebuildSlotMap();
    return s;
}

// Reads past the end give otherwise, so short lists are filled out.
uint16_t Word(const std::vector<uint16_t>& words, size_t i, uint16_t otherwise = 0) {
    return i < words.size() ? words[i] : otherwise;
}

}  // namespace

std::vector<uint8_t> BuildArchiveFile(const ProjectSpec& spec, const ArchiveSpec& extra,
                                      ArchiveLayout* layout) {
    CPlcType type;
    type.proctype = spec.proc.typecode;
    ArchiveLayout where;
    Out out;

    // Five words make 20 bytes, so the identity starts at offset 20; the third and fourth are
    // patched at the end.
    out.U32(extra.headerLength);
    out.U32(extra.headerWord4);
    out.U32(0);  // program-file section, patched below
    out.U32(0);  // compiled section, patched below
    out.U32(0);

    where.identity = out.size();
    // Up to 16 name bytes, the type code at byte 18, and 0x40 at byte 19 when IsType36() holds.
    uint8_t identity[CPlcType::kIdentityBytes] = {};
    for (size_t i = 0; i < spec.proc.name.size() && i < 16; ++i)
        identity[i] = static_cast<uint8_t>(spec.proc.name[i]);
    identity[18] = spec.proc.typecode;
    identity[19] = type.IsType36() ? 0x40 : 0;
    out.Raw(identity, sizeof identity);

    if (type.IsTier3Up()) out.U32(extra.systemId);
    out.U8(0);
    const SlotSource slots = SlotsOf(spec);
    where.racks = out.size();
    out.Raw(slots.racks, 4);
    where.slotRecords = out.size();
    out.Raw(&slots.records[0][0], sizeof slots.records);
    if (type.IsTier2Up()) {
        where.slotBlocks = out.size();
        out.Raw(&slots.blocks[0][0], sizeof slots.blocks);
        where.gfiles = out.size();
        // All 31 entries are written, each as a count word followed by its words; entries past
        // extra.gfiles give just a zero word.
        for (size_t g = 0; g < 31; ++g) {
            const std::vector<uint16_t> none;
            const auto& words = g < extra.gfiles.size() ? extra.gfiles[g] : none;
            out.U16(static_cast<uint16_t>(words.size()));
            out.Words(words);
        }
    }
    if (type.IsTier3Up()) {
        where.channels = out.size();
        // Four blocks always follow, each a zero word, a count word and its words.
        const auto& blocks = extra.channelBlocks ? *extra.channelBlocks : spec.channels.channels;
        for (size_t c = 0; c < 4; ++c) {
            const std::vector<uint16_t> none;
            const auto& words = c < blocks.size() ? blocks[c] : none;
            out.U16(0);
            out.U16(static_cast<uint16_t>(words.size()));
            out.Words(words);
        }
    }
    if (type.Is2600()) {
        where.racks2600 = out.size();
        out.Raw(extra.racks2600, 4);
    }

    const auto& files = spec.data.files;
    where.dataCount = out.size();
    out.U16(extra.dataFileCount ? *extra.dataFileCount : static_cast<uint16_t>(files.size()));
    where.dataFiles.assign(files.size(), 0);
    for (size_t f = 0; f < files.size(); ++f) {
        const auto& file = files[f];
        where.dataFiles[f] = out.size();
        // Files 0 and 1 are sized by the slots, from output points for file 0 and input points for
        // file 1. Each slot gets w = (points + 15) / 16 data words, then 2w force words; 20 points
        // give two data words and four force words.
        if (f <= 1) {
            out.U8(static_cast<uint8_t>(file ? (file->type & 0x0F) : static_cast<int32_t>(f)));
            const int which = static_cast<int>(f);
            size_t pos = 0;
            for (int s = 0; s < 31; ++s) {
                const int points = which == 0 ? slots.io->GetOutputPoints(s, type.proctype)
                                              : slots.io->GetInputPoints(s, type.proctype);
                const size_t w = static_cast<size_t>((points + 15) / 16);
                for (size_t i = 0; i < w; ++i) out.U16(file ? Word(file->data, pos + i) : 0);
                for (size_t i = 0; i < 2 * w; ++i) {
                    const size_t k = 2 * pos + i;
                    // Missing force words default to 0 at even indexes and 0xFFFF at odd ones, the
                    // same as for an absent file.
                    out.U16(file ? Word(file->forces, k, k % 2 ? 0xFFFF : 0) : (k % 2 ? 0xFFFF : 0));
                }
                pos += w;
            }
            continue;
        }
        if (!file) {
            out.U32(0);
            continue;
        }
        out.U8(static_cast<uint8_t>(file->type & 0x0F));
        out.U8(0);
        out.U16(file->elements);
        // The word count comes from the elements and the type, not from data, whose missing words
        // are written as zero.
        const size_t n = static_cast<size_t>(file->elements) * CFileTable::WordsPerElement(file->type & 0x0F);
        for (size_t i = 0; i < n; ++i) out.U16(Word(file->data, i));
    }

    where.programSection = out.size();
    const auto& programs = spec.programs.files;
    // The word holds the highest index, not the count, so three files give 2.
    const uint16_t highest = static_cast<uint16_t>(programs.empty() ? 0 : programs.size() - 1);
    out.U16(extra.programCountWord ? *extra.programCountWord : highest);
    where.programFiles.assign(programs.size(), 0);
    // Index 0 gets no entry, and its layout offset stays 0.
    for (size_t f = 1; f < programs.size(); ++f) {
        where.programFiles[f] = out.size();
        const auto& file = programs[f];
        uint8_t header[14] = {};
        if (file) {
            header[0] = static_cast<uint8_t>(file->rungs.size());
            header[1] = static_cast<uint8_t>(file->rungs.size() >> 8);
            header[2] = static_cast<uint8_t>(file->typeword);
            header[3] = static_cast<uint8_t>(file->typeword >> 8);
            std::memcpy(header + 4, file->headertext, 10);
        }
        out.Raw(header, sizeof header);
        // Rungs are written only when the typeword's low four bits are 1. Each rung is a length
        // word, four zero bytes and its code, and a null rung has length 0.
        if (!file || (file->typeword & 0x0F) != 1) continue;
        for (const auto& rung : file->rungs) {
            std::vector<uint8_t> code;
            if (rung) Flatten(rung->elements, code);
            out.U16(static_cast<uint16_t>(code.size()));
            out.U32(0);
            out.Raw(code.data(), code.size());
        }
    }

    // The compiled section: a word, then the compiled image, whose record lies K bytes in.
    where.compiledSection = out.size();
    out.U16(static_cast<uint16_t>(spec.compiler.image.size()));
    out.Raw(spec.compiler.image.data(), spec.compiler.image.size());
    where.record = where.compiledSection + 2 + type.CompilerRecordOffset();

    // Patched only now, once both section starts are known.
    out.Patch32(8, static_cast<uint32_t>(where.programSection));
    out.Patch32(12,
                extra.compiledOffset ? *extra.compiledOffset : static_cast<uint32_t>(where.compiledSection));
    if (layout) *layout = std::move(where);
    return std::move(out.bytes);
}

}  // namespace projwriter
