// Writes the persistent-object stream that CLoadArchive reads: class records and class indexes,
// object numbering, counts and texts in every form the format has. The object writers store
// through it; tests also make deliberately broken streams with it.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace project {

// How a text's length is written.
enum class TextForm {
    Shortest,  // one byte below 255, else 0xFF and a word, else 0xFF 0xFFFF and a dword
    Word,      // 0xFF and a 16-bit length
    Dword,     // 0xFF, 0xFFFF and a 32-bit length
    Wide,      // 0xFF 0xFFFE, the length again, 16-bit characters
};

class StoreArchive {
public:
    void Byte(uint8_t v) { m_out.push_back(v); }
    void Word(uint16_t v);
    void Dword(uint32_t v);
    void Raw(std::span<const uint8_t> bytes) { m_out.insert(m_out.end(), bytes.begin(), bytes.end()); }
    void Zeros(size_t n) { m_out.insert(m_out.end(), n, 0); }
    void String(std::string_view text, TextForm form = TextForm::Shortest);
    // An object array's count (0xFFFF and a dword from 0xFFFF on, or when `big`).
    void Count(uint32_t n, bool big = false);
    void Null() { Word(0); }

    // Starts a new object of class `name`: a class record the first time the class appears
    // (with `schema`), a class index afterwards (the first schema then stays in force). The
    // caller writes the fields next. Returns the object's index.
    uint32_t BeginObject(const std::string& name, uint16_t schema);
    // Index that the next class record or object will take.
    uint32_t NextIndex() const { return m_next; }

    const std::vector<uint8_t>& Bytes() const { return m_out; }
    std::vector<uint8_t> Take() { return std::move(m_out); }

private:
    std::vector<uint8_t> m_out;
    std::map<std::string, uint32_t> m_classes;
    uint32_t m_next = 1;
};

}  // namespace project
