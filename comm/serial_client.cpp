#include "comm/serial_client.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "comm/command_packet.h"
#include "comm/serial_frame.h"
#include "comm/serial_settings.h"
#include "tessaloc/serial_device.h"

namespace comm {

namespace linkcli {

using namespace proto;

bool SerialClient::IsReplyTo(std::span<const uint8_t> request, std::span<const uint8_t> reply) {
    return request.size() >= kFrameHeader && reply.size() >= kFrameHeader &&
           reply[2] == (request[2] | CMD_REPLY_BIT) && reply[4] == request[4] && reply[5] == request[5];
}

SerialClient::~SerialClient() { tessaloc::CloseSerialDevice(m_fd); }

bool SerialClient::Open(const std::string& device, const std::string& baud, uint16_t parity,
                        std::string* why) {
    int32_t error = 0;
    m_fd = tessaloc::OpenSerialDevice(device.c_str(), baud.c_str(), parity, 0, 0, &error);
    if (m_fd < 0 && why) *why = DeviceErrorText(error);
    return m_fd >= 0;
}

void SerialClient::Send(std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{m_fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}

SerialClient::Result SerialClient::Exchange(std::span<const uint8_t> body, int32_t check, int timeoutMs,
                                            std::vector<uint8_t>& reply) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::vector<uint8_t> frame = EncodeFrame(body, check);
    const uint8_t ack[2] = {DLE, ACK};
    const uint8_t nak[2] = {DLE, NAK};
    FrameReader reader(check);
    int naks = 0, badReplies = 0;
    // A reply that came after an earlier request had timed out would pass for this one's.
    tcflush(m_fd, TCIFLUSH);
    Send(frame);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Result::Timeout;
        pollfd p{m_fd, POLLIN, 0};
        const int ready = poll(&p, 1, int(left));
        if (ready < 0 && errno != EINTR) return Result::Timeout;
        if (ready <= 0) continue;
        uint8_t buf[256];
        const ssize_t n = read(m_fd, buf, sizeof buf);
        for (ssize_t i = 0; i < n; ++i) {
            switch (reader.Push(buf[i])) {
                case FrameReader::kNak:
                    if (++naks > kRetries) return Result::Refused;
                    Send(frame);
                    break;
                case FrameReader::kFrame:
                    Send(ack);
                    // Late replies to earlier requests are acknowledged and passed over.
                    if (!IsReplyTo(body, reader.Body())) break;
                    reply = reader.Body();
                    return Result::Reply;
                case FrameReader::kBadFrame:
                    if (++badReplies > kRetries) return Result::BadReply;
                    Send(nak);
                    break;
                default:
                    break;
            }
        }
    }
}

}  // namespace linkcli

}  // namespace comm
