// The processor catalogue against the table of every supported code, and every predicate against
// its set of codes for all 256 byte values.
#include "image/plc_type.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "platform/strings/string_table.h"

using namespace image;

namespace {

// One row per supported processor code, holding the value each accessor of CPlcType must return
// for that code; a code with no row is expected to be unsupported.
struct CatalogRow {
    int code;
    PlcGroup group;
    uint32_t nameId;  // 0 = empty name
    // The aggregate initializers in kCatalog fill these in this order, so they line up with
    // DiagTypeCode, ConfigClass, ConfigSubclass, CatalogCode, SeriesCode, FeatureBits,
    // StatusFileBytes, CompilerRecordOffset and ImageBase; reordering the fields silently shifts
    // every expected value.
    uint16_t diag, cls, sub, cat, series, features, status, rec, base;
};

// The 69 codes listed here are exactly the set IsSupported must accept below, so adding a code
// means adding both a row and its range there. Codes 53 and 158 deliberately share name id 4065,
// and code 22 alone has name id 0.
const CatalogRow kCatalog[] = {
    {0, PlcGroup::Tier1, 4000, 26, 0, 0, 0, 0, 0x01, 32, 42, 33024},
    {1, PlcGroup::Tier1, 4001, 26, 0, 0, 0, 0, 0x01, 32, 42, 33024},
    {2, PlcGroup::Tier1, 4002, 26, 0, 0, 0, 0, 0x01, 32, 42, 33024},
    {3, PlcGroup::Tier1, 4003, 26, 0, 0, 0, 0, 0x01, 32, 42, 33024},
    {4, PlcGroup::Tier1, 4004, 26, 0, 0, 0, 0, 0x01, 32, 42, 33024},
    {5, PlcGroup::Tier1, 4005, 26, 0, 0, 0, 0, 0x01, 32, 42, 33024},
    {6, PlcGroup::Tier1, 4006, 26, 0, 0, 0, 0, 0x01, 32, 42, 33024},
    {7, PlcGroup::Tier1, 4007, 26, 0, 0, 0, 0, 0x01, 32, 42, 33024},
    {8, PlcGroup::Tier1, 4008, 26, 0, 0, 0, 0, 0x01, 32, 42, 33024},
    {9, PlcGroup::Tier1, 4009, 26, 0, 0, 0, 0, 0x01, 32, 42, 33024},
    {10, PlcGroup::Tier1, 4010, 26, 0, 0, 0, 0, 0x01, 32, 42, 33024},
    {11, PlcGroup::Tier1, 4011, 26, 0, 0, 0, 0, 0x01, 32, 42, 33024},
    {12, PlcGroup::Tier1, 4012, 26, 0, 0, 0, 0, 0x01, 32, 42, 33024},
    {13, PlcGroup::Tier1, 4013, 26, 0, 0, 0, 0, 0x01, 32, 42, 33024},
    {14, PlcGroup::Tier1, 4014, 26, 0, 0, 0, 0, 0x01, 32, 42, 33024},
    {15, PlcGroup::Tier1, 4015, 26, 0, 0, 0, 0, 0x01, 32, 42, 33024},
    {16, PlcGroup::Tier1, 4016, 26, 0, 0, 0, 0, 0x01, 32, 42, 33024},
    {17, PlcGroup::Tier1, 4017, 26, 0, 0, 0, 0, 0x01, 32, 42, 33024},
    {18, PlcGroup::Tier1, 4018, 26, 0, 0, 0, 0, 0x01, 32, 42, 33024},
    {19, PlcGroup::Tier1, 4019, 26, 0, 0, 0, 0, 0x01, 32, 42, 33024},
    {20, PlcGroup::Tier1, 4020, 24, 0, 0, 0, 0, 0x01, 32, 42, 33024},
    {21, PlcGroup::Tier1, 4021, 24, 0, 0, 0, 0, 0x20, 32, 42, 33024},
    {22, PlcGroup::Tier1, 0, 25, 0, 0, 0, 0, 0x01, 32, 42, 33024},
    {26, PlcGroup::Type26, 4026, 37, 0, 0, 0, 0, 0x04, 66, 66, 33000},
    {27, PlcGroup::Tier3, 4027, 73, 1, 0, 612, 300, 0x0C, 166, 256, 256},
    {28, PlcGroup::G2600, 4028, 88, 0, 0, 0, 0, 0x01, 66, 66, 33000},
    {29, PlcGroup::Tier3, 4029, 73, 1, 0, 612, 301, 0x0C, 166, 256, 256},
    {30, PlcGroup::Tier4, 4030, 91, 1, 0, 622, 400, 0x14, 194, 256, 256},
    {31, PlcGroup::Tier3, 4031, 73, 1, 0, 612, 302, 0x0C, 166, 256, 256},
    {32, PlcGroup::Tier4, 4032, 91, 1, 0, 622, 401, 0x1C, 328, 256, 256},
    {33, PlcGroup::Tier4, 4033, 111, 1, 0, 621, 401, 0x0C, 328, 256, 256},
    {34, PlcGroup::Tier4, 4034, 112, 1, 0, 623, 401, 0x3C, 328, 256, 256},
    {36, PlcGroup::G2600, 4036, 88, 0, 0, 0, 0, 0x01, 66, 66, 33000},
    {37, PlcGroup::Tier5, 4037, 119, 1, 0, 631, 500, 0x10, 166, 256, 256},
    {38, PlcGroup::Tier5, 4038, 120, 1, 0, 632, 500, 0x20, 166, 256, 256},
    {39, PlcGroup::Tier5, 4039, 121, 1, 0, 633, 500, 0x40, 166, 256, 256},
    {40, PlcGroup::Tier3, 4040, 124, 1, 0, 611, 302, 0x08, 166, 256, 256},
    {41, PlcGroup::Tier3, 4041, 73, 8, 2, 612, 302, 0x10, 166, 256, 256},
    {42, PlcGroup::Tier4, 4042, 111, 8, 2, 621, 401, 0x0C, 328, 256, 256},
    {43, PlcGroup::Tier4, 4043, 91, 8, 2, 622, 401, 0x20, 328, 256, 256},
    {44, PlcGroup::Tier4, 4044, 112, 8, 2, 623, 401, 0x40, 328, 256, 256},
    {45, PlcGroup::G2600, 4045, 132, 0, 0, 0, 0, 0x01, 66, 66, 33000},
    {46, PlcGroup::Tier5, 4046, 119, 1, 0, 631, 501, 0x10, 166, 256, 256},
    {47, PlcGroup::Tier5, 4047, 120, 1, 0, 632, 501, 0x20, 166, 256, 256},
    {48, PlcGroup::Tier5, 4048, 121, 1, 0, 633, 501, 0x40, 166, 256, 256},
    {49, PlcGroup::G3100, 4049, 137, 1, 0, 0, 0, 0x01, 132, 410, 19558},
    {50, PlcGroup::G2800, 4050, 136, 1, 0, 0, 0, 0x01, 132, 312, 19656},
    {51, PlcGroup::G3100, 4051, 137, 1, 1, 0, 1, 0x01, 132, 410, 19558},
    {52, PlcGroup::G3100, 4052, 140, 1, 1, 0, 1, 0x01, 132, 410, 19558},
    {53, PlcGroup::G2800, 4065, 136, 1, 1, 0, 1, 0x01, 132, 312, 19656},
    {54, PlcGroup::G3100, 4054, 137, 1, 2, 0, 2, 0x01, 132, 410, 19558},
    {55, PlcGroup::G3100, 4055, 140, 1, 2, 0, 2, 0x01, 132, 410, 19558},
    {57, PlcGroup::G2800, 4057, 136, 1, 3, 0, 3, 0x01, 132, 312, 19656},
    {60, PlcGroup::G2700, 4060, 156, 1, 0, 0, 0, 0x01, 132, 384, 19584},
    {61, PlcGroup::G2700, 4066, 156, 1, 1, 0, 1, 0x01, 132, 384, 19584},
    {62, PlcGroup::G3000, 4067, 159, 1, 0, 0, 0, 0x01, 132, 666, 19302},
    {154, PlcGroup::Tier3, 4061, 124, 8, 2, 611, 310, 0x08, 166, 256, 256},
    {155, PlcGroup::Tier5, 4062, 119, 9, 2, 631, 501, 0x10, 166, 256, 256},
    {156, PlcGroup::Tier5, 4063, 120, 9, 2, 632, 501, 0x20, 166, 256, 256},
    {157, PlcGroup::Tier5, 4064, 121, 9, 2, 633, 501, 0x40, 166, 256, 256},
    {158, PlcGroup::Tier3, 4065, 154, 10, 2, 613, 302, 0x20, 166, 256, 256},
    {160, PlcGroup::Tier5, 61835, 119, 10, 2, 631, 501, 0x10, 166, 256, 256},
    {161, PlcGroup::Tier5, 61836, 120, 10, 2, 632, 501, 0x20, 166, 256, 256},
    {162, PlcGroup::Tier5, 61837, 121, 10, 2, 633, 501, 0x40, 166, 256, 256},
    {163, PlcGroup::Tier4, 61838, 111, 10, 2, 621, 401, 0x10, 194, 256, 256},
    {164, PlcGroup::Tier4, 61839, 91, 10, 2, 622, 401, 0x20, 194, 256, 256},
    {165, PlcGroup::Tier4, 61840, 112, 10, 2, 623, 401, 0x40, 194, 256, 256},
    {166, PlcGroup::Tier3, 61841, 124, 10, 2, 611, 302, 0x08, 166, 256, 256},
    {167, PlcGroup::Tier3, 61842, 73, 10, 2, 612, 302, 0x10, 166, 256, 256},
};

// Only proctype is set, so every accessor under test must derive its answer from the code byte
// alone; callers pass 0..255, so the cast never wraps.
CPlcType TypeOf(int code) {
    CPlcType t;
    t.proctype = static_cast<uint8_t>(code);
    return t;
}

// Linear search over the catalogue; nullptr marks a code as unsupported, which is how the defaults
// test picks its codes.
const CatalogRow* RowOf(int code) {
    for (const CatalogRow& r : kCatalog)
        if (r.code == code) return &r;
    return nullptr;
}

}  // namespace

