// Setup records that some stored instructions carry after their code, kept by the programming
// software for its own editing. The emulator runs the compiled code only; these are read so the
// program-file stream stays in step, and then dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "project/object_stream.h"

namespace project {

class CWynPathHop : public CStreamObject {
    DECLARE_STREAM_CLASS(CWynPathHop)
public:
    void Serialize(CLoadArchive& ar) override;
    int32_t m_a = 0;
    std::string m_text;
    int32_t m_b = 1;
    int32_t m_c = 0;
};

class CEEMWynPathHop : public CStreamObject {
    DECLARE_STREAM_CLASS(CEEMWynPathHop)
public:
    void Serialize(CLoadArchive& ar) override;
    int32_t m_a = 0;
    std::string m_text;
};

// A connection path: an array of hops, each a full object reference.
class CWynConnection : public CStreamObject {
    DECLARE_STREAM_CLASS(CWynConnection)
public:
    void Serialize(CLoadArchive& ar) override;
    std::vector<std::unique_ptr<CWynPathHop>> m_hops;
};

class CEEMWynConnection : public CStreamObject {
    DECLARE_STREAM_CLASS(CEEMWynConnection)
public:
    void Serialize(CLoadArchive& ar) override;
    std::vector<std::unique_ptr<CEEMWynPathHop>> m_hops;
};

// The items of a record are kept in stream order, by kind; nothing interprets them.
struct SetupItems {
    std::vector<uint32_t> numbers;
    std::vector<std::string> texts;
    std::vector<uint8_t> block;
};

class CBraxMsgInit : public CStreamObject {
    DECLARE_STREAM_CLASS(CBraxMsgInit)
public:
    void Serialize(CLoadArchive& ar) override;
    SetupItems m_items;
    uint32_t m_pathform = 0;
    CWynConnection m_connection;
};

class CBraxCEMInit : public CStreamObject {
    DECLARE_STREAM_CLASS(CBraxCEMInit)
public:
    void Serialize(CLoadArchive& ar) override;
    SetupItems m_items;
};

class CBraxDEMInit : public CStreamObject {
    DECLARE_STREAM_CLASS(CBraxDEMInit)
public:
    void Serialize(CLoadArchive& ar) override;
    SetupItems m_items;
};

class CBraxEEMInit : public CStreamObject {
    DECLARE_STREAM_CLASS(CBraxEEMInit)
public:
    void Serialize(CLoadArchive& ar) override;
    SetupItems m_items;
    CEEMWynConnection m_connection;
};

// The setup record that an instruction of `opcode` carries (read without a class tag), or null
// when the opcode carries none.
std::unique_ptr<CStreamObject> MakeSetupRecord(uint32_t opcode);

}  // namespace project
