// Reads and writes of controller memory by typed, logical and flat word address.
#include <algorithm>
#include <cstring>

#include "comm/command_processor.h"
#include "comm/protocol_types.h"
#include "image/emu_plc.h"

namespace comm {

using image::CFileTable;
using image::FileTableEntry;

using namespace proto;

namespace {

// Size of the owner list buffer. A read or write of that list must end within these bytes.
constexpr size_t kOwnerListBytes = 1024;
// Most addresses the owner list holds. The list keeps the count in word 0, the flat addresses in
// words 1 to 40, and their values in words 41 to 80.
constexpr uint16_t kOwnerListEntries = 40;
// An m_owner of 255 means that no node owns the station.
constexpr uint8_t kNoOwner = 255;

// Where a typed address lands: the first byte and how many bytes follow it there.
struct Target {
    // Null when the address resolves nowhere. A caller then refuses the request.
    uint8_t* p = nullptr;
    // Bytes from p to the end of the storage. A transfer is refused when its size exceeds this.
    size_t avail = 0;
    // Set for force tables, so that a write afterwards recomputes the forces-installed bit.
    bool force = false;
};

// A null base, or an offset past the end, gives an empty Target. An offset exactly at the end
// gives avail 0, so only a zero-size transfer passes. With bytes 20 and offset 16, avail is 4.
Target Span(void* base, size_t bytes, uint64_t offset) {
    if (!base || offset > bytes) return {};
    return {static_cast<uint8_t*>(base) + offset, size_t(bytes - offset), false};
}

// Bytes of a force table that both its length and its storage cover.
size_t ForceBytes(const std::vector<uint16_t>& table, uint32_t lengthBytes) {
    return std::min<size_t>(lengthBytes, table.size() * 2);
}

// One address field: a byte, or 0xFF and a 16-bit value. False when it runs past the bytes.
bool ReadField(std::span<const uint8_t> bytes, size_t& pos, uint16_t& v) {
    if (pos >= bytes.size()) return false;
    const uint8_t b = bytes[pos++];
    if (b != 0xFF) {
        v = b;
        return true;
    }
    // The escape needs two more bytes. {0xFF, x, y} yields the 16-bit value of x and y and moves
    // pos by 3.
    if (bytes.size() - pos < 2) return false;
    v = LoadU16(&bytes[pos]);
    pos += 2;
    return true;
}

// The kNoOwner test keeps a source of 255 from counting as the owner of an unowned station.
bool IsOwner(const CEmuPlc& plc, uint16_t src) { return plc.m_owner != kNoOwner && src == plc.m_owner; }

}  // namespace

int32_t CCommandProcessor::MapFileType(uint8_t protocolType, uint32_t file) {
    return ProtocolToInternalType(protocolType, file);
}

// kNoType counts as one word. Any other type is two bytes per word of its element.
int32_t CCommandProcessor::TypeElementBytes(int32_t type) {
    if (type == kNoType) return 2;
    return 2 * int32_t(CFileTable::WordsPerElement(type));
}

// Element size only, so file 0 stands in for any file.
int32_t CCommandProcessor::ProtocolElementBytes(uint8_t protocolType) {
    return TypeElementBytes(MapFileType(protocolType, 0));
}

// The layout is a file field, one raw type byte, an element field, and a sub field when
// threeFields is nonzero. The result is the bytes consumed, or -1 on a cut-off address, with out
// then left untouched. With three fields, {07, 89, 05, 00} gives file 7, type 0x89, element 5, sub
// 0 and returns 4.
int32_t CCommandProcessor::DecodeTypedAddress(std::span<const uint8_t> bytes, TypedAddress& out,
                                              int threeFields) {
    size_t pos = 0;
    auto field = [&](uint16_t& v) { return ReadField(bytes, pos, v); };
    TypedAddress a;
    if (!field(a.file) || pos >= bytes.size()) return -1;
    a.type = bytes[pos++];
    if (!field(a.element) || (threeFields && !field(a.sub))) return -1;
    out = a;
    return int32_t(pos);
}

uint8_t* CCommandProcessor::FlatWordAddress(CEmuPlc& plc, uint16_t w) {
    // m_comprecsize is clamped to zero and to the buffer, so that reading bytes 64-65 stays inside
    // it.
    const size_t recBytes = std::min<size_t>(size_t(std::max(plc.m_comprecsize, 0)), plc.m_comprec.size());
    // In byte-map mode, w counts bytes from a file's image offset rather than words. The mode is
    // set by the top bit of the word at byte 64 of the compiled record, or by the listed station
    // types.
    const bool byteMap = (recBytes >= 66 && (LoadU16(plc.m_comprec.data() + 64) & 0x8000)) || plc.Is3100() ||
                         plc.Is2800() || plc.Is2700() || plc.Is3000();
    // Offsets in 64 bits: a 16-bit sum would wrap into another file before the range check.
    auto byteOffset = [&](int64_t d) { return byteMap ? d : 2 * d; };
    // Files are scanned from the highest number down. The first whose image offset is at or below
    // w and whose range holds the word wins; otherwise the scan falls to lower files.
    for (int32_t n = std::min<int32_t>(plc.m_dfilecount, CFileTable::kRecords - 1); n >= 0; --n) {
        FileTableEntry& f = plc.GetDataFile(uint32_t(n));
        // Files of type 10, files starting after w and files without storage are never targets.
        if (f.m_type == 10 || f.m_imofs > int32_t(w) || !f.m_start) continue;
        const int64_t d = int64_t(w) - f.m_imofs;
        // In word mode d=0 is byte 0. A float file then adds 2, and d=1 gives 2-2=0, so each pair
        // of words is swapped.
        int64_t bo = byteOffset(d);
        // Float elements travel with their two words exchanged.
        if (!byteMap && f.m_type == 8) bo += (d % 2 == 0) ? 2 : -2;
        // m_wsize is bounded by the storage in bytes. The whole word must fit: bo+2 <= cap.
        const int64_t cap = std::min<int64_t>(f.m_wsize, int64_t(f.WordCapacity()) * 2);
        if (bo >= 0 && bo + 2 <= cap) return reinterpret_cast<uint8_t*>(f.m_start.get()) + bo;
    }
    // The input and then the output force table are tried only after no data file covered w. Each
    // uses its own image offset.
    struct Table {
        std::vector<uint16_t>& words;
        uint32_t len;
        int32_t ofs;
    };
    for (const Table& t : {Table{plc.m_inforce, plc.m_inforcelen, plc.m_dInForceImageOffset},
                           Table{plc.m_outforce, plc.m_outforcelen, plc.m_dOutForceImageOffset}}) {
        if (t.ofs > int32_t(w)) continue;
        const int64_t bo = byteOffset(int64_t(w) - t.ofs);
        if (bo + 2 <= int64_t(ForceBytes(t.words, t.len)))
            return reinterpret_cast<uint8_t*>(t.words.data()) + bo;
    }
    // No data file or force table covers w.
    return nullptr;
}

LogicalAddress CCommandProcessor::DecodeLogicalAddress(CEmuPlc& plc, std::span<const uint8_t> bytes) {
    return DecodeLogicalAt(plc, bytes, 0);
}

// The first byte selects the form. 0xFF gives a flat word address, and 0x00 gives a placeholder.
// Any other value is a flag byte: bit pairs choose indirect or direct file, element and sub, 0x04
// adds a type byte and 0x80 a bit number. Callers treat a negative length as a cut-off address.
// For example, {0x16, 07, 0x89, 05} gives file 7, type 0x89, element 5 and length 4.
LogicalAddress CCommandProcessor::DecodeLogicalAt(CEmuPlc& plc, std::span<const uint8_t> bytes, int depth) {
    LogicalAddress r;
    // The depth bound stops nested indirect addresses from recursing without end.
    if (bytes.empty() || depth > kMaxNesting) return r;
    const uint8_t first = bytes[0];
    if (first == 0xFF) {
        if (bytes.size() < 3) return r;
        uint16_t w = LoadU16(&bytes[1]);
        r.length = 3;
        // 0xFFFF escapes to the 9-byte form, whose word sits in bytes 5-6.
        if (w == 0xFFFF) {
            if (bytes.size() < 9) return LogicalAddress{};
            w = LoadU16(&bytes[5]);
            r.length = 9;
        }
        r.word = FlatWordAddress(plc, w);
        // The length stays valid even when the word is not found, so a list of addresses can go on
        // past it.
        r.status = r.word ? STS_OK : STS_NOT_SERVED;
        return r;
    }
    if (first == 0x00) {
        // The placeholder reads a zeroed scratch word but reports not served.
        m_scratch = 0;
        r.word = reinterpret_cast<uint8_t*>(&m_scratch);
        r.length = 3;
        r.status = STS_NOT_SERVED;
        return r;
    }
    size_t pos = 1;
    bool ok = true;
    auto direct = [&](uint16_t& v) { return ok = ReadField(bytes, pos, v); };
    // A nested address is evaluated, and its current word becomes this field. An unresolved one
    // gives 0. pos advances by the nested length.
    auto indirect = [&](uint16_t& v) {
        if (pos >= bytes.size()) return ok = false;
        const LogicalAddress inner = DecodeLogicalAt(plc, bytes.subspan(pos), depth + 1);
        if (inner.length < 0) return ok = false;
        v = (inner.status == STS_OK && inner.word) ? LoadU16(inner.word) : 0;
        pos += size_t(inner.length);
        return true;
    };
    // The indirect flag wins over the direct one. With neither set, v stays 0.
    auto part = [&](uint8_t indirectFlag, uint8_t directFlag, uint16_t& v) {
        if (first & indirectFlag)
            indirect(v);
        else if (ok && (first & directFlag))
            direct(v);
    };
    uint16_t file = 0, element = 0, sub = 0;
    uint8_t type = 0;
    part(0x01, 0x02, file);
    if (ok && (first & 0x04)) {
        if (pos < bytes.size())
            type = bytes[pos++];
        else
            ok = false;
    }
    if (ok) part(0x08, 0x10, element);
    if (ok) part(0x20, 0x40, sub);
    if (ok && (first & 0x80)) {
        if (pos < bytes.size())
            ++pos;  // bit number: not used by a word read
        else
            ok = false;
    }
    if (!ok || pos > bytes.size()) return LogicalAddress{};
    r.length = int32_t(pos);
    const int32_t t = MapFileType(type, file);
    // An unmapped type resolves to the scratch word with STS_OK rather than failing.
    if (t == kNoType) {
        r.word = reinterpret_cast<uint8_t*>(&m_scratch);
        r.status = STS_OK;
        return r;
    }
    uint16_t* base = plc.GetFileData(file, t);
    const uint64_t words = plc.FileDataWords(file, t);
    // A module file is indexed by sub alone. Otherwise the index is words per element times
    // element plus sub. A 3-word element with element 4 and sub 1 gives 13.
    const uint64_t index =
        type == PT_MODULE ? uint64_t(sub) : uint64_t(TypeElementBytes(t) / 2) * element + uint64_t(sub);
    // An index past the file is not served, but the length is still reported.
    if (!base || index >= words) {
        r.status = STS_NOT_SERVED;
        return r;
    }
    r.word = reinterpret_cast<uint8_t*>(base + index);
    r.status = STS_OK;
    return r;
}

namespace {

// Where a typed read or write of a data type, a force table or (reads only) a module file lands.
Target Resolve(CCommandProcessor& cp, CEmuPlc& plc, const TypedAddress& a, bool write) {
    // Slot types use the I/O slot layout, and a write must name a valid I/O word. Other data types
    // use element bytes times element plus 2 times sub. With 6-byte elements, element 2 and sub 1
    // give byte 14.
    if (IsDataType(a.type)) {
        const int32_t t = cp.MapFileType(a.type, 0);
        uint16_t* base = plc.GetFileData(a.file, t);
        const size_t bytes = size_t(plc.FileDataWords(a.file, t)) * 2;
        uint64_t offset;
        if (a.type == PT_OUTPUT_SLOT || a.type == PT_INPUT_SLOT) {
            if (write && !plc.IsValidIoWord(a.file, a.element, a.sub)) return {};
            offset = plc.IoSlotByteOffset(a.file, a.element, a.sub);
        } else {
            offset = uint64_t(std::max(cp.ProtocolElementBytes(a.type), 0)) * a.element + uint64_t(a.sub) * 2;
        }
        return Span(base, bytes, offset);
    }
    if (a.type == PT_OUT_FORCE || a.type == PT_IN_FORCE) {
        std::vector<uint16_t>& table = a.type == PT_OUT_FORCE ? plc.m_outforce : plc.m_inforce;
        const uint32_t len = a.type == PT_OUT_FORCE ? plc.m_outforcelen : plc.m_inforcelen;
        // A force pair is 4 bytes: force bits, force mask.
        const uint64_t index = uint64_t(a.element) + a.sub / 2;
        Target t = Span(table.data(), ForceBytes(table, len), 4 * index);
        t.force = true;
        return t;
    }
    // Module files are readable only. A write to one falls through to an empty Target.
    if (a.type == PT_MODULE && !write) {
        const int32_t t = cp.MapFileType(PT_MODULE, a.file);
        if (t == kNoType) return {};
        return Span(plc.GetFileData(a.file, t), size_t(plc.FileDataWords(a.file, t)) * 2,
                    uint64_t(a.sub) * 2);
    }
    return {};
}

}  // namespace

// data[1] is the byte count and the address starts at byte 2. Fixed-format types are answered by
// ReadFixedFormat; all others resolve through Resolve and are copied straight into the reply.
void CCommandProcessor::TypedRead(CEmuPlc& plc, int threeFields) {
    TypedAddress a;
    if (!Has(2) || DecodeTypedAddress(RequestBytes(2), a, threeFields) < 0) {
        Reply(0, STS_NOT_SERVED);
        return;
    }
    const uint8_t size = m_packet.data[1];
    if (ReadFixedFormat(plc, size, a)) return;
    const Target t = Resolve(*this, plc, a, false);
    if (!t.p || size > t.avail) {
        Reply(0, STS_NOT_SERVED);
        return;
    }
    std::memcpy(m_reply, t.p, size);
    Reply(size, STS_OK);
}

void CCommandProcessor::TypedWrite(CEmuPlc& plc, int threeFields) {
    TypedAddress a;
    // The write data follows the address at byte 2+l. The Has check requires all size bytes of it
    // to be present.
    const int32_t l = Has(2) ? DecodeTypedAddress(RequestBytes(2), a, threeFields) : -1;
    const uint8_t size = m_packet.data[1];
    if (l < 0 || !Has(2 + size_t(l) + size)) {
        Reply(0, STS_NOT_SERVED);
        return;
    }
    const Target t = Resolve(*this, plc, a, true);
    if (!t.p || size > t.avail) {
        Reply(0, STS_NOT_SERVED);
        return;
    }
    std::memcpy(t.p, m_packet.data + 2 + l, size);
    // A changed force table may add or remove the last force, so the installed bit in S1 is
    // recomputed.
    if (t.force) UpdateForcesPresent(plc);
    Reply(0, STS_OK);
}

// The request holds a byte count in data[1], a three-field address, a 16-bit mask, then the words.
// Mask bits take the new value and the other bits keep the old one. Old 0x00FF, mask 0x0F0F and
// new 0xAAAA give 0x0AFA.
void CCommandProcessor::MaskedWrite(CEmuPlc& plc) {
    TypedAddress a;
    const int32_t l = Has(2) ? DecodeTypedAddress(RequestBytes(2), a, 1) : -1;
    const size_t words = m_packet.data[1] / 2;  // an odd last byte is ignored
    // The 4 covers the two header bytes and the mask word ahead of the data.
    if (l < 0 || !Has(4 + size_t(l) + 2 * words)) {
        Reply(0, STS_NOT_SERVED);
        return;
    }
    const Target t = Resolve(*this, plc, a, true);
    if (!t.p || 2 * words > t.avail) {
        Reply(0, STS_NOT_SERVED);
        return;
    }
    const uint16_t mask = LoadU16(m_packet.data + 2 + l);
    const uint8_t* src = m_packet.data + 4 + l;
    for (size_t i = 0; i < words; ++i) {
        const uint16_t old = LoadU16(t.p + 2 * i);
        StoreU16(t.p + 2 * i, uint16_t((old & ~mask) | (LoadU16(src + 2 * i) & mask)));
    }
    if (t.force) UpdateForcesPresent(plc);
    Reply(0, STS_OK);
}

// Addresses are packed back to back from byte 1. Each produces a status byte and a 16-bit value,
// and an unresolved one gives value 0.
void CCommandProcessor::ReadAddressList(CEmuPlc& plc) {
    size_t p = 1;
    int32_t n = 0;
    // Three reply bytes per address, as many as fit in the reply.
    while (p < m_packet.len && size_t(n) + 3 <= kMaxData) {
        const LogicalAddress la = DecodeLogicalAddress(plc, RequestBytes(p));
        const uint16_t value = (la.length >= 0 && la.status == STS_OK && la.word) ? LoadU16(la.word) : 0;
        // A cut-off address still gets a not-served entry before the loop stops.
        m_reply[n] = uint8_t(la.length >= 0 ? la.status : STS_NOT_SERVED);
        StoreU16(m_reply + n + 1, value);
        n += 3;
        // An address cut off by the end of the request ends the list.
        if (la.length < 0) break;
        p += size_t(la.length);
    }
    Reply(n, STS_OK);
}

// Only the owner may read, and data[2..3] must be 0 and 2. Before the copy, each listed flat
// address has its current value stored at word 41+i. An address that resolves nowhere keeps its
// previous value.
void CCommandProcessor::ReadOwnerList(CEmuPlc& plc) {
    if (!Has(6) || !IsOwner(plc, m_packet.src) || m_packet.data[2] != 0 || m_packet.data[3] != 2) {
        Reply(0, STS_NOT_SERVED);
        return;
    }
    uint8_t* list = plc.m_ownerlist;
    // The clamp to 40 keeps the value words within words 41 to 80.
    const uint16_t count = std::min(LoadU16(list), kOwnerListEntries);
    for (uint16_t i = 0; i < count; ++i)
        if (const uint8_t* w = FlatWordAddress(plc, LoadU16(list + 2 * (1 + i))))
            StoreU16(list + 2 * (41 + i), LoadU16(w));
    const size_t n = m_packet.data[1];
    // The offset is in words. Offset 41 with n 160 returns bytes 82-241, the whole value block.
    const size_t offset = 2 * size_t(LoadU16(m_packet.data + 4));
    if (n + offset > kOwnerListBytes) {
        Reply(0, STS_NOT_SERVED);
        return;
    }
    std::memcpy(m_reply, list + offset, n);
    Reply(int32_t(n), STS_OK);
}

void CCommandProcessor::WriteOwnerList(CEmuPlc& plc) {
    // data[1] is read only when the packet has it. The data itself starts at byte 7.
    const size_t n = m_packet.len >= 2 ? m_packet.data[1] : 0;
    if (!Has(7 + n) || !IsOwner(plc, m_packet.src) || m_packet.data[2] != 0 || m_packet.data[3] != 2) {
        Reply(0, STS_NOT_SERVED);
        return;
    }
    // Here the word offset is the single byte data[4].
    const size_t offset = 2 * size_t(m_packet.data[4]);
    if (n + offset > kOwnerListBytes) {
        Reply(0, STS_NOT_SERVED);
        return;
    }
    std::memcpy(plc.m_ownerlist + offset, m_packet.data + 7, n);
    Reply(0, STS_OK);
}

}  // namespace comm
