// A mode change advised over DDE to a full server, through the Qt event loop as in the program,
// while a link thread answers requests under the same station lock. 1,000 clients connect: the
// first 256 (the cap) advise the item, the others are turned away. Figures: the time until every
// conversation has its ADVISE line, next to the same advise to one conversation (the reference:
// 256/1 shows whether the cost grows with the conversations more than in proportion), and the
// link's round trips meanwhile, next to the targets (1 s for the delivery, 10 ms for the link).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/best_of.h"
#include "bench/link_timer.h"
#include "comm/dde_server.h"
#include "platform/dde/dde.h"
#include "shell/dde_glue.h"
#include "tessaloc/link_client.h"
#include "tessaloc/tessaloc.h"
#include "tests/support/captured_stderr.h"

namespace {

namespace pd = platform::dde;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 1000;
constexpr const char* kService = "OlvBench";
constexpr const char* kTopic = "BENCH.05";

std::recursive_mutex g_stationLock;  // the program's station lock
std::string g_mode = "Run";          // what the item "Mode" reads, under the lock
std::string g_dir;

// Runs the Qt event loop on this thread until `done` holds; other threads wake it with Wake().
template <class Done>
void RunLoopUntil(Done done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
void Wake() {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
}

// Counts the ADVISE lines that reach the clients, on a thread of its own.
class AdviseReader {
public:
    explicit AdviseReader(std::vector<std::unique_ptr<pd::ClientConnection>>& clients) : m_clients(clients) {
        m_thread = std::thread([this] { Run(); });
    }
    ~AdviseReader() {
        m_stop = true;
        m_thread.join();
    }
    std::atomic<int> advises{0};
    std::atomic<int> expected{-1};  // wake the loop when advises reaches it

private:
    void Run() {
        std::vector<pollfd> fds;
        for (auto& c : m_clients) fds.push_back({c->Fd(), POLLIN, 0});
        while (!m_stop) {
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                std::string line;
                while (m_clients[i]->ReadLine(line, 0))
                    if (line.rfind("ADVISE ", 0) == 0 && ++advises == expected) Wake();
            }
        }
    }
    std::vector<std::unique_ptr<pd::ClientConnection>>& m_clients;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The link side: a link thread answering under the station lock, and a client timing round trips.
class LinkLoad {
public:
    LinkLoad() {
        setenv("TESSALOC_LINK", ("unix:" + g_dir + "/link").c_str(), 1);
        if (!TessalocOpenLink(nullptr)) std::abort();
        m_server = std::thread([this] {
            tessaloc::PacketBytes p{};
            while (!m_stop) {
                if (!TessalocGetRequest(p.data())) continue;
                std::lock_guard lock(g_stationLock);
                std::swap(p[4], p[6]);
                p[10] |= 0x40;
                TessalocSendReply(p.data());
            }
        });
        timer = std::make_unique<olvbench::LinkTimer>("unix:" + g_dir + "/link");
    }
    ~LinkLoad() {
        timer.reset();
        m_stop = true;
        TessalocWakeRequest();
        m_server.join();
        TessalocCloseLink();
    }
    std::unique_ptr<olvbench::LinkTimer> timer;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_server;
};

struct Setup {
    std::vector<std::unique_ptr<pd::ClientConnection>> advising;  // the conversations served
    int refused = 0;                                              // ERR too many conversations
    int other = 0;                                                // anything else
};

Setup* g_setup = nullptr;
AdviseReader* g_reader = nullptr;
LinkLoad* g_link = nullptr;
std::vector<std::pair<double, double>> g_linkFigures[2];  // per benchmark: p99, max
double g_deliveryMs[2] = {0, 0};                          // best time per benchmark

// Connects the clients from a thread of their own while the loop serves them.
void Connect(Setup& s) {
    std::atomic<bool> done{false};
    std::thread clients([&] {
        const std::string path = pd::ServiceSocketPath(kService);
        for (int i = 0; i < kClients; ++i) {
            auto c = std::make_unique<pd::ClientConnection>();
            std::string error, line;
            if (!c->Open(path, &error)) std::abort();
            c->SendLine(std::string("CONNECT ") + kTopic);
            if (!c->ReadLine(line, 5000)) line = "<closed>";
            if (line == "ACK") {
                // The first conversation also advises the reference item.
                if (!c->SendLine("ADVSTART TEXT Mode") || !c->ReadLine(line, 5000) || line != "ACK")
                    std::abort();
                if (s.advising.empty() && (!c->SendLine("ADVSTART TEXT One") || !c->ReadLine(line, 5000)))
                    std::abort();
                s.advising.push_back(std::move(c));
            } else if (line == "ERR too many conversations") {
                ++s.refused;
            } else {
                ++s.other;
            }
        }
        done = true;
        Wake();
    });
    RunLoopUntil([&] { return done.load(); });
    clients.join();
}

// The service's notes that it is full in what it wrote to stderr: counted and left out; the rest is
// written on to stderr.
int TakeFullNotes(const std::string& said) {
    const std::string note = std::string("DDE service ") + kService + ": ";
    int notes = 0;
    std::string rest;
    for (size_t at = 0; at < said.size();) {
        const size_t stop = std::min(said.find('\n', at), said.size());
        const std::string line = said.substr(at, stop - at);
        if (line.rfind(note, 0) == 0 && line.find("further connections are refused") != std::string::npos)
            ++notes;
        else
            rest += said.substr(at, stop + 1 - at);
        at = stop + 1;
    }
    std::fputs(rest.c_str(), stderr);
    return notes;
}

// One mode change, advised under the station lock as the station does, then the loop runs until
// every hot link on the item has its line.
void ModeChange(benchmark::State& state, const char* item, int index) {
    const int conversations = item == std::string("Mode") ? int(g_setup->advising.size()) : 1;
    g_link->timer->Measure(true);
    double best = 1e9;
    for (auto _ : state) {
        const int target = g_reader->advises + conversations;
        g_reader->expected = target;
        const auto start = Clock::now();
        {
            std::lock_guard lock(g_stationLock);
            g_mode = g_mode == "Run" ? "Halt" : "Run";
            comm::DdePostAdvise(comm::DdeFindItem(kTopic, item));
        }
        RunLoopUntil([&] { return g_reader->advises >= target; });
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        best = std::min(best, ms);
        state.SetIterationTime(ms / 1000);
    }
    g_link->timer->Measure(false);
    const auto [p99, max] = g_link->timer->Figures();
    state.counters["link_p99_ms"] = p99;
    state.counters["link_max_ms"] = max;
    if (max > 0) g_linkFigures[index].emplace_back(p99, max);  // none when too short for a round trip
    if (g_deliveryMs[index] == 0 || best < g_deliveryMs[index]) g_deliveryMs[index] = best;
}

void BM_ModeToAllConversations(benchmark::State& state) { ModeChange(state, "Mode", 0); }
void BM_ModeToOneConversation(benchmark::State& state) { ModeChange(state, "One", 1); }

BENCHMARK(BM_ModeToAllConversations)->UseManualTime()->Iterations(20)->Apply(olvbench::BestOf);
BENCHMARK(BM_ModeToOneConversation)->UseManualTime()->Iterations(20)->Apply(olvbench::BestOf);

pd::HDDEDATA ReadUnderLock(uint32_t, pd::HSZ, pd::HSZ) {
    std::lock_guard lock(g_stationLock);
    return comm::DdeTextData(g_mode);
}

}  // namespace

int main(int argc, char** argv) {
    // Every client is a descriptor here as well as in the server.
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    char tmpl[] = "/tmp/ddebenchXXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    g_dir = tmpl;
    setenv("XDG_RUNTIME_DIR", g_dir.c_str(), 1);
    QCoreApplication app(argc, argv);
    shell::QtDdeWatcher watcher;
    comm::SetDdeWatcher(&watcher);
    std::string error;
    if (!comm::DdeInit(kService, nullptr, &error)) {
        std::fprintf(stderr, "no DDE service: %s\n", error.c_str());
        return 1;
    }
    for (const char* item : {"Mode", "One"})
        comm::DdeAddItem(kTopic, item, {pd::CF_TEXT}, ReadUnderLock, nullptr);
    int rc = 0;
    {
        Setup setup;
        // The service says once on stderr that it is full, which is what the bench makes it: that
        // note is counted here, and whatever else it says goes on to stderr.
        olvtest::CaptureStderr();
        Connect(setup);
        const int fullNotes = TakeFullNotes(olvtest::GetCapturedStderr());
        std::printf(
            "%d clients: %zu conversations served and advising, %d turned away with "
            "\"ERR too many conversations\", %d other answers; the service said it was full %d time(s)\n",
            kClients, setup.advising.size(), setup.refused, setup.other, fullNotes);
        LinkLoad link;
        AdviseReader reader(setup.advising);
        g_setup = &setup;
        g_link = &link;
        g_reader = &reader;
        olvbench::InitializeInterleaved(argc, argv);
        olvbench::BestReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        // The best repetition of each, as for the times: a busy machine moves it least.
        for (int i = 0; i < 2; ++i) {
            auto& figures = g_linkFigures[i];
            if (figures.empty()) continue;
            const auto best = *std::min_element(figures.begin(), figures.end());
            std::printf(
                "link round trips while advising %s: p99 %.3f ms, maximum %.3f ms (%.2fx the 10 ms "
                "target)\n",
                i == 0 ? "all" : "one", best.first, best.second, best.second / 10);
        }
        if (g_deliveryMs[0] > 0 && g_deliveryMs[1] > 0)
            std::printf(
                "mode change delivered to %zu conversations in %.2f ms (%.4fx the 1 s target), to one "
                "in %.3f ms (all/one = %.0fx for %zux the conversations)\n",
                setup.advising.size(), g_deliveryMs[0], g_deliveryMs[0] / 1000, g_deliveryMs[1],
                g_deliveryMs[0] / g_deliveryMs[1], setup.advising.size());
        g_setup = nullptr;
        g_link = nullptr;
        g_reader = nullptr;
        if (setup.advising.size() != pd::kMaxConversations) rc = 1;
    }
    comm::DdeUninit();
    comm::SetDdeWatcher(nullptr);
    std::filesystem::remove_all(g_dir);
    return rc;
}
