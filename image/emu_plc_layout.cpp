// Memory layout of a station: file data, element counts, timers, labels, I/O slots.
#include <cstdio>
#include <cstring>

#include "image/emu_plc.h"
#include "image/file_types.h"

namespace image {

namespace {

// Element counts of the function files in the extended operand form, by processor column.
enum Column { kCode49, kCode51Or54, kCode52Or55, k2700, k3000, k2800, kColumns };

// One row of kFunctionCounts: a function file type and its element count for each processor column
// of the Column enum.
struct FunctionCountRow {
    int32_t type;
    uint16_t count[kColumns];
};

// Types 29 and 44 depend on the exact code as well; ExtendedElementCount adjusts them.
constexpr FunctionCountRow kFunctionCounts[] = {
    {FT_HSC, {2, 2, 2, 1, 6, 1}},      {FT_PTO, {2, 2, 2, 2, 0, 1}},    {FT_STI, {1, 1, 1, 1, 1, 1}},
    {FT_EII, {4, 4, 4, 4, 8, 4}},      {FT_RTC, {1, 1, 1, 1, 1, 1}},    {FT_BHI, {1, 1, 1, 1, 1, 1}},
    {FT_MMI, {1, 1, 1, 1, 1, 1}},      {FT_DAT, {1, 1, 1, 0, 0, 0}},    {FT_TPI, {1, 1, 1, 0, 0, 1}},
    {FT_CS, {44, 71, 71, 71, 71, 71}}, {FT_IOS, {9, 9, 9, 5, 8, 7}},    {FT_PWM, {2, 2, 2, 2, 0, 1}},
    {FT_LCD, {0, 0, 0, 1, 1, 0}},      {FT_ES, {0, 0, 0, 178, 178, 0}}, {FT_RI, {0, 0, 0, 256, 256, 0}},
    {FT_RIX, {0, 0, 0, 0, 256, 0}},    {FT_PTOX, {0, 0, 0, 0, 3, 0}},   {FT_PWMX, {0, 0, 0, 0, 3, 0}},
};

// The fixed data table of the 2600 group, types 0-7 (type 2 is the status file).
constexpr uint16_t k2600Counts[] = {1, 2, 0, 32, 40, 32, 16, 105};

}  // namespace

// FT_CS has two buffers, picked by file 0 or 2, so CS in any other file gets null, as does any
// type not listed here.
std::vector<uint16_t>* CEmuPlc::FunctionBuffer(uint32_t file, int32_t type) {
    switch (type) {
        case FT_HSC:
            return &m_hsc;
        case FT_PTO:
            return &m_pto;
        case FT_STI:
            return &m_sti;
        case FT_EII:
            return &m_eii;
        case FT_RTC:
            return &m_rtc;
        case FT_BHI:
            return &m_bhi;
        case FT_MMI:
            return &m_mmi;
        case FT_DAT:
            return &m_dat;
        case FT_TPI:
            return &m_tpi;
        case FT_CS:
            return file == 0 ? &m_cs0 : file == 2 ? &m_cs2 : nullptr;
        case FT_IOS:
            return &m_ios;
        case FT_PWM:
            return &m_pwm;
        case FT_DLS:
            return &m_dls;
        case FT_LCD:
            return &m_lcd;
        case FT_ES:
            return &m_es;
        case FT_PTOX:
            return &m_ptox;
        case FT_PWMX:
            return &m_pwmx;
        default:
            return nullptr;
    }
}

// M1 and M0 return their fixed arrays whatever the file; a function file type yields data only
// when its buffer exists and is not empty; any other type reads the data table's block, which may
// be null.
uint16_t* CEmuPlc::GetFileData(uint32_t file, int32_t type) {
    if (type == FT_M1) return m_m1data.data();
    if (type == FT_M0) return m_m0data.data();
    if (IsFunctionFileType(type)) {
        std::vector<uint16_t>* buf = FunctionBuffer(file, type);
        return buf && !buf->empty() ? buf->data() : nullptr;
    }
    return m_dfil.GetStart(file);
}

// Counted in words: kMWords for M1/M0, the buffer length for function files, and for data files
// the words the allocated block holds, 0 above record 255 or without a block.
uint32_t CEmuPlc::FileDataWords(uint32_t file, int32_t type) {
    if (type == FT_M1 || type == FT_M0) return kMWords;
    if (IsFunctionFileType(type)) {
        std::vector<uint16_t>* buf = FunctionBuffer(file, type);
        return buf ? static_cast<uint32_t>(buf->size()) : 0;
    }
    return file < CFileTable::kRecords ? m_dfil.GetEntry(file).WordCapacity() : 0;
}

// Fixed counts for M and function file types, independent of processor, unlike
// ExtendedElementCount; other types take the element count stored in the data table record.
uint16_t CEmuPlc::ElementCount(uint32_t file, int32_t type) {
    switch (type) {
        case FT_M1:
        case FT_M0:
            return kMWords;
        case FT_HSC:
        case FT_PTO:
        case FT_STI:
        case FT_CS:
        case FT_PWM:
            return 2;
        case FT_EII:
            return 4;
        case FT_RTC:
        case FT_BHI:
        case FT_MMI:
        case FT_DAT:
        case FT_TPI:
        case FT_DLS:
        case FT_LCD:
        case FT_ES:
            return 1;
        case FT_IOS:
            return 9;
        default:
            return file < CFileTable::kRecords ? m_dfil.GetEntry(file).m_esize : 0;
    }
}

// Maps the processor code to a column, then lets two code-specific cases win over the table.
// Example: code 54 with FT_IOS returns 17 before the table; code 49 with FT_CS reaches the FT_CS
// row and returns 44.
uint16_t CEmuPlc::ExtendedElementCount(int32_t type) const {
    const uint8_t code = m_plctype.proctype;
    int column = -1;
    if (code == 49)
        column = kCode49;
    else if (code == 51 || code == 54)
        column = kCode51Or54;
    else if (code == 52 || code == 55)
        column = kCode52Or55;
    else if (m_plctype.Is2700())
        column = k2700;
    else if (m_plctype.Is3000())
        column = k3000;
    else if (m_plctype.Is2800())
        column = k2800;
    if (column >= 0) {
        if (type == FT_IOS && (code == 54 || code == 55)) return 17;
        if (type == FT_RIX && code == 61) return 256;
        for (const FunctionCountRow& r : kFunctionCounts)
            if (r.type == type) return r.count[column];
        // In a column group a type with no row gets 256.
        return 256;
    }
    // The 2600 group reads k2600Counts for types 0-7 and gives 0 beyond, except the status file,
    // which reports its byte count.
    if (m_plctype.Is2600()) {
        if (type == FT_STATUS) return StatusFileBytes();
        return (type >= 0 && type < 8) ? k2600Counts[type] : 0;
    }
    // Any other processor: status bytes for the status file, 32767 for M files, 256 for everything
    // else.
    if (type == FT_STATUS) return StatusFileBytes();
    if (type == FT_M1 || type == FT_M0) return 32767;
    return 256;
}

// Null outside 0 to kMWords-1, so callers must check before writing.
uint16_t* CEmuPlc::M1Word(int32_t w) { return (w >= 0 && w < kMWords) ? &m_m1data[w] : nullptr; }
uint16_t* CEmuPlc::M0Word(int32_t w) { return (w >= 0 && w < kMWords) ? &m_m0data[w] : nullptr; }

// 1 only for program files 2 through m_pfilecount whose record has type 1 (ladder); files 0 and 1
// never count.
int CEmuPlc::IsLadderFile(int n) {
    return n >= 2 && n <= m_pfilecount && m_pfil.GetEntry(static_cast<uint32_t>(n)).m_type == 1 ? 1 : 0;
}

// Index into m_timerstamps: the element counts of every timer-type data file from file 4 up to but
// excluding the operand's file, plus the element. Example: timer files 4 (10 elements) and 6 (5),
// operand file 7 element 2, gives 17; the sum is cut to 16 bits.
uint16_t CEmuPlc::TimerIndex(const uint8_t* operand) const {
    // Compiled operand: file number in byte 4, element in byte 5 (value bits 16-31).
    uint32_t file = operand[4];
    uint32_t element = operand[5];
    uint32_t index = 0;
    for (uint32_t f = 4; f < file; ++f) {
        const FileTableEntry& e = m_dfil.GetEntry(f);
        if (e.m_type == FT_TIMER) index += e.m_esize;
    }
    return static_cast<uint16_t>(index + element);
}

uint16_t& CEmuPlc::TimerStamp(const uint8_t* operand) {
    uint16_t index = TimerIndex(operand);
    // An index past the table hands out m_dummy[0], zeroed on each call, so writes through it
    // touch no timer's stamp.
    if (index < m_timerstamps.size()) return m_timerstamps[index];
    m_dummy[0] = 0;
    return m_dummy[0];
}

// Looks only at labels registered for the current frame's file, so the frame pointer must be set;
// on a hit it jumps the frame there, drops any open branches and returns 1, while 0 leaves the
// frame unchanged.
int CEmuPlc::FindLabel(uint16_t label) {
    ExecFrame& frame = *m_exec.m_frame;
    for (const LabelRecord& r : m_labels) {
        if (r.label == label && r.file == frame.m_file) {
            frame.m_ip = r.offset;
            frame.m_position = r.position;
            frame.m_rung = r.rung;
            frame.m_branchdepth = 0;
            frame.m_branch[0].m_startcond = 0;
            return 1;
        }
    }
    return 0;
}

const uint8_t* CEmuPlc::GetProgramCode(uint32_t n, int32_t* size) {
    const FileTableEntry& e = m_pfil.GetEntry(n);
    // `size` may be null; it is set to 0 when the record holds no code.
    if (size) *size = e.m_start ? e.m_wsize : 0;
    return e.Code();
}

// Returns whether the header fields, both file tables and the processor type match `o`; each
// mismatch adds a line to `debug` when given.
bool CEmuPlc::Compare(const CEmuPlc& o, std::string* debug) const {
    bool same = true;
    char line[128];
    auto check = [&](const char* name, long a, long b) {
        if (a == b) return;
        same = false;
        if (debug) {
            std::snprintf(line, sizeof line, "%s %ld != Cpy.%s %ld\n", name, a, name, b);
            *debug += line;
        }
    };
    check("m_id", m_id, o.m_id);
    check("m_prgbufsize", m_prgbufsize, o.m_prgbufsize);
    check("m_pfilecount", m_pfilecount, o.m_pfilecount);
    if (!m_pfil.Compare(o.m_pfil, "m_pfil", debug)) same = false;
    if (!m_plctype.Compare(o.m_plctype, debug)) same = false;
    check("m_datatblsize", m_datatblsize, o.m_datatblsize);
    check("m_dfilecount", m_dfilecount, o.m_dfilecount);
    if (!m_dfil.Compare(o.m_dfil, "m_dfil", debug)) same = false;
    check("m_outforcelen", m_outforcelen, o.m_outforcelen);
    check("m_inforcelen", m_inforcelen, o.m_inforcelen);
    // The force contents are not numbers, so a difference is reported as 0 != 1.
    if (m_outforce != o.m_outforce) check("m_outforce", 0, 1);
    if (m_inforce != o.m_inforce) check("m_inforce", 0, 1);
    check("m_dOutForceImageOffset", m_dOutForceImageOffset, o.m_dOutForceImageOffset);
    check("m_dInForceImageOffset", m_dInForceImageOffset, o.m_dInForceImageOffset);
    check("m_totalrungs", m_totalrungs, o.m_totalrungs);
    return same;
}

// ---------------------------------------------------------------- I/O image queries

int CEmuPlc::IsSlotUsed(int slot) const { return m_ioconfig ? m_ioconfig->IsSlotUsed(slot) : 1; }

// Without an I/O configuration a slot has 0 points, although IsSlotUsed then reports every slot as
// used.
int CEmuPlc::SlotOutputPoints(int slot) const {
    return m_ioconfig ? m_ioconfig->GetOutputPoints(slot, m_plctype.proctype) : 0;
}

int CEmuPlc::SlotInputPoints(int slot) const {
    return m_ioconfig ? m_ioconfig->GetInputPoints(slot, m_plctype.proctype) : 0;
}

// File 0 is outputs, file 1 inputs, a negative file both summed; files 2 and up have no I/O
// points.
int CEmuPlc::IoSlotPoints(int file, int slot) const {
    if (file == 0) return SlotOutputPoints(slot);
    if (file == 1) return SlotInputPoints(slot);
    if (file < 0) return SlotOutputPoints(slot) + SlotInputPoints(slot);
    return 0;
}

// Each slot's points are turned into words before summing, so partial words round per slot, not
// over the whole image.
int CEmuPlc::OutputImageWords() const {
    int words = 0;
    for (int s = 0; s < kSlots; ++s) words += PointsToWords(SlotOutputPoints(s));
    return words;
}

int CEmuPlc::InputImageWords() const {
    int words = 0;
    for (int s = 0; s < kSlots; ++s) words += PointsToWords(SlotInputPoints(s));
    return words;
}

// Pikovandra takes the low five bits of slot 0's byte 4. Otherwise the count is one past the
// highest slot whose 16-bit id in bytes 4-5 is non-negative, so gaps count: ids valid at slots 0
// and 3 only give 4.
int CEmuPlc::IoSlotCount() const {
    if (m_plctype.IsPikovandra()) return m_ioslots[0][4] & 0x1F;
    int count = 0;
    for (int s = 0; s < kSlots; ++s) {
        int16_t id = static_cast<int16_t>(m_ioslots[s][4] | (m_ioslots[s][5] << 8));
        if (id >= 0) count = s + 1;
    }
    return count;
}

// The slot's first word plus `word`, wrapped to 16 bits, times two and cut to 16 bits again; first
// word 5 and word 3 give 16. 0 without a configuration or for files other than 0 and 1.
uint16_t CEmuPlc::IoSlotByteOffset(int file, int slot, int word) const {
    if (!m_ioconfig || (file != 0 && file != 1)) return 0;
    int first = file == 0 ? m_ioconfig->GetOutputOffset(slot) : m_ioconfig->GetInputOffset(slot);
    uint32_t w = static_cast<uint32_t>(first + word) & 0xFFFF;
    return static_cast<uint16_t>(w * 2);
}

int CEmuPlc::IsValidIoWord(int file, int slot, int word) const {
    if (!IsSlotUsed(slot)) return 0;
    uint16_t words = static_cast<uint16_t>(PointsToWords(IoSlotPoints(file, slot)));
    // The cast makes a negative word huge, so it fails the check.
    return static_cast<uint16_t>(word) < words ? 1 : 0;
}

}  // namespace image
