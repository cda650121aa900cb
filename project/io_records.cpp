/*
 * Reads I/O and channel configuration objects from a load archive and answers slot queries on
 * them. CIOInfo holds exactly one family form, chosen by a type code in its constructor or by the
 * schema and processor code in Serialize, and forwards each query to it. The 740 form keeps raw
 * slot records with a module id at bytes 4 to 5. The other forms are reached through
 * CPikovandraIOInfo, which maps slot numbers to expansion entries through m_slotmap.
 * CChannelConfig holds either a large or a small channel set and hides their different channel
 * numbering behind GetChannelLength and GetChannelBuffer.
 */
#include "project/io_records.h"

#include <algorithm>
#include <cstring>

#include "project/byte_reader.h"
#include "project/proc_records.h"

namespace project {

IMPLEMENT_STREAM_CLASS(C740IOInfo, CStreamObject)
IMPLEMENT_STREAM_CLASS(C2700IOInfo, CStreamObject)
IMPLEMENT_STREAM_CLASS(C2800IOInfo, CStreamObject)
IMPLEMENT_STREAM_CLASS(C3000IOInfo, CStreamObject)
IMPLEMENT_STREAM_CLASS(C3100IOInfo, CStreamObject)
IMPLEMENT_STREAM_CLASS(CIOInfo, CStreamObject)
IMPLEMENT_STREAM_CLASS(CChannelConfig, CStreamObject)

namespace {

// Points of a module by its index k: first table (points), second table (words).
struct PointRow {
    uint8_t outPoints, inPoints, outWords, inWords;
};
// Indexed by the low five bits of a module id. Points uses the point pair for class 0 and the word
// pair times 16 for other classes.
constexpr PointRow kPointTable[32] = {
    {0, 2, 2, 2},    {0, 4, 4, 4},    {0, 6, 6, 6},   {0, 8, 8, 8},   {0, 12, 10, 10}, {0, 16, 12, 12},
    {0, 24, 16, 16}, {0, 32, 24, 24}, {2, 2, 32, 32}, {4, 2, 1, 1},   {2, 4, 0, 1},    {4, 4, 0, 2},
    {6, 4, 0, 4},    {8, 4, 0, 6},    {4, 6, 0, 8},   {6, 6, 0, 10},  {8, 6, 0, 12},   {4, 8, 0, 16},
    {6, 8, 0, 24},   {8, 8, 0, 32},   {8, 12, 1, 0},  {12, 18, 2, 0}, {16, 24, 4, 0},  {5, 7, 6, 0},
    {2, 0, 8, 0},    {4, 0, 10, 0},   {6, 0, 12, 0},  {8, 0, 16, 0},  {12, 0, 24, 0},  {16, 0, 32, 0},
    {24, 0, 0, 0},   {32, 0, 0, 0},
};

// A 16-bit count, then that many words. Require is given the bytes the words need before the
// vector is sized.
std::vector<uint16_t> ReadWordArray(CLoadArchive& ar) {
    const uint16_t n = ar.ReadWord();
    ar.Require(static_cast<uint64_t>(n) * 2, "word array");
    std::vector<uint16_t> words(n);
    for (auto& w : words) w = ar.ReadWord();
    return words;
}

// Reinterprets the word as signed, so 0xFFFF reads as -1, the value IsSlotUsed checks.
int16_t ReadShort(CLoadArchive& ar) { return static_cast<int16_t>(ar.ReadWord()); }

}  // namespace

// ---------------------------------------------------------------- C740IOInfo

void C740IOInfo::Reset() {
    // Every slot ends up with module id 0xFFFF, the empty marker, and three of the rack bytes are
    // set to 5.
    std::memset(m_slotblocks, 0, sizeof m_slotblocks);
    std::memset(m_slots, 0, sizeof m_slots);
    for (auto& slot : m_slots) project::StoreU16(slot + 4, 0xFFFF);
    for (auto& words : m_slotwords) words.clear();
    std::memset(m_racksizes, 0, sizeof m_racksizes);
    m_rackbytes[0] = m_rackbytes[1] = m_rackbytes[2] = 5;
    m_rackbytes[3] = 0;
    std::memset(m_named, 0, sizeof m_named);
}

// Per slot: a 4-byte record head, the module id, a 16-byte block of bytes and words, then a
// counted word array, in exactly this archive order. A first rack size of zero then marks every
// slot but 0 empty, whatever ids the archive held.
void C740IOInfo::Serialize(CLoadArchive& ar) {
    for (int s = 0; s < kSlots; ++s) {
        ar.ReadRaw(m_slots[s], 4);
        project::StoreU16(m_slots[s] + 4, ar.ReadWord());
        uint8_t* block = m_slotblocks[s];
        block[0] = ar.ReadByte();
        block[1] = ar.ReadByte();
        project::StoreU16(block + 2, ar.ReadWord());
        project::StoreU16(block + 4, ar.ReadWord());
        block[6] = ar.ReadByte();
        block[7] = ar.ReadByte();
        for (int w = 0; w < 4; ++w) project::StoreU16(block + 8 + 2 * w, ar.ReadWord());
        m_slotwords[s] = ReadWordArray(ar);
    }
    for (auto& b : m_racksizes) b = ar.ReadByte();
    if (m_racksizes[0] == 0) {
        for (int s = 1; s < kSlots; ++s) project::StoreU16(m_slots[s] + 4, 0xFFFF);
    }
    ar.ReadRaw(m_named, sizeof m_named);
    for (auto& b : m_rackbytes) b = ar.ReadByte();
}

uint16_t C740IOInfo::ModuleId(int slot) const { return project::LoadU16(m_slots[slot] + 4); }

int C740IOInfo::IsSlotUsed(int slot) const {
    if (slot < 0 || slot >= kSlots) return 0;
    return ModuleId(slot) != 0xFFFF ? 1 : 0;
}

// Byte 1 of the record is the input offset and byte 3 the output offset; a slot out of range gives
// 0.
int C740IOInfo::GetInputOffset(int slot) const { return slot >= 0 && slot < kSlots ? m_slots[slot][1] : 0; }
int C740IOInfo::GetOutputOffset(int slot) const { return slot >= 0 && slot < kSlots ? m_slots[slot][3] : 0; }

// Bits 5 to 7 of the id give the class. Class 0 uses fixed counts for proctype 45, 28 and 36, and
// the table's point pair otherwise. Index 31 in another class takes eight points per byte from the
// slot block, but never for slot 0. All else uses the word pair times 16; e.g. id 0x23 is class 1,
// index 3, giving 16 × 8 = 128 inputs and outputs.
void C740IOInfo::Points(int slot, int proctype, int& input, int& output) const {
    input = output = 0;
    if (slot < 0 || slot >= kSlots) return;
    const uint16_t id = ModuleId(slot);
    if (id == 0xFFFF) return;
    const int k = id & 0x1F;
    const int cls = (id >> 5) & 0x07;
    if (cls == 0) {
        if (proctype == 45) {
            output = 80;
            input = 128;
        } else if (proctype == 28 || proctype == 36) {
            output = 16;
            input = 32;
        } else {
            output = kPointTable[k].outPoints;
            input = kPointTable[k].inPoints;
        }
    } else if (k == 31) {
        if (slot > 0) {
            input = 8 * m_slotblocks[slot][0];
            output = 8 * m_slotblocks[slot][1];
        }
    } else {
        input = 16 * kPointTable[k].inWords;
        output = 16 * kPointTable[k].outWords;
    }
}

int C740IOInfo::GetInputPoints(int slot, int proctype) const {
    int in, out;
    Points(slot, proctype, in, out);
    return in;
}

int C740IOInfo::GetOutputPoints(int slot, int proctype) const {
    int in, out;
    Points(slot, proctype, in, out);
    return out;
}

// Records lie back to back in m_slots, so one memcpy moves count of them from first. A range with
// first + count of 32 or more is ignored.
void C740IOInfo::GetSlotRecords(uint8_t* destination, int first, int count) const {
    if (first < 0 || first > 30 || count < 0 || first + count >= 32) return;
    std::memcpy(destination, m_slots[first], static_cast<size_t>(count) * kSlotRecordBytes);
}

void C740IOInfo::SetSlotRecords(const uint8_t* source, int first, int count) {
    if (first < 0 || first > 30 || count < 0 || first + count >= 32) return;
    std::memcpy(m_slots[first], source, static_cast<size_t>(count) * kSlotRecordBytes);
}

// Zeroes only the 4-byte head of each empty slot; ids and blocks stay as they were.
void C740IOInfo::RebuildSlotMap() {
    for (auto& slot : m_slots) {
        if (project::LoadU16(slot + 4) == 0xFFFF) std::memset(slot, 0, 4);
    }
}

// ---------------------------------------------------------------- Pikovandra records

CPikovandraIOInfo::CPikovandraIOInfo(int capacity, bool rebuildOnRead)
    : m_capacity(static_cast<uint32_t>(capacity)), m_rebuildOnRead(rebuildOnRead) {
    // m_capacity must be at least 1, since Reset gives the expansion list capacity - 1 entries.
    Reset();
}

// Entry 0 is the base unit and has no expansion record, so m_expansion is one shorter than
// m_entries.
void CPikovandraIOInfo::Reset() {
    m_base = Base{};
    m_expansion.assign(m_capacity - 1, Expansion{});
    m_entries.assign(m_capacity, Entry{});
    m_entrycount = 0;
    m_slotmap.assign(m_capacity, 0);
    RebuildSlotMap();
}

// Slot 0 maps to entry 0, and each later slot takes the next entry whose kind is neither 2 nor 3.
// E.g. kinds 0, 1, 2, 1 give slot 1 entry 1 and slot 2 entry 3. Slots left over keep their earlier
// value.
void CPikovandraIOInfo::RebuildSlotMap() {
    m_slotmap[0] = 0;
    size_t next = 1;
    for (uint32_t j = 1; j < m_capacity && next < m_slotmap.size(); ++j) {
        if (m_entries[j].kind != 2 && m_entries[j].kind != 3) m_slotmap[next++] = static_cast<int32_t>(j);
    }
}

void CPikovandraIOInfo::Serialize(CLoadArchive& ar) {
    const uint32_t n = ar.ReadDword();
    // A count above capacity goes to Fail before m_entrycount is set, since the entry vectors are
    // indexed by it.
    if (n > m_capacity) ar.Fail(ArchiveErrorKind::BadValue, "I/O entry count above capacity");
    m_entrycount = n;
    Base& b = m_base;
    b.w0 = ReadShort(ar);
    b.w1 = ReadShort(ar);
    b.inpoints = ReadShort(ar);
    b.inwords = ReadShort(ar);
    b.firstin = ReadShort(ar);
    b.outpoints = ReadShort(ar);
    b.outwords = ReadShort(ar);
    b.firstout = ReadShort(ar);
    b.b0 = ar.ReadByte();
    b.b1 = ar.ReadByte();
    b.w2 = ReadShort(ar);
    for (uint32_t j = 0; j < n; ++j) {
        Entry& e = m_entries[j];
        e.kind = ar.ReadWord();
        // The word between kind and second is read and dropped to keep the archive position.
        ar.ReadWord();
        e.second = ar.ReadWord();
        e.words = ReadWordArray(ar);
        // Entry 0 is the base, read above; only entries 1 and on carry an expansion record.
        if (j == 0) continue;
        Expansion& x = m_expansion[j - 1];
        x.w0 = ReadShort(ar);
        x.inpoints = ReadShort(ar);
        x.inwords = ReadShort(ar);
        x.firstin = ReadShort(ar);
        x.outpoints = ReadShort(ar);
        x.outwords = ReadShort(ar);
        x.firstout = ReadShort(ar);
        x.w1 = ReadShort(ar);
        x.presenceA = ReadShort(ar);
        x.presenceB = ReadShort(ar);
        x.w2 = ReadShort(ar);
        x.b0 = ar.ReadByte();
        x.b1 = ar.ReadByte();
        x.w3 = ReadShort(ar);
    }
    if (m_rebuildOnRead) RebuildSlotMap();
    // A base entry with words forces b1 to 2, whatever the archive held.
    if (!m_entries[0].words.empty()) m_base.b1 = 2;
}

// Both the slot and its mapped entry must lie in 1..capacity-1; slot 0 is the base and is handled
// by callers.
const CPikovandraIOInfo::Expansion* CPikovandraIOInfo::ExpansionOfSlot(int slot) const {
    if (slot <= 0 || static_cast<uint32_t>(slot) >= m_capacity) return nullptr;
    const int32_t e = m_slotmap[slot];
    if (e < 1 || static_cast<uint32_t>(e) >= m_capacity) return nullptr;
    return &m_expansion[e - 1];
}

int CPikovandraIOInfo::IsSlotUsed(int slot) const {
    if (slot == 0) return 1;
    const Expansion* x = ExpansionOfSlot(slot);
    // -1 in either presence word, as 0xFFFF reads through ReadShort, marks an absent module.
    return x && x->presenceA != -1 && x->presenceB != -1 ? 1 : 0;
}

int CPikovandraIOInfo::GetInputOffset(int slot) const {
    if (slot == 0) return m_base.firstin;
    const Expansion* x = ExpansionOfSlot(slot);
    return x ? x->firstin : 0;
}

int CPikovandraIOInfo::GetOutputOffset(int slot) const {
    if (slot == 0) return m_base.firstout;
    const Expansion* x = ExpansionOfSlot(slot);
    return x ? x->firstout : 0;
}

int CPikovandraIOInfo::GetInputPoints(int slot) const {
    // A zero point count falls back to 16 per word, e.g. 0 points and 2 words give 32.
    if (slot == 0) return m_base.inpoints != 0 ? m_base.inpoints : 16 * m_base.inwords;
    const Expansion* x = ExpansionOfSlot(slot);
    if (!x) return 0;
    return x->inpoints != 0 ? x->inpoints : 16 * x->inwords;
}

int CPikovandraIOInfo::GetOutputPoints(int slot) const {
    if (slot == 0) return m_base.outpoints != 0 ? m_base.outpoints : 16 * m_base.outwords;
    const Expansion* x = ExpansionOfSlot(slot);
    if (!x) return 0;
    return x->outpoints != 0 ? x->outpoints : 16 * x->outwords;
}

// ---------------------------------------------------------------- CIOInfo

CIOInfo::CIOInfo(uint8_t typecode) {
    // Codes not listed get the 740 form.
    switch (typecode) {
        case 49:
        case 51:
        case 52:
            m_3100 = std::make_unique<C3100IOInfo>();
            break;
        case 50:
            m_2800 = std::make_unique<C2800IOInfo>();
            break;
        case 60:
        case 61:
            m_2700 = std::make_unique<C2700IOInfo>();
            break;
        case 62:
            m_3000 = std::make_unique<C3000IOInfo>();
            break;
        default:
            m_740 = std::make_unique<C740IOInfo>();
            break;
    }
}

void CIOInfo::Serialize(CLoadArchive& ar) {
    const uint32_t schema = ar.GetObjectSchema();
    m_740.reset();
    m_3100.reset();
    m_2800.reset();
    m_2700.reset();
    m_3000.reset();
    // A schema below 100 stores no processor code and is always the 740 form. Later schemas store
    // the code as a word whose low byte picks the form.
    if (schema < 100) {
        m_740 = std::make_unique<C740IOInfo>();
        m_740->Serialize(ar);
        return;
    }
    const CProc proc(static_cast<uint8_t>(ar.ReadWord()), nullptr);
    if (proc.Is3100()) {
        m_3100 = std::make_unique<C3100IOInfo>();
        m_3100->Serialize(ar);
    } else if (proc.Is2800()) {
        m_2800 = std::make_unique<C2800IOInfo>();
        m_2800->Serialize(ar);
    } else if (proc.Is2700()) {
        m_2700 = std::make_unique<C2700IOInfo>();
        m_2700->Serialize(ar);
    } else if (proc.Is3000()) {
        m_3000 = std::make_unique<C3000IOInfo>();
        m_3000->Serialize(ar);
    } else {
        m_740 = std::make_unique<C740IOInfo>();
        m_740->Serialize(ar);
    }
}

// Returns the held non-740 form, or null when none is held, since m_3000 is null then too.
CPikovandraIOInfo* CIOInfo::GetPikovandraIOInfo() const {
    if (m_3100) return m_3100.get();
    if (m_2800) return m_2800.get();
    if (m_2700) return m_2700.get();
    return m_3000.get();
}

int CIOInfo::GetInputOffset(int slot) const {
    if (m_740) return m_740->GetInputOffset(slot);
    const auto* p = GetPikovandraIOInfo();
    return p ? p->GetInputOffset(slot) : 0;
}

int CIOInfo::GetOutputOffset(int slot) const {
    if (m_740) return m_740->GetOutputOffset(slot);
    const auto* p = GetPikovandraIOInfo();
    return p ? p->GetOutputOffset(slot) : 0;
}

int CIOInfo::IsSlotUsed(int slot) const {
    if (m_740) return m_740->IsSlotUsed(slot);
    const auto* p = GetPikovandraIOInfo();
    return p ? p->IsSlotUsed(slot) : 0;
}

int CIOInfo::GetInputPoints(int slot, int proctype) const {
    // proctype matters only to the 740 form.
    if (m_740) return m_740->GetInputPoints(slot, proctype);
    const auto* p = GetPikovandraIOInfo();
    return p ? p->GetInputPoints(slot) : 0;
}

int CIOInfo::GetOutputPoints(int slot, int proctype) const {
    if (m_740) return m_740->GetOutputPoints(slot, proctype);
    const auto* p = GetPikovandraIOInfo();
    return p ? p->GetOutputPoints(slot) : 0;
}

void CIOInfo::GetSlotRecords(uint8_t* destination, int first, int count) const {
    // Slot records and rack sizes exist only in the 740 form; for the others these calls do
    // nothing.
    if (m_740) m_740->GetSlotRecords(destination, first, count);
}

void CIOInfo::SetSlotRecords(const uint8_t* source, int first, int count) {
    if (m_740) m_740->SetSlotRecords(source, first, count);
}

void CIOInfo::SetRackSizes(const uint8_t* sizes) {
    if (m_740) std::memcpy(m_740->m_racksizes, sizes, 4);
}

void CIOInfo::GetRackSizes(uint8_t* sizes) const {
    if (m_740) std::memcpy(sizes, m_740->m_racksizes, 4);
}

void CIOInfo::RebuildSlotMap() {
    if (m_740) m_740->RebuildSlotMap();
    if (auto* p = GetPikovandraIOInfo()) p->RebuildSlotMap();
}

// ---------------------------------------------------------------- channel configuration

namespace {

// Same count-then-words layout as ReadWordArray. The channel's old words are replaced only after
// all the new ones are read.
void ReadChannel(CLoadArchive& ar, ChannelBuffer& channel) {
    const uint16_t n = ar.ReadWord();
    ar.Require(static_cast<uint64_t>(n) * 2, "channel length");
    std::vector<uint16_t> words(n);
    for (auto& w : words) w = ar.ReadWord();
    channel.words = std::move(words);
}

}  // namespace

CLargeChannelSet::CLargeChannelSet(uint8_t typecode) : m_typecode(typecode) {
    // Typecode 62 starts three channels of 44 zero words, the others two; the remaining channels
    // stay empty.
    const int channels = typecode == 62 ? 3 : 2;
    for (int i = 0; i < channels; ++i) m_channels[i].words.assign(44, 0);
}

void CLargeChannelSet::Serialize(CLoadArchive& ar) {
    // A one-byte count says how many channels follow, from channel 0. Channels past it keep their
    // constructed words.
    const uint8_t m = ar.ReadByte();
    if (m > kChannels) ar.Fail(ArchiveErrorKind::BadValue, "channel count above capacity");
    for (uint8_t i = 0; i < m; ++i) ReadChannel(ar, m_channels[i]);
}

CSmallChannelSet::CSmallChannelSet(uint8_t typecode) : m_typecode(typecode) {
    const CProc proc(typecode, nullptr);
    // Only when IsTier3Up holds does every channel get 12 words, and IsTier5 gives channel 3 116
    // words; otherwise every channel stays empty.
    if (!proc.IsTier3Up()) return;
    for (uint32_t i = 0; i < kChannels; ++i) m_channels[i].words.assign(12, 0);
    if (proc.IsTier5()) m_channels[3].words.assign(116, 0);
}

void CSmallChannelSet::Serialize(CLoadArchive& ar) {
    // Every channel is read, each after a skipped byte.
    for (auto& channel : m_channels) {
        ar.ReadByte();
        ReadChannel(ar, channel);
    }
}

void CChannelConfig::Serialize(CLoadArchive& ar) {
    const uint32_t schema = ar.GetObjectSchema();
    m_large.reset();
    m_small.reset();
    // From schema 102 a processor code word picks the large set for the Pikovandra family. Older
    // schemas always read a small set built without a code.
    if (schema >= 102) {
        const auto code = static_cast<uint8_t>(ar.ReadWord());
        const CProc proc(code, nullptr);
        if (proc.IsPikovandra()) {
            m_large = std::make_unique<CLargeChannelSet>(code);
            m_large->Serialize(ar);
        } else {
            m_small = std::make_unique<CSmallChannelSet>(code);
            m_small->Serialize(ar);
        }
    } else {
        m_small = std::make_unique<CSmallChannelSet>();
        m_small->Serialize(ar);
    }
}

// The large set answers 0 and 4 from its first buffer and 1 and 5 from its second; the small set
// numbers 0 to 3 directly. -1 means neither set is held, 0 an unknown index.
int CChannelConfig::GetChannelLength(int i) const {
    if (m_large) {
        if (i == 0 || i == 4) return static_cast<uint16_t>(m_large->m_channels[0].words.size());
        if (i == 1 || i == 5) return static_cast<uint16_t>(m_large->m_channels[1].words.size());
        return 0;
    }
    if (m_small) {
        if (i < 0 || i > 3) return 0;
        return static_cast<uint16_t>(m_small->m_channels[i].words.size());
    }
    return -1;
}

// Unlike GetChannelLength, the large set's second buffer is given only for typecode 52. An empty
// channel gives null.
const uint16_t* CChannelConfig::GetChannelBuffer(int i) const {
    const ChannelBuffer* channel = nullptr;
    if (m_small) {
        if (i >= 0 && i <= 3) channel = &m_small->m_channels[i];
    } else if (m_large) {
        if (i == 0 || i == 4)
            channel = &m_large->m_channels[0];
        else if ((i == 1 || i == 5) && m_large->m_typecode == 52)
            channel = &m_large->m_channels[1];
    }
    if (!channel || channel->words.empty()) return nullptr;
    return channel->words.data();
}

}  // namespace project
