// Round trips of every project class through the test writer, and the edge cases of their
// readers.
#include <gtest/gtest.h>

#include "project/io_records.h"
#include "project/object_stream.h"
#include "project/proc_records.h"
#include "project/rung_model.h"
#include "project/setup_records.h"
#include "project/struct_records.h"
#include "tests/project/archive_error.h"
#include "tools/projwriter/project_writer.h"

using namespace image;
using namespace project;

namespace pw = projwriter;

namespace {

// Writes with the callback and reads one T back from the start; when left is given it receives the
// unread byte count, and callers preset it to 1 so a 0 proves it was set.
template <class T, class Write>
std::unique_ptr<T> RoundTrip(Write&& write, size_t* left = nullptr) {
    pw::StoreArchive ar;
    write(ar);
    CLoadArchive in(ar.Bytes());
    auto obj = in.ReadObjectOf<T>();
    if (left) *left = in.Remaining();
    return obj;
}

// With no code given the code is the single opcode byte, so Ins(1) is one byte long, which the
// code-size checks below count on.
pw::InsSpec Ins(uint16_t opcode, std::vector<uint8_t> code = {}) {
    pw::InsSpec i;
    i.opcode = opcode;
    i.code = code.empty() ? std::vector<uint8_t>{static_cast<uint8_t>(opcode)} : code;
    return i;
}

// ---------------------------------------------------------------- processor

TEST(ProcRecord, FieldsBySchemaAndType) {
    struct Row {
        const char* label;
        uint16_t schema;
        uint8_t type;
        uint8_t extraCount;
        uint8_t expectType;
        uint16_t expectPrgid;
        const char* expectName;
        bool expectFields;  // whether the 16-byte extra fields arrived
    };
    // The schema 88 row keeps the defaults, type 0, id 0 and name "KRV00000", so nothing from the
    // record is read below schema 89.
    const Row rows[] = {
        {"schema 88 reads nothing", 88, 30, 0, 0, 0, "KRV00000", false},
        {"schema 89 reads the record", 89, 30, 0, 30, 0x4321, "PROC1", false},
        {"type 158 count 1: no 16-byte fields", 126, 158, 1, 158, 0x4321, "PROC1", false},
        {"type 158 count 2: both fields", 126, 158, 2, 158, 0x4321, "PROC1", true},
        {"type 62 drops a dword and a text", 126, 62, 0, 62, 0x4321, "PROC1", false},
        {"type 61 drops nothing", 126, 61, 0, 61, 0x4321, "PROC1", false},
        {"schema 122 has no fifth text", 122, 49, 0, 49, 0x4321, "PROC1", false},
    };
    for (const auto& row : rows) {
        pw::ProcSpec p;
        p.schema = row.schema;
        p.typecode = row.type;
        p.prgid = 0x4321;
        p.name = "PROC1";
        p.text5 = "five";
        p.extraCount = row.extraCount;
        p.extraByte = 0x77;
        std::fill(std::begin(p.extraA), std::end(p.extraA), 0xA1);
        std::fill(std::begin(p.extraB), std::end(p.extraB), 0xB2);
        p.extraWord = 99;
        // Every row must consume exactly what WriteProc wrote, whichever fields its schema and
        // type leave out.
        size_t left = 1;
        auto proc = RoundTrip<CProc>([&](pw::StoreArchive& ar) { pw::WriteProc(ar, p); }, &left);
        EXPECT_EQ(left, 0u) << row.label;
        EXPECT_EQ(proc->GetTypeCode(), row.expectType) << row.label;
        EXPECT_EQ(proc->GetProgramId(), row.expectPrgid) << row.label;
        EXPECT_EQ(proc->m_name, row.expectName) << row.label;
        EXPECT_EQ(proc->m_text5, row.schema > 122 ? "five" : "") << row.label;
        // GetExtraBlock fills 36 bytes: byte 0 the extra byte, byte 1 the count, byte 2 zero, then
        // the two 16-byte fields at 4-19 and 20-35; only type 158 fills any of it, and the fields
        // arrive only with a count of 2.
        uint8_t extra[36];
        proc->GetExtraBlock(extra);
        const bool hasExtra = row.type == 158;
        EXPECT_EQ(extra[1], hasExtra ? row.extraCount : 0) << row.label;
        EXPECT_EQ(extra[0], hasExtra ? 0x77 : 0) << row.label;
        EXPECT_EQ(extra[2], 0) << row.label;
        EXPECT_EQ(extra[4], row.expectFields ? 0xA1 : 0) << row.label;
        EXPECT_EQ(extra[35], row.expectFields ? 0xB2 : 0) << row.label;
        EXPECT_EQ(proc->m_extraword, hasExtra ? 99u : 0u) << row.label;
    }
}

TEST(ProcRecord, IdentityRecord) {
    // A 44-byte identity record: name at 0, second text at 8, a little-endian word at 18-19
    // (0x1234), third text at 22, fourth at 32, program id at 42-43 (0xABCD).
    uint8_t rec[44] = {};
    std::memcpy(rec, "krv12345", 8);
    std::memcpy(rec + 8, "mixedCase", 9);
    rec[18] = 0x34;
    rec[19] = 0x12;
    std::memcpy(rec + 22, "third", 5);
    std::memcpy(rec + 32, "fourth", 6);
    rec[42] = 0xCD;
    rec[43] = 0xAB;
    CProc p(27, rec);
    EXPECT_EQ(p.GetTypeCode(), 27);
    // The name and the third and fourth texts come back in upper case, while the second text keeps
    // its case.
    EXPECT_EQ(p.m_name, "KRV12345");
    EXPECT_EQ(p.m_text2, "mixedCase");
    EXPECT_EQ(p.m_text3, "THIRD");
    EXPECT_EQ(p.m_text4, "FOURTH");
    EXPECT_EQ(p.GetProgramId(), 0xABCD);
    EXPECT_EQ(p.m_identword, 0x1234);
    uint8_t back[44];
    // GetIdentity writes 0x00 0x30 at bytes 20-21 although the input record held zeros there.
    p.GetIdentity(back);
    EXPECT_EQ(back[20], 0x00);
    EXPECT_EQ(back[21], 0x30);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 8), "KRV12345");
    EXPECT_TRUE(p.IsTier3());
    // The constructor accepts a null record, and the type tests depend only on the code.
    EXPECT_FALSE(CProc(27, nullptr).Is3100());
    EXPECT_TRUE(CProc(52, nullptr).IsType52());
}

