// Scan throughput: instructions per second of the interpreter for three programs, next to the
// same logic written by hand, so the interpreter/native ratio can be read off.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/best_of.h"
#include "engine/opcode_info.h"
#include "engine/scan.h"
#include "image/emu_plc.h"
#include "image/file_types.h"
#include "image/struct_dict.h"
#include "platform/clock/tick_clock.h"
#include "platform/ini/profile.h"
#include "tests/engine/ladder.h"
#include "tests/support/station_builder.h"

using namespace image;

using enginetest::Ladder;

namespace {

constexpr int kWords = 64;  // B3 words the programs use

// An open station in run, with B3, T4, C5 and the program in file 2; a whole scan per tick.
class Station {
public:
    explicit Station(const Ladder& program) {
        platform::SetProfile(&m_ini);
        engine::InstallEngine();
        plc = olvtest::StationBuilder("C:\\BENCH.KWD(01)")
                  .ProcType(27)
                  .DataFile(3, FT_BINARY, kWords)
                  .DataFile(4, FT_TIMER, 256)
                  .DataFile(5, FT_COUNTER, 256)
                  .DataFile(6, FT_CONTROL, 1)
                  .DataFile(7, FT_INTEGER, kWords)
                  .TimerStamps(256)
                  .StatusFile()
                  .ProgramFile(2, program.code, program.rungs)
                  .Build();
        if (!plc) std::abort();
        if (!engine::CheckProgramFiles(*plc)) std::abort();
        plc->m_open = 1;
        plc->m_speed = 100000;
        plc->m_mode = MODE_RUN;
        engine::SetWatchdogOption(engine::WATCHDOG_DISABLE);
    }
    ~Station() {
        plc.reset();
        platform::SetProfile(nullptr);
    }
    uint16_t* B3() { return plc->GetDataFile(3).m_start.get(); }
    uint16_t* N7() { return plc->GetDataFile(7).m_start.get(); }
    // One whole scan.
    void Scan() {
        do plc->OnTick();
        while (plc->m_scanning);
    }

