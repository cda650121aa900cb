// Network side of the link library: a listener on a loopback TCP port or a Unix socket, and a
// request queue that the emulator drains with TessalocGetRequest.
//
// One thread at a time polls the sockets (accepts, reads, writes what could not go at once).
// A link thread waiting in TessalocGetRequest polls itself, so a request reaches it without a
// hop through another thread; the library's own I/O thread polls when no link thread waits
// (requests polled from the service tick, or a link thread busy for a while). A reply is
// written straight to its socket by the thread that sends it.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fs/private_folder.h"
#include "tessaloc/link_address.h"
#include "tessaloc/link_framing.h"
#include "tessaloc/link_server.h"
#include "tessaloc/tessaloc.h"

namespace tessaloc {

namespace {

constexpr size_t kPacketSize = TESSALOC_PACKET_SIZE;
// A client may have this many requests waiting; beyond it we stop reading from it.
constexpr size_t kMaxQueuedPerConnection = 32;
// A client that lets this much reply data pile up is treated as dead.
constexpr size_t kMaxPendingOutput = 1u << 20;
constexpr uint64_t kWakeToken = 0;
constexpr uint64_t kListenToken = 1;

uint64_t SteadyMs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

struct Connection {
    int fd = -1;
    FrameReader in;
    std::vector<uint8_t> out;  // what the socket could not take at once
    size_t outPos = 0;
    size_t queued = 0;
    uint32_t armed = 0;        // epoll events asked for now
    bool finishing = false;    // no more input (end of stream or a bad header): close once answered
    uint64_t lastRequest = 0;  // clock at connect or at the last request (a hello alone is no use)
    pid_t peer = 0;            // the process at the other end of a Unix socket; 0 over TCP
    NodeSet helloNodes;
    NodeSet speakers;  // hello nodes and request sources
    bool OutputPending() const { return outPos < out.size(); }
};

struct Request {
    uint64_t conn = 0;
    std::array<uint8_t, kPacketSize> bytes{};
};

void SetNoDelay(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

struct LinkServer::Impl {
    explicit Impl(Clock c) : clock(c ? std::move(c) : Clock(SteadyMs)) {}

    int Listen(const LinkAddress& a);
    void IoLoop();
    // The caller holds the polling role; waits for socket events and handles them.
    void PollLocked(std::unique_lock<std::mutex>& lk);
    void HandleEventsLocked(int n);
    void AcceptLocked();
    // Out of descriptors: takes one waiting connection with the spare descriptor and closes it
    // (true); false when none waits, or when even that failed and the listener is paused until a
    // connection closes.
    bool ShedLocked();
    // Whether a newcomer from `peer` gets a place, closing the longest idle connection if needed.
    bool MakeRoomLocked(pid_t peer, uint64_t now);
    bool ReadLocked(uint64_t id, Connection& c);
    void ParseLocked(uint64_t id, Connection& c);
    bool WriteLocked(Connection& c);
    // Closes a connection that has nothing left to do, else asks epoll for what it needs.
    void SettleLocked(uint64_t id, Connection& c);
    void CloseConnectionLocked(uint64_t id);
    bool Answered(uint64_t id, const Connection& c) const {
        return c.queued == 0 && !(haveOutstanding && outstandingConn == id) && !c.OutputPending();
    }
    // No link thread left to poll: the I/O thread's turn, unless one comes back soon. It is woken
    // only where it rests without a deadline; in its timed rest it looks again by itself, and waking
    // it there for every request handed out would cost a thread switch a request.
    void LeaveGetRequestLocked() {
        if (--waitingLinks == 0 && std::exchange(ioParked, false)) ioCv.notify_all();
    }
    void AddSpeaker(Connection& c, int32_t node) {
        if (!IsRecordedNode(node) || c.speakers[size_t(node)]) return;
        c.speakers.set(size_t(node));
        ++speakerCount[size_t(node)];
    }

    Clock clock;
    mutable std::mutex mu;
    std::condition_variable cv;    // requests, wakes, and the polling role set free
    std::condition_variable ioCv;  // the I/O thread's rest
    bool open = false;
    bool stopping = false;
    bool wakePending = false;
    bool requestArrived = false;
    bool polling = false;     // some thread holds the polling role
    int waitingLinks = 0;     // threads waiting in GetRequest
    bool ioParked = false;    // the I/O thread rests without a deadline until the link threads leave
    uint64_t linkVisits = 0;  // waits begun in GetRequest, so the I/O thread sees a busy link thread
    std::array<epoll_event, 64> events;  // used by the thread that polls
    int listenFd = -1;
    bool listenPaused = false;
    int spareFd = -1;        // given up to take and close a connection when descriptors run out
    bool toldFull = false;   // a newcomer refused for want of room has been reported on stderr
    bool toldShare = false;  // likewise one refused beyond its process's share
    uint64_t pollWakeups = 0;
    uint64_t ioWakeups = 0;  // the I/O thread's rests ended by somebody else
    int epollFd = -1;
    int eventFd = -1;
    bool tcp = false;
    std::string unixPath;
    std::string bound;
    std::thread io;
    std::thread::id pollThread;
    uint64_t nextId = kListenToken + 1;
    std::map<uint64_t, Connection> conns;
    std::deque<Request> queue;
    bool haveOutstanding = false;
    uint64_t outstandingConn = 0;
    std::array<uint8_t, 4> outstandingReserved{};
    std::set<int32_t> stations;
    std::array<uint32_t, kRecordedNodes> helloCount{};
    std::array<uint32_t, kRecordedNodes> speakerCount{};
    // Each node is listed at most once, so no departure is ever dropped.
    std::deque<int32_t> departed;
    NodeSet departedListed;
};

LinkServer::LinkServer(Clock clock) : m(std::make_unique<Impl>(std::move(clock))) {}

LinkServer::~LinkServer() { Close(); }

int LinkServer::Impl::Listen(const LinkAddress& a) {
    if (a.kind == LinkAddress::Kind::Tcp) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = a.host;
        sa.sin_port = htons(a.port);
        socklen_t len = sizeof sa;
        if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 64) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            close(fd);
            return -1;
        }
        char host[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &sa.sin_addr, host, sizeof host);
        bound = std::string("tcp:") + host + ":" + std::to_string(ntohs(sa.sin_port));
        tcp = true;
        return fd;
    }
    // Born private; a socket left by a crashed emulator is replaced.
    const int fd = platform::ListenPrivately(a.path, 64);
    if (fd < 0) return -1;
    unixPath = a.path;
    bound = "unix:" + a.path;
    tcp = false;
    return fd;
}

