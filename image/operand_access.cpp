// Reading and writing controller memory by compiled operand: resolution of direct, indirect,
// indexed, bit and block addresses with their major faults, the value reads and writes, the
// string-element text codec and the parameter-stack slots.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "image/emu_plc.h"
#include "image/fault_index.h"
#include "image/file_types.h"
#include "platform/math/float_convert.h"
#include "platform/strings/ascii.h"

namespace image {

namespace {

constexpr int32_t kLongType = 16;

uint32_t FloatBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

}  // namespace

// The numbers of an address after its indirect parts were read.
struct CEmuPlc::OperandParts {
    int32_t t = 0;
    uint32_t f = 0;
    int32_t e = 0;
    int32_t s = 0;
    bool ext = false;
    bool io = false;
    bool mfile = false;
    bool indexed = false;
    bool elemIndirect = false;
};

int CEmuPlc::IsIndexCapable() const {
    return m_plctype.IsTier2Up() || m_plctype.Is2600() || m_plctype.IsPikovandra();
}

uint16_t CEmuPlc::StatusWordValue(uint32_t n) {
    // File 2 is a data file of its own (FileDataWords(2, 2) is its capacity).
    if (!m_status || n >= m_dfil.GetEntry(2).WordCapacity()) return 0;
    return m_status[n];
}

uint16_t* CEmuPlc::FaultToDummy(int faultIndex) {
    RaiseMajorFault(faultIndex);
    return m_dummy;
}

CEmuPlc::OperandParts CEmuPlc::PartsOf(const COperand& op, bool indirect) {
    OperandParts a;
    a.t = op.GetFileType();
    a.f = static_cast<uint32_t>(op.GetFileNumber());
    a.e = op.GetElement();
    a.s = op.GetSubElement();
    a.ext = op.IsExtended();
    a.io = op.IsIOFile();
    a.mfile = op.IsMFile();
    a.indexed = op.IsIndexed();
    if (!indirect) return a;
    // Each indirect part is a direct address whose word gives the number; a failing part has
    // raised its fault and counts with the dummy's word.
    auto partValue = [&](const COperand* part) -> uint16_t {
        const uint16_t* p =
            part->IsDirectAddress() ? ResolveDirectWords(*part, 1) : FaultToDummy(FAULT_BAD_PARAMETER);
        return *p;
    };
    if (const COperand* p = op.GetFileChild()) a.f = partValue(p);
    if (const COperand* p = op.GetElementChild()) {
        a.e = partValue(p);
        a.elemIndirect = true;
    }
    if (const COperand* p = op.GetSubChild()) a.s = partValue(p);
    return a;
}

// Byte offset r from the slot's word of an I/O address; checked against the image file
// whatever S:2 bit 3 says.
uint16_t* CEmuPlc::ResolveIoWord(OperandParts& a, int32_t r, int faultIndex) {
    uint16_t* base = GetFileData(a.f, a.t);
    if (!base) return FaultToDummy(FAULT_BAD_PARAMETER);
    const int32_t count = ElementCount(a.f, a.t);
    const int32_t o = IoSlotByteOffset(static_cast<int>(a.f), a.e, a.s);
    const int64_t at = static_cast<int64_t>(o) + r;
    const int64_t limit =
        std::min<int64_t>(2 * static_cast<int64_t>(count), 2 * static_cast<int64_t>(FileDataWords(a.f, a.t)));
    if (!IsValidIoWord(static_cast<int>(a.f), a.e, a.s) || at < 0 || at + 2 > limit)
        return FaultToDummy(faultIndex);
    return base + at / 2;
}

// Element e (already moved by the index) of a direct or indirect address, with `need` words
// from its sub-element inside the file's block. Walks into the following or preceding files
// only for a direct indexed address while S:2 bit 3 is set.
uint16_t* CEmuPlc::ResolveElement(OperandParts& a, uint32_t need) {
    uint16_t* base = GetFileData(a.f, a.t);
    if (!base) return FaultToDummy(FAULT_BAD_PARAMETER);
    const int32_t w = WordsPerElement(a.t);
    int64_t e = a.e;
    const bool crossing = a.indexed && (StatusWordValue(2) & 0x0008) != 0;
    const int rangeFault = a.elemIndirect ? FAULT_INDIRECT_ELEMENT : FAULT_INDEX_RANGE;
    auto countOf = [&](uint32_t f) -> int64_t {
        return a.ext ? ExtendedElementCount(a.t) : ElementCount(f, a.t);
    };
    int64_t count = countOf(a.f);
    if (!crossing || a.elemIndirect) {
        if (e < 0 || e >= count) return FaultToDummy(rangeFault);
    } else if (e >= count || e < 0) {
        if (w == 0) return FaultToDummy(FAULT_INDEX_OUTSIDE);
        // Counts of other files are taken in elements of this operand's type.
        auto countIn = [&](uint32_t f) -> int64_t {
            const uint32_t words =
                static_cast<uint16_t>(countOf(f) * WordsPerElement(m_dfil.GetEntry(f).m_type));
            return words / static_cast<uint32_t>(w);
        };
        uint32_t f = a.f;
        if (e >= count) {
            do {
                e -= count;
                ++f;
                count = countIn(f);
            } while (e >= count && f < m_dfilecount);
            if (e >= count) return FaultToDummy(FAULT_INDEX_OUTSIDE);
        } else {
            while (e < 0 && f > 1) {
                --f;
                count = countIn(f);
                e += count;
            }
            if (e < 0) return FaultToDummy(FAULT_INDEX_OUTSIDE);
        }
        a.f = f;
        base = GetFileData(f, a.t);
        if (!base) return FaultToDummy(FAULT_BAD_PARAMETER);
    }
    // The whole element, and the words asked for from its sub-element, lie in the block.
    const int64_t first = e * w + a.s;
    const int64_t end = e * w + std::max<int64_t>(w, static_cast<int64_t>(a.s) + need);
    if (a.s < 0 || end > static_cast<int64_t>(FileDataWords(a.f, a.t))) return FaultToDummy(rangeFault);
    return base + first;
}

namespace {

// The normal-form types that live in data files other than I/O, worked out once.
uint16_t PlainTypeMask() {
    static const uint16_t plainTypes = [] {
        uint16_t m = 0;
        for (int32_t type = 0; type < 16; ++type)
            if (type != FT_OUTPUT && type != FT_INPUT && type != FT_M1 && type != FT_M0 &&
                !IsFunctionFileType(type))
                m = static_cast<uint16_t>(m | (1u << type));
        return m;
    }();
    return plainTypes;
}

// Most operands the scan meets are a plain data-file address: normal form, no indirect part, not
// I/O, M or a function file. Such an address reaches the file's record and nothing else, so it
// is resolved with the same checks as the general path, without its dispatch on type. Null
// wherever the general path has to decide (another form, a fault, an index that walks into other
// files), which then decides exactly as before.
bool PlainUnitOfOperand(const COperand& op, CEmuPlc::PlainUnit& u) {
    return CEmuPlc::PlainUnitOf(op.GetFlags(), op.GetValue(), PlainTypeMask(), u);
}

// The index register as a plain unit's element moves by it; false when S:2 bit 3 lets an
// indexed address walk into other files (the general path's part).
bool PlainIndex(CEmuPlc& plc, bool indexed, int64_t& index) {
    index = 0;
    if (!indexed) return true;
    if (plc.StatusWordValue(2) & 0x0008) return false;
    if (plc.IsIndexCapable()) index = static_cast<int16_t>(plc.StatusWordValue(24));
    return true;
}

// Element e of a plain unit's file, `need` words from its sub-element.
uint16_t* PlainElement(CEmuPlc& plc, const CEmuPlc::PlainUnit& u, int64_t e, uint32_t need) {
    return plc.PlainElementWords(u, e, CEmuPlc::WordsPerElement(u.t), need);
}

}  // namespace

uint16_t* CEmuPlc::ResolvePlainAddress(const COperand& op, uint32_t need) {
    return ResolvePlainUnit(op.GetFlags(), op.GetValue(), need, PlainTypeMask(), WordsPerElement);
}

CEmuPlc::PlainTypes CEmuPlc::LookUpPlainTypes() {
    PlainTypes types;
    types.plain = PlainTypeMask();
    for (int32_t t = 0; t < 16; ++t) types.words[static_cast<std::size_t>(t)] = WordsPerElement(t);
    return types;
}

uint16_t* CEmuPlc::ResolveDirectWords(const COperand& op, uint32_t need) {
    PlainUnit u;
    int64_t moved = 0;
    if (PlainUnitOfOperand(op, u) && PlainIndex(*this, u.indexed, moved))
        if (uint16_t* p = PlainElement(*this, u, u.e + moved, need)) return p;
    OperandParts a = PartsOf(op, false);
    if (a.mfile) {
        if (a.s < 0 || static_cast<uint32_t>(a.s) + need > kMWords) return FaultToDummy(FAULT_BAD_PARAMETER);
        return a.t == 12 ? M1Word(a.s) : M0Word(a.s);
    }
    const int32_t index = a.indexed && IsIndexCapable() ? static_cast<int16_t>(StatusWordValue(24)) : 0;
    if (a.io) return ResolveIoWord(a, 2 * index, FAULT_INDEX_RANGE);
    a.e += index;
    return ResolveElement(a, need);
}

uint16_t* CEmuPlc::ResolveIndirectWords(const COperand& op, uint32_t need) {
    OperandParts a = PartsOf(op, true);
    if (a.mfile) {
        if (a.s < 0 || static_cast<uint32_t>(a.s) + need > kMWords) return FaultToDummy(FAULT_BAD_PARAMETER);
        return a.t == 12 ? M1Word(a.s) : M0Word(a.s);
    }
    const int32_t index = a.indexed && IsIndexCapable() ? static_cast<int16_t>(StatusWordValue(24)) : 0;
    if (a.io) return ResolveIoWord(a, 2 * index, index == 0 ? FAULT_INDIRECT_SUBELEMENT : FAULT_INDEX_RANGE);
    a.e += index;
    if (!GetFileData(a.f, a.t)) return FaultToDummy(FAULT_BAD_PARAMETER);
    // Indirect addresses never walk into other files.
    const bool fromPart = op.HasElementChild();
    a.elemIndirect = fromPart;
    if (a.e < 0 || a.e >= (a.ext ? ExtendedElementCount(a.t) : ElementCount(a.f, a.t)))
        return FaultToDummy(fromPart ? FAULT_INDIRECT_ELEMENT : FAULT_INDEX_RANGE);
    a.indexed = false;
    return ResolveElement(a, need);
}

uint16_t* CEmuPlc::ResolveWords(const COperand& op, uint32_t need) {
    // Ready words are the ones the direct path below gives for up to three words.
    if (uint16_t* ready = op.ReadyWords(); ready && need <= 3) return ready;
    if (op.IsIndirect()) return ResolveIndirectWords(op, need);
    if (op.IsAddress()) return ResolveDirectWords(op, need);
    if (op.IsEmpty()) return PoppedWords();
    return FaultToDummy(FAULT_BAD_PARAMETER);
}

// A popped stack value as words: its low and high halves in the dummy element, which
// stands in for the 32-bit slot.
uint16_t* CEmuPlc::PoppedWords() {
    const uint32_t v = *PopParamSlot();
    m_dummy[0] = static_cast<uint16_t>(v);
    m_dummy[1] = static_cast<uint16_t>(v >> 16);
    return m_dummy;
}

uint16_t* CEmuPlc::ResolveOperand(const COperand& op) { return ResolveWords(op, 1); }
uint16_t* CEmuPlc::ResolveOperandWords(const COperand& op, uint32_t need) { return ResolveWords(op, need); }

uint16_t* CEmuPlc::ResolveDirect(const COperand& op) {
    if (!op.IsAddress()) return FaultToDummy(FAULT_BAD_PARAMETER);
    return ResolveDirectWords(op, 1);
}

uint16_t* CEmuPlc::ResolveIndirect(const COperand& op) {
    if (!op.IsDataAddress()) return FaultToDummy(FAULT_BAD_PARAMETER);
    return ResolveIndirectWords(op, 1);
}

uint16_t* CEmuPlc::ResolveBitAddress(const COperand& op, int32_t& bit, int32_t& isLong) {
    const int32_t t = op.GetFileType();
    isLong = t == kLongType ? 1 : 0;
    if (!op.HasBitChild()) {
        bit = op.GetBit();
        return ResolveWords(op, isLong ? 2 : 1);
    }
    OperandParts a = PartsOf(op, true);
    const COperand* bp = op.GetBitChild();
    int64_t b = *(bp->IsDirectAddress() ? ResolveDirectWords(*bp, 1) : FaultToDummy(FAULT_BAD_PARAMETER));
    // A long element holds 32 bits; carrying in units of 32 keeps the bit number a valid shift.
    const int64_t per = isLong ? 32 : 16;
    const int64_t carry = b / per;
    b %= per;
    bit = static_cast<int32_t>(b);
    if (a.mfile) {
        const int64_t word = a.s + carry;
        if (word > 255) return FaultToDummy(FAULT_INDIRECT_SUBELEMENT);
        uint16_t* p = a.t == 12 ? M1Word(static_cast<int32_t>(word)) : M0Word(static_cast<int32_t>(word));
        return p ? p : FaultToDummy(FAULT_BAD_PARAMETER);
    }
    const int32_t index = a.indexed && IsIndexCapable() ? static_cast<int16_t>(StatusWordValue(24)) : 0;
    if (a.io) {
        a.s = static_cast<int32_t>(a.s + carry);
        return ResolveIoWord(a, 2 * index, index == 0 ? FAULT_INDIRECT_SUBELEMENT : FAULT_INDEX_RANGE);
    }
    if (!GetFileData(a.f, a.t)) return FaultToDummy(FAULT_BAD_PARAMETER);
    const int64_t count = a.ext ? ExtendedElementCount(a.t) : ElementCount(a.f, a.t);
    int64_t e = static_cast<int64_t>(a.e) + index;
    const bool crossing = a.indexed && (StatusWordValue(2) & 0x0008) != 0;
    if (!crossing && (e < 0 || e >= count)) return FaultToDummy(FAULT_INDEX_RANGE);
    e += carry;
    if (e < 0 || e >= count) return FaultToDummy(FAULT_INDIRECT_ELEMENT);
    a.e = static_cast<int32_t>(e);
    a.elemIndirect = true;  // range faults from here on count as the bit part's
    a.indexed = false;
    return ResolveElement(a, isLong ? 2 : 1);
}

int32_t CEmuPlc::BlockElementBytes(const COperand& op) {
    // The element size belongs to the operand's type, whatever the resolution gives.
    const int32_t bytes = op.IsDataAddress() && !op.IsMFile() ? 2 * WordsPerElement(op.GetFileType()) : 2;
    return bytes == 0 ? 2 : bytes;
}

uint16_t* CEmuPlc::ResolveBlock(const COperand& op, uint32_t n, int32_t& esize, uint32_t* usable) {
    PlainUnit u;
    int64_t moved = 0;
    if (PlainUnitOfOperand(op, u) && PlainIndex(*this, u.indexed, moved)) {
        // The checks of the general path below for such an address; any that fails is its.
        const FileTableEntry& file = GetDataFile(u.f);
        const int64_t w = WordsPerElement(u.t);
        const int64_t e = u.e + moved, blockWords = file.WordCapacity();
        const int64_t first = e * w + u.s, end = (e + static_cast<int64_t>(n)) * w;
        if (file.m_start && w != 0 && e >= 0 && e + static_cast<int64_t>(n) <= file.m_esize &&
            end <= blockWords && first <= blockWords) {
            esize = static_cast<int32_t>(2 * w);
            if (usable) *usable = static_cast<uint32_t>(blockWords - first);
            return file.m_start.get() + first;
        }
    }
    esize = BlockElementBytes(op);
    auto dummy = [&](int fault) {
        uint16_t* p = FaultToDummy(fault);
        if (usable) *usable = kDummyWords;
        return p;
    };
    if (!op.IsDataAddress()) return dummy(FAULT_BAD_PARAMETER);
    OperandParts a = PartsOf(op, op.IsIndirect());
    if (a.mfile) {
        if (a.s < 0 || a.s >= kMWords) return dummy(FAULT_BAD_PARAMETER);
        if (static_cast<int64_t>(a.s) + n > kMWords) return dummy(FAULT_LEN_RANGE);
        if (usable) *usable = static_cast<uint32_t>(kMWords - a.s);
        return a.t == 12 ? M1Word(a.s) : M0Word(a.s);
    }
    uint16_t* base = GetFileData(a.f, a.t);
    if (!base) return dummy(FAULT_BAD_PARAMETER);
    const int32_t index = a.indexed && IsIndexCapable() ? static_cast<int16_t>(StatusWordValue(24)) : 0;
    const bool crossing = a.indexed && (StatusWordValue(2) & 0x0008) != 0;
    const int64_t blockWords = FileDataWords(a.f, a.t);
    const int64_t count = a.ext ? ExtendedElementCount(a.t) : ElementCount(a.f, a.t);
    if (a.io) {
        const int64_t o = 2 * static_cast<int64_t>(index) + IoSlotByteOffset(static_cast<int>(a.f), a.e, a.s);
        if (!crossing && o > 2 * count) return dummy(FAULT_INDEX_RANGE);
        const int64_t end = o + 2 * static_cast<int64_t>(n);
        if (!IsValidIoWord(static_cast<int>(a.f), a.e, a.s) || o < 0 || end > 2 * count ||
            end > 2 * blockWords)
            return dummy(FAULT_LEN_RANGE);
        if (usable) *usable = static_cast<uint32_t>(blockWords - o / 2);
        return base + o / 2;
    }
    const int32_t w = WordsPerElement(a.t);
    const int64_t e = static_cast<int64_t>(a.e) + index;
    if (!crossing && (e < 0 || e > count))
        return dummy(op.HasElementChild() ? FAULT_INDIRECT_ELEMENT : FAULT_INDEX_RANGE);
    // The run of n elements ends inside both the element count and the real block.
    const int64_t first = e * w + a.s;
    const int64_t end = (e + static_cast<int64_t>(n)) * w;
    if (e < 0 || a.s < 0 || e + static_cast<int64_t>(n) > count || end > blockWords || first > blockWords)
        return dummy(FAULT_LEN_RANGE);
    if (usable) *usable = static_cast<uint32_t>(blockWords - first);
    return base + first;
}

uint16_t* CEmuPlc::ResolveAtOffset(const COperand& op, int32_t n) {
    // A normal form's four-bit type is never the long file type, but the program's code can flag
    // any address long: it then takes two words, as below.
    if (PlainUnit u; PlainUnitOfOperand(op, u))
        if (uint16_t* p = PlainElement(*this, u, u.e + n, op.IsLong() ? 2 : 1)) return p;
    if (!op.IsDataAddress()) return FaultToDummy(FAULT_BAD_PARAMETER);
    // A long operand is read and written as two words: both must lie in the block.
    const uint32_t need = op.IsLong() ? 2 : 1;
    OperandParts a = PartsOf(op, op.IsIndirect());
    if (a.mfile) {
        if (a.s < 0 || static_cast<uint32_t>(a.s) + need > kMWords) return FaultToDummy(FAULT_BAD_PARAMETER);
        uint16_t* p = a.t == 12 ? M1Word(a.s) : M0Word(a.s);
        return p ? p : FaultToDummy(FAULT_BAD_PARAMETER);
    }
    if (a.io) return ResolveIoWord(a, 2 * n, FAULT_INDEX_RANGE);
    if (!GetFileData(a.f, a.t)) return FaultToDummy(FAULT_BAD_PARAMETER);
    const int64_t count = a.ext ? ExtendedElementCount(a.t) : ElementCount(a.f, a.t);
    const int64_t e = static_cast<int64_t>(a.e) + n;
    const bool fromPart = op.HasElementChild();
    if (e < 0 || e >= count) return FaultToDummy(fromPart ? FAULT_INDIRECT_ELEMENT : FAULT_POS_RANGE);
    a.e = static_cast<int32_t>(e);
    a.indexed = false;
    a.elemIndirect = fromPart;
    return ResolveElement(a, need);
}

uint16_t CEmuPlc::ReadWordAtOffset(const COperand& op, int32_t n) {
    if (op.IsWordConstant()) return static_cast<uint16_t>(op.GetWordConstant());
    return *ResolveAtOffset(op, n);
}

// ---- values ----

uint16_t CEmuPlc::ReadWord(const COperand& op) {
    if (op.IsWordConstant()) return static_cast<uint16_t>(op.GetWordConstant());
    if (op.IsDataAddress()) return *ResolveWords(op, 1);
    if (op.IsEmpty()) return static_cast<uint16_t>(*PopParamSlot());
    return *FaultToDummy(FAULT_BAD_PARAMETER);
}

uint16_t* CEmuPlc::WriteWord(const COperand& op, uint16_t value) {
    if (op.IsEmpty()) {
        // A fresh slot whose upper half stays 0.
        *PushParamSlot() = value;
        return nullptr;
    }
    uint16_t* p = op.IsDataAddress() ? ResolveWords(op, 1) : FaultToDummy(FAULT_BAD_PARAMETER);
    *p = value;
    return p;
}

uint32_t CEmuPlc::ReadLong(const COperand& op) {
    if (op.IsFloatConstant() || op.IsLongConstant()) return op.GetValue();
    if (op.IsEmpty()) return *PopParamSlot();
    const uint16_t* p = op.IsDataAddress() ? ResolveWords(op, 2) : FaultToDummy(FAULT_BAD_PARAMETER);
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 16);
}

