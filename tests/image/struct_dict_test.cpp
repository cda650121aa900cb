/*
 * Exercises CStructHolder, the dictionary of structure descriptors, which looks structures up by
 * type code or by name, and members by name or by word and bit position. Built-in structures exist
 * as soon as a holder is constructed; user structures join through AddUserStruct, which refuses
 * ones without words. The first holder alive becomes the current dictionary behind
 * CurrentForOperands and CurrentForAddresses, and COperand::TypeWordSize reads word sizes from it.
 * Destroying that holder clears both pointers, while built-in sizes stay available.
 */
#include "image/struct_dict.h"

#include <gtest/gtest.h>

#include "image/file_table.h"
#include "image/operand.h"

using namespace image;

namespace {

// Each test gets a fresh dictionary that, being the only one alive, is the current one.
class StructDictTest : public ::testing::Test {
protected:
    CStructHolder dict;
};

TEST_F(StructDictTest, BuiltinsInOrderWithWordSizesAndMemberCounts) {
    // 48 built-ins exist; the table below checks 35 of them.
    EXPECT_EQ(dict.BuiltinCount(), 48);
    struct Row {
        int32_t type;
        const char* name;
        int32_t words;
        int members;
    };
    // Entries follow the dictionary's own order, which is not sorted by type code.
    const Row rows[] = {
        {0, "O", 1, 0},      {4, "T", 3, 5},     {5, "C", 3, 17},      {6, "R", 3, 10},
        {14, "ST", 42, 2},   {52, "SC", 3, 8},   {54, "CT", 22, 13},   {51, "BT", 6, 14},
        {53, "TD", 2, 2},    {19, "MG", 25, 32}, {22, "PD", 23, 36},   {17, "HSC", 18, 38},
        {18, "PTO", 12, 24}, {20, "STI", 4, 11}, {21, "EII", 4, 13},   {23, "RTC", 8, 11},
        {24, "BHI", 7, 4},   {25, "MMI", 8, 13}, {26, "DAT", 11, 14},  {27, "TPI", 3, 3},
        {30, "PWM", 8, 17},  {31, "DLS", 3, 5},  {32, "PLS", 6, 4},    {38, "LCD", 16, 23},
        {40, "RI", 20, 7},   {44, "RIX", 25, 6}, {45, "PTOX", 15, 24}, {46, "PWMX", 10, 19},
        {64, "b", 1, 0},     {60, "Q", 0, 0},    {12, "M1", 1, 0},     {13, "M0", 1, 0},
        {9, "r", 0, 0},      {16, "L", 2, 0},    {8, "F", 2, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const CStruct* s = dict.FindByType(r.type);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetName(), r.name);
        EXPECT_EQ(s->GetWordSize(), r.words);
        EXPECT_EQ(s->GetMemberCount(), r.members);
    }
}

TEST_F(StructDictTest, FindByTypeEdges) {
    // Type 11 has no structure, while -1 and 10 are two distinct structures, both named UK.
    EXPECT_EQ(dict.FindByType(11), nullptr);
    const CStruct* uk = dict.FindByType(-1);
    ASSERT_NE(uk, nullptr);
    EXPECT_EQ(uk->GetName(), "UK");
    EXPECT_NE(uk, dict.FindByType(10));           // the second UK structure
    // No user structure has been added yet, so 0x8000 finds nothing.
    EXPECT_EQ(dict.FindByType(0x8000), nullptr);  // only user structures are searched there
}

TEST_F(StructDictTest, FindByNameIgnoresCaseAndUsesDisplayNamesOnlyWhenAsked) {
    // Matching ignores case: "t" finds type 4, named "T".
    EXPECT_EQ(dict.FindByName("t"), dict.FindByType(4));
    EXPECT_EQ(dict.FindByName("timer"), nullptr);
    // "timer" matches the display name "Timer" only when the second argument is true.
    EXPECT_EQ(dict.FindByName("timer", true), dict.FindByType(4));
    // "B" matches type 3 before type 64, named "b", so the first case-insensitive match in
    // dictionary order wins.
    EXPECT_EQ(dict.FindByName("B"), dict.FindByType(3));  // before the BOOL structure "b"
    // A leading space is not trimmed, so " N" matches nothing.
    EXPECT_EQ(dict.FindByName(" N"), nullptr);            // the text is taken as given
}

TEST_F(StructDictTest, FindMemberAndFindMemberAt) {
    const CStruct* t = dict.FindByType(4);
    const CMember* acc = t->FindMember("acc");
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(acc->GetWordOffset(), 2);

    struct Row {
        int32_t type, word, bit;
        const char* expected;  // nullptr = no member
    };
    // Bit -1 asks for the member at a word. Timer examples: word 0 bit 13 is DN but bit 12 is
    // nothing; the 3-word timer has ACC at word 2 and nothing at word 3; a word-level lookup at
    // word 0 gives DN.
    const Row rows[] = {
        {4, 0, 13, "DN"},  {4, 0, 12, nullptr}, {4, 2, -1, "ACC"},    {4, 3, -1, nullptr},
        {4, -5, 15, "EN"}, {5, 0, 5, "IH"},     {19, 17, 3, nullptr}, {19, 17, 13, "DN"},
        {4, 0, -1, "DN"},  {17, 6, -1, "ACC"},  {32, 4, 0, "OHD"},    {14, 40, -1, "DATA"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.type << " " << r.word << "/" << r.bit);
        const CMember* m = dict.FindByType(r.type)->FindMemberAt(r.word, r.bit);
        if (!r.expected) {
            EXPECT_EQ(m, nullptr);
        } else {
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->GetName(), r.expected);
        }
    }
}

