/*
 * Writes the stream values little-endian, with the low byte first: Dword(0x12345678) gives 78 56
 * 34 12. Lengths, texts, counts and object headers use the escape words that the reader expects.
 */
#include "project/store_archive.h"

namespace project {

void StoreArchive::Word(uint16_t v) {
    Byte(static_cast<uint8_t>(v));
    Byte(static_cast<uint8_t>(v >> 8));
}

void StoreArchive::Dword(uint32_t v) {
    Word(static_cast<uint16_t>(v));
    Word(static_cast<uint16_t>(v >> 16));
}

namespace {

// With Shortest, 254 is written as the single byte FE. 255 becomes FF followed by the word FF 00,
// and 0xFFFE or more takes FF, FFFF and a dword.
void Length(StoreArchive& ar, uint64_t n, TextForm form) {
    if (form == TextForm::Shortest) {
        if (n < 0xFF) return ar.Byte(static_cast<uint8_t>(n));
        form = n < 0xFFFE ? TextForm::Word : TextForm::Dword;
    }
    ar.Byte(0xFF);
    if (form == TextForm::Word) return ar.Word(static_cast<uint16_t>(n));
    ar.Word(0xFFFF);
    ar.Dword(static_cast<uint32_t>(n));
}

}  // namespace

void StoreArchive::String(std::string_view text, TextForm form) {
    if (form == TextForm::Wide) {
        Byte(0xFF);
        Word(0xFFFE);
        Length(*this, text.size(), TextForm::Shortest);
        // Going through uint8_t widens each char without sign extension, so the high byte is
        // always 0.
        for (char c : text) Word(static_cast<uint8_t>(c));
        return;
    }
    Length(*this, text.size(), form);
    Raw({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

void StoreArchive::Count(uint32_t n, bool big) {
    if (n < 0xFFFF && !big) return Word(static_cast<uint16_t>(n));
    Word(0xFFFF);
    Dword(n);
}

// A new class takes one index for its class record and the object takes another, so the first
// object of a class uses up two indexes.
uint32_t StoreArchive::BeginObject(const std::string& name, uint16_t schema) {
    auto it = m_classes.find(name);
    if (it == m_classes.end()) {
        Word(0xFFFF);
        Word(schema);
        Word(static_cast<uint16_t>(name.size()));
        Raw({reinterpret_cast<const uint8_t*>(name.data()), name.size()});
        m_classes[name] = m_next++;
    } else if (it->second < 0x7FFF) {
        Word(static_cast<uint16_t>(0x8000 | it->second));
    } else {
        Word(0x7FFF);
        Dword(0x80000000u | it->second);
    }
    return m_next++;
}

}  // namespace project
