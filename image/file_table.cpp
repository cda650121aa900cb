/*
 * Allocates, frees and compares the records of the file tables. Every allocation or release of a
 * data block or rung list advances g_layoutGeneration, so holders of pointers into blocks can see
 * the layout changed. AllocAll walks the records in order, making zeroed blocks from sizes set
 * beforehand; ElementAddress turns file, element and sub-element into a word pointer bounded by
 * the block; Compare reports differences field by field.
 */
#include "image/file_table.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "image/file_types.h"
#include "image/operand.h"

namespace image {

// Starts at 1: a stream stamped 0 was never built.
std::atomic<uint64_t> g_layoutGeneration{1};

namespace {
void NextLayout() { g_layoutGeneration.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

// The old block is freed first, so a failed allocation leaves no block and m_wsize 0; 0 bytes
// succeed with no block, a negative count fails. Example: 5 bytes give 3 zeroed words and m_wsize
// 5.
bool FileTableEntry::AllocData(int32_t bytes) {
    NextLayout();
    m_start.reset();
    m_wsize = 0;
    if (bytes <= 0) return bytes == 0;
    std::size_t words = (static_cast<std::size_t>(bytes) + 1) / 2;
    // nothrow new yields null rather than throwing, checked next; the trailing () zero-fills.
    m_start.reset(new (std::nothrow) uint16_t[words]());
    if (!m_start) return false;
    m_wsize = bytes;
    return true;
}

bool FileTableEntry::AllocRungs(uint16_t count) {
    NextLayout();
    m_rlist.reset();
    m_rcount = 0;
    if (count == 0) return true;
    m_rlist.reset(new (std::nothrow) RListEntry[count]());
    if (!m_rlist) return false;
    m_rcount = count;
    return true;
}

void FileTableEntry::Reset() {
    // Resetting an already empty record leaves the generation alone.
    if (m_start || m_rlist) NextLayout();
    m_start.reset();
    m_rlist.reset();
    m_type = 0;
    m_esize = 0;
    m_wsize = 0;
    m_rcount = 0;
    m_imofs = 0;
}

void CFileTable::FreeAll() {
    for (FileTableEntry& e : m_entries) e.Reset();
    m_dummy.Reset();
}

FileTableEntry& CFileTable::Dummy() {
    // Zeroed on every hand-out, so anything a caller wrote there last time is gone.
    m_dummy.Reset();
    return m_dummy;
}

uint16_t* CFileTable::GetStart(uint32_t n) { return n < kRecords ? m_entries[n].m_start.get() : nullptr; }

uint16_t* CFileTable::ElementAddress(uint32_t n, int32_t element, int32_t subelement) {
    if (n >= kRecords) return nullptr;
    FileTableEntry& e = m_entries[n];
    if (!e.m_start) return nullptr;
    // Example: element 3 of a type with 3 words per element and sub-element 2 is word 11, null
    // unless the block holds more than 11 words; a negative element gives a negative word and
    // null.
    int64_t word = static_cast<int64_t>(element) * WordsPerElement(e.m_type);
    if (subelement > 0) word += subelement;
    // Stay inside the block: an address outside the file's data is no address.
    if (word < 0 || static_cast<uint64_t>(word) >= e.WordCapacity()) return nullptr;
    return e.m_start.get() + word;
}

int CFileTable::AllocAll() {
    for (FileTableEntry& e : m_entries) {
        if (e.m_wsize != 0) {
            int32_t bytes = e.m_wsize;
            if (!e.AllocData(bytes)) {
                // AllocData zeroes m_wsize on failure; restoring it keeps the size the record was
                // meant to have.
                e.m_wsize = bytes;
                return 0;
            }
        }
        if (e.m_rcount != 0) {
            uint16_t count = e.m_rcount;
            if (!e.AllocRungs(count)) {
                e.m_rcount = count;
                return 0;
            }
        }
    }
    return 1;
}

// The dictionary's word size, so that user structures count as well as the built-in types.
uint16_t CFileTable::WordsPerElement(int32_t type) {
    return static_cast<uint16_t>(COperand::TypeWordSize(type));
}

bool CFileTable::Compare(const CFileTable& other, const char* name, std::string* debug) const {
    bool same = true;
    char line[160];
    auto diff = [&](const char* field, int i, long a, long b) {
        same = false;
        if (debug) {
            std::snprintf(line, sizeof line, "%s[%d].%s %ld != Cpy.%s[%d].%s %ld\n", name, i, field, a, name,
                          i, field, b);
            *debug += line;
        }
    };
    for (int i = 0; i < kRecords; ++i) {
        const FileTableEntry& a = m_entries[i];
        const FileTableEntry& b = other.m_entries[i];
        if (a.m_type != b.m_type) diff("m_type", i, a.m_type, b.m_type);
        if (a.m_esize != b.m_esize) diff("m_esize", i, a.m_esize, b.m_esize);
        if (a.m_wsize != b.m_wsize) diff("m_wsize", i, a.m_wsize, b.m_wsize);
        if (a.m_rcount != b.m_rcount) diff("m_rcount", i, a.m_rcount, b.m_rcount);
        if (a.m_imofs != b.m_imofs) diff("m_imofs", i, a.m_imofs, b.m_imofs);
        // Data is compared over m_wsize bytes only when sizes match and both records have blocks;
        // a size difference was already reported above.
        if (a.m_wsize == b.m_wsize && (a.m_start == nullptr) == (b.m_start == nullptr) && a.m_start &&
            std::memcmp(a.m_start.get(), b.m_start.get(), static_cast<std::size_t>(a.m_wsize)) != 0)
            diff("m_start", i, 0, 1);
        if (a.m_rcount == b.m_rcount && a.m_rlist && b.m_rlist &&
            std::memcmp(a.m_rlist.get(), b.m_rlist.get(), sizeof(RListEntry) * a.m_rcount) != 0)
            diff("m_rlist", i, 0, 1);
    }
    return same;
}

uint16_t CFileTable::SumSizes(int n) const {
    uint16_t sum = 0;
    // The sum wraps at 16 bits.
    for (int i = 0; i < n && i < kRecords; ++i) sum = static_cast<uint16_t>(sum + m_entries[i].m_wsize);
    return sum;
}

int32_t CFileTable::MapType(int32_t type) {
    // 11 and anything outside 0-15 give -1.
    return (type >= 0 && type <= 10) || (type >= 12 && type <= 15) ? type : -1;
}

}  // namespace image
