// Processor record, data table and compiled image of a project.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/plc_type.h"
#include "project/object_stream.h"

namespace project {

using image::CPlcType;

class CProc : public CStreamObject {
    DECLARE_STREAM_CLASS(CProc)
public:
    static constexpr size_t kIdentityBytes = 44;
    static constexpr size_t kExtraBytes = 36;

    CProc() = default;
    // The defaults, the given type code, then the identity record when one is given.
    CProc(uint8_t typecode, const uint8_t* identity);

    void Serialize(CLoadArchive& ar) override;

    uint8_t GetTypeCode() const { return m_typecode; }
    uint16_t GetProgramId() const { return m_prgid; }
    void GetExtraBlock(uint8_t* destination) const;
    void SetIdentity(const uint8_t* record);
    void GetIdentity(uint8_t* record) const;

    // Group predicates, with the code sets of the processor catalogue.
    int IsTier3() const { return Type().IsTier3(); }
    int IsTier4() const { return Type().IsTier4(); }
    int IsTier5() const { return Type().IsTier5(); }
    int IsTier3Up() const { return Type().IsTier3Up(); }
    int Is3100() const { return Type().Is3100(); }
    int Is2800() const { return Type().Is2800(); }
    int Is2700() const { return Type().Is2700(); }
    int Is3000() const { return Type().Is3000(); }
    int IsPikovandra() const { return Type().IsPikovandra(); }
    int HasExtraBlock() const { return m_typecode == 158 || (m_typecode >= 160 && m_typecode <= 167); }
    int IsType52() const { return m_typecode == 52; }

    std::string m_name = "KRV00000";
    uint16_t m_prgid = 0;
    std::string m_text2, m_text3, m_text4;
    uint32_t m_wordA = 1;
    uint32_t m_wordB = 0;
    uint16_t m_identword = 0;
    int32_t m_schema = -1;
    std::string m_text5;
    uint8_t m_typecode = 0;
    uint8_t m_extra[kExtraBytes] = {};
    uint32_t m_extraword = 0;

private:
    CPlcType Type() const {
        CPlcType t;
        t.proctype = m_typecode;
        return t;
    }
};

class CDataFile : public CStreamObject {
    DECLARE_STREAM_CLASS(CDataFile)
public:
    void Serialize(CLoadArchive& ar) override;

    int32_t GetType() const { return m_type; }
    uint16_t GetElementCount() const { return m_elements; }
    uint32_t GetFileNumber() const { return m_filenumber; }
    static uint32_t WordsPerElement(int32_t type);
    uint32_t GetWordsPerElement() const { return WordsPerElement(m_type); }
    uint32_t GetDataWords() const { return static_cast<uint32_t>(m_elements) * GetWordsPerElement(); }
    uint32_t GetDataBytes() const { return GetDataWords() * 2; }
    int HasForces() const { return (m_type == 0 || m_type == 1) ? 1 : 0; }
    // Copy the data words / force pairs out: the table's size, never more than the buffer holds
    // nor more than `capacity` words. Return the words copied.
    size_t CopyData(uint16_t* destination, size_t capacity) const;
    size_t CopyForces(uint16_t* destination, size_t capacity) const;
    void Allocate(uint32_t count, uint32_t wordsPerElement);
    void SetElementCount(uint16_t count);
    void SetOldHeader(const uint8_t* header);
    void SetType(int32_t type) { m_type = type; }
    void SetFileNumber(uint32_t n) { m_filenumber = n; }

    uint32_t m_filenumber = 0;
    int32_t m_type = 10;
    uint8_t m_flags[4] = {};
    uint16_t m_elements = 0;
    std::vector<uint16_t> m_data;
    std::vector<uint16_t> m_forces;  // two words per data word
    uint8_t m_rawword[2] = {0xFF, 0xFF};
    std::string m_text1, m_text2;
    uint32_t m_extraword = 0;
};

class CDataHolder : public CStreamObject {
    DECLARE_STREAM_CLASS(CDataHolder)
public:
    void Serialize(CLoadArchive& ar) override;
    virtual int GetFileCount() const { return static_cast<int>(m_files.size()); }
    CDataFile* FindFile(int number, int32_t type) const;

    std::vector<std::unique_ptr<CDataFile>> m_files;      // by file number
    std::vector<std::unique_ptr<CDataFile>> m_functions;  // searched by type and number
    std::vector<std::unique_ptr<CDataFile>> m_mfiles;     // M1 and M0; never filled by the reader
};

class CompilerInterface : public CStreamObject {
    DECLARE_STREAM_CLASS(CompilerInterface)
public:
    static constexpr size_t kEntryBytes = 10;

    void Serialize(CLoadArchive& ar) override;

    const uint8_t* GetImage() const { return m_image.empty() ? nullptr : m_image.data(); }
    uint32_t GetImageLength() const { return static_cast<uint32_t>(m_image.size()); }
    // Byte offset in the image of the 10-byte entry n of section s, or -1 when the section is
    // out of range or the directory or the entry would lie outside the image.
    int64_t GetSectionEntryOffset(const CPlcType* type, int s, int n);
    // The entry itself, or null.
    const uint8_t* GetSectionEntry(const CPlcType* type, int s, int n);
    // The byte offset that the entry names (may lie outside the image; the caller checks).
    int64_t GetSectionOffset(const CPlcType* type, int s, int n);
    static uint32_t GetBaseAddress(const CPlcType* type);

    std::vector<uint8_t> m_image;
    std::vector<uint8_t> m_second;
    int64_t m_directory = -1;  // offset of the compiler record once looked up
    uint32_t m_words[8] = {};  // A-H
};

}  // namespace project
