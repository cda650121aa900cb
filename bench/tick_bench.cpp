// Link round trips while the main window's service tick scans its stations: 32 busy stations
// against one (the reference), each of 20,000 rungs of bit logic built straight into the engine
// (no project files), the link thread and its lock as in the program, all on one core. A request should wait
// for one station's slice at most, so the p99 with 32 stations should stay near the one with one.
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

void BM_LinkWhileTicking(benchmark::State& state) {
    const int stations = int(state.range(0));
    platform::MemoryProfile ini;
    platform::SetProfile(&ini);
    shell::ShellContext ctx;
    ctx.platform = shell::PlatformFamily::WinNT;
    ctx.comServer = 0;
    EchoDispatcher dispatcher;
    ctx.dispatcher = &dispatcher;
    ctx.profile = &ini;
    auto window = std::make_unique<shell::CMainWindow>(std::move(ctx));
    window->Create();
    if (!window->HasLinkThread()) {
        state.SkipWithError("no link thread");
        return;
    }
    engine::InstallEngine();
    const Ladder program = BitLogic(kRungs);
    for (int i = 0; i < stations; ++i) {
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
        plc->m_mode = image::MODE_RUN;
    }
    engine::SetWatchdogOption(engine::WATCHDOG_DISABLE);
    auto timer = std::make_unique<olvbench::LinkTimer>("unix:" + g_dir + "/link");
    timer->Measure(true);
    for (auto _ : state) window->ServiceTick();
    timer->Measure(false);
    const auto [p99, max] = timer->Figures();
    timer.reset();  // its client goes before the link closes
    state.counters["link_p99_ms"] = p99;
    state.counters["link_max_ms"] = max;
    if (!g_best.count(stations) || p99 < g_best[stations].first) g_best[stations] = {p99, max};
    window->Destroy();
    window.reset();
    platform::SetProfile(nullptr);
}

BENCHMARK(BM_LinkWhileTicking)
    ->Arg(1)
    ->Arg(32)
    ->MinTime(0.5)
    ->Unit(benchmark::kMillisecond)
    ->Apply(olvbench::BestOf);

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
    QApplication app(argc, argv);
    olvbench::InitializeInterleaved(argc, argv);
    olvbench::BestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove_all(g_dir);
    if (g_best.count(1) && g_best.count(32) && g_best[1].first > 0)
        std::printf(
            "link p99 while ticking: %.3f ms with 32 stations of %d rungs, %.3f ms with one "
            "(32/1 = %.1fx); maximum %.3f ms against %.3f ms\n",
            g_best[32].first, kRungs, g_best[1].first, g_best[32].first / g_best[1].first, g_best[32].second,
            g_best[1].second);
    return 0;
}
