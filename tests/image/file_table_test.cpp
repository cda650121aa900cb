// File tables: records, the dummy record, element addresses and allocation; the file-type table.
#include "image/file_table.h"

#include <gtest/gtest.h>

#include "image/file_types.h"

using namespace image;

// File numbers from 256 up, including -1 taken as unsigned, all land on a dummy record whose
// pointer and sizes read zero, and GetStart and ElementAddress give null for them too.
TEST(FileTable, OutOfRangeNumbersGiveTheZeroDummy) {
    CFileTable t;
    for (uint32_t n : {256u, static_cast<uint32_t>(-1), 1000u}) {
        FileTableEntry& d = t.GetEntry(n);
        EXPECT_EQ(d.m_start, nullptr);
        EXPECT_EQ(d.m_type, 0);
        EXPECT_EQ(d.m_esize, 0);
        EXPECT_EQ(d.m_wsize, 0);
        EXPECT_EQ(t.GetStart(n), nullptr);
        EXPECT_EQ(t.ElementAddress(n, 0, 0), nullptr);
    }
    // A caller that writes into the dummy does not change what the next caller sees.
    t.GetEntry(300).m_type = 7;
    // Whatever one out-of-range caller writes into its record, here type 7 and an 8-byte block,
    // the next out-of-range lookup must again read zero.
    t.GetEntry(300).AllocData(8);
    EXPECT_EQ(t.GetEntry(256).m_type, 0);
    EXPECT_EQ(t.GetEntry(256).m_start, nullptr);
}

// ElementAddress is the start plus element times words per element plus sub, with sub -1 counted
// as 0, and null once that word lies past the block. AllocData takes bytes: 40 bytes give integer
// file 7 twenty words, so element 19 is the last, and 60 bytes give timer file 8 thirty words, so
// element 9 sub 3 would be word 30. File 9 has no data and element -1 is refused.
TEST(FileTable, ElementAddressUsesWordsPerElement) {
    CFileTable t;
    t[7].m_type = FT_INTEGER;
    t[7].AllocData(40);
    t[8].m_type = FT_TIMER;
    t[8].AllocData(60);
    struct Case {
        uint32_t file;
        int32_t element, sub;
        int64_t wordOffset;  // -1 = null
    } cases[] = {
        {7, 3, 0, 3},  {8, 3, 0, 9},   {8, 3, -1, 9},
        {8, 3, 2, 11}, {7, 19, 0, 19}, {7, 20, 0, -1},  // past the file's data
        {8, 9, 3, -1}, {7, -1, 0, -1}, {9, 0, 0, -1},   // no data
    };
    for (const Case& c : cases) {
        uint16_t* p = t.ElementAddress(c.file, c.element, c.sub);
        if (c.wordOffset < 0) {
            EXPECT_EQ(p, nullptr) << c.file << "/" << c.element << "/" << c.sub;
        } else {
            EXPECT_EQ(p, t.GetStart(c.file) + c.wordOffset) << c.file << "/" << c.element << "/" << c.sub;
        }
    }
}

// AllocAll sizes each record by m_wsize in bytes and by m_rcount. Record 3's 10 bytes give five
// zeroed words and four zeroed m_rlist entries, 7 bytes round up to four words, and an unsized
// record stays null. FreeAll drops the blocks and zeroes both counts.
TEST(FileTable, AllocAllMakesZeroBlocksForSizedRecords) {
    CFileTable t;
    t[3].m_wsize = 10;
    t[3].m_rcount = 4;
    t[5].m_wsize = 7;
    ASSERT_EQ(t.AllocAll(), 1);
    ASSERT_NE(t[3].m_start, nullptr);
    ASSERT_NE(t[3].m_rlist, nullptr);
    EXPECT_EQ(t[3].m_wsize, 10);
    EXPECT_EQ(t[3].m_rcount, 4);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(t[3].m_start[i], 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t[3].m_rlist[i].startaddr, 0u);
    EXPECT_EQ(t[5].WordCapacity(), 4u) << "odd sizes round up to whole words";
    EXPECT_EQ(t[4].m_start, nullptr);
    t.FreeAll();
    EXPECT_EQ(t[3].m_start, nullptr);
    EXPECT_EQ(t[3].m_wsize, 0);
    EXPECT_EQ(t[3].m_rcount, 0);
}

