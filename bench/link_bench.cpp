// Round trips over the link next to a bare echo server that speaks the same framing, all on one
// core, so the cost of the link library itself can be read off as `link/echo`.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/best_of.h"
#include "tessaloc/link_client.h"
#include "tessaloc/link_framing.h"
#include "tessaloc/tessaloc.h"
#include "tests/support/thread_sleeps.h"

namespace {

using tessaloc::LinkClient;
using tessaloc::PacketBytes;

// The transport is the first benchmark argument, which turns into this value.
enum Transport { kTcp = 0, kUnix = 1 };
const char* Name(int t) { return t == kTcp ? "tcp" : "unix"; }

std::string g_dir;

// Answers every request of one connection at a time with the same bytes, as a reply.
class EchoServer {
public:
    // On TCP the port is left at zero so that the kernel picks a free loopback port, which
    // getsockname then reads back into the address. On Unix any socket file left at the path is
    // unlinked before bind.
    explicit EchoServer(int transport) {
        if (transport == kTcp) {
            m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof sa;
            bind(m_listen, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&sa), &len);
            m_address = "tcp:127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
        } else {
            m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const std::string path = g_dir + "/echo";
            unlink(path.c_str());
            sockaddr_un su{};
            su.sun_family = AF_UNIX;
            std::strcpy(su.sun_path, path.c_str());
            bind(m_listen, reinterpret_cast<sockaddr*>(&su), sizeof su);
            m_address = "unix:" + path;
        }
        listen(m_listen, 4);
        // The serving thread starts only after listen, so a client that connects at once is queued
        // rather than refused.
        m_thread = std::thread([this, transport] { Serve(transport); });
    }
    ~EchoServer() {
        // Shutting down the listening socket makes the blocked accept fail, which ends Serve; the
        // descriptor is closed only after the join, so it is not reused while the thread still
        // holds it.
        shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        close(m_listen);
    }
    const std::string& Address() const { return m_address; }

private:
    void Serve(int transport) {
        for (;;) {
            const int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0) return;
            const int one = 1;
            if (transport == kTcp) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            tessaloc::FrameReader in;
            // FrameReader hands out buffer space, recv fills it and Received reports the bytes.
            // Next then yields each whole frame; only requests are answered, and their payload
            // goes back as a reply. A failed or short send ends this connection.
            for (bool open = true; open;) {
                const auto space = in.Space();
                const ssize_t n = recv(fd, space.data(), space.size(), 0);
                if (n <= 0) break;
                in.Received(size_t(n));
                tessaloc::Frame f;
                while (open && in.Next(f) == tessaloc::FrameReader::Status::Message)
                    if (f.kind == TESSALOC_MSG_REQUEST) {
                        const auto reply = tessaloc::PacketMessage(TESSALOC_MSG_REPLY, f.payload.data());
                        open = send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) == ssize_t(reply.size());
                    }
            }
            // Connections are served one at a time: the next accept runs only after this one
            // closes.
            close(fd);
        }
    }

    int m_listen = -1;
    std::string m_address;
    std::thread m_thread;
};

// The link library's server side, answered by a link thread through a minimal dispatch.
class LinkServerThread {
public:
    explicit LinkServerThread(int transport) {
        // A TCP port of 0 lets the link choose a port, so the address clients use is read back
        // from TessalocLinkAddress.
        const std::string text = transport == kTcp ? "tcp:127.0.0.1:0" : "unix:" + g_dir + "/link";
        setenv("TESSALOC_LINK", text.c_str(), 1);
        if (!TessalocOpenLink(nullptr)) std::abort();
        char bound[256];
        TessalocLinkAddress(bound, sizeof bound);
        m_address = bound;
        m_thread = std::thread([this] {
            PacketBytes p{};
            while (!m_stop) {
                // When no request arrives, the loop checks m_stop again; the destructor sets it
                // and then calls TessalocWakeRequest to end the wait.
                if (!TessalocGetRequest(p.data())) continue;
                std::swap(p[4], p[6]);
                std::swap(p[5], p[7]);
                p[10] |= 0x40;
                p[12] = p[13] = 0;
                TessalocSendReply(p.data());
            }
        });
    }
    ~LinkServerThread() {
        // The stop flag is set before the wake, and the thread is joined before the link closes,
        // so no request call is still running when TessalocCloseLink runs.
        m_stop = true;
        TessalocWakeRequest();
        m_thread.join();
        TessalocCloseLink();
    }
    const std::string& Address() const { return m_address; }

private:
    std::string m_address;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The same fixed packet is sent for every request, so each run does the same work.
PacketBytes Request() {
    PacketBytes p{};
    p[4] = 3;
    p[6] = 5;
    p[10] = 0x06;
    p[20] = 4;
    return p;
}

std::map<std::string, double> g_nsPerRequest;
std::map<std::string, double> g_cpuNsPerRequest;  // all threads of the process, on the one core

// Process CPU time in nanoseconds, counting all threads; for example, 2 s and 500 ns read as 2e9 +
// 500.
double ProcessCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}
std::map<std::string, uint64_t> g_stalls;
std::map<std::string, uint64_t> g_ioWakeups, g_requests;

