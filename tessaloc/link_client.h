// A blocking client of the link, shared by the command-line client and the tests.
// Header-only so that the link library itself links nothing of ours.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "tessaloc/link_address.h"
#include "tessaloc/tessaloc.h"

namespace tessaloc {

using PacketBytes = std::array<uint8_t, TESSALOC_PACKET_SIZE>;

class LinkClient {
public:
    enum class Result { Reply, Timeout, Closed, Bad };

    LinkClient() = default;
    LinkClient(const LinkClient&) = delete;
    LinkClient& operator=(const LinkClient&) = delete;
    LinkClient(LinkClient&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
    LinkClient& operator=(LinkClient&& o) noexcept {
        if (this != &o) {
            Close();
            m_fd = std::exchange(o.m_fd, -1);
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
    }
    bool IsOpen() const { return m_fd >= 0; }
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

    bool SendMessage(uint8_t kind, std::span<const uint8_t> payload) {
        const uint8_t head[4] = {kind, TESSALOC_WIRE_VERSION, uint8_t(payload.size() & 0xFF),
                                 uint8_t(payload.size() >> 8)};
        return SendRaw(head) && SendRaw(payload);
    }

    bool SendHello(uint16_t node) {
        const uint8_t p[2] = {uint8_t(node & 0xFF), uint8_t(node >> 8)};
        return SendMessage(TESSALOC_MSG_HELLO, p);
    }

    bool SendRequest(const PacketBytes& packet) { return SendMessage(TESSALOC_MSG_REQUEST, packet); }

    // Waits at most timeoutMs for the next reply message.
    Result ReadReply(PacketBytes& out, int timeoutMs) {
        uint8_t head[4];
        Result r = ReadExact(head, sizeof head, timeoutMs);
        if (r != Result::Reply) return r;
        const size_t len = size_t(head[2]) | size_t(head[3]) << 8;
        if (head[0] != TESSALOC_MSG_REPLY || head[1] != TESSALOC_WIRE_VERSION || len != out.size())
            return Result::Bad;
        return ReadExact(out.data(), out.size(), timeoutMs);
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
    Result ReadExact(uint8_t* p, size_t n, int timeoutMs) {
        size_t done = 0;
        while (done < n) {
            pollfd pf{m_fd, POLLIN, 0};
            const int pr = poll(&pf, 1, timeoutMs);
            if (pr < 0 && errno == EINTR) continue;
            if (pr == 0) return Result::Timeout;
            const ssize_t got = recv(m_fd, p + done, n - done, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return Result::Closed;
            done += size_t(got);
        }
        return Result::Reply;
    }

    int m_fd = -1;
};

}  // namespace tessaloc