// Compare names the first differing field of both tables in the debug text, here types 4 and 5,
// and also fails on one differing data word. SumSizes adds m_wsize in 16 bits: 0xFFFF plus 3 is
// 0x10002, which keeps 2.
TEST(FileTable, CompareAndHelpers) {
    CFileTable a, b;
    a[4].m_type = FT_TIMER;
    b[4].m_type = FT_COUNTER;
    a[4].m_wsize = b[4].m_wsize = 6;
    a.AllocAll();
    b.AllocAll();
    std::string debug;
    EXPECT_FALSE(a.Compare(b, "m_dpfil", &debug));
    EXPECT_EQ(debug, "m_dpfil[4].m_type 4 != Cpy.m_dpfil[4].m_type 5\n");
    b[4].m_type = FT_TIMER;
    EXPECT_TRUE(a.Compare(b));
    b[4].m_start[1] = 9;
    EXPECT_FALSE(a.Compare(b));
    a[0].m_wsize = 0xFFFF;
    a[1].m_wsize = 3;
    EXPECT_EQ(a.SumSizes(2), 2);  // 16-bit sum
    EXPECT_EQ(CFileTable::MapType(11), -1);
    EXPECT_EQ(CFileTable::MapType(15), 15);
    EXPECT_EQ(CFileTable::IsTypeOne(1), 1);
}

// Types with no words, including 0x8000 and -1, give zero rather than failing.
TEST(FileTypes, WordsPerElementOfEveryType) {
    const std::pair<int32_t, uint16_t> cases[] = {
        {0, 1},   {1, 1},   {2, 1},   {3, 1},  {4, 3},      {5, 3},   {6, 3},   {7, 1},   {8, 2},   {9, 0},
        {10, 0},  {11, 0},  {12, 1},  {13, 1}, {14, 42},    {15, 1},  {16, 2},  {17, 18}, {18, 12}, {19, 25},
        {20, 4},  {21, 4},  {22, 23}, {23, 8}, {24, 7},     {25, 8},  {26, 11}, {27, 3},  {28, 1},  {29, 1},
        {30, 8},  {31, 3},  {32, 6},  {33, 0}, {37, 0},     {38, 16}, {39, 1},  {40, 20}, {41, 0},  {44, 25},
        {45, 15}, {46, 10}, {47, 0},  {50, 1}, {51, 6},     {52, 3},  {53, 2},  {54, 22}, {55, 0},  {60, 0},
        {61, 0},  {62, 0},  {63, 0},  {64, 1}, {0x8000, 0}, {-1, 0},
    };
    for (auto [type, words] : cases) EXPECT_EQ(CFileTable::WordsPerElement(type), words) << type;
}

// Sweeps types 0 to 69 so that any type added to or dropped from the function-file set shows up,
// then checks three lookups for mnemonic and store.
TEST(FileTypes, FunctionFileTypesAreTheImagesOwnBuffers) {
    for (int32_t t = 0; t < 70; ++t) {
        bool expected = t == 17 || t == 18 || t == 20 || t == 21 || (t >= 23 && t <= 31) || t == 38 ||
                        t == 39 || t == 45 || t == 46;
        EXPECT_EQ(IsFunctionFileType(t), expected) << t;
    }
    EXPECT_STREQ(FindFileType(FT_STRING)->mnemonic, "ST");
    EXPECT_EQ(FindFileType(FT_M1)->store, FileStore::M1);
    EXPECT_EQ(FindFileType(FT_BOOL)->store, FileStore::Member);
}
