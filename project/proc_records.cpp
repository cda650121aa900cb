/*
 * Loads a project's processor record, its data tables and its compiled image from the object
 * stream, and answers lookups on them. CProc converts its text fields to and from a 44-byte
 * identity record. CDataFile sizes its word and force buffers from its type and element count,
 * then fills them from the stream. CDataHolder keeps two arrays of data files and finds one by
 * number and type. CompilerInterface keeps the raw image and finds 10-byte section entries through
 * a directory whose place and entry format depend on the processor type.
 */
#include "project/proc_records.h"

#include <algorithm>
#include <cstring>

#include "platform/strings/ascii.h"
#include "project/byte_reader.h"

namespace project {

IMPLEMENT_STREAM_CLASS(CProc, CStreamObject)
IMPLEMENT_STREAM_CLASS(CDataFile, CStreamObject)
IMPLEMENT_STREAM_CLASS(CDataHolder, CStreamObject)
IMPLEMENT_STREAM_CLASS(CompilerInterface, CStreamObject)

// ---------------------------------------------------------------- CProc

namespace {

// The text in bytes [from, to) of an identity record, up to its first zero byte.
std::string IdentityText(const uint8_t* record, size_t from, size_t to, bool upper) {
    std::string s;
    // Stops at `to` or at the first zero byte, so a field that fills its whole width needs no
    // terminator.
    for (size_t i = from; i < to && record[i] != 0; ++i) {
        const char c = static_cast<char>(record[i]);
        s.push_back(upper ? platform::ToUpperAscii(c) : c);
    }
    return s;
}

void PutIdentityText(uint8_t* record, size_t from, size_t to, const std::string& text) {
    // Copies at most the field width and writes no terminator. GetIdentity zeroes the record
    // first, so "ABC" in bytes [0,8) leaves bytes 3 to 7 zero.
    std::memcpy(record + from, text.data(), std::min(text.size(), to - from));
}

}  // namespace

CProc::CProc(uint8_t typecode, const uint8_t* identity) : m_typecode(typecode) {
    if (identity) SetIdentity(identity);
}

void CProc::SetIdentity(const uint8_t* record) {
    // The defaults are restored first, so a null record leaves a default identity.
    m_name = "KRV00000";
    m_prgid = 0;
    m_text2.clear();
    m_text3.clear();
    m_text4.clear();
    if (!record) return;
    // Record layout: name in bytes 0-7 and the texts at 22-31 and 32-41 are upper-cased; the text
    // at 8-17 keeps its case; bytes 18-19 and 42-43 are words. Bytes 20-21 are only written, by
    // GetIdentity.
    m_text3 = IdentityText(record, 22, 32, true);
    m_text4 = IdentityText(record, 32, 42, true);
    m_name = IdentityText(record, 0, 8, true);
    m_text2 = IdentityText(record, 8, 18, false);
    m_prgid = LoadU16(record + 42);
    m_identword = LoadU16(record + 18);
}

void CProc::GetIdentity(uint8_t* record) const {
    // Zeroing all 44 bytes gives short texts zero padding.
    std::memset(record, 0, kIdentityBytes);
    PutIdentityText(record, 0, 8, m_name);
    PutIdentityText(record, 8, 18, m_text2);
    project::StoreU16(record + 18, m_identword);
    project::StoreU16(record + 20, 0x3000);
    PutIdentityText(record, 22, 32, m_text3);
    PutIdentityText(record, 32, 42, m_text4);
    project::StoreU16(record + 42, m_prgid);
}

void CProc::GetExtraBlock(uint8_t* destination) const { std::memcpy(destination, m_extra, kExtraBytes); }

void CProc::Serialize(CLoadArchive& ar) {
    const uint32_t schema = ar.GetObjectSchema();
    // A schema already taken arrives as kNoSchema and is stored as -1.
    m_schema = static_cast<int32_t>(schema);
    // Below schema 89 nothing is read and every field keeps its default.
    if (schema < 89) return;
    m_typecode = static_cast<uint8_t>(ar.ReadWord());
    m_identword = ar.ReadWord();
    // This string and the two words after it are read only to move past them.
    ar.ReadString();
    ar.ReadWord();
    ar.ReadWord();
    m_text3 = ar.ReadString();
    m_text4 = ar.ReadString();
    m_name = ar.ReadString();
    m_text2 = ar.ReadString();
    m_prgid = ar.ReadWord();
    m_wordA = ar.ReadWord();
    m_wordB = ar.ReadWord();
    // The fifth text is present from schema 123 on.
    if (schema > 122) m_text5 = ar.ReadString();
    // Only type codes 158 and 160 to 167 carry this block. The second byte read goes to m_extra[0]
    // and the first to m_extra[1]. The two 16-byte runs at offsets 4 and 20 (filling 36 bytes) are
    // read only when that first byte exceeds 1; otherwise they keep their old contents.
    if (HasExtraBlock()) {
        const uint8_t n = ar.ReadByte();
        const uint8_t b = ar.ReadByte();
        m_extra[1] = n;
        m_extra[0] = b;
        if (n > 1) {
            ar.ReadRaw(m_extra + 4, 16);
            ar.ReadRaw(m_extra + 20, 16);
        }
        m_extraword = ar.ReadDword();
    }
    // Type code 62 adds a dword and a string, both dropped.
    if (m_typecode == 62) {
        ar.ReadDword();
        ar.ReadString();
    }
}

// ---------------------------------------------------------------- CDataFile

uint32_t CDataFile::WordsPerElement(int32_t type) {
    // Words per element for each table type. Unknown types give 0, which leaves Allocate with
    // empty buffers. For example, type 14 with 10 elements needs 420 words.
    switch (type) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 7:
        case 12:
        case 13:
        case 15:
        case 28:
        case 29:
        case 39:
        case 50:
        case 53:
        case 64:
            return 1;
        case 8:
        case 16:
            return 2;
        case 4:
        case 5:
        case 6:
        case 27:
        case 31:
        case 52:
            return 3;
        case 20:
        case 21:
            return 4;
        case 32:
        case 51:
            return 6;
        case 24:
            return 7;
        case 23:
        case 25:
        case 30:
            return 8;
        case 46:
            return 10;
        case 26:
            return 11;
        case 18:
            return 12;
        case 45:
            return 15;
        case 38:
            return 16;
        case 17:
            return 18;
        case 40:
            return 20;
        case 54:
            return 22;
        case 22:
            return 23;
        case 19:
        case 44:
            return 25;
        case 14:
            return 42;
        default:
            return 0;
    }
}

