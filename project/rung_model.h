// Program files as the project stores them: a holder of program files, each a list of rungs,
// each rung a tree of legs, branches and compiled instructions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "project/object_stream.h"

namespace project {

class CProgFile;

// Bump allocation for the elements and code bytes of one holder's rung trees. A project holds
// tens of thousands of instructions; a heap block for each made loading slow and left the heap
// fragmented after the tree was deleted. The arena gives everything back at once, with its holder;
// an element freed before then is reused by the next one of its size.
class CRungArena {
public:
    CRungArena() = default;
    CRungArena(const CRungArena&) = delete;
    CRungArena& operator=(const CRungArena&) = delete;

    // `bytes` bytes aligned for any object; valid until the arena is destroyed.
    void* Allocate(size_t bytes);
    // Offers a block of `bytes` from Allocate for reuse.
    void Recycle(void* block, size_t bytes);
    size_t BytesHeld() const { return m_held; }

    // The arena that rung elements created on this thread go to; null = the heap.
    static CRungArena* Current();

    // Makes `arena` current for its lifetime.
    class Scope {
    public:
        explicit Scope(CRungArena* arena);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        CRungArena* m_saved;
    };

private:
    static constexpr size_t kRecycledSizes = 32;  // blocks up to 32 x 16 bytes are reused

    std::vector<std::unique_ptr<std::byte[]>> m_chunks;
    void* m_free[kRecycledSizes] = {};  // a list of free blocks for each size, linked through them
    std::byte* m_next = nullptr;
    size_t m_left = 0;
    size_t m_chunkbytes = 0;
    size_t m_held = 0;
};

// Base of every element of a rung's tree.
class CRungElem : public CStreamObject {
    DECLARE_STREAM_CLASS(CRungElem)
public:
    // Elements made while an arena is current live in it; deleting one then only runs its
    // destructor, and the arena frees the memory.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size);

    // Writes the element's compiled code into `out`; returns the bytes written. Never writes past
    // `out`: an element whose code does not fit writes nothing.
    virtual size_t EmitCode(std::span<uint8_t> out) const { return 0; }
    virtual uint32_t GetCodeSize() const { return 0; }
    virtual void SetParent(CStreamObject* parent) {}
    virtual CStreamObject* GetParent() const { return nullptr; }
    virtual int IsLeg() const { return 0; }
    virtual int IsBranch() const { return 0; }
};

// An element that knows the element holding it (set while reading).
class CHeldRungElem : public CRungElem {
public:
    void SetParent(CStreamObject* parent) override { m_parent = parent; }
    CStreamObject* GetParent() const override { return m_parent; }

private:
    CStreamObject* m_parent = nullptr;
};

// One compiled instruction.
class CIns : public CHeldRungElem {
    DECLARE_STREAM_CLASS(CIns)
public:
    static constexpr uint8_t kFlagHasCode = 0x01;
    static constexpr uint8_t kFlagKeptA = 0x04;
    static constexpr uint8_t kFlagKeptB = 0x08;

    void Serialize(CLoadArchive& ar) override;
    size_t EmitCode(std::span<uint8_t> out) const override;
    uint32_t GetCodeSize() const override { return m_codelen; }

    uint32_t GetOpcode() const { return m_opcode; }
    int HasCode() const { return (m_flags & kFlagHasCode) ? 1 : 0; }
    int IsMessageOpcode() const { return IsMessageOpcode(m_opcode); }
    static int IsMessageOpcode(uint32_t opcode) {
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
    // Whether an instruction of `opcode` stores a setup record after its code.
    static bool CarriesSetupRecord(uint32_t opcode) {
        return IsMessageOpcode(opcode) || (opcode >= 220 && opcode <= 222);
    }
    uint8_t GetFlags() const { return m_flags; }
    std::span<const uint8_t> CodeBytes() const { return {m_code, m_codelen}; }
    // A copy of the code bytes.
    std::vector<uint8_t> GetCode() const { return {m_code, m_code + m_codelen}; }

    // The stored fields after the schema; the code goes to the end of `sink` when there is one.
    // Inline in rung_model.cpp, the only file that reads instructions.
    inline void ReadStored(CLoadArchive& ar, uint32_t schema, std::vector<uint8_t>* sink);

private:
    // A buffer for `len` code bytes: in the current arena, else owned by the instruction.
    uint8_t* AllocCode(uint16_t len);

    uint32_t m_opcode = 0;
    const uint8_t* m_code = nullptr;  // m_codelen bytes
    uint16_t m_codelen = 0;
    uint8_t m_flags = 0;
    std::unique_ptr<uint8_t[]> m_owned;  // the code bytes when no arena was current
};

// One leg of a branch; also the root of every rung. Children: instructions and branches.
class CBranchLeg : public CHeldRungElem {
    DECLARE_STREAM_CLASS(CBranchLeg)
public:
    void Serialize(CLoadArchive& ar) override;
    size_t EmitCode(std::span<uint8_t> out) const override;
    // Computed once, when the leg has been read: the tree is never changed afterwards.
    uint32_t GetCodeSize() const override { return m_codesize; }

    std::vector<std::unique_ptr<CRungElem>> m_children;

