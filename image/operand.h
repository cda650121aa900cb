// One operand of a compiled instruction: a data-table address (parts possibly given
// indirectly by another operand), an immediate constant, or the empty operand that stands
// for the parameter stack. The compiled form is 6 bytes plus 6 per indirect part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace image {

// Flag word.
enum : uint16_t {
    OPF_TYPE = 0x0001,
    OPF_FILE = 0x0002,
    OPF_ELEMENT = 0x0004,
    OPF_SUB = 0x0008,
    OPF_BIT = 0x0010,
    OPF_UNUSED = 0x0020,
    OPF_BIT_CHILD = 0x0040,
    OPF_EXTENDED = 0x0080,
    OPF_LONG_CONST = 0x0100,
    OPF_WORD_CONST = 0x0200,
    OPF_FLOAT_CONST = 0x0400,
    OPF_NORMAL = 0x0800,
    OPF_SUB_CHILD = 0x1000,
    OPF_ELEMENT_CHILD = 0x2000,
    OPF_FILE_CHILD = 0x4000,
    OPF_INDEXED = 0x8000,
    OPF_ANY_CHILD = OPF_FILE_CHILD | OPF_ELEMENT_CHILD | OPF_SUB_CHILD | OPF_BIT_CHILD,
    OPF_ANY_CONST = OPF_LONG_CONST | OPF_WORD_CONST | OPF_FLOAT_CONST,
};

inline constexpr size_t kOperandUnitBytes = 6;
inline constexpr size_t kMaxOperandBytes = 5 * kOperandUnitBytes;

class COperand {
public:
    COperand() = default;
    COperand(const COperand& other) { Copy(&other); }
    COperand& operator=(const COperand& other) {
        if (this != &other) Copy(&other);
        return *this;
    }
    // Only the operand decoded for an instruction holds its ready words (SetReadyWords): a copy
    // or a moved-to operand, which may be changed, resolves through the checked path.
    COperand(COperand&& other) noexcept { *this = std::move(other); }
    COperand& operator=(COperand&& other) noexcept {
        m_file = std::move(other.m_file);
        m_element = std::move(other.m_element);
        m_sub = std::move(other.m_sub);
        m_bit = std::move(other.m_bit);
        m_flags = other.m_flags;
        m_value = other.m_value;
        m_ready = nullptr;
        return *this;
    }
    ~COperand() = default;

    // Inline: every decode starts with it.
    void Reset() {
        if (m_file || m_element || m_sub || m_bit) ResetParts();
        m_flags = 0;
        m_value = 0;
        m_ready = nullptr;
    }

    // Reads the compiled form from `bytes`, never beyond `avail` bytes. Returns the compiled
    // length; 0 when the form is malformed (cut short by `avail`, or an indirect part that
    // claims indirect parts of its own), in which case the operand is left empty.
    size_t Decode(const uint8_t* bytes, size_t avail);
    // Writes the compiled form into `out` (room for `cap` bytes). Returns the bytes written;
    // 0 when they do not fit or a part is itself indirect (the form has one level only).
    size_t Encode(uint8_t* out, size_t cap) const;
    size_t CompiledLength() const { return kOperandUnitBytes * CompiledUnits(); }
    int CompiledUnits() const;
    // Bytes the compiled form at `bytes` claims (6 per unit), read from its flag word;
    // 0 when fewer than 2 bytes are available.
    static size_t ClaimedLength(const uint8_t* bytes, size_t avail);
    // What Decode would return for the same bytes, without building the operand.
    static size_t DecodedLength(const uint8_t* bytes, size_t avail);

    void Copy(const COperand* source);
    // A copy of this operand whose indirect parts are copies of the given operands (for each
    // indirect flag set here); null when this operand has no indirect part.
    std::unique_ptr<COperand> CloneWithChildren(const COperand* file, const COperand* element,
                                                const COperand* sub, const COperand* bit) const;

    uint16_t GetFlags() const { return m_flags; }
    uint32_t GetValue() const { return m_value; }

    // Inline, with IsLong: the data instructions ask them for every operand they run.
    int32_t GetFileType() const { return static_cast<int32_t>(m_value & (IsExtended() ? 0x3Fu : 0x0Fu)); }
    int32_t GetFileNumber(bool ask = false) const;
    int32_t GetElement(bool ask = false) const;
    int32_t GetSubElement(bool ask = false) const;
    int32_t GetBit(bool ask = false) const;
    const COperand* GetFileChild() const { return HasFileChild() ? m_file.get() : nullptr; }
    const COperand* GetElementChild() const { return HasElementChild() ? m_element.get() : nullptr; }
    const COperand* GetSubChild() const { return HasSubChild() ? m_sub.get() : nullptr; }
    const COperand* GetBitChild() const { return HasBitChild() ? m_bit.get() : nullptr; }
    int16_t GetWordConstant() const;
    int32_t GetLongConstant() const;
    float GetFloatConstant() const;

