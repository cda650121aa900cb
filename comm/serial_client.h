// The client side of the framed serial link, for the command-line client and the tests: sends a
// request frame on a serial device and waits for the station's acknowledgement and reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/clock/deadline.h"

namespace comm {

namespace linkcli {

class SerialClient {
public:
    // HungUp: the line went away (the device was closed at the other end or disconnected).
    enum class Result { Reply, Timeout, Refused, BadReply, HungUp };
    // Resends after a NAK, and NAKs after a reply with a wrong check, this many times.
    static constexpr int kRetries = 3;

    SerialClient() = default;
    SerialClient(const SerialClient&) = delete;
    SerialClient& operator=(const SerialClient&) = delete;
    ~SerialClient();

    // Opens the device raw with the baud text and parity index (0 even, 1 odd, 2 none).
    bool Open(const std::string& device, const std::string& baud, uint16_t parity, std::string* why);
    // Drops what waits on the device, frames `body` (header and data) with the check kind, sends it
    // and waits for its reply frame, which it acknowledges; its header and data go to `reply`.
    // Other frames are acknowledged and passed over. `timeoutMs` bounds the whole call: writing,
    // resends and acknowledgements included, so a peer that stops reading cannot hold it.
    Result Exchange(std::span<const uint8_t> body, int32_t check, int timeoutMs, std::vector<uint8_t>& reply);
    // Whether the frame body `reply` answers `request`: the reply's command and the same
    // transaction number.
    static bool IsReplyTo(std::span<const uint8_t> request, std::span<const uint8_t> reply);

private:
    using Deadline = platform::Deadline;
    // Writes all of `bytes` before the deadline; false with `why` (Timeout or HungUp) otherwise.
    bool Send(std::span<const uint8_t> bytes, Deadline deadline, Result& why);
    int m_fd = -1;
};

}  // namespace linkcli

}  // namespace comm