bool LinkServer::Open(std::string_view address, bool makeFolder, std::string* error) {
    std::string why;
    if (!error) error = &why;
    std::lock_guard lk(m->mu);
    if (m->open) return true;
    const auto addr = ParseLinkAddress(address, error);
    if (!addr) return false;
    if (makeFolder && addr->kind == LinkAddress::Kind::Unix) {
        const size_t slash = addr->path.rfind('/');
        if (slash != std::string::npos && slash > 0 &&
            !platform::MakePrivateFolder(addr->path.substr(0, slash), error))
            return false;
    }
    m->listenFd = m->Listen(*addr);
    if (m->listenFd < 0) {
        *error = std::string("cannot listen: ") + std::strerror(errno);
        return false;
    }
    m->spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    m->listenPaused = false;
    m->toldFull = m->toldShare = false;
    m->epollFd = epoll_create1(EPOLL_CLOEXEC);
    m->eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event wake{EPOLLIN, {.u64 = kWakeToken}};
    epoll_event listen{EPOLLIN, {.u64 = kListenToken}};
    if (m->epollFd < 0 || m->eventFd < 0 || epoll_ctl(m->epollFd, EPOLL_CTL_ADD, m->eventFd, &wake) != 0 ||
        epoll_ctl(m->epollFd, EPOLL_CTL_ADD, m->listenFd, &listen) != 0) {
        *error = std::string("cannot poll: ") + std::strerror(errno);
        for (int* fd : {&m->listenFd, &m->epollFd, &m->eventFd, &m->spareFd}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
        if (!m->unixPath.empty()) unlink(m->unixPath.c_str());
        m->unixPath.clear();
        m->bound.clear();
        return false;
    }
    m->open = true;
    m->stopping = false;
    m->wakePending = false;
    m->polling = false;
    m->pollThread = std::this_thread::get_id();
    m->io = std::thread([impl = m.get()] { impl->IoLoop(); });
    // Named, so that it can be told apart from the program's threads (and its switches counted);
    // named here rather than by itself, so that the name is there before it first runs.
    pthread_setname_np(m->io.native_handle(), "tessaloc-io");
    return true;
}

void LinkServer::Close() {
    std::thread io;
    {
        std::lock_guard lk(m->mu);
        if (!m->open) return;
        m->open = false;
        m->stopping = true;
        io = std::move(m->io);
        const uint64_t one = 1;
        (void)!write(m->eventFd, &one, sizeof one);
    }
    m->cv.notify_all();
    m->ioCv.notify_all();
    if (io.joinable()) io.join();
    std::unique_lock lk(m->mu);
    // A link thread that polls has been woken by the event above; let it leave first.
    m->cv.wait(lk, [&] { return !m->polling; });
    while (!m->conns.empty()) m->CloseConnectionLocked(m->conns.begin()->first);
    for (int* fd : {&m->listenFd, &m->epollFd, &m->eventFd, &m->spareFd}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    if (!m->unixPath.empty()) unlink(m->unixPath.c_str());
    m->unixPath.clear();
    m->bound.clear();
    m->queue.clear();
    m->haveOutstanding = false;
    m->stations.clear();
    m->departed.clear();
    m->departedListed.reset();
}

uint64_t LinkServer::PollWakeups() const {
    std::lock_guard lk(m->mu);
    return m->pollWakeups;
}

uint64_t LinkServer::IoWakeups() const {
    std::lock_guard lk(m->mu);
    return m->ioWakeups;
}

std::string LinkServer::BoundAddress() const {
    std::lock_guard lk(m->mu);
    return m->bound;
}

bool LinkServer::GetRequest(void* packet) {
    if (!packet) return false;
    std::unique_lock lk(m->mu);
    if (!m->open) return false;
    if (std::this_thread::get_id() == m->pollThread) {
        if (m->queue.empty()) return false;
    } else {
        ++m->waitingLinks;
        ++m->linkVisits;
        for (;;) {
            if (!m->queue.empty()) break;
            if (m->wakePending || !m->open) {
                m->wakePending = false;
                m->LeaveGetRequestLocked();
                return false;
            }
            if (!m->polling) {
                m->PollLocked(lk);
                continue;
            }
            m->cv.wait(lk);
        }
        m->LeaveGetRequestLocked();
    }
    const Request& r = m->queue.front();
    std::memcpy(packet, r.bytes.data(), kPacketSize);
    const uint64_t previous = m->haveOutstanding ? m->outstandingConn : 0;
    m->haveOutstanding = true;
    m->outstandingConn = r.conn;
    std::memcpy(m->outstandingReserved.data(), r.bytes.data(), 4);
    m->queue.pop_front();
    if (auto it = m->conns.find(m->outstandingConn); it != m->conns.end()) {
        Connection& c = it->second;
        // Room again in this client's share of the queue: frame what it has already sent.
        if (c.queued-- == kMaxQueuedPerConnection) m->ParseLocked(it->first, c);
        m->SettleLocked(it->first, c);
    }
    // A request taken without an answer leaves nothing to wait for on its connection.
    if (previous && previous != m->outstandingConn)
        if (auto it = m->conns.find(previous); it != m->conns.end()) m->SettleLocked(previous, it->second);
    return true;
}

void LinkServer::SendReply(const void* packet) {
    if (!packet) return;
    std::lock_guard lk(m->mu);
    if (!m->open || !m->haveOutstanding) return;
    m->haveOutstanding = false;
    const uint64_t id = m->outstandingConn;
    auto it = m->conns.find(id);
    if (it == m->conns.end()) return;
    Connection& c = it->second;
    auto message = PacketMessage(TESSALOC_MSG_REPLY, packet);
    std::memcpy(message.data() + kHeaderSize, m->outstandingReserved.data(), 4);
    size_t sent = 0;
    if (!c.OutputPending()) {
        // Nothing waits before it: straight to the socket, without the I/O thread.
        ssize_t n;
        do n = send(c.fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            m->CloseConnectionLocked(id);
            return;
        }
        sent = n > 0 ? size_t(n) : 0;
    } else if (c.out.size() - c.outPos + message.size() > kMaxPendingOutput) {
        m->CloseConnectionLocked(id);
        return;
    }
    c.out.insert(c.out.end(), message.begin() + long(sent), message.end());
    m->SettleLocked(id, c);
}

void LinkServer::SetStation(int32_t station, bool present) {
    std::lock_guard lk(m->mu);
    if (present)
        m->stations.insert(station);
    else
        m->stations.erase(station);
}

bool LinkServer::StationExists(int32_t station) const {
    std::lock_guard lk(m->mu);
    return m->stations.count(station) || (IsRecordedNode(station) && m->helloCount[size_t(station)] > 0);
}

void LinkServer::Wake() {
    {
        std::lock_guard lk(m->mu);
        m->wakePending = true;
        // A link thread may be the one polling.
        const uint64_t one = 1;
        if (m->eventFd >= 0) (void)!write(m->eventFd, &one, sizeof one);
    }
    m->cv.notify_all();
}

bool LinkServer::TakeDepartedNode(int32_t* node) {
    std::lock_guard lk(m->mu);
    if (m->departed.empty() || !node) return false;
    *node = m->departed.front();
    m->departed.pop_front();
    m->departedListed.reset(size_t(*node));
    return true;
}

void LinkServer::Impl::CloseConnectionLocked(uint64_t id) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    Connection& c = it->second;
    epoll_ctl(epollFd, EPOLL_CTL_DEL, c.fd, nullptr);
    close(c.fd);
    // A node is gone only when no other connection still speaks for it.
    for (size_t n = 0; n < size_t(kRecordedNodes); ++n) {
        if (c.helloNodes[n]) --helloCount[n];
        if (c.speakers[n] && --speakerCount[n] == 0 && !departedListed[n]) {
            departedListed.set(n);
            departed.push_back(int32_t(n));
        }
    }
    conns.erase(it);
    if (!queue.empty()) std::erase_if(queue, [id](const Request& r) { return r.conn == id; });
    if (listenPaused) {
        // A descriptor is free again: take the connections that waited.
        listenPaused = false;
        if (spareFd < 0) spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        epoll_event ev{EPOLLIN, {.u64 = kListenToken}};
        epoll_ctl(epollFd, EPOLL_CTL_MOD, listenFd, &ev);
    }
}

void LinkServer::Impl::SettleLocked(uint64_t id, Connection& c) {
    if (c.finishing && Answered(id, c)) {
        // Unread input would make TCP reset the connection and could discard replies in flight.
        uint8_t sink[4096];
        for (int i = 0; i < 16 && recv(c.fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
        }
        CloseConnectionLocked(id);
        return;
    }
    uint32_t want = 0;
    if (!c.finishing && c.queued < kMaxQueuedPerConnection && !c.in.Full()) want |= EPOLLIN;
    if (c.OutputPending()) want |= EPOLLOUT;
    if (want == c.armed) return;
    epoll_event ev{want, {.u64 = id}};
    epoll_ctl(epollFd, EPOLL_CTL_MOD, c.fd, &ev);
    c.armed = want;
}

bool LinkServer::Impl::ShedLocked() {
    if (spareFd >= 0) {
        close(spareFd);
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        const int why = errno;
        if (fd >= 0) close(fd);
        spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) return true;
        // accept fails so before it looks for a connection: none may be waiting.
        if (spareFd >= 0 && why != EMFILE && why != ENFILE) return false;
    }
    // Without a spare the listener would stay ready and every poll return at once.
    listenPaused = true;
    epoll_event ev{0, {.u64 = kListenToken}};
    epoll_ctl(epollFd, EPOLL_CTL_MOD, listenFd, &ev);
    return false;
}

bool LinkServer::Impl::MakeRoomLocked(pid_t peer, uint64_t now) {
    // On the Unix socket every connection is the user's own; still no one process may take more
    // than its share of the table, so that the others always find room. A newcomer refused is
    // closed unanswered, so only this side can say why: it does, once for each rule.
    if (peer != 0 && std::count_if(conns.begin(), conns.end(), [peer](const auto& e) {
                         return e.second.peer == peer;
                     }) >= long(kPeerShare)) {
        if (!std::exchange(toldShare, true))
            std::fprintf(stderr,
                         "%s: link %s: process %ld holds %zu connections, the most one process may; its "
                         "further connections are refused\n",
                         program_invocation_short_name, bound.c_str(), long(peer), kPeerShare);
        return false;
    }
    if (conns.size() < kMaxConnections) return true;
    // Room is made by closing the connection idle for longest, if one has been idle long enough.
    uint64_t victim = 0;
    uint64_t oldest = 0;
    for (const auto& [oid, c] : conns)
        if (Answered(oid, c) && now - c.lastRequest >= kIdleMs && (!victim || c.lastRequest < oldest)) {
            victim = oid;
            oldest = c.lastRequest;
        }
    if (!victim) {
        if (!std::exchange(toldFull, true))
            std::fprintf(stderr,
                         "%s: link %s: %zu connections open and none idle for %llu s, further "
                         "connections are refused\n",
                         program_invocation_short_name, bound.c_str(), kMaxConnections,
                         static_cast<unsigned long long>(kIdleMs / 1000));
        return false;
    }
    CloseConnectionLocked(victim);
    return true;
}

void LinkServer::Impl::AcceptLocked() {
    while (!listenPaused) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if ((errno == EMFILE || errno == ENFILE) && ShedLocked()) continue;
            return;
        }
        const uint64_t now = clock();
        pid_t peer = 0;
        if (!tcp) {
            ucred cred{};
            socklen_t len = sizeof cred;
            if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) peer = cred.pid;
        }
        if (!MakeRoomLocked(peer, now)) {
            close(fd);
            continue;
        }
        if (tcp) SetNoDelay(fd);
        const uint64_t id = nextId++;
        epoll_event ev{EPOLLIN, {.u64 = id}};
        if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
            close(fd);
            continue;
        }
        Connection& c = conns[id];
        c.fd = fd;
        c.armed = EPOLLIN;
        c.lastRequest = now;
        c.peer = peer;
    }
}

