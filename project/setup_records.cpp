/*
 * Reads the setup records that some instructions store after their code. MakeSetupRecord picks a
 * record class from the opcode, and that class's Serialize reads the fields in a fixed stream
 * order. The helper functions append each value to the record's SetupItems by kind, so its numbers
 * and texts keep their stream order. The connection objects read their hop arrays as full object
 * references. In a message record, the path-form value decides which fields follow the connection.
 */
#include "project/setup_records.h"

#include "project/rung_model.h"

namespace project {

IMPLEMENT_STREAM_CLASS(CWynPathHop, CStreamObject)
IMPLEMENT_STREAM_CLASS(CEEMWynPathHop, CStreamObject)
IMPLEMENT_STREAM_CLASS(CWynConnection, CStreamObject)
IMPLEMENT_STREAM_CLASS(CEEMWynConnection, CStreamObject)
IMPLEMENT_STREAM_CLASS(CBraxMsgInit, CStreamObject)
IMPLEMENT_STREAM_CLASS(CBraxCEMInit, CStreamObject)
IMPLEMENT_STREAM_CLASS(CBraxDEMInit, CStreamObject)
IMPLEMENT_STREAM_CLASS(CBraxEEMInit, CStreamObject)

namespace {

// Each helper reads `n` items of one kind and appends them. Raw stores each byte as a separate
// number.
void Words(CLoadArchive& ar, SetupItems& it, int n) {
    for (int i = 0; i < n; ++i) it.numbers.push_back(ar.ReadWord());
}
void Dwords(CLoadArchive& ar, SetupItems& it, int n) {
    for (int i = 0; i < n; ++i) it.numbers.push_back(ar.ReadDword());
}
void Texts(CLoadArchive& ar, SetupItems& it, int n) {
    for (int i = 0; i < n; ++i) it.texts.push_back(ar.ReadString());
}
void Raw(CLoadArchive& ar, SetupItems& it, uint64_t n) {
    for (uint8_t b : ar.ReadRawBlock(n)) it.numbers.push_back(b);
}
// A byte block whose length is a signed DWORD; none when it is 0 or negative.
void SignedBlock(CLoadArchive& ar, SetupItems& it) {
    // The length itself is kept as a number even when no block follows, so -1 stays in the items
    // as 0xFFFFFFFF.
    const auto n = static_cast<int32_t>(ar.ReadDword());
    it.numbers.push_back(static_cast<uint32_t>(n));
    if (n > 0) it.block = ar.ReadRawBlock(static_cast<uint64_t>(n));
}

}  // namespace

void CWynPathHop::Serialize(CLoadArchive& ar) {
    const uint32_t schema = ar.GetObjectSchema();
    m_a = static_cast<int32_t>(ar.ReadDword());
    m_text = ar.ReadString();
    m_b = static_cast<int32_t>(ar.ReadDword());
    // Streams with a schema below 111 lack this field, so m_c keeps its default of 0.
    if (schema >= 111) m_c = static_cast<int32_t>(ar.ReadDword());
}

void CEEMWynPathHop::Serialize(CLoadArchive& ar) {
    m_a = static_cast<int32_t>(ar.ReadDword());
    m_text = ar.ReadString();
}

void CWynConnection::Serialize(CLoadArchive& ar) { m_hops = ar.ReadObjectArray<CWynPathHop>(); }

void CEEMWynConnection::Serialize(CLoadArchive& ar) { m_hops = ar.ReadObjectArray<CEEMWynPathHop>(); }

void CBraxMsgInit::Serialize(CLoadArchive& ar) {
    SetupItems& it = m_items;
    Dwords(ar, it, 1);
    Words(ar, it, 1);
    Raw(ar, it, 2);
    Dwords(ar, it, 1);
    Texts(ar, it, 1);
    Words(ar, it, 1);
    Texts(ar, it, 2);
    Dwords(ar, it, 1);
    Texts(ar, it, 2);
    Dwords(ar, it, 1);
    Texts(ar, it, 7);
    // The path form is read before the connection, but it only chooses the fields that come after
    // the connection.
    m_pathform = ar.ReadDword();
    m_connection.Serialize(ar);
    // Form 10 ends with a dword and ten texts, form 20 with one text, and form 30 with texts,
    // dwords and a signed block. Any other form reads nothing more.
    switch (m_pathform) {
        case 10:
            Dwords(ar, it, 1);
            Texts(ar, it, 10);
            break;
        case 20:
            Texts(ar, it, 1);
            break;
        case 30:
            Dwords(ar, it, 1);
            Texts(ar, it, 1);
            Dwords(ar, it, 1);
            Texts(ar, it, 9);
            SignedBlock(ar, it);
            break;
        default:
            break;
    }
}

void CBraxCEMInit::Serialize(CLoadArchive& ar) {
    SetupItems& it = m_items;
    Words(ar, it, 3);
    Raw(ar, it, 1);
    Words(ar, it, 1);
    Texts(ar, it, 6);
    // The block's length comes before the nine texts, but the block itself comes after them.
    const auto n = static_cast<int32_t>(ar.ReadDword());
    Texts(ar, it, 9);
    if (n > 0) it.block = ar.ReadRawBlock(static_cast<uint64_t>(n));
}

void CBraxDEMInit::Serialize(CLoadArchive& ar) {
    SetupItems& it = m_items;
    Words(ar, it, 4);
    Raw(ar, it, 1);
    Texts(ar, it, 7);
    Words(ar, it, 1);
    Texts(ar, it, 3);
    // This length is an unsigned word, so only 0 means no block, and a block can hold up to 65535
    // bytes.
    const uint16_t n = ar.ReadWord();
    if (n != 0) it.block = ar.ReadRawBlock(n);
}

void CBraxEEMInit::Serialize(CLoadArchive& ar) {
    SetupItems& it = m_items;
    Words(ar, it, 2);
    Raw(ar, it, 1);
    Dwords(ar, it, 1);
    Words(ar, it, 1);
    Texts(ar, it, 13);
    m_connection.Serialize(ar);
    SignedBlock(ar, it);
}

std::unique_ptr<CStreamObject> MakeSetupRecord(uint32_t opcode) {
    // The opcodes 220 to 222 match the range in CIns::CarriesSetupRecord, so each opcode that
    // carries a record gets a class here.
    if (CIns::IsMessageOpcode(opcode)) return std::make_unique<CBraxMsgInit>();
    switch (opcode) {
        case 220:
            return std::make_unique<CBraxEEMInit>();
        case 221:
            return std::make_unique<CBraxDEMInit>();
        case 222:
            return std::make_unique<CBraxCEMInit>();
        default:
            return nullptr;
    }
}

}  // namespace project
