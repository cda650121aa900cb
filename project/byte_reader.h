// One bounded little-endian reader over a byte span, used by every reader of outside bytes in
// project/. Every read checks the bytes left first; a failed read leaves its output untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/bytes/little_endian.h"

namespace project {

using platform::LoadU16;
using platform::LoadU32;
using platform::StoreU16;
using platform::StoreU32;

class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const uint8_t> data) : m_data(data) {}

    size_t remaining() const { return m_data.size() - m_pos; }
    size_t position() const { return m_pos; }
    size_t size() const { return m_data.size(); }
    bool empty() const { return remaining() == 0; }

    bool ReadU8(uint8_t& v) {
        if (remaining() < 1) return false;
        v = m_data[m_pos++];
        return true;
    }
    bool ReadU16(uint16_t& v) {
        if (remaining() < 2) return false;
        v = LoadU16(m_data.data() + m_pos);
        m_pos += 2;
        return true;
    }
    bool PeekU16(uint16_t& v) const {
        if (remaining() < 2) return false;
        v = LoadU16(m_data.data() + m_pos);
        return true;
    }
    bool ReadU32(uint32_t& v) {
        if (remaining() < 4) return false;
        v = LoadU32(m_data.data() + m_pos);
        m_pos += 4;
        return true;
    }
    // Copies n bytes out; n is checked against what is left before anything is touched.
    bool ReadBytes(void* out, size_t n) {
        if (remaining() < n) return false;
        if (n != 0) std::memcpy(out, m_data.data() + m_pos, n);
        m_pos += n;
        return true;
    }
    // The next n bytes without taking them; null when fewer are left.
    const uint8_t* Peek(size_t n) const { return remaining() < n ? nullptr : m_data.data() + m_pos; }
    // A view of the next n bytes, valid as long as the underlying buffer.
    bool Take(size_t n, std::span<const uint8_t>& out) {
        if (remaining() < n) return false;
        out = m_data.subspan(m_pos, n);
        m_pos += n;
        return true;
    }
    bool Skip(size_t n) {
        if (remaining() < n) return false;
        m_pos += n;
        return true;
    }

private:
    std::span<const uint8_t> m_data;
    size_t m_pos = 0;
};

}  // namespace project
