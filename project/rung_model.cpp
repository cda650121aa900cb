#include "project/rung_model.h"

#include <algorithm>
#include <cstring>

#include "project/setup_records.h"

IMPLEMENT_STREAM_CLASS(CRungElem, CStreamObject)
IMPLEMENT_STREAM_CLASS(CIns, CRungElem)
IMPLEMENT_STREAM_CLASS(CBranchLeg, CRungElem)
IMPLEMENT_STREAM_CLASS(CBranch, CRungElem)
IMPLEMENT_STREAM_CLASS(CRung, CRungElem)
IMPLEMENT_STREAM_CLASS(CProgFile, CStreamObject)
IMPLEMENT_STREAM_CLASS(CLadFile, CProgFile)
IMPLEMENT_STREAM_CLASS(CProgHolder, CStreamObject)

// ---------------------------------------------------------------- CIns

int CIns::IsMessageOpcode(uint32_t opcode) {
    switch (opcode) {
        case 73:
        case 89:
        case 154:
        case 156:
        case 177:
        case 179:
        case 182:
            return 1;
        default:
            return 0;
    }
}

void CIns::Serialize(CLoadArchive& ar) {
    const uint32_t schema = ar.GetObjectSchema();
    // An array that the programming software keeps and the emulator drops.
    ar.ReadObjectArray<CStreamObject>();
    m_flags = 0;
    if (ar.ReadWord() & 1) m_flags |= kFlagHasCode;
    m_opcode = ar.ReadWord();
    if (schema >= 96) {
        if (ar.ReadWord() & 1) m_flags |= kFlagKeptA;
        if (ar.ReadWord() & 1) m_flags |= kFlagKeptB;
    }
    if (m_flags & kFlagHasCode) {
        const uint16_t len = ar.ReadWord();
        m_code = ar.ReadRawBlock(len);
    } else {
        m_code.assign(1, static_cast<uint8_t>(m_opcode));
    }
    if (schema >= 104) {
        // The schema is taken, so the record's reader consults none.
        if (auto record = MakeSetupRecord(m_opcode)) record->Serialize(ar);
    }
}

size_t CIns::EmitCode(std::span<uint8_t> out) const {
    if (m_code.size() > out.size()) return 0;
    std::copy(m_code.begin(), m_code.end(), out.begin());
    return m_code.size();
}

// ---------------------------------------------------------------- legs and branches

namespace {

// Emits each element after the previous one; stops at the first that does not fit.
template <class Items>
size_t EmitAll(const Items& items, std::span<uint8_t> out) {
    size_t written = 0;
    for (const auto& item : items) {
        if (!item) continue;
        const uint32_t size = item->GetCodeSize();
        if (size > out.size() - written) break;
        written += item->EmitCode(out.subspan(written, size));
    }
    return written;
}

template <class Items>
uint32_t SizeAll(const Items& items) {
    uint64_t total = 0;
    for (const auto& item : items) {
        if (item) total += item->GetCodeSize();
    }
    return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}

}  // namespace

void CBranchLeg::Serialize(CLoadArchive& ar) {
    const uint32_t n = ar.ReadCount();
    m_children.clear();
    for (uint32_t i = 0; i < n; ++i) {
        auto obj = ar.ReadObject({STREAM_CLASS(CIns), STREAM_CLASS(CBranch)});
        m_children.emplace_back(static_cast<CRungElem*>(obj.release()));
    }
    for (auto& child : m_children) {
        if (child) child->SetParent(this);
    }
}

size_t CBranchLeg::EmitCode(std::span<uint8_t> out) const { return EmitAll(m_children, out); }
uint32_t CBranchLeg::GetCodeSize() const { return SizeAll(m_children); }

void CBranch::Serialize(CLoadArchive& ar) {
    m_legs = ar.ReadObjectArray<CBranchLeg>();
    for (auto& leg : m_legs) {
        if (leg) leg->SetParent(this);
    }
}

// A branch is sized exactly as it is emitted, empty legs included, so that the program buffer
// always holds the code written into it.
size_t CBranch::EmitCode(std::span<uint8_t> out) const { return EmitAll(m_legs, out); }
uint32_t CBranch::GetCodeSize() const { return SizeAll(m_legs); }

// ---------------------------------------------------------------- CRung

