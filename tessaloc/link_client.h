// A blocking client of the link, shared by the command-line client and the tests.
// Header-only so that the link library itself links nothing of ours.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "platform/clock/deadline.h"
#include "tessaloc/link_address.h"
#include "tessaloc/link_framing.h"
#include "tessaloc/tessaloc.h"

namespace tessaloc {

using platform::Deadline;
using platform::DeadlineIn;

using PacketBytes = std::array<uint8_t, TESSALOC_PACKET_SIZE>;

class LinkClient {
public:
    enum class Result { Reply, Timeout, Closed, Bad };

    LinkClient() = default;
    LinkClient(const LinkClient&) = delete;
    LinkClient& operator=(const LinkClient&) = delete;
    LinkClient(LinkClient&& o) noexcept
        : m_fd(std::exchange(o.m_fd, -1)),
          m_timeoutMs(std::exchange(o.m_timeoutMs, 0)),
          m_sendTimeoutMs(std::exchange(o.m_sendTimeoutMs, 0)) {}
    LinkClient& operator=(LinkClient&& o) noexcept {
        if (this != &o) {
            Close();
            m_fd = std::exchange(o.m_fd, -1);
            m_timeoutMs = std::exchange(o.m_timeoutMs, 0);
            m_sendTimeoutMs = std::exchange(o.m_sendTimeoutMs, 0);
        }
        return *this;
    }
    ~LinkClient() { Close(); }

    // Gives up at the deadline (with "Connection timed out"): a listener whose queue is full
    // would hold the connect otherwise.
    bool Connect(const LinkAddress& a, std::string* error = nullptr, Deadline deadline = Deadline::max()) {
        Close();
        const bool tcp = a.kind == LinkAddress::Kind::Tcp;
        const int fd = socket(tcp ? AF_INET : AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto fail = [&](int err) {
            if (error) *error = std::strerror(err);
            if (fd >= 0) close(fd);
            return false;
        };
        if (fd < 0) return fail(errno);
        sockaddr_in sa{};
        sockaddr_un su{};
        if (tcp) {
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = a.host;
            sa.sin_port = htons(a.port);
            // Small messages go out at once instead of waiting for the previous one's
            // acknowledgement.
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        } else {
            su.sun_family = AF_UNIX;
            std::memcpy(su.sun_path, a.path.c_str(), a.path.size() + 1);
        }
        const sockaddr* address =
            tcp ? reinterpret_cast<const sockaddr*>(&sa) : reinterpret_cast<const sockaddr*>(&su);
        // A blocking connect waits no longer than the socket's send timeout, bounded by the deadline.
        int sendTimeoutMs = 0;
        if (!platform::ConnectBefore(fd, address, tcp ? sizeof sa : sizeof su, deadline, sendTimeoutMs))
            return fail(errno);
        m_fd = fd;
        m_sendTimeoutMs = sendTimeoutMs;
        return true;
    }

    void Close() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
        m_timeoutMs = 0;
        m_sendTimeoutMs = 0;
    }
    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    // Tells the link that no more requests follow; replies still arrive.
    void ShutdownSend() {
        if (m_fd >= 0) shutdown(m_fd, SHUT_WR);
    }

    // False when the peer went away or, having stopped reading, was still not done taking the
    // bytes at the deadline.
    bool SendRaw(std::span<const uint8_t> bytes, Deadline deadline = Deadline::max()) {
        return m_fd >= 0 && platform::SendBefore(m_fd, bytes.data(), bytes.size(), deadline, m_sendTimeoutMs);
    }

    // Each message leaves in one write.
    bool SendHello(uint16_t node, Deadline deadline = Deadline::max()) {
        uint8_t m[kHeaderSize + TESSALOC_HELLO_SIZE];
        PutHeader(m, TESSALOC_MSG_HELLO, TESSALOC_HELLO_SIZE);
        m[4] = uint8_t(node & 0xFF);
        m[5] = uint8_t(node >> 8);
        return SendRaw(m, deadline);
    }

    bool SendRequest(const PacketBytes& packet, Deadline deadline = Deadline::max()) {
        return SendRaw(PacketMessage(TESSALOC_MSG_REQUEST, packet.data()), deadline);
    }

    // Waits at most timeoutMs (0 or less: no limit) for the next reply message, however its
    // bytes are spread over that time.
    Result ReadReply(PacketBytes& out, int timeoutMs) { return ReadReply(out, DeadlineIn(timeoutMs)); }
    Result ReadReply(PacketBytes& out, Deadline deadline) {
        // A reply is always one whole packet, so header and packet are read together.
        std::array<uint8_t, kRequestMessageSize> m;
        const Result r = ReadExact(m.data(), m.size(), deadline);
        if (r != Result::Reply) return r;
        const size_t len = size_t(m[2]) | size_t(m[3]) << 8;
        if (m[0] != TESSALOC_MSG_REPLY || m[1] != TESSALOC_WIRE_VERSION || len != out.size())
            return Result::Bad;
        std::memcpy(out.data(), m.data() + kHeaderSize, out.size());
        return Result::Reply;
    }

    // Waits at most timeoutMs (0 or less: no limit) for the peer to close the connection,
    // passing over what it sends meanwhile.
    bool WaitClosed(int timeoutMs) {
        const Deadline deadline = DeadlineIn(timeoutMs);
        uint8_t b;
        for (;;) {
            const Result r = ReadExact(&b, 1, deadline);
            if (r == Result::Closed) return true;
            if (r != Result::Reply) return false;
        }
    }

private:
    // Blocking reads, each bounded by the time left to the deadline: a peer that sends a byte now
    // and then does not hold the caller past it.
    Result ReadExact(uint8_t* p, size_t n, Deadline deadline) {
        size_t done = 0;
        while (done < n) {
            if (!platform::BoundSocketBy(m_fd, SO_RCVTIMEO, m_timeoutMs, deadline)) return Result::Timeout;
            const ssize_t got = recv(m_fd, p + done, n - done, 0);
            // EAGAIN: the socket's timeout ended the read. Its timer may end a little before the
            // deadline; the clock decides, in BoundSocketBy, and what is left is waited for.
            if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (got <= 0) return Result::Closed;
            done += size_t(got);
        }
        return Result::Reply;
    }

    int m_fd = -1;
    int m_timeoutMs = 0;      // the socket's receive timeout; 0: none, as a new socket has
    int m_sendTimeoutMs = 0;  // its send timeout, likewise
};

}  // namespace tessaloc