// ---------------------------------------------------------------- data files

TEST(DataFile, Headers) {
    struct Row {
        const char* label;
        uint16_t schema;
        int32_t type;
        uint16_t elements;
        uint32_t wpeInStream;
        int32_t expectType;
        uint16_t expectElements;
        size_t expectData;
        size_t expectForces;
    };
    // Worked sizes: the timer row gives 3 elements x 3 = 9 data words; type 0 keeps 2 force words
    // per element, 4 x 2 = 8, and the old-header input file 2 x 2 = 4; schema 108 ignores the 5
    // words per element in the stream and keeps 4, while schema 109 uses it, 4 x 5 = 20.
    const Row rows[] = {
        {"type 0, 4 elements: data and forces", 126, 0, 4, 0, 0, 4, 4, 8},
        {"type 7, 4 elements: no forces", 126, 7, 4, 0, 7, 4, 4, 0},
        {"timer file", 126, 4, 3, 0, 4, 3, 9, 0},
        {"schema 108 takes the table's size", 108, 7, 4, 5, 7, 4, 4, 0},
        {"schema 109 takes the stream's size", 109, 7, 4, 5, 7, 4, 20, 0},
        {"old header, integer file", 106, 7, 3, 0, 7, 3, 3, 0},
        {"old header, input file", 100, 1, 2, 0, 1, 2, 2, 4},
        {"type 11 as file 8 becomes 9", 126, 11, 0, 0, 9, 0, 0, 0},
    };
    for (const auto& row : rows) {
        pw::DataFileSpec f;
        f.schema = row.schema;
        f.type = row.type;
        f.elements = row.elements;
        f.wordsPerElement = row.wpeInStream;
        // Only the type 11 row is written as file 8, which is what makes it come back as type 9.
        f.number = row.type == 11 ? 8 : 5;
        // Forty data words cover the largest expected size, 20, so a short stream never decides a
        // row.
        for (int i = 0; i < 40; ++i) f.data.push_back(static_cast<uint16_t>(100 + i));
        size_t left = 1;
        auto file = RoundTrip<CDataFile>([&](pw::StoreArchive& ar) { pw::WriteDataFile(ar, f); }, &left);
        EXPECT_EQ(left, 0u) << row.label;
        EXPECT_EQ(file->GetType(), row.expectType) << row.label;
        EXPECT_EQ(file->GetElementCount(), row.expectElements) << row.label;
        EXPECT_EQ(file->m_data.size(), row.expectData) << row.label;
        EXPECT_EQ(file->m_forces.size(), row.expectForces) << row.label;
        if (!file->m_data.empty()) {
            EXPECT_EQ(file->m_data[0], 100) << row.label;
        }
        if (!file->m_forces.empty()) {
            // Force words come back as 0 then 0xFFFF for the first element.
            EXPECT_EQ(file->m_forces[0], 0);
            EXPECT_EQ(file->m_forces[1], 0xFFFF);
        }
    }
}

TEST(DataFile, OldHeaderType10ReadsNoData) {
    // Byte 0 = 0x3A: type 10, flags 1 and 2; the count in bytes 2-3 is ignored.
    pw::StoreArchive ar;
    ar.BeginObject("CDataFile", 106);
    const uint8_t header[4] = {0x3A, 0, 0x20, 0x00};
    ar.Raw(header);
    ar.Word(0xFFFF);
    ar.Word(3);
    ar.String("a");
    ar.String("b");
    ar.Dword(5);
    CLoadArchive in(ar.Bytes());
    auto f = in.ReadObjectOf<CDataFile>();
    EXPECT_EQ(f->GetType(), 10);
    // The old-header type 10 file has no elements although the header carries a count, and
    // Remaining() being 0 shows no data words were read after the trailing dword.
    EXPECT_EQ(f->GetElementCount(), 0);
    EXPECT_EQ(f->m_flags[0], 1);
    EXPECT_EQ(f->m_flags[1], 1);
    EXPECT_EQ(f->m_flags[2], 0);
    EXPECT_EQ(f->m_extraword, 5u);
    EXPECT_EQ(in.Remaining(), 0u);
}

// Sizes from the file multiply in 64 bits and are checked before anything is allocated.
TEST(DataFile, HugeSizesFailBeforeAllocating) {
    pw::StoreArchive ar;
    ar.BeginObject("CDataFile", 126);
    ar.Dword(7);
    for (int i = 0; i < 4; ++i) ar.Byte(0);
    ar.Word(0xFFFF);
    ar.Dword(0x80000000u);  // 65535 x 2^31 words
    ar.Word(0xFFFF);
    CLoadArchive in(ar.Bytes());
    // 65535 x 2^31 is about 1.4 x 10^14 words, so the check must happen on the 64-bit product
    // before any buffer is sized.
    EXPECT_EQ(ErrorKindOf([&] { in.ReadObjectOf<CDataFile>(); }), ArchiveErrorKind::TooLarge);
}