void CDataFile::Allocate(uint32_t count, uint32_t wordsPerElement) {
    m_data.clear();
    m_forces.clear();
    // The product is 64-bit, so a count of 65535 times a large explicit width cannot wrap.
    const uint64_t n = static_cast<uint64_t>(count) * wordsPerElement;
    if (n == 0) return;
    m_data.assign(static_cast<size_t>(n), 0);
    // Types 0 and 1 keep two force words per data word, each pair starting as (0, 0xFFFF). Three
    // data words give six force words.
    if (HasForces()) {
        m_forces.resize(static_cast<size_t>(n) * 2);
        for (size_t i = 0; i < m_forces.size(); i += 2) {
            m_forces[i] = 0;
            m_forces[i + 1] = 0xFFFF;
        }
    }
}

void CDataFile::SetElementCount(uint16_t count) {
    m_elements = count;
    Allocate(count, GetWordsPerElement());
}

void CDataFile::SetOldHeader(const uint8_t* header) {
    // The low nibble of byte 0 is the type and bits 4 to 7 are the four flags. Type 10 forces the
    // count to zero.
    m_type = header[0] & 0x0F;
    for (int i = 0; i < 4; ++i) m_flags[i] = (header[0] >> (4 + i)) & 1;
    SetElementCount(LoadU16(header + 2));
    if (m_type == 10) SetElementCount(0);
}

size_t CDataFile::CopyData(uint16_t* destination, size_t capacity) const {
    // The table size from the type table can differ from the buffer size when schema 109+ streams
    // give their own width. The minimum with m_data.size() keeps the copy inside the buffer.
    const size_t n = std::min<size_t>({GetDataWords(), m_data.size(), capacity});
    std::copy_n(m_data.begin(), n, destination);
    return n;
}