TEST(PlcTypeCatalog, EverySupportedCodeHasItsConstants) {
    for (const CatalogRow& r : kCatalog) {
        // One test walks every row, so the trace tags each failure with the code it came from.
        SCOPED_TRACE("code " + std::to_string(r.code));
        CPlcType t = TypeOf(r.code);
        // IsSupported returns an int, so it is compared with 1 rather than true.
        EXPECT_EQ(t.IsSupported(), 1);
        EXPECT_EQ(t.Group(), r.group);
        EXPECT_EQ(t.DiagTypeCode(), r.diag);
        EXPECT_EQ(t.ConfigClass(), r.cls);
        EXPECT_EQ(t.ConfigSubclass(), r.sub);
        EXPECT_EQ(t.CatalogCode(), r.cat);
        EXPECT_EQ(t.SeriesCode(), r.series);
        EXPECT_EQ(t.FeatureBits(), r.features);
        EXPECT_EQ(t.StatusFileBytes(), r.status);
        EXPECT_EQ(t.CompilerRecordOffset(), r.rec);
        EXPECT_EQ(t.ImageBase(), r.base);
        std::string name;
        t.GetName(name);
        // Only code 22 takes this branch: it is supported yet nameless.
        if (r.nameId == 0) {
            EXPECT_EQ(name, "");
        } else {
            EXPECT_EQ(name, platform::LoadString(r.nameId));
            // Without this check, an id absent from the string table would pass, because both
            // sides of the comparison above would be empty.
            EXPECT_FALSE(name.empty()) << "string " << r.nameId << " missing";
        }
    }
}