    bool IsEmpty() const { return m_flags == 0; }
    bool IsAddress() const { return (m_flags & (OPF_NORMAL | OPF_EXTENDED)) != 0; }
    bool IsDirectAddress() const { return IsAddress() && !IsIndirect(); }
    bool IsDataAddress() const { return IsAddress() || IsIndirect(); }
    bool IsIndirect() const { return (m_flags & OPF_ANY_CHILD) != 0; }
    bool HasFileChild() const { return (m_flags & OPF_FILE_CHILD) != 0; }
    bool HasElementChild() const { return (m_flags & OPF_ELEMENT_CHILD) != 0; }
    bool HasSubChild() const { return (m_flags & OPF_SUB_CHILD) != 0; }
    bool HasBitChild() const { return (m_flags & OPF_BIT_CHILD) != 0; }
    bool IsExtended() const { return (m_flags & OPF_EXTENDED) != 0; }
    bool IsIndexed() const { return (m_flags & OPF_INDEXED) != 0; }
    // 1 long, 2 word, 4 float (the three constant bits shifted down), 0 for no constant.
    int IsConstant() const { return (m_flags & OPF_ANY_CONST) >> 8; }
    bool IsLongConstant() const { return (m_flags & OPF_LONG_CONST) != 0; }
    bool IsWordConstant() const { return (m_flags & OPF_WORD_CONST) != 0; }
    bool IsFloatConstant() const { return (m_flags & OPF_FLOAT_CONST) != 0; }
    bool IsMFile() const;
    bool IsIOFile() const;
    bool HasFileNumber() const { return IsMFile() || (m_flags & OPF_FILE) != 0; }
    bool IsFunctionFile() const { return IsExtended() && IsFunctionFileType(GetFileType()); }
    bool IsFloat() const;
    bool IsLong() const { return IsLongConstant() || (IsDataAddress() && GetFileType() == 16); }
    bool IsStructuredType() const;
    // User-structure types (0x8000 and above) do not fit an operand's type field: always false
    // on a decoded operand.
    bool IsUserStructType() const { return GetFileType() >= 0x8000; }
    bool IsWordAddress() const;

    void SetAddress(int32_t type, int32_t file, int32_t element, int32_t sub, int32_t bit);
    void SetExtendedAddress(int32_t type, int32_t file, int32_t element, int32_t sub, int32_t bit);
    void SetMFileAddress(int32_t type, int32_t element, int32_t word, int32_t bit);
    void SetFileType(int32_t type);
    void SetFileNumber(int32_t n);
    void SetElement(int32_t n);
    void SetSubElement(int32_t n);
    void SetBit(int32_t n);
    void ClearBit();
    void SetFileChild(const COperand& part);
    void SetElementChild(const COperand& part);
    void SetSubChild(const COperand& part);
    void SetBitChild(const COperand& part);
    void SetWordConstant(int16_t v);
    void SetLongConstant(int32_t v);
    void SetFloatConstant(uint32_t bits);
    void SetIndexed() {
        m_flags |= OPF_INDEXED;
        m_ready = nullptr;
    }
    // The words a plain direct data-file address stands for (at least three inside its file),
    // worked out when the program was loaded; any change to the operand forgets them.
    uint16_t* ReadyWords() const { return m_ready; }
    void SetReadyWords(uint16_t* words) { m_ready = words; }
    // The operand as Decode leaves a one-unit form, given the flags and value it decoded then,
    // with its ready words.
    void SetDecodedPlain(uint16_t flags, uint32_t value, uint16_t* ready) {
        Reset();
        m_flags = flags;
        m_value = value;
        m_ready = ready;
    }

    // Types stored in the extended form (6-bit type).
    static bool IsExtendedType(int32_t type);
    // Single-instance function files (no file number, except 28 and 39).
    static bool IsFunctionFileType(int32_t type);
    // Words of one element of `type` in the current dictionary; 0 without a structure.
    static int32_t TypeWordSize(int32_t type);

private:
    bool IsMForm() const { return IsMFile(); }
    void ResetParts();
    void SetBitField(int32_t n);
    void AttachPart(std::unique_ptr<COperand>& slot, const COperand& part, uint16_t childFlag,
                    uint16_t directFlag);

    std::unique_ptr<COperand> m_file;
    std::unique_ptr<COperand> m_element;
    std::unique_ptr<COperand> m_sub;
    std::unique_ptr<COperand> m_bit;
    uint16_t m_flags = 0;
    uint32_t m_value = 0;
    uint16_t* m_ready = nullptr;
};

}  // namespace image