size_t CDataFile::CopyForces(uint16_t* destination, size_t capacity) const {
    if (!HasForces()) return 0;
    const size_t n = std::min<size_t>({static_cast<size_t>(GetDataWords()) * 2, m_forces.size(), capacity});
    std::copy_n(m_forces.begin(), n, destination);
    return n;
}

void CDataFile::Serialize(CLoadArchive& ar) {
    const uint32_t schema = ar.GetObjectSchema();
    uint64_t words;
    // Before schema 107 there is a packed 4-byte header. From 107 on the fields are separate, and
    // from 109 on the words per element are stored explicitly.
    if (schema < 107) {
        uint8_t header[4];
        ar.ReadRaw(header, sizeof header);
        // The buffers are sized from the header before the data is read; check the bytes first.
        const uint64_t count = (header[0] & 0x0F) == 10 ? 0 : LoadU16(header + 2);
        const int32_t type = header[0] & 0x0F;
        words = count * WordsPerElement(type);
        // Bytes still needed: 2 per data word, or 6 for types 0 and 1 because of their two force
        // words, plus the 2-byte raw word. Type 0 with 100 one-word elements needs 602 bytes.
        ar.Require(words * (type == 0 || type == 1 ? 6 : 2) + 2, "data file size");
        SetOldHeader(header);
    } else {
        const int32_t type = static_cast<int32_t>(ar.ReadDword());
        uint8_t flags[4];
        for (auto& f : flags) f = ar.ReadByte();
        const uint16_t count = ar.ReadWord();
        const uint32_t wpe = schema >= 109 ? ar.ReadDword() : WordsPerElement(type);
        // 64-bit product, checked against the input before anything is allocated.
        words = static_cast<uint64_t>(count) * wpe;
        ar.Require(words * (type == 0 || type == 1 ? 6 : 2) + 2, "data file size");
        m_type = type;
        std::memcpy(m_flags, flags, sizeof flags);
        m_elements = count;
        Allocate(count, wpe);
    }
    ar.ReadRaw(m_rawword, 2);
    // Data words come before force words, each filling the buffer exactly as sized above.
    for (auto& w : m_data) w = ar.ReadWord();
    for (auto& w : m_forces) w = ar.ReadWord();
    m_filenumber = ar.ReadWord();
    m_text1 = ar.ReadString();
    m_text2 = ar.ReadString();
    if (schema > 100) m_extraword = ar.ReadDword();
    // File number 8 with type 11 is stored as type 9.
    if (m_filenumber == 8 && m_type == 11) m_type = 9;
}

// ---------------------------------------------------------------- CDataHolder

void CDataHolder::Serialize(CLoadArchive& ar) {
    // The file array comes before the schema is taken.
    m_files = ar.ReadObjectArray<CDataFile>();
    const uint32_t schema = ar.GetObjectSchema();
    if (schema < 105) return;
    m_functions = ar.ReadObjectArray<CDataFile>();
    // Up to schema 112 every function table's file number is reset to 0.
    if (schema <= 112) {
        for (auto& f : m_functions) {
            if (f) f->SetFileNumber(0);
        }
    }
}

CDataFile* CDataHolder::FindFile(int number, int32_t type) const {
    // Negative numbers are treated as 0. Casting the type to unsigned sends negative types to the
    // default case.
    if (number < 0) number = 0;
    const auto n = static_cast<size_t>(number);
    const auto t = static_cast<uint32_t>(type);
    // Types 12 and 13 index m_mfiles. The listed function types return the first table with that
    // type and file number. Every other type indexes m_files. A miss gives null.
    if (t == 12 || t == 13) return n < m_mfiles.size() ? m_mfiles[n].get() : nullptr;
    switch (t) {
        case 17:
        case 18:
        case 20:
        case 21:
        case 23:
        case 24:
        case 25:
        case 26:
        case 27:
        case 28:
        case 29:
        case 30:
        case 31:
        case 38:
        case 39:
        case 40:
        case 44:
        case 45:
        case 46:
            for (const auto& f : m_functions) {
                if (f && static_cast<uint32_t>(f->GetType()) == t && f->GetFileNumber() == n) return f.get();
            }
            return nullptr;
        default:
            return n < m_files.size() ? m_files[n].get() : nullptr;
    }
}