// Every byte value without a catalogue row, for example 23..25, 35, 56, 58, 59, 63..153, 159 and
// 168..255.
TEST(PlcTypeCatalog, UnsupportedCodesGetTheDefaults) {
    for (int code = 0; code < 256; ++code) {
        if (RowOf(code)) continue;
        SCOPED_TRACE("code " + std::to_string(code));
        CPlcType t = TypeOf(code);
        EXPECT_EQ(t.IsSupported(), 0);
        // The one default that varies: codes 23, 24 and 25 report 25, every other unsupported
        // code, such as 35, reports 0.
        EXPECT_EQ(t.DiagTypeCode(), (code >= 23 && code <= 25) ? 25 : 0);
        EXPECT_EQ(t.ConfigClass(), 0);
        EXPECT_EQ(t.ConfigSubclass(), 0);
        EXPECT_EQ(t.CatalogCode(), 0);
        EXPECT_EQ(t.SeriesCode(), 0);
        // These four defaults equal the values of the Tier1 rows (1, 32, 42, 33024), so an
        // unsupported code behaves like code 0 apart from support, diagnostic code and name.
        EXPECT_EQ(t.FeatureBits(), 1);
        EXPECT_EQ(t.StatusFileBytes(), 32);
        EXPECT_EQ(t.CompilerRecordOffset(), 42);
        EXPECT_EQ(t.ImageBase(), 33024);
        // The string starts non-empty so the check proves GetName overwrites its argument instead
        // of leaving it untouched.
        std::string name = "x";
        t.GetName(name);
        EXPECT_EQ(name, "");
    }
}