TEST_F(StructDictTest, LimitSwitchBitsAreBoolThroughTheirDescriptorType) {
    const CStruct* pls = dict.FindByType(32);
    for (const char* name : {"OHD", "OLD"}) {
        const CMember* m = pls->FindMember(name);
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(m->IsBool());
        EXPECT_EQ(m->GetBit(), 0);
    }
    EXPECT_EQ(pls->FindMember("OLD")->GetWordOffset(), 5);
    EXPECT_EQ(pls->FindMember("HIP")->GetType(), 16);
}

TEST_F(StructDictTest, SetNameAndIndex) {
    CMember m;
    // Returns 1 and splits the text into the name DATA and an array count of 16.
    EXPECT_EQ(m.SetNameAndIndex("DATA[16]"), 1);
    EXPECT_EQ(m.GetName(), "DATA");
    EXPECT_EQ(m.GetArrayCount(), 16);

    struct Row {
        const char* text;
        uint32_t id;
    };
    // A 23-character name exceeds the 21-character limit (6024); 65536 is one above the largest
    // subscript, and a 20-digit subscript is rejected the same way rather than wrapping (6023).
    const Row rows[] = {
        {"ABCDEFGHIJKLMNOPQRSTUVW", 6024}, {"X[65536]", 6023}, {"X[99999999999999999999]", 6023}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        CMember k;
        std::string err;
        EXPECT_EQ(k.SetNameAndIndex(r.text, &err), 0);
        // On failure the member keeps its empty name.
        EXPECT_EQ(k.GetName(), "");  // nothing changed
        EXPECT_EQ(err,
                  r.id == 6024
                      ? "Member name too long.  Maximum length is 21 characters excluding array subscript."
                      : "Error: Invalid array subscript.  Valid range is 1-65535.");
    }
}

TEST_F(StructDictTest, DisplayNames) {
    struct Row {
        int32_t type;
        const char* name;
    };
    const Row rows[] = {{4, "Timer"},
                        {12, "Module File 1"},
                        {13, "Module File 0"},
                        {9, ""},
                        {10, ""},
                        {61, "U"},
                        {64, "BOOL"},
                        {32, "Programmable Limit Switch"},
                        {46, "Extended Pulse Width Module"}};
    // Types 9 and 10 have empty display names.
    for (const Row& r : rows) EXPECT_EQ(dict.FindByType(r.type)->TypeDisplayName(), r.name) << r.type;
}

