// Compresses or decompresses one file into another through zlib in 4096-byte blocks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "project/byte_buffer.h"

namespace project {

// Byte source and sink that the compressor reads and writes; the framework files of the program
// implement these over disk files and memory.
class ICompressorInput {
public:
    virtual ~ICompressorInput() = default;
    virtual uint32_t Length() = 0;
    // Up to `n` bytes into `buf`; 0 at the end.
    virtual uint32_t Read(uint8_t* buf, uint32_t n) = 0;
};
class ICompressorOutput {
public:
    virtual ~ICompressorOutput() = default;
    // False when the write failed.
    virtual bool Write(const uint8_t* buf, uint32_t n) = 0;
};

class CFileCompressor {
public:
    static constexpr uint32_t kBlock = 4096;
    static constexpr int32_t kWriteFailed = -1;
    static constexpr int32_t kAborted = -7;

    CFileCompressor();
    ~CFileCompressor();
    CFileCompressor(const CFileCompressor&) = delete;
    CFileCompressor& operator=(const CFileCompressor&) = delete;

    // 0 on success, else the zlib error, -1 for a failed write or -7 after an abort.
    int32_t Compress(ICompressorInput& in, ICompressorOutput& out, int level);
    int32_t Decompress(ICompressorInput& in, ICompressorOutput& out);
    // Decompress with the whole input and output in memory: the same results (-1 once the output
    // would pass `limit`), in one pass into `out` (sized from `sizeHint` first, grown as needed),
    // without the block copies. `out` is changed only on success. For std::vector<uint8_t> and
    // ByteBuffer.
    template <class Bytes>
    int32_t DecompressMemory(std::span<const uint8_t> in, Bytes& out, size_t limit, size_t sizeHint);
    // Bytes of the input the last DecompressMemory read: after a failure, where the fault lies.
    size_t InputUsed() const { return m_used; }
    uint32_t LoadInput();
    uint32_t FlushOutput();
    // Progress in percent of the input consumed.
    int32_t Percent() const;
    static int32_t Percent(uint32_t consumed, uint32_t length);
    void Abort() { m_abort = 1; }
    // Texts last handed to the progress and status notifications (which do nothing here).
    const std::string& LastStatus() const { return m_status; }

private:
    struct Stream;
    int32_t Run(bool compress, ICompressorInput& in, ICompressorOutput& out, int level);

    std::unique_ptr<Stream> m_stream;
    int32_t m_abort = 0;
    ICompressorInput* m_in = nullptr;
    ICompressorOutput* m_out = nullptr;
    uint32_t m_length = 0;
    size_t m_used = 0;
    int32_t m_result = 0;
    uint8_t m_inbuf[kBlock];
    uint8_t m_outbuf[kBlock];
    std::string m_status;
};

// Memory and disk files for the compressor.
class MemoryCompressorInput : public ICompressorInput {
public:
    MemoryCompressorInput(const uint8_t* data, uint32_t size) : m_data(data), m_size(size) {}
    uint32_t Length() override { return m_size; }
    uint32_t Read(uint8_t* buf, uint32_t n) override;

private:
    const uint8_t* m_data;
    uint32_t m_size;
    uint32_t m_pos = 0;
};
class MemoryCompressorOutput : public ICompressorOutput {
public:
    bool Write(const uint8_t* buf, uint32_t n) override;
    std::string data;
    // Writes fail once `limit` bytes would be exceeded (0 = no limit).
    std::size_t limit = 0;
};

// CObjectPacker's two file operations: level 6 compression and decompression.
int32_t CompressFile(ICompressorInput& in, ICompressorOutput& out);
int32_t DecompressFile(ICompressorInput& in, ICompressorOutput& out);

}  // namespace project
