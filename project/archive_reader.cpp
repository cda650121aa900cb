#include "project/archive_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/scan.h"
#include "platform/fs/atomic_file.h"
#include "platform/strings/string_table.h"
#include "platform/ui/ui_services.h"
#include "project/byte_reader.h"
#include "project/image_build.h"
#include "project/io_records.h"

namespace project {

using image::AllocErrorBox;
using image::CFileTable;
using image::FileTableEntry;
using image::GetMainWindow;
using image::LoadFailure;
using image::ReportLoadFailure;
using image::ShowMessage;

namespace {

constexpr const char* kIoInfoShort = "Error Reading I/O Info in PQZ File! File is corrupt!";
constexpr const char* kGFileShort = "Error Reading PQZ G File Data Information! File is corrupt!";

constexpr size_t kSectionsAt = 64;
constexpr size_t kSlotRecordsBytes = CEmuPlc::kSlots * kSlotRecordBytes;
constexpr size_t kSlotBlocksBytes = CEmuPlc::kSlots * 16;
constexpr int kGFileBlocks = 31;
constexpr int kChannelBlocks = 4;
constexpr size_t kProgramHeaderBytes = 14;
constexpr size_t kRungHeaderBytes = 6;
constexpr size_t kMinRecordBytes = 72;

void ShowString(uint32_t id) { ShowMessage(platform::LoadString(id)); }

// A failed check: its message is shown and the pass ends with 0. The offset is where in the
// file the check looked, when that is not where the pass's reader stands.
struct Refused {
    std::string text;
    int64_t offset = -1;
};
[[noreturn]] void Refuse(uint32_t id) { throw Refused{platform::LoadString(id)}; }
[[noreturn]] void Refuse(const char* text) { throw Refused{text}; }
[[noreturn]] void RefuseAt(uint64_t at, uint32_t id) {
    throw Refused{platform::LoadString(id), static_cast<int64_t>(at)};
}

// Bytes past the end where no message of their own is named are a corrupt file.
void Need(bool ok, uint32_t id = platform::IDS_FILE_CORRUPT) {
    if (!ok) Refuse(id);
}
void Need(bool ok, const char* text) {
    if (!ok) Refuse(text);
}

// K: where the compiled record starts after the compiled-section offset.
uint64_t RecordLead(const CPlcType& type) {
    if (type.IsTier3Up()) return 258;
    if (type.IsTier2Or2600()) return 68;
    return 44;
}

struct ArchiveHeader {
    uint32_t words[5] = {};
    uint32_t length() const { return words[0]; }
    uint32_t word4() const { return words[1]; }
    uint32_t programSection() const { return words[2]; }
    uint32_t compiledSection() const { return words[3]; }
};

ArchiveHeader ReadHeader(ByteReader& in) {
    ArchiveHeader h;
    for (uint32_t& w : h.words) Need(in.ReadU32(w), platform::IDS_NOT_AN_ARCHIVE);
    if (h.length() != ARCHIVE_HEADER_SIZE) RefuseAt(0, platform::IDS_NOT_AN_ARCHIVE);
    return h;
}

// The parts between the identity and the data-file count. The first pass keeps the slot blocks
// and checks the G-file blocks; the second takes the channel characters.
void WalkConfiguration(CEmuPlc& plc, ByteReader& in, bool first) {
    const CPlcType& type = plc.m_plctype;
    Need(in.Skip(kSectionsAt - in.position()));
    // The operating-system id is accepted whatever it holds; then a spare byte.
    if (type.IsTier3Up()) Need(in.Skip(4));
    Need(in.Skip(1));
    std::span<const uint8_t> racks, slots;
    Need(in.Take(4, racks), kIoInfoShort);
    Need(in.Take(kSlotRecordsBytes, slots), kIoInfoShort);
    if (first) {
        auto io = std::make_unique<CIOInfo>(type.proctype);
        CIOInfo* view = io.get();
        // The image owns the I/O configuration from here on, also when the load fails later.
        plc.m_ioconfig = std::move(io);
        view->SetRackSizes(racks.data());
        view->SetSlotRecords(slots.data(), 0, CEmuPlc::kSlots);
        view->RebuildSlotMap();
        if (!view->GetC740IOInfo()) Refuse(platform::IDS_UNSUPPORTED_PROCESSOR);
        // The protocol reads the modules from the image's I/O block, as for projects.
        view->GetSlotRecords(plc.GetIoConfigBlock(), 0, CEmuPlc::kSlots);
    }
    if (type.IsTier2Up()) {
        std::span<const uint8_t> blocks;
        Need(in.Take(kSlotBlocksBytes, blocks));
        if (first) std::memcpy(plc.m_slotblocks, blocks.data(), kSlotBlocksBytes);
        for (int g = 0; g < kGFileBlocks; ++g) {
            uint16_t n = 0;
            Need(in.ReadU16(n), kGFileShort);
            Need(in.Skip(2u * n), kGFileShort);
        }
    }
    if (type.IsTier3Up()) {
        for (int c = 0; c < kChannelBlocks; ++c) {
            std::span<const uint8_t> head, words;
            Need(in.Take(4, head));
            const uint16_t n = LoadU16(head.data() + 2);
            Need(in.Take(2u * n, words));
            // Channel 1's words 4 and 5: termination and append characters.
            if (!first && c == 1 && n >= 6) {
                plc.m_termchars[0] = words[8];
                plc.m_termchars[1] = words[9];
                plc.m_appendchars[0] = words[10];
                plc.m_appendchars[1] = words[11];
            }
        }
    }
    if (type.Is2600()) Need(in.ReadBytes(plc.m_racks, sizeof plc.m_racks));
}

// Words of one slot in the output (file 0) or input (file 1) image.
uint32_t SlotWords(const CEmuPlc& plc, int file, int slot) {
    return static_cast<uint32_t>(CEmuPlc::PointsToWords(plc.IoSlotPoints(file, slot)));
}

void SeekProgramSection(ByteReader& in, std::span<const uint8_t> file, const ArchiveHeader& h) {
    if (h.programSection() > file.size()) RefuseAt(8, platform::IDS_FILE_CORRUPT);  // the header's field
    in = ByteReader(file);
    Need(in.Skip(h.programSection()));
}

int Scan(CEmuPlc& plc, std::span<const uint8_t> file, ByteReader& in) {
    const ArchiveHeader header = ReadHeader(in);
    std::span<const uint8_t> identity;
    Need(in.Take(CPlcType::kIdentityBytes, identity));
    CPlcType& type = plc.m_plctype;
    type.proctype = identity[18];
    type.seriesrev = identity[19];
    if (!type.IsSupported())
        RefuseAt(in.position() - identity.size() + 18, platform::IDS_UNSUPPORTED_PROCESSOR);
    // Summed in 64 bits: a 32-bit sum could wrap below the length.
    if (static_cast<uint64_t>(header.compiledSection()) + RecordLead(type) >= file.size())
        RefuseAt(12, platform::IDS_NOT_COMPILED);  // the header's field

    WalkConfiguration(plc, in, true);
    if (header.word4() == 0) RefuseAt(4, platform::IDS_FILE_CORRUPT);

    uint16_t count = 0;
    Need(in.ReadU16(count));
    if (count < 3 || count > 256) RefuseAt(in.position() - 2, platform::IDS_BAD_DATA_FILE_COUNT);
    plc.m_dfilecount = static_cast<uint16_t>(count - 1);

    int64_t datasize = 0;
    for (int f = 0; f <= 1; ++f) {
        FileTableEntry& rec = plc.m_dfil.GetEntry(static_cast<uint32_t>(f));
        rec.Reset();
        uint8_t typebyte = 0;
        Need(in.ReadU8(typebyte));
        rec.m_type = typebyte & 0x0F;
        if (rec.m_type != f) RefuseAt(in.position() - 1, platform::IDS_FILE_CORRUPT);
        uint16_t words = 0;
        for (int s = 0; s < CEmuPlc::kSlots; ++s) {
            const uint32_t w = SlotWords(plc, f, s);
            // Image words, then force bits and force mask for each.
            Need(in.Skip(6u * w));
            words = static_cast<uint16_t>(words + w);
            datasize += 2 * w;
        }
        rec.m_esize = words;
        rec.m_wsize = 2 * rec.m_esize;
        (f == 0 ? plc.m_outforcelen : plc.m_inforcelen) = 2u * static_cast<uint32_t>(rec.m_wsize);
    }
    for (uint32_t f = 2; f <= plc.m_dfilecount; ++f) {
        FileTableEntry& rec = plc.m_dfil.GetEntry(f);
        rec.Reset();
        std::span<const uint8_t> head;
        Need(in.Take(4, head));
        rec.m_type = head[0] & 0x0F;
        const uint16_t elements = LoadU16(head.data() + 2);
        if (elements > 256) RefuseAt(in.position() - 2, platform::IDS_BAD_ELEMENT_COUNT);
        rec.m_esize = elements;
        rec.m_wsize = static_cast<int32_t>(elements) * CFileTable::WordsPerElement(rec.m_type) * 2;
        Need(in.Skip(static_cast<size_t>(rec.m_wsize)));
        // Its words are still read; it only takes no room in the data table.
        if (rec.m_type == 10)
            rec.m_esize = 0;
        else
            datasize += rec.m_wsize;
    }

    SeekProgramSection(in, file, header);
    uint16_t pcount = 0;
    Need(in.ReadU16(pcount));
    plc.m_pfilecount = static_cast<uint8_t>(pcount);
    if (plc.m_pfilecount < 2) RefuseAt(in.position() - 2, platform::IDS_BAD_PROGRAM_FILE_COUNT);
    plc.m_pfil.GetEntry(0).Reset();
    plc.m_totalrungs = 0;
    int64_t codesize = 0;
    for (uint32_t f = 1; f <= plc.m_pfilecount; ++f) {
        FileTableEntry& rec = plc.m_pfil.GetEntry(f);
        rec.Reset();
        std::span<const uint8_t> head;
        Need(in.Take(kProgramHeaderBytes, head));
        rec.m_type = head[2] & 0x0F;
        rec.m_rcount = LoadU16(head.data());
        plc.m_totalrungs += rec.m_rcount;
        if (rec.m_type != 1) continue;
        for (uint32_t r = 0; r < rec.m_rcount; ++r) {
            std::span<const uint8_t> rung;
            Need(in.Take(kRungHeaderBytes, rung));
            const uint16_t length = LoadU16(rung.data());
            Need(in.Skip(length));
            rec.m_wsize += length;
            codesize += length;
        }
    }
    // Both sums are bounded by the file, which is far below 2 GB.
    plc.m_datatblsize = static_cast<int32_t>(datasize);
    plc.m_prgbufsize = static_cast<int32_t>(codesize);
    return 1;
}

int Read(CEmuPlc& plc, std::span<const uint8_t> file, ByteReader& in) {
    const ArchiveHeader header = ReadHeader(in);
    std::span<const uint8_t> identity;
    Need(in.Take(CPlcType::kIdentityBytes, identity));
    plc.m_plctype.SetIdentity(identity.data());
    WalkConfiguration(plc, in, false);

    Need(in.Skip(2));
    for (int f = 0; f <= 1; ++f) {
        FileTableEntry& rec = plc.m_dfil.GetEntry(static_cast<uint32_t>(f));
        std::vector<uint16_t>& force = f == 0 ? plc.m_outforce : plc.m_inforce;
        Need(in.Skip(1));
        uint32_t pos = 0;
        for (int s = 0; s < CEmuPlc::kSlots; ++s) {
            const uint32_t w = SlotWords(plc, f, s);
            if (w == 0) continue;
            // The first pass sized both tables from the same walk.
            Need(pos + w <= rec.WordCapacity() && 2 * (pos + w) <= force.size());
            for (uint32_t i = 0; i < w; ++i) Need(in.ReadU16(rec.m_start[pos + i]));
            for (uint32_t i = 0; i < 2 * w; ++i) Need(in.ReadU16(force[2 * pos + i]));
            pos += w;
        }
    }
    for (uint32_t f = 2; f <= plc.m_dfilecount; ++f) {
        FileTableEntry& rec = plc.m_dfil.GetEntry(f);
        Need(in.Skip(4));
        if (rec.m_wsize == 0) continue;
        Need(rec.m_start != nullptr);
        Need(in.ReadBytes(rec.m_start.get(), static_cast<size_t>(rec.m_wsize)));
    }

    SeekProgramSection(in, file, header);
    Need(in.Skip(2));
    for (uint32_t f = 1; f <= plc.m_pfilecount; ++f) {
        FileTableEntry& rec = plc.m_pfil.GetEntry(f);
        Need(in.Skip(kProgramHeaderBytes));
        if (rec.m_type != 1) continue;
        uint32_t offset = 0;
        for (uint32_t r = 0; r < rec.m_rcount; ++r) {
            rec.m_rlist[r].startaddr = offset;
            uint16_t length = 0;
            Need(in.ReadU16(length) && in.Skip(kRungHeaderBytes - 2));
            Need(static_cast<uint64_t>(offset) + length <= static_cast<uint64_t>(rec.m_wsize));
            Need(in.ReadBytes(rec.Code() + offset, length));
            offset += length;
        }
    }

    const uint64_t at = header.compiledSection() + RecordLead(plc.m_plctype);
    if (at + kMinRecordBytes > file.size()) RefuseAt(at, platform::IDS_FILE_CORRUPT);
    const uint16_t reclen = LoadU16(file.data() + at + 70);
    if (reclen < kMinRecordBytes) RefuseAt(at + 70, platform::IDS_NOT_COMPILED);
    if (at + reclen > file.size()) RefuseAt(at, platform::IDS_FILE_CORRUPT);
    try {
        plc.m_comprec.assign(reclen, 0);
    } catch (const std::bad_alloc&) {
        AllocErrorBox(reclen, GetMainWindow());
        return 0;
    }
    std::memcpy(plc.m_comprec.data(), file.data() + at, reclen);
    plc.m_comprecsize = reclen;
    plc.m_plctype.prgid = LoadU16(plc.m_comprec.data() + 42);
    // The archive has no processor record; the program id stands in for it, as for projects.
    plc.m_procword = plc.m_plctype.prgid;
    if (!ApplyImageDirectory(plc, plc.m_comprec)) RefuseAt(at, platform::IDS_NOT_COMPILED);
    return 1;
}

// Runs one pass over the file with its own reader; a refused check shows its message, gives 0
// and, with `failure`, says why and where: the check's offset, else where the reader stood (a
// read that fails does not move it, so that is where the missing bytes begin).
template <class Pass>
int Guarded(std::span<const uint8_t> file, LoadFailure* failure, Pass&& pass) {
    ByteReader in(file);
    try {
        return pass(in);
    } catch (const Refused& r) {
        ShowMessage(r.text);
        if (failure) failure->Set(r.text, r.offset >= 0 ? r.offset : static_cast<int64_t>(in.position()));
        return 0;
    }
}

}  // namespace

int FileErrorCauseOf(int err) {
    switch (err) {
        case 0:
            return FILE_ERROR_NONE;
        case ENOENT:
            return FILE_ERROR_NOT_FOUND;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return FILE_ERROR_BAD_PATH;
        case EMFILE:
        case ENFILE:
            return FILE_ERROR_TOO_MANY_OPEN;
        case EACCES:
        case EPERM:
        case EISDIR:
            return FILE_ERROR_ACCESS_DENIED;
        case EIO:
            return FILE_ERROR_HARDWARE;
        case ENOSPC:
            return FILE_ERROR_DISK_FULL;
        default:
            return FILE_ERROR_GENERIC;
    }
}

std::string FormatFileError(int cause, const std::string& name) {
    if (cause < FILE_ERROR_NONE || cause > FILE_ERROR_END_OF_FILE) cause = FILE_ERROR_GENERIC;
    // Causes 2-14 have strings 1076-1088; the generic cause shares the text of unknown ones.
    const uint32_t id = cause == FILE_ERROR_NONE ? platform::IDS_FILE_ERROR_NONE
                        : cause == FILE_ERROR_GENERIC
                            ? platform::IDS_FILE_ERROR_UNKNOWN
                            : platform::IDS_FILE_ERROR_NOT_FOUND - 2 + static_cast<uint32_t>(cause);
    std::string text = platform::LoadString(id) + name;
    if (text.size() > 255) {
        size_t cut = 255;
        // Never end inside a multi-byte character.
        while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
    }
    return text;
}

int ScanArchive(CEmuPlc& plc, std::span<const uint8_t> file, LoadFailure* failure) {
    return Guarded(file, failure, [&](ByteReader& in) { return Scan(plc, file, in); });
}

int ReadArchive(CEmuPlc& plc, std::span<const uint8_t> file, LoadFailure* failure) {
    return Guarded(file, failure, [&](ByteReader& in) { return Read(plc, file, in); });
}

int LoadArchiveBytes(CEmuPlc& plc, std::span<const uint8_t> bytes, LoadFailure* failure) {
    LoadFailure scratch;
    LoadFailure& why = failure ? *failure : scratch;
    try {
        if (!ScanArchive(plc, bytes, &why)) return 0;
        if (!plc.m_pfil.AllocAll() || !plc.m_dfil.AllocAll()) return why.Set("out of memory"), 0;
        // Two force words per image word, zero-filled.
        plc.m_outforce.assign(plc.m_outforcelen / 2, 0);
        plc.m_inforce.assign(plc.m_inforcelen / 2, 0);
        if (!ReadArchive(plc, bytes, &why)) return 0;
    } catch (const std::bad_alloc&) {
        return why.Set("out of memory"), 0;
    } catch (const std::length_error&) {
        return why.Set("out of memory"), 0;
    }
    // Every ladder file must pass the load-time code check, so that the scan can trust its shape.
    if (!engine::CheckProgramFiles(plc)) {
        ShowString(platform::IDS_NOT_COMPILED);
        return why.Set("program code check failed"), 0;
    }
    return 1;
}

int LoadArchiveFile(CEmuPlc& plc, const std::string& path) {
    // A station opened from its key keeps the spelling of its key; `path` is what is read.
    if (plc.GetPathName().empty()) plc.SetPathName(path);
    std::string bytes;
    LoadFailure failure;
    if (!platform::ReadRegularFile(path, kMaxArchiveBytes, bytes)) {
        int err = errno;
        struct stat st {};
        if (err == EINVAL && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) err = EISDIR;
        plc.m_loaderror = FormatFileError(FileErrorCauseOf(err), path);
        failure.SetFileError(err);
        ReportLoadFailure(path, failure);
        return 0;
    }
    const int loaded = LoadArchiveBytes(
        plc, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
        &failure);
    if (!loaded) ReportLoadFailure(path, failure);
    return loaded;
}

}  // namespace project
