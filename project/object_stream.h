// The persistent-object stream in which every project class stores its fields: class records,
// object references, counts, texts and object arrays, read from an in-memory buffer.
//
// Every length and count is checked against the bytes left before anything is allocated, every
// reference against the classes and objects read so far and against the class the caller
// expects, and nesting is capped, so a corrupt stream ends in an ArchiveError and never in a
// crash. References only ever create objects: a back-reference to an object already read would
// give it a second owner, so it is refused.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "project/byte_reader.h"

class CStreamObject;
class CLoadArchive;

// Schema every project class is registered with; streams of any schema are accepted.
inline constexpr uint32_t CURRENT_FILE_VERSION = 126;
// What a schema request yields once the object's schema has been taken.
inline constexpr uint32_t kNoSchema = 0xFFFFFFFF;

// Class record of a persistent class: its name, its base and how to create one.
struct CStreamClass {
    const char* m_name;
    const CStreamClass* m_base;
    std::unique_ptr<CStreamObject> (*m_create)();  // null for classes that are never created by name

    bool IsDerivedFrom(const CStreamClass* base) const;
};

// Root of every persistent class.
class CStreamObject {
public:
    static const CStreamClass classCStreamObject;
    static const CStreamClass* StaticClass() { return &classCStreamObject; }

    virtual ~CStreamObject() = default;
    virtual const CStreamClass* GetRuntimeClass() const { return &classCStreamObject; }
    // Reads the object's fields; the base part holds nothing.
    virtual void Serialize(CLoadArchive& ar) {}
    bool IsKindOf(const CStreamClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }
};

// Declares the class record and run-time class of a persistent class.
#define DECLARE_STREAM_CLASS(name)                                                \
public:                                                                           \
    static const CStreamClass class##name;                                        \
    static const CStreamClass* StaticClass() { return &class##name; }             \
    const CStreamClass* GetRuntimeClass() const override { return &class##name; } \
    static std::unique_ptr<CStreamObject> CreateObject();

#define IMPLEMENT_STREAM_CLASS(name, base)                                                   \
    std::unique_ptr<CStreamObject> name::CreateObject() { return std::make_unique<name>(); } \
    const CStreamClass name::class##name { #name, &base::class##base, &name::CreateObject };

// For a class whose stream name differs from its C++ name.
#define IMPLEMENT_STREAM_CLASS_NAMED(name, text, base)                                       \
    std::unique_ptr<CStreamObject> name::CreateObject() { return std::make_unique<name>(); } \
    const CStreamClass name::class##name { text, &base::class##base, &name::CreateObject };

#define STREAM_CLASS(name) (name::StaticClass())

// The registered classes that a class record may name, found by exact name; null when none.
const CStreamClass* FindStreamClass(std::string_view name);

enum class ArchiveErrorKind {
    EndOfFile,       // the stream ended inside an item
    BadClass,        // unknown class name, name too long, or a class the position does not take
    BadIndex,        // a class index or object index that names nothing read so far
    OwnedReference,  // a back-reference to an object that another position already owns
    TooDeep,         // objects nested deeper than any project holds
    TooLarge,        // a length or count larger than the bytes left
    BadValue,        // a value the class cannot hold (a capacity exceeded)
};

class ArchiveError : public std::runtime_error {
public:
    ArchiveError(ArchiveErrorKind kind, size_t offset, const std::string& what)
        : std::runtime_error(what), m_kind(kind), m_offset(offset) {}
    ArchiveErrorKind kind() const { return m_kind; }
    size_t offset() const { return m_offset; }

private:
    ArchiveErrorKind m_kind;
    size_t m_offset;
};

const char* ArchiveErrorKindName(ArchiveErrorKind kind);

// A loading archive over a whole serialized object held in memory.
class CLoadArchive {
public:
    static constexpr int kMaxDepth = 96;

    explicit CLoadArchive(std::span<const uint8_t> data) : m_in(data) {}

    size_t Position() const { return m_in.position(); }
    size_t Remaining() const { return m_in.remaining(); }

    uint8_t ReadByte();
    uint16_t ReadWord();
    uint32_t ReadDword();
    void ReadRaw(void* out, size_t n);
    // n raw bytes (checked against the bytes left before allocating).
    std::vector<uint8_t> ReadRawBlock(uint64_t n);
    void SkipRaw(uint64_t n);
    // A text; 16-bit texts come back as single-byte characters.
    std::string ReadString();
    // The element count of an object array, checked against the bytes its tags need at least.
    uint32_t ReadCount();
    // Throws TooLarge unless `bytes` more bytes are left.
    void Require(uint64_t bytes, const char* what);

    // The schema of the object being read: only the first request yields it.
    uint32_t GetObjectSchema() {
        const uint32_t s = m_schema;
        m_schema = kNoSchema;
        return s;
    }

    // One object reference; null for a null reference. The new object must be of one of the
    // `allowed` classes or derived from one.
    std::unique_ptr<CStreamObject> ReadObject(std::initializer_list<const CStreamClass*> allowed);

    template <class T>
    std::unique_ptr<T> ReadObjectOf() {
        auto obj = ReadObject({STREAM_CLASS(T)});
        return std::unique_ptr<T>(static_cast<T*>(obj.release()));
    }

    // An object array whose elements are all of class T (null entries kept).
    template <class T>
    std::vector<std::unique_ptr<T>> ReadObjectArray() {
        const uint32_t n = ReadCount();
        // Grown as elements are read, so memory follows the input actually present.
        std::vector<std::unique_ptr<T>> items;
        for (uint32_t i = 0; i < n; ++i) items.push_back(ReadObjectOf<T>());
        return items;
    }

    [[noreturn]] void Fail(ArchiveErrorKind kind, const std::string& what) const;

private:
    struct Slot {
        const CStreamClass* cls = nullptr;  // a class record; null for an object
        uint32_t schema = 0;
    };

    uint32_t ReadStringLength(bool* wide);

    project::ByteReader m_in;
    std::vector<Slot> m_map{Slot{}};  // index 0 is null
    uint32_t m_schema = kNoSchema;
    int m_depth = 0;
};
