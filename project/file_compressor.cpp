/*
 * Moves bytes between an ICompressorInput and an ICompressorOutput through zlib deflate or
 * inflate, or inflates a whole in-memory buffer at once. Run zeroes the z_stream, pulls input in
 * kBlock chunks through LoadInput, calls zlib without flushing until the input ends, then runs
 * finishing passes, with FlushOutput handing each filled window to the sink. m_in and m_out are
 * bound only for the length of one Run. m_abort, set by Abort, stops the loops, and m_status keeps
 * the outcome text.
 */
#include "project/file_compressor.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace project {

// Keeps the zlib type out of the header, which only declares Stream.
struct CFileCompressor::Stream {
    z_stream z;
};

CFileCompressor::CFileCompressor() : m_stream(std::make_unique<Stream>()) {
    std::memset(&m_stream->z, 0, sizeof m_stream->z);
}

CFileCompressor::~CFileCompressor() = default;

// Refills only when zlib has consumed the whole previous chunk. Returns the bytes still pending; 0
// means the source is exhausted or none is bound.
uint32_t CFileCompressor::LoadInput() {
    z_stream& z = m_stream->z;
    if (z.avail_in == 0) {
        z.next_in = m_inbuf;
        z.avail_in = m_in ? m_in->Read(m_inbuf, kBlock) : 0;
    }
    return z.avail_in;
}

// n is how much of the window zlib filled, e.g. avail_out 1000 means 3096 bytes. A failed or
// missing sink sets kWriteFailed and returns 0 before the window is reset.
uint32_t CFileCompressor::FlushOutput() {
    z_stream& z = m_stream->z;
    uint32_t n = kBlock - z.avail_out;
    if (n != 0) {
        if (!m_out || !m_out->Write(m_outbuf, n)) {
            m_result = kWriteFailed;
            return 0;
        }
    }
    z.next_out = m_outbuf;
    z.avail_out = kBlock;
    return n;
}

// Length 0 counts as done. Up to 10,000,000 the product is formed in 64 bits. Above that it
// divides by length/100 instead, e.g. 30,000,000 of 40,000,000 gives 30,000,000 / 400,000 = 75.
int32_t CFileCompressor::Percent(uint32_t consumed, uint32_t length) {
    if (length == 0) return 100;
    if (length <= 10000000u) return static_cast<int32_t>(static_cast<uint64_t>(consumed) * 100 / length);
    return static_cast<int32_t>(consumed / (length / 100));
}

int32_t CFileCompressor::Percent() const {
    return Percent(static_cast<uint32_t>(m_stream->z.total_in), m_length);
}

int32_t CFileCompressor::Run(bool compress, ICompressorInput& in, ICompressorOutput& out, int level) {
    z_stream& z = m_stream->z;
    std::memset(&z, 0, sizeof z);
    m_result = 0;
    z.avail_in = 0;
    z.next_out = m_outbuf;
    z.avail_out = kBlock;
    m_in = &in;
    m_out = &out;
    m_length = in.Length();
    m_status.clear();

    int init = compress ? deflateInit(&z, level) : inflateInit(&z);
    if (init != Z_OK) {
        m_in = nullptr;
        m_out = nullptr;
        m_status = "Zlib Error";
        return init;
    }
    auto step = [&](int flush) { return compress ? deflate(&z, flush) : inflate(&z, flush); };

    // Ends at the end of input, on abort, or on any result but Z_OK: a zlib error, Z_STREAM_END,
    // or kWriteFailed left by FlushOutput.
    while (!m_abort && LoadInput() != 0) {
        m_result = step(Z_NO_FLUSH);
        FlushOutput();
        if (m_result != Z_OK) break;
    }
    // The finishing pass runs only on a healthy stream: after a failed write or a zlib error it
    // could overwrite that result with a success.
    while (!m_abort && m_result == Z_OK) {
        // Repeats until a pass writes nothing or zlib reports anything but Z_OK, such as
        // Z_STREAM_END.
        int r = step(Z_FINISH);
        m_result = r;
        uint32_t written = FlushOutput();
        if (m_result == kWriteFailed) break;
        // inflate reports a full output block under Z_FINISH as Z_BUF_ERROR; that is progress, not
        // an error, while it still delivers bytes.
        if (r == Z_BUF_ERROR && written != 0) {
            m_result = Z_OK;
            continue;
        }
        if (written == 0) break;
    }
    if (compress)
        deflateEnd(&z);
    else
        inflateEnd(&z);
    m_in = nullptr;
    m_out = nullptr;

    if (m_abort) {
        m_status = "User Abort";
        return kAborted;
    }
    // Every other value, kWriteFailed included, is returned unchanged.
    if (m_result == Z_OK || m_result == Z_STREAM_END) {
        m_status = "Success";
        return 0;
    }
    m_status = "Zlib Error";
    return m_result;
}