TEST(DataFile, CopiesStopAtTheSmallerSide) {
    CDataFile f;
    f.SetType(7);
    f.SetElementCount(4);
    f.m_data = {1, 2};  // fewer words than the table's size
    uint16_t out[8] = {};
    // CopyData returns the smaller of the stored words and the room given: 2 of 8, then 1 of 1.
    EXPECT_EQ(f.CopyData(out, 8), 2u);
    EXPECT_EQ(f.CopyData(out, 1), 1u);
    CDataFile in;
    in.SetType(1);
    in.SetElementCount(3);
    // Type 1 with 3 elements gives 3 x 2 = 6 force words, capped at 4 by the room given, and type
    // 7 has none.
    EXPECT_EQ(in.CopyForces(out, 8), 6u);
    EXPECT_EQ(in.CopyForces(out, 4), 4u);
    EXPECT_EQ(f.CopyForces(out, 8), 0u);
}

TEST(DataHolder, ArraysBySchemaAndLookup) {
    struct Row {
        uint16_t schema;
        bool expectFunctions;
        uint32_t expectNumber;
    };
    // Schema 104 stores no function files; 112 stores them but gives the file number 0; 113 keeps
    // the stored number 3.
    const Row rows[] = {{104, false, 0}, {112, true, 0}, {113, true, 3}};
    for (const auto& row : rows) {
        pw::DataSpec d;
        d.schema = row.schema;
        for (int i = 0; i < 4; ++i) {
            pw::DataFileSpec f;
            f.number = static_cast<uint32_t>(i);
            f.type = i == 1 ? 1 : 7;
            f.elements = 1;
            d.files.push_back(f);
        }
        // File 3 is written as a null entry, which still counts toward GetFileCount below.
        d.files[3].reset();
        pw::DataFileSpec hsc;
        hsc.type = 17;
        hsc.number = 3;
        hsc.elements = 1;
        d.functions = {hsc};
        size_t left = 1;
        auto h = RoundTrip<CDataHolder>([&](pw::StoreArchive& ar) { pw::WriteDataHolder(ar, d); }, &left);
        EXPECT_EQ(left, 0u) << row.schema;
        EXPECT_EQ(h->GetFileCount(), 4) << row.schema;
        EXPECT_EQ(h->m_functions.empty(), !row.expectFunctions) << row.schema;
        if (row.expectFunctions) {
            EXPECT_EQ(h->m_functions[0]->GetFileNumber(), row.expectNumber) << row.schema;
            // A lookup with type 17 finds the function file, not the ordinary file array.
            EXPECT_EQ(h->FindFile(static_cast<int>(row.expectNumber), 17), h->m_functions[0].get());
        }
        // The lookup rules: a negative number acts as 0, type -1 matches any type, and a null
        // entry, a number past the end, type 13 and type 18 all return null.
        EXPECT_EQ(h->FindFile(-3, 7), h->m_files[0].get()) << "negative number counts as 0";
        EXPECT_EQ(h->FindFile(1, -1), h->m_files[1].get()) << "type -1 selects by number";
        EXPECT_EQ(h->FindFile(3, 7), nullptr) << "null entry";
        EXPECT_EQ(h->FindFile(9, 7), nullptr) << "past the end";
        EXPECT_EQ(h->FindFile(0, 13), nullptr) << "M0 is never read";
        EXPECT_EQ(h->FindFile(0, 18), nullptr) << "no PTO file";
    }
}

// ---------------------------------------------------------------- compiled image

TEST(Compiler, FieldsBySchema) {
    for (uint16_t schema : {124, 125}) {
        pw::CompilerSpec c;
        c.schema = schema;
        c.image = {1, 2, 3};
        c.second = {9, 9};
        for (uint32_t i = 0; i < 6; ++i) c.words[i] = 10 + i;
        size_t left = 1;
        auto ci =
            RoundTrip<CompilerInterface>([&](pw::StoreArchive& ar) { pw::WriteCompiler(ar, c); }, &left);
        EXPECT_EQ(left, 0u);
        EXPECT_EQ(ci->m_image, c.image);
        EXPECT_EQ(ci->m_second, c.second);
        // m_words[3] holds c.words[1], so the six words land at m_words[2..7]; only schema 125
        // reads the last one into m_words[7].
        EXPECT_EQ(ci->m_words[3], 11u);
        EXPECT_EQ(ci->m_words[7], schema >= 125 ? 15u : 0u);
    }
    pw::CompilerSpec empty;
    auto ci = RoundTrip<CompilerInterface>([&](pw::StoreArchive& ar) { pw::WriteCompiler(ar, empty); });
    // With no image bytes GetImage returns null, not a pointer to an empty buffer.
    EXPECT_EQ(ci->GetImage(), nullptr);
}

