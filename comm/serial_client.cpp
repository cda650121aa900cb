#include "comm/serial_client.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "comm/command_packet.h"
#include "comm/serial_frame.h"
#include "comm/serial_settings.h"
#include "platform/clock/deadline.h"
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

namespace {

// A line that hung up stays ready for poll, so a wait on it would turn into a busy loop.
bool LineGone(const pollfd& p) { return p.revents & (POLLHUP | POLLERR | POLLNVAL); }

}  // namespace

bool SerialClient::Send(std::span<const uint8_t> bytes, Deadline deadline, Result& why) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A terminal whose other end went away fails writes with EIO.
        if (n < 0 && errno != EAGAIN) {
            why = Result::HungUp;
            return false;
        }
        const int left = platform::MsLeft(deadline);
        if (left == 0) {
            why = Result::Timeout;
            return false;
        }
        pollfd p{m_fd, POLLOUT, 0};
        if (poll(&p, 1, left) > 0 && LineGone(p)) {
            why = Result::HungUp;
            return false;
        }
    }
    return true;
}

SerialClient::Result SerialClient::Exchange(std::span<const uint8_t> body, int32_t check, int timeoutMs,
                                            std::vector<uint8_t>& reply) {
    const Deadline deadline = platform::DeadlineNow() + std::chrono::milliseconds(timeoutMs);
    const std::vector<uint8_t> frame = EncodeFrame(body, check);
    const uint8_t ack[2] = {DLE, ACK};
    const uint8_t nak[2] = {DLE, NAK};
    FrameReader reader(check);
    int naks = 0, badReplies = 0;
    Result why = Result::Timeout;
    // A reply that came after an earlier request had timed out would pass for this one's.
    tcflush(m_fd, TCIFLUSH);
    if (!Send(frame, deadline, why)) return why;
    for (;;) {
        const int left = platform::MsLeft(deadline);
        if (left == 0) return Result::Timeout;
        pollfd p{m_fd, POLLIN, 0};
        const int ready = poll(&p, 1, left);
        if (ready < 0 && errno != EINTR) return Result::Timeout;
        if (ready <= 0) continue;
        uint8_t buf[256];
        const ssize_t n = read(m_fd, buf, sizeof buf);
        // What the peer sent before it hung up is read first; then reads fail with EIO.
        if (n <= 0 && ((n < 0 && errno == EIO) || LineGone(p))) return Result::HungUp;
        for (ssize_t i = 0; i < n; ++i) {
            switch (reader.Push(buf[i])) {
                case FrameReader::kNak:
                    if (++naks > kRetries) return Result::Refused;
                    if (!Send(frame, deadline, why)) return why;
                    break;
                case FrameReader::kFrame: {
                    const bool acknowledged = Send(ack, deadline, why);
                    // The reply counts even when its acknowledgement could not go out.
                    if (IsReplyTo(body, reader.Body())) {
                        reply = reader.Body();
                        return Result::Reply;
                    }
                    // Late replies to earlier requests are acknowledged and passed over.
                    if (!acknowledged) return why;
                    break;
                }
                case FrameReader::kBadFrame:
                    if (++badReplies > kRetries) return Result::BadReply;
                    if (!Send(nak, deadline, why)) return why;
                    break;
                default:
                    break;
            }
        }
    }
}

}  // namespace linkcli

}  // namespace comm
