// Program files as the project stores them: a holder of program files, each a list of rungs,
// each rung a tree of legs, branches and compiled instructions.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "project/object_stream.h"

class CProgFile;

// Base of every element of a rung's tree.
class CRungElem : public CStreamObject {
    DECLARE_STREAM_CLASS(CRungElem)
public:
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
    uint32_t GetCodeSize() const override { return static_cast<uint32_t>(m_code.size()); }

    uint32_t GetOpcode() const { return m_opcode; }
    int HasCode() const { return (m_flags & kFlagHasCode) ? 1 : 0; }
    int IsMessageOpcode() const { return IsMessageOpcode(m_opcode); }
    static int IsMessageOpcode(uint32_t opcode);
    uint8_t GetFlags() const { return m_flags; }
    const std::vector<uint8_t>& GetCode() const { return m_code; }

private:
    uint32_t m_opcode = 0;
    std::vector<uint8_t> m_code;  // code length = m_code.size()
    uint8_t m_flags = 0;
};

// One leg of a branch; also the root of every rung. Children: instructions and branches.
class CBranchLeg : public CHeldRungElem {
    DECLARE_STREAM_CLASS(CBranchLeg)
public:
    void Serialize(CLoadArchive& ar) override;
    size_t EmitCode(std::span<uint8_t> out) const override;
    uint32_t GetCodeSize() const override;

    std::vector<std::unique_ptr<CRungElem>> m_children;
};

// A parallel branch of legs.
class CBranch : public CHeldRungElem {
    DECLARE_STREAM_CLASS(CBranch)
public:
    void Serialize(CLoadArchive& ar) override;
    size_t EmitCode(std::span<uint8_t> out) const override;
    uint32_t GetCodeSize() const override;
    int IsBranch() const override { return 1; }

    std::vector<std::unique_ptr<CBranchLeg>> m_legs;
};

class CRung : public CRungElem {
    DECLARE_STREAM_CLASS(CRung)
public:
    void Serialize(CLoadArchive& ar) override;
    size_t EmitCode(std::span<uint8_t> out) const override;
    uint32_t GetCodeSize() const override;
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

    uint32_t GetRungCount() const { return static_cast<uint32_t>(m_rungs.size()); }
    CRung* GetRung(uint32_t n) const { return n < m_rungs.size() ? m_rungs[n].get() : nullptr; }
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

    std::vector<std::unique_ptr<CProgFile>> m_files;  // indexed by file number; entries may be null
};
