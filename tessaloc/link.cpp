// Network side of the link library: a listener on a loopback TCP port or a Unix
// socket, one I/O thread that owns every socket, and a request queue that the
// emulator drains with TessalocGetRequest.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tessaloc/link_address.h"
#include "tessaloc/tessaloc.h"

namespace {

constexpr size_t kPacketSize = TESSALOC_PACKET_SIZE;
constexpr size_t kHeaderSize = 4;
constexpr size_t kMaxConnections = 64;
// A client may have this many requests waiting; beyond it we stop reading from it.
constexpr size_t kMaxQueuedPerConnection = 32;
// A client that lets this much reply data pile up is treated as dead.
constexpr size_t kMaxPendingOutput = 1u << 20;
constexpr size_t kMaxInputBuffer = 4 * (kHeaderSize + kPacketSize);
constexpr size_t kMaxDepartedNodes = 256;

struct Connection {
    int fd = -1;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    size_t outPos = 0;
    size_t queued = 0;
    bool dead = false;  // closed by the I/O thread, which owns the socket
    bool eof = false;   // the client sends no more; closed once its replies are out
    std::set<int32_t> helloNodes;
    std::set<int32_t> senders;  // source nodes seen in its requests
};

struct Request {
    uint64_t conn = 0;
    std::array<uint8_t, kPacketSize> bytes{};
};

struct Outstanding {
    uint64_t conn = 0;
    std::array<uint8_t, 4> reserved{};
};

class Link {
public:
    ~Link() { Close(); }

    int32_t Open();
    void Close();
    int32_t GetRequest(void* packet);
    void SendReply(const void* packet);
    void SetStation(int32_t station, bool present);
    bool StationExists(int32_t station);
    void Wake();
    bool TakeDepartedNode(int32_t* node);

private:
    void IoLoop();
    void Signal();
    void AcceptLocked();
    bool ReadLocked(uint64_t id, Connection& c);
    bool ParseLocked(uint64_t id, Connection& c);
    bool WriteLocked(Connection& c);
    void CloseConnectionLocked(uint64_t id);
    int Listen(const tessaloc::LinkAddress& a);

    std::mutex m_mu;
    std::condition_variable m_cv;
    bool m_open = false;
    bool m_stopping = false;
    bool m_wakePending = false;
    int m_listenFd = -1;
    int m_eventFd = -1;
    std::string m_unixPath;
    std::thread m_io;
    std::thread::id m_pollThread;
    uint64_t m_nextId = 1;
    std::map<uint64_t, Connection> m_conns;
    std::deque<Request> m_queue;
    bool m_haveOutstanding = false;
    Outstanding m_outstanding;
    std::set<int32_t> m_stations;
    std::deque<int32_t> m_departed;
};

Link& TheLink() {
    static Link link;
    return link;
}

int Link::Listen(const tessaloc::LinkAddress& a) {
    if (a.kind == tessaloc::LinkAddress::Kind::Tcp) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = a.host;
        sa.sin_port = htons(a.port);
        if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 16) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    sockaddr_un su{};
    su.sun_family = AF_UNIX;
    std::memcpy(su.sun_path, a.path.c_str(), a.path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&su), sizeof su) != 0) {
        // A socket left by a crashed emulator is replaced; anything else is not ours to remove.
        struct stat st {};
        bool stale = false;
        if (errno == EADDRINUSE && lstat(a.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            stale = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&su), sizeof su) != 0 &&
                    errno == ECONNREFUSED;
            if (probe >= 0) close(probe);
        }
        if (!stale || unlink(a.path.c_str()) != 0 ||
            bind(fd, reinterpret_cast<sockaddr*>(&su), sizeof su) != 0) {
            close(fd);
            return -1;
        }
    }
    // No connection is accepted before listen(), so the mode is set in time.
    if (chmod(a.path.c_str(), 0600) != 0 || listen(fd, 16) != 0) {
        close(fd);
        unlink(a.path.c_str());
        return -1;
    }
    m_unixPath = a.path;
    return fd;
}

int32_t Link::Open() {
    std::lock_guard lk(m_mu);
    if (m_open) return 1;
    const char* env = std::getenv("TESSALOC_LINK");
    const char* text = env && *env ? env : tessaloc::kDefaultLinkAddress;
    std::string why;
    const auto addr = tessaloc::ParseLinkAddress(text, &why);
    if (!addr) {
        std::fprintf(stderr, "tessaloc: TESSALOC_LINK \"%s\": %s\n", text, why.c_str());
        return 0;
    }
    m_listenFd = Listen(*addr);
    if (m_listenFd < 0) {
        std::fprintf(stderr, "tessaloc: cannot listen on %s: %s\n", text, std::strerror(errno));
        return 0;
    }
    m_eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_eventFd < 0) {
        close(m_listenFd);
        m_listenFd = -1;
        if (!m_unixPath.empty()) unlink(m_unixPath.c_str());
        m_unixPath.clear();
        return 0;
    }
    m_open = true;
    m_stopping = false;
    m_wakePending = false;
    m_pollThread = std::this_thread::get_id();
    m_io = std::thread([this] { IoLoop(); });
    return 1;
}