    // Reads one leg reference while the instructions read leave their code in the sink: a new
    // leg is read into `leg` (in place where the reference allows) and not kept.
    static void ReadLegInPlace(CLoadArchive& ar, CBranchLeg& leg);

private:
    uint32_t m_codesize = 0;
};

// A parallel branch of legs.
class CBranch : public CHeldRungElem {
    DECLARE_STREAM_CLASS(CBranch)
public:
    void Serialize(CLoadArchive& ar) override;
    size_t EmitCode(std::span<uint8_t> out) const override;
    uint32_t GetCodeSize() const override { return m_codesize; }
    int IsBranch() const override { return 1; }

    std::vector<std::unique_ptr<CBranchLeg>> m_legs;

private:
    uint32_t m_codesize = 0;
};

class CRung : public CRungElem {
    DECLARE_STREAM_CLASS(CRung)
public:
    void Serialize(CLoadArchive& ar) override;
    // Reads the fields as stored in `schema`.
    void ReadFields(CLoadArchive& ar, uint32_t schema);
    size_t EmitCode(std::span<uint8_t> out) const override;
    uint32_t GetCodeSize() const override { return m_root ? m_root->GetCodeSize() : 0; }
    void SetParent(CStreamObject* parent) override;

    CBranchLeg* GetRootLeg() const { return m_root.get(); }
    CProgFile* GetProgFile() const { return m_progfile; }

    CProgFile* m_progfile = nullptr;
    uint32_t m_word2 = 0;
    std::unique_ptr<CBranchLeg> m_root;
    uint16_t m_word1 = 0;
    uint32_t m_word3 = 0;
    uint32_t m_noword3 = 0;
    uint32_t m_dword = 0;
    uint32_t m_hastexts = 0;
    std::string m_text1, m_text2, m_text3;
};

class CProgFile : public CStreamObject {
    DECLARE_STREAM_CLASS(CProgFile)
public:
    static constexpr size_t kHeaderBytes = 14;

    void Serialize(CLoadArchive& ar) override;
    virtual int IsExecutable() const { return 0; }
    // A new buffer holding the file's code, or empty when the size is 0.
    virtual std::vector<uint8_t> BuildCode() const;
    virtual size_t EmitCode(std::span<uint8_t> out) const;

    uint32_t GetRungCount() const { return static_cast<uint32_t>(m_rungs.size() + m_rungcode.size()); }
    // Null past the end, for a null rung, and for every rung of a file read for its code only.
    CRung* GetRung(uint32_t n) const { return n < m_rungs.size() ? m_rungs[n].get() : nullptr; }
    // Rung n as the image build takes it, from the tree or from the code read for it: whether it
    // exists, its code size, and its code written into `out` (nothing when it does not fit).
    bool HasRung(uint32_t n) const;
    uint32_t GetRungCodeSize(uint32_t n) const;
    size_t EmitRung(uint32_t n, std::span<uint8_t> out) const;
    // The same for rungs [0, count) of a file read for its code only, in one copy: their code
    // into `out`, and each present rung's offset there to `start(n, offset)`. False, with nothing
    // done, when the file keeps its rung trees or the code does not fit.
    template <class Start>
    bool EmitGatheredRungs(uint32_t count, std::span<uint8_t> out, Start&& start) const {
        if (m_rungcode.empty() || count > m_rungcode.size()) return false;
        // The rungs' code lies in order, each rung where the ones before it end.
        const size_t end = count ? size_t{m_rungcode[count - 1].offset} + m_rungcode[count - 1].size : 0;
        if (end > out.size()) return false;
        if (end != 0) std::memcpy(out.data(), m_code.data(), end);
        for (uint32_t n = 0; n < count; ++n)
            if (m_rungcode[n].present) start(n, m_rungcode[n].offset);
        return true;
    }
    uint32_t GetCodeSize() const;
    void SetHeader(const uint8_t* header);
    void GetHeader(uint8_t* header);
    int GetType() const { return m_typeword & 0x0F; }

    void* m_holder = nullptr;
    std::string m_name;
    uint16_t m_rungcount = 0;
    uint16_t m_typeword = 3;
    char m_headertext[11] = {};
    uint32_t m_filenumber = 0;
    std::vector<std::unique_ptr<CRung>> m_rungs;

protected:
    // A rung read for its code only: where its code lies in m_code; `present` is false for a
    // null rung.
    struct RungCode {
        uint32_t offset;
        uint32_t size;
        bool present;
    };
    std::vector<RungCode> m_rungcode;  // in place of m_rungs when the trees were not kept
    std::vector<uint8_t> m_code;       // the code of those rungs, one after another

    // The fields as stored; `schema` is that of the stream (already taken by the caller).
    void ReadFields(CLoadArchive& ar, uint32_t schema, bool rungs);
};

// The program-file class that projects store.
class CLadFile : public CProgFile {
    DECLARE_STREAM_CLASS(CLadFile)
public:
    void Serialize(CLoadArchive& ar) override;
    int IsExecutable() const override { return GetType() != 3 ? 1 : 0; }
};

class CProgHolder : public CStreamObject {
    DECLARE_STREAM_CLASS(CProgHolder)
public:
    static constexpr uint32_t kMaxFiles = 256;

    void Serialize(CLoadArchive& ar) override;
    CProgFile* GetFile(int n) const;
    int GetFileCount() const;
    int GetTotalRungs() const;
    int GetCodeSize() const;

private:
    // Declared before the files, so that it outlives the elements it holds.
    std::unique_ptr<CRungArena> m_arena;

public:
    std::vector<std::unique_ptr<CProgFile>> m_files;  // indexed by file number; entries may be null
};

}  // namespace project
