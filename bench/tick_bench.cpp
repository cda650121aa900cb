// Link round trips while the main window's service tick scans its stations: 32 busy stations
// against one (the reference), each of 20,000 rungs of bit logic built straight into the engine
// (no project files), the link thread and its lock as in the program, all on one core. A request should wait
// for one station's slice at most, so the p99 with 32 stations should stay near the one with one.
// Also the processor time of scans cut into the tick's slices (32 stations of 5,000 to 19,880
// rungs at the default speed, a fifth of each scan a tick, ticks 50 ms apart as the timer has
// them) against the same scans run whole: in the tick, and each station alone as the engine
// benchmarks run it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/best_of.h"
#include "bench/link_timer.h"
#include "engine/scan.h"
#include "image/emu_plc.h"
#include "platform/ini/profile.h"
#include "shell/main_window.h"
#include "tests/engine/ladder.h"
#include "tests/support/station_builder.h"

namespace {

using Clock = std::chrono::steady_clock;
using enginetest::Ladder;
using image::CEmuPlc;

constexpr int kRungs = 20000;
constexpr int32_t kDefaultSpeed = 40;  // a station's speed until its settings say otherwise
std::string g_dir;

Ladder BitLogic(int rungs) {
    Ladder l;
    auto bit = [&](uint8_t op, int n) { l.Op(op).Addr(image::FT_BINARY, 3, n / 16, -1, n % 16); };
    for (int i = 0; i < rungs; ++i) {
        l.Rung();
        bit(Ladder::kXic, i * 7 % 251);
        l.Op(Ladder::kBranch).Byte(0);
        bit(Ladder::kXic, i * 13 % 251);
        l.Op(Ladder::kBranchNext).Byte(0);
        bit(Ladder::kXio, i * 17 % 251);
        l.Op(Ladder::kBranchNext).Byte(3);
        bit(Ladder::kOte, 251 + i % 5);
        l.EndRung();
    }
    l.EndFile();
    return l;
}

// Answers every request at once; the lock wait is what is measured.
class EchoDispatcher : public shell::IRequestDispatcher {
public:
    void Dispatch(shell::PacketBuffer& p, CEmuPlc*) override {
        std::swap(p[4], p[6]);
        p[10] |= 0x40;
    }
};

std::map<int, std::pair<double, double>> g_best;  // stations -> best p99, its max

// The main window with its link and link thread, and stations of bit logic in run built straight
// into the engine; `scans` counts the scans its ticks end.
class TickingWindow {
public:
    // Station i gets rungs(i) rungs and `speed`.
    TickingWindow(int stations, int (*rungs)(int), int32_t speed) {
        platform::SetProfile(&m_ini);
        shell::ShellContext ctx;
        ctx.platform = shell::PlatformFamily::WinNT;
        ctx.comServer = 0;
        ctx.dispatcher = &m_dispatcher;
        ctx.profile = &m_ini;
        ctx.tick = [this](CEmuPlc& plc) {
            plc.OnTick();
            if (!plc.m_scanning) ++scans;
        };
        window = std::make_unique<shell::CMainWindow>(std::move(ctx));
        window->Create();
        if (!window->HasLinkThread()) return;
        engine::InstallEngine();
        std::map<int, Ladder> programs;
        for (int i = 0; i < stations; ++i) {
            const int n = rungs(i);
            if (!programs.count(n)) programs.emplace(n, BitLogic(n));
            const Ladder& program = programs.at(n);
            auto lock = window->StationLock();
            CEmuPlc* plc =
                window->Stations().Add("C:\\BENCH" + std::to_string(i) + ".KWD(" + std::to_string(i) + ")");
            olvtest::StationBuilder(*plc)
                .ProcType(27)
                .DataFile(3, image::FT_BINARY, 64)
                .StatusFile()
                .ProgramFile(2, program.code, program.rungs);
            if (!engine::CheckProgramFiles(*plc)) std::abort();
            plc->m_station = i;
            plc->m_open = 1;
            plc->m_speed = speed;
            plc->m_mode = image::MODE_RUN;
        }
        engine::SetWatchdogOption(engine::WATCHDOG_DISABLE);
    }
    ~TickingWindow() {
        window->Destroy();
        window.reset();
        platform::SetProfile(nullptr);
    }
    bool Ready() const { return window->HasLinkThread(); }
    // What the program's timer does every 50 ms.
    void Tick() {
        window->ServiceTick();
        window->UpdateCommandStates();
    }
    CEmuPlc& Station(int i) { return *window->Stations().GetAt(static_cast<size_t>(i)); }