void CRung::Serialize(CLoadArchive& ar) {
    const uint32_t schema = ar.GetObjectSchema();
    m_root = ar.ReadObjectOf<CBranchLeg>();
    m_word1 = ar.ReadWord();
    m_word2 = ar.ReadWord();
    m_word3 = ar.ReadWord();
    m_hastexts = ar.ReadWord();
    m_dword = ar.ReadDword();
    if (m_hastexts != 0) {
        m_text1 = ar.ReadString();
        m_text2 = ar.ReadString();
        if (schema > 115) m_text3 = ar.ReadString();
    }
    m_noword3 = m_word3 == 0 ? 1 : 0;
    if (m_root) m_root->SetParent(this);
}

size_t CRung::EmitCode(std::span<uint8_t> out) const { return m_root ? m_root->EmitCode(out) : 0; }
uint32_t CRung::GetCodeSize() const { return m_root ? m_root->GetCodeSize() : 0; }
void CRung::SetParent(CStreamObject* parent) { m_progfile = dynamic_cast<CProgFile*>(parent); }

// ---------------------------------------------------------------- CProgFile

void CProgFile::SetHeader(const uint8_t* header) {
    m_rungcount = static_cast<uint16_t>(header[0] | (header[1] << 8));
    m_typeword = static_cast<uint16_t>(header[2] | (header[3] << 8));
    std::memcpy(m_headertext, header + 4, 10);
    m_headertext[10] = '\0';
}

void CProgFile::GetHeader(uint8_t* header) {
    m_rungcount = static_cast<uint16_t>(m_rungs.size());
    header[0] = static_cast<uint8_t>(m_rungcount);
    header[1] = static_cast<uint8_t>(m_rungcount >> 8);
    header[2] = static_cast<uint8_t>(m_typeword);
    header[3] = static_cast<uint8_t>(m_typeword >> 8);
    std::memcpy(header + 4, m_headertext, 10);
}

void CProgFile::ReadFields(CLoadArchive& ar, uint32_t schema, bool rungs) {
    uint8_t header[kHeaderBytes];
    ar.ReadRaw(header, sizeof header);
    SetHeader(header);
    m_filenumber = ar.ReadWord();
    m_name = ar.ReadString();
    if (rungs) {
        m_rungs = ar.ReadObjectArray<CRung>();
        for (auto& rung : m_rungs) {
            if (rung) rung->SetParent(this);
        }
    }
}

void CProgFile::Serialize(CLoadArchive& ar) {
    const uint32_t schema = ar.GetObjectSchema();
    ReadFields(ar, schema, schema <= 97);
}

uint32_t CProgFile::GetCodeSize() const { return SizeAll(m_rungs); }

size_t CProgFile::EmitCode(std::span<uint8_t> out) const {
    const uint32_t size = GetCodeSize();
    if (size == 0) return 0;
    return EmitAll(m_rungs, out.first(std::min<size_t>(size, out.size())));
}

std::vector<uint8_t> CProgFile::BuildCode() const {
    std::vector<uint8_t> code(GetCodeSize());
    if (!code.empty()) EmitCode(code);
    return code;
}

void CLadFile::Serialize(CLoadArchive& ar) {
    const uint32_t schema = ar.GetObjectSchema();
    // Either schema stores header, number, name and rungs.
    ReadFields(ar, schema, true);
}

// ---------------------------------------------------------------- CProgHolder

void CProgHolder::Serialize(CLoadArchive& ar) {
    ar.GetObjectSchema();
    m_files = ar.ReadObjectArray<CProgFile>();
    for (auto& file : m_files) {
        if (file) file->m_holder = this;
    }
}

CProgFile* CProgHolder::GetFile(int n) const {
    if (n < 0 || n >= static_cast<int>(kMaxFiles) || static_cast<size_t>(n) >= m_files.size()) return nullptr;
    return m_files[n].get();
}

// Files past number 255 have no place in the program-file table, so none of these counts them.
int CProgHolder::GetFileCount() const {
    const int size = static_cast<int>(std::min<size_t>(m_files.size(), kMaxFiles));
    for (int i = size - 1; i >= 1; --i) {
        if (m_files[i] && m_files[i]->IsExecutable()) return i + 1;
    }
    return size;
}

int CProgHolder::GetTotalRungs() const {
    int64_t total = 0;
    for (int i = 0; i < static_cast<int>(kMaxFiles); ++i) {
        if (const CProgFile* f = GetFile(i); f && f->IsExecutable()) total += f->GetRungCount();
    }
    return static_cast<int>(std::min<int64_t>(total, INT32_MAX));
}

int CProgHolder::GetCodeSize() const {
    int64_t total = 0;
    for (int i = 0; i < static_cast<int>(kMaxFiles); ++i) {
        if (const CProgFile* f = GetFile(i); f && f->IsExecutable()) total += f->GetCodeSize();
    }
    return static_cast<int>(std::min<int64_t>(total, INT32_MAX));
}
