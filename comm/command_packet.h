// The request/reply block of the controller command protocol, in its exchange layout.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "image/mode_request.h"
#include "platform/bytes/little_endian.h"

namespace comm {

// All 16-bit fields are little-endian; the struct is the wire block itself, so the
// host must be little-endian too.
struct CommandPacket {
    uint8_t reserved0[4];  // carried back as sent; the processor never touches it
    uint16_t src;          // node that sent the request
    uint16_t dst;          // station number the request is for
    uint16_t tns;          // transaction number, returned unchanged
    uint16_t cmd;          // command code, compared as a whole
    uint16_t sts;          // status, set by the reply
    uint8_t reserved1[6];
    uint16_t len;  // valid bytes in data, the function code included
    uint8_t data[256];
};

static_assert(std::endian::native == std::endian::little, "the packet is exchanged in host layout");
static_assert(sizeof(CommandPacket) == 278);
static_assert(offsetof(CommandPacket, src) == 4 && offsetof(CommandPacket, dst) == 6);
static_assert(offsetof(CommandPacket, tns) == 8 && offsetof(CommandPacket, cmd) == 10);
static_assert(offsetof(CommandPacket, sts) == 12 && offsetof(CommandPacket, len) == 20);
static_assert(offsetof(CommandPacket, data) == 22);

namespace proto {

inline constexpr size_t kMaxData = 256;

// Commands and the function codes that travel in data[0].
inline constexpr uint16_t CMD_DIAGNOSTIC = 0x06;
inline constexpr uint16_t CMD_EXTENDED = 0x0F;
inline constexpr uint16_t CMD_REPLY_BIT = 0x40;

inline constexpr uint8_t FNC_ECHO = 0x00;
inline constexpr uint8_t FNC_DIAG_COUNTERS = 0x01;
inline constexpr uint8_t FNC_DIAG_STATUS = 0x03;
inline constexpr uint8_t FNC_RESET_COUNTERS = 0x07;
inline constexpr uint8_t FNC_DIAG_09 = 0x09;
inline constexpr uint8_t FNC_DIAG_0A = 0x0A;
inline constexpr uint8_t FNC_ENABLE_FORCES = 0x40;
inline constexpr uint8_t FNC_DISABLE_FORCES = 0x41;
inline constexpr uint8_t FNC_CLEAR_FORCES = 0x63;
inline constexpr uint8_t FNC_CHANGE_MODE = 0x80;
inline constexpr uint8_t FNC_REQUEST_OWNER = 0x81;
inline constexpr uint8_t FNC_RELEASE_OWNER = 0x82;
inline constexpr uint8_t FNC_RELEASE_OWNER2 = 0x83;
inline constexpr uint8_t FNC_REJECT = 0x88;
inline constexpr uint8_t FNC_TYPED_READ2 = 0xA1;
inline constexpr uint8_t FNC_TYPED_READ3 = 0xA2;
inline constexpr uint8_t FNC_ADDRESS_LIST = 0xA3;
inline constexpr uint8_t FNC_READ_OWNER_LIST = 0xA7;
inline constexpr uint8_t FNC_TYPED_WRITE2 = 0xA9;
inline constexpr uint8_t FNC_TYPED_WRITE3 = 0xAA;
inline constexpr uint8_t FNC_MASKED_WRITE = 0xAB;
inline constexpr uint8_t FNC_WRITE_OWNER_LIST = 0xAF;

// Status codes.
inline constexpr uint16_t STS_OK = 0x00;
inline constexpr uint16_t STS_NO_STATION = 0x02;
inline constexpr uint16_t STS_DIAG_0A = 0x10;
inline constexpr uint16_t STS_NOT_SERVED = 0x50;
inline constexpr uint16_t STS_EXTENDED = 0xF0;
// Extended status codes (first reply byte with STS_EXTENDED).
inline constexpr uint8_t EXT_NOT_SERVED = 0x0B;
inline constexpr uint8_t EXT_OWNED = 0x1B;

// Mode codes of the mode-change function (the link column of the mode requests).
inline constexpr uint8_t MODE_CODE_HALT = image::ModeRequestRowOf(image::ModeRequest::Halt).linkCode;
inline constexpr uint8_t MODE_CODE_RUN = image::ModeRequestRowOf(image::ModeRequest::Run).linkCode;
inline constexpr uint8_t MODE_CODE_TEST =
    image::ModeRequestRowOf(image::ModeRequest::TestContinuous).linkCode;
inline constexpr uint8_t MODE_CODE_SINGLESCAN =
    image::ModeRequestRowOf(image::ModeRequest::SingleScan).linkCode;
inline constexpr uint8_t MODE_CODE_ONERUNG = image::ModeRequestRowOf(image::ModeRequest::OneRung).linkCode;

using platform::LoadU16;
using platform::StoreU16;

}  // namespace proto

}  // namespace comm