void Link::Close() {
    std::thread io;
    {
        std::lock_guard lk(m_mu);
        if (!m_open) return;
        m_open = false;
        m_stopping = true;
        io = std::move(m_io);
    }
    Signal();
    m_cv.notify_all();
    if (io.joinable()) io.join();
    std::lock_guard lk(m_mu);
    while (!m_conns.empty()) CloseConnectionLocked(m_conns.begin()->first);
    close(m_listenFd);
    close(m_eventFd);
    m_listenFd = m_eventFd = -1;
    if (!m_unixPath.empty()) unlink(m_unixPath.c_str());
    m_unixPath.clear();
    m_queue.clear();
    m_haveOutstanding = false;
    m_stations.clear();
    m_departed.clear();
}

void Link::Signal() {
    const uint64_t one = 1;
    if (m_eventFd >= 0) (void)!write(m_eventFd, &one, sizeof one);
}

int32_t Link::GetRequest(void* packet) {
    if (!packet) return 0;
    std::unique_lock lk(m_mu);
    if (!m_open) return 0;
    if (std::this_thread::get_id() == m_pollThread) {
        if (m_queue.empty()) return 0;
    } else {
        m_cv.wait(lk, [&] { return !m_queue.empty() || m_wakePending || !m_open; });
        if (m_wakePending || !m_open) {
            m_wakePending = false;
            return 0;
        }
    }
    const Request r = m_queue.front();
    m_queue.pop_front();
    std::memcpy(packet, r.bytes.data(), kPacketSize);
    m_haveOutstanding = true;
    m_outstanding.conn = r.conn;
    std::memcpy(m_outstanding.reserved.data(), r.bytes.data(), 4);
    if (auto it = m_conns.find(r.conn); it != m_conns.end() && it->second.queued > 0) {
        // Room again in this client's share of the queue: let the I/O thread read on.
        if (it->second.queued-- == kMaxQueuedPerConnection) Signal();
    }
    return 1;
}

void Link::SendReply(const void* packet) {
    if (!packet) return;
    std::lock_guard lk(m_mu);
    if (!m_open || !m_haveOutstanding) return;
    m_haveOutstanding = false;
    auto it = m_conns.find(m_outstanding.conn);
    if (it == m_conns.end()) return;
    Connection& c = it->second;
    if (c.out.size() - c.outPos + kHeaderSize + kPacketSize > kMaxPendingOutput) {
        c.dead = true;
        Signal();
        return;
    }
    const uint8_t head[kHeaderSize] = {TESSALOC_MSG_REPLY, TESSALOC_WIRE_VERSION, uint8_t(kPacketSize & 0xFF),
                                       uint8_t(kPacketSize >> 8)};
    c.out.insert(c.out.end(), head, head + kHeaderSize);
    const size_t at = c.out.size();
    const auto* p = static_cast<const uint8_t*>(packet);
    c.out.insert(c.out.end(), p, p + kPacketSize);
    std::memcpy(c.out.data() + at, m_outstanding.reserved.data(), 4);
    Signal();
}

void Link::SetStation(int32_t station, bool present) {
    std::lock_guard lk(m_mu);
    if (present)
        m_stations.insert(station);
    else
        m_stations.erase(station);
}

bool Link::StationExists(int32_t station) {
    std::lock_guard lk(m_mu);
    if (m_stations.count(station)) return true;
    for (const auto& [id, c] : m_conns)
        if (c.helloNodes.count(station)) return true;
    return false;
}

void Link::Wake() {
    {
        std::lock_guard lk(m_mu);
        m_wakePending = true;
    }
    m_cv.notify_all();
}

bool Link::TakeDepartedNode(int32_t* node) {
    std::lock_guard lk(m_mu);
    if (m_departed.empty() || !node) return false;
    *node = m_departed.front();
    m_departed.pop_front();
    return true;
}

void Link::CloseConnectionLocked(uint64_t id) {
    auto it = m_conns.find(id);
    if (it == m_conns.end()) return;
    close(it->second.fd);
    std::set<int32_t> nodes = it->second.helloNodes;
    nodes.insert(it->second.senders.begin(), it->second.senders.end());
    m_conns.erase(it);
    std::erase_if(m_queue, [id](const Request& r) { return r.conn == id; });
    // A node is gone only when no other connection still speaks for it.
    for (int32_t n : nodes) {
        bool still = false;
        for (const auto& [oid, c] : m_conns) still = still || c.helloNodes.count(n) || c.senders.count(n);
        const bool listed = std::find(m_departed.begin(), m_departed.end(), n) != m_departed.end();
        if (!still && !listed && m_departed.size() < kMaxDepartedNodes) m_departed.push_back(n);
    }
}

void Link::AcceptLocked() {
    for (;;) {
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (m_conns.size() >= kMaxConnections) {
            close(fd);
            continue;
        }
        Connection c;
        c.fd = fd;
        m_conns.emplace(m_nextId++, std::move(c));
    }
}