    std::unique_ptr<shell::CMainWindow> window;
    long scans = 0;

private:
    platform::MemoryProfile m_ini;
    EchoDispatcher m_dispatcher;
};

int SameRungs(int) { return kRungs; }

void BM_LinkWhileTicking(benchmark::State& state) {
    TickingWindow w(int(state.range(0)), SameRungs, kDefaultSpeed);
    if (!w.Ready()) {
        state.SkipWithError("no link thread");
        return;
    }
    auto timer = std::make_unique<olvbench::LinkTimer>("unix:" + g_dir + "/link");
    timer->Measure(true);
    for (auto _ : state) w.window->ServiceTick();
    timer->Measure(false);
    const auto [p99, max] = timer->Figures();
    timer.reset();  // its client goes before the link closes
    state.counters["link_p99_ms"] = p99;
    state.counters["link_max_ms"] = max;
    // A repetition too short for a round trip measured nothing: it is no best.
    const int stations = int(state.range(0));
    if (p99 > 0 && (!g_best.count(stations) || p99 < g_best[stations].first)) g_best[stations] = {p99, max};
}

// --- sliced scans

constexpr int kSlicedStations = 32;
constexpr int32_t kWholeScan = 100000;  // one slice runs the whole scan
constexpr auto kTimerPeriod = std::chrono::milliseconds(50);

// 5,000 to 19,880 rungs, multiples of five, so that every station's scan takes as many slices.
int SlicedRungs(int station) { return 5000 + station * 480; }

// Ticks, 50 ms apart as the timer has them, until every station has ended one more scan. The
// waits are no processor time, but coming back from one is.
void ScanEachInTicks(TickingWindow& w) {
    const long until = w.scans + kSlicedStations;
    while (w.scans < until) {
        const auto next = Clock::now() + kTimerPeriod;
        w.Tick();
        std::this_thread::sleep_until(next);
    }
}

// Every iteration one scan of each station; the processor time is the sum over the stations.
void ScansInTicks(benchmark::State& state, int32_t speed) {
    TickingWindow w(kSlicedStations, SlicedRungs, speed);
    if (!w.Ready()) {
        state.SkipWithError("no link thread");
        return;
    }
    ScanEachInTicks(w);  // every stream built, every station at the start of a scan
    for (auto _ : state) ScanEachInTicks(w);
}

void BM_ScansSliced(benchmark::State& state) { ScansInTicks(state, kDefaultSpeed); }
void BM_ScansWhole(benchmark::State& state) { ScansInTicks(state, kWholeScan); }

// Each station's scan right after another of its own, back to back, as the engine alone has it.
void BM_ScansAlone(benchmark::State& state) {
    TickingWindow w(kSlicedStations, SlicedRungs, kWholeScan);
    const auto scan = [](CEmuPlc& plc) {
        do plc.OnTick();
        while (plc.m_scanning);
    };
    for (auto _ : state) {
        for (int i = 0; i < kSlicedStations; ++i) {
            state.PauseTiming();
            scan(w.Station(i));
            state.ResumeTiming();
            scan(w.Station(i));
        }
    }
}

// Keeps each benchmark's best processor time per iteration for the ratios.
class TimingReporter : public olvbench::BestReporter {
public:
    void OnBest(const Run& r) override { seconds[r.run_name.function_name] = r.GetAdjustedCPUTime(); }
    std::map<std::string, double> seconds;  // milliseconds
};

BENCHMARK(BM_LinkWhileTicking)
    ->Arg(1)
    ->Arg(32)
    ->MinTime(0.5)
    ->Unit(benchmark::kMillisecond)
    ->Apply(olvbench::BestOf);
// A sliced iteration waits out five or six timer periods.
BENCHMARK(BM_ScansSliced)->Iterations(2)->Unit(benchmark::kMillisecond)->Apply(olvbench::BestOf);
BENCHMARK(BM_ScansWhole)->Iterations(6)->Unit(benchmark::kMillisecond)->Apply(olvbench::BestOf);
BENCHMARK(BM_ScansAlone)->MinTime(0.2)->Unit(benchmark::kMillisecond)->Apply(olvbench::BestOf);

}  // namespace

int main(int argc, char** argv) {
    // The tick, the link thread and the client share one core, as on a small machine: there a
    // released lock goes back to the thread that released it unless it steps aside.
    olvbench::PinToOneCore();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char tmpl[] = "/tmp/tickbenchXXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    g_dir = tmpl;
    setenv("TESSALOC_LINK", ("unix:" + g_dir + "/link").c_str(), 1);
    setenv("OLVANE_CONFIG_DIR", g_dir.c_str(), 1);
    // The runtime folder too is the bench's own (0700, as mkdtemp makes it): Qt asks for one, and
    // the program's sockets go there rather than among the user's.
    setenv("XDG_RUNTIME_DIR", g_dir.c_str(), 1);
    QApplication app(argc, argv);
    olvbench::InitializeInterleaved(argc, argv);
    TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove_all(g_dir);
    if (g_best.count(1) && g_best.count(32) && g_best[1].first > 0)
        std::printf(
            "link p99 while ticking: %.3f ms with 32 stations of %d rungs, %.3f ms with one "
            "(32/1 = %.1fx); maximum %.3f ms against %.3f ms\n",
            g_best[32].first, kRungs, g_best[1].first, g_best[32].first / g_best[1].first, g_best[32].second,
            g_best[1].second);
    const auto& t = reporter.seconds;
    if (t.count("BM_ScansSliced") && t.count("BM_ScansWhole") && t.count("BM_ScansAlone") &&
        t.at("BM_ScansWhole") > 0 && t.at("BM_ScansAlone") > 0)
        std::printf(
            "sliced/whole = %.2fx, sliced/alone = %.2fx (processor time of one scan of each of %d stations "
            "of 5,000-19,880 rungs: %.2f ms in slices, %.2f ms whole in the tick, %.2f ms whole each "
            "alone)\n",
            t.at("BM_ScansSliced") / t.at("BM_ScansWhole"), t.at("BM_ScansSliced") / t.at("BM_ScansAlone"),
            kSlicedStations, t.at("BM_ScansSliced"), t.at("BM_ScansWhole"), t.at("BM_ScansAlone"));
    return 0;
}