void LinkServer::Impl::ParseLocked(uint64_t id, Connection& c) {
    bool request = false;
    while (c.queued < kMaxQueuedPerConnection) {
        Frame f;
        const FrameReader::Status s = c.in.Next(f);
        if (s == FrameReader::Status::NeedMore) break;
        if (s == FrameReader::Status::Bad) {
            // What came before the bad header is still answered; then the connection closes.
            c.finishing = true;
            break;
        }
        if (f.kind == TESSALOC_MSG_HELLO) {
            const int32_t node = Word16(f.payload.data());
            if (IsRecordedNode(node) && !c.helloNodes[size_t(node)]) {
                c.helloNodes.set(size_t(node));
                ++helloCount[size_t(node)];
            }
            AddSpeaker(c, node);
        } else {
            Request& r = queue.emplace_back();
            r.conn = id;
            std::memcpy(r.bytes.data(), f.payload.data(), kPacketSize);
            AddSpeaker(c, Word16(f.payload.data() + 4));
            ++c.queued;
            requestArrived = true;
            request = true;
        }
    }
    if (request) c.lastRequest = clock();
}

// False when the connection must be closed.
bool LinkServer::Impl::ReadLocked(uint64_t id, Connection& c) {
    const std::span<uint8_t> space = c.in.Space();
    if (space.empty()) return true;
    const ssize_t n = recv(c.fd, space.data(), space.size(), MSG_DONTWAIT);
    if (n == 0) {
        c.finishing = true;
        return true;
    }
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    c.in.Received(size_t(n));
    ParseLocked(id, c);
    return true;
}

