// Processor identity of a station and the fixed catalogue of processor types.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace image {

// Processor groups of the catalogue; every type code belongs to at most one.
enum class PlcGroup : uint8_t {
    None,  // unsupported code
    Tier1,
    Type26,
    Tier3,
    Tier4,
    Tier5,
    G2600,
    G3100,
    G2800,
    G2700,
    G3000,
};

// One row of the catalogue (plc_type_table.def), by type code.
struct PlcTypeRow {
    uint8_t code;
    PlcGroup group;
    bool supported;
    uint32_t nameId;  // string-table id of the model name; 0 = no name
    uint16_t diag;
    uint16_t configClass;
    uint16_t configSubclass;
    uint16_t catalog;
    uint16_t series;
    uint16_t features;
};

// The catalogue row of `code`; codes without a row get the unsupported defaults.
const PlcTypeRow& PlcTypeInfo(uint8_t code);
// The group of every type code (the rows' groups, None for codes without a row).
extern const std::array<PlcGroup, 256> kPlcGroups;

class CPlcType {
public:
    static constexpr int kIdentityBytes = 44;

    uint8_t m_identity[kIdentityBytes] = {};
    uint8_t proctype = 0;
    uint8_t seriesrev = 0;
    uint16_t prgid = 0;

    void Clear();
    void SetIdentity(const uint8_t* record);  // copies kIdentityBytes bytes
    void GetIdentity(uint8_t* destination) const;
    // Whether proctype, seriesrev and prgid agree; reports each difference on `debug` when given.
    bool Compare(const CPlcType& other, std::string* debug = nullptr) const;

    // Inline, with the group tests below: the scan and the operand access ask them all the time.
    PlcGroup Group() const { return kPlcGroups[proctype]; }

    int IsType26() const { return Group() == PlcGroup::Type26; }
    int IsTier3() const { return Group() == PlcGroup::Tier3; }
    int IsTier4() const { return Group() == PlcGroup::Tier4; }
    int IsTier5() const { return Group() == PlcGroup::Tier5; }
    int Is2600() const { return Group() == PlcGroup::G2600; }
    int Is3100() const { return Group() == PlcGroup::G3100; }
    int Is2800() const { return Group() == PlcGroup::G2800; }
    int Is2700() const { return Group() == PlcGroup::G2700; }
    int Is3000() const { return Group() == PlcGroup::G3000; }
    // The four small-controller groups (3100, 2800, 2700, 3000) of the second family.
    int IsPikovandra() const { return Is3100() || Is2800() || Is2700() || Is3000(); }
    int IsTier3Up() const { return IsTier3() || IsTier4() || IsTier5(); }
    int IsTier2Up() const { return IsType26() || IsTier3Up(); }
    int IsTier2Or2600() const { return IsType26() || Is2600(); }
    int HasLongStatusFile() const;
    int IsSeriesC() const;
    int IsSeriesC3() const;
    int IsSeriesC4() const;
    int IsSeriesC5() const;
    int IsType36() const;
    int IsType45() const;
    int IsType49() const;
    int IsType54() const;
    int IsType55() const;
    int IsType61() const;
    int IsType51Or54() const;
    int IsType52Or55() const;
    // Single codes and sets that only the image comparison and diagnostics use.
    int IsCodes0To7() const;
    int IsCodes8To13() const;
    int IsCodes14To19() const;
    int IsCodes20To21() const;
    int IsType36Or45() const;
    int IsType27() const;
    int IsType29() const;
    int IsType31Or40() const;
    int IsType41Or154() const;
    int IsType30() const;
    int IsType32() const;
    int IsCodes42To44() const;
    int IsCodes46To48() const;
    int IsCodes155To157() const;
    int IsType51() const;
    int IsType52() const;
    int IsType50() const;
    int IsType53() const;
    int IsType57() const;
    int IsType26Tier3Up2600() const;
    int IsUpperTier3Or4Or5() const;
    int IsUpperTier3OrLong() const;
    int IsCodes42To44Or155To157() const;
    int IsCodes46To48Or155To157() const;
    int IsModularExpanded() const;  // 41, 154, 42-44 or 155-157

    int IsSupported() const;
    // The model name, or empty for an unsupported code or one without a name.
    void GetName(std::string& out) const;

    uint16_t DiagTypeCode() const;
    uint16_t ConfigClass() const;
    uint16_t ConfigSubclass() const;
    uint16_t CatalogCode() const;
    uint16_t SeriesCode() const;
    uint16_t FeatureBits() const;
    uint16_t CompilerRecordOffset() const;
    uint16_t ImageBase() const;
    // Status-file length in bytes of the processor group.
    uint16_t StatusFileBytes() const;
};

}  // namespace image