TEST(PlcTypeCatalog, PredicatesAcceptExactlyTheirCodes) {
    // Inclusive at both ends: range(42, 44) yields {42, 43, 44}.
    auto range = [](int a, int b) {
        std::set<int> s;
        for (int i = a; i <= b; ++i) s.insert(i);
        return s;
    };
    // Unions the given sets; a code in several of them appears once.
    auto join = [](std::initializer_list<std::set<int>> sets) {
        std::set<int> s;
        for (const auto& x : sets) s.insert(x.begin(), x.end());
        return s;
    };
    const std::set<int> tier3 = {27, 29, 31, 40, 41, 154, 158, 166, 167};
    const std::set<int> tier4 = {30, 32, 33, 34, 42, 43, 44, 163, 164, 165};
    const std::set<int> tier5 = {37, 38, 39, 46, 47, 48, 155, 156, 157, 160, 161, 162};
    const std::set<int> g2600 = {28, 36, 45};
    const std::set<int> type26 = {26};
    // 18 codes: the six listed plus the twelve Tier5 codes. Tier4 codes 30 and 163..165 are left
    // out, and in the catalogue those four have 194 status bytes rather than 328.
    const std::set<int> longStatus = join({{32, 33, 34, 42, 43, 44}, tier5});
    // 9 + 10 + 12 = 31 codes, which the tier-2-up and combined predicates build on.
    const std::set<int> tier3up = join({tier3, tier4, tier5});
    struct Case {
        const char* label;
        // std::function invokes a member-function pointer with the object as its first argument,
        // so each predicate must be a const member callable on a const reference.
        std::function<int(const CPlcType&)> pred;
        std::set<int> codes;
    };
    // 51 predicates; IsSeriesC matches exactly the catalogue rows whose ConfigClass is 10 (158 and
    // 160..167), and the IsSupported entry mirrors the codes of kCatalog.
    const Case cases[] = {
        {"IsType26", &CPlcType::IsType26, type26},
        {"IsTier3", &CPlcType::IsTier3, tier3},
        {"IsTier4", &CPlcType::IsTier4, tier4},
        {"IsTier5", &CPlcType::IsTier5, tier5},
        {"Is2600", &CPlcType::Is2600, g2600},
        {"Is3100", &CPlcType::Is3100, {49, 51, 52, 54, 55}},
        {"Is2800", &CPlcType::Is2800, {50, 53, 57}},
        {"Is2700", &CPlcType::Is2700, {60, 61}},
        {"Is3000", &CPlcType::Is3000, {62}},
        {"IsTier3Up", &CPlcType::IsTier3Up, tier3up},
        {"IsTier2Up", &CPlcType::IsTier2Up, join({type26, tier3up})},
        {"IsTier2Or2600", &CPlcType::IsTier2Or2600, join({type26, g2600})},
        {"HasLongStatusFile", &CPlcType::HasLongStatusFile, longStatus},
        {"IsSeriesC", &CPlcType::IsSeriesC, join({{158}, range(160, 167)})},
        {"IsSeriesC3", &CPlcType::IsSeriesC3, {158, 166, 167}},
        {"IsSeriesC4", &CPlcType::IsSeriesC4, {163, 164, 165}},
        {"IsSeriesC5", &CPlcType::IsSeriesC5, {160, 161, 162}},
        {"IsType36", &CPlcType::IsType36, {36}},
        {"IsType45", &CPlcType::IsType45, {45}},
        {"IsType49", &CPlcType::IsType49, {49}},
        {"IsType54", &CPlcType::IsType54, {54}},
        {"IsType55", &CPlcType::IsType55, {55}},
        {"IsType61", &CPlcType::IsType61, {61}},
        {"IsType51Or54", &CPlcType::IsType51Or54, {51, 54}},
        {"IsType52Or55", &CPlcType::IsType52Or55, {52, 55}},
        {"IsCodes0To7", &CPlcType::IsCodes0To7, range(0, 7)},
        {"IsCodes8To13", &CPlcType::IsCodes8To13, range(8, 13)},
        {"IsCodes14To19", &CPlcType::IsCodes14To19, range(14, 19)},
        {"IsCodes20To21", &CPlcType::IsCodes20To21, {20, 21}},
        {"IsType36Or45", &CPlcType::IsType36Or45, {36, 45}},
        {"IsType27", &CPlcType::IsType27, {27}},
        {"IsType29", &CPlcType::IsType29, {29}},
        {"IsType31Or40", &CPlcType::IsType31Or40, {31, 40}},
        {"IsType41Or154", &CPlcType::IsType41Or154, {41, 154}},
        {"IsType30", &CPlcType::IsType30, {30}},
        {"IsType32", &CPlcType::IsType32, {32}},
        {"IsCodes42To44", &CPlcType::IsCodes42To44, range(42, 44)},
        {"IsCodes46To48", &CPlcType::IsCodes46To48, range(46, 48)},
        {"IsCodes155To157", &CPlcType::IsCodes155To157, range(155, 157)},
        {"IsType51", &CPlcType::IsType51, {51}},
        {"IsType52", &CPlcType::IsType52, {52}},
        {"IsType50", &CPlcType::IsType50, {50}},
        {"IsType53", &CPlcType::IsType53, {53}},
        {"IsType57", &CPlcType::IsType57, {57}},
        {"IsType26Tier3Up2600", &CPlcType::IsType26Tier3Up2600, join({type26, tier3up, g2600})},
        {"IsUpperTier3Or4Or5", &CPlcType::IsUpperTier3Or4Or5, join({{29, 31, 40, 41, 154}, tier4, tier5})},
        {"IsUpperTier3OrLong", &CPlcType::IsUpperTier3OrLong, join({{31, 40, 41, 154}, longStatus})},
        {"IsCodes42To44Or155To157", &CPlcType::IsCodes42To44Or155To157,
         join({range(42, 44), range(155, 157)})},
        {"IsCodes46To48Or155To157", &CPlcType::IsCodes46To48Or155To157,
         join({range(46, 48), range(155, 157)})},
        {"IsModularExpanded", &CPlcType::IsModularExpanded,
         join({{41, 154}, range(42, 44), range(155, 157)})},
        {"IsSupported", &CPlcType::IsSupported,
         join({range(0, 22),
               range(26, 34),
               range(36, 55),
               {57},
               range(60, 62),
               range(154, 158),
               range(160, 167)})},
    };
    // 51 cases times 256 codes gives 13056 checks, so each predicate must accept its listed codes
    // and reject every other byte value.
    for (const Case& c : cases) {
        for (int code = 0; code < 256; ++code) {
            // Expected is 1 for a listed code and 0 otherwise; label and code are streamed so a
            // failure names both.
            EXPECT_EQ(c.pred(TypeOf(code)), c.codes.count(code) ? 1 : 0) << c.label << " code " << code;
        }
    }
}

