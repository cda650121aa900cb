/*
 * Exercises CAddress, which parses address text into one of three kinds of record: a numeric
 * constant, a label, or a data address with file, element, sub-element and bit, plus indexed,
 * pattern and bracketed indirect parts. Parse returns 1 or 0 and leaves a message that ErrorText
 * or GetErrorText reads back, and the accessors then read the record. CreateOperand validates a
 * parsed record and returns an operand whose CompiledLength and Encode give its compiled bytes,
 * and COperand::Decode reads such bytes back. Every test runs inside the fixture, so a
 * CStructHolder exists while records are parsed and built.
 */
#include "image/address.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/operand.h"
#include "image/struct_dict.h"

using namespace image;

namespace {

using Bytes = std::vector<uint8_t>;

class AddressTest : public ::testing::Test {
protected:
    CStructHolder dict;  // made current before any record
};

// ---- constants ----

TEST_F(AddressTest, Constants) {
    // The kind picks which Is...Constant check and getter apply to a row. NoValue covers text that
    // parses yet yields no constant kind.
    enum Kind { Short, Long, Float, NoValue };
    struct Row {
        const char* text;
        Kind kind;
        double value;
    };
    // The boundaries are traced here. 32767 still fits 16 bits, but 32768 becomes a long, and
    // 2147483648, beyond 32 bits, becomes a float. A D suffix forces a whole decimal, so "1.5D"
    // gives 1. "0FFFFH" is 65535, which fits 16 bits and reads back as the short -1, while
    // "10000H" is 65536 and needs a long. Suffixes match in either case, "E5" is a float 0 rather
    // than hex, and trailing blanks are ignored.
    const Row rows[] = {
        {"32767", Short, 32767},
        {"32768", Long, 32768},
        {"-32768", Short, -32768},
        {"-32769", Long, -32769},
        {"2147483648", Float, 2147483648.0},
        {"1E5", Float, 100000},
        {"1.5", Float, 1.5},
        {"12D", Short, 12},
        {"1.5D", Short, 1},
        {"0FFFFH", Short, -1},
        {"10000H", Long, 65536},
        {"101B", Short, 5},
        {"17O", Short, 15},
        {"FFH", Short, 255},
        {"0ffh", Short, 255},
        {"E5", Float, 0},
        {"1E50", NoValue, 0},
        {"100   ", Short, 100},
        {"123456789012345678901234567890", Float, 1.2345678901234568e29},
        {"FFFFFFFFFFH", Long, -1},  // an overflowing conversion gives all ones
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        CAddress a;
        // ASSERT_EQ inside the loop returns from the whole test on failure, so later rows go
        // unchecked until this one parses.
        ASSERT_EQ(a.Parse(r.text), 1);
        EXPECT_FALSE(a.IsAddress());
        switch (r.kind) {
            case Short:
                ASSERT_TRUE(a.IsShortConstant());
                // The double from the table is narrowed to the getter's type, so the -1 and -32768
                // rows compare as 16-bit values.
                EXPECT_EQ(a.GetShort(), static_cast<int16_t>(r.value));
                break;
            case Long:
                ASSERT_TRUE(a.IsLongConstant());
                EXPECT_EQ(a.GetLong(), static_cast<int32_t>(r.value));
                break;
            case Float:
                ASSERT_TRUE(a.IsFloatConstant());
                // EXPECT_FLOAT_EQ allows a few units in the last place. The 30-digit row needs
                // this because it has no exact float.
                EXPECT_FLOAT_EQ(a.GetFloat(), static_cast<float>(r.value));
                break;
            case NoValue:
                // "1E50" lies past the float range: Parse still returns 1 but records no constant
                // kind.
                EXPECT_EQ(a.GetConstantKind(), 0);
                break;
        }
    }
}

TEST_F(AddressTest, TextsThatAreNoConstant) {
    struct Row {
        const char* text;
        const char* error;
    };
    // Each text returns 0 with no constant kind, and the message shows which path refused it. A
    // leading sign, an octal suffix on the digit 8 and a bare H get the file-type message, and "D"
    // gets the direct-file-number one. "B3" and the empty text fail with no message at all.
    const Row rows[] = {
        {"+5", "Invalid File Type Specified"}, {"8O", "Invalid File Type Specified"},
        {"H", "Invalid File Type Specified"},  {"B3", ""},
        {"D", "Invalid Direct File Number"},   {"", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        CAddress a;
        EXPECT_EQ(a.Parse(r.text), 0);
        EXPECT_EQ(a.GetConstantKind(), 0);
        EXPECT_EQ(a.ErrorText(), r.error);
    }
}

TEST_F(AddressTest, OptionsForceTheRadix) {
    struct Row {
        int32_t radix;
        const char* text;
        bool isLong;
        int32_t value;
    };
    // Radix 1 reads "10" as 16, 2 reads binary and 3 reads octal, while 5 gives a long. Radix 6
    // packs the two characters of "AB" into one word, 0x41 high and 0x42 low. An explicit suffix
    // still wins: "17O" under radix 1 gives 15.
    const Row rows[] = {{1, "10", false, 16}, {2, "101", false, 5},  {3, "17", false, 15},
                        {5, "7", true, 7},    {1, "17O", false, 15}, {6, "AB", false, 0x4142}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        CAddrOptions o;
        o.m_radix = r.radix;
        CAddress a;
        ASSERT_EQ(a.Parse(r.text, &o), 1);
        // Both branches of each conditional promote to int, so a short result is compared with the
        // table value cut to 16 bits.
        EXPECT_EQ(r.isLong ? a.GetLong() : a.GetShort(), r.isLong ? r.value : static_cast<int16_t>(r.value));
    }
}

// ---- labels ----

TEST_F(AddressTest, Labels) {
    struct Row {
        const char* text;
        int32_t kind, file, element;
    };
    // U labels have kind 2 and V labels kind 1, with ':' or ';' before the element and either
    // letter case. Q and X give kind 3, and only Q2 records a file number. A trailing "/3" or
    // member part leaves the element as parsed.
    const Row rows[] = {{"U:5", 2, -1, 5}, {"U;5", 2, -1, 5},   {"V:5", 1, -1, 5},      {"v;5", 1, -1, 5},
                        {"Q2:5", 3, 2, 5}, {"U:5/3", 2, -1, 5}, {"X7:0.CQ/3", 3, -1, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        CAddress a;
        ASSERT_EQ(a.Parse(r.text), 1);
        EXPECT_TRUE(a.IsLabel());
        EXPECT_EQ(a.GetLabelKind(), r.kind);
        EXPECT_EQ(a.GetFileNumber(), r.file);
        EXPECT_EQ(a.GetElement(), r.element);
    }
}

// ---- data addresses ----

TEST_F(AddressTest, Addresses) {
    struct Row {
        const char* text;
        int32_t type, file, element, sub, bit;
    };
    // With no element, "B3/21" splits bit 21 into element 21/16 = 1 and bit 21%16 = 5, and "_"
    // acts like "/". "I:1.2/35" adds 35/16 = 2 to sub-element 2, giving 4, and keeps bit 35%16 =
    // 3. ACC is sub 2, and DN is sub 0 bit 13 after either "/" or ".". A missing file number takes
    // the type's default file, such as N 7, T 4, S 2 or I 1. On an integer file "." and ";"
    // separate a bit, and an oversized element saturates at 0x7FFFFFFF.
    const Row rows[] = {
        {"N7:5/3", 7, 7, 5, -1, 3},
        {"n7:0/3", 7, 7, 0, -1, 3},
        {"T4:0.ACC", 4, 4, 0, 2, -1},
        {"t4:0.acc", 4, 4, 0, 2, -1},
        {"T4:0/DN", 4, 4, 0, 0, 13},
        {"T4:0.DN", 4, 4, 0, 0, 13},
        {"T4:0.1", 4, 4, 0, 1, -1},
        {"T4:0.7", 4, 4, 0, 7, -1},
        {"T4:0/5", 4, 4, 0, -1, 5},
        {"T4:0.1/5", 4, 4, 0, 1, 5},
        {"ST10:0.DATA[3]", 14, 10, 0, 4, -1},
        {"C5:1/CU", 5, 5, 1, 0, 15},
        {"B3/21", 3, 3, 1, -1, 5},
        {"B3_21", 3, 3, 1, -1, 5},
        {"B3:1/5", 3, 3, 1, -1, 5},
        {"B3/5:7", 3, 3, 0, -1, 5},
        {"I:1.2/35", 1, 1, 1, 4, 3},
        {"I:1/17", 1, 1, 1, 1, 1},
        {"I:3", 1, 1, 3, 0, -1},
        {"I/5", 1, 1, 5, 0, -1},
        {"N:5", 7, 7, 5, -1, -1},
        {"T:0", 4, 4, 0, -1, -1},
        {"O5:0", 0, 0, 0, 0, -1},
        {"S:24", 2, 2, 24, -1, -1},
        {"HSC:0", 17, 0, 0, -1, -1},
        {"M0:1.5/2", 13, 0, 1, 5, 2},
        {"M1:2.300", 12, 1, 2, 300, -1},
        {"N7/5", 7, 7, 5, -1, -1},
        {"N7//5", 7, 7, 0, -1, 5},
        {"N7:0.5", 7, 7, 0, -1, 5},
        {"N7:0;5", 7, 7, 0, -1, 5},
        {"N7:0/1x2", 7, 7, 0, -1, 12},
        {"L9:0/31", 16, 9, 0, -1, 31},
        {"N7:5   ", 7, 7, 5, -1, -1},
        {"N7:99999999999999", 7, 7, 0x7FFFFFFF, -1, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        CAddress a;
        // The streamed message is printed only when this row's parse fails.
        ASSERT_EQ(a.Parse(r.text), 1) << a.ErrorText();
        EXPECT_TRUE(a.IsAddress());
        EXPECT_EQ(a.GetType(), r.type);
        EXPECT_EQ(a.GetFileNumber(), r.file);
        EXPECT_EQ(a.GetElement(), r.element);
        EXPECT_EQ(a.GetSubElement(), r.sub);
        EXPECT_EQ(a.GetBit(), r.bit);
    }
}

TEST_F(AddressTest, IndexedFlagAndPatterns) {
    CAddress a;
    // A leading "#" sets the indexed flag and leaves the rest parsed as a normal address.
    ASSERT_EQ(a.Parse("#N7:0"), 1);
    EXPECT_TRUE(a.IsIndexed());

    struct Row {
        const char* text;
        int32_t mode;
        const char* pattern;
    };
    // "?" gives element pattern mode 1 and "*" gives mode 2. Leading zeros are dropped from the
    // kept text, so "00?5" keeps "?5" and "0?" keeps "?".
    const Row rows[] = {{"N7:1?", 1, "1?"}, {"N7:0?", 1, "?"}, {"N7:*", 2, "*"}, {"N7:00?5", 1, "?5"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        CAddress p;
        ASSERT_EQ(p.Parse(r.text), 1);
        EXPECT_TRUE(p.HasPattern());
        EXPECT_EQ(p.GetElementPattern(), r.mode);
        EXPECT_EQ(p.GetElementPatternText(), r.pattern);
    }
    CAddress f;
    // A "*" in the file position sets the file pattern instead of the element one.
    ASSERT_EQ(f.Parse("N*:0"), 1);
    EXPECT_EQ(f.GetFilePattern(), 2);
}

TEST_F(AddressTest, IndirectParts) {
    CAddress a;
    // A bracketed address in the file position becomes a child record. The outer file number then
    // reads 0, while the child keeps its own element.
    ASSERT_EQ(a.Parse("N[N7:0]:5"), 1);
    ASSERT_NE(a.GetFileChild(), nullptr);
    EXPECT_EQ(a.GetFileNumber(), 0);
    EXPECT_EQ(a.GetElement(), 5);
    EXPECT_EQ(a.GetFileChild()->GetElement(), 0);

    CAddress b;
    // Element and bit may each be indirect in one address, and either child makes HasIndirect
    // true.
    ASSERT_EQ(b.Parse("N7:[N7:1]/[B3:0]"), 1);
    EXPECT_NE(b.GetElementChild(), nullptr);
    EXPECT_NE(b.GetBitChild(), nullptr);
    EXPECT_TRUE(b.HasIndirect());

    CAddress c;
    ASSERT_EQ(c.Parse("N7:0/[N7:1"), 1);  // an open bit bracket runs to the end
    EXPECT_EQ(c.GetBitChild()->GetElement(), 1);
}

TEST_F(AddressTest, FailuresAndTheirMessages) {
    struct Row {
        const char* text;
        const char* error;
    };
    // Parse refuses each of these with the given message, and "B3" and "N7" lack an element and
    // fail silently. The BHI rows show that a CN member needs an index: a missing index, an index
    // of 4 and a non-number all get the same range message. An unclosed bracket in file or element
    // position fails, unlike in the bit position, and a bracket nested inside a bit index is
    // refused.
    const Row rows[] = {
        {" N7:0", "Invalid File Type Specified"},
        {"#", "Invalid File Type Specified"},
        {"XYZ", "Invalid File Type Specified"},
        {"N7:0/", "Invalid Bit Number"},
        {"N7:0/5.", "Invalid Bit Number"},
        {"N7:0x", "Invalid Direct File Offset"},
        {"B3_1_5", "Invalid Direct File Offset"},
        {"T4:0.XYZ", "Syntax error when parsing subelement in -> XYZ"},
        {"T4:0.ACC[2]", "Member ACC is not an Array!"},
        {"BHI:0.CN", "Invalid Array Index on CN - valid range = 0 to 3!"},
        {"BHI:0.CN[4]", "Invalid Array Index on CN - valid range = 0 to 3!"},
        {"BHI:0.CN[x]", "Invalid Array Index on CN - valid range = 0 to 3!"},
        {"T4:0.1.DN", "Invalid sub-member specified!"},
        {"I:1/", "Invalid sub-member specified!"},
        {"N[N7:0:5", "Invalid Direct File Number"},
        {"N7:[N7:1", "Invalid Direct File Offset"},
        {"N7:[5]", "Invalid Direct File Offset"},
        {"N7:[]", "Invalid Direct File Offset"},
        {"N7:0/[N7:[N7:1]]", "Invalid Bit Number"},
        {"N7:0/[N7:1]x", "Invalid Bit Number"},
        {"B3", ""},
        {"N7", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        CAddress a;
        EXPECT_EQ(a.Parse(r.text), 0);
        std::string err;
        // GetErrorText fills the caller's string with the same text ErrorText returns.
        a.GetErrorText(err);
        EXPECT_EQ(err, r.error);
    }
}

TEST_F(AddressTest, BracketNestingAndLongTextsAreCapped) {
    std::string deep = "N7:0";
    // Six wrappings give seven nested levels, which Parse already refuses. The later texts check
    // that 20000 brackets, whether closed or left open, are refused as well.
    for (int i = 0; i < 6; ++i) deep = "N7:[" + deep + "]";
    CAddress a;
    EXPECT_EQ(a.Parse(deep), 0);

    CAddress b;
    EXPECT_EQ(b.Parse("N7:" + std::string(20000, '[') + "N7:0" + std::string(20000, ']')), 0);
    CAddress c;
    EXPECT_EQ(c.Parse("T4:0.ACC" + std::string(20000, '[')), 0);
    CAddress d;
    EXPECT_EQ(d.Parse("N7:0/" + std::string(5000, '9')), 1);  // saturated, refused when built
    std::string err;
    EXPECT_EQ(d.CreateOperand(err), nullptr);
}

// ---- validation and build ----

Bytes Build(const char* text, std::string* error = nullptr) {
    // Build parses, builds and encodes one text and returns the bytes, or an empty vector when
    // CreateOperand gives null. err starts as the caller's text so that a test can see whether
    // CreateOperand wrote it.
    CAddress a;
    EXPECT_EQ(a.Parse(text), 1) << text << ": " << a.ErrorText();
    std::string err = error ? *error : std::string();
    auto op = a.CreateOperand(err);
    if (error) *error = err;
    if (!op) return {};
    Bytes b(op->CompiledLength());
    // Encode must report exactly CompiledLength bytes, the size of the buffer handed to it.
    EXPECT_EQ(op->Encode(b.data(), b.size()), b.size()) << text;
    return b;
}

TEST_F(AddressTest, BuildsCompiledBytes) {
    struct Row {
        const char* text;
        Bytes bytes;
    };
    // Direct addresses, constants and labels give six bytes, and the three indirect rows give
    // twelve. "T4:0/DN" and "T4:0.DN" encode alike, as do "U:5" and "Q2:5", so neither the
    // separator nor the label kind shows in the bytes.
    const Row rows[] = {
        {"B3:0/5", {0x17, 0x08, 0x53, 0x00, 0x03, 0x00}},
        {"T4:0/DN", {0x17, 0x08, 0xD4, 0x00, 0x04, 0x00}},
        {"T4:0.DN", {0x17, 0x08, 0xD4, 0x00, 0x04, 0x00}},
        {"T4:0.0", {0x07, 0x08, 0x04, 0x00, 0x04, 0x00}},
        {"T4:0.ACC", {0x0F, 0x08, 0x04, 0x02, 0x04, 0x00}},
        {"N7:0/20", {0x17, 0x08, 0x47, 0x00, 0x07, 0x01}},
        {"I:0/300", {0x1F, 0x08, 0xC1, 0x12, 0x01, 0x00}},
        {"I:31", {0x0F, 0x08, 0x01, 0x00, 0x01, 0x1F}},
        {"L9:0/31", {0x97, 0x00, 0xD0, 0x07, 0x09, 0x00}},
        {"HSC:0", {0x85, 0x00, 0x11, 0x00, 0x00, 0x00}},
        {"CS2:0", {0x85, 0x00, 0x1C, 0x00, 0x02, 0x00}},
        {"M0:1.5/2", {0x1D, 0x08, 0x2D, 0x01, 0x05, 0x00}},
        {"#N7:0", {0x07, 0x88, 0x07, 0x00, 0x07, 0x00}},
        {"ST10:0.DATA[3]", {0x0F, 0x08, 0x0E, 0x04, 0x0A, 0x00}},
        {"100", {0x00, 0x02, 0x64, 0x00, 0x00, 0x00}},
        {"100000", {0x00, 0x01, 0xA0, 0x86, 0x01, 0x00}},
        {"1.5", {0x00, 0x04, 0x00, 0x00, 0xC0, 0x3F}},
        {"U:5", {0x00, 0x02, 0x05, 0x00, 0x00, 0x00}},
        {"Q2:5", {0x00, 0x02, 0x05, 0x00, 0x00, 0x00}},
        {"N7:[N7:1]", {0x03, 0x28, 0x07, 0x00, 0x07, 0x00, 0x07, 0x08, 0x07, 0x00, 0x07, 0x01}},
        {"N[N7:0]:5", {0x05, 0x48, 0x07, 0x00, 0x00, 0x05, 0x07, 0x08, 0x07, 0x00, 0x07, 0x00}},
        {"B3:0/[N7:2]", {0x47, 0x08, 0x03, 0x00, 0x03, 0x00, 0x07, 0x08, 0x07, 0x00, 0x07, 0x02}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const Bytes b = Build(r.text);
        EXPECT_EQ(b, r.bytes);
        // And back: the bytes decode to an operand that encodes to the same bytes.
        COperand op;
        // Decoding must consume every byte and re-encoding must reproduce them, so the compiled
        // form carries everything the operand holds.
        ASSERT_EQ(op.Decode(b.data(), b.size()), b.size());
        Bytes again(b.size());
        EXPECT_EQ(op.Encode(again.data(), again.size()), b.size());
        EXPECT_EQ(again, b);
    }
}

TEST_F(AddressTest, ValidationRefusals) {
    struct Row {
        const char* text;
        const char* error;
    };
    // All of these parse, and the refusal comes from CreateOperand. Against rows that build:
    // "L9:0/31" builds but "L9:0/32" does not, and "I:31" builds but "I:32" does not. "T4:0.0"
    // builds, while sub-elements 3 and 7 parse yet fail here.
    const Row rows[] = {
        {"N7:255/16", "File offset too large or negative"},
        {"N7:256", "Invalid Element value! - valid range = 0 to 255"},
        {"N256:0", "File number too large or negative"},
        {"HSC5:0", "File number too large or negative"},
        {"I:32", "Slot #  too large or negative"},
        {"M0:0", "Slot #  too large or negative"},
        {"I:0.256", "File offset too large or negative"},
        {"T4:0.3", "Invalid sub-member specified!"},
        {"T4:0.7", "Invalid sub-member specified!"},
        {"T4:0/20", "Invalid Bit Number"},
        {"L9:0/32", "Invalid Bit Number"},
        {"N7:[N7:300]", "Invalid Element value! - valid range = 0 to 255"},
        // Types that the operand form cannot store: PLS would become the output image.
        {"PLS10:0.HIP", "Invalid File Type Specified"},
        // A 32-bit member of a structure is not addressed bit by bit past 15.
        {"HSC:0.ACC/20", "Invalid Bit Number"},
        // One level of indirection only.
        {"N7:[N7:[N7:0]]", "Invalid Direct File Offset"},
        {"N[N[N7:0]:0]:0", "Invalid Direct File Number"},
        // The word number of a module file is a 16-bit field.
        {"M0:1.70000", "File offset too large or negative"},
        {"N7:0/99999", "File offset too large or negative"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // Seeding err with a marker shows that CreateOperand overwrote it with the message.
        std::string err = "unchanged";
        EXPECT_TRUE(Build(r.text, &err).empty());
        EXPECT_EQ(err, r.error);
    }
}

TEST_F(AddressTest, RecordsWithoutAValueBuildNothingSilently) {
    // Patterns, wildcards and a float with no value parse but build nothing. err keeps its marker,
    // because no message is written for them.
    for (const char* text : {"N7:1?", "N*:0", "1E50", "N7:0/*"}) {
        SCOPED_TRACE(text);
        std::string err = "unchanged";
        EXPECT_TRUE(Build(text, &err).empty());
        EXPECT_EQ(err, "unchanged");
    }
}

TEST_F(AddressTest, BuiltOperandReadsBack) {
    CAddress a;
    ASSERT_EQ(a.Parse("T4:0.ACC"), 1);
    std::string err;
    auto op = a.CreateOperand(err);
    ASSERT_NE(op, nullptr);
    EXPECT_TRUE(op->IsWordAddress());
    EXPECT_EQ(op->GetSubElement(true), 2);

    // The same CAddress is reused here. The second Parse keeps no sub-element from "T4:0.ACC", so
    // the bit form reads sub -1 and bit 13 and is not a word address.
    ASSERT_EQ(a.Parse("T4:0/DN"), 1);
    op = a.CreateOperand(err);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->GetSubElement(true), -1);
    EXPECT_EQ(op->GetBit(true), 13);
    EXPECT_FALSE(op->IsWordAddress());
}

}  // namespace