bool LinkServer::Impl::WriteLocked(Connection& c) {
    while (c.OutputPending()) {
        const ssize_t n =
            send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        c.outPos += size_t(n);
    }
    c.out.clear();
    c.outPos = 0;
    return true;
}

void LinkServer::Impl::PollLocked(std::unique_lock<std::mutex>& lk) {
    polling = true;
    lk.unlock();
    const int n = epoll_wait(epollFd, events.data(), int(events.size()), -1);
    lk.lock();
    ++pollWakeups;
    if (!stopping && n > 0) HandleEventsLocked(n);
    polling = false;
    // Waiting link threads take a request, or the polling role.
    if (std::exchange(requestArrived, false) || waitingLinks > 0 || stopping) cv.notify_all();
}

void LinkServer::Impl::HandleEventsLocked(int n) {
    for (int i = 0; i < n; ++i) {
        const uint64_t id = events[size_t(i)].data.u64;
        const uint32_t ev = events[size_t(i)].events;
        if (id == kWakeToken) {
            uint64_t v;
            (void)!read(eventFd, &v, sizeof v);
            continue;
        }
        if (id == kListenToken) {
            AcceptLocked();
            continue;
        }
        auto it = conns.find(id);
        if (it == conns.end()) continue;
        Connection& c = it->second;
        // Gone in both directions: nobody is left to answer.
        bool ok = !(ev & (EPOLLHUP | EPOLLERR));
        if (ok && (ev & EPOLLIN)) ok = ReadLocked(id, c);
        if (ok && (ev & EPOLLOUT)) ok = WriteLocked(c);
        if (ok)
            SettleLocked(id, c);
        else
            CloseConnectionLocked(id);
    }
}

