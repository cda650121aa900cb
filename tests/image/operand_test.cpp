/*
 * Exercises COperand alone: decoding and encoding compiled bytes, the field setters and
 * predicates, copies and the ready-word pointer. A replacement global operator new counts heap
 * allocations, so a test can show that decoding a direct operand allocates nothing and each
 * indirect part allocates once. Malformed and truncated byte runs are copied into exactly sized
 * heap blocks so that a sanitizer catches any read past the end. Round trips through Encode must
 * give back the same bytes.
 */
#include "image/operand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "image/struct_dict.h"

using namespace image;

// Counts heap allocations, to show that decoding a direct operand makes none.
static std::atomic<long> g_allocations{0};
// Counts every allocation in the process, gtest's included, so tests compare the counter just
// before and after one call. A request of zero asks malloc for one byte so that a successful new
// never returns null.
void* operator new(std::size_t n) {
    ++g_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// The replacement new above takes its blocks from malloc, so free is their match (the compiler
// cannot see that the two replacements belong together).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// The sized form ignores the size, since malloc keeps track of it.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using Bytes = std::vector<uint8_t>;

// Allocates exactly CompiledLength bytes and requires Encode to fill them all, so a length
// mismatch fails here before the bytes are compared.
Bytes Encoded(const COperand& op) {
    Bytes b(op.CompiledLength());
    EXPECT_EQ(op.Encode(b.data(), b.size()), b.size());
    return b;
}

// A six-byte direct operand allocates nothing; the twelve-byte one with one indirect part
// allocates once.
TEST(OperandDecode, DirectOperandsAllocateNothingIndirectPartsOneEach) {
    const uint8_t direct[] = {0x17, 0x08, 0x53, 0x00, 0x03, 0x00};
    const uint8_t indirect[] = {0x03, 0x28, 0x07, 0x00, 0x07, 0x00, 0x07, 0x08, 0x07, 0x00, 0x07, 0x01};
    COperand op;
    long before = g_allocations;
    EXPECT_EQ(op.Decode(direct, sizeof direct), 6u);
    EXPECT_EQ(g_allocations - before, 0);
    before = g_allocations;
    EXPECT_EQ(op.Decode(indirect, sizeof indirect), 12u);
    EXPECT_EQ(g_allocations - before, 1);
}

TEST(OperandDecode, EmptyOperandIsSixZeroBytes) {
    const Bytes b(6, 0);
    COperand op;
    EXPECT_EQ(op.Decode(b.data(), b.size()), 6u);
    EXPECT_TRUE(op.IsEmpty());
    EXPECT_FALSE(op.IsDataAddress());
}

TEST(OperandDecode, NormalFormFields) {
    const Bytes b = {0x0F, 0x08, 0x07, 0x05, 0x07, 0x0A};
    COperand op;
    ASSERT_EQ(op.Decode(b.data(), b.size()), 6u);
    EXPECT_EQ(op.GetFileType(), 7);
    EXPECT_EQ(op.GetFileNumber(), 7);
    EXPECT_EQ(op.GetElement(), 10);
    EXPECT_EQ(op.GetSubElement(), 5);
    // GetBit(true) tells a missing bit (-1) apart from bit 0, which plain GetBit returns.
    EXPECT_EQ(op.GetBit(true), -1);
    EXPECT_EQ(op.GetBit(), 0);
    EXPECT_TRUE(op.IsDirectAddress());
}

// Eighteen bytes are a six-byte head and two six-byte parts; parts are kept by role, file then
// element, with no sub part, and re-encoding gives the same eighteen bytes.
TEST(OperandDecode, IndirectPartsFollowInOrder) {
    // File part N7:1, element part N7:2.
    const Bytes b = {0x01, 0x68, 0x07, 0, 0, 0, 0x07, 0x08, 0x07, 0, 7, 1, 0x07, 0x08, 0x07, 0, 7, 2};
    COperand op;
    ASSERT_EQ(op.Decode(b.data(), b.size()), 18u);
    ASSERT_NE(op.GetFileChild(), nullptr);
    ASSERT_NE(op.GetElementChild(), nullptr);
    EXPECT_EQ(op.GetFileChild()->GetElement(), 1);
    EXPECT_EQ(op.GetElementChild()->GetElement(), 2);
    EXPECT_EQ(op.GetSubChild(), nullptr);
    EXPECT_EQ(Encoded(op), b);
}

TEST(OperandDecode, BitPartAloneGivesTwelveBytes) {
    const Bytes b = {0x47, 0x08, 0x03, 0, 3, 0, 0x07, 0x08, 0x07, 0, 7, 0};
    COperand op;
    EXPECT_EQ(op.Decode(b.data(), b.size()), 12u);
    EXPECT_TRUE(op.HasBitChild());
    // CompiledUnits counts six-byte units: head plus bit part is 2.
    EXPECT_EQ(op.CompiledUnits(), 2);
}

// Each run is refused with 0, and the operand set to constant 5 beforehand is left empty, so a
// failed decode keeps no earlier value.
TEST(OperandDecode, MalformedFormsAreRefusedWithoutReadingPastTheBuffer) {
    struct Row {
        Bytes bytes;
        const char* label;
    };
    const Row rows[] = {
        {{}, "no bytes"},
        {{0x07, 0x08, 0x07, 0, 7}, "five bytes"},
        {{0x01, 0x68, 0x07, 0, 0, 0, 0x07, 0x08, 0x07, 0, 7, 1}, "second part cut off"},
        {{0x05, 0x28, 0x07, 0, 7, 0, 0x05, 0x28, 0x07, 0, 7, 0}, "part claims a part of its own"},
        {{0x41, 0x08, 0x07, 0, 7, 0, 0x41, 0x08, 0x07, 0, 7, 0, 0, 0, 0, 0, 0, 0},
         "bit part with a bit part"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        // Copy into an exactly sized heap block so that the sanitizer sees any overread.
        auto exact = std::make_unique<uint8_t[]>(r.bytes.size());
        std::copy(r.bytes.begin(), r.bytes.end(), exact.get());
        COperand op;
        op.SetWordConstant(5);
        EXPECT_EQ(op.Decode(exact.get(), r.bytes.size()), 0u);
        EXPECT_TRUE(op.IsEmpty());
    }
}

// Each prefix of the eighteen-byte sample is refused, yet ClaimedLength reads the total from the
// first two bytes once they are there, giving 18 for any cut of 2 bytes or more.
TEST(OperandDecode, EveryCutOfAValidSampleIsRefused) {
    const Bytes b = {0x01, 0x68, 0x07, 0, 0, 0, 0x07, 0x08, 0x07, 0, 7, 1, 0x07, 0x08, 0x07, 0, 7, 2};
    for (size_t n = 0; n < b.size(); ++n) {
        auto exact = std::make_unique<uint8_t[]>(n);
        std::copy(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n), exact.get());
        COperand op;
        EXPECT_EQ(op.Decode(exact.get(), n), 0u) << n;
        EXPECT_EQ(COperand::ClaimedLength(exact.get(), n), n < 2 ? 0u : 18u) << n;
    }
    // Flipping an indirect flag on claims one part more; a flag in a part makes it malformed.
    Bytes more = b;
    more[0] |= 0x40;  // a bit part, which is not there
    COperand op;
    EXPECT_EQ(op.Decode(more.data(), more.size()), 0u);
    more.resize(24, 0);
    // Padding with a zeroed fourth unit makes the claimed bit part present, so 24 bytes decode.
    EXPECT_EQ(op.Decode(more.data(), more.size()), 24u);
    Bytes inner = b;
    inner[7] |= 0x10;  // the file part claims a sub-element part
    EXPECT_EQ(op.Decode(inner.data(), inner.size()), 0u);
}

// HasFileNumber is true after decoding although the compiled flag is clear, and encoding must
// reproduce that clear flag.
TEST(OperandDecode, Type28KeepsItsFileNumberInMemoryOnly) {
    // Extended CS (type 28), file 2, element 3, flag 0x0002 clear in the compiled form.
    const Bytes b = {0x85, 0x00, 28, 0x00, 2, 3};
    COperand op;
    ASSERT_EQ(op.Decode(b.data(), b.size()), 6u);
    EXPECT_TRUE(op.HasFileNumber());
    EXPECT_EQ(op.GetFileNumber(true), 2);
    EXPECT_EQ(Encoded(op), b);
}

// The file number follows from the type passed, 13 giving 0 and 12 giving 1, and the sub-element
// holds word numbers as wide as 3000.
TEST(OperandFields, ModuleFilesImplyTheirFileAndCarryWideWordNumbers) {
    COperand m0, m1;
    m0.SetMFileAddress(13, 1, 3000, 2);
    m1.SetMFileAddress(12, 1, 300, -1);
    EXPECT_EQ(m0.GetFileNumber(), 0);
    EXPECT_EQ(m1.GetFileNumber(), 1);
    EXPECT_EQ(m0.GetSubElement(), 3000);
    EXPECT_EQ(m0.GetElement(), 1);
    EXPECT_EQ(m0.GetBit(), 2);
    EXPECT_TRUE(m0.IsMFile());
    EXPECT_EQ(m0.GetFlags(), 0x081D);
}

// Bits past the word width carry by form: 16-bit forms move 17 into the element (integer) or the
// sub-element word (input) as bit 1. Long forms carry only past 31, so 40 becomes element 1 bit 8.
// The extended type 17 carries 20 into the element as bit 4 while keeping sub-element 5.
TEST(OperandFields, SetBitCarriesByForm) {
    struct Row {
        int32_t type, element, sub;
        int32_t bit;
        int32_t eElement, eSub, eBit;
        const char* label;
    };
    const Row rows[] = {
        {7, 3, -1, 17, 4, 0, 1, "integer carries into the element"},
        {1, 2, 0, 17, 2, 1, 1, "input carries into the word"},
        {16, 0, -1, 17, 0, 0, 17, "long keeps bits up to 31"},
        {16, 0, -1, 40, 1, 0, 8, "long carries by 32"},
        {17, 0, 5, 20, 1, 5, 4, "extended form carries into the element"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        COperand op;
        // The file number is set to the type only to have a value; these rows check element, sub
        // and bit alone.
        op.SetAddress(r.type, r.type, r.element, r.sub, -1);
        op.SetBit(r.bit);
        EXPECT_EQ(op.GetElement(), r.eElement);
        EXPECT_EQ(op.GetSubElement(), r.eSub);
        EXPECT_EQ(op.GetBit(true), r.eBit);
    }
}

// Flags follow the type and which parts are given; type 29 drops the file number to 0 while type
// 28 keeps 2.
TEST(OperandFields, SetAddressFlagsByType) {
    struct Row {
        int32_t type, file, element, sub, bit;
        uint16_t flags;
        int32_t fileOut;
        const char* label;
    };
    const Row rows[] = {
        {7, 7, 0, -1, 5, 0x0817, 7, "integer bit"},
        {4, 4, 0, 2, -1, 0x080F, 4, "timer word"},
        {29, 3, 1, -1, -1, 0x0085, 0, "IOS has no file number"},
        {28, 2, 1, -1, -1, 0x0087, 2, "CS keeps its file number"},
        {16, 9, 0, -1, 31, 0x0097, 9, "long bit 31"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        COperand op;
        op.SetAddress(r.type, r.file, r.element, r.sub, r.bit);
        EXPECT_EQ(op.GetFlags(), r.flags);
        EXPECT_EQ(op.GetFileNumber(), r.fileOut);
        EXPECT_EQ(op.GetFileType(), r.type);
    }
}

TEST(OperandPredicates, FloatLongAndWordAddress) {
    CStructHolder dict;
    auto addr = [](int32_t t, int32_t sub, int32_t bit = -1) {
        COperand op;
        op.SetAddress(t, t, 0, sub, bit);
        return op;
    };
    // Type 22 counts as float only at sub-element 2; type 8 is float and type 16 long with no
    // sub-element.
    EXPECT_TRUE(addr(22, 2).IsFloat());
    EXPECT_FALSE(addr(22, 1).IsFloat());
    EXPECT_FALSE(addr(22, -1).IsFloat());
    EXPECT_TRUE(addr(8, -1).IsFloat());
    EXPECT_TRUE(addr(16, -1).IsLong());

    EXPECT_FALSE(addr(4, -1).IsWordAddress());     // a whole timer
    EXPECT_TRUE(addr(4, 2).IsWordAddress());       // T4:0.ACC
    EXPECT_FALSE(addr(7, -1, 3).IsWordAddress());  // a bit
    EXPECT_TRUE(addr(7, -1).IsWordAddress());
    EXPECT_FALSE(addr(1, -1).IsWordAddress());  // input slot without a word
    EXPECT_TRUE(addr(1, 0).IsWordAddress());

    COperand c;
    c.SetLongConstant(-7);
    // IsConstant returns the constant's kind, 1 for long, 4 for float and 2 for word, rather than
    // a plain flag.
    EXPECT_EQ(c.IsConstant(), 1);
    EXPECT_TRUE(c.IsLong());
    c.SetFloatConstant(0x3FC00000);
    EXPECT_EQ(c.IsConstant(), 4);
    EXPECT_FLOAT_EQ(c.GetFloatConstant(), 1.5f);
    // Setting a float constant leaves no long value behind.
    EXPECT_EQ(c.GetLongConstant(), 0);
    c.SetWordConstant(-2);
    EXPECT_EQ(c.IsConstant(), 2);
    // The word constant -2 is kept as its 16-bit pattern.
    EXPECT_EQ(c.GetValue(), 0xFFFEu);
}

// A copy owns its own parts, so resetting the source leaves the copy's element part. In
// CloneWithChildren the second argument replaced the element part, and an operand with no indirect
// parts gives null even when every argument is given.
TEST(OperandCopy, CopiesAreDeepAndCloneWithChildrenReplacesParts) {
    COperand part;
    part.SetAddress(7, 7, 1, -1, -1);
    COperand op;
    op.SetAddress(7, 7, 0, -1, -1);
    op.SetElementChild(part);
    COperand copy = op;
    op.Reset();
    ASSERT_NE(copy.GetElementChild(), nullptr);
    EXPECT_EQ(copy.GetElementChild()->GetElement(), 1);

    COperand other;
    other.SetAddress(7, 9, 4, -1, -1);
    auto clone = copy.CloneWithChildren(nullptr, &other, nullptr, nullptr);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetElementChild()->GetFileNumber(), 9);

    COperand direct;
    direct.SetAddress(7, 7, 0, -1, -1);
    EXPECT_EQ(direct.CloneWithChildren(&other, &other, &other, &other), nullptr);
}

// Encode needs at least six bytes, so five fail, and a part that has a part of its own cannot be
// encoded.
TEST(OperandEncode, RefusesTooSmallBuffersAndNestedParts) {
    COperand op;
    op.SetAddress(7, 7, 0, -1, -1);
    uint8_t small[5];
    EXPECT_EQ(op.Encode(small, sizeof small), 0u);

    COperand inner;
    inner.SetAddress(7, 7, 0, -1, -1);
    COperand nested;
    nested.SetAddress(7, 7, 0, -1, -1);
    nested.SetElementChild(inner);
    COperand outer;
    outer.SetAddress(7, 7, 0, -1, -1);
    outer.SetElementChild(nested);
    uint8_t buf[kMaxOperandBytes];
    EXPECT_EQ(outer.Encode(buf, sizeof buf), 0u);
}

}  // namespace

namespace {

// Ready words belong to the operand decoded for one instruction: a copy, a moved-to operand or
// any change resolves through the checked path again.
TEST(OperandReadyWords, OnlyTheUnchangedDecodedOperandKeepsThem) {
    // Static so the captureless lambda below can take its address and still convert to a function
    // pointer.
    static constexpr uint8_t direct[] = {0x17, 0x08, 0x53, 0x00, 0x03, 0x00};
    // Only its address is used, as a marker that ReadyWords must hand back or drop.
    uint16_t word = 0;
    struct Case {
        const char* label;
        void (*change)(COperand&);
    } cases[] = {
        {"element", [](COperand& o) { o.SetElement(2); }},
        {"sub-element", [](COperand& o) { o.SetSubElement(1); }},
        {"file number", [](COperand& o) { o.SetFileNumber(9); }},
        {"bit", [](COperand& o) { o.SetBit(3); }},
        {"bit cleared", [](COperand& o) { o.ClearBit(); }},
        {"indexed", [](COperand& o) { o.SetIndexed(); }},
        {"constant", [](COperand& o) { o.SetWordConstant(5); }},
        {"decoded again", [](COperand& o) { o.Decode(direct, sizeof direct); }},
    };
    // Each case starts from a fresh decoded operand with ready words set, checks that a copy and a
    // move drop them, then applies one change and expects them dropped too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        COperand op;
        ASSERT_EQ(op.Decode(direct, sizeof direct), 6u);
        op.SetReadyWords(&word);
        EXPECT_EQ(op.ReadyWords(), &word);
        const COperand copy = op;
        EXPECT_EQ(copy.ReadyWords(), nullptr);
        COperand source;
        source.Decode(direct, sizeof direct);
        source.SetReadyWords(&word);
        const COperand moved(std::move(source));
        EXPECT_EQ(moved.ReadyWords(), nullptr);
        EXPECT_EQ(moved.GetValue(), op.GetValue());
        c.change(op);
        EXPECT_EQ(op.ReadyWords(), nullptr);
    }
}

}  // namespace
