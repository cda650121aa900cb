// A peer on a Unix socket that answers a byte at a time: it takes one connection and sends the
// bytes it was given one by one, a pace apart, from a thread of its own, never closing on its own.
// A client whose time is bounded per read rather than per call keeps waiting for such a peer.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/hang_bound.h"

namespace olvtest {

class TricklePeer {
public:
    // Listens at `path` with room for `backlog` connections waiting to be taken.
    explicit TricklePeer(const std::string& path, int backlog = 4) {
        m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (m_listen < 0 || path.size() >= sizeof addr.sun_path || ::pipe2(m_stop, O_CLOEXEC) != 0) return;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        m_ok = ::bind(m_listen, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
               ::listen(m_listen, backlog) == 0;
    }
    ~TricklePeer() {
        Stop();
        for (int fd : {m_listen, m_stop[0], m_stop[1]})
            if (fd >= 0) ::close(fd);
    }
    TricklePeer(const TricklePeer&) = delete;
    TricklePeer& operator=(const TricklePeer&) = delete;

    bool Ok() const { return m_ok; }

    // Takes the next connection and sends it `bytes`, one each `pace`, the first one `pace` after
    // the connection came; then holds the connection open, silent, until Stop.
    void Trickle(std::vector<uint8_t> bytes, std::chrono::milliseconds pace) {
        m_thread = std::thread([this, bytes = std::move(bytes), pace] {
            if (!Readable(m_listen, HangBoundMs())) return;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            for (uint8_t b : bytes) {
                if (Stopped(int(pace.count())) || ::send(fd, &b, 1, MSG_NOSIGNAL) != 1) break;
                ++m_sent;
            }
            Stopped(HangBoundMs());
            ::close(fd);
        });
    }
    // How many bytes it has sent so far.
    size_t Sent() const { return m_sent; }
    void Stop() {
        if (!m_thread.joinable()) return;
        const char b = 0;
        (void)!::write(m_stop[1], &b, 1);
        m_thread.join();
    }

private:
    // Waits up to `ms` for `fd` to be readable; false when it was not, or Stop came first.
    bool Readable(int fd, int ms) {
        pollfd p[2] = {{m_stop[0], POLLIN, 0}, {fd, POLLIN, 0}};
        return ::poll(p, 2, ms) > 0 && !(p[0].revents & POLLIN) && (p[1].revents & POLLIN);
    }
    // Waits up to `ms` for Stop (which ends every later wait at once); true when it came.
    bool Stopped(int ms) {
        pollfd p{m_stop[0], POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }

    int m_listen = -1;
    int m_stop[2] = {-1, -1};
    bool m_ok = false;
    std::atomic<size_t> m_sent{0};
    std::thread m_thread;
};

}  // namespace olvtest
