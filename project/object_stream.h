// The persistent-object stream in which every project class stores its fields: class records,
// object references, counts, texts and object arrays, read from an in-memory buffer.
//
// Every length and count is checked against the bytes left before anything is allocated, every
// reference against the classes and objects read so far and against the class the caller
// expects, and nesting is capped, so a corrupt stream ends in an ArchiveError and never in a
// crash. References only ever create objects: a back-reference to an object already read would
// give it a second owner, so it is refused.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "project/byte_reader.h"

namespace project {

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
    // Room an object array takes before its elements are read: enough for the arrays projects
    // hold, small enough that a false count costs nothing.
    static constexpr uint32_t kArrayReserve = 16;

    // What the reader keeps of program files.
    enum class RungTrees {
        Keep,      // every rung with its tree of legs, branches and instructions
        CodeOnly,  // each rung's compiled code only, gathered per file as it is read
    };

    explicit CLoadArchive(std::span<const uint8_t> data, RungTrees trees = RungTrees::Keep)
        : m_in(data), m_trees(trees) {}

    RungTrees GetRungTrees() const { return m_trees; }
    // Where the instructions being read append their code (CodeOnly); null when nowhere.
    std::vector<uint8_t>* GetCodeSink() const { return m_codesink; }
    // Sets the code sink for its lifetime.
    class CodeSinkScope {
    public:
        CodeSinkScope(CLoadArchive& ar, std::vector<uint8_t>* sink) : m_ar(ar), m_outer(ar.m_codesink) {
            ar.m_codesink = sink;
        }
        ~CodeSinkScope() { m_ar.m_codesink = m_outer; }
        CodeSinkScope(const CodeSinkScope&) = delete;
        CodeSinkScope& operator=(const CodeSinkScope&) = delete;
        // The sink that was set before.
        std::vector<uint8_t>* Outer() const { return m_outer; }

    private:
        CLoadArchive& m_ar;
        std::vector<uint8_t>* m_outer;
    };

    size_t Position() const { return m_in.position(); }
    size_t Remaining() const { return m_in.remaining(); }

