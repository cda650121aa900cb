// A blocking client of the link, shared by the command-line client and the tests.
// Header-only so that the link library itself links nothing of ours.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "tessaloc/link_address.h"
#include "tessaloc/link_framing.h"
#include "tessaloc/tessaloc.h"

namespace tessaloc {

using PacketBytes = std::array<uint8_t, TESSALOC_PACKET_SIZE>;

class LinkClient {
public:
    enum class Result { Reply, Timeout, Closed, Bad };

    LinkClient() = default;
    LinkClient(const LinkClient&) = delete;
    LinkClient& operator=(const LinkClient&) = delete;
    LinkClient(LinkClient&& o) noexcept
        : m_fd(std::exchange(o.m_fd, -1)), m_timeoutMs(std::exchange(o.m_timeoutMs, 0)) {}
    LinkClient& operator=(LinkClient&& o) noexcept {
        if (this != &o) {
            Close();
            m_fd = std::exchange(o.m_fd, -1);
            m_timeoutMs = std::exchange(o.m_timeoutMs, 0);
        }
        return *this;
    }
    ~LinkClient() { Close(); }

    bool Connect(const LinkAddress& a, std::string* error = nullptr) {
        Close();
        int fd = -1;
        int rc = -1;
        if (a.kind == LinkAddress::Kind::Tcp) {
            fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = a.host;
            sa.sin_port = htons(a.port);
            // Small messages go out at once instead of waiting for the previous one's
            // acknowledgement.
            const int one = 1;
            if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (fd >= 0) rc = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        } else {
            fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un su{};
            su.sun_family = AF_UNIX;
            std::memcpy(su.sun_path, a.path.c_str(), a.path.size() + 1);
            if (fd >= 0) rc = connect(fd, reinterpret_cast<sockaddr*>(&su), sizeof su);
        }
        if (rc != 0) {
            if (error) *error = std::strerror(errno);
            if (fd >= 0) close(fd);
            return false;
        }
        m_fd = fd;
        return true;
    }

    void Close() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
        m_timeoutMs = 0;
    }
    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    // Tells the link that no more requests follow; replies still arrive.
    void ShutdownSend() {
        if (m_fd >= 0) shutdown(m_fd, SHUT_WR);
    }

    bool SendRaw(std::span<const uint8_t> bytes) {
        size_t done = 0;
        while (m_fd >= 0 && done < bytes.size()) {
            const ssize_t n = send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += size_t(n);
        }
        return m_fd >= 0;
    }

    // Each message leaves in one write.
    bool SendHello(uint16_t node) {
        uint8_t m[kHeaderSize + TESSALOC_HELLO_SIZE];
        PutHeader(m, TESSALOC_MSG_HELLO, TESSALOC_HELLO_SIZE);
        m[4] = uint8_t(node & 0xFF);
        m[5] = uint8_t(node >> 8);
        return SendRaw(m);
    }

    bool SendRequest(const PacketBytes& packet) {
        return SendRaw(PacketMessage(TESSALOC_MSG_REQUEST, packet.data()));
    }

    // Waits at most timeoutMs (0 or less: no limit) for the next reply message.
    Result ReadReply(PacketBytes& out, int timeoutMs) {
        // A reply is always one whole packet, so header and packet are read together.
        std::array<uint8_t, kRequestMessageSize> m;
        const Result r = ReadExact(m.data(), m.size(), timeoutMs);
        if (r != Result::Reply) return r;
        const size_t len = size_t(m[2]) | size_t(m[3]) << 8;
        if (m[0] != TESSALOC_MSG_REPLY || m[1] != TESSALOC_WIRE_VERSION || len != out.size())
            return Result::Bad;
        std::memcpy(out.data(), m.data() + kHeaderSize, out.size());
        return Result::Reply;
    }

    // Waits at most timeoutMs for the peer to close the connection.
    bool WaitClosed(int timeoutMs) {
        uint8_t b;
        for (;;) {
            const Result r = ReadExact(&b, 1, timeoutMs);
            if (r == Result::Closed) return true;
            if (r != Result::Reply) return false;
        }
    }

private:
    // Blocking reads bounded by a receive timeout, set again only when it changes: one system
    // call per read.
    Result ReadExact(uint8_t* p, size_t n, int timeoutMs) {
        if (timeoutMs != m_timeoutMs) {
            timeval tv{};  // zero: no limit
            if (timeoutMs > 0) tv = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
            setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            m_timeoutMs = timeoutMs;
        }
        size_t done = 0;
        while (done < n) {
            const ssize_t got = recv(m_fd, p + done, n - done, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Result::Timeout;
            if (got <= 0) return Result::Closed;
            done += size_t(got);
        }
        return Result::Reply;
    }

    int m_fd = -1;
    int m_timeoutMs = 0;  // 0: no timeout, as a new socket has
};

}  // namespace tessaloc
