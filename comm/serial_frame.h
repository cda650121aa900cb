// Frames of the serial link: DLE STX, header and data with every 0x10 doubled, DLE ETX, and a
// check over the undoubled header and data: BCC (two's complement of the 8-bit sum) or CRC-16/ARC
// (also over the ETX byte, sent low byte first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace comm {

namespace proto {

inline constexpr uint8_t DLE = 0x10;
inline constexpr uint8_t STX = 0x02;
inline constexpr uint8_t ETX = 0x03;
inline constexpr uint8_t ENQ = 0x05;
inline constexpr uint8_t ACK = 0x06;
inline constexpr uint8_t NAK = 0x15;

// Check kinds, as [Trel] stores them.
inline constexpr int32_t CHECK_BCC = 0;
inline constexpr int32_t CHECK_CRC = 1;

// Header bytes before the data: destination, source, command, status, transaction low, high.
inline constexpr size_t kFrameHeader = 6;

// The running check of one frame.
class FrameCheck {
public:
    explicit FrameCheck(int32_t kind = CHECK_BCC) : m_kind(kind) {}
    void Reset() { m_value = 0; }
    void Add(uint8_t b);
    // The end of the frame: the CRC takes in the ETX byte, the BCC nothing.
    void AddEtx();
    // What the peer must send (BCC in the low byte).
    uint16_t Expected() const;
    bool Matches(uint16_t received) const { return received == Expected(); }
    int32_t Kind() const { return m_kind; }
    void SetKind(int32_t kind) { m_kind = kind; }

private:
    int32_t m_kind;
    uint16_t m_value = 0;
};

// The whole frame around `body` (header and data).
std::vector<uint8_t> EncodeFrame(std::span<const uint8_t> body, int32_t check);

// Takes a peer's bytes one at a time, for both ends of the link: a frame, an acknowledgement or
// nothing yet. Outside a frame a DLE only introduces STX, ENQ, ACK or NAK; inside one, DLE ENQ,
// ACK or NAK abandons the frame and is reported, any other byte after a DLE is ignored.
class FrameReader {
public:
    enum Event { kNone, kStart, kAck, kNak, kEnq, kFrame, kBadFrame };
    // The receive states, numbered as the station's link reports them.
    enum State : int {
        kIdle = 0,      // waiting for DLE
        kInFrame = 1,   // taking header and data bytes
        kAfterDle = 2,  // the byte after a DLE decides
        kCheck = 3,     // the check byte (BCC) or its low byte (CRC)
        kCheckHigh = 4  // the CRC's high byte
    };
    // Longer than any request or reply (header and 256 data bytes): a longer frame is dropped.
    static constexpr size_t kMaxFrameBody = 300;

    explicit FrameReader(int32_t check);
    Event Push(uint8_t b);
    // Back to idle with no frame.
    void Reset();
    void SetCheck(int32_t kind) { m_check.SetKind(kind); }
    int32_t Check() const { return m_check.Kind(); }
    State CurrentState() const { return m_state; }
    // The header and data of the last frame (kFrame or kBadFrame), until the next start.
    const std::vector<uint8_t>& Body() const { return m_body; }

private:
    void Keep(uint8_t b);
    Event EndOfFrame();
    FrameCheck m_check;
    State m_state = kIdle;
    // Set by DLE STX until the frame ends or is dropped.
    bool m_inFrame = false;
    std::vector<uint8_t> m_body;
    uint16_t m_received = 0;
};

}  // namespace proto

}  // namespace comm