    std::unique_ptr<CEmuPlc> plc;

private:
    platform::MemoryProfile m_ini;
    CStructHolder m_dict;  // the structure dictionary the program keeps current while it runs
};

// --- bit logic: XIC a [XIC b | XIO c] OTE d, 8 instructions a rung ---

struct BitRung {
    uint8_t a, b, c, d;  // bit numbers 0-1023 in B3
};

BitRung BitRungAt(int i) {
    return {static_cast<uint8_t>(i * 7 % 251), static_cast<uint8_t>(i * 13 % 251),
            static_cast<uint8_t>(i * 17 % 251), static_cast<uint8_t>(251 + i % 5)};
}

constexpr int kBitInstructionsPerRung = 8;

Ladder BitLogic(int rungs) {
    Ladder l;
    auto bit = [&](uint8_t op, int n) { l.Op(op).Addr(FT_BINARY, 3, n / 16, -1, n % 16); };
    for (int i = 0; i < rungs; ++i) {
        const BitRung r = BitRungAt(i);
        l.Rung();
        bit(Ladder::kXic, r.a);
        l.Op(Ladder::kBranch).Byte(0);
        bit(Ladder::kXic, r.b);
        l.Op(Ladder::kBranchNext).Byte(0);
        bit(Ladder::kXio, r.c);
        l.Op(Ladder::kBranchNext).Byte(3);
        bit(Ladder::kOte, r.d);
        l.EndRung();
    }
    l.EndFile();
    return l;
}

void NativeBitLogic(uint16_t* b3, int rungs) {
    auto get = [b3](int n) { return (b3[n / 16] >> (n % 16)) & 1; };
    for (int i = 0; i < rungs; ++i) {
        const BitRung r = BitRungAt(i);
        const int start = get(r.a);
        const int leg1 = start & get(r.b);
        const int leg2 = start & (get(r.c) ^ 1);
        const int out = (leg1 | leg2) & start;
        const uint16_t mask = static_cast<uint16_t>(1u << (r.d % 16));
        b3[r.d / 16] = static_cast<uint16_t>(out ? b3[r.d / 16] | mask : b3[r.d / 16] & ~mask);
    }
}

// The same, with every word address and mask worked out once before the scans.
struct NativeBitLogicOnce {
    struct Rung {
        const uint16_t *a, *b, *c;
        uint16_t ma, mb, mc, md;
        uint16_t* d;
    };
    std::vector<Rung> rungs;
    NativeBitLogicOnce(uint16_t* b3, int count) {
        for (int i = 0; i < count; ++i) {
            const BitRung r = BitRungAt(i);
            auto mask = [](int n) { return static_cast<uint16_t>(1u << (n % 16)); };
            rungs.push_back({b3 + r.a / 16, b3 + r.b / 16, b3 + r.c / 16, mask(r.a), mask(r.b), mask(r.c),
                             mask(r.d), b3 + r.d / 16});
        }
    }
    void Scan() {
        for (const Rung& r : rungs) {
            const bool start = (*r.a & r.ma) != 0;
            const bool out = start && ((*r.b & r.mb) != 0 || (*r.c & r.mc) == 0);
            *r.d = static_cast<uint16_t>(out ? *r.d | r.md : *r.d & ~r.md);
        }
    }
};

void SeedBits(uint16_t* b3) {
    for (int w = 0; w < kWords; ++w) b3[w] = static_cast<uint16_t>(0x9E37u * (w + 1));
}

void RunInterpreter(benchmark::State& state, const Ladder& program, int instructionsPerScan) {
    Station st(program);
    SeedBits(st.B3());
    for (auto _ : state) st.Scan();
    state.SetItemsProcessed(state.iterations() * instructionsPerScan);
}

void BM_BitLogicInterpreted(benchmark::State& state) {
    const int rungs = static_cast<int>(state.range(0));
    RunInterpreter(state, BitLogic(rungs), rungs * kBitInstructionsPerRung);
}

void BM_BitLogicNative(benchmark::State& state) {
    const int rungs = static_cast<int>(state.range(0));
    std::array<uint16_t, kWords> b3{};
    SeedBits(b3.data());
    for (auto _ : state) {
        NativeBitLogic(b3.data(), rungs);
        benchmark::DoNotOptimize(b3.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * rungs * kBitInstructionsPerRung);
}

void BM_BitLogicNativeOnce(benchmark::State& state) {
    const int rungs = static_cast<int>(state.range(0));
    std::array<uint16_t, kWords> b3{};
    SeedBits(b3.data());
    NativeBitLogicOnce n(b3.data(), rungs);
    for (auto _ : state) {
        n.Scan();
        benchmark::DoNotOptimize(b3.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * rungs * kBitInstructionsPerRung);
}

// --- timers and counters: XIC a TON T4:i / XIC b CTU C5:i, 3 instructions a rung ---

constexpr int kTimerInstructionsPerRung = 3;

Ladder TimersCounters(int rungs) {
    Ladder l;
    for (int i = 0; i < rungs; ++i) {
        l.Rung().OnBit(Ladder::kXic, 3, i % kWords, i % 16);
        if (i % 2 == 0)
            l.OnElement(Ladder::kTon, FT_TIMER, 4, i / 2);
        else
            l.OnElement(Ladder::kCtu, FT_COUNTER, 5, i / 2);
        l.EndRung();
    }
    l.EndFile();
    return l;
}

// The same on-delay and count-up rules, by hand.
void NativeTimer(uint16_t* e, uint16_t& stamp, bool in, uint16_t now) {
    if (!in) {
        e[0] = 0, e[2] = 0;
    } else if (!(e[0] & 0x8000)) {
        e[0] |= 0xC000, stamp = now;
    } else if (!(e[0] & 0x2000)) {
        e[2] = static_cast<uint16_t>(e[2] + static_cast<uint16_t>(now - stamp));
        stamp = now;
        if (e[2] >= e[1]) e[2] = e[1], e[0] = static_cast<uint16_t>((e[0] | 0x2000) & ~0x4000);
    }
}
void NativeCounter(uint16_t* e, bool in) {
    if (!in) {
        e[0] &= 0x7FFF;
    } else if (!(e[0] & 0x8000)) {
        e[0] |= 0x8000;
        e[2] = static_cast<uint16_t>(e[2] + 1);
    }
    if (static_cast<int16_t>(e[2]) >= static_cast<int16_t>(e[1]))
        e[0] |= 0x2000;
    else
        e[0] &= static_cast<uint16_t>(~0x2000);
}

struct NativeTimers {
    std::array<uint16_t, 3 * 256> t{}, c{};
    std::array<uint16_t, 256> stamps{};
    void Scan(const uint16_t* b3, int rungs, uint16_t now) {
        for (int i = 0; i < rungs; ++i) {
            const bool in = (b3[i % kWords] >> (i % 16)) & 1;
            uint16_t* e = (i % 2 == 0 ? t.data() : c.data()) + 3 * (i / 2);
            if (i % 2 == 0)
                NativeTimer(e, stamps[i / 2], in, now);
            else
                NativeCounter(e, in);
        }
    }
};

// The same, with the addresses worked out once.
struct NativeTimersOnce {
    struct Rung {
        const uint16_t* in;
        uint16_t mask;
        uint16_t* e;
        uint16_t* stamp;  // null for a counter
    };
    std::array<uint16_t, 3 * 256> t{}, c{};
    std::array<uint16_t, 256> stamps{};
    std::vector<Rung> list;
    NativeTimersOnce(const uint16_t* b3, int rungs) {
        for (int i = 0; i < rungs; ++i)
            list.push_back({b3 + i % kWords, static_cast<uint16_t>(1u << (i % 16)),
                            (i % 2 == 0 ? t.data() : c.data()) + 3 * (i / 2),
                            i % 2 == 0 ? &stamps[i / 2] : nullptr});
    }
    void Scan(uint16_t now) {
        for (const Rung& r : list) {
            const bool in = (*r.in & r.mask) != 0;
            if (r.stamp)
                NativeTimer(r.e, *r.stamp, in, now);
            else
                NativeCounter(r.e, in);
        }
    }
};

void BM_TimersCountersInterpreted(benchmark::State& state) {
    const int rungs = static_cast<int>(state.range(0));
    RunInterpreter(state, TimersCounters(rungs), rungs * kTimerInstructionsPerRung);
}

void BM_TimersCountersNative(benchmark::State& state) {
    const int rungs = static_cast<int>(state.range(0));
    std::array<uint16_t, kWords> b3{};
    SeedBits(b3.data());
    NativeTimers n;
    uint16_t now = 0;
    for (auto _ : state) {
        n.Scan(b3.data(), rungs, now++);
        benchmark::DoNotOptimize(n.t.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * rungs * kTimerInstructionsPerRung);
}

void BM_TimersCountersNativeOnce(benchmark::State& state) {
    const int rungs = static_cast<int>(state.range(0));
    std::array<uint16_t, kWords> b3{};
    SeedBits(b3.data());
    NativeTimersOnce n(b3.data(), rungs);
    uint16_t now = 0;
    for (auto _ : state) {
        n.Scan(now++);
        benchmark::DoNotOptimize(n.t.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * rungs * kTimerInstructionsPerRung);
}

// --- a long mixed program: bit, timer, counter, compare, move and math rungs in turn ---
//   0  XIC B3 a  XIO B3 b  OTE B3 d      3  LES N7:s N7:t  OTE B3 d
//   1  XIC B3 a  TON T4:i                 4  MOV N7:s N7:x
//   2  XIC B3 a  CTU C5:i                 5  ADD N7:s N7:t N7:x
// Sources N7:0-31 hold small numbers that are never written; results go to N7:32-63.

constexpr int kMixedKinds = 6;
constexpr int kMixedInstructions[kMixedKinds] = {4, 3, 3, 3, 2, 2};  // end of rung included

int MixedInstructions(int rungs) {
    int n = 0;
    for (int i = 0; i < rungs; ++i) n += kMixedInstructions[i % kMixedKinds];
    return n;
}

uint8_t Opcode(const char* name) { return *engine::OpcodeByName(name); }

Ladder Mixed(int rungs) {
    Ladder l;
    const uint8_t les = Opcode("Less"), mov = Opcode("Move"), add = Opcode("Add");
    auto n7 = [&](int e) { l.Addr(FT_INTEGER, 7, e); };
    for (int i = 0; i < rungs; ++i) {
        const BitRung r = BitRungAt(i);
        const int src = i % 32, src2 = (i * 7 + 3) % 32, dst = 32 + i % 32;
        l.Rung();
        switch (i % kMixedKinds) {
            case 0:
                l.OnBit(Ladder::kXic, 3, r.a / 16, r.a % 16).OnBit(Ladder::kXio, 3, r.b / 16, r.b % 16);
                l.OnBit(Ladder::kOte, 3, r.d / 16, r.d % 16);
                break;
            case 1:
                l.OnBit(Ladder::kXic, 3, r.a / 16, r.a % 16)
                    .OnElement(Ladder::kTon, FT_TIMER, 4, (i / 6) % 256);
                break;
            case 2:
                l.OnBit(Ladder::kXic, 3, r.a / 16, r.a % 16)
                    .OnElement(Ladder::kCtu, FT_COUNTER, 5, (i / 6) % 256);
                break;
            case 3:
                l.Op(les), n7(src), n7(src2);
                l.OnBit(Ladder::kOte, 3, r.d / 16, r.d % 16);
                break;
            case 4:
                l.Op(mov), n7(src), n7(dst);
                break;
            case 5:
                l.Op(add), n7(src), n7(src2), n7(dst);
                break;
        }
        l.EndRung();
    }
    l.EndFile();
    return l;
}

void SeedNumbers(uint16_t* n7) {
    for (int w = 0; w < 32; ++w) n7[w] = static_cast<uint16_t>((w * 37) % 101);
}

// The same rules by hand, addresses worked out once; MOV and ADD keep the zero and sign flags
// in S:0 as the instructions do.
struct NativeMixedOnce {
    struct Rung {
        int kind;
        const uint16_t *a, *b;
        uint16_t ma, mb, md;
        uint16_t* d;
        uint16_t* e;
        uint16_t* stamp;
    };
    std::array<uint16_t, kWords> b3{}, n7{};
    std::array<uint16_t, 3 * 256> t{}, c{};
    std::array<uint16_t, 256> stamps{};
    uint16_t s0 = 0;
    std::vector<Rung> list;
    explicit NativeMixedOnce(int rungs) {
        SeedBits(b3.data());
        SeedNumbers(n7.data());
        auto mask = [](int n) { return static_cast<uint16_t>(1u << (n % 16)); };
        for (int i = 0; i < rungs; ++i) {
            const BitRung r = BitRungAt(i);
            const int src = i % 32, src2 = (i * 7 + 3) % 32, dst = 32 + i % 32;
            Rung g{i % kMixedKinds,
                   b3.data() + r.a / 16,
                   b3.data() + r.b / 16,
                   mask(r.a),
                   mask(r.b),
                   mask(r.d),
                   b3.data() + r.d / 16,
                   nullptr,
                   nullptr};
            if (g.kind == 1) g.e = t.data() + 3 * ((i / 6) % 256), g.stamp = &stamps[(i / 6) % 256];
            if (g.kind == 2) g.e = c.data() + 3 * ((i / 6) % 256);
            if (g.kind >= 3) g.a = n7.data() + src, g.b = n7.data() + src2, g.e = n7.data() + dst;
            list.push_back(g);
        }
    }
    void Flags(int32_t v) {
        s0 = static_cast<uint16_t>((s0 & ~0x000Fu) | (v == 0 ? 4 : 0) | (v < 0 ? 8 : 0));
    }
    void Scan(uint16_t now) {
        for (const Rung& r : list) {
            switch (r.kind) {
                case 0: {
                    const bool out = (*r.a & r.ma) && !(*r.b & r.mb);
                    *r.d = static_cast<uint16_t>(out ? *r.d | r.md : *r.d & ~r.md);
                    break;
                }
                case 1:
                    NativeTimer(r.e, *r.stamp, (*r.a & r.ma) != 0, now);
                    break;
                case 2:
                    NativeCounter(r.e, (*r.a & r.ma) != 0);
                    break;
                case 3: {
                    const bool out = static_cast<int16_t>(*r.a) < static_cast<int16_t>(*r.b);
                    *r.d = static_cast<uint16_t>(out ? *r.d | r.md : *r.d & ~r.md);
                    break;
                }
                case 4:
                    *r.e = *r.a;
                    Flags(static_cast<int16_t>(*r.e));
                    break;
                case 5: {
                    const int32_t v = static_cast<int16_t>(*r.a) + static_cast<int16_t>(*r.b);
                    const int32_t fit = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
                    *r.e = static_cast<uint16_t>(fit);
                    Flags(fit);
                    if (fit != v) s0 |= 2;
                    break;
                }
            }
        }
    }
};

void BM_MixedInterpreted(benchmark::State& state) {
    const int rungs = static_cast<int>(state.range(0));
    Station st(Mixed(rungs));
    SeedBits(st.B3());
    SeedNumbers(st.N7());
    for (auto _ : state) st.Scan();
    state.SetItemsProcessed(state.iterations() * MixedInstructions(rungs));
}

void BM_MixedNativeOnce(benchmark::State& state) {
    const int rungs = static_cast<int>(state.range(0));
    NativeMixedOnce n(rungs);
    uint16_t now = 0;
    for (auto _ : state) {
        n.Scan(now++);
        benchmark::DoNotOptimize(n.b3.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * MixedInstructions(rungs));
}

// Keeps the best CPU time of every benchmark's repetitions, to print the interpreted/native
// ratios after the table.
class RatioReporter : public olvbench::BestReporter {
public:
    void OnBest(const Run& r) override {
        cpu[r.run_name.function_name + "/" + r.run_name.args] = r.GetAdjustedCPUTime();
    }
    void PrintRatio(const char* label, const std::string& interpreted, const std::string& native) const {
        const auto i = cpu.find(interpreted), n = cpu.find(native);
        if (i == cpu.end() || n == cpu.end() || n->second <= 0) return;
        std::printf("%-40s interpreted/native = %.1fx\n", label, i->second / n->second);
    }
    std::map<std::string, double> cpu;
};

// A clock that stands still costs only the call through the clock interface, which shows what
// the readings of the real clock add.
void BM_BitLogicInterpretedStillClock(benchmark::State& state) {
    platform::FakeTickClock clock(1000);
    platform::SetTickClock(&clock);
    BM_BitLogicInterpreted(state);
    platform::SetTickClock(nullptr);
}

}  // namespace

// Each benchmark runs in repetitions interleaved at random with the others' (see main); the
// best repetition counts.
#define OLVANE_SCAN_BENCH(fn, rungs) BENCHMARK(fn)->Arg(rungs)->MinTime(0.1)->Apply(olvbench::BestOf)

OLVANE_SCAN_BENCH(BM_BitLogicInterpretedStillClock, 200);
OLVANE_SCAN_BENCH(BM_BitLogicInterpreted, 200);
OLVANE_SCAN_BENCH(BM_BitLogicNative, 200);
OLVANE_SCAN_BENCH(BM_BitLogicNativeOnce, 200);
OLVANE_SCAN_BENCH(BM_TimersCountersInterpreted, 200);
OLVANE_SCAN_BENCH(BM_TimersCountersNative, 200);
OLVANE_SCAN_BENCH(BM_TimersCountersNativeOnce, 200);
// A long program of a few thousand rungs.
OLVANE_SCAN_BENCH(BM_BitLogicInterpreted, 4000);
OLVANE_SCAN_BENCH(BM_BitLogicNative, 4000);
OLVANE_SCAN_BENCH(BM_BitLogicNativeOnce, 4000);
OLVANE_SCAN_BENCH(BM_MixedInterpreted, 3000);
OLVANE_SCAN_BENCH(BM_MixedNativeOnce, 3000);

// Ratios against the native forms with addresses worked out once (the best CPU time of each, so
// that other work on the machine counts less).
int main(int argc, char** argv) {
    olvbench::InitializeInterleaved(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("bit logic, 200 rungs:", "BM_BitLogicInterpreted/200", "BM_BitLogicNativeOnce/200");
    reporter.PrintRatio("timers and counters, 200 rungs:", "BM_TimersCountersInterpreted/200",
                        "BM_TimersCountersNativeOnce/200");
    reporter.PrintRatio("bit logic, 4000 rungs:", "BM_BitLogicInterpreted/4000",
                        "BM_BitLogicNativeOnce/4000");
    reporter.PrintRatio("mixed, 3000 rungs:", "BM_MixedInterpreted/3000", "BM_MixedNativeOnce/3000");
    benchmark::Shutdown();
    return 0;
}
