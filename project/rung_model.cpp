#include "project/rung_model.h"

#include <algorithm>
#include <cstring>

#include "project/setup_records.h"

namespace project {

IMPLEMENT_STREAM_CLASS(CRungElem, CStreamObject)
IMPLEMENT_STREAM_CLASS(CIns, CRungElem)
IMPLEMENT_STREAM_CLASS(CBranchLeg, CRungElem)
IMPLEMENT_STREAM_CLASS(CBranch, CRungElem)
IMPLEMENT_STREAM_CLASS(CRung, CRungElem)
IMPLEMENT_STREAM_CLASS(CProgFile, CStreamObject)
IMPLEMENT_STREAM_CLASS(CLadFile, CProgFile)
IMPLEMENT_STREAM_CLASS(CProgHolder, CStreamObject)

// ---------------------------------------------------------------- arena

namespace {

constexpr size_t kAlign = alignof(std::max_align_t);
constexpr size_t kFirstChunk = 16 * 1024;
constexpr size_t kLargestChunk = 1024 * 1024;

thread_local CRungArena* t_arena = nullptr;

// Each element is preceded by the arena it lives in (null for the heap), so that deleting it
// knows whether to free it.
constexpr size_t kElemHeader = kAlign;
static_assert(sizeof(CRungArena*) <= kElemHeader);

}  // namespace

void* CRungArena::Allocate(size_t bytes) {
    bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
    if (const size_t k = bytes / kAlign - 1; k < kRecycledSizes && m_free[k]) {
        void* p = m_free[k];
        m_free[k] = *static_cast<void**>(p);
        return p;
    }
    if (bytes > m_left) {
        // Chunks double up to a limit, so that a small project keeps a small arena.
        m_chunkbytes = std::min(kLargestChunk, m_chunkbytes ? 2 * m_chunkbytes : kFirstChunk);
        const size_t size = std::max(m_chunkbytes, bytes);
        m_chunks.emplace_back(new std::byte[size]);
        m_next = m_chunks.back().get();
        m_left = size;
        m_held += size;
    }
    void* p = m_next;
    m_next += bytes;
    m_left -= bytes;
    return p;
}

void CRungArena::Recycle(void* block, size_t bytes) {
    bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
    const size_t k = bytes / kAlign - 1;
    if (k >= kRecycledSizes) return;
    *static_cast<void**>(block) = m_free[k];
    m_free[k] = block;
}

CRungArena* CRungArena::Current() { return t_arena; }

CRungArena::Scope::Scope(CRungArena* arena) : m_saved(t_arena) { t_arena = arena; }
CRungArena::Scope::~Scope() { t_arena = m_saved; }

void* CRungElem::operator new(size_t size) {
    CRungArena* arena = t_arena;
    void* block = arena ? arena->Allocate(kElemHeader + size) : ::operator new(kElemHeader + size);
    *static_cast<CRungArena**>(block) = arena;
    return static_cast<std::byte*>(block) + kElemHeader;
}

void CRungElem::operator delete(void* p, size_t size) {
    if (!p) return;
    void* block = static_cast<std::byte*>(p) - kElemHeader;
    if (CRungArena* arena = *static_cast<CRungArena**>(block))
        arena->Recycle(block, kElemHeader + size);
    else
        ::operator delete(block);
}

// ---------------------------------------------------------------- CIns

void CIns::Serialize(CLoadArchive& ar) {
    const uint32_t schema = ar.GetObjectSchema();
    ReadStored(ar, schema, ar.GetCodeSink());
}

// Inline into the legs' loop, where nearly every instruction is read.
[[gnu::always_inline]] inline void CIns::ReadStored(CLoadArchive& ar, uint32_t schema,
                                                    std::vector<uint8_t>* sink) {
    // The array that the programming software keeps and the emulator drops, the code flag, the
    // opcode and (from schema 96) two flags kept for the programming software.
    const size_t fixed = schema >= 96 ? 10 : 6;
    const uint8_t* const words = ar.PeekRaw(fixed);
    m_flags = 0;
    if (words && LoadU16(words) == 0) {
        // The usual instruction, whose array is empty: its words are read at once.
        ar.SkipRaw(fixed);
        if (LoadU16(words + 2) & 1) m_flags |= kFlagHasCode;
        m_opcode = LoadU16(words + 4);
        if (schema >= 96) {
            if (LoadU16(words + 6) & 1) m_flags |= kFlagKeptA;
            if (LoadU16(words + 8) & 1) m_flags |= kFlagKeptB;
        }
    } else {
        {
            // Instructions inside what is read and dropped here are no part of the rung's code.
            CLoadArchive::CodeSinkScope dropped(ar, nullptr);
            ar.ReadAndDropArray();
        }
        if (ar.ReadWord() & 1) m_flags |= kFlagHasCode;
        m_opcode = ar.ReadWord();
        if (schema >= 96) {
            if (ar.ReadWord() & 1) m_flags |= kFlagKeptA;
            if (ar.ReadWord() & 1) m_flags |= kFlagKeptB;
        }
    }
    if (sink) {
        // Appended to the file's code; the instruction itself keeps none.
        m_code = nullptr;
        m_codelen = 0;
        if (m_flags & kFlagHasCode)
            ar.AppendRaw(*sink, ar.ReadWord());
        else
            sink->push_back(static_cast<uint8_t>(m_opcode));
    } else if (m_flags & kFlagHasCode) {
        const uint16_t len = ar.ReadWord();
        ar.Require(len, "raw block");
        ar.ReadRaw(AllocCode(len), len);
    } else {
        *AllocCode(1) = static_cast<uint8_t>(m_opcode);
    }
    if (schema >= 104 && CarriesSetupRecord(m_opcode)) {
        // The schema is taken, so the record's reader consults none; nothing it holds is code.
        CLoadArchive::CodeSinkScope dropped(ar, nullptr);
        MakeSetupRecord(m_opcode)->Serialize(ar);
    }
}

uint8_t* CIns::AllocCode(uint16_t len) {
    uint8_t* p;
    if (CRungArena* arena = CRungArena::Current()) {
        p = static_cast<uint8_t*>(arena->Allocate(len));
        m_owned.reset();
    } else {
        m_owned = std::make_unique_for_overwrite<uint8_t[]>(len);
        p = m_owned.get();
    }
    m_code = p;
    m_codelen = len;
    return p;
}

size_t CIns::EmitCode(std::span<uint8_t> out) const {
    if (m_codelen > out.size()) return 0;
    if (m_codelen != 0) std::memcpy(out.data(), m_code, m_codelen);
    return m_codelen;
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

// Reads one leg reference whose leg leaves its code in the sink: a new leg into `leg`, in
// place where the reference allows.
void CBranchLeg::ReadLegInPlace(CLoadArchive& ar, CBranchLeg& leg) {
    if (!ar.ReadInPlace(STREAM_CLASS(CBranchLeg), [&](uint32_t) { leg.Serialize(ar); }))
        ar.ReadAndDropObject({STREAM_CLASS(CBranchLeg)}, leg);
}

void CBranchLeg::Serialize(CLoadArchive& ar) {
    const uint32_t n = ar.ReadCount();
    m_children.clear();
    if (std::vector<uint8_t>* const sink = ar.GetCodeSink()) {
        // The children leave their code in the sink and are not kept; instructions are all read
        // into one, in place where the reference allows.
        CIns scratch;
        auto read = [&](uint32_t schema) { scratch.ReadStored(ar, schema, sink); };
        for (uint32_t i = 0; i < n; ++i) {
            if (ar.ReadInPlace(STREAM_CLASS(CIns), read)) continue;
            CBranch branch;
            if (!ar.ReadInPlace(STREAM_CLASS(CBranch), [&](uint32_t) { branch.Serialize(ar); }))
                ar.ReadAndDropObject({STREAM_CLASS(CIns), STREAM_CLASS(CBranch)}, scratch);
        }
        return;
    }
    m_children.reserve(std::min<uint32_t>(n, CLoadArchive::kArrayReserve));
    for (uint32_t i = 0; i < n; ++i) {
        auto obj = ar.ReadObject({STREAM_CLASS(CIns), STREAM_CLASS(CBranch)});
        m_children.emplace_back(static_cast<CRungElem*>(obj.release()));
    }
    for (auto& child : m_children) {
        if (child) child->SetParent(this);
    }
    // The children are complete, their own sizes already known.
    m_codesize = SizeAll(m_children);
}

size_t CBranchLeg::EmitCode(std::span<uint8_t> out) const { return EmitAll(m_children, out); }

void CBranch::Serialize(CLoadArchive& ar) {
    if (ar.GetCodeSink()) {
        // The legs leave their code in the sink and are not kept.
        m_legs.clear();
        const uint32_t n = ar.ReadCount();
        CBranchLeg leg;
        for (uint32_t i = 0; i < n; ++i) CBranchLeg::ReadLegInPlace(ar, leg);
        return;
    }
    m_legs = ar.ReadObjectArray<CBranchLeg>();
    for (auto& leg : m_legs) {
        if (leg) leg->SetParent(this);
    }
    // A branch is sized exactly as it is emitted, empty legs included, so that the program
    // buffer always holds the code written into it.
    m_codesize = SizeAll(m_legs);
}

size_t CBranch::EmitCode(std::span<uint8_t> out) const { return EmitAll(m_legs, out); }

// ---------------------------------------------------------------- CRung

void CRung::Serialize(CLoadArchive& ar) { ReadFields(ar, ar.GetObjectSchema()); }

void CRung::ReadFields(CLoadArchive& ar, uint32_t schema) {
    if (ar.GetCodeSink()) {
        // The root leg leaves its code in the sink and is not kept.
        m_root.reset();
        CBranchLeg leg;
        CBranchLeg::ReadLegInPlace(ar, leg);
    } else {
        m_root = ar.ReadObjectOf<CBranchLeg>();
    }
    m_word1 = ar.ReadWord();
    m_word2 = ar.ReadWord();
    m_word3 = ar.ReadWord();
    m_hastexts = ar.ReadWord();
    m_dword = ar.ReadDword();
    m_text1.clear();
    m_text2.clear();
    m_text3.clear();
    if (m_hastexts != 0) {
        m_text1 = ar.ReadString();
        m_text2 = ar.ReadString();
        if (schema > 115) m_text3 = ar.ReadString();
    }
    m_noword3 = m_word3 == 0 ? 1 : 0;
    if (m_root) m_root->SetParent(this);
}

size_t CRung::EmitCode(std::span<uint8_t> out) const { return m_root ? m_root->EmitCode(out) : 0; }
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
    if (!rungs) return;
    if (ar.GetRungTrees() == CLoadArchive::RungTrees::CodeOnly) {
        // Each rung's instructions append their code here as they are read; the rung objects go
        // once read, so memory follows the code and not the tree.
        const uint32_t n = ar.ReadCount();
        m_rungcode.reserve(std::min(n, CLoadArchive::kArrayReserve));
        CLoadArchive::CodeSinkScope sink(ar, &m_code);
        // The code is a part of the bytes left, so it never grows past this.
        m_code.reserve(ar.Remaining());
        CRung scratch;
        const auto read = [&](uint32_t schema) { scratch.ReadFields(ar, schema); };
        for (uint32_t i = 0; i < n; ++i) {
            const size_t at = m_code.size();
            const bool present = ar.ReadInPlace(STREAM_CLASS(CRung), read) ||
                                 ar.ReadAndDropObject({STREAM_CLASS(CRung)}, scratch);
            m_rungcode.push_back(
                RungCode{static_cast<uint32_t>(at), static_cast<uint32_t>(m_code.size() - at), present});
        }
        return;
    }
    m_rungs = ar.ReadObjectArray<CRung>();
    for (auto& rung : m_rungs) {
        if (rung) rung->SetParent(this);
    }
}

void CProgFile::Serialize(CLoadArchive& ar) {
    const uint32_t schema = ar.GetObjectSchema();
    ReadFields(ar, schema, schema <= 97);
}

uint32_t CProgFile::GetCodeSize() const {
    return m_rungcode.empty() ? SizeAll(m_rungs)
                              : static_cast<uint32_t>(std::min<size_t>(m_code.size(), UINT32_MAX));
}

bool CProgFile::HasRung(uint32_t n) const {
    return n < m_rungcode.size() ? m_rungcode[n].present : GetRung(n) != nullptr;
}

uint32_t CProgFile::GetRungCodeSize(uint32_t n) const {
    if (n < m_rungcode.size()) return m_rungcode[n].size;
    const CRung* rung = GetRung(n);
    return rung ? rung->GetCodeSize() : 0;
}

size_t CProgFile::EmitRung(uint32_t n, std::span<uint8_t> out) const {
    if (n < m_rungcode.size()) {
        const RungCode& r = m_rungcode[n];
        if (r.size > out.size()) return 0;
        if (r.size != 0) std::memcpy(out.data(), m_code.data() + r.offset, r.size);
        return r.size;
    }
    const CRung* rung = GetRung(n);
    return rung ? rung->EmitCode(out) : 0;
}

size_t CProgFile::EmitCode(std::span<uint8_t> out) const {
    const uint32_t size = GetCodeSize();
    if (size == 0) return 0;
    out = out.first(std::min<size_t>(size, out.size()));
    if (m_rungcode.empty()) return EmitAll(m_rungs, out);
    // The rungs' code lies in order already; whole rungs only, as from the tree.
    size_t written = 0;
    for (uint32_t i = 0; i < m_rungcode.size(); ++i) {
        const uint32_t need = m_rungcode[i].size;
        if (need > out.size() - written) break;
        written += EmitRung(i, out.subspan(written, need));
    }
    return written;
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
    if (!m_arena) m_arena = std::make_unique<CRungArena>();
    CRungArena::Scope scope(m_arena.get());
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

}  // namespace project
