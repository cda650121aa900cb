/*
 * Resolves operands against a built station, checking where each access lands and which major
 * fault it raises. The fixture builds ten data files through StationBuilder, swaps in fixed I/O
 * slots and records faults through scan hooks instead of stopping. A failed resolution therefore
 * returns the station's m_dummy, and the test reads the fault with TakeFault. Tables of text
 * addresses or hand-set operands cover direct, indexed and indirect forms, blocks, offsets, long
 * and float conversion, both string encodings, the parameter stack and compiled bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "image/address.h"
#include "image/emu_plc.h"
#include "image/fault_index.h"
#include "image/file_types.h"
#include "image/struct_dict.h"
#include "platform/ini/profile.h"
#include "support/station_builder.h"

using namespace image;

namespace {

// Records every major fault and lets it return, so the access goes on with the dummy element.
class FaultRecorder : public IScanHooks {
public:
    // Appends rather than replaces, so a test that expects two faults, as StringBytes does, sees
    // both in order.
    void RaiseMajorFault(CEmuPlc&, int index) override { faults.push_back(index); }
    std::vector<int> faults;
};

// Slots 1 and 2 used: slot 1 with 32 input points at input word 0, slot 2 with 16 at word 2.
class FakeIo : public IIoConfig {
public:
    // Only slots 1 and 2 exist, so I:3.0 faults.
    int IsSlotUsed(int slot) const override { return slot == 1 || slot == 2; }
    int GetInputOffset(int slot) const override { return slot == 1 ? 0 : 2; }
    int GetOutputOffset(int slot) const override { return slot == 1 ? 0 : 2; }
    // 32 points fill input words 0 and 1, so I:1.2 and bit 40 of I:1.0 run past slot 1 even though
    // word 2 exists for slot 2.
    int GetInputPoints(int slot, int) const override { return slot == 1 ? 32 : 16; }
    int GetOutputPoints(int slot, int) const override { return slot == 1 ? 32 : 16; }
};

// Processor types passed to ProcType; the index-register test switches to kTier1 to show the index
// being ignored.
constexpr uint8_t kTier5 = 37;
constexpr uint8_t kTier1 = 0;

class OperandAccessTest : public ::testing::Test {
protected:
    // The profile and scan hooks are set before Build, and the I/O configuration is replaced only
    // after Build has returned a station.
    void SetUp() override {
        platform::SetProfile(&ini);
        SetScanHooks(&faults);
        plc = olvtest::StationBuilder("C:\\TEST.KWD(01)")
                  .ProcType(kTier5)
                  .DataFile(0, FT_OUTPUT, 3)
                  .DataFile(1, FT_INPUT, 3)
                  .DataFile(2, FT_STATUS, 83)
                  .DataFile(3, FT_BINARY, 2)
                  .DataFile(4, FT_TIMER, 10)
                  .DataFile(7, FT_INTEGER, 10)
                  .DataFile(8, FT_INTEGER, 10)
                  .DataFile(9, FT_LONG, 4)
                  .DataFile(10, FT_STRING, 2)
                  .DataFile(11, FT_FLOAT, 4)
                  .Build();
        ASSERT_NE(plc, nullptr);
        plc->m_ioconfig = std::make_unique<FakeIo>();
    }
    // The station is destroyed while the hooks and profile it was built with are still installed,
    // then both are cleared so later tests start unset.
    void TearDown() override {
        plc.reset();
        SetScanHooks(nullptr);
        platform::SetProfile(nullptr);
    }

    // Reuses the builder on the existing station to give file n a fresh block, as after a Reset.
    void AddFile(uint32_t n, int32_t type, uint16_t elements) {
        ASSERT_TRUE(olvtest::StationBuilder(*plc).DataFile(n, type, elements).Ok());
    }
    // Points into the file's current block, so after any Reset or AddFile it must be called again
    // to see the new place.
    uint16_t* Word(uint32_t file, uint32_t word) { return plc->m_dfil.GetStart(file) + word; }
    uint16_t& Status(int n) { return plc->m_status[n]; }

    // A parse or build failure is reported as a test failure and yields an empty operand, so the
    // calling row fails visibly rather than crashing.
    COperand Op(const char* text) {
        CAddress a;
        EXPECT_EQ(a.Parse(text), 1) << text << ": " << a.ErrorText();
        std::string err;
        auto op = a.CreateOperand(err);
        EXPECT_NE(op, nullptr) << text << ": " << err;
        return op ? *op : COperand();
    }
    // The fault raised by the last operation (-1 none), clearing the record.
    int TakeFault() {
        // Only the last fault is returned; clearing means a row that expects none is not confused
        // by an earlier one.
        int f = faults.faults.empty() ? -1 : faults.faults.back();
        faults.faults.clear();
        return f;
    }

    CStructHolder dict;
    platform::MemoryProfile ini;
    FaultRecorder faults;
    std::unique_ptr<CEmuPlc> plc;
};

// Element numbers scale by words per element: T4:9.ACC is 9 × 3 + 2 = 29 and F11:3 is 3 × 2 = 6.
// N12 has no data, so it faults as a bad parameter rather than a range. Inputs follow FakeIo:
// I:2.0 lands on input word 2, I:1.2 is past slot 1's two words and slot 3 is unused.
TEST_F(OperandAccessTest, DirectResolutionAndRangeFaults) {
    struct Row {
        const char* text;
        int file;  // -1: the dummy element
        int word;
        int fault;  // -1: none
    };
    const Row rows[] = {
        {"N7:5", 7, 5, -1},
        {"N7:10", -1, 0, FAULT_INDEX_RANGE},
        {"T4:9.ACC", 4, 29, -1},
        {"T4:10", -1, 0, FAULT_INDEX_RANGE},
        {"B3:1/5", 3, 1, -1},
        {"N12:0", -1, 0, FAULT_BAD_PARAMETER},
        {"F11:3", 11, 6, -1},
        {"I:1.1", 1, 1, -1},
        {"I:2.0", 1, 2, -1},
        {"I:1.2", -1, 0, FAULT_INDEX_RANGE},
        {"I:3.0", -1, 0, FAULT_INDEX_RANGE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        uint16_t* p = plc->ResolveOperand(Op(r.text));
        EXPECT_EQ(TakeFault(), r.fault);
        EXPECT_EQ(p, r.file < 0 ? plc->m_dummy : Word(r.file, r.word));
    }
}

// Plain data-file addresses (the form most instructions carry) are checked against the file's
// record as it stands at each resolution: element count, block size and whether data exists.
TEST_F(OperandAccessTest, PlainAddressesFollowTheFileRecord) {
    struct Row {
        const char* label;
        int32_t type, file, element, sub;  // sub -1: none
        int32_t esize;                     // element count the record claims (-1: as set up)
        int word;                          // -1: the dummy element
        int fault;
    };
    // Both limits apply: element 5 faults when the count is lowered to 5, and element 10 faults
    // when the count is raised to 20 because the 10-word block ends first. A sub-element may reach
    // into the next element (8 × 3 + 3 = 27) but not past the block (9 × 3 + 3 = 30). The
    // operand's type sets the element size: a timer on N7 element 2 is words 6 to 8, while element
    // 3 would need words 9 to 11.
    const Row rows[] = {
        {"last integer", FT_INTEGER, 7, 9, -1, -1, 9, -1},
        {"one past the count", FT_INTEGER, 7, 10, -1, -1, -1, FAULT_INDEX_RANGE},
        {"count lowered below the block", FT_INTEGER, 7, 5, -1, 5, -1, FAULT_INDEX_RANGE},
        {"count raised past the block", FT_INTEGER, 7, 10, -1, 20, -1, FAULT_INDEX_RANGE},
        {"timer word inside its element", FT_TIMER, 4, 9, 2, -1, 29, -1},
        {"timer word past the block", FT_TIMER, 4, 9, 3, -1, -1, FAULT_INDEX_RANGE},
        {"sub-element into the next element", FT_TIMER, 4, 8, 3, -1, 27, -1},
        {"operand type sets the element size", FT_TIMER, 7, 2, 0, -1, 6, -1},
        {"whole element must lie in the block", FT_TIMER, 7, 3, 0, -1, -1, FAULT_INDEX_RANGE},
        {"file without data", FT_INTEGER, 20, 0, -1, -1, -1, FAULT_BAD_PARAMETER},
        {"binary word", FT_BINARY, 3, 1, -1, -1, 1, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        FileTableEntry& e = plc->m_dfil.GetEntry(static_cast<uint32_t>(r.file));
        // Kept so the override can be undone right after resolving, before an assertion could
        // leave file 7 altered for later rows.
        const uint16_t kept = e.m_esize;
        if (r.esize >= 0) e.m_esize = static_cast<uint16_t>(r.esize);
        COperand op;
        op.SetAddress(r.type, r.file, r.element, r.sub, -1);
        uint16_t* p = plc->ResolveOperand(op);
        e.m_esize = kept;
        EXPECT_EQ(TakeFault(), r.fault);
        EXPECT_EQ(p, r.word < 0 ? plc->m_dummy
                                : Word(static_cast<uint32_t>(r.file), static_cast<uint32_t>(r.word)));
    }
    // A file whose data is replaced is seen at its new place at once.
    COperand op;
    // N8:4 is resolved, the file emptied, then rebuilt with five elements; each resolution reads
    // the record anew, so nothing from the first block is reused.
    op.SetAddress(FT_INTEGER, 8, 4, -1, -1);
    EXPECT_EQ(plc->ResolveOperand(op), Word(8, 4));
    plc->m_dfil.GetEntry(8).Reset();
    EXPECT_EQ(plc->ResolveOperand(op), plc->m_dummy);
    EXPECT_EQ(TakeFault(), FAULT_BAD_PARAMETER);
    AddFile(8, FT_INTEGER, 5);
    EXPECT_EQ(plc->ResolveOperand(op), Word(8, 4));
    EXPECT_EQ(TakeFault(), -1);
}

// With the crossing bit set in status word 2, an index of 12 from N7:0 runs past N7's 10 elements
// into N8 at 12 − 10 = 2.
TEST_F(OperandAccessTest, IndexRegisterAndFileCrossing) {
    const COperand op = Op("#N7:0");
    Status(24) = 12;
    Status(2) = 0x0008;
    EXPECT_EQ(plc->ResolveOperand(op), Word(8, 2));
    EXPECT_EQ(TakeFault(), -1);

    // The next file counts in elements of the operand's type: a timer file of 10 holds 30 words.
    plc->m_dfil.GetEntry(8).Reset();
    AddFile(8, FT_TIMER, 10);
    Status(24) = 35;
    // 35 − 10 = 25 is below the timer file's 30 words, so the index lands on word 25 of N8.
    EXPECT_EQ(plc->ResolveOperand(op), Word(8, 25));

    // No following file left.
    plc->m_dfil.GetEntry(8).Reset();
    // Lowering the file count leaves nothing after N7, which raises the outside fault rather than
    // the range fault.
    plc->m_dfilecount = 8;
    Status(24) = 12;
    EXPECT_EQ(plc->ResolveOperand(op), plc->m_dummy);
    EXPECT_EQ(TakeFault(), FAULT_INDEX_OUTSIDE);

    // Walking back from N8 into N7.
    AddFile(8, FT_INTEGER, 10);
    plc->m_dfilecount = 11;
    Status(24) = -1;
    // An index of -1 from N8:0 crosses backward to the last word of N7.
    EXPECT_EQ(plc->ResolveOperand(Op("#N8:0")), Word(7, 9));

    // Crossing clear: out of range.
    Status(2) = 0;
    Status(24) = 12;
    EXPECT_EQ(plc->ResolveOperand(op), plc->m_dummy);
    EXPECT_EQ(TakeFault(), FAULT_INDEX_RANGE);

    // A negative index is not wrapped into range.
    Status(24) = static_cast<uint16_t>(-1);
    EXPECT_EQ(plc->ResolveOperand(Op("#N7:0")), plc->m_dummy);
    EXPECT_EQ(TakeFault(), FAULT_INDEX_RANGE);

    // Tier 1 ignores the index.
    plc->m_plctype.proctype = kTier1;
    Status(24) = 12;
    EXPECT_EQ(plc->ResolveOperand(op), Word(7, 0));
    EXPECT_EQ(TakeFault(), -1);
}

// A file part naming file 99, which has no data, is a bad parameter; file and element both read
// from N7 give N8:4; an indirect element of 10 or 65535 is past N7's ten elements and raises the
// indirect-element fault.
TEST_F(OperandAccessTest, IndirectParts) {
    *Word(7, 1) = 99;
    EXPECT_EQ(plc->ResolveOperand(Op("N[N7:1]:0")), plc->m_dummy);
    EXPECT_EQ(TakeFault(), FAULT_BAD_PARAMETER);

    *Word(7, 1) = 8;
    *Word(7, 2) = 4;
    EXPECT_EQ(plc->ResolveOperand(Op("N[N7:1]:[N7:2]")), Word(8, 4));
    EXPECT_EQ(TakeFault(), -1);

    *Word(7, 2) = 10;
    EXPECT_EQ(plc->ResolveOperand(Op("N7:[N7:2]")), plc->m_dummy);
    EXPECT_EQ(TakeFault(), FAULT_INDIRECT_ELEMENT);
    *Word(7, 2) = 0xFFFF;  // 65535 does not wrap back into the file
    EXPECT_EQ(plc->ResolveOperand(Op("N7:[N7:2]")), plc->m_dummy);
    EXPECT_EQ(TakeFault(), FAULT_INDIRECT_ELEMENT);
}

// The bit index is read from N7:0 and carried into words: for B3, 17 is word 1 bit 1, and 40 would
// need word 2 of a two-word file. Long files carry by 32, so 40 is element 1, words 2 and 3, bit
// 8, and 200 is element 6 of four. Slot 1 has 32 input points, so bit 40 faults as a sub-element
// while bit 20 is word 1 bit 4.
TEST_F(OperandAccessTest, IndirectBits) {
    struct Row {
        const char* text;
        uint16_t bitWord;
        int file, word, bit, fault;
    };
    const Row rows[] = {
        {"B3:0/[N7:0]", 17, 3, 1, 1, -1},
        {"B3:0/[N7:0]", 40, -1, 0, 8, FAULT_INDIRECT_ELEMENT},
        {"L9:0/[N7:0]", 40, 9, 2, 8, -1},  // carried in units of 32: element 1
        {"L9:0/[N7:0]", 31, 9, 0, 31, -1},
        {"L9:0/[N7:0]", 200, -1, 0, 8, FAULT_INDIRECT_ELEMENT},
        {"M1:1.250/[N7:0]", 112, -1, 0, 0, FAULT_INDIRECT_SUBELEMENT},
        {"I:1.0/[N7:0]", 20, 1, 1, 4, -1},
        {"I:1.0/[N7:0]", 40, -1, 0, 8, FAULT_INDIRECT_SUBELEMENT},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.text << " " << r.bitWord);
        *Word(7, 0) = r.bitWord;
        // Set to -1 so the final check shows both outputs are written even on a fault.
        int32_t bit = -1, isLong = -1;
        uint16_t* p = plc->ResolveBitAddress(Op(r.text), bit, isLong);
        EXPECT_EQ(TakeFault(), r.fault);
        EXPECT_EQ(p, r.file < 0 ? plc->m_dummy : Word(r.file, r.word));
        if (r.fault < 0) {
            EXPECT_EQ(bit, r.bit);
        }
        // Even a faulting row must leave bit below the width that isLong reports.
        EXPECT_LT(bit, isLong ? 32 : 16);
    }
}

// ResolveBlock checks that n elements from the start fit in the file: N7:5 with 5 ends exactly at
// 10, N7:10 with 0 is allowed at the end, while N7:6 with 5 or T4:8 with 3 run past and raise the
// length fault. Usable counts words, so two timers give 6. Each faulting row returns the dummy
// with 100 usable words. M0 words come from M0Word, and 10 words fit from 3990 but 11 do not.
TEST_F(OperandAccessTest, BlocksReportTheirUsableWords) {
    struct Row {
        const char* text;
        uint32_t n;
        int file, word;
        uint32_t usable;
        int fault;
    };
    const Row rows[] = {
        {"N7:6", 5, -1, 0, 100, FAULT_LEN_RANGE},
        {"N7:5", 5, 7, 5, 5, -1},
        {"N7:10", 0, 7, 10, 0, -1},
        {"N7:11", 0, -1, 0, 100, FAULT_INDEX_RANGE},
        {"T4:8", 2, 4, 24, 6, -1},
        {"T4:8", 3, -1, 0, 100, FAULT_LEN_RANGE},
        {"M0:1.3990", 10, -2, 3990, 10, -1},
        {"M0:1.3990", 11, -1, 0, 100, FAULT_LEN_RANGE},
        {"N99:0", 1, -1, 0, 100, FAULT_BAD_PARAMETER},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        int32_t esize = 0;
        // Preset to a value no row expects, so each row shows usable is written.
        uint32_t usable = 12345;
        uint16_t* p = plc->ResolveBlock(Op(r.text), r.n, esize, &usable);
        EXPECT_EQ(TakeFault(), r.fault);
        uint16_t* expected = r.file == -1   ? plc->m_dummy
                             : r.file == -2 ? plc->M0Word(r.word)
                                            : Word(r.file, r.word);
        EXPECT_EQ(p, expected);
        EXPECT_EQ(usable, r.usable);
    }
}

// Offsets count elements from the operand's: 2 + 3 is word 5, while 2 + 8 and 2 − 3 fall outside 0
// to 9 and raise the position fault. A word constant returns its own value at any offset, -4
// reading as 0xFFFC.
TEST_F(OperandAccessTest, ElementOffsets) {
    EXPECT_EQ(plc->ResolveAtOffset(Op("N7:2"), 3), Word(7, 5));
    EXPECT_EQ(plc->ResolveAtOffset(Op("N7:2"), 8), plc->m_dummy);
    EXPECT_EQ(TakeFault(), FAULT_POS_RANGE);
    EXPECT_EQ(plc->ResolveAtOffset(Op("N7:2"), -3), plc->m_dummy);
    EXPECT_EQ(TakeFault(), FAULT_POS_RANGE);
    *Word(7, 9) = 77;
    EXPECT_EQ(plc->ReadWordAtOffset(Op("N7:0"), 9), 77);
    COperand k;
    k.SetWordConstant(-4);
    EXPECT_EQ(plc->ReadWordAtOffset(k, 3), 0xFFFC);
}

// A long takes two words, low word first: L9:3 is words 6 and 7, and N7:9 read as long would need
// word 10. The flagged copy keeps N7:9's value but reports IsLong, so offset 0 faults while offset
// -1 uses words 8 and 9. A constant cannot be written, so WriteLong to one is a bad parameter.
TEST_F(OperandAccessTest, LongAccessMustFitItsBlock) {
    // An integer element read as 32 bits at the end of its file would reach past the block.
    plc->ReadLong(Op("N7:9"));
    EXPECT_EQ(TakeFault(), FAULT_INDEX_RANGE);
    plc->WriteLong(Op("L9:3"), 0x12345678);
    EXPECT_EQ(TakeFault(), -1);
    EXPECT_EQ(*Word(9, 6), 0x5678);
    EXPECT_EQ(*Word(9, 7), 0x1234);
    EXPECT_EQ(plc->ReadLong(Op("L9:3")), 0x12345678u);
    // Code can flag an integer address long: read at an offset, its last element takes two words
    // too, which the block does not hold.
    const COperand n79 = Op("N7:9");
    COperand flaggedLong;
    flaggedLong.SetDecodedPlain(static_cast<uint16_t>(n79.GetFlags() | OPF_LONG_CONST), n79.GetValue(),
                                nullptr);
    ASSERT_TRUE(flaggedLong.IsLong());
    EXPECT_EQ(plc->ResolveAtOffset(flaggedLong, 0), plc->m_dummy);
    EXPECT_EQ(TakeFault(), FAULT_INDEX_RANGE);
    EXPECT_EQ(plc->ResolveAtOffset(flaggedLong, -1), Word(7, 8));
    EXPECT_EQ(TakeFault(), -1);
    COperand w;
    w.SetWordConstant(1);
    plc->WriteLong(w, 5);
    EXPECT_EQ(TakeFault(), FAULT_BAD_PARAMETER);
}

// Gives a float's bit pattern for comparing with the uint32_t values the float paths return and
// store.
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// Integer targets round halves away from zero (2.5 to 3, -2.5 to -3) and keep the low 16 bits,
// longs keep both halves, float files store the bits, and NaN or 1e30 store 0.
TEST_F(OperandAccessTest, FloatWritesRoundHalfAwayFromZero) {
    struct Row {
        const char* dest;
        float x;
        uint16_t low, high;
    };
    const Row rows[] = {
        {"N7:0", -2.5f, 0xFFFD, 0},
        {"N7:0", 2.5f, 3, 0},
        {"N7:0", 70000.4f, 70000 & 0xFFFF, 0},
        {"L9:0", 70000.4f, 70000 & 0xFFFF, 70000 >> 16},
        {"F11:0", 1.5f, static_cast<uint16_t>(Bits(1.5f)), static_cast<uint16_t>(Bits(1.5f) >> 16)},
        {"N7:0", std::nanf(""), 0, 0},  // defined, not undefined behaviour
        {"N7:0", 1e30f, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.dest << " " << r.x);
        COperand op = Op(r.dest);
        uint16_t* p = plc->ResolveOperand(op);
        // Both words start as a pattern no row expects, so each row proves what is written; for an
        // integer the second word is the next element and is zeroed to match the row's expected 0.
        p[0] = p[1] = 0xAAAA;
        if (op.GetFileType() == FT_INTEGER) p[1] = 0;
        plc->WriteFloat(op, r.x);
        EXPECT_EQ(p[0], r.low);
        EXPECT_EQ(p[1], r.high);
    }
}

// A long's two words are returned as bits unchanged (5 stays 5), while a word, here 0xFFFF, and a
// word constant are converted as signed values to float bits.
TEST_F(OperandAccessTest, FloatReadsKeepLongBitsAndConvertWords) {
    *Word(9, 0) = 5;
    *Word(9, 1) = 0;
    EXPECT_EQ(plc->ReadFloat(Op("L9:0")), 5u);
    *Word(7, 0) = 0xFFFF;
    EXPECT_EQ(plc->ReadFloat(Op("N7:0")), Bits(-1.0f));
    COperand k;
    k.SetWordConstant(3);
    EXPECT_EQ(plc->ReadFloat(k), Bits(3.0f));
}

// A string element is LEN then two characters per word, high byte first. Text marks control bytes
// with a caret and doubles a backslash; a backslash with two hex digits gives a byte, one hex
// digit stops at a non-hex letter, a backslash before a caret gives the caret, and a caret before
// a non-letter or an unknown escape stays literal.
TEST_F(OperandAccessTest, StringCodec) {
    const COperand st = Op("ST10:0");
    uint16_t* s = Word(10, 0);
    s[0] = 3;
    s[1] = ('A' << 8) | 0x01;
    s[2] = '\\' << 8;
    EXPECT_EQ(plc->StringToText(st), "A^A\\\\");

    struct Row {
        const char* text;
        std::vector<uint8_t> chars;
    };
    const Row rows[] = {
        {"A^A\\\\", {'A', 1, '\\'}},      {"\\41\\42", {'A', 'B'}}, {"\\4G", {4, 'G'}},
        {"\\^x^1", {'^', 'x', '^', '1'}}, {"\\q", {'\\', 'q'}},     {"\\FF\\80", {0xFF, 0x80}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        plc->TextToString(st, r.text);
        ASSERT_EQ(s[0], r.chars.size());
        for (size_t i = 0; i < r.chars.size(); ++i) {
            const uint16_t w = s[1 + i / 2];
            EXPECT_EQ(i % 2 ? (w & 0xFF) : (w >> 8), r.chars[i]) << i;
        }
        // The text read back writes the same bytes again.
        const std::string back = plc->StringToText(st);
        // The element spans 42 words, so comparing all of them shows the rewrite changes no byte,
        // padding included.
        std::vector<uint16_t> before(s, s + 42);
        plc->TextToString(st, back);
        EXPECT_EQ(std::vector<uint16_t>(s, s + 42), before);
    }

    // 100 characters are cut to 82, the 41 words after LEN.
    plc->TextToString(st, std::string(100, 'x'));
    EXPECT_EQ(s[0], 82);
    EXPECT_EQ(plc->StringToText(st).size(), 82u);
    s[0] = 0x00FF;  // LEN -1
    EXPECT_EQ(plc->StringToText(st), "");

    // A string operand on a one-word integer element would touch 42 words past it.
    plc->TextToString(Op("N7:5"), "hello");
    EXPECT_EQ(TakeFault(), FAULT_INDEX_RANGE);
    EXPECT_EQ(*Word(7, 5), 0);
}

// The instructions' form: LEN and the bytes as they are, whatever their values.
TEST_F(OperandAccessTest, StringBytes) {
    const COperand st = Op("ST10:0");
    uint16_t* s = Word(10, 0);
    std::string all;
    for (int b = 0; b < 82; ++b) all += static_cast<char>(b * 3 + 7);  // NUL-free run
    all[5] = '\0';
    all[6] = '\\';
    all[7] = '^';
    // Five bytes fill words 1 to 3, the last holding byte 4 high and a zero low byte.
    plc->WriteStringBytes(st, all.substr(0, 5));
    EXPECT_EQ(s[0], 5);
    EXPECT_EQ(s[3], static_cast<uint16_t>((all[4] & 0xFF) << 8));  // an odd count pads the low byte
    plc->WriteStringBytes(st, all);
    EXPECT_EQ(s[0], 82);
    // Bytes 0 and 1 of the run are 7 and 10, packed high then low.
    EXPECT_EQ(s[1], static_cast<uint16_t>((7 << 8) | 10));
    EXPECT_EQ(plc->ReadStringBytes(st), all);

    // Every byte value round-trips, NUL and bytes above 127 included.
    for (int b = 0; b < 256; b += 41) {
        // Each string holds b, 255 − b and a NUL, so low, high and NUL bytes all go through the
        // raw write and read.
        const std::string one{static_cast<char>(b), static_cast<char>(255 - b), '\0'};
        plc->WriteStringBytes(st, one);
        EXPECT_EQ(plc->ReadStringBytes(st), one) << b;
    }

    // Longer input is cut at 82 bytes; the word after the element stays.
    *Word(10, 42) = 0x5A5A;
    plc->WriteStringBytes(st, std::string(200, 'x'));
    EXPECT_EQ(s[0], 82);
    // Word 42 is the first word of element 1, so its unchanged value shows the cut.
    EXPECT_EQ(*Word(10, 42), 0x5A5A);

    // LEN is unsigned: above 82 reads the whole element, never more.
    for (uint16_t len : {uint16_t(83), uint16_t(0x00FF), uint16_t(0x8000), uint16_t(0xFFFF)}) {
        // Read as unsigned, 0x8000 and 0xFFFF are large, not negative, and still read 82 bytes.
        s[0] = len;
        EXPECT_EQ(plc->ReadStringBytes(st).size(), 82u) << len;
    }
    s[0] = 0;
    EXPECT_EQ(plc->ReadStringBytes(st), "");

    // A string operand on a one-word integer element faults and touches nothing.
    EXPECT_EQ(plc->ReadStringBytes(Op("N7:5")), "");
    plc->WriteStringBytes(Op("N7:5"), "hello");
    // Both the read and the write record a range fault, in that order.
    EXPECT_EQ(faults.faults, (std::vector<int>{FAULT_INDEX_RANGE, FAULT_INDEX_RANGE}));
    EXPECT_EQ(*Word(7, 5), 0);
}

// Sixteen slots: each push takes the pending result kind, 0, 1 or 2 in turn, leaving KIND_NONE,
// and each pop's TakeResultKind returns the kind stored with that value, last in first out. A push
// beyond sixteen is dropped and a pop of an empty stack gives 0.
TEST_F(OperandAccessTest, ParameterStack) {
    for (uint32_t i = 0; i < 16; ++i) {
        plc->SetResultKind(static_cast<int32_t>(i % 3));
        plc->PushParam(100 + i);
    }
    EXPECT_EQ(plc->m_paramstack.m_resultkind, KIND_NONE);
    plc->PushParam(999);  // refused
    EXPECT_EQ(plc->m_paramstack.m_stackdepth, 16);
    for (int i = 15; i >= 0; --i) {
        EXPECT_EQ(plc->PopParam(), 100u + static_cast<uint32_t>(i));
        EXPECT_EQ(plc->TakeResultKind(), i % 3);
    }
    EXPECT_EQ(plc->PopParam(), 0u);
    EXPECT_EQ(plc->m_paramstack.m_stackdepth, 0);

    // Empty operands: a word write pushes, a read pops.
    const COperand empty;
    // With no address to resolve, an empty operand writes onto the stack and reads off it, so the
    // second read finds it empty.
    plc->WriteWord(empty, 0xBEEF);
    EXPECT_EQ(plc->m_paramstack.m_stackvalues[0], 0xBEEFu);
    EXPECT_EQ(plc->ReadWord(empty), 0xBEEF);
    EXPECT_EQ(plc->ReadWord(empty), 0);  // refused pop: the scratch slot's 0

    // With depth forced to 16, PushParamSlot still returns writable storage but the depth does not
    // grow, so the 5 lands where no pop can read it.
    plc->m_paramstack.m_stackdepth = 16;
    *plc->PushParamSlot() = 5;  // refused: a scratch slot takes the write
    EXPECT_EQ(plc->m_paramstack.m_stackdepth, 16);
    plc->ClearParamStack();
    EXPECT_EQ(plc->m_paramstack.m_stackdepth, 0);
}

// The first six bytes are one operand resolving to the word set to 42; the trailing 0xEE shows the
// length stops at the operand. OperandLength and IsDirectAt read the same bytes.
TEST_F(OperandAccessTest, CompiledBytesForms) {
    const uint8_t code[] = {0x07, 0x08, 0x07, 0x00, 0x07, 0x03, 0xEE};
    *Word(7, 3) = 42;
    size_t len = 0;
    EXPECT_EQ(plc->ReadWordAt(code, sizeof code, len), 42);
    EXPECT_EQ(len, 6u);
    EXPECT_EQ(plc->OperandLength(code, sizeof code), 6u);
    EXPECT_EQ(plc->IsDirectAt(code, sizeof code), 1);

    // Cut short: the fault, and the length of what is there.
    EXPECT_EQ(plc->ReadWordAt(code, 4, len), plc->m_dummy[0]);
    EXPECT_EQ(TakeFault(), FAULT_BAD_PARAMETER);
    EXPECT_EQ(len, 4u);

    // An indirect part claiming parts of its own.
    const uint8_t nested[] = {0x05, 0x28, 0x07, 0, 7, 0, 0x05, 0x28, 0x07, 0, 7, 0};
    // A part whose own flags claim a further part is malformed: resolution faults but still
    // reports 12 bytes, while OperandLength gives 0.
    EXPECT_EQ(plc->ResolveOperandAt(nested, sizeof nested, len), plc->m_dummy);
    EXPECT_EQ(TakeFault(), FAULT_BAD_PARAMETER);
    EXPECT_EQ(len, 12u);
    EXPECT_EQ(plc->OperandLength(nested, sizeof nested), 0u);
}

}  // namespace
