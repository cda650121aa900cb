// The link's message framing: a 4-byte header (kind, version, payload length little-endian)
// followed by the payload. Header-only so that the library, its clients, the benchmark and the
// fuzzer frame messages with the same code.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "tessaloc/tessaloc.h"

namespace tessaloc {

inline constexpr size_t kHeaderSize = 4;
inline constexpr size_t kRequestMessageSize = kHeaderSize + TESSALOC_PACKET_SIZE;

// Only these node numbers can own a station; larger ones are never recorded.
inline constexpr int32_t kRecordedNodes = 255;
using NodeSet = std::bitset<kRecordedNodes>;
inline bool IsRecordedNode(int32_t node) { return node >= 0 && node < kRecordedNodes; }

inline void PutHeader(uint8_t* at, uint8_t kind, size_t length) {
    at[0] = kind;
    at[1] = TESSALOC_WIRE_VERSION;
    at[2] = uint8_t(length & 0xFF);
    at[3] = uint8_t(length >> 8);
}

// A whole request or reply message, built in one buffer so that it leaves in one write.
inline std::array<uint8_t, kRequestMessageSize> PacketMessage(uint8_t kind, const void* packet) {
    std::array<uint8_t, kRequestMessageSize> m;
    PutHeader(m.data(), kind, TESSALOC_PACKET_SIZE);
    std::memcpy(m.data() + kHeaderSize, packet, TESSALOC_PACKET_SIZE);
    return m;
}

struct Frame {
    uint8_t kind = 0;
    std::span<const uint8_t> payload;
};

// The bytes one connection has received and not yet framed. A client may send a request
// (kind 1, one packet) or a hello (kind 2 bytes); any other header can never become valid.
class FrameReader {
public:
    static constexpr size_t kCapacity = 4 * kRequestMessageSize;
    enum class Status { Message, NeedMore, Bad };

    // Where the next received bytes go; empty when the buffer is full.
    std::span<uint8_t> Space() {
        if (m_begin > 0 && m_end + kRequestMessageSize > kCapacity) {
            std::memmove(m_buf.data(), m_buf.data() + m_begin, m_end - m_begin);
            m_end -= m_begin;
            m_begin = 0;
        }
        return {m_buf.data() + m_end, kCapacity - m_end};
    }
    void Received(size_t n) { m_end += n < kCapacity - m_end ? n : kCapacity - m_end; }
    size_t Buffered() const { return m_end - m_begin; }
    bool Full() const { return m_begin == 0 && m_end == kCapacity; }

    // Takes the next whole message. Once a bad header is seen, every later call says Bad.
    Status Next(Frame& f) {
        if (m_bad) return Status::Bad;
        if (Buffered() < kHeaderSize) return Status::NeedMore;
        const uint8_t* h = m_buf.data() + m_begin;
        const size_t len = size_t(h[2]) | size_t(h[3]) << 8;
        const bool valid =
            h[1] == TESSALOC_WIRE_VERSION && ((h[0] == TESSALOC_MSG_REQUEST && len == TESSALOC_PACKET_SIZE) ||
                                              (h[0] == TESSALOC_MSG_HELLO && len == TESSALOC_HELLO_SIZE));
        if (!valid) {
            m_bad = true;
            return Status::Bad;
        }
        if (Buffered() < kHeaderSize + len) return Status::NeedMore;
        f.kind = h[0];
        f.payload = {h + kHeaderSize, len};
        m_begin += kHeaderSize + len;
        if (m_begin == m_end) m_begin = m_end = 0;
        return Status::Message;
    }

private:
    std::array<uint8_t, kCapacity> m_buf;
    size_t m_begin = 0, m_end = 0;
    bool m_bad = false;
};

inline int32_t Word16(const uint8_t* p) { return int32_t(p[0] | p[1] << 8); }

}  // namespace tessaloc
