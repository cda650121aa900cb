#include "comm/serial_frame.h"

namespace proto {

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
    return m_kind == CHECK_CRC ? m_value : static_cast<uint16_t>((0x100 - m_value) & 0xFF);
}

std::vector<uint8_t> EncodeFrame(std::span<const uint8_t> body, int32_t check) {
    FrameCheck sum(check);
    std::vector<uint8_t> out{DLE, STX};
    for (uint8_t b : body) {
        out.push_back(b);
        if (b == DLE) out.push_back(DLE);
        sum.Add(b);
    }
    out.push_back(DLE);
    out.push_back(ETX);
    sum.AddEtx();
    const uint16_t c = sum.Expected();
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    if (check == CHECK_CRC) out.push_back(static_cast<uint8_t>(c >> 8));
    return out;
}

// Adds a body byte; a frame that outgrows any reply is dropped and the reader waits for the next.
bool FrameReader::Keep(uint8_t b) {
    if (m_body.size() >= kMaxFrameBody) {
        m_body.clear();
        m_check.Reset();
        m_state = kIdle;
        return false;
    }
    m_body.push_back(b);
    m_check.Add(b);
    return true;
}

FrameReader::Event FrameReader::Push(uint8_t b) {
    switch (m_state) {
        case kIdle:  // waiting for DLE
            if (b == DLE) m_state = kAfterDleOutside;
            return kNone;
        case kAfterDleOutside:  // DLE outside a frame: a start or an acknowledgement
            m_state = kIdle;
            if (b == STX) {
                m_body.clear();
                m_check.Reset();
                m_state = kInFrame;
            }
            return b == ACK ? kAck : b == NAK ? kNak : b == ENQ ? kEnq : kNone;
        case kInFrame:  // header and data
            if (b == DLE) {
                m_state = kAfterDleInside;
            } else {
                Keep(b);
            }
            return kNone;
        case kAfterDleInside:  // a doubled DLE, or the end of the frame
            if (b == DLE) {
                if (Keep(b)) m_state = kInFrame;
            } else if (b == ETX) {
                m_check.AddEtx();
                m_state = kCheckLow;
            } else {
                m_state = b == STX ? kInFrame : kIdle;  // a new start abandons the frame
                m_body.clear();
                m_check.Reset();
            }
            return kNone;
        case kCheckLow:  // the BCC, or the CRC's low byte
            m_received = b;
            if (m_check.Kind() == CHECK_CRC) {
                m_state = kCheckHigh;
                return kNone;
            }
            break;
        case kCheckHigh:  // the CRC's high byte
            m_received = static_cast<uint16_t>(m_received | (b << 8));
            break;
    }
    m_state = kIdle;
    return m_check.Matches(m_received) ? kFrame : kBadFrame;
}

}  // namespace proto