int32_t CFileCompressor::Compress(ICompressorInput& in, ICompressorOutput& out, int level) {
    return Run(true, in, out, level);
}

int32_t CFileCompressor::Decompress(ICompressorInput& in, ICompressorOutput& out) {
    return Run(false, in, out, 0);
}

template <class Bytes>
int32_t CFileCompressor::DecompressMemory(std::span<const uint8_t> in, Bytes& out, size_t limit,
                                          size_t sizeHint) {
    // Each pass aims next_out at total_out inside buf, so earlier output stays in place while buf
    // doubles up to limit.
    z_stream& z = m_stream->z;
    std::memset(&z, 0, sizeof z);
    m_used = 0;
    m_length = static_cast<uint32_t>(std::min<size_t>(in.size(), UINT32_MAX));
    const int init = inflateInit(&z);
    if (init != Z_OK) {
        m_status = "Zlib Error";
        return init;
    }
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = m_length;
    // E.g. hint 100 and limit 1,000,000 start at 4096 bytes.
    Bytes buf(std::min(limit, std::max<size_t>(sizeHint, kBlock)));
    int32_t result;
    for (;;) {
        const size_t produced = static_cast<size_t>(z.total_out);
        z.next_out = buf.data() + produced;
        z.avail_out = static_cast<uInt>(std::min<size_t>(buf.size() - produced, UINT32_MAX));
        const int r = inflate(&z, Z_FINISH);
        if (r == Z_STREAM_END) {
            result = 0;
            break;
        }
        if (r != Z_OK && r != Z_BUF_ERROR) {
            result = r;
            break;
        }
        // Room left means the input ran out before the stream ended.
        if (z.avail_out != 0 || m_abort) {
            result = m_abort ? kAborted : Z_BUF_ERROR;
            break;
        }
        // A full buffer already at limit reports kWriteFailed, as a refused streaming write would.
        if (buf.size() >= limit) {
            result = kWriteFailed;
            break;
        }
        buf.resize(std::min(limit, 2 * buf.size()));
    }
    const size_t produced = static_cast<size_t>(z.total_out);
    // Kept on failure too, so InputUsed shows where inflate stopped.
    m_used = static_cast<size_t>(z.total_in);
    inflateEnd(&z);
    m_status = result == 0 ? "Success" : result == kAborted ? "User Abort" : "Zlib Error";
    if (result != 0) return result;
    // Drops the spare room of the last doubling; out is untouched on any failure.
    buf.resize(produced);
    out = std::move(buf);
    return 0;
}

template int32_t CFileCompressor::DecompressMemory(std::span<const uint8_t>, std::vector<uint8_t>&, size_t,
                                                   size_t);
template int32_t CFileCompressor::DecompressMemory(std::span<const uint8_t>, ByteBuffer&, size_t, size_t);

uint32_t MemoryCompressorInput::Read(uint8_t* buf, uint32_t n) {
    uint32_t left = m_size - m_pos;
    uint32_t take = n < left ? n : left;
    if (take) std::memcpy(buf, m_data + m_pos, take);
    m_pos += take;
    return take;
}

// A block that would pass limit is refused whole, e.g. with 8000 held and limit 10000, a 4096-byte
// block is refused.
bool MemoryCompressorOutput::Write(const uint8_t* buf, uint32_t n) {
    if (limit != 0 && data.size() + n > limit) return false;
    data.append(reinterpret_cast<const char*>(buf), n);
    return true;
}

int32_t CompressFile(ICompressorInput& in, ICompressorOutput& out) {
    CFileCompressor c;
    return c.Compress(in, out, 6);
}

int32_t DecompressFile(ICompressorInput& in, ICompressorOutput& out) {
    CFileCompressor c;
    return c.Decompress(in, out);
}

}  // namespace project