TEST(PlcTypeCatalog, NamedEdgeCases) {
    std::string name;
    TypeOf(22).GetName(name);
    // The failure message states the rule: support does not imply a name.
    EXPECT_EQ(name, "") << "code 22 is supported but nameless";
    // 158 shares its model name with 53.
    std::string n53, n158;
    TypeOf(53).GetName(n53);
    // 53 and 158 resolve to the same string id, so their names must match.
    TypeOf(158).GetName(n158);
    EXPECT_EQ(n53, n158);
    // 163 is Tier4 yet has 194 status bytes like 30, while Tier4 code 33 has 328, so the status
    // size is not fixed per group.
    EXPECT_EQ(TypeOf(163).StatusFileBytes(), 194);
    EXPECT_EQ(TypeOf(33).StatusFileBytes(), 328);
    // Model names fit the 11 characters the diagnostic reply sends.
    for (const CatalogRow& r : kCatalog) {
        // Rows with name id 0 are skipped, since they have no string to measure.
        if (r.nameId) {
            // 11u keeps the comparison unsigned against size().
            EXPECT_LE(platform::LoadString(r.nameId).size(), 11u) << r.nameId;
        }
    }
}

// The identity block is first filled with 0xFF, then the three fields are set, so after Clear the
// fields must read 0 while GetIdentity still returns all 0xFF, proving Clear leaves the block
// alone.
TEST(PlcTypeIdentity, ClearKeepsTheBlockAndSetIdentityCopiesAll44Bytes) {
    CPlcType t;
    uint8_t ff[CPlcType::kIdentityBytes];
    std::memset(ff, 0xFF, sizeof ff);
    t.SetIdentity(ff);
    t.proctype = 40;
    t.seriesrev = 3;
    t.prgid = 77;
    t.Clear();
    EXPECT_EQ(t.proctype, 0);
    EXPECT_EQ(t.seriesrev, 0);
    EXPECT_EQ(t.prgid, 0);
    // Zero-initialized so a GetIdentity that wrote nothing would fail the memcmp.
    uint8_t out[CPlcType::kIdentityBytes] = {};
    t.GetIdentity(out);
    EXPECT_EQ(std::memcmp(out, ff, sizeof out), 0);
}

TEST(PlcTypeIdentity, CompareReportsEachDifference) {
    CPlcType a, b;
    a.proctype = 27;
    b.proctype = 29;
    a.prgid = 5;
    // prgid is equal on both sides, so only the proctype difference may be reported.
    b.prgid = 5;
    std::string debug;
    EXPECT_FALSE(a.Compare(b, &debug));
    // One line per differing field, naming the field, this object's value and the other's value,
    // ending with a newline.
    EXPECT_EQ(debug, "proctype 27 != Cpy.proctype 29\n");
    b.proctype = 27;
    // Cleared so the second check sees only what the second call writes.
    debug.clear();
    EXPECT_TRUE(a.Compare(b, &debug));
    // Equal objects return true and write nothing.
    EXPECT_EQ(debug, "");
}
