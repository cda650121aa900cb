/*
 * Builds and searches the element-structure dictionary. A CStructHolder turns every built-in
 * descriptor into a CStruct when it is constructed and indexes the first structure of each type
 * number below 128; user structures are added later through AddUserStruct. Each CStruct points
 * back to its holder, so a member search can turn a member's type number into that type's
 * structure. The first holder constructed is published through two file-level pointers that the
 * static Current accessors return, and its destructor clears them. A CMember name may carry a
 * bracketed array count, which SetNameAndIndex splits off.
 */
#include "image/struct_dict.h"

#include <algorithm>
#include <cstring>

#include "image/file_types.h"
#include "platform/strings/ascii.h"
#include "platform/strings/string_table.h"

namespace image {

using platform::EqualsNoCase;

namespace {

// Two separate current pointers. MakeCurrent sets each one only while it is null, so a second
// holder never replaces a first one that is still alive.
const CStructHolder* g_operandDict = nullptr;
const CStructHolder* g_addressDict = nullptr;

// User structures may name one another as member types; a structure that contains itself
// would otherwise recurse without end.
constexpr int kMaxMemberDepth = 8;

// Strips ASCII whitespace from both ends; a text of only spaces gives an empty string.
std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && platform::IsAsciiSpace(s[b])) ++b;
    while (e > b && platform::IsAsciiSpace(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

struct DisplayName {
    int32_t type;
    uint32_t id;  // 0: the text below, which has no string-table entry
    const char* text;
};

// Display names by type number. An entry with id 0 uses its literal text, and any other id is
// loaded from the string table. Types not listed get an empty display name.
constexpr DisplayName kDisplayNames[] = {
    {0, 6025, nullptr},   {1, 6026, nullptr},   {2, 6027, nullptr},   {3, 6028, nullptr},
    {4, 6029, nullptr},   {5, 6030, nullptr},   {6, 6031, nullptr},   {7, 6032, nullptr},
    {8, 6033, nullptr},   {12, 6042, nullptr},  {13, 6041, nullptr},  {14, 6039, nullptr},
    {15, 6040, nullptr},  {16, 6048, nullptr},  {17, 6049, nullptr},  {18, 6050, nullptr},
    {19, 6051, nullptr},  {20, 6052, nullptr},  {21, 6053, nullptr},  {22, 6054, nullptr},
    {23, 6055, nullptr},  {24, 6056, nullptr},  {25, 6057, nullptr},  {26, 6058, nullptr},
    {27, 6059, nullptr},  {28, 6060, nullptr},  {29, 6061, nullptr},  {30, 6062, nullptr},
    {32, 61875, nullptr}, {38, 61871, nullptr}, {39, 61872, nullptr}, {40, 61873, nullptr},
    {44, 61874, nullptr}, {45, 61886, nullptr}, {46, 61887, nullptr}, {50, 6034, nullptr},
    {51, 6043, nullptr},  {52, 6044, nullptr},  {53, 6045, nullptr},  {54, 6046, nullptr},
    {60, 0, "Q"},         {61, 0, "U"},         {62, 0, "V"},         {64, 6047, nullptr},
};

}  // namespace

// ---- CMember ----

int CMember::SetNameAndIndex(std::string_view text, std::string* error) {
    std::string_view name = text;
    uint32_t count = m_arraycount;
    bool hasCount = false;
    // If no ']' follows the '[', the whole text, bracket included, becomes the name and the count
    // is left as it was. Any text after ']' is ignored.
    size_t open = text.find('[');
    if (open != std::string_view::npos) {
        size_t close = text.find(']', open + 1);
        if (close != std::string_view::npos) {
            name = text.substr(0, open);
            // Decimal digits only; a run that passes 65535 is saturated so it fails the range test.
            std::string_view digits = text.substr(open + 1, close - open - 1);
            uint32_t v = 0;
            bool ok = !digits.empty();
            for (char c : digits) {
                if (c < '0' || c > '9') {
                    ok = false;
                    break;
                }
                // v is at most 0x10000 before the multiply, so v*10 cannot overflow 32 bits. For
                // example, "70000" reaches 65536 at its fifth digit and stays there. "[]" fails on
                // the empty test instead.
                v = std::min<uint32_t>(v * 10 + static_cast<uint32_t>(c - '0'), 0x10000);
            }
            if (!ok || v > 0xFFFF) {
                if (error) *error = platform::LoadString(platform::IDS_STRUCT_BAD_SUBSCRIPT);
                return 0;
            }
            count = v;
            hasCount = true;
        }
    }
    // The limit applies to the name without its subscript. It is checked before anything is
    // written, so a failure leaves both name and count unchanged.
    if (name.size() > kMaxStructName) {
        if (error) *error = platform::LoadString(platform::IDS_STRUCT_NAME_TOO_LONG);
        return 0;
    }
    m_name = std::string(name);
    // A subscript of [0] stores 0, which HasArray reads as no array.
    if (hasCount) m_arraycount = static_cast<uint16_t>(count);
    return 1;
}

// ---- CStruct ----

std::string CStruct::GetName() const { return Trim(m_name); }

int CStruct::SetName(std::string_view text) {
    std::string t = Trim(text);
    if (t.size() > kMaxStructName) return 0;
    m_name = std::move(t);
    return 1;
}

std::string CStruct::TypeDisplayName() const {
    if (IsUserType()) return GetName();
    for (const auto& d : kDisplayNames)
        if (d.type == m_type) return d.id ? platform::LoadString(d.id) : std::string(d.text);
    return {};
}

// A negative count gives zero. Growing adds null slots for SetMember to fill, so GetMember can
// return null even for an index in range.
void CStruct::SetMemberCount(int count) { m_members.resize(static_cast<size_t>(std::max(count, 0))); }

CMember* CStruct::GetMember(int i) {
    return i >= 0 && i < GetMemberCount() ? m_members[static_cast<size_t>(i)].get() : nullptr;
}

const CMember* CStruct::GetMember(int i) const {
    return i >= 0 && i < GetMemberCount() ? m_members[static_cast<size_t>(i)].get() : nullptr;
}

void CStruct::SetMember(int i, std::unique_ptr<CMember> member) {
    // An index out of range is ignored, and the member passed in is destroyed when the call
    // returns.
    if (i >= 0 && i < GetMemberCount()) m_members[static_cast<size_t>(i)] = std::move(member);
}

const CMember* CStruct::FindMember(std::string_view name) const {
    // Null slots are skipped, and the first match in member order wins.
    for (const auto& m : m_members)
        if (m && EqualsNoCase(m->GetName(), name)) return m.get();
    return nullptr;
}

const CMember* CStruct::FindMemberAt(int32_t word, int32_t bit) const {
    return FindMemberAtDepth(word, bit, 0);
}

const CMember* CStruct::FindMemberAtDepth(int32_t w, int32_t b, int depth) const {
    // At most nine levels (depths 0 to 8) are searched; deeper nesting finds nothing.
    if (depth > kMaxMemberDepth) return nullptr;
    // A negative word is read as word 0; a word at or past the structure's size finds nothing.
    if (w < 0) w = 0;
    if (w >= m_wordsize) return nullptr;
    // A single-array structure ignores word and bit. It returns the member with the largest array
    // count, taking the later one on ties.
    if (m_flagA) {
        const CMember* best = nullptr;
        for (const auto& m : m_members)
            if (m && (!best || m->GetArrayCount() >= best->GetArrayCount())) best = m.get();
        return best;
    }
    // 64 bits: sizes, counts and offsets of user structures come from stored records.
    int64_t d = w;
    for (const auto& mp : m_members) {
        if (!mp) continue;
        const CMember& m = *mp;
        const CStruct* q = m_owner ? m_owner->FindByType(m.GetType()) : nullptr;
        // A member whose type the holder does not know ends the whole search, even if a later
        // member would match.
        if (!q) return nullptr;
        int64_t f;
        // A BOOL array's footprint in words counts bits from its start bit. For bit 7 and count 9:
        // (7 + 9 + 15) / 16 = 1.
        if (m.IsBool() && m.HasArray())
            f = (static_cast<int64_t>(m.GetBit()) + m.GetArrayCount() + 15) / 16;
        else if (m.HasArray())
            f = static_cast<int64_t>(m.GetArrayCount()) * q->GetWordSize();
        else
            f = q->GetWordSize();
        const int64_t o = m.GetWordOffset();
        if (o <= w && w < o + f) {
            // If the member's own type has members, the search goes one level down with the word
            // inside one element of it. If that type has no members, as with a plain word, the
            // member itself is the answer.
            if (b < 0 || !m.IsBool()) {
                if (q->GetMemberCount() > 0 && q->GetWordSize() > 0)
                    return q->FindMemberAtDepth(static_cast<int32_t>(d % q->GetWordSize()), b, depth + 1);
                return &m;
            }
            // A BOOL member matches only on its first word, with the bit between bit and
            // bit+count-1. An unnamed bit run gives nullptr rather than the member.
            int32_t last = m.GetBit() + (m.HasArray() ? m.GetArrayCount() - 1 : 0);
            if (w == o && b >= m.GetBit() && b <= last) return m.HasName() ? &m : nullptr;
        }
        d -= f;
    }
    return nullptr;
}

void CStruct::LoadDescriptor(const StructDescriptor& d) {
    // The word size comes from FileTypeWords for the type, not from the descriptor. SetName's
    // result is not checked, so an over-long name keeps the previous one.
    m_wordsize = FileTypeWords(d.type);
    SetName(d.name);
    m_flagA = d.flags & 1;
    m_flagB = (d.flags >> 1) & 1;
    m_members.clear();
    m_members.reserve(d.members.size());
    for (const MemberDescriptor& e : d.members) {
        auto m = std::make_unique<CMember>();
        // The name is trimmed before parsing. A count parsed from a bracket here is then
        // overwritten by SetArrayCount.
        m->SetNameAndIndex(Trim(e.name));
        m->SetType(e.type == 3 ? kTypeBool : e.type);
        m->SetArrayCount(static_cast<uint16_t>(e.arraycount));
        m->SetWordOffset(e.wordoffset);
        m->SetBit(e.bit);
        m_members.push_back(std::move(m));
    }
}

void CStruct::SetGuid(const uint8_t (&guid)[16]) { std::memcpy(m_guid, guid, sizeof m_guid); }

// ---- CStructHolder ----

CStructHolder::CStructHolder() {
    // Runs before any structure is built, so this holder is already current while its built-ins
    // load.
    MakeCurrent();
    for (const StructDescriptor& d : BuiltinStructs()) {
        auto s = std::make_unique<CStruct>();
        s->SetType(d.type);
        s->LoadDescriptor(d);
        s->SetOwner(this);
        s->SetOwnerTag(m_ownertag);
        // Only the first descriptor of each type number 0..127 is indexed. Type -1 and any later
        // duplicate are reached only by scanning.
        if (d.type >= 0 && d.type < kIndexedTypes && !m_builtinByType[d.type])
            m_builtinByType[d.type] = s.get();
        m_builtins.push_back(std::move(s));
    }
}

CStructHolder::~CStructHolder() {
    // The pointers are cleared only if they refer to this holder. They stay null until another
    // holder calls MakeCurrent.
    if (g_operandDict == this) g_operandDict = nullptr;
    if (g_addressDict == this) g_addressDict = nullptr;
}

void CStructHolder::MakeCurrent() {
    if (!g_operandDict) g_operandDict = this;
    if (!g_addressDict) g_addressDict = this;
}

const CStructHolder* CStructHolder::CurrentForOperands() { return g_operandDict; }
const CStructHolder* CStructHolder::CurrentForAddresses() { return g_addressDict; }

const CStruct* CStructHolder::FindByType(int32_t type) const {
    // A type in 0..127 is answered from the index alone, so such a type with no built-in gives
    // nullptr without a scan. Types from kFirstUserType search the user list. Negative types and
    // types from 128 up to kFirstUserType search the built-ins.
    if (type >= 0 && type < kIndexedTypes) return m_builtinByType[type];
    const auto& list = type >= kFirstUserType ? m_users : m_builtins;
    for (const auto& s : list)
        if (s->GetType() == type) return s.get();
    return nullptr;
}

// Built-ins are searched before user structures, so a user structure whose name a built-in also
// matches is never returned. Display names are compared for built-ins only.
const CStruct* CStructHolder::FindByName(std::string_view name, bool byDisplayName) const {
    // The structure names are trimmed, the text is taken as given: " N" names nothing.
    for (const auto& s : m_builtins)
        if (EqualsNoCase(s->GetName(), name) || (byDisplayName && EqualsNoCase(s->TypeDisplayName(), name)))
            return s.get();
    for (const auto& s : m_users)
        if (EqualsNoCase(s->GetName(), name)) return s.get();
    return nullptr;
}

bool CStructHolder::HasMembers(int32_t type) const {
    const CStruct* s = FindByType(type);
    return s && s->HasMembers();
}

bool CStructHolder::AddUserStruct(std::unique_ptr<CStruct> s) {
    // A second structure with a type number already present is still added, but FindByType returns
    // the earlier one.
    if (!s || s->GetType() < kFirstUserType || s->GetWordSize() <= 0) return false;
    s->SetOwner(this);
    m_users.push_back(std::move(s));
    return true;
}

void CStructHolder::DeleteAll() {
    m_users.clear();
    m_builtins.clear();
    // The index is cleared along with the lists it points into, so no pointer is left dangling.
    // The current-holder pointers are not touched.
    std::fill(std::begin(m_builtinByType), std::end(m_builtinByType), nullptr);
}

}  // namespace image