// Returns false when the connection must be closed.
bool Link::ParseLocked(uint64_t id, Connection& c) {
    size_t pos = 0;
    bool ok = true;
    while (c.queued < kMaxQueuedPerConnection && c.in.size() - pos >= kHeaderSize) {
        const uint8_t* h = c.in.data() + pos;
        const uint8_t kind = h[0];
        const size_t len = size_t(h[2]) | size_t(h[3]) << 8;
        const bool valid =
            h[1] == TESSALOC_WIRE_VERSION && ((kind == TESSALOC_MSG_REQUEST && len == kPacketSize) ||
                                              (kind == TESSALOC_MSG_HELLO && len == TESSALOC_HELLO_SIZE));
        if (!valid) {
            ok = false;
            break;
        }
        if (c.in.size() - pos < kHeaderSize + len) break;
        const uint8_t* payload = h + kHeaderSize;
        if (kind == TESSALOC_MSG_HELLO) {
            c.helloNodes.insert(int32_t(payload[0] | payload[1] << 8));
        } else {
            Request r;
            r.conn = id;
            std::memcpy(r.bytes.data(), payload, kPacketSize);
            c.senders.insert(int32_t(payload[4] | payload[5] << 8));
            m_queue.push_back(r);
            ++c.queued;
            m_cv.notify_all();
        }
        pos += kHeaderSize + len;
    }
    c.in.erase(c.in.begin(), c.in.begin() + long(pos));
    return ok;
}

bool Link::ReadLocked(uint64_t id, Connection& c) {
    uint8_t buf[kMaxInputBuffer];
    const size_t room = kMaxInputBuffer - c.in.size();
    if (room == 0) return true;
    const ssize_t n = recv(c.fd, buf, room, MSG_DONTWAIT);
    if (n == 0) {
        c.eof = true;
        return true;
    }
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    c.in.insert(c.in.end(), buf, buf + n);
    return true;
}

bool Link::WriteLocked(Connection& c) {
    while (c.outPos < c.out.size()) {
        const ssize_t n =
            send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        c.outPos += size_t(n);
    }
    c.out.clear();
    c.outPos = 0;
    return true;
}

void Link::IoLoop() {
    std::vector<pollfd> fds;
    std::vector<uint64_t> ids;
    for (;;) {
        {
            std::lock_guard lk(m_mu);
            if (m_stopping) return;
            // Messages held back while a client's share of the queue was full.
            std::vector<uint64_t> bad;
            for (auto& [id, c] : m_conns) {
                const bool answered = c.queued == 0 && !(m_haveOutstanding && m_outstanding.conn == id);
                if (c.dead || !ParseLocked(id, c) || !WriteLocked(c) ||
                    (c.eof && answered && c.outPos >= c.out.size()))
                    bad.push_back(id);
            }
            for (uint64_t id : bad) CloseConnectionLocked(id);
            fds.assign({pollfd{m_eventFd, POLLIN, 0}, pollfd{m_listenFd, POLLIN, 0}});
            ids.assign({0, 0});
            for (auto& [id, c] : m_conns) {
                short ev = 0;
                if (!c.eof && c.queued < kMaxQueuedPerConnection && c.in.size() < kMaxInputBuffer)
                    ev |= POLLIN;
                if (c.outPos < c.out.size()) ev |= POLLOUT;
                fds.push_back(pollfd{c.fd, ev, 0});
                ids.push_back(id);
            }
        }
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
        std::lock_guard lk(m_mu);
        if (m_stopping) return;
        if (fds[0].revents & POLLIN) {
            uint64_t v;
            (void)!read(m_eventFd, &v, sizeof v);
        }
        if (fds[1].revents & POLLIN) AcceptLocked();
        for (size_t i = 2; i < fds.size(); ++i) {
            auto it = m_conns.find(ids[i]);
            if (it == m_conns.end()) continue;
            Connection& c = it->second;
            bool ok = true;
            if (fds[i].revents & POLLIN) ok = ReadLocked(ids[i], c) && ParseLocked(ids[i], c);
            // Gone in both directions: nobody is left to answer.
            if (fds[i].revents & (POLLHUP | POLLERR)) ok = false;
            if (ok && (fds[i].revents & POLLOUT)) ok = WriteLocked(c);
            if (!ok) CloseConnectionLocked(ids[i]);
        }
    }
}

}  // namespace

extern "C" {

int32_t TessalocOpenLink(void*) { return TheLink().Open(); }
void TessalocCloseLink(void) { TheLink().Close(); }
int32_t TessalocGetRequest(void* packet) { return TheLink().GetRequest(packet); }
void TessalocSendReply(const void* packet) { TheLink().SendReply(packet); }
int32_t TessalocSetStation(int32_t station, int32_t present) {
    TheLink().SetStation(station, present != 0);
    return 1;
}
int32_t TessalocStationExists(int32_t station) { return TheLink().StationExists(station) ? 1 : 0; }
void TessalocWakeRequest(void) { TheLink().Wake(); }
int32_t TessalocTakeDepartedNode(int32_t* node) { return TheLink().TakeDepartedNode(node) ? 1 : 0; }

}  // extern "C"
