// Data-file and program-file tables of a controller image.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace image {

// The layout generation: moves on whenever any file block is allocated, replaced or freed, so
// that whatever keeps pointers into the blocks (the scan's decoded streams) knows to rebuild.
extern std::atomic<uint64_t> g_layoutGeneration;
inline uint64_t LayoutGeneration() { return g_layoutGeneration.load(std::memory_order_relaxed); }

// One rung of a program file.
struct RListEntry {
    uint32_t startaddr = 0;  // byte offset of the rung's first instruction from m_start
    uint32_t elno = 0;
};

// One data-file or program-file record.
struct FileTableEntry {
    // Data: the file's words; program: the compiled code (read byte-wise through Code()).
    // Owned; sized to hold m_wsize bytes rounded up to whole words.
    std::unique_ptr<uint16_t[]> m_start;
    int32_t m_type = 0;                     // data: internal file type; program: 1 ladder, 2 system, 0 none
    uint16_t m_esize = 0;                   // data: element count
    int32_t m_wsize = 0;                    // data size / code size in bytes
    uint16_t m_rcount = 0;                  // program: number of items in m_rlist
    std::unique_ptr<RListEntry[]> m_rlist;  // program: one item per rung, owned
    int32_t m_imofs = 0;                    // data: word offset in the flat word image

    uint8_t* Code() { return reinterpret_cast<uint8_t*>(m_start.get()); }
    const uint8_t* Code() const { return reinterpret_cast<const uint8_t*>(m_start.get()); }
    // Words that m_start holds (0 without data).
    uint32_t WordCapacity() const { return m_start ? (static_cast<uint32_t>(m_wsize) + 1) / 2 : 0; }
    // Replaces the data with `bytes` zero bytes (rounded up to whole words) and sets m_wsize;
    // false when the allocation fails (the record is then left without data).
    bool AllocData(int32_t bytes);
    // Replaces the rung list with `count` zero items and sets m_rcount; false on failure.
    bool AllocRungs(uint16_t count);
    // Frees data and rung list and zeroes every field.
    void Reset();
};

class CFileTable {
public:
    static constexpr int kRecords = 256;

    CFileTable() = default;
    ~CFileTable() { FreeAll(); }
    CFileTable(const CFileTable&) = delete;
    CFileTable& operator=(const CFileTable&) = delete;

    void FreeAll();
    // Record n for 0-255; the all-zero dummy record for any other n. Inline: operands look their
    // file up on every use.
    FileTableEntry& GetEntry(uint32_t n) { return n < kRecords ? m_entries[n] : Dummy(); }
    const FileTableEntry& GetEntry(uint32_t n) const { return n < kRecords ? m_entries[n] : m_dummy; }
    FileTableEntry& operator[](uint32_t n) { return GetEntry(n); }
    uint16_t* GetStart(uint32_t n);
    // m_start of record n + element x words per element + sub-element words (a sub-element of 0
    // or less adds nothing); null above 255 or without data.
    uint16_t* ElementAddress(uint32_t n, int32_t element, int32_t subelement);
    // For every record: data of m_wsize zero bytes when m_wsize is not 0, m_rcount zero rung items
    // when m_rcount is not 0. 1, or 0 at the first failed allocation (blocks made so far stay).
    int AllocAll();
    static uint16_t WordsPerElement(int32_t type);
    // Whether both tables agree field by field, data words and rung lists included; each difference
    // is reported on `debug` when given. `name` names the table in those lines.
    bool Compare(const CFileTable& other, const char* name = "m_dpfil", std::string* debug = nullptr) const;
    // 16-bit sum of m_wsize over the first n records.
    uint16_t SumSizes(int n) const;
    static int IsTypeOne(int32_t type) { return type == 1 ? 1 : 0; }
    // The type numbers 0-10 and 12-15 map to themselves; others to -1.
    static int32_t MapType(int32_t type);

private:
    // The dummy record, all zero again whatever a caller did to it last time.
    FileTableEntry& Dummy();

    std::array<FileTableEntry, kRecords> m_entries;
    FileTableEntry m_dummy;  // stays all zero; handed out for out-of-range numbers
};

}  // namespace image