void CEmuPlc::WriteLong(const COperand& op, uint32_t value) {
    if (op.IsEmpty()) {
        PushParam(value);
        return;
    }
    if (!op.IsDataAddress()) {
        RaiseMajorFault(FAULT_BAD_PARAMETER);
        return;
    }
    uint16_t* p = ResolveWords(op, 2);
    p[0] = static_cast<uint16_t>(value);
    p[1] = static_cast<uint16_t>(value >> 16);
}

uint32_t CEmuPlc::ReadFloat(const COperand& op) {
    if (op.IsFloat() || op.IsLong()) return ReadLong(op);
    if (op.IsWordConstant() || op.IsDataAddress())
        return FloatBits(static_cast<float>(static_cast<int16_t>(ReadWord(op))));
    if (op.IsEmpty()) return PopParam();
    return 0;
}

void CEmuPlc::WriteFloat(const COperand& op, float x) {
    if (op.IsFloat() || op.IsLong()) {
        if (op.IsDataAddress() && op.GetFileType() == kLongType)
            WriteLong(op, static_cast<uint32_t>(platform::RoundToInt32(x)));
        else
            WriteLong(op, FloatBits(x));
    } else if (op.IsDataAddress()) {
        WriteWord(op, static_cast<uint16_t>(platform::RoundToInt32(x)));
    } else if (op.IsEmpty()) {
        PushParam(FloatBits(x));
    }
}

