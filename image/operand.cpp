/*
 * Decodes, encodes and edits compiled instruction operands. The compiled form is a 6-byte unit (a
 * little-endian 16-bit flag word, then a 32-bit value packing type, file, element, sub-element and
 * bit) followed by one unit per indirect part, always in the order file, element, sub, bit. The
 * field layout depends on the form: normal addresses use a 4-bit type, extended ones a 6-bit type,
 * and M files (types 12 and 13) move element and word to other positions. Every setter clears
 * m_ready, so load-time ready words are never used after an edit. Type queries use the current
 * structure dictionary when one is installed, else compiled-in tables.
 */
#include "image/operand.h"

#include <cstring>

#include "image/file_types.h"
#include "image/struct_dict.h"
#include "platform/bytes/little_endian.h"

namespace image {

using platform::LoadU16;
using platform::LoadU32;
using platform::StoreU16;
using platform::StoreU32;

namespace {

constexpr int32_t kLongType = 16;
constexpr int32_t kPidType = 22;
constexpr int32_t kFloatType = 8;

// Takes width bits starting at bit lo; Field(0x12345678, 16, 8) is 0x34.
uint32_t Field(uint32_t v, int lo, int width) { return (v >> lo) & ((1u << width) - 1u); }

// The mask cuts values wider than the field, so an element of 300 in an 8-bit field keeps 300 &
// 0xFF = 44.
void PutField(uint32_t& v, int lo, int width, uint32_t x) {
    uint32_t mask = ((1u << width) - 1u) << lo;
    v = (v & ~mask) | ((x << lo) & mask);
}

// Each indirect flag adds one 6-byte unit; all four give 5 units, which is kMaxOperandBytes.
int ChildCount(uint16_t flags) {
    return ((flags & OPF_FILE_CHILD) != 0) + ((flags & OPF_ELEMENT_CHILD) != 0) +
           ((flags & OPF_SUB_CHILD) != 0) + ((flags & OPF_BIT_CHILD) != 0);
}

// Types 28 and 39 keep their file number in memory but not in the compiled flag word.
bool KeepsFileUnflagged(uint16_t flags, uint32_t value) {
    // The 6-bit type sits in bits 0-5 only in the extended form.
    if (!(flags & OPF_EXTENDED)) return false;
    uint32_t t = Field(value, 0, 6);
    return t == 28 || t == 39;
}

// Null without a dictionary, in which case IsStructuredType falls back to BuiltinStructs.
const CStruct* BuiltinOf(int32_t type) {
    if (const CStructHolder* d = CStructHolder::CurrentForOperands()) return d->FindByType(type);
    return nullptr;
}

// Stores an optional part (given when v >= 0) in its field and sets its flag.
void PutOptional(uint16_t& flags, uint32_t& value, int32_t v, uint16_t flag, int lo, int width) {
    // A negative value means the part is absent: neither the field nor the flag is touched.
    if (v < 0) return;
    flags |= flag;
    PutField(value, lo, width, static_cast<uint32_t>(v));
}

}  // namespace

int COperand::CompiledUnits() const { return 1 + ChildCount(m_flags); }

// Reads only the flag word, so 2 bytes are enough; the result may exceed avail, which
// DecodedLength checks.
size_t COperand::ClaimedLength(const uint8_t* bytes, size_t avail) {
    if (!bytes || avail < 2) return 0;
    return kOperandUnitBytes * static_cast<size_t>(1 + ChildCount(LoadU16(bytes)));
}

// Applies the same checks as Decode: a whole head unit, every claimed unit present, and no part
// claiming parts of its own.
size_t COperand::DecodedLength(const uint8_t* bytes, size_t avail) {
    if (!bytes || avail < kOperandUnitBytes) return 0;
    const size_t need = ClaimedLength(bytes, avail);
    if (need > avail) return 0;
    for (size_t q = kOperandUnitBytes; q < need; q += kOperandUnitBytes)
        if (LoadU16(bytes + q) & OPF_ANY_CHILD) return 0;
    return need;
}

void COperand::ResetParts() {
    m_file.reset();
    m_element.reset();
    m_sub.reset();
    m_bit.reset();
}

size_t COperand::Decode(const uint8_t* bytes, size_t avail) {
    // Resetting first leaves the operand empty on every failing return and drops old parts and
    // ready words.
    Reset();
    if (!bytes || avail < kOperandUnitBytes) return 0;
    uint16_t flags = LoadU16(bytes);
    uint32_t value = LoadU32(bytes + 2);
    if (!(flags & OPF_ANY_CHILD)) {
        // One unit, no parts: the form nearly every instruction carries, decoded for each run.
        m_flags = flags;
        m_value = value;
        // In memory, types 28 and 39 carry OPF_FILE; Encode strips it again so the bytes
        // round-trip.
        if (KeepsFileUnflagged(m_flags, m_value)) m_flags |= OPF_FILE;
        return kOperandUnitBytes;
    }
    // With FILE_CHILD and BIT_CHILD set, this is 6 * 3 = 18 bytes.
    size_t need = kOperandUnitBytes * static_cast<size_t>(1 + ChildCount(flags));
    if (need > avail) return 0;
    std::unique_ptr<COperand>* slots[] = {&m_file, &m_element, &m_sub, &m_bit};
    // Parts follow the head in this fixed order whatever their flag bit values; Encode writes the
    // same order.
    const uint16_t order[] = {OPF_FILE_CHILD, OPF_ELEMENT_CHILD, OPF_SUB_CHILD, OPF_BIT_CHILD};
    size_t q = kOperandUnitBytes;
    for (int i = 0; i < 4; ++i) {
        if (!(flags & order[i])) continue;
        auto part = std::make_unique<COperand>();
        part->m_flags = LoadU16(bytes + q);
        part->m_value = LoadU32(bytes + q + 2);
        // One level only: a part that claims parts of its own would run past its 6 bytes.
        if (part->m_flags & OPF_ANY_CHILD) {
            // Drops the parts already attached, so the operand is left empty.
            Reset();
            return 0;
        }
        if (KeepsFileUnflagged(part->m_flags, part->m_value)) part->m_flags |= OPF_FILE;
        *slots[i] = std::move(part);
        q += kOperandUnitBytes;
    }
    m_flags = flags;
    m_value = value;
    if (KeepsFileUnflagged(m_flags, m_value)) m_flags |= OPF_FILE;
    return CompiledLength();
}

size_t COperand::Encode(uint8_t* out, size_t cap) const {
    size_t len = CompiledLength();
    if (!out || cap < len) return 0;
    // The getters return null when a part's flag is clear, so only flagged parts are written.
    const COperand* parts[] = {GetFileChild(), GetElementChild(), GetSubChild(), GetBitChild()};
    for (const COperand* p : parts)
        if (p && p->IsIndirect()) return 0;
    uint16_t flags = m_flags;
    if (KeepsFileUnflagged(flags, m_value)) flags &= static_cast<uint16_t>(~OPF_FILE);
    StoreU16(out, flags);
    StoreU32(out + 2, m_value);
    size_t q = kOperandUnitBytes;
    for (const COperand* p : parts) {
        if (!p) continue;
        // Each part is one unit; indirect parts were rejected above, so this write fills exactly 6
        // bytes.
        p->Encode(out + q, kOperandUnitBytes);
        q += kOperandUnitBytes;
    }
    return len;
}

void COperand::Copy(const COperand* source) {
    // Without this guard, Reset would destroy the source's parts before they are copied.
    if (source == this) return;
    // Reset also clears m_ready, so a copy never inherits ready words.
    Reset();
    if (!source) return;
    m_flags = source->m_flags;
    m_value = source->m_value;
    // Parts are deep-copied through the copy constructor, so the two operands share nothing.
    if (source->m_file) m_file = std::make_unique<COperand>(*source->m_file);
    if (source->m_element) m_element = std::make_unique<COperand>(*source->m_element);
    if (source->m_sub) m_sub = std::make_unique<COperand>(*source->m_sub);
    if (source->m_bit) m_bit = std::make_unique<COperand>(*source->m_bit);
}

std::unique_ptr<COperand> COperand::CloneWithChildren(const COperand* file, const COperand* element,
                                                      const COperand* sub, const COperand* bit) const {
    if (!IsIndirect()) return nullptr;
    auto r = std::make_unique<COperand>(*this);
    // A part is replaced only when its flag is set here and a replacement is given; otherwise the
    // copy keeps this operand's own part.
    if (HasFileChild() && file) r->m_file = std::make_unique<COperand>(*file);
    if (HasElementChild() && element) r->m_element = std::make_unique<COperand>(*element);
    if (HasSubChild() && sub) r->m_sub = std::make_unique<COperand>(*sub);
    if (HasBitChild() && bit) r->m_bit = std::make_unique<COperand>(*bit);
    return r;
}

// ---- reading parts ----

int32_t COperand::GetFileNumber(bool ask) const {
    // With ask set, a missing file number gives -1; without it, the field is read anyway.
    if (!HasFileNumber() && ask) return -1;
    if (IsExtended()) return static_cast<int32_t>(Field(m_value, 16, 8));
    int32_t t = GetFileType();
    // M files have no file field: type 13 reports file 0 and type 12 file 1.
    if (t == 13) return 0;
    if (t == 12) return 1;
    return static_cast<int32_t>(Field(m_value, 16, 8));
}

int32_t COperand::GetElement(bool ask) const {
    if (!(m_flags & OPF_ELEMENT)) return ask ? -1 : 0;
    // The M form keeps the element in bits 8-15, the others in bits 24-31.
    return static_cast<int32_t>(IsMForm() ? Field(m_value, 8, 8) : Field(m_value, 24, 8));
}

int32_t COperand::GetSubElement(bool ask) const {
    if (!(m_flags & OPF_SUB)) return ask ? -1 : 0;
    // Field layouts: M form word is 16 bits at 16, extended sub 5 bits at 11, normal sub 8 bits at
    // 8.
    if (IsMForm()) return static_cast<int32_t>(Field(m_value, 16, 16));
    return static_cast<int32_t>(IsExtended() ? Field(m_value, 11, 5) : Field(m_value, 8, 8));
}

int32_t COperand::GetBit(bool ask) const {
    if (!(m_flags & OPF_BIT)) return ask ? -1 : 0;
    // The extended bit field holds 0-31, the normal one 0-15.
    return static_cast<int32_t>(IsExtended() ? Field(m_value, 6, 5) : Field(m_value, 4, 4));
}

int16_t COperand::GetWordConstant() const {
    // Sign-extends the low 16 bits: a stored 0xFFFF reads as -1.
    return IsWordConstant() ? static_cast<int16_t>(static_cast<uint16_t>(m_value)) : 0;
}

int32_t COperand::GetLongConstant() const { return IsLongConstant() ? static_cast<int32_t>(m_value) : 0; }

float COperand::GetFloatConstant() const {
    if (!IsFloatConstant()) return 0.0f;
    float f;
    // memcpy reinterprets the stored bits as a float without breaking aliasing rules.
    std::memcpy(&f, &m_value, sizeof f);
    return f;
}

// ---- predicates ----

bool COperand::IsMFile() const {
    // Requires the normal form alone; the test excludes extended operands.
    if ((m_flags & (OPF_NORMAL | OPF_EXTENDED)) != OPF_NORMAL) return false;
    int32_t t = GetFileType();
    return t == 12 || t == 13;
}

bool COperand::IsIOFile() const {
    if ((m_flags & (OPF_NORMAL | OPF_EXTENDED)) != OPF_NORMAL) return false;
    int32_t t = GetFileType();
    return t == 0 || t == 1;
}

bool COperand::IsFloat() const {
    if (IsFloatConstant()) return true;
    if (!IsDataAddress()) return false;
    int32_t t = GetFileType();
    if (t == kFloatType) return true;
    // Only the listed sub-element ranges of type 22 count as float; its other words do not.
    if (t == kPidType && (m_flags & OPF_SUB)) {
        int32_t s = GetSubElement();
        return (s >= 2 && s <= 48) || (s >= 54 && s <= 80);
    }
    return false;
}

bool COperand::IsStructuredType() const {
    int32_t t = GetFileType();
    // The dictionary decides when it knows the type; otherwise the compiled-in descriptors do.
    if (const CStruct* s = BuiltinOf(t)) return s->GetMemberCount() > 0;
    for (const StructDescriptor& d : BuiltinStructs())
        if (d.type == t) return !d.members.empty();
    return false;
}

bool COperand::IsWordAddress() const {
    // A bit, direct or indirect, names no word; a structured type, I/O file or M file needs a
    // sub-element to name one.
    if (m_flags & (OPF_BIT | OPF_BIT_CHILD)) return false;
    bool hasSub = (m_flags & (OPF_SUB | OPF_SUB_CHILD)) != 0;
    if (IsStructuredType() && !hasSub) return false;
    if ((IsIOFile() || IsMFile()) && !hasSub) return false;
    return true;
}

bool COperand::IsExtendedType(int32_t t) {
    // SetAddress and SetFileType choose the 6-bit form from this test; every other type uses the
    // 4-bit form.
    return (t >= 16 && t <= 31) || (t >= 38 && t <= 40) || (t >= 44 && t <= 46) || (t >= 50 && t <= 54) ||
           (t >= 60 && t <= 62);
}

bool COperand::IsFunctionFileType(int32_t t) {
    // Types 28 and 39 are listed but still keep a file number; see KeepsFileUnflagged and
    // SetExtendedAddress.
    return t == 17 || t == 18 || t == 20 || t == 21 || (t >= 23 && t <= 31) || t == 38 || t == 39 ||
           t == 45 || t == 46;
}

int32_t COperand::TypeWordSize(int32_t type) {
    // Once a dictionary is installed, a type it does not know gives 0 even if the compiled-in
    // table has a row.
    if (const CStructHolder* d = CStructHolder::CurrentForOperands()) {
        const CStruct* s = d->FindByType(type);
        return s ? s->GetWordSize() : 0;
    }
    // No dictionary yet (tools, tests): the built-in sizes are the same compiled-in table.
    return FileTypeWords(type);
}

// ---- setting parts ----

void COperand::SetExtendedAddress(int32_t type, int32_t file, int32_t element, int32_t sub, int32_t bit) {
    m_ready = nullptr;
    Reset();
    // The element is always flagged; sub and bit are flagged only when non-negative.
    m_flags = OPF_TYPE | OPF_ELEMENT | OPF_EXTENDED;
    PutOptional(m_flags, m_value, sub, OPF_SUB, 11, 5);
    PutOptional(m_flags, m_value, bit, OPF_BIT, 6, 5);
    PutField(m_value, 0, 6, static_cast<uint32_t>(type));
    PutField(m_value, 24, 8, static_cast<uint32_t>(element));
    // Other function files are single-instance: the file field is zeroed and OPF_FILE cleared,
    // whatever file was passed.
    if (IsFunctionFileType(type) && type != 28 && type != 39) {
        m_flags &= static_cast<uint16_t>(~OPF_FILE);
        PutField(m_value, 16, 8, 0);
    } else {
        m_flags |= OPF_FILE;
        PutField(m_value, 16, 8, static_cast<uint32_t>(file));
    }
}

void COperand::SetMFileAddress(int32_t type, int32_t element, int32_t word, int32_t bit) {
    m_ready = nullptr;
    Reset();
    m_flags = OPF_NORMAL | OPF_TYPE | OPF_ELEMENT;
    // M files have no file field; the word takes the 16 bits at 16.
    PutOptional(m_flags, m_value, word, OPF_SUB, 16, 16);
    PutOptional(m_flags, m_value, bit, OPF_BIT, 4, 4);
    PutField(m_value, 0, 4, static_cast<uint32_t>(type));
    PutField(m_value, 8, 8, static_cast<uint32_t>(element));
}

void COperand::SetAddress(int32_t type, int32_t file, int32_t element, int32_t sub, int32_t bit) {
    m_ready = nullptr;
    if (IsExtendedType(type)) return SetExtendedAddress(type, file, element, sub, bit);
    if (type == 12 || type == 13) return SetMFileAddress(type, element, sub, bit);
    Reset();
    // SetAddress(7, 7, 0, -1, 3) gives flags 0x0817 (NORMAL, TYPE, FILE, ELEMENT, BIT) and value
    // 0x00070037 (type 7, bit 3 in bits 4-7, file 7 in bits 16-23).
    m_flags = OPF_NORMAL | OPF_TYPE | OPF_FILE | OPF_ELEMENT;
    PutOptional(m_flags, m_value, sub, OPF_SUB, 8, 8);
    PutOptional(m_flags, m_value, bit, OPF_BIT, 4, 4);
    PutField(m_value, 0, 4, static_cast<uint32_t>(type));
    PutField(m_value, 16, 8, static_cast<uint32_t>(file));
    PutField(m_value, 24, 8, static_cast<uint32_t>(element));
}

// Only the type bits and the form flags change; the other fields stay at their bit positions.
void COperand::SetFileType(int32_t type) {
    m_ready = nullptr;
    if (IsExtendedType(type)) {
        PutField(m_value, 0, 6, static_cast<uint32_t>(type));
        m_flags = static_cast<uint16_t>((m_flags | OPF_EXTENDED) & ~OPF_NORMAL);
    } else {
        PutField(m_value, 0, 4, static_cast<uint32_t>(type));
        m_flags = static_cast<uint16_t>((m_flags | OPF_NORMAL) & ~OPF_EXTENDED);
    }
    m_flags |= OPF_TYPE;
}

void COperand::SetFileNumber(int32_t n) {
    m_ready = nullptr;
    // M files have no file field, so the call changes nothing.
    if (IsMFile()) return;
    PutField(m_value, 16, 8, static_cast<uint32_t>(n));
    m_file.reset();
    // A direct file number replaces any indirect file part.
    m_flags = static_cast<uint16_t>((m_flags & ~OPF_FILE_CHILD) | OPF_FILE);
}

void COperand::SetElement(int32_t n) {
    m_ready = nullptr;
    if (IsMForm())
        PutField(m_value, 8, 8, static_cast<uint32_t>(n));
    else
        PutField(m_value, 24, 8, static_cast<uint32_t>(n));
    m_element.reset();
    // A direct element replaces any indirect element part.
    m_flags = static_cast<uint16_t>((m_flags & ~OPF_ELEMENT_CHILD) | OPF_ELEMENT);
}

void COperand::SetSubElement(int32_t n) {
    m_ready = nullptr;
    bool m = IsMForm();
    bool ext = IsExtended();
    // A negative value zeroes the field and clears OPF_SUB; any indirect sub part is dropped
    // either way.
    uint32_t v = n < 0 ? 0u : static_cast<uint32_t>(n);
    if (m)
        PutField(m_value, 16, 16, v);
    else if (ext)
        PutField(m_value, 11, 5, v);
    else
        PutField(m_value, 8, 8, v);
    if (n < 0)
        m_flags &= static_cast<uint16_t>(~OPF_SUB);
    else
        m_flags |= OPF_SUB;
    m_sub.reset();
    m_flags &= static_cast<uint16_t>(~OPF_SUB_CHILD);
}

void COperand::SetBitField(int32_t n) {
    // Writes the field only; the caller sets or clears the flags.
    m_ready = nullptr;
    if (IsExtended())
        PutField(m_value, 6, 5, static_cast<uint32_t>(n));
    else
        PutField(m_value, 4, 4, static_cast<uint32_t>(n));
}

void COperand::SetBit(int32_t n) {
    m_ready = nullptr;
    if (n < 0) return ClearBit();
    int32_t per = GetFileType() == kLongType ? 32 : 16;
    // A bit past the word carries into the next word: SetBit(35) on a 16-bit type gives bit 3 and
    // moves 2 elements, or 2 words for I/O and M files.
    if (n > per - 1) {
        int32_t carry = n / per;
        n %= per;
        SetBitField(n);
        if (IsMForm())
            SetSubElement(GetSubElement() + carry);
        else if (IsExtended())
            SetElement(GetElement() + carry);
        else if (IsIOFile())
            SetSubElement(GetSubElement() + carry);
        else
            SetElement(GetElement() + carry);
    } else {
        SetBitField(n);
    }
    m_bit.reset();
    m_flags = static_cast<uint16_t>((m_flags & ~OPF_BIT_CHILD) | OPF_BIT);
}

void COperand::ClearBit() {
    m_ready = nullptr;
    m_flags &= static_cast<uint16_t>(~OPF_BIT);
    // Zeroing the field keeps a stray bit out of the encoded value.
    SetBitField(0);
}

void COperand::AttachPart(std::unique_ptr<COperand>& slot, const COperand& part, uint16_t childFlag,
                          uint16_t directFlag) {
    m_ready = nullptr;
    slot = std::make_unique<COperand>(part);
    // Setting the indirect flag clears the matching direct one, so a part is either direct or
    // indirect.
    m_flags = static_cast<uint16_t>((m_flags | childFlag) & ~directFlag);
}

void COperand::SetFileChild(const COperand& part) { AttachPart(m_file, part, OPF_FILE_CHILD, OPF_FILE); }
void COperand::SetElementChild(const COperand& part) {
    AttachPart(m_element, part, OPF_ELEMENT_CHILD, OPF_ELEMENT);
}
void COperand::SetSubChild(const COperand& part) { AttachPart(m_sub, part, OPF_SUB_CHILD, OPF_SUB); }

void COperand::SetBitChild(const COperand& part) {
    AttachPart(m_bit, part, OPF_BIT_CHILD, OPF_BIT);
    // The bit now comes from the part, so the direct field is zeroed.
    SetBitField(0);
}

void COperand::SetWordConstant(int16_t v) {
    m_ready = nullptr;
    Reset();
    m_flags = OPF_WORD_CONST;
    // Stored zero-extended: -1 becomes 0x0000FFFF, which GetWordConstant sign-extends back.
    m_value = static_cast<uint16_t>(v);
}

void COperand::SetLongConstant(int32_t v) {
    m_ready = nullptr;
    Reset();
    m_flags = OPF_LONG_CONST;
    m_value = static_cast<uint32_t>(v);
}

void COperand::SetFloatConstant(uint32_t bits) {
    m_ready = nullptr;
    Reset();
    m_flags = OPF_FLOAT_CONST;
    // Takes the raw IEEE bit pattern, not a numeric value.
    m_value = bits;
}

}  // namespace image
