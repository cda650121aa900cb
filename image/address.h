// Address text: one line such as "N7:5/3", "T4:0.ACC", "#N7:[N7:0]", "0FFH" or "U:5" parsed
// into a record, checked against the element-structure dictionary and built into a COperand.
// Parsing never throws; a failure returns 0 and leaves its message in the record.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/strings/string_table.h"

namespace image {

class CStructHolder;
class COperand;

// A message of the string table (IDS_ADDR_...) with its "%s" and "%d" filled in.
std::string FormatAddressMessage(uint32_t id, std::string_view s = {}, int32_t d = 0);

// Options of parsing and formatting. Every caller in the program passes none, so the
// defaults below are what runs.
class CAddrOptions {
public:
    CAddrOptions() = default;
    CAddrOptions(const CAddrOptions& other) { *this = other; }
    CAddrOptions& operator=(const CAddrOptions& other);

    std::unique_ptr<std::array<int16_t, 4>> m_resolved;  // file, element, sub-element, bit
    int32_t m_radix = 0;  // 0 decimal with suffixes, 1 hex, 2 binary, 3 octal, 5 decimal 32-bit, 6 ASCII
    int32_t m_useresolved = 0;
    int32_t m_nobitform = 1;
    int32_t m_noiobitform = 1;
    int32_t m_numericfile = 0;
    int32_t m_omitfile = 0;
    int32_t m_checkindex = 1;
    int32_t m_showindex = 1;
};

class CAddress {
public:
    CAddress();
    ~CAddress();
    CAddress(const CAddress&) = delete;
    CAddress& operator=(const CAddress&) = delete;

    void Reset();
    int Parse(std::string_view text, const CAddrOptions* options = nullptr);
    int ParseAddress(std::string_view text, const CAddrOptions* options = nullptr);
    void GetErrorText(std::string& out) const { out = m_error; }
    const std::string& ErrorText() const { return m_error; }

    // Validation and build (address_build.cpp). The operand is the caller's; null on refusal.
    int Validate(std::string& error) const;
    std::unique_ptr<COperand> CreateOperand(std::string& error) const;

    int32_t GetType() const { return m_filetype; }
    int32_t GetFileNumber() const { return m_fileno; }
    int32_t GetElement() const { return m_elem; }
    int32_t GetSubElement() const { return m_subelem; }
    int32_t GetBit() const { return m_bitno; }
    int32_t GetElementPattern() const { return m_elemmode; }
    int32_t GetFilePattern() const { return m_filemode; }
    int32_t GetSubPattern() const { return m_submode; }
    int32_t GetBitPattern() const { return m_bitmode; }
    const std::string& GetFilePatternText() const { return m_filepattern; }
    const std::string& GetElementPatternText() const { return m_elempattern; }
    const std::string& GetSubPatternText() const { return m_subpattern; }
    const std::string& GetBitPatternText() const { return m_bitpattern; }
    int32_t GetLabelKind() const { return m_labelkind; }
    bool IsAddress() const { return m_isaddress != 0; }
    bool IsLabel() const { return m_islabel != 0; }
    bool IsIndexed() const { return m_indexed != 0; }
    bool IsRecognised() const { return m_recognised != 0; }
    bool HasPattern() const { return m_haspattern != 0; }
    bool IsWordImplied() const { return m_wordimplied != 0; }
    int GetConstantKind() const { return m_isfloat || m_islong || m_isshort; }
    bool IsFloatConstant() const { return m_isfloat != 0; }
    bool IsLongConstant() const { return m_islong != 0; }
    bool IsShortConstant() const { return m_isshort != 0; }
    float GetFloat() const { return m_float; }
    int32_t GetLong() const { return m_long; }
    int16_t GetShort() const { return m_short; }
    bool HasIndirect() const { return m_filechild || m_elemchild || m_subchild || m_bitchild; }
    const CAddress* GetFileChild() const { return m_filechild.get(); }
    const CAddress* GetElementChild() const { return m_elemchild.get(); }
    const CAddress* GetSubChild() const { return m_subchild.get(); }
    const CAddress* GetBitChild() const { return m_bitchild.get(); }

    // Type tests of the grammar.
    static bool IsIOType(int32_t t) { return t == 0 || t == 1; }
    static bool IsMFileType(int32_t t) { return t == 12 || t == 13; }
    static bool IsFunctionFileType(int32_t t);
    bool HasMembers(int32_t type) const;
    int32_t ElementWords(int32_t type) const;

private:
    struct NumberPart;

    int ParseConstant(std::string_view text, const CAddrOptions& o);
    int ParseAsciiConstant(std::string_view text);
    int ParseLabel(std::string_view text);
    bool ParseType(std::string_view& s);
    bool ParseFile(std::string_view& s, const CAddrOptions& o);
    bool ParseNumber(std::string_view& s, NumberPart& part, bool fileNumber = false);
    bool ParseBitForm(std::string_view& s);
    bool ParseElement(std::string_view& s);
    bool ParseSubElement(std::string_view& s, const CAddrOptions& o);
    int ParseMember(std::string_view s, const CAddrOptions& o, size_t& consumed);
    bool ParseBit(std::string_view& s);
    std::unique_ptr<CAddress> ParseChild(std::string_view inner);
    // Stores a parsed number as the part's value, its wildcard pattern or its indirect address.
    bool TakeNumber(NumberPart& part, int32_t& value, int32_t& mode, std::string& pattern,
                    std::unique_ptr<CAddress>& child);
    void SetError(uint32_t id, std::string_view s = {}, int32_t d = 0);
    void FloatRule(const std::string& text);

    int32_t ValidateInto(std::string& error) const;
    std::unique_ptr<COperand> Build(std::string& error) const;
    bool IsBuiltinWithMembers(int32_t type) const;
    bool CoverIsMissingOrLong(int32_t word) const;
    int32_t WordZeroRule(int32_t w) const;

    int32_t m_recognised = 0;
    int32_t m_bformwild = 0;
    int32_t m_bitwild = 0;
    int32_t m_wordimplied = 0;
    int32_t m_islabel = 0;
    int32_t m_isaddress = 0;
    int32_t m_isfloat = 0, m_islong = 0, m_isshort = 0;
    float m_float = 0.0f;
    int32_t m_long = 0;
    int16_t m_short = 0;
    int32_t m_haspattern = 0;
    int32_t m_filemode = 0, m_elemmode = 0, m_submode = 0, m_bitmode = 0;
    int32_t m_labelkind = 0;
    int32_t m_filetype = -1;
    int32_t m_fileno = -1;
    int32_t m_elem = -1;
    int32_t m_subelem = -1;
    int32_t m_bitno = -1;
    int32_t m_indexed = 0;
    std::string m_filepattern, m_elempattern, m_subpattern, m_bitpattern;
    std::unique_ptr<CAddress> m_filechild, m_elemchild, m_subchild, m_bitchild;
    std::string m_error;
    const CStructHolder* m_dict = nullptr;
    int m_depth = 0;  // nesting level of this record inside indirect parts
};

}  // namespace image