// ---- string elements ----

namespace {

// The bytes of a string element's words, the first of each pair in the high byte.
std::string UnpackStringBytes(const uint16_t* p, int count) {
    std::string bytes(static_cast<std::size_t>(count), '\0');
    for (int i = 0; i < count; ++i) {
        const uint16_t word = p[1 + i / 2];
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(i % 2 == 0 ? word >> 8 : word & 0xFF);
    }
    return bytes;
}

void PackStringBytes(uint16_t* p, const uint8_t* chars, int count) {
    p[0] = static_cast<uint16_t>(count);
    for (int k = 0; k < count; k += 2) {
        const uint8_t lo = k + 1 < count ? chars[k + 1] : 0;
        p[1 + k / 2] = static_cast<uint16_t>((chars[k] << 8) | lo);
    }
}

}  // namespace

std::string CEmuPlc::ReadStringBytes(const COperand& op) {
    const uint16_t* p =
        op.IsDataAddress() ? ResolveWords(op, kStringWords) : FaultToDummy(FAULT_BAD_PARAMETER);
    return UnpackStringBytes(p, std::min<int>(p[0], kStringChars));
}

void CEmuPlc::WriteStringBytes(const COperand& op, std::string_view bytes) {
    uint16_t* p = op.IsDataAddress() ? ResolveWords(op, kStringWords) : FaultToDummy(FAULT_BAD_PARAMETER);
    const std::size_t count = std::min<std::size_t>(bytes.size(), kStringChars);
    PackStringBytes(p, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(count));
}