TEST_F(StructDictTest, UserStructuresWithoutWordsAreRefusedAndSelfReferenceEnds) {
    auto empty = std::make_unique<CStruct>();
    empty->SetType(0x8000);
    empty->SetName("EMPTY");
    // No word size was ever set, so the structure is refused.
    EXPECT_FALSE(dict.AddUserStruct(std::move(empty)));

    // A structure whose only member is itself: the member walk stops instead of recursing.
    auto self = std::make_unique<CStruct>();
    self->SetType(0x8001);
    self->SetName("SELF");
    self->SetWordSize(2);
    self->SetMemberCount(1);
    auto m = std::make_unique<CMember>();
    m->SetNameAndIndex("ME");
    m->SetType(0x8001);
    self->SetMember(0, std::move(m));
    // The member's type is its own structure's type.
    ASSERT_TRUE(dict.AddUserStruct(std::move(self)));
    const CStruct* s = dict.FindByType(0x8001);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(dict.FindByName("self"), s);
    // Word 1 of the 2-word structure yields nothing; with the member walk cut short, the structure
    // counts as structured but without members.
    EXPECT_EQ(s->FindMemberAt(1, -1), nullptr);
    EXPECT_TRUE(s->IsStructured());
    EXPECT_FALSE(s->HasMembers());
}

// With A holding 65535 elements of 0x40000000 words each, A's span far exceeds 32 bits, yet
// lookups must neither overflow nor wrap.
TEST_F(StructDictTest, MemberWalkOverLargeStoredSizesStaysInRange) {
    // Word sizes, counts and offsets of user structures come from stored records; their products
    // and sums pass 32 bits.
    auto big = std::make_unique<CStruct>();
    big->SetType(0x8002);
    big->SetName("BIG");
    big->SetWordSize(0x40000000);
    ASSERT_TRUE(dict.AddUserStruct(std::move(big)));

    auto outer = std::make_unique<CStruct>();
    outer->SetType(0x8003);
    outer->SetName("OUTER");
    outer->SetWordSize(0x7FFFFFFF);
    outer->SetMemberCount(2);
    auto first = std::make_unique<CMember>();
    first->SetNameAndIndex("A[65535]");
    first->SetType(0x8002);
    first->SetWordOffset(0x7FFFFFF0);
    outer->SetMember(0, std::move(first));
    auto second = std::make_unique<CMember>();
    second->SetNameAndIndex("B");
    second->SetType(0x8002);
    second->SetWordOffset(0);
    outer->SetMember(1, std::move(second));
    ASSERT_TRUE(dict.AddUserStruct(std::move(outer)));
    const CStruct* s = dict.FindByType(0x8003);
    ASSERT_NE(s, nullptr);

    const CMember* a = s->GetMember(0);
    // 0x7FFFFFF5 and 0x7FFFFFF0 both lie inside A, which starts at 0x7FFFFFF0.
    EXPECT_EQ(s->FindMemberAt(0x7FFFFFF5, -1), a);
    EXPECT_EQ(s->FindMemberAt(0x7FFFFFF0, -1), a);
    // Word 5 belongs to B at offset 0, since a wrapped A span would otherwise claim it first.
    EXPECT_EQ(s->FindMemberAt(5, -1), s->GetMember(1))
        << "the first member's span does not wrap to cover word 5";
}

TEST_F(StructDictTest, OnlyTheFirstDictionaryIsCurrentAndWordSizesComeFromIt) {
    EXPECT_EQ(CStructHolder::CurrentForOperands(), &dict);
    {
        CStructHolder second;
        // A second holder built while the first lives does not take over the current pointer.
        EXPECT_EQ(CStructHolder::CurrentForAddresses(), &dict);
    }
    auto user = std::make_unique<CStruct>();
    user->SetType(0x8002);
    user->SetName("UDT");
    user->SetWordSize(7);
    ASSERT_TRUE(dict.AddUserStruct(std::move(user)));
    // The file tables and operands read one source: the current dictionary.
    EXPECT_EQ(COperand::TypeWordSize(0x8002), 7);
    EXPECT_EQ(COperand::TypeWordSize(22), 23);
    EXPECT_EQ(COperand::TypeWordSize(11), 0);
}

TEST(StructDictLifetime, DestroyingTheCurrentDictionaryClearsBothPointers) {
    {
        CStructHolder d;
        EXPECT_EQ(CStructHolder::CurrentForOperands(), &d);
    }
    EXPECT_EQ(CStructHolder::CurrentForOperands(), nullptr);
    EXPECT_EQ(CStructHolder::CurrentForAddresses(), nullptr);
    // Without a dictionary the built-in sizes still hold.
    EXPECT_EQ(COperand::TypeWordSize(4), 3);
}

}  // namespace
