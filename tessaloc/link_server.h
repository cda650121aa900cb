// The network side of the link library as a class, so that tests can run a server of their own
// with a fake clock. The C entry points of tessaloc.h drive one instance of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tessaloc/tessaloc.h"

namespace tessaloc {

class TESSALOC_API LinkServer {
public:
    // Milliseconds from any fixed start; only differences are used.
    using Clock = std::function<uint64_t()>;
    // A connection that has sent no request for this long (hellos do not count) may be closed to
    // make room.
    static constexpr uint64_t kIdleMs = 10000;
    static constexpr size_t kMaxConnections = 64;
    // Connections one process may hold on the Unix socket (by its peer credentials); beyond it a
    // newcomer is closed at once. TCP peers are not told apart.
    static constexpr size_t kPeerShare = kMaxConnections / 4;

    explicit LinkServer(Clock clock = {});
    ~LinkServer();
    LinkServer(const LinkServer&) = delete;
    LinkServer& operator=(const LinkServer&) = delete;

    // Listens on the address ("tcp:127.x.x.x:PORT" or "unix:PATH"). With makeFolder the socket's
    // folder is created private to the user first. The calling thread becomes the polling thread.
    // True when listening (also when already open).
    bool Open(std::string_view address, bool makeFolder, std::string* error = nullptr);
    void Close();
    // The address really bound ("tcp:127.0.0.1:PORT" with the chosen port); empty when closed.
    std::string BoundAddress() const;

    bool GetRequest(void* packet);
    void SendReply(const void* packet);
    void SetStation(int32_t station, bool present);
    bool StationExists(int32_t station) const;
    void Wake();
    bool TakeDepartedNode(int32_t* node);
    // How often a thread has come back from waiting on the sockets (for tests: an idle server or
    // one out of descriptors must not spin).
    uint64_t PollWakeups() const;
    // How often the I/O thread has been woken from its rest before its own time (for tests: a link
    // thread taking requests back to back must not wake it for each).
    uint64_t IoWakeups() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

}  // namespace tessaloc
