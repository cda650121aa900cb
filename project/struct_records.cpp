/*
 * Rebuilds the image's structure dictionary from a project stream. CStructHolderRecord reads an
 * array of CStructRecord, and each CStructRecord reads an array of CMemberRecord. Each level moves
 * the image object it filled up to its parent through unique_ptr, so the reader records can be
 * dropped afterwards. Fields must be read in exactly the stored order, because the archive is
 * consumed one value after another.
 */
#include "project/struct_records.h"

#include <cstdio>

#include "platform/com/com.h"

namespace project {

using image::kTypeBool;
using image::StructDescriptor;

// Each class is registered under a stream name that differs from its C++ name.
IMPLEMENT_STREAM_CLASS_NAMED(CMemberRecord, "CMember", CStreamObject)
IMPLEMENT_STREAM_CLASS_NAMED(CStructRecord, "CStruct", CStreamObject)
IMPLEMENT_STREAM_CLASS_NAMED(CStructHolderRecord, "CStructHolder", CStreamObject)

void CMemberRecord::Serialize(CLoadArchive& ar) {
    ar.GetObjectSchema();
    const std::string name = ar.ReadString();
    m_member->SetDescription(ar.ReadString());
    const auto type = static_cast<int32_t>(ar.ReadDword());
    // A stored type of 3 is replaced by kTypeBool; any other value is kept as read.
    m_member->SetType(type == 3 ? kTypeBool : type);
    m_member->SetStoredName(name);
    m_member->SetArrayCount(ar.ReadWord());
    m_member->SetWordOffset(static_cast<int32_t>(ar.ReadDword()));
    m_member->SetBit(static_cast<int16_t>(ar.ReadWord()));
}

void CStructRecord::Serialize(CLoadArchive& ar) {
    ar.GetObjectSchema();
    auto members = ar.ReadObjectArray<CMemberRecord>();
    const auto type = static_cast<int32_t>(ar.ReadDword());
    const std::string name = ar.ReadString();
    const auto words = static_cast<int32_t>(ar.ReadDword());
    const uint32_t flagA = ar.ReadDword();
    const uint32_t flagB = ar.ReadDword();
    uint16_t layout[5];
    for (auto& v : layout) v = ar.ReadWord();
    ar.ReadDword();  // written as 0
    const std::string second = ar.ReadString();
    const std::string guid = ar.ReadString();

    // The two flag dwords become bits 0 and 1 of the descriptor flags. For example, flagA=5 and
    // flagB=0 give 1, and both nonzero give 3.
    const StructDescriptor d{
        type, name.c_str(), static_cast<uint16_t>((flagA ? 1 : 0) | (flagB ? 2 : 0)), {}};
    m_struct->LoadDescriptor(d);
    m_struct->SetStoredName(name);
    m_struct->SetType(type);
    m_struct->SetWordSize(words);
    m_struct->SetMemberCount(static_cast<int>(members.size()));
    for (size_t i = 0; i < members.size(); ++i) {
        // Null array entries are skipped, so fewer members may be set than SetMemberCount
        // announced.
        if (members[i]) m_struct->SetMember(static_cast<int>(i), std::move(members[i]->m_member));
    }
    for (int i = 0; i < 5; ++i) m_struct->m_layout[i] = layout[i];
    m_struct->m_secondtext = second;
    uint8_t bytes[16];
    // An empty or unparsable GUID text leaves the structure's GUID as it was.
    if (!guid.empty() && ParseGuidText(guid, bytes)) m_struct->SetGuid(bytes);
}

void CStructHolderRecord::Serialize(CLoadArchive& ar) {
    ar.GetObjectSchema();
    auto records = ar.ReadObjectArray<CStructRecord>();
    m_structs.clear();
    for (auto& r : records) {
        if (r) m_structs.push_back(std::move(r->m_struct));
    }
}

int CStructHolderRecord::MoveInto(CStructHolder& dict) {
    int taken = 0;
    for (auto& s : m_structs) {
        s->SetOwner(&dict);
        if (dict.AddUserStruct(std::move(s))) ++taken;
    }
    // `taken` counts only the structures that AddUserStruct accepted. m_structs is emptied either
    // way, so a second call hands over nothing.
    m_structs.clear();
    return taken;
}

bool ParseGuidText(const std::string& text, uint8_t (&guid)[16]) {
    // The stored form keeps the first three groups little-endian and the last two as bytes in order.
    platform::com::GUID g{};
    if (!platform::com::GuidFromString(text, g)) return false;
    // For example, a Data1 of 0x12345678 becomes the bytes 78 56 34 12 in guid[0..3].
    for (int i = 0; i < 4; ++i) guid[i] = static_cast<uint8_t>(g.Data1 >> (8 * i));
    for (int i = 0; i < 2; ++i) {
        guid[4 + i] = static_cast<uint8_t>(g.Data2 >> (8 * i));
        guid[6 + i] = static_cast<uint8_t>(g.Data3 >> (8 * i));
    }
    for (int i = 0; i < 8; ++i) guid[8 + i] = g.Data4[i];
    return true;
}

std::string FormatGuidText(const uint8_t* g) {
    char buf[40];
    // Reverses ParseGuidText's byte order in the first three groups, so bytes 78 56 34 12 print as
    // 12345678; bytes 8 to 15 print in order. The 38 characters plus the terminator fit in buf.
    std::snprintf(buf, sizeof buf, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  g[3], g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13],
                  g[14], g[15]);
    return buf;
}

}  // namespace project