TEST(Compiler, SectionEntriesByGroupAndBounds) {
    CPlcType modular;
    modular.proctype = 10;
    CPlcType g3100;
    g3100.proctype = 49;
    pw::ImageLayout l;
    l.typecode = 49;
    l.imofs = {100, 200, 300};
    CompilerInterface ci;
    ci.m_image = pw::BuildCompiledImage(l);
    // Section 6 names the same place as section 5.
    std::memcpy(ci.m_image.data() + 410 + 60 + 24, ci.m_image.data() + 410 + 60 + 20, 4);
    ASSERT_NE(ci.GetSectionEntry(&g3100, 4, 2), nullptr);
    // The entry's second dword reads 300, the third value in imofs.
    EXPECT_EQ(project::LoadU32(ci.GetSectionEntry(&g3100, 4, 2) + 4), 300u);
    EXPECT_NE(ci.GetSectionEntry(&g3100, 6, 0), nullptr) << "section 6 exists for the Pikovandra groups";
    EXPECT_EQ(ci.GetSectionEntry(&g3100, 8, 0), nullptr);
    // An entry index whose bytes would pass the end of the image returns null.
    EXPECT_EQ(ci.GetSectionEntry(&g3100, 4, 1000), nullptr) << "entry past the image";
    EXPECT_EQ(ci.GetSectionEntry(&modular, 6, 0), nullptr) << "sections 0-5 only";
    // The modular group, proctype 10, has only sections 0-5 and no section offsets.
    EXPECT_EQ(ci.GetSectionOffset(&modular, 3, 0), 0) << "no offsets for the first tiers";
    EXPECT_EQ(CompilerInterface::GetBaseAddress(nullptr), 0u);
    // A null type gives base address 0.
    EXPECT_EQ(CompilerInterface::GetBaseAddress(&g3100), 19558u);
    CompilerInterface tiny;
    tiny.m_image = {0, 0, 0};
    // With a 3-byte image the directory cannot fit, so even section 3 returns null, and a null
    // type returns null for any section.
    EXPECT_EQ(tiny.GetSectionEntry(&g3100, 3, 0), nullptr) << "directory outside the image";
    EXPECT_EQ(tiny.GetSectionEntry(nullptr, 0, 0), nullptr);
}

// ---------------------------------------------------------------- I/O and channels

TEST(IoInfo, FamilyRecordByTypeCode) {
    struct Row {
        uint16_t schema;
        uint16_t code;
        const char* expect;
    };
    // Schema 99 reads the 740 record even for code 54; from schema 100 the code chooses the
    // family, and code 41 still gives 740.
    const Row rows[] = {{99, 54, "740"},   {100, 54, "3100"}, {100, 57, "2800"},
                        {100, 61, "2700"}, {100, 62, "3000"}, {100, 41, "740"}};
    for (const auto& row : rows) {
        pw::IoSpec io;
        io.schema = row.schema;
        io.typecode = row.code;
        if (std::string(row.expect) != "740") io.family = pw::IoPikovandraSpec{};
        size_t left = 1;
        auto info = RoundTrip<CIOInfo>([&](pw::StoreArchive& ar) { pw::WriteIoInfo(ar, io); }, &left);
        EXPECT_EQ(left, 0u) << row.code;
        const std::string got = info->m_740    ? "740"
                                : info->m_3100 ? "3100"
                                : info->m_2800 ? "2800"
                                : info->m_2700 ? "2700"
                                : info->m_3000 ? "3000"
                                               : "none";
        EXPECT_EQ(got, row.expect) << row.schema << "/" << row.code;
    }
    EXPECT_NE(CIOInfo(uint8_t{54}).m_740, nullptr) << "the archive constructor's narrower choice";
    EXPECT_NE(CIOInfo(uint8_t{49}).m_3100, nullptr);
    // A default-built object reports no slot in use.
    EXPECT_EQ(CIOInfo().IsSlotUsed(0), 0);
}