void LinkServer::Impl::IoLoop() {
    // How long a link thread may stay away from GetRequest before this thread polls for it.
    constexpr auto kLinkBusy = std::chrono::milliseconds(50);
    std::unique_lock lk(mu);
    uint64_t seenVisits = linkVisits;
    while (!stopping) {
        if (linkVisits != seenVisits) {
            // A link thread came since this thread last looked: while it keeps coming, look again
            // only now and then; it polls for itself, and polling for it would take its work.
            seenVisits = linkVisits;
            const auto until = std::chrono::steady_clock::now() + kLinkBusy;
            while (!stopping && ioCv.wait_until(lk, until) == std::cv_status::no_timeout) ++ioWakeups;
        } else if (polling || waitingLinks > 0) {
            // A link thread polls and has been there since: nothing to do until it leaves
            // GetRequest (no deadline, so an idle program does not wake this thread).
            ioParked = true;
            ioCv.wait(lk);
            ioParked = false;
            ++ioWakeups;
        } else {
            // It left and has not come back: poll for it.
            PollLocked(lk);
        }
    }
}

namespace {

tessaloc::LinkServer& TheLink() {
    static tessaloc::LinkServer link;
    return link;
}

}  // namespace

}  // namespace tessaloc

using namespace tessaloc;

extern "C" {

int32_t TessalocOpenLink(void*) {
    const char* env = std::getenv("TESSALOC_LINK");
    const bool chosen = env && *env;
    const std::string text = tessaloc::ConfiguredLinkAddress();
    std::string why;
    if (TheLink().Open(text, !chosen, &why)) return 1;
    // Said under the name of the program that opens the link, as that program says its own.
    std::fprintf(stderr, "%s: link \"%s\": %s\n", program_invocation_short_name, text.c_str(), why.c_str());
    return 0;
}
void TessalocCloseLink(void) { TheLink().Close(); }
int32_t TessalocGetRequest(void* packet) { return TheLink().GetRequest(packet) ? 1 : 0; }
void TessalocSendReply(const void* packet) { TheLink().SendReply(packet); }
int32_t TessalocSetStation(int32_t station, int32_t present) {
    TheLink().SetStation(station, present != 0);
    return 1;
}
int32_t TessalocStationExists(int32_t station) { return TheLink().StationExists(station) ? 1 : 0; }
void TessalocWakeRequest(void) { TheLink().Wake(); }
int32_t TessalocTakeDepartedNode(int32_t* node) { return TheLink().TakeDepartedNode(node) ? 1 : 0; }
int32_t TessalocLinkAddress(char* text, int32_t size) {
    const std::string a = TheLink().BoundAddress();
    if (text && size > 0) {
        const size_t n = std::min(a.size(), size_t(size) - 1);
        std::memcpy(text, a.data(), n);
        text[n] = '\0';
    }
    return int32_t(a.size());
}

}  // extern "C"
