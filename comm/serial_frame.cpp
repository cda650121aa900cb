/*
 * Builds and parses link frames. EncodeFrame escapes each DLE in the body, then appends DLE ETX
 * and the check from FrameCheck. FrameReader runs a byte-at-a-time state machine: it collects the
 * undoubled body into m_body, feeds the same FrameCheck, and reports starts, acknowledgements and
 * finished frames. The reader resets itself on each DLE STX, so the check and body of every frame
 * start from zero. The check kind can change between frames.
 */
#include "comm/serial_frame.h"

namespace comm {

namespace proto {

// BCC keeps an 8-bit running sum: bytes 0x80 and 0x90 leave 0x110 & 0xFF = 0x10. CRC is the
// reflected CRC-16 with polynomial 0xA001, shifting out the low bit eight times per byte.
void FrameCheck::Add(uint8_t b) {
    if (m_kind != CHECK_CRC) {
        m_value = static_cast<uint16_t>((m_value + b) & 0xFF);
        return;
    }
    m_value ^= b;
    for (int i = 0; i < 8; ++i)
        m_value = (m_value & 1) ? static_cast<uint16_t>((m_value >> 1) ^ 0xA001) : m_value >> 1;
}

void FrameCheck::AddEtx() {
    if (m_kind == CHECK_CRC) Add(ETX);
}

uint16_t FrameCheck::Expected() const {
    // The BCC makes sum plus check equal 0 modulo 256: a sum of 0x10 expects 0xF0, and a sum of 0
    // expects 0.
    return m_kind == CHECK_CRC ? m_value : static_cast<uint16_t>((0x100 - m_value) & 0xFF);
}

std::vector<uint8_t> EncodeFrame(std::span<const uint8_t> body, int32_t check) {
    FrameCheck sum(check);
    std::vector<uint8_t> out{DLE, STX};
    for (uint8_t b : body) {
        out.push_back(b);
        // The extra DLE goes only into the output; the check adds the byte once, so it covers the
        // undoubled body.
        if (b == DLE) out.push_back(DLE);
        sum.Add(b);
    }
    out.push_back(DLE);
    out.push_back(ETX);
    // Must come after every body byte, since the CRC takes ETX last.
    sum.AddEtx();
    const uint16_t c = sum.Expected();
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    // Only a CRC has a high byte, sent after the low one; a BCC frame ends with a single check
    // byte.
    if (check == CHECK_CRC) out.push_back(static_cast<uint8_t>(c >> 8));
    return out;
}

FrameReader::FrameReader(int32_t check) : m_check(check) { m_body.reserve(kMaxFrameBody); }

// Clears the running value but keeps the check kind.
void FrameReader::Reset() {
    m_check.Reset();
    m_received = 0;
    m_body.clear();
    m_state = kIdle;
    m_inFrame = false;
}

// Adds a body byte; a frame that outgrows any request or reply is dropped and the reader waits
// for the next start.
void FrameReader::Keep(uint8_t b) {
    // Reset also clears m_inFrame, so the DLE ETX of the dropped frame is not checked.
    if (m_body.size() >= kMaxFrameBody) {
        Reset();
        return;
    }
    m_body.push_back(b);
    m_check.Add(b);
}

FrameReader::Event FrameReader::EndOfFrame() {
    m_state = kIdle;
    m_inFrame = false;
    // m_received holds the check in the same layout as Expected: the BCC in the low byte, or both
    // CRC bytes.
    return m_check.Matches(m_received) ? kFrame : kBadFrame;
}

FrameReader::Event FrameReader::Push(uint8_t b) {
    switch (m_state) {
        case kIdle:
            // Bytes other than DLE are dropped while idle.
            if (b == DLE) m_state = kAfterDle;
            return kNone;
        case kInFrame:
            // The DLE is not kept yet; the next byte decides whether it was doubled data or a
            // control pair.
            if (b == DLE)
                m_state = kAfterDle;
            else
                Keep(b);
            return kNone;
        case kAfterDle:
            switch (b) {
                case STX:
                    Reset();
                    m_inFrame = true;
                    m_state = kInFrame;
                    return kStart;
                case ETX:
                    // Outside a frame an end would check the last one again.
                    if (!m_inFrame) {
                        m_state = kIdle;
                        return kNone;
                    }
                    m_check.AddEtx();
                    m_state = kCheck;
                    return kNone;
                case DLE:
                    if (!m_inFrame) {
                        m_state = kIdle;
                        return kNone;
                    }
                    Keep(DLE);
                    // Keep may have dropped an oversize frame and gone idle; the state returns to
                    // kInFrame only if the frame survived.
                    if (m_inFrame) m_state = kInFrame;
                    return kNone;
                case ENQ:
                case ACK:
                case NAK:
                    // Any frame in progress is abandoned; its bytes are not checked.
                    m_inFrame = false;
                    m_state = kIdle;
                    return b == ENQ ? kEnq : b == ACK ? kAck : kNak;
                default:
                    if (!m_inFrame) m_state = kIdle;
                    return kNone;
            }
        case kCheck:  // the BCC, or the CRC's low byte
            m_received = b;
            if (m_check.Kind() == CHECK_CRC) {
                m_state = kCheckHigh;
                return kNone;
            }
            return EndOfFrame();
        case kCheckHigh:
            // The high byte goes above the low one: 0x34 then 0x12 give 0x1234.
            m_received = static_cast<uint16_t>(m_received | (b << 8));
            return EndOfFrame();
    }
    return kNone;
}

}  // namespace proto

}  // namespace comm
