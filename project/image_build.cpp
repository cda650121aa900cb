/*
 * Copies a loaded project's data files, function files, compiled record, I/O block, program code
 * and channel characters into a CEmuPlc image. BuildDataFiles sets m_dfilecount and the data file
 * table that ApplyCompilerData, ApplyImageDirectory and AllocTimerShadow then walk, so it has to
 * run before them. The image offsets of the data files and force tables come from section entries
 * of the compiled image for the Pikovandra family, and otherwise from the directory inside the
 * compiled record. ApplyCompilerData checks computed offsets against the image length and writes
 * nothing to the station until every check has passed.
 */
#include "project/image_build.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "platform/strings/string_table.h"
#include "platform/ui/ui_services.h"
#include "project/byte_reader.h"
#include "project/io_records.h"
#include "project/proc_records.h"
#include "project/rung_model.h"

namespace project {

using image::CFileTable;
using image::FileTableEntry;
using image::ShowMessage;

namespace {

// Size of the I/O configuration block: six bytes for each of the image's slots.
constexpr size_t kIoBlockBytes = CEmuPlc::kSlots * 6;

// One function file: its type, file number and the image's buffer for it.
struct FunctionSlot {
    int32_t type;
    uint32_t file;
    // Pointer to member, so one table can name which of the image's vectors each file fills.
    std::vector<uint16_t> CEmuPlc::*buffer;
};

// A file the holder lacks leaves its buffer as it was. Otherwise the buffer is zero-filled to
// FunctionFileWords first, so words past the file's own data read as zero.
void CopyFunctionFile(CEmuPlc& plc, const CDataHolder& holder, const FunctionSlot& slot) {
    const CDataFile* f = holder.FindFile(static_cast<int>(slot.file), slot.type);
    if (!f) return;
    std::vector<uint16_t>& buf = plc.*slot.buffer;
    buf.assign(FunctionFileWords(plc, slot.type, slot.file, f->GetDataWords()), 0);
    f->CopyData(buf.data(), buf.size());
}

}  // namespace

// Takes the largest of the file's own words, a per-type fixed element count times the words per
// element, and the image's extended count times the words per element. E.g. type 21 with 3 words
// per element and 5 data words gets max(5, 4 × 3) = 12 before the extended count is applied.
uint32_t FunctionFileWords(const CEmuPlc& plc, int32_t type, uint32_t file, uint32_t dataWords) {
    const uint32_t wpe = CDataFile::WordsPerElement(type);
    uint32_t fixed = 0;
    switch (type) {
        case 17:
        case 18:
        case 20:
        case 28:
        case 30:
            fixed = 2;
            break;
        case 21:
            fixed = 4;
            break;
        case 29:
            fixed = 9;
            break;
        default:
            fixed = 1;
            break;
    }
    uint32_t words = std::max(dataWords, fixed * wpe);
    words = std::max<uint32_t>(words, static_cast<uint32_t>(plc.ExtendedElementCount(type)) * wpe);
    // The build itself writes word 5 of the CS files.
    if (type == 28) words = std::max<uint32_t>(words, 6);
    return words;
}

bool BuildDataFiles(CEmuPlc& plc, const CDataHolder& holder) {
    const int n = holder.GetFileCount();
    plc.m_datatblsize = 0;
    // Rejected before anything but m_datatblsize has changed. The highest file number, n - 1, must
    // lie in 2..255.
    if (n < 3 || n > 256) {
        ShowMessage(platform::LoadString(platform::IDS_BAD_DATA_FILE_COUNT));
        return false;
    }
    plc.m_dfilecount = static_cast<uint16_t>(n - 1);
    const CPlcType& type = plc.m_plctype;

    // Function files, in the image's order.
    const FunctionSlot before_cs[] = {
        {17, 0, &CEmuPlc::m_hsc}, {18, 0, &CEmuPlc::m_pto}, {30, 0, &CEmuPlc::m_pwm},
        {20, 0, &CEmuPlc::m_sti}, {21, 0, &CEmuPlc::m_eii}, {23, 0, &CEmuPlc::m_rtc},
        {26, 0, &CEmuPlc::m_dat}, {27, 0, &CEmuPlc::m_tpi}, {25, 0, &CEmuPlc::m_mmi},
        {24, 0, &CEmuPlc::m_bhi}, {28, 0, &CEmuPlc::m_cs0},
    };
    for (const auto& slot : before_cs) CopyFunctionFile(plc, holder, slot);
    const bool cs_word5 = type.Is2600() || type.IsPikovandra();
    // The empty check covers a project without that CS file. Whenever one was copied,
    // FunctionFileWords has given it at least six words.
    if (cs_word5 && !plc.m_cs0.empty()) plc.m_cs0[5] = 1024;
    if (type.Is3000()) {
        CopyFunctionFile(plc, holder, {28, 2, &CEmuPlc::m_cs2});
        if (!plc.m_cs2.empty()) plc.m_cs2[5] = 1024;
    }
    const FunctionSlot after_cs[] = {
        {29, 0, &CEmuPlc::m_ios},  {31, 0, &CEmuPlc::m_dls},
        {38, 0, &CEmuPlc::m_lcd},  {39, type.Is3000() ? 1u : 0u, &CEmuPlc::m_es},
        {45, 0, &CEmuPlc::m_ptox}, {46, 0, &CEmuPlc::m_pwmx},
    };
    for (const auto& slot : after_cs) CopyFunctionFile(plc, holder, slot);

    // M0 and M1 (the reader never fills them; kept for holders that have them).
    if (const CDataFile* m0 = holder.FindFile(0, 13)) m0->CopyData(plc.m_m0data.data(), plc.m_m0data.size());
    if (const CDataFile* m1 = holder.FindFile(0, 12)) m1->CopyData(plc.m_m1data.data(), plc.m_m1data.size());

    const uint32_t status_bytes = plc.StatusFileBytes();
    // Walks file numbers 0 to m_dfilecount inclusive. Numbers the holder lacks keep their entry
    // untouched, except number 2.
    for (uint32_t i = 0; i <= plc.m_dfilecount; ++i) {
        const CDataFile* f = holder.FindFile(static_cast<int>(i), -1);
        FileTableEntry& rec = plc.m_dfil.GetEntry(i);
        if (!f) {
            // The scan writes status words at fixed positions: a project without a status file
            // gets one of the group's size.
            if (i != 2) continue;
            // E.g. a 330-byte status size gives 165 elements and a 330-byte allocation.
            rec.Reset();
            rec.m_type = 2;
            rec.m_esize = static_cast<uint16_t>(status_bytes / 2);
            rec.m_wsize = static_cast<int32_t>(status_bytes);
            plc.m_datatblsize += rec.m_wsize;
            rec.AllocData(rec.m_wsize);
            continue;
        }
        rec.Reset();
        rec.m_type = f->GetType();
        rec.m_esize = f->GetElementCount();
        rec.m_wsize = static_cast<int32_t>(f->GetDataBytes());
        // A status file smaller than the group's size is grown, with its element count following
        // at two bytes each.
        if (i == 2 && static_cast<uint32_t>(rec.m_wsize) < status_bytes) {
            rec.m_wsize = static_cast<int32_t>(status_bytes);
            rec.m_esize = static_cast<uint16_t>(status_bytes / 2);
        }
        plc.m_datatblsize += rec.m_wsize;
        // The copy is skipped for a size of 0 or a failed allocation, but the size still counts in
        // m_datatblsize.
        if (rec.m_wsize != 0 && rec.AllocData(rec.m_wsize))
            f->CopyData(rec.m_start.get(), rec.WordCapacity());
        if (i == 0 || i == 1) {
            // Two words per data word; the length is kept in 32 bits and the copy never passes
            // either table.
            const uint32_t bytes = 2 * static_cast<uint32_t>(rec.m_wsize);
            std::vector<uint16_t>& force = i == 0 ? plc.m_outforce : plc.m_inforce;
            // Output forces go with file 0 and input forces with file 1. E.g. a 64-byte file gives
            // bytes = 128, so a table of 64 words.
            force.assign(bytes / 2, 0);
            f->CopyForces(force.data(), force.size());
            (i == 0 ? plc.m_outforcelen : plc.m_inforcelen) = bytes;
        }
    }
    return true;
}

// Any 0 returned comes before any field of plc is written. The program id at the family's offset
// must equal the station's, or the image is treated as not compiled.
int ApplyCompilerData(CEmuPlc& plc, CompilerInterface& compiler) {
    const uint8_t* img = compiler.GetImage();
    if (!img) return 0;
    const uint64_t len = compiler.GetImageLength();
    const CPlcType& type = plc.m_plctype;
    const uint64_t rec = type.CompilerRecordOffset();
    // Every field read below must lie inside the image.
    auto inside = [len](uint64_t at, uint64_t bytes) { return at + bytes <= len; };

    const uint64_t id_at = rec + (type.Is3000() ? 52 : 42);
    if (!inside(id_at, 2) || LoadU16(img + id_at) != type.prgid) return 0;

    const uint32_t dfiles = plc.m_dfilecount;
    if (type.IsPikovandra()) {
        const uint64_t len_at = rec + (type.Is3000() ? 104 : 94);
        if (!inside(len_at, 2)) return 0;
        const uint16_t reclen = LoadU16(img + len_at);
        if (!inside(rec, reclen)) return 0;
        // Offsets are gathered first, so a missing section entry leaves the file table untouched.
        std::vector<int32_t> imofs(dfiles + 1);
        for (uint32_t i = 0; i <= dfiles; ++i) {
            const uint8_t* e = compiler.GetSectionEntry(&type, 4, static_cast<int>(i));
            if (!e) return 0;
            imofs[i] = static_cast<int32_t>(LoadU32(e + 4));
        }
        const uint8_t* out_force = compiler.GetSectionEntry(&type, 5, 0);
        const uint8_t* in_force = compiler.GetSectionEntry(&type, 5, 1);
        if (!out_force || !in_force) return 0;
        // The I/O block is copied from section 3 later; check it here, where a bad image is
        // still reported as not compiled.
        const int64_t io = compiler.GetSectionOffset(&type, 3, 0);
        if (!compiler.GetSectionEntry(&type, 3, 0) || io < 0 ||
            !inside(static_cast<uint64_t>(io), 4 + kIoBlockBytes))
            return 0;

        plc.m_comprec.assign(img + rec, img + rec + reclen);
        plc.m_comprecsize = reclen;
        for (uint32_t i = 0; i <= dfiles; ++i) plc.m_dfil.GetEntry(i).m_imofs = imofs[i];
        plc.SetOutForceImageOffset(static_cast<int32_t>(LoadU32(out_force + 4)));
        plc.SetInForceImageOffset(static_cast<int32_t>(LoadU32(in_force + 4)));
        return 1;
    }

    // The directory form needs the 72-byte header, whose word at 70 gives the record length.
    if (!inside(rec, 72)) return 0;
    const uint16_t reclen = LoadU16(img + rec + 70);
    if (!inside(rec, reclen)) return 0;
    // The directory is given everything from the record to the end of the image, not only reclen
    // bytes.
    if (!ApplyImageDirectory(plc, std::span<const uint8_t>(img + rec, len - rec))) return 0;
    plc.m_comprec.assign(img + rec, img + rec + reclen);
    plc.m_comprecsize = reclen;
    return 1;
}

// Bit 15 of the word at 64 picks the entry form: 8-byte entries holding a 16-bit offset, or
// 10-byte entries holding a 32-bit offset. The word then gives the first entry index d; e.g.
// 10-byte entries with the word 212 give d = (212 - 162) / 5 = 10, so file 0's entry lies at 72 +
// 100 = 172.
bool ApplyImageDirectory(CEmuPlc& plc, std::span<const uint8_t> record) {
    if (record.size() < 72) return false;
    const uint8_t* rec = record.data();
    const uint16_t b = LoadU16(rec + 64);
    const bool short_entries = (b & 0x8000) != 0;
    const uint64_t entry_bytes = short_entries ? 8 : 10;
    const uint16_t d = short_entries ? static_cast<uint16_t>(static_cast<uint16_t>(b - 33134) >> 3)
                                     : static_cast<uint16_t>((static_cast<int32_t>(b) - 162) / 5);
    const uint32_t dfiles = plc.m_dfilecount;
    // Entries d .. d + files + 2: one per data file, then the output and input force tables.
    const uint64_t last = 72 + entry_bytes * (static_cast<uint64_t>(d) + dfiles + 2);
    // last is where the input force entry starts. Adding the width read there bounds every entry,
    // since all the others lie before it.
    if (last + (short_entries ? 2 : 4) > record.size()) return false;
    auto entry = [&](uint64_t k) -> int32_t {
        const uint8_t* p = rec + 72 + entry_bytes * (d + k);
        return short_entries ? static_cast<int32_t>(LoadU16(p)) : static_cast<int32_t>(LoadU32(p));
    };
    for (uint32_t i = 0; i <= dfiles; ++i) plc.m_dfil.GetEntry(i).m_imofs = entry(i);
    plc.SetOutForceImageOffset(entry(dfiles + 1));
    plc.SetInForceImageOffset(entry(dfiles + 2));
    return true;
}

// For the Pikovandra family the block comes from section 3 of the compiled image, past its 4-byte
// header. A section that does not fit leaves the block as it was.
void BuildIOConfiguration(CEmuPlc& plc, CompilerInterface& compiler, const CIOInfo* ioinfo, CPlcType type) {
    uint8_t* block = plc.GetIoConfigBlock();
    if (type.IsPikovandra()) {
        const int64_t p = compiler.GetSectionOffset(&type, 3, 0);
        if (p < 0 || static_cast<uint64_t>(p) + 4 + kIoBlockBytes > compiler.GetImageLength()) return;
        const uint8_t* src = compiler.GetImage() + p;
        std::memcpy(block, src + 4, kIoBlockBytes);
        // Keeps the top three bits of block byte 4 and takes the low five from the section's first
        // byte.
        block[4] = static_cast<uint8_t>((block[4] & 0xE0) | (src[0] & 0x1F));
        return;
    }
    // A null ioinfo leaves the block unchanged; CIOInfo writes records only for the 740 form.
    if (ioinfo) ioinfo->GetSlotRecords(block, 0, CEmuPlc::kSlots);
}

// File 0 is never built; files run from 1, kept below the table's record count. File 1 gets type 2
// and the others type 1; a missing or non-executable file keeps its entry.
void BuildProgramFiles(CEmuPlc& plc, const CProgHolder& holder) {
    plc.m_totalrungs = holder.GetTotalRungs();
    plc.m_pfilecount = static_cast<uint16_t>(holder.GetFileCount() - 1);
    plc.m_prgbufsize = holder.GetCodeSize();
    for (uint32_t i = 1; i <= plc.m_pfilecount && i < CFileTable::kRecords; ++i) {
        const CProgFile* f = holder.GetFile(static_cast<int>(i));
        if (!f || !f->IsExecutable()) continue;
        FileTableEntry& rec = plc.m_pfil.GetEntry(i);
        rec.Reset();
        rec.m_type = i == 1 ? 2 : 1;
        const auto rungs = static_cast<uint16_t>(std::min<uint32_t>(f->GetRungCount(), UINT16_MAX));
        const uint32_t size = f->GetCodeSize();
        rec.m_wsize = static_cast<int32_t>(size);
        if (size != 0) rec.AllocData(rec.m_wsize);
        if (rungs != 0) rec.AllocRungs(rungs);
        rec.m_rcount = rungs;
        uint8_t* code = rec.Code();
        if (!rec.m_rlist) continue;
        // Gathered emission is tried first and records each rung start through the callback; when
        // it returns false, rungs are emitted one by one below.
        if (f->EmitGatheredRungs(rungs, std::span<uint8_t>(code, code ? size : 0),
                                 [&rec](uint32_t n, uint32_t at) { rec.m_rlist[n].startaddr = at; }))
            continue;
        uint32_t offset = 0;
        for (uint32_t j = 0; j < rungs; ++j) {
            if (!f->HasRung(j)) continue;
            const uint32_t need = f->GetRungCodeSize(j);
            // A rung that would pass the code buffer ends emission for this file, e.g. size 100
            // with offset 90 stops at a 12-byte rung.
            if (need > size - offset) break;
            rec.m_rlist[j].startaddr = offset;
            // The offset advances by what EmitRung reports writing.
            if (need != 0 && code)
                offset += static_cast<uint32_t>(f->EmitRung(j, std::span<uint8_t>(code + offset, need)));
        }
    }
}

void ApplyChannelConfiguration(CEmuPlc& plc, const CChannelConfig& channels) {
    const int length = channels.GetChannelLength(1);
    const uint16_t* words = channels.GetChannelBuffer(1);
    // Words 4 and 5 hold the characters; a shorter channel keeps the defaults.
    if (length == 0 || !words || length < 6) return;
    // Low byte first: a word of 0x0A0D gives 0x0D, then 0x0A.
    plc.m_termchars[0] = static_cast<uint8_t>(words[4]);
    plc.m_termchars[1] = static_cast<uint8_t>(words[4] >> 8);
    plc.m_appendchars[0] = static_cast<uint8_t>(words[5]);
    plc.m_appendchars[1] = static_cast<uint8_t>(words[5] >> 8);
}

// One stamp for each element of every type 4 file from file 4 upward; e.g. files of 10 and 5
// elements give 15. With none, m_timerstamps is left as it was.
void AllocTimerShadow(CEmuPlc& plc) {
    uint32_t timers = 0;
    for (uint32_t i = 4; i <= plc.m_dfilecount; ++i) {
        const FileTableEntry& rec = plc.m_dfil.GetEntry(i);
        if (rec.m_type == 4) timers += rec.m_esize;
    }
    if (timers != 0) plc.m_timerstamps.assign(timers, 0);
}

}  // namespace project
