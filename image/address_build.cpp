// Checks a parsed address against the dictionary and fixed ranges, and builds its COperand.
#include <cstring>

#include "image/address.h"
#include "image/operand.h"
#include "image/struct_dict.h"

namespace image {

using namespace platform::strings;

namespace {

constexpr int32_t kLongType = 16;
constexpr int32_t kStringType = 14;

}  // namespace

bool CAddress::IsBuiltinWithMembers(int32_t type) const {
    const CStruct* st = m_dict ? m_dict->FindByType(type) : nullptr;
    return st && st->HasMembers();
}

// Whether the member covering word `word` (asked without a bit) is missing or 32-bit.
bool CAddress::CoverIsMissingOrLong(int32_t word) const {
    const CStruct* st = m_dict ? m_dict->FindByType(m_filetype) : nullptr;
    const CMember* m = st ? st->FindMemberAt(word, -1) : nullptr;
    return !m || m->GetType() == kLongType;
}

// Word 0 of a structure whose first word holds bits is addressed without a sub-element.
int32_t CAddress::WordZeroRule(int32_t w) const {
    if (COperand::IsExtendedType(m_filetype) || w != 0) return w;
    const CStruct* st = m_dict ? m_dict->FindByType(m_filetype) : nullptr;
    if (!st) return -1;
    const CMember* m = st->FindMemberAt(0, -1);
    return !m || m->IsBool() ? -1 : w;
}

int CAddress::Validate(std::string& error) const {
    int32_t id = ValidateInto(error);
    return id == 0 ? 1 : 0;
}

// 0 when valid; otherwise the message id, with the message already in `error`.
int32_t CAddress::ValidateInto(std::string& error) const {
    auto refuse = [&](uint32_t id, int32_t d = 0) {
        error = FormatAddressMessage(id, {}, d);
        return static_cast<int32_t>(id);
    };
    if (GetConstantKind() || !m_isaddress) return 0;
    const int32_t t = m_filetype;
    const CStruct* st = m_dict ? m_dict->FindByType(t) : nullptr;
    if (!st) return refuse(IDS_ADDR_FILE_TYPE);
    // An operand stores a type in 4 bits or, for the extended set, in 6: any other type
    // would turn into a different file (PLS, 32, would address the output image).
    if (t > 15 && !COperand::IsExtendedType(t)) return refuse(IDS_ADDR_FILE_TYPE);
    // The compiled form has one level of indirection; a nested one would resolve wrongly.
    const struct {
        const CAddress* child;
        uint32_t id;
    } parts[] = {{m_filechild.get(), IDS_ADDR_FILE_NUMBER},
                 {m_elemchild.get(), IDS_ADDR_FILE_OFFSET},
                 {m_subchild.get(), IDS_ADDR_SUB_MEMBER},
                 {m_bitchild.get(), IDS_ADDR_BIT_NUMBER}};
    for (const auto& p : parts)
        if (p.child && p.child->HasIndirect()) return refuse(p.id);

    const bool io = IsIOType(t), mfile = IsMFileType(t);
    if (m_fileno != -1) {
        if (IsFunctionFileType(t) && t != 28) {
            if (m_fileno != 0) return refuse(IDS_ADDR_FILE_RANGE);
        } else if (m_fileno < 0 || m_fileno > 255) {
            return refuse(IDS_ADDR_FILE_RANGE);
        }
    } else if (m_filechild) {
        if (int32_t id = m_filechild->ValidateInto(error)) return id;
    }

    int64_t b = m_bitno, w = m_subelem, e = m_elem;
    if (b != -1 && b > 15) {
        if (IsBuiltinWithMembers(t)) {
            // Bits 16-31 of a 32-bit member of a structure would be carried into the next
            // element by the operand form; only the long file keeps them.
            return refuse(IDS_ADDR_BIT_NUMBER);
        } else if (io || mfile) {
            w += b / 16;
            b %= 16;
        } else if (t != kLongType) {
            if (m_elemchild || HasMembers(t)) return refuse(IDS_ADDR_BIT_NUMBER);
            e += b / 16;
            if (e < 0 || e > 255) return refuse(IDS_ADDR_OFFSET_RANGE);
            b %= 16;
        } else if (b > 31) {
            return refuse(IDS_ADDR_BIT_NUMBER);
        }
    } else if (b == -1 && m_bitchild) {
        if (int32_t id = m_bitchild->ValidateInto(error)) return id;
    }

    if (m_elem != -1) {
        if (io) {
            if (e < 0 || e > 31) return refuse(IDS_ADDR_SLOT_RANGE);
        } else if (mfile) {
            if (e < 1 || e > 31) return refuse(IDS_ADDR_SLOT_RANGE);
        } else if (e < 0 || e > 255) {
            return refuse(IDS_ADDR_ELEMENT_RANGE, 255);
        }
    } else if (m_elemchild) {
        if (int32_t id = m_elemchild->ValidateInto(error)) return id;
    }

    if (m_subelem != -1) {
        if (io && w >= 256) return refuse(IDS_ADDR_OFFSET_RANGE);
        // The word number of a module file is a 16-bit field; a larger one would wrap.
        if (mfile && w > 0xFFFF) return refuse(IDS_ADDR_OFFSET_RANGE);
        if (HasMembers(t) && w >= ElementWords(t)) return refuse(IDS_ADDR_SUB_MEMBER);
    } else if (m_subchild) {
        if (int32_t id = m_subchild->ValidateInto(error)) return id;
    }
    return 0;
}

std::unique_ptr<COperand> CAddress::CreateOperand(std::string& error) const {
    if (!Validate(error) || m_haspattern) return nullptr;
    return Build(error);
}

std::unique_ptr<COperand> CAddress::Build(std::string& error) const {
    const int32_t t = m_filetype;
    const bool io = IsIOType(t), mfile = IsMFileType(t);

    // The bit and the word or element it carries into.
    auto settleBit = [&](int32_t& w, int32_t& e) -> int32_t {
        int32_t b = m_bitno;
        if (b > 15 && t != kLongType) {
            if (io || mfile)
                w += b / 16;
            else if (!m_elemchild && !HasMembers(t))
                e += b / 16;
            if (!(IsBuiltinWithMembers(t) && CoverIsMissingOrLong(w))) b = m_bitno % 16;
        }
        return b;
    };

    if (m_isaddress && HasIndirect()) {
        COperand q;
        q.SetFileType(t);
        if (m_indexed) q.SetIndexed();
        bool failed = false;
        auto attach = [&](const std::unique_ptr<CAddress>& child, void (COperand::*set)(const COperand&)) {
            std::unique_ptr<COperand> op = child->CreateOperand(error);
            if (op)
                (q.*set)(*op);
            else
                failed = true;
        };
        if (m_filechild)
            attach(m_filechild, &COperand::SetFileChild);
        else if (m_fileno != -1)
            q.SetFileNumber(m_fileno);
        int32_t w = m_subelem, e = m_elem;
        if (m_bitchild)
            attach(m_bitchild, &COperand::SetBitChild);
        else if (m_bitno != -1)
            q.SetBit(settleBit(w, e));
        if (m_elemchild)
            attach(m_elemchild, &COperand::SetElementChild);
        else if (m_elem != -1)
            q.SetElement(e);
        if (m_subchild) {
            attach(m_subchild, &COperand::SetSubChild);
        } else if (m_subelem != -1) {
            if (HasMembers(t) && t != kStringType) w = WordZeroRule(w);
            q.SetSubElement(w);
        }
        if (failed) return nullptr;
        return std::make_unique<COperand>(std::move(q));
    }

    if (m_isaddress) {
        auto r = std::make_unique<COperand>();
        int32_t b = -1, w = m_subelem, e = m_elem;
        if (m_bitno != -1) b = settleBit(w, e);
        if (m_subelem != -1 && HasMembers(t) && t != kStringType) w = WordZeroRule(w);
        if (mfile)
            r->SetMFileAddress(t, e, w, b);
        else
            r->SetAddress(t, m_fileno, e, w, b);
        if (m_indexed) r->SetIndexed();
        return r;
    }

    if (GetConstantKind()) {
        auto r = std::make_unique<COperand>();
        if (m_isshort) {
            r->SetWordConstant(m_short);
        } else if (m_islong) {
            r->SetLongConstant(m_long);
        } else {
            uint32_t bits;
            std::memcpy(&bits, &m_float, sizeof bits);
            r->SetFloatConstant(bits);
        }
        return r;
    }

    if (m_islabel) {
        auto r = std::make_unique<COperand>();
        r->SetWordConstant(static_cast<int16_t>(static_cast<uint16_t>(m_elem)));
        return r;
    }
    return nullptr;
}

}  // namespace image