    // Inline: a project stream is mostly words.
    uint8_t ReadByte() {
        uint8_t v;
        if (!m_in.ReadU8(v)) FailEnd("byte");
        return v;
    }
    uint16_t ReadWord() {
        uint16_t v;
        if (!m_in.ReadU16(v)) FailEnd("word");
        return v;
    }
    uint32_t ReadDword() {
        uint32_t v;
        if (!m_in.ReadU32(v)) FailEnd("dword");
        return v;
    }
    void ReadRaw(void* out, size_t n) {
        if (!m_in.ReadBytes(out, n)) FailEnd("raw bytes");
    }
    // The next n bytes, to be read in place and then skipped; null when fewer are left.
    const uint8_t* PeekRaw(size_t n) const { return m_in.Peek(n); }
    // n raw bytes appended to `out` (checked against the bytes left before `out` grows).
    void AppendRaw(std::vector<uint8_t>& out, uint64_t n) {
        std::span<const uint8_t> bytes;
        if (n > m_in.remaining()) Fail(ArchiveErrorKind::TooLarge, "raw block");
        m_in.Take(static_cast<size_t>(n), bytes);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    // n raw bytes (checked against the bytes left before allocating).
    std::vector<uint8_t> ReadRawBlock(uint64_t n);
    void SkipRaw(uint64_t n) {
        if (n > m_in.remaining()) Fail(ArchiveErrorKind::TooLarge, "raw block");
        m_in.Skip(static_cast<size_t>(n));
    }
    // A text; 16-bit texts come back as single-byte characters.
    std::string ReadString();
    // The element count of an object array, checked against the bytes its tags need at least.
    uint32_t ReadCount() {
        const uint16_t w = ReadWord();
        const uint32_t n = w != 0xFFFF ? w : ReadDword();
        // Each element takes at least its 16-bit tag.
        if (static_cast<uint64_t>(n) * 2 > m_in.remaining()) Fail(ArchiveErrorKind::TooLarge, "array count");
        return n;
    }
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
    // Reads one object reference as ReadObject does and drops what it read; a new object of
    // exactly the class of `scratch` is read into `scratch` (every field overwritten) instead of
    // a new object, which saves making one per element where only the side effects are wanted.
    // False for a null reference.
    bool ReadAndDropObject(std::initializer_list<const CStreamClass*> allowed, CStreamObject& scratch);

    // Reads the root object of a stream into `obj`: the stream must start with a new class record
    // naming exactly obj's class (which need not be registered) or with a null reference. False
    // for a null reference; another class raises BadClass.
    bool ReadObjectInto(CStreamObject& obj);

    template <class T>
    std::unique_ptr<T> ReadObjectOf() {
        auto obj = ReadObject({STREAM_CLASS(T)});
        return std::unique_ptr<T>(static_cast<T*>(obj.release()));
    }

    // Reads an object array of any classes and drops it.
    void ReadAndDropArray() {
        const uint32_t n = ReadCount();
        for (uint32_t i = 0; i < n; ++i) ReadObject({STREAM_CLASS(CStreamObject)});
    }

    // When the next reference introduces a new object of exactly class `cls` by the index of a
    // class record already read, reads it in place: takes its index and runs `read(schema)`
    // with the object's schema (already taken) one level deeper, as ReadObject would read a new
    // object's fields, and returns true. Otherwise reads nothing and returns false.
    template <class Read>
    bool ReadInPlace(const CStreamClass* cls, Read&& read) {
        uint16_t tag;
        if (!m_in.PeekU16(tag) || !(tag & 0x8000) || tag == 0xFFFF) return false;
        const uint32_t index = tag & 0x7FFFu;
        if (index >= kSmallIndexes || m_smallclass[index] == 0 || m_depth >= kMaxDepth) return false;
        const ClassSlot& slot = m_classes[m_smallclass[index] - 1];
        if (slot.cls != cls) return false;
        m_in.Skip(2);
        ++m_next;
        const uint32_t saved = m_schema;
        m_schema = kNoSchema;
        ++m_depth;
        read(slot.schema);
        --m_depth;
        m_schema = saved;
        return true;
    }

    // An object array whose elements are all of class T (null entries kept).
    template <class T>
    std::vector<std::unique_ptr<T>> ReadObjectArray() {
        const uint32_t n = ReadCount();
        // Grown as elements are read, so memory follows the input actually present.
        std::vector<std::unique_ptr<T>> items;
        items.reserve(std::min(n, kArrayReserve));
        for (uint32_t i = 0; i < n; ++i) items.push_back(ReadObjectOf<T>());
        return items;
    }

    [[noreturn]] void Fail(ArchiveErrorKind kind, const std::string& what) const;
    [[noreturn]] void FailEnd(const char* what) const;

private:
    // A class record and the index it took. Objects take indexes too, but only their count is
    // kept: a reference to one is refused anyway, and a slot for each would cost more memory
    // than the objects of a large program.
    struct ClassSlot {
        uint32_t index;
        const CStreamClass* cls;
        uint32_t schema;
    };

    uint32_t ReadStringLength(bool* wide);
    // The schema and name of a new class record (after its 0xFFFF tag).
    std::string_view ReadClassRecord(uint32_t& schema, char (&name)[63]);
    // Gives `cls` the next index.
    void AddClass(const CStreamClass* cls, uint32_t schema);
    // The class record that took `index`; null when an object took it or none did.
    const ClassSlot* FindClass(uint32_t index);
    // The class of the new object a reference introduces, after every check, with its schema;
    // null for a null reference.
    const CStreamClass* ReadNewObjectClass(std::initializer_list<const CStreamClass*> allowed,
                                           uint32_t& schema);
    // Reads the fields of a new object, which takes the next index.
    void ReadObjectFields(CStreamObject& obj, uint32_t schema);

    project::ByteReader m_in;
    std::vector<ClassSlot> m_classes;  // in index order
    // Position + 1 in m_classes of the classes with small indexes, where a project's classes are.
    static constexpr uint32_t kSmallIndexes = 256;
    uint16_t m_smallclass[kSmallIndexes] = {};
    uint32_t m_next = 1;  // the index the next class or object takes; 0 is null
    uint32_t m_schema = kNoSchema;
    int m_depth = 0;
    RungTrees m_trees;
    std::vector<uint8_t>* m_codesink = nullptr;
};

}  // namespace project