template <class Server>
void RoundTrip(benchmark::State& state, const char* what) {
    const int transport = int(state.range(0));
    const int inFlight = int(state.range(1));
    // Each run makes its own server and client, so a repetition starts with fresh connections.
    Server server(transport);
    LinkClient c;
    if (!c.Connect(*tessaloc::ParseLinkAddress(server.Address()))) {
        state.SkipWithError("cannot connect");
        return;
    }
    const PacketBytes request = Request();
    PacketBytes reply{};
    uint64_t requests = 0, stalls = 0;
    const uint64_t sleepsBefore = olvtest::ThreadSleeps("tessaloc-io").value_or(0);
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ProcessCpuNs();
    for (auto _ : state) {
        const auto batchStart = std::chrono::steady_clock::now();
        // A whole batch is sent before any reply is read, so with 4 in flight the server can find
        // up to 4 requests queued.
        for (int i = 0; i < inFlight; ++i) c.SendRequest(request);
        for (int i = 0; i < inFlight; ++i)
            if (c.ReadReply(reply, 5000) != LinkClient::Result::Reply) state.SkipWithError("no reply");
        // A batch held back by delayed acknowledgement takes about 40 ms.
        stalls += std::chrono::steady_clock::now() - batchStart > std::chrono::milliseconds(30);
        requests += uint64_t(inFlight);
    }
    const double ns =
        double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                   .count());
    state.SetItemsProcessed(int64_t(requests));
    state.counters["stalls"] = double(stalls);
    // The best repetition's times; the stalls of all of them.
    const std::string key = std::string(what) + "/" + Name(transport) + "/" + std::to_string(inFlight);
    // Keeps the smallest positive value across repetitions; a run with no requests gives 0 and is
    // ignored.
    const auto keepBest = [&key](std::map<std::string, double>& m, double v) {
        if (v > 0 && (!m.count(key) || v < m[key])) m[key] = v;
    };
    // The time is taken over the whole loop; 0.2 s for 10,000 requests gives 20,000 ns per
    // request.
    keepBest(g_nsPerRequest, requests ? ns / double(requests) : 0);
    keepBest(g_cpuNsPerRequest, requests ? (ProcessCpuNs() - cpuStart) / double(requests) : 0);
    // Stalls, I/O wake-ups and requests are summed across repetitions, so wake-ups per request are
    // a ratio of two totals.
    g_stalls[key] += stalls;
    g_ioWakeups[key] += olvtest::ThreadSleeps("tessaloc-io").value_or(0) - sleepsBefore;
    g_requests[key] += requests;
}

// Both benchmarks share the harness and only the server differs, so link/echo isolates the link
// library's cost.
void BM_Echo(benchmark::State& state) { RoundTrip<EchoServer>(state, "echo"); }
void BM_Link(benchmark::State& state) { RoundTrip<LinkServerThread>(state, "link"); }

// Arguments: transport (0 TCP, 1 Unix), requests in flight per batch.
#define OLVANE_LINK_BENCH(fn)                  \
    BENCHMARK(fn)                              \
        ->ArgsProduct({{kTcp, kUnix}, {1, 4}}) \
        ->UseRealTime()                        \
        ->MeasureProcessCPUTime()              \
        ->MinTime(0.2)                         \
        ->Apply(olvbench::BestOf)
// ArgsProduct yields four cases per benchmark: tcp or unix, each with 1 or 4 requests in flight.
OLVANE_LINK_BENCH(BM_Echo);
OLVANE_LINK_BENCH(BM_Link);

}  // namespace

int main(int argc, char** argv) {
    // Client, server and the link's threads share one core, as on a small machine.
    olvbench::PinToOneCore();
    // The temporary directory holds the Unix socket paths and must be set before any server is
    // made.
    char tmpl[] = "/tmp/linkbenchXXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    g_dir = tmpl;
    olvbench::InitializeInterleaved(argc, argv);
    olvbench::BestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove_all(g_dir);
    for (const char* t : {"tcp", "unix"})
        for (const char* n : {"1", "4"}) {
            const std::string suffix = std::string("/") + t + "/" + n;
            // A missing key reads as 0 through operator[], so cases that did not run, for example
            // because a filter left them out, are skipped.
            const double link = g_nsPerRequest["link" + suffix], echo = g_nsPerRequest["echo" + suffix];
            if (link <= 0 || echo <= 0) continue;
            const double linkCpu = g_cpuNsPerRequest["link" + suffix],
                         echoCpu = g_cpuNsPerRequest["echo" + suffix];
            const double requests = double(g_requests["link" + suffix]);
            // For example, link at 30,000 ns and echo at 20,000 ns print 1.50x, and 1e9 / 20,000
            // ns gives 50,000 requests/s.
            std::printf(
                "%s, %s in flight: link/echo = %.2fx (CPU time %.2fx), I/O thread wake-ups per request "
                "%.4f, link %.0f requests/s, echo %.0f requests/s, link batches over 30 ms: %llu\n",
                t, n, link / echo, echoCpu > 0 ? linkCpu / echoCpu : 0.0,
                requests > 0 ? double(g_ioWakeups["link" + suffix]) / requests : 0.0, 1e9 / link, 1e9 / echo,
                static_cast<unsigned long long>(g_stalls["link" + suffix]));
        }
    return 0;
}
