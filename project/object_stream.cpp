/*
 * Reads objects back from an archive. Each object is preceded by a tag that either brings a new
 * class record (schema and name) or refers by index to a class already read, and CLoadArchive maps
 * these to registered CStreamClass entries and their factories. Classes and objects draw indices
 * from one counter, m_next: AddClass takes one per class record and ReadObjectFields one per
 * object, in reading order. Nesting is bounded by kMaxDepth, and lengths of blocks and texts are
 * checked against the remaining input before memory is allocated.
 */
#include "project/object_stream.h"

#include <algorithm>

namespace project {

// The root of every class chain has no base and no factory, so a stream that names it is refused
// as a class that cannot be created.
const CStreamClass CStreamObject::classCStreamObject{"CObject", nullptr, nullptr};

// Walks the base chain starting at this class, so a class counts as derived from itself. Reaching
// a null base without a match returns false.
bool CStreamClass::IsDerivedFrom(const CStreamClass* base) const {
    for (const CStreamClass* c = this; c; c = c->m_base) {
        if (c == base) return true;
    }
    return false;
}

const char* ArchiveErrorKindName(ArchiveErrorKind kind) {
    switch (kind) {
        case ArchiveErrorKind::EndOfFile:
            return "end of file";
        case ArchiveErrorKind::BadClass:
            return "bad class";
        case ArchiveErrorKind::BadIndex:
            return "bad index";
        case ArchiveErrorKind::OwnedReference:
            return "reference to an owned object";
        case ArchiveErrorKind::TooDeep:
            return "nested too deep";
        case ArchiveErrorKind::TooLarge:
            return "length past the end";
        case ArchiveErrorKind::BadValue:
            return "bad value";
    }
    return "unknown";
}

// Always throws, using the input's current position; the message begins with the kind's name.
void CLoadArchive::Fail(ArchiveErrorKind kind, const std::string& what) const {
    throw ArchiveError(kind, m_in.position(), std::string(ArchiveErrorKindName(kind)) + ": " + what);
}

// A forged length, such as 4 GB with 100 bytes left, fails here as TooLarge before any memory is
// reserved.
void CLoadArchive::Require(uint64_t bytes, const char* what) {
    if (bytes > m_in.remaining()) Fail(ArchiveErrorKind::TooLarge, what);
}

void CLoadArchive::FailEnd(const char* what) const { Fail(ArchiveErrorKind::EndOfFile, what); }

std::vector<uint8_t> CLoadArchive::ReadRawBlock(uint64_t n) {
    Require(n, "raw block");
    std::vector<uint8_t> block(static_cast<size_t>(n));
    ReadRaw(block.data(), block.size());
    return block;
}

// Lengths grow in steps. A byte below 0xFF is the length itself (5 gives 5). 0xFF followed by a
// word below 0xFFFF gives that word (300). 0xFF, then 0xFFFF, then a dword gives the dword
// (70000).
uint32_t CLoadArchive::ReadStringLength(bool* wide) {
    const uint8_t b = ReadByte();
    if (b < 0xFF) return b;
    const uint16_t w = ReadWord();
    // 0xFF 0xFFFE marks a text of 16-bit characters; its length follows again.
    if (w == 0xFFFE && wide && !*wide) {
        *wide = true;
        // The nested read passes null, so a second 0xFFFE marker is taken as the length 0xFFFE
        // rather than as another wide flag.
        return ReadStringLength(nullptr);
    }
    if (w < 0xFFFF) return w;
    return ReadDword();
}

std::string CLoadArchive::ReadString() {
    bool wide = false;
    const uint32_t n = ReadStringLength(&wide);
    // Computed in 64 bits, so a length near 2^32 that is doubled for wide text cannot wrap before
    // Require checks it.
    const uint64_t bytes = static_cast<uint64_t>(n) * (wide ? 2 : 1);
    Require(bytes, "text length");
    std::string text(n, '\0');
    if (!wide) {
        ReadRaw(text.data(), n);
        return text;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint16_t unit = ReadWord();
        // Characters outside the single-byte range have no equivalent in the code page.
        text[i] = unit < 0x100 ? static_cast<char>(unit) : '?';
    }
    return text;
}

// Indices below kSmallIndexes use a direct table that holds the class's position plus one, with 0
// meaning no class. Larger indices binary-search m_classes, which stays sorted because AddClass
// appends in increasing index order.
const CLoadArchive::ClassSlot* CLoadArchive::FindClass(uint32_t index) {
    if (index < kSmallIndexes) {
        const uint16_t at = m_smallclass[index];
        return at ? &m_classes[at - 1] : nullptr;
    }
    auto it = std::lower_bound(m_classes.begin(), m_classes.end(), index,
                               [](const ClassSlot& c, uint32_t i) { return c.index < i; });
    return it != m_classes.end() && it->index == index ? &*it : nullptr;
}

std::string_view CLoadArchive::ReadClassRecord(uint32_t& schema, char (&name)[63]) {
    schema = ReadWord();
    const uint16_t len = ReadWord();
    // The name lands in the caller's buffer without a terminator, and the returned view points
    // into that buffer, so the buffer must outlive the view.
    if (len > sizeof name) Fail(ArchiveErrorKind::BadClass, "class name longer than 63 characters");
    ReadRaw(name, len);
    return {name, len};
}

void CLoadArchive::AddClass(const CStreamClass* cls, uint32_t schema) {
    if (m_next < kSmallIndexes) m_smallclass[m_next] = static_cast<uint16_t>(m_classes.size() + 1);
    m_classes.push_back(ClassSlot{m_next++, cls, schema});
}

// Fills an existing root object. Tag 0 is a null reference and returns false. Only a new class
// record whose name equals obj's own class is accepted, and that class is registered from obj
// rather than looked up by name.
bool CLoadArchive::ReadObjectInto(CStreamObject& obj) {
    const CStreamClass* own = obj.GetRuntimeClass();
    const uint16_t tag = ReadWord();
    if (tag == 0) return false;
    if (tag != 0xFFFF) Fail(ArchiveErrorKind::BadClass, "root object without its class record");
    uint32_t schema = 0;
    char buf[63];
    const std::string_view name = ReadClassRecord(schema, buf);
    if (name != own->m_name) Fail(ArchiveErrorKind::BadClass, "unexpected class " + std::string(name));
    if (m_depth >= kMaxDepth) Fail(ArchiveErrorKind::TooDeep, "object nesting");
    AddClass(own, schema);
    ReadObjectFields(obj, schema);
    return true;
}

const CStreamClass* CLoadArchive::ReadNewObjectClass(std::initializer_list<const CStreamClass*> allowed,
                                                     uint32_t& schema) {
    // Tag 0xFFFF starts a new class record. 0x7FFF escapes to a dword whose top bit flags a class.
    // Otherwise bit 15 flags a class and the low 15 bits give the index, so 0x8003 is class index
    // 3 and 0x0005 is object index 5.
    const uint16_t tag = ReadWord();
    uint32_t index;
    bool is_class;
    const CStreamClass* cls = nullptr;

    if (tag == 0xFFFF) {
        // A new class record, then a new object of that class.
        char buf[63];
        const std::string_view name = ReadClassRecord(schema, buf);
        cls = FindStreamClass(name);
        if (!cls) Fail(ArchiveErrorKind::BadClass, "unknown class " + std::string(name));
        AddClass(cls, schema);
    } else {
        if (tag == 0x7FFF) {
            const uint32_t big = ReadDword();
            is_class = (big & 0x80000000u) != 0;
            index = big & 0x7FFFFFFFu;
        } else {
            is_class = (tag & 0x8000) != 0;
            index = tag & 0x7FFFu;
        }
        const ClassSlot* slot = index < m_next ? FindClass(index) : nullptr;
        // Only new objects are read, so any object index other than 0 (null) throws. An index past
        // m_next, or one that names a class, is a bad index; any other is an owned reference.
        if (!is_class) {
            if (index == 0) return nullptr;
            if (index >= m_next) Fail(ArchiveErrorKind::BadIndex, "object index " + std::to_string(index));
            if (slot) Fail(ArchiveErrorKind::BadIndex, "object index names a class");
            Fail(ArchiveErrorKind::OwnedReference, "object index " + std::to_string(index));
        }
        if (index == 0 || !slot) Fail(ArchiveErrorKind::BadIndex, "class index " + std::to_string(index));
        cls = slot->cls;
        schema = slot->schema;
    }

    bool ok = false;
    // The class must equal, or derive from, one of the allowed classes; an empty list refuses
    // every class.
    for (const CStreamClass* want : allowed) ok = ok || cls == want || cls->IsDerivedFrom(want);
    if (!ok) Fail(ArchiveErrorKind::BadClass, std::string("unexpected class ") + cls->m_name);
    if (!cls->m_create)
        Fail(ArchiveErrorKind::BadClass, std::string("class cannot be created ") + cls->m_name);
    if (m_depth >= kMaxDepth) Fail(ArchiveErrorKind::TooDeep, "object nesting");
    return cls;
}

void CLoadArchive::ReadObjectFields(CStreamObject& obj, uint32_t schema) {
    // The object takes its index before its fields are read.
    ++m_next;
    // The schema is restored afterwards, so a nested object's schema does not stay in effect for
    // its parent's later fields.
    const uint32_t saved = m_schema;
    m_schema = schema;
    ++m_depth;
    obj.Serialize(*this);
    --m_depth;
    m_schema = saved;
}

std::unique_ptr<CStreamObject> CLoadArchive::ReadObject(std::initializer_list<const CStreamClass*> allowed) {
    uint32_t schema = 0;
    const CStreamClass* cls = ReadNewObjectClass(allowed, schema);
    if (!cls) return nullptr;
    std::unique_ptr<CStreamObject> obj = cls->m_create();
    ReadObjectFields(*obj, schema);
    return obj;
}

bool CLoadArchive::ReadAndDropObject(std::initializer_list<const CStreamClass*> allowed,
                                     CStreamObject& scratch) {
    uint32_t schema = 0;
    const CStreamClass* cls = ReadNewObjectClass(allowed, schema);
    if (!cls) return false;
    // An exact class match reads into scratch. Any other allowed class is read into a temporary
    // that is destroyed once its fields are read, so the input still moves past it.
    if (cls == scratch.GetRuntimeClass())
        ReadObjectFields(scratch, schema);
    else
        ReadObjectFields(*cls->m_create(), schema);
    return true;
}

}  // namespace project
