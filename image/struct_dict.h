// Element-structure dictionary: the names of the file types, the members of their elements
// (which word and bit of a timer is DN, PRE, ACC...) and the word size of one element of
// every type. The built-in structures are compiled-in data (struct_dict_table.cpp); user
// structures come from a project and are added by the project reader.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace image {

inline constexpr int32_t kTypeBool = 64;           // a single bit; a member type only
inline constexpr int32_t kFirstUserType = 0x8000;  // user structures are numbered from here
inline constexpr size_t kMaxStructName = 21;

// One member entry of a built-in structure descriptor. A type of 3 is read as BOOL (64).
struct MemberDescriptor {
    const char* name;
    int32_t type;
    int16_t arraycount;
    int16_t wordoffset;
    int16_t bit;
};

// One built-in structure descriptor (flags: bit 0 flag A, bit 1 flag B). The word size is the
// file-type table's (FileTypeWords), so it is declared once.
struct StructDescriptor {
    int32_t type;
    const char* name;
    uint16_t flags;
    std::span<const MemberDescriptor> members;
};

// The built-in descriptors in the order the dictionary makes them.
std::span<const StructDescriptor> BuiltinStructs();

class CStructHolder;

class CMember {
public:
    CMember() = default;

    const std::string& GetName() const { return m_name; }
    bool HasName() const { return !m_name.empty(); }
    const std::string& GetDescription() const { return m_description; }
    int32_t GetType() const { return m_type; }
    bool IsBool() const { return m_type == kTypeBool; }
    uint16_t GetArrayCount() const { return m_arraycount; }
    bool HasArray() const { return m_arraycount != 0; }
    int32_t GetWordOffset() const { return m_wordoffset; }
    int16_t GetBit() const { return m_bit; }
    uint32_t GetDescriptionId() const { return m_descid; }

    int SetType(int32_t type) {
        m_type = type;
        return 1;
    }
    int SetArrayCount(uint16_t count) {
        m_arraycount = count;
        return 1;
    }
    int SetWordOffset(int32_t offset) {
        m_wordoffset = offset;
        return 1;
    }
    int SetBit(int16_t bit) {
        m_bit = bit;
        return 1;
    }
    int SetDescription(std::string text) {
        m_description = std::move(text);
        return 1;
    }
    int SetDescriptionId(uint32_t id) {
        m_descid = id;
        return 1;
    }

    // "NAME" or "NAME[count]": sets name and array count; 1, or 0 with the reason in
    // *error (when given) and nothing changed.
    int SetNameAndIndex(std::string_view text, std::string* error = nullptr);
    // The name as a project stores it: the length limit is the editor's, not the file's.
    void SetStoredName(std::string name) { m_name = std::move(name); }

private:
    std::string m_name;
    std::string m_description;
    int32_t m_type = 10;
    uint16_t m_arraycount = 0;
    int32_t m_wordoffset = 0;
    int16_t m_bit = 0;
    uint32_t m_descid = 0;
};

class CStruct {
public:
    CStruct() = default;

    int32_t GetType() const { return m_type; }
    void SetType(int32_t type) { m_type = type; }
    std::string GetName() const;  // trimmed
    int SetName(std::string_view text);
    // As CMember::SetStoredName.
    void SetStoredName(std::string name) { m_name = std::move(name); }
    std::string TypeDisplayName() const;
    int32_t GetWordSize() const { return m_wordsize; }
    void SetWordSize(int32_t words) { m_wordsize = words; }
    bool IsSingleArray() const { return m_flagA != 0; }
    int32_t GetFlagB() const { return m_flagB; }

    int GetMemberCount() const { return static_cast<int>(m_members.size()); }
    void SetMemberCount(int count);
    CMember* GetMember(int i);
    const CMember* GetMember(int i) const;
    void SetMember(int i, std::unique_ptr<CMember> member);
    const CMember* FindMember(std::string_view name) const;
    // The member that covers word `word` (and, for BOOL members, bit `bit`; bit < 0 = any).
    const CMember* FindMemberAt(int32_t word, int32_t bit) const;

    bool IsUserType() const { return m_type >= kFirstUserType; }
    bool HasMembers() const { return m_type < kFirstUserType && !m_members.empty(); }
    bool IsStructured() const { return IsUserType() || HasMembers(); }

    void SetOwner(const CStructHolder* owner) { m_owner = owner; }
    const CStructHolder* GetOwner() const { return m_owner; }
    void SetOwnerTag(uintptr_t tag) { m_ownertag = tag; }
    void DeleteMembers() { m_members.clear(); }
    void LoadDescriptor(const StructDescriptor& d);

    const uint8_t* GetGuid() const { return m_guid; }
    void SetGuid(const uint8_t (&guid)[16]);

    // The values below are kept for the object stream only; nothing interprets them.
    std::string m_secondtext;
    uint16_t m_layout[5] = {400, 200, 110, 110, 145};

private:
    const CMember* FindMemberAtDepth(int32_t word, int32_t bit, int depth) const;

    uintptr_t m_ownertag = 0;
    const CStructHolder* m_owner = nullptr;
    std::vector<std::unique_ptr<CMember>> m_members;
    int32_t m_type = -1;
    std::string m_name;
    int32_t m_wordsize = 0;
    int32_t m_flagA = 0;
    int32_t m_flagB = 0;
    uint8_t m_guid[16] = {};
};

// The dictionary. The first one constructed becomes current for operands and address texts;
// destroying it clears those pointers. Reading user structures from a project (and their
// GUID text) belongs to the object-stream reader, which calls AddUserStruct.
class CStructHolder {
public:
    CStructHolder();
    ~CStructHolder();
    CStructHolder(const CStructHolder&) = delete;
    CStructHolder& operator=(const CStructHolder&) = delete;

    void MakeCurrent();
    static const CStructHolder* CurrentForOperands();
    static const CStructHolder* CurrentForAddresses();

    const CStruct* FindByType(int32_t type) const;
    const CStruct* FindByName(std::string_view name, bool byDisplayName = false) const;
    bool HasMembers(int32_t type) const;
    bool IsUserType(int32_t type) const { return type >= kFirstUserType; }
    bool IsStructuredType(int32_t type) const { return IsUserType(type) || HasMembers(type); }

    // Takes a user structure read from a project. A structure without words, or with a type
    // number below the user range, is refused (false) so no element can have size 0.
    bool AddUserStruct(std::unique_ptr<CStruct> s);
    void DeleteAll();

    int BuiltinCount() const { return static_cast<int>(m_builtins.size()); }
    int UserCount() const { return static_cast<int>(m_users.size()); }

private:
    std::vector<std::unique_ptr<CStruct>> m_users;
    std::vector<std::unique_ptr<CStruct>> m_builtins;
    // Built-in structures by type number: every operand asks for its type's word size.
    static constexpr int32_t kIndexedTypes = 128;
    const CStruct* m_builtinByType[kIndexedTypes] = {};
    uintptr_t m_ownertag = 0;
};

}  // namespace image