// ---------------------------------------------------------------- CompilerInterface

void CompilerInterface::Serialize(CLoadArchive& ar) {
    const uint32_t schema = ar.GetObjectSchema();
    m_words[0] = ar.ReadWord();
    m_words[1] = ar.ReadWord();
    const uint32_t length = ar.ReadDword();
    // A zero length leaves m_image as it was. ReadRawBlock checks a nonzero length against the
    // bytes left.
    if (length != 0) m_image = ar.ReadRawBlock(length);
    uint8_t head[8];
    ar.ReadRaw(head, sizeof head);
    // Bytes 2-3 of the 8-byte head give the length of the second block.
    const uint16_t second = LoadU16(head + 2);
    if (second != 0) m_second = ar.ReadRawBlock(second);
    m_words[2] = ar.ReadDword();
    m_words[3] = ar.ReadDword();
    // From schema 125 on, four more dwords fill m_words[4] to m_words[7].
    if (schema >= 125) {
        for (int i = 4; i < 8; ++i) m_words[i] = ar.ReadDword();
    }
}

uint32_t CompilerInterface::GetBaseAddress(const CPlcType* type) { return type ? type->ImageBase() : 0; }

int64_t CompilerInterface::GetSectionEntryOffset(const CPlcType* type, int s, int n) {
    const int64_t len = static_cast<int64_t>(m_image.size());
    const int64_t dir = type ? type->CompilerRecordOffset() : CPlcType().CompilerRecordOffset();
    // Records the directory offset as a side effect of every lookup, even one that fails.
    m_directory = dir;
    const uint8_t* img = m_image.data();
    const bool pikovandra = type && type->IsPikovandra();
    int64_t entry;
    // Pikovandra types have 8 sections with 32-bit absolute addresses at dir+70 (3000) or dir+60,
    // converted by subtracting the base address. Other types have 6 sections with 16-bit word
    // offsets at dir+56, doubled to bytes. For example, dir 100 and s=2 read the word at 160; 0x40
    // gives 128.
    if (pikovandra) {
        if (s < 0 || s > 7) return -1;
        const int64_t at = dir + (type->Is3000() ? 70 : 60) + 4 * s;
        if (at + 4 > len) return -1;
        entry = static_cast<int64_t>(LoadU32(img + at)) - GetBaseAddress(type);
    } else {
        if (s < 0 || s > 5) return -1;
        const int64_t at = dir + 56 + 2 * s;
        if (at + 2 > len) return -1;
        entry = 2 * static_cast<int64_t>(LoadU16(img + at));
    }
    // Entry n is 10n bytes further on. In that example, n=3 gives 158, valid only when the image
    // is at least 168 bytes long.
    entry += static_cast<int64_t>(kEntryBytes) * n;
    if (n < 0 || entry < 0 || entry + static_cast<int64_t>(kEntryBytes) > len) return -1;
    return entry;
}

const uint8_t* CompilerInterface::GetSectionEntry(const CPlcType* type, int s, int n) {
    const int64_t at = GetSectionEntryOffset(type, s, n);
    return at < 0 ? nullptr : m_image.data() + at;
}

int64_t CompilerInterface::GetSectionOffset(const CPlcType* type, int s, int n) {
    if (!type) return 0;
    const bool tiers = type->IsTier3Up();
    const bool pikovandra = type->IsPikovandra();
    // Gives 0 without a type, for types that are neither tier 3+ nor Pikovandra, or when the entry
    // is missing.
    if (!tiers && !pikovandra) return 0;
    const uint8_t* entry = GetSectionEntry(type, s, n);
    if (!entry) return 0;
    const uint32_t value = LoadU32(entry + 4);
    // The tier test wins over Pikovandra. A tier value is a word address, so 0x100 gives 0x200. A
    // Pikovandra value keeps its low 19 bits, minus the base address.
    if (tiers) return 2 * static_cast<int64_t>(value);
    return static_cast<int64_t>(value & 0x7FFFF) - GetBaseAddress(type);
}

}  // namespace project