std::string CEmuPlc::StringToText(const COperand& op) {
    const uint16_t* p =
        op.IsDataAddress() ? ResolveWords(op, kStringWords) : FaultToDummy(FAULT_BAD_PARAMETER);
    const int len = static_cast<int8_t>(p[0] & 0xFF);
    std::string text;
    if (len < 1 || len > kStringChars) return text;
    char buf[8];
    for (const char ch : UnpackStringBytes(p, len)) {
        const auto c = static_cast<uint8_t>(ch);
        if (c == 0 || (c >= 27 && c <= 31) || c >= 128) {
            // Bytes above 127 are escaped too, so that the text reads back to the same byte.
            std::snprintf(buf, sizeof buf, "\\%02X", c);
            text += buf;
        } else if (c <= 26) {
            text += '^';
            text += static_cast<char>(c + 64);
        } else if (c == '\\') {
            text += "\\\\";
        } else if (c == '^') {
            text += "\\^";
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

void CEmuPlc::TextToString(const COperand& op, std::string_view text) {
    uint16_t* p = op.IsDataAddress() ? ResolveWords(op, kStringWords) : FaultToDummy(FAULT_BAD_PARAMETER);
    uint8_t chars[kStringChars];
    int count = 0;
    size_t i = 0;
    while (count < kStringChars && i < text.size() && text[i] != '\0') {
        char c = text[i++];
        if (c == '\\' && i < text.size()) {
            if (text[i] == '^') {
                chars[count++] = '^';
                ++i;
                continue;
            }
            int h = platform::HexDigit(text[i]);
            if (h >= 0) {
                ++i;
                if (i < text.size() && platform::HexDigit(text[i]) >= 0)
                    h = h * 16 + platform::HexDigit(text[i++]);
                chars[count++] = static_cast<uint8_t>(h);
                continue;
            }
            if (text[i] == '\\') {
                chars[count++] = '\\';
                ++i;
                continue;
            }
            chars[count++] = '\\';
            continue;
        }
        if (c == '^' && i < text.size() && platform::IsAsciiAlpha(text[i])) {
            chars[count++] = static_cast<uint8_t>(platform::ToUpperAscii(text[i++]) - 64);
            continue;
        }
        chars[count++] = static_cast<uint8_t>(c);
    }
    PackStringBytes(p, chars, count);
}

// ---- parameter-stack slots ----

uint32_t* CEmuPlc::PushParamSlot() {
    if (uint32_t* slot = m_paramstack.PushSlot(0)) return slot;
    m_scratchslot = 0;
    return &m_scratchslot;
}

uint32_t* CEmuPlc::PopParamSlot() {
    if (uint32_t* slot = m_paramstack.PopSlot()) return slot;
    m_scratchslot = 0;
    return &m_scratchslot;
}

// ---- forms on compiled bytes ----

size_t CEmuPlc::OperandLength(const uint8_t* code, size_t avail) const {
    COperand op;
    return op.Decode(code, avail);
}

bool CEmuPlc::DecodeAt(COperand& op, const uint8_t* code, size_t avail, size_t& len) {
    len = op.Decode(code, avail);
    if (len) return true;
    const size_t claimed = COperand::ClaimedLength(code, avail);
    len = claimed && claimed <= avail ? claimed : avail;
    RaiseMajorFault(FAULT_BAD_PARAMETER);
    return false;
}

uint16_t* CEmuPlc::ResolveOperandAt(const uint8_t* code, size_t avail, size_t& len) {
    COperand op;
    return DecodeAt(op, code, avail, len) ? ResolveOperand(op) : m_dummy;
}

uint16_t* CEmuPlc::ResolveDirectAt(const uint8_t* code, size_t avail, size_t& len) {
    COperand op;
    return DecodeAt(op, code, avail, len) ? ResolveDirect(op) : m_dummy;
}

uint16_t* CEmuPlc::ResolveIndirectAt(const uint8_t* code, size_t avail, size_t& len) {
    COperand op;
    return DecodeAt(op, code, avail, len) ? ResolveIndirect(op) : m_dummy;
}

uint16_t* CEmuPlc::ResolveBitAddressAt(const uint8_t* code, size_t avail, size_t& len, int32_t& bit,
                                       int32_t& isLong) {
    COperand op;
    if (DecodeAt(op, code, avail, len)) return ResolveBitAddress(op, bit, isLong);
    bit = 0;
    isLong = 0;
    return m_dummy;
}

uint16_t* CEmuPlc::ResolveBlockAt(const uint8_t* code, size_t avail, size_t& len, uint32_t n, int32_t& esize,
                                  uint32_t* usable) {
    COperand op;
    if (DecodeAt(op, code, avail, len)) return ResolveBlock(op, n, esize, usable);
    esize = 2;
    if (usable) *usable = kDummyWords;
    return m_dummy;
}

uint16_t* CEmuPlc::ResolveAtOffsetAt(const uint8_t* code, size_t avail, size_t& len, int32_t n) {
    COperand op;
    return DecodeAt(op, code, avail, len) ? ResolveAtOffset(op, n) : m_dummy;
}

uint16_t CEmuPlc::ReadWordAtOffsetAt(const uint8_t* code, size_t avail, size_t& len, int32_t n) {
    COperand op;
    return DecodeAt(op, code, avail, len) ? ReadWordAtOffset(op, n) : m_dummy[0];
}

uint16_t* CEmuPlc::ResolveWordRef(const uint8_t* code, size_t avail) {
    size_t len;
    return ResolveOperandAt(code, avail, len);
}

uint16_t CEmuPlc::ReadWordAt(const uint8_t* code, size_t avail, size_t& len) {
    COperand op;
    return DecodeAt(op, code, avail, len) ? ReadWord(op) : m_dummy[0];
}

uint16_t* CEmuPlc::WriteWordAt(const uint8_t* code, size_t avail, size_t& len, uint16_t value) {
    COperand op;
    if (DecodeAt(op, code, avail, len)) return WriteWord(op, value);
    m_dummy[0] = value;
    return m_dummy;
}

uint32_t CEmuPlc::ReadLongAt(const uint8_t* code, size_t avail, size_t& len) {
    COperand op;
    if (DecodeAt(op, code, avail, len)) return ReadLong(op);
    return static_cast<uint32_t>(m_dummy[0]) | (static_cast<uint32_t>(m_dummy[1]) << 16);
}

void CEmuPlc::WriteLongAt(const uint8_t* code, size_t avail, size_t& len, uint32_t value) {
    COperand op;
    if (DecodeAt(op, code, avail, len)) WriteLong(op, value);
}

uint32_t CEmuPlc::ReadFloatAt(const uint8_t* code, size_t avail, size_t& len) {
    COperand op;
    if (!DecodeAt(op, code, avail, len)) return 0;
    return ReadFloat(op);
}

void CEmuPlc::WriteFloatAt(const uint8_t* code, size_t avail, size_t& len, float x) {
    COperand op;
    if (DecodeAt(op, code, avail, len)) WriteFloat(op, x);
}

std::string CEmuPlc::ReadStringText(const uint8_t* code, size_t avail, size_t& len) {
    COperand op;
    return DecodeAt(op, code, avail, len) ? StringToText(op) : std::string();
}

void CEmuPlc::WriteStringText(const uint8_t* code, size_t avail, size_t& len, std::string_view text) {
    COperand op;
    if (DecodeAt(op, code, avail, len)) TextToString(op, text);
}

int CEmuPlc::IsFloatOrLongAt(const uint8_t* code, size_t avail) const {
    COperand op;
    return op.Decode(code, avail) && (op.IsFloat() || op.IsLong()) ? 1 : 0;
}

int CEmuPlc::IsFloatAt(const uint8_t* code, size_t avail) const {
    COperand op;
    return op.Decode(code, avail) && op.IsFloat() ? 1 : 0;
}

int CEmuPlc::IsIndirectAt(const uint8_t* code, size_t avail) const {
    COperand op;
    return op.Decode(code, avail) && op.IsIndirect() ? 1 : 0;
}

int CEmuPlc::IsDirectAt(const uint8_t* code, size_t avail) const {
    COperand op;
    return op.Decode(code, avail) && op.IsDirectAddress() ? 1 : 0;
}

}  // namespace image