TEST(IoInfo, ModularPoints) {
    pw::IoSpec io;
    pw::Io740Spec m;
    auto setId = [&](int slot, uint16_t id) {
        // The module id is a little-endian word at record bytes 4-5; the labels read its low five
        // bits as k and 0x20 as class 1, so 0x25 is class 1, k 5.
        m.slots[slot].record[4] = static_cast<uint8_t>(id);
        m.slots[slot].record[5] = static_cast<uint8_t>(id >> 8);
    };
    setId(0, 0x003F);
    setId(1, 0x0005);
    setId(2, 0x0025);
    setId(4, 0x003F);
    m.slots[4].block[0] = 3;
    m.slots[4].block[1] = 2;
    m.slots[1].record[1] = 7;
    m.slots[1].record[3] = 9;
    io.family = m;
    auto info = RoundTrip<CIOInfo>([&](pw::StoreArchive& ar) { pw::WriteIoInfo(ar, io); });
    struct Row {
        int slot;
        int proctype;
        int in, out;
        const char* label;
    };
    // The same module gives different points on types 10, 36 and 45, so the count depends on the
    // processor type as well as the id.
    const Row rows[] = {
        {1, 10, 16, 0, "class 0, k 5"},
        {1, 36, 32, 16, "class 0 on type 36"},
        {1, 45, 128, 80, "class 0 on type 45"},
        {2, 10, 192, 192, "class 1, k 5"},
        {4, 10, 24, 16, "k 31 in slot 4"},
        {0, 10, 0, 0, "k 31 in slot 0"},
        {3, 10, 0, 0, "empty slot"},
        {31, 10, 0, 0, "slot past the rack"},
        {-1, 10, 0, 0, "negative slot"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(info->GetInputPoints(row.slot, row.proctype), row.in) << row.label;
        EXPECT_EQ(info->GetOutputPoints(row.slot, row.proctype), row.out) << row.label;
    }
    // The input and output offsets come from record bytes 1 and 3.
    EXPECT_EQ(info->GetInputOffset(1), 7);
    EXPECT_EQ(info->GetOutputOffset(1), 9);
    EXPECT_EQ(info->IsSlotUsed(3), 0);

    // A first rack size of 0 marks slots 1-30 empty; slot 0 keeps its module.
    m.rackSizes[0] = 0;
    io.family = m;
    info = RoundTrip<CIOInfo>([&](pw::StoreArchive& ar) { pw::WriteIoInfo(ar, io); });
    EXPECT_EQ(info->IsSlotUsed(0), 1);
    EXPECT_EQ(info->IsSlotUsed(1), 0);
    EXPECT_EQ(info->IsSlotUsed(4), 0);
    uint8_t block[31 * 6];
    info->GetSlotRecords(block, 0, 31);
    EXPECT_EQ(block[4], 0x3F);
    // GetSlotRecords writes 6 bytes per slot: slot 0 keeps its id 0x3F at byte 4, while slot 1,
    // marked empty by the rack size, shows 0xFF there instead of its stored id.
    EXPECT_EQ(block[6 + 4], 0xFF);
}

TEST(IoInfo, PikovandraSlotsAndCapacity) {
    pw::IoPikovandraSpec p;
    p.inwords = 3;
    p.firstout = 5;
    p.entries.resize(4);
    p.entries[2].kind = 3;
    p.entries[3].inpoints = 12;
    p.entries[3].firstin = 11;
    p.entries[1].presenceA = -1;
    for (uint16_t code : {49, 61}) {
        pw::IoSpec io;
        io.typecode = code;
        io.family = p;
        auto info = RoundTrip<CIOInfo>([&](pw::StoreArchive& ar) { pw::WriteIoInfo(ar, io); });
        // Three input words give 3 x 16 = 48 input points in slot 0.
        EXPECT_EQ(info->GetInputPoints(0, code), 48) << "input words 3";
        EXPECT_EQ(info->GetOutputOffset(0), 5);
        EXPECT_EQ(info->IsSlotUsed(0), 1);
        EXPECT_EQ(info->IsSlotUsed(1), 0) << "presence A -1";
        if (code == 49) {
            // The 3100 mapping skips entries of kind 3, so slot 2 reaches entry 3 and its offset
            // 11 and 12 points; the 2700 mapping uses entry s for slot s.
            EXPECT_EQ(info->GetInputOffset(2), 11) << "3100: entry 2 of kind 3 is skipped";
            EXPECT_EQ(info->GetInputPoints(2, code), 12);
        } else {
            EXPECT_EQ(info->GetInputOffset(3), 11) << "2700: slot s is entry s";
            EXPECT_EQ(info->GetInputOffset(2), 0);
        }
        // Slot 16 and negative slots report unused, not an out-of-range read.
        EXPECT_EQ(info->IsSlotUsed(16), 0);
        EXPECT_EQ(info->IsSlotUsed(-1), 0);
    }
    // More entries than the record holds refuse the object.
    p.entries.resize(17);
    pw::IoSpec io;
    io.typecode = 61;
    io.family = p;
    const auto write = [&](pw::StoreArchive& ar) { pw::WriteIoInfo(ar, io); };
    EXPECT_EQ(ErrorKindOf([&] { RoundTrip<CIOInfo>(write); }), ArchiveErrorKind::BadValue);
    io.typecode = 49;  // 19 entries fit the 3100 record
    p.entries.resize(19);
    io.family = p;
    EXPECT_NE(RoundTrip<CIOInfo>(write), nullptr);
}

TEST(ChannelConfig, SetsAndLookups) {
    struct Row {
        const char* label;
        uint16_t schema;
        uint16_t code;
        bool large;
        int channels;
        int expectLen1;
        bool expectBuffer1;
    };
    const Row rows[] = {
        {"large set, type 52 hands out channel 1", 126, 52, true, 2, 6, true},
        {"large set, type 49 keeps channel 1", 126, 49, true, 2, 6, false},
        {"small set", 126, 27, false, 4, 6, true},
        {"schema 101 ignores the type", 101, 52, false, 4, 6, true},
    };
    for (const auto& row : rows) {
        pw::ChannelSpec c;
        c.schema = row.schema;
        c.typecode = row.code;
        c.large = row.large;
        // Every channel is written with the same six words.
        c.channels.assign(row.channels, std::vector<uint16_t>{1, 2, 3, 4, 0x0A0D, 0x2021});
        size_t left = 1;
        auto cc =
            RoundTrip<CChannelConfig>([&](pw::StoreArchive& ar) { pw::WriteChannelConfig(ar, c); }, &left);
        EXPECT_EQ(left, 0u) << row.label;
        // Type 49 reports channel 1's length but hands out no buffer for it; schema 101 reads the
        // small set whatever the type code says.
        EXPECT_EQ(cc->GetChannelLength(1), row.expectLen1) << row.label;
        EXPECT_EQ(cc->GetChannelBuffer(1) != nullptr, row.expectBuffer1) << row.label;
        EXPECT_EQ(cc->GetChannelLength(9), 0) << row.label;
    }
    // With no set read, the length is -1, which differs from the 0 returned for a channel past the
    // end.
    EXPECT_EQ(CChannelConfig().GetChannelLength(1), -1);
    // Four channels do not fit the large set.
    pw::ChannelSpec c;
    c.typecode = 49;
    c.large = true;
    c.channels.assign(4, {});
    EXPECT_THROW(RoundTrip<CChannelConfig>([&](pw::StoreArchive& ar) { pw::WriteChannelConfig(ar, c); }),
                 ArchiveError);
    // Channel sizes are fixed by the type code when a set is built: channel 3 has 116 words on
    // type 39 and 12 on type 27, type 10 has an empty channel 0, and the large set on type 62 has
    // 44 words in channel 2.
    EXPECT_EQ(CSmallChannelSet(39).m_channels[3].words.size(), 116u);
    EXPECT_EQ(CSmallChannelSet(27).m_channels[3].words.size(), 12u);
    EXPECT_EQ(CSmallChannelSet(10).m_channels[0].words.size(), 0u);
    EXPECT_EQ(CLargeChannelSet(62).m_channels[2].words.size(), 44u);
}

// ---------------------------------------------------------------- program files

pw::ProgramsSpec OneFile(uint16_t schema, std::vector<std::optional<pw::RungSpec>> rungs) {
    // Places the rungs in file 2 with files 0 and 1 null, which is why the tests read GetFile(2).
    pw::ProgramsSpec p;
    p.schema = schema;
    pw::ProgFileSpec f;
    f.rungs = std::move(rungs);
    p.files = {std::nullopt, std::nullopt, f};
    return p;
}

// Reads the holder back with RoundTrip, forwarding the optional unread-byte count.
std::unique_ptr<CProgHolder> ReadPrograms(const pw::ProgramsSpec& p, size_t* left = nullptr) {
    return RoundTrip<CProgHolder>([&](pw::StoreArchive& ar) { pw::WriteProgHolder(ar, p); }, left);
}

TEST(RungModel, InstructionCodeAndSchemas) {
    struct Row {
        const char* label;
        uint16_t schema;
        pw::InsSpec ins;
        std::vector<uint8_t> expectCode;
    };
    // With no stored code, HasCode is 0 but GetCode still returns the opcode byte.
    pw::InsSpec implicit = Ins(39);
    implicit.explicitCode = false;
    pw::InsSpec kept = Ins(4, {4, 7, 7});
    // The kept words set flag bits 0x0C only when the schema reads them, which starts at 96.
    kept.keptA = 1;
    kept.keptB = 1;
    pw::InsSpec msg = Ins(89, {89, 1, 2});
    msg.setup.pathForm = 30;
    msg.setup.hops = 2;
    msg.setup.blockLength = 5;
    pw::InsSpec msg20 = Ins(89, {89});
    msg20.setup.pathForm = 20;
    pw::InsSpec msg40 = Ins(73, {73});
    msg40.setup.pathForm = 40;
    msg40.setup.hops = 1;
    msg40.setup.hopSchema = 110;
    pw::InsSpec dem = Ins(221, {221});
    dem.setup.blockLength = 0xFFFF;
    pw::InsSpec eem = Ins(220, {220});
    eem.setup.hops = 3;
    // Every setup row, including the 65535-byte and negative block lengths, must leave the code
    // unchanged and the stream fully read, so setup bytes never go into the code.
    eem.setup.blockLength = -4;
    pw::InsSpec cem = Ins(222, {222});
    cem.setup.blockLength = 7;
    const Row rows[] = {
        {"opcode only", 126, implicit, {39}},
        {"schema 95 has no kept words", 95, kept, {4, 7, 7}},
        {"schema 96 has them", 96, kept, {4, 7, 7}},
        {"message at 103: no record", 103, msg, {89, 1, 2}},
        {"message at 104, form 30", 104, msg, {89, 1, 2}},
        {"message, form 20", 126, msg20, {89}},
        {"message, form 40, hop schema 110", 126, msg40, {73}},
        {"opcode 221 with 65535 bytes", 104, dem, {221}},
        {"opcode 220, negative block", 126, eem, {220}},
        {"opcode 222", 126, cem, {222}},
    };
    for (const auto& row : rows) {
        pw::RungSpec r;
        // The trailing Ins(1) must come back as a second child, which shows reading resumes at the
        // right byte after any setup record.
        r.elements = {row.ins, Ins(1)};
        size_t left = 1;
        auto h = ReadPrograms(OneFile(row.schema, {r}), &left);
        EXPECT_EQ(left, 0u) << row.label;
        const CRung* rung = h->GetFile(2)->GetRung(0);
        ASSERT_NE(rung, nullptr) << row.label;
        const auto& children = rung->GetRootLeg()->m_children;
        ASSERT_EQ(children.size(), 2u) << row.label;
        const auto* ins = dynamic_cast<const CIns*>(children[0].get());
        ASSERT_NE(ins, nullptr);
        EXPECT_EQ(ins->GetCode(), row.expectCode) << row.label;
        EXPECT_EQ(ins->HasCode(), row.ins.explicitCode ? 1 : 0) << row.label;
        EXPECT_EQ((ins->GetFlags() & 0x0C) != 0, row.schema >= 96 && row.ins.keptA) << row.label;
        // Each instruction points back to the rung's root leg as its parent.
        EXPECT_EQ(ins->GetParent(), rung->GetRootLeg()) << row.label;
    }
    EXPECT_TRUE(CIns::IsMessageOpcode(182));
    EXPECT_FALSE(CIns::IsMessageOpcode(181));
}

// Hops read inside a setup record take their places in the object numbering.
TEST(RungModel, HopsTakeObjectIndexes) {
    pw::InsSpec msg = Ins(89, {89});
    msg.setup.hops = 2;
    pw::RungSpec r;
    r.elements = {msg};
    auto p = OneFile(126, {r});
    pw::StoreArchive ar;
    pw::WriteProgHolder(ar, p);
    // holder class 1, holder 2, file class 3, file 4, rung class 5, rung 6, leg class 7, leg 8,
    // ins class 9, ins 10, hop class 11, hops 12 and 13: the next object takes 14.
    EXPECT_EQ(ar.NextIndex(), 14u);
    CLoadArchive in(ar.Bytes());
    // Reading must give the two hops the same indexes the writer gave them, or later tags would
    // resolve wrongly and bytes would be left over.
    EXPECT_NE(in.ReadObjectOf<CProgHolder>(), nullptr);
    EXPECT_EQ(in.Remaining(), 0u);
}

TEST(RungModel, RungTextsAndWords) {
    struct Row {
        uint16_t schema;
        bool texts;
        uint16_t word3;
        std::string expect3;
        uint32_t expectNoWord3;
    };
    const Row rows[] = {
        {115, false, 1, "", 0}, {126, false, 0, "", 1}, {115, true, 2, "", 0}, {116, true, 2, "three", 0}};
    for (const auto& row : rows) {
        pw::RungSpec r;
        r.elements = {Ins(1)};
        r.hasTexts = row.texts;
        r.text1 = "one";
        r.text2 = "two";
        r.text3 = "three";
        r.word3 = row.word3;
        r.word1 = 11;
        r.dword = 0xDEAD;
        size_t left = 1;
        auto h = ReadPrograms(OneFile(row.schema, {r}), &left);
        EXPECT_EQ(left, 0u);
        const CRung* rung = h->GetFile(2)->GetRung(0);
        EXPECT_EQ(rung->m_text1, row.texts ? "one" : "");
        EXPECT_EQ(rung->m_text3, row.expect3);
        EXPECT_EQ(rung->m_noword3, row.expectNoWord3);
        EXPECT_EQ(rung->m_word1, 11);
        EXPECT_EQ(rung->m_dword, 0xDEADu);
        // A rung points back to the program file that holds it.
        EXPECT_EQ(rung->GetProgFile(), h->GetFile(2));
    }
}

TEST(RungModel, RootLegMustBeALeg) {
    pw::StoreArchive ar;
    ar.BeginObject("CRung", 126);
    ar.BeginObject("CIns", 126);
    CLoadArchive in(ar.Bytes());
    // The first object inside a rung must be a leg, so a CIns there fails with BadClass.
    EXPECT_EQ(ErrorKindOf([&] { in.ReadObjectOf<CRung>(); }), ArchiveErrorKind::BadClass);
}

TEST(RungModel, CodeOfTreesAndBranchesWithEmptyLegs) {
    auto branch = std::make_shared<pw::BranchSpec>();
    branch->legs = {{Ins(10, {10, 1})}, {}, {Ins(11, {11, 2, 3})}};
    pw::RungSpec r;
    r.elements = {Ins(2, {2, 9}), branch, Ins(1)};
    auto h = ReadPrograms(OneFile(126, {r}));
    const CRung* rung = h->GetFile(2)->GetRung(0);
    const auto* b = dynamic_cast<const CBranch*>(rung->GetRootLeg()->m_children[1].get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->IsBranch(), 1);
    EXPECT_EQ(b->m_legs[0]->GetParent(), b);
    // The empty leg adds nothing: the branch is sized as it is emitted.
    EXPECT_EQ(b->GetCodeSize(), 5u);
    EXPECT_EQ(rung->GetCodeSize(), 8u);
    const std::vector<uint8_t> expect = {2, 9, 10, 1, 11, 2, 3, 1};
    EXPECT_EQ(h->GetFile(2)->BuildCode(), expect);
    // Emission never passes the buffer it is given.
    std::vector<uint8_t> small(5, 0xEE);
    // Given 4 bytes of room, EmitCode returns at most 4, and the sentinel 0xEE at byte 4 stays
    // untouched.
    EXPECT_LE(rung->EmitCode(std::span<uint8_t>(small).first(4)), 4u);
    EXPECT_EQ(small[4], 0xEE);
}

TEST(RungModel, LadFileSchemas97And98ReadTheSameTree) {
    for (uint16_t schema : {97, 98}) {
        pw::RungSpec r;
        r.elements = {Ins(2, {2, 1}), Ins(1)};
        size_t left = 1;
        auto h = ReadPrograms(OneFile(schema, {r, r}), &left);
        EXPECT_EQ(left, 0u) << schema;
        EXPECT_EQ(h->GetFile(2)->GetRungCount(), 2u) << schema;
        // Two rungs of {2,1} plus {1} give 2 x 3 = 6 bytes under both schemas.
        EXPECT_EQ(h->GetFile(2)->GetCodeSize(), 6u) << schema;
    }
    // A plain program file stores no rungs after schema 97.
    pw::ProgramsSpec p = OneFile(98, {pw::RungSpec{}});
    p.fileClass = "CProgFile";
    size_t left = 1;
    auto h = ReadPrograms(p, &left);
    EXPECT_EQ(left, 0u);
    // The stored rung is not read back, and a plain CProgFile reports itself as not executable.
    EXPECT_EQ(h->GetFile(2)->GetRungCount(), 0u);
    EXPECT_EQ(h->GetFile(2)->IsExecutable(), 0);
}

TEST(RungModel, HolderCounts) {
    pw::ProgramsSpec p;
    for (uint16_t i = 0; i < 10; ++i) {
        pw::ProgFileSpec f;
        f.number = i;
        f.typeword = (i >= 2 && i <= 5) ? 1 : 3;
        pw::RungSpec r;
        r.elements = {Ins(1)};
        f.rungs = {r, r};
        p.files.push_back(f);
    }
    auto h = ReadPrograms(p);
    // Files 2-5 have typeword 1, and the count is the highest of them plus one, 6; 4 files x 2
    // rungs = 8 rungs, each one byte, so 8 bytes of code.
    EXPECT_EQ(h->GetFileCount(), 6);
    EXPECT_EQ(h->GetTotalRungs(), 8);
    EXPECT_EQ(h->GetCodeSize(), 8);
    EXPECT_EQ(h->GetFile(256), nullptr);
    EXPECT_EQ(h->GetFile(-1), nullptr);
    for (auto& f : p.files) f->typeword = 3;
    // With typeword 3 on every file the count falls back to the array size, 10.
    EXPECT_EQ(ReadPrograms(p)->GetFileCount(), 10) << "none executable: the array size";
    // Files past number 255 have no record to go to and are not counted.
    p.files.resize(300);
    pw::ProgFileSpec far;
    far.number = 299;
    p.files[299] = far;
    // File 299 lies past the 256 the count allows, so the count stops at 256.
    EXPECT_EQ(ReadPrograms(p)->GetFileCount(), 256);
}

// ---------------------------------------------------------------- user structures

// A stored member: name, description, type, array count 0, word offset and bit.
void WriteMember(pw::StoreArchive& ar, std::string_view name, uint32_t type, uint32_t offset, uint16_t bit) {
    ar.BeginObject("CMember", 126);
    ar.String(name);
    ar.String("desc");
    ar.Dword(type);
    ar.Word(0);
    ar.Dword(offset);
    ar.Word(bit);
}

// What a stored structure holds after its members: type, name, word size, flag A 0, flag B 1,
// the five layout values 1-5, the zero, the second text and the GUID text.
void WriteStructFields(pw::StoreArchive& ar, uint32_t type, std::string_view name, uint32_t words,
                       std::string_view second = "", std::string_view guid = "") {
    ar.Dword(type);
    ar.String(name);
    ar.Dword(words);
    ar.Dword(0);
    ar.Dword(1);
    for (uint16_t v : {1, 2, 3, 4, 5}) ar.Word(v);
    ar.Dword(0);
    ar.String(second);
    ar.String(guid);
}

TEST(StructRecords, UserStructuresRoundTrip) {
    pw::StoreArchive ar;
    ar.BeginObject("CStructHolder", 126);
    ar.Count(2);
    for (int s = 0; s < 2; ++s) {
        ar.BeginObject("CStruct", 126);
        ar.Count(2);
        WriteMember(ar, "SPEED", 7, 0, 0);
        WriteMember(ar, "RUN", 3, 1, 4);
        // The second has no words and is refused.
        WriteStructFields(ar, 0x8000u + static_cast<uint32_t>(s), s == 0 ? "MOTOR" : "EMPTY", s == 0 ? 2 : 0,
                          "second", "{01234567-89AB-CDEF-0123-456789ABCDEF}");
    }
    CLoadArchive in(ar.Bytes());
    // The second structure has a word size of 0 and comes back from MoveInto as refused.
    auto holder = in.ReadObjectOf<CStructHolderRecord>();
    EXPECT_EQ(in.Remaining(), 0u);
    ASSERT_EQ(holder->m_structs.size(), 2u);
    const CStruct& s = *holder->m_structs[0];
    EXPECT_EQ(s.GetName(), "MOTOR");
    EXPECT_EQ(s.GetWordSize(), 2);
    EXPECT_EQ(s.GetFlagB(), 1);
    EXPECT_EQ(s.m_layout[4], 5);
    EXPECT_EQ(s.m_secondtext, "second");
    // The GUID text is stored as 16 bytes with its first group reversed: "01234567" puts 0x67 in
    // byte 0, and the last byte is 0xEF.
    EXPECT_EQ(s.GetGuid()[0], 0x67);
    EXPECT_EQ(s.GetGuid()[15], 0xEF);
    ASSERT_EQ(s.GetMemberCount(), 2);
    // The member stored with type 3 reads as a bool with bit 4.
    EXPECT_TRUE(s.GetMember(1)->IsBool());
    EXPECT_EQ(s.GetMember(1)->GetBit(), 4);
    EXPECT_EQ(s.GetMember(0)->GetName(), "SPEED");
    CStructHolder dict;
    // MoveInto returns the number of structures moved, 1, and sets each moved structure's owner to
    // the dictionary.
    EXPECT_EQ(holder->MoveInto(dict), 1);
    ASSERT_NE(dict.FindByType(0x8000), nullptr);
    EXPECT_EQ(dict.FindByType(0x8000)->GetOwner(), &dict);
    EXPECT_EQ(dict.FindByType(0x8001), nullptr);
}

// The editor keeps names to 21 characters; a project may still store longer ones, and a name
// read as empty would leave its member or structure unreachable by name.
TEST(StructRecords, StoredNamesAreReadAsTheyStand) {
    const std::string longest(21, 'M');
    const std::string longer = "CONVEYOR_BELT_SPEED_SP";  // 22
    const std::string far(200, 'Q');
    pw::StoreArchive ar;
    ar.BeginObject("CStructHolder", 126);
    ar.Count(1);
    ar.BeginObject("CStruct", 126);
    ar.Count(3);
    // Member names of 21, 22 and 200 characters are all stored, with word offsets 0, 1 and 2.
    const std::string members[3] = {longest, longer, far};
    for (int m = 0; m < 3; ++m) WriteMember(ar, members[m], 7, static_cast<uint32_t>(m), 0);
    WriteStructFields(ar, 0x8000u, "PACKAGING_LINE_CONVEYOR", 3);  // 23 characters
    CLoadArchive in(ar.Bytes());
    auto holder = in.ReadObjectOf<CStructHolderRecord>();
    EXPECT_EQ(in.Remaining(), 0u);
    CStructHolder dict;
    ASSERT_EQ(holder->MoveInto(dict), 1);
    const CStruct* s = dict.FindByType(0x8000);
    ASSERT_NE(s, nullptr);
    for (int m = 0; m < 3; ++m) {
        // Every name, however long, must come back whole and be findable by FindMember.
        EXPECT_EQ(s->GetMember(m)->GetName(), members[m]) << m;
        EXPECT_EQ(s->FindMember(members[m]), s->GetMember(m)) << m;
    }
    // FindByName matches without regard to case, while TypeDisplayName returns the name as stored.
    EXPECT_EQ(dict.FindByName("packaging_line_conveyor"), s);
    EXPECT_EQ(s->TypeDisplayName(), "PACKAGING_LINE_CONVEYOR");
}

TEST(StructRecords, GuidText) {
    uint8_t g[16];
    EXPECT_TRUE(ParseGuidText("{01234567-89AB-CDEF-0123-456789ABCDEF}", g));
    // Formatting gives back the same upper-case text that was parsed.
    EXPECT_EQ(FormatGuidText(g), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
    // The rejected texts are the empty string, a non-hex character, missing braces and dashes in
    // the wrong places.
    for (const char* bad : {"", "{01234567-89AB-CDEF-0123-456789ABCDEZ}",
                            "01234567-89AB-CDEF-0123-456789ABCDEF", "{0123456789AB-CDEF-0123-456789ABCDEF0}"})
        EXPECT_FALSE(ParseGuidText(bad, g)) << bad;
}

}  // namespace
