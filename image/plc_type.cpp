/*
 * Builds at compile time a 256-slot table of processor catalogue rows indexed by type code from
 * plc_type_table.def, with unlisted codes getting unsupported defaults, plus a matching table of
 * groups. CPlcType holds a station's type code, series revision, program id and identity bytes.
 * Its tests either compare proctype with fixed codes or read its group, and its getters read the
 * row for proctype. Per-group constants are picked by testing the groups in turn.
 */
#include "image/plc_type.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "platform/strings/string_table.h"

namespace image {

namespace {

// Each PLC_TYPE entry of the .def file becomes one row, in file order.
constexpr PlcTypeRow kRows[] = {
#define PLC_TYPE(code, group, supported, name, diag, cls, sub, cat, series, features) \
    {code, PlcGroup::group, supported, name, diag, cls, sub, cat, series, features},
#include "image/plc_type_table.def"
#undef PLC_TYPE
};

// Pairwise check at compile time; without it a repeated code would let the later row silently
// replace the earlier one in Lookup.
constexpr bool CodesUnique() {
    for (std::size_t i = 0; i < std::size(kRows); ++i)
        for (std::size_t j = i + 1; j < std::size(kRows); ++j)
            if (kRows[i].code == kRows[j].code) return false;
    return true;
}
static_assert(CodesUnique(), "one catalogue row per type code");

// Template for codes without a row: no group, unsupported, no name; Lookup sets its code.
constexpr PlcTypeRow kUnsupported = {0, PlcGroup::None, false, 0, 0, 0, 0, 0, 0, 0x01};

// Row by code for all 256 byte values.
struct Lookup {
    std::array<PlcTypeRow, 256> rows;
    // Every slot first gets the template with its own code, then each catalogue row overwrites its
    // slot; r.code is a uint8_t, so the index stays within the 256 slots.
    constexpr Lookup() : rows() {
        for (int c = 0; c < 256; ++c) {
            rows[c] = kUnsupported;
            rows[c].code = static_cast<uint8_t>(c);
        }
        for (const PlcTypeRow& r : kRows) rows[r.code] = r;
    }
};
constexpr Lookup kLookup;

constexpr std::array<PlcGroup, 256> GroupsByCode() {
    std::array<PlcGroup, 256> g{};
    for (int c = 0; c < 256; ++c) g[c] = kLookup.rows[c].group;
    return g;
}

bool In(uint8_t code, std::initializer_list<int> codes) {
    for (int c : codes)
        if (c == code) return true;
    return false;
}

}  // namespace

// Any uint8_t indexes a slot, so every code gets a row.
const PlcTypeRow& PlcTypeInfo(uint8_t code) { return kLookup.rows[code]; }
// constinit forces constant initialization, so the table is ready before any dynamic initializer
// in another file calls the inline Group().
constinit const std::array<PlcGroup, 256> kPlcGroups = GroupsByCode();

// Resets only the three compared fields; m_identity keeps its bytes.
void CPlcType::Clear() {
    proctype = 0;
    seriesrev = 0;
    prgid = 0;
}

// `record` must hold at least kIdentityBytes bytes.
void CPlcType::SetIdentity(const uint8_t* record) {
    std::memset(m_identity, 0, sizeof m_identity);
    std::memcpy(m_identity, record, sizeof m_identity);
}

void CPlcType::GetIdentity(uint8_t* destination) const {
    std::memset(destination, 0, sizeof m_identity);
    std::memcpy(destination, m_identity, sizeof m_identity);
}

// Checks every field even after a difference, so `debug` lists each mismatch; m_identity is not
// compared. For example, proctype 5 against 7 appends "proctype 5 != Cpy.proctype 7" and returns
// false.
bool CPlcType::Compare(const CPlcType& other, std::string* debug) const {
    bool same = true;
    char line[96];
    auto diff = [&](const char* fmt, int a, int b) {
        same = false;
        if (debug) {
            std::snprintf(line, sizeof line, fmt, a, b);
            *debug += line;
        }
    };
    if (proctype != other.proctype) diff("proctype %d != Cpy.proctype %d\n", proctype, other.proctype);
    if (seriesrev != other.seriesrev) diff("seriesrev %d != Cpy.seriesrev %d\n", seriesrev, other.seriesrev);
    if (prgid != other.prgid) diff("prgid %d != Cpy.prgid %d\n", prgid, other.prgid);
    return same;
}

int CPlcType::HasLongStatusFile() const { return In(proctype, {32, 33, 34, 42, 43, 44}) || IsTier5(); }
int CPlcType::IsSeriesC3() const { return In(proctype, {158, 166, 167}); }
int CPlcType::IsSeriesC4() const { return In(proctype, {163, 164, 165}); }
int CPlcType::IsSeriesC5() const { return In(proctype, {160, 161, 162}); }
int CPlcType::IsSeriesC() const { return IsSeriesC3() || IsSeriesC4() || IsSeriesC5(); }
int CPlcType::IsType36() const { return proctype == 36; }
int CPlcType::IsType45() const { return proctype == 45; }
int CPlcType::IsType49() const { return proctype == 49; }
int CPlcType::IsType54() const { return proctype == 54; }
int CPlcType::IsType55() const { return proctype == 55; }
int CPlcType::IsType61() const { return proctype == 61; }
int CPlcType::IsType51Or54() const { return proctype == 51 || proctype == 54; }
int CPlcType::IsType52Or55() const { return proctype == 52 || proctype == 55; }
int CPlcType::IsCodes0To7() const { return proctype <= 7; }
int CPlcType::IsCodes8To13() const { return proctype >= 8 && proctype <= 13; }
int CPlcType::IsCodes14To19() const { return proctype >= 14 && proctype <= 19; }
int CPlcType::IsCodes20To21() const { return proctype == 20 || proctype == 21; }
int CPlcType::IsType36Or45() const { return proctype == 36 || proctype == 45; }
int CPlcType::IsType27() const { return proctype == 27; }
int CPlcType::IsType29() const { return proctype == 29; }
int CPlcType::IsType31Or40() const { return proctype == 31 || proctype == 40; }
int CPlcType::IsType41Or154() const { return proctype == 41 || proctype == 154; }
int CPlcType::IsType30() const { return proctype == 30; }
int CPlcType::IsType32() const { return proctype == 32; }
int CPlcType::IsCodes42To44() const { return proctype >= 42 && proctype <= 44; }
int CPlcType::IsCodes46To48() const { return proctype >= 46 && proctype <= 48; }
int CPlcType::IsCodes155To157() const { return proctype >= 155 && proctype <= 157; }
int CPlcType::IsType51() const { return proctype == 51; }
int CPlcType::IsType52() const { return proctype == 52; }
int CPlcType::IsType50() const { return proctype == 50; }
int CPlcType::IsType53() const { return proctype == 53; }
int CPlcType::IsType57() const { return proctype == 57; }
int CPlcType::IsType26Tier3Up2600() const { return IsType26() || IsTier3Up() || Is2600(); }
int CPlcType::IsUpperTier3Or4Or5() const {
    return In(proctype, {29, 31, 40, 41, 154}) || IsTier4() || IsTier5();
}
int CPlcType::IsUpperTier3OrLong() const {
    return In(proctype, {31, 40, 41, 154}) || HasLongStatusFile() || IsTier5();
}
int CPlcType::IsCodes42To44Or155To157() const { return IsCodes42To44() || IsCodes155To157(); }
int CPlcType::IsCodes46To48Or155To157() const { return IsCodes46To48() || IsCodes155To157(); }
int CPlcType::IsModularExpanded() const { return IsType41Or154() || IsCodes42To44() || IsCodes155To157(); }

// Unlisted codes read the unsupported template and give 0.
int CPlcType::IsSupported() const { return PlcTypeInfo(proctype).supported ? 1 : 0; }

void CPlcType::GetName(std::string& out) const {
    out.clear();
    const PlcTypeRow& r = PlcTypeInfo(proctype);
    // `out` stays empty for an unsupported code or a nameId of 0.
    if (r.supported && r.nameId != 0) out = platform::LoadString(r.nameId);
}

// Each getter reads one column of proctype's row; unlisted codes give kUnsupported's values.
uint16_t CPlcType::DiagTypeCode() const { return PlcTypeInfo(proctype).diag; }
uint16_t CPlcType::ConfigClass() const { return PlcTypeInfo(proctype).configClass; }
uint16_t CPlcType::ConfigSubclass() const { return PlcTypeInfo(proctype).configSubclass; }
uint16_t CPlcType::CatalogCode() const { return PlcTypeInfo(proctype).catalog; }
uint16_t CPlcType::SeriesCode() const { return PlcTypeInfo(proctype).series; }
uint16_t CPlcType::FeatureBits() const { return PlcTypeInfo(proctype).features; }

// Groups are exclusive, so the order of the group tests does not change the result; Tier1 and
// ungrouped codes get the last value.
uint16_t CPlcType::CompilerRecordOffset() const {
    if (IsTier3Up()) return 256;
    if (IsTier2Or2600()) return 66;
    if (Is3000()) return 666;
    if (Is2700()) return 384;
    if (Is3100()) return 410;
    if (Is2800()) return 312;
    return 42;
}

uint16_t CPlcType::ImageBase() const {
    if (IsTier3Up()) return 256;
    if (IsTier2Or2600()) return 33000;
    if (Is3000()) return 19302;
    if (Is2700()) return 19584;
    if (Is3100()) return 19558;
    if (Is2800()) return 19656;
    return 33024;
}

namespace {
// Order matters because HasLongStatusFile tests codes, not groups. The four small-controller
// groups get 132 first, and Tier5 gets 166 before the long test. Then a listed code such as 32,
// outside those groups, gets 328 even if it is Tier4. Below Tier3, Type26 and 2600 get 66 and the
// rest 32; what remains is Tier3 at 166.
uint16_t StatusFileBytesOf(const CPlcType& t) {
    if (t.IsPikovandra()) return 132;
    if (t.IsTier5()) return 166;
    if (t.HasLongStatusFile()) return 328;
    if (t.IsTier4()) return 194;
    if (!t.IsTier3Up()) return t.IsTier2Or2600() ? 66 : 32;
    return 166;
}
}  // namespace

// Worked out once per type code: every data instruction asks it.
uint16_t CPlcType::StatusFileBytes() const {
    // Built on the first call as a function-local static; a scratch CPlcType runs through every
    // code, so later calls are one array read.
    static const std::array<uint16_t, 256> bytes = [] {
        std::array<uint16_t, 256> a{};
        CPlcType t;
        for (std::size_t code = 0; code < a.size(); ++code) {
            t.proctype = static_cast<uint8_t>(code);
            a[code] = StatusFileBytesOf(t);
        }
        return a;
    }();
    return bytes[proctype];
}

}  // namespace image
