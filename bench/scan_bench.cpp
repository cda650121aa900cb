// Scan throughput: instructions per second of the interpreter for three programs, next to the
// same logic written by hand, so the interpreter/native ratio can be read off.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>

#include "engine/scan.h"
#include "image/emu_plc.h"
#include "image/file_types.h"
#include "image/struct_dict.h"
#include "platform/clock/tick_clock.h"
#include "platform/ini/profile.h"
#include "tests/engine/ladder.h"

using enginetest::Ladder;

namespace {

constexpr int kWords = 64;  // B3 words the programs use

// An open station in run, with B3, T4, C5 and the program in file 2; a whole scan per tick.
class Station {
public:
    explicit Station(const Ladder& program) {
        platform::SetProfile(&m_ini);
        olvane::engine::InstallEngine();
        plc = std::make_unique<CEmuPlc>("C:\\BENCH.KWD(01)");
        plc->m_plctype.proctype = 27;
        AddFile(3, FT_BINARY, kWords);
        AddFile(4, FT_TIMER, 256);
        AddFile(5, FT_COUNTER, 256);
        plc->m_timerstamps.assign(256, 0);
        plc->BindStatusFile();
        FileTableEntry& e = plc->GetProgramFile(2);
        e.AllocData(static_cast<int32_t>(program.code.size()));
        std::copy(program.code.begin(), program.code.end(), e.Code());
        e.AllocRungs(static_cast<uint16_t>(program.rungs.size()));
        for (std::size_t i = 0; i < program.rungs.size(); ++i) e.m_rlist[i].startaddr = program.rungs[i];
        e.m_type = 1;
        plc->m_pfilecount = 2;
        plc->m_totalrungs = static_cast<int32_t>(program.rungs.size());
        if (!olvane::engine::CheckProgramFiles(*plc)) std::abort();
        plc->m_open = 1;
        plc->m_speed = 100000;
        plc->m_mode = MODE_RUN;
        olvane::engine::SetWatchdogOption(olvane::engine::WATCHDOG_DISABLE);
    }
    ~Station() {
        plc.reset();
        platform::SetProfile(nullptr);
    }
    uint16_t* B3() { return plc->GetDataFile(3).m_start.get(); }
    // One whole scan.
    void Scan() {
        do plc->OnTick();
        while (plc->m_scanning);
    }

    std::unique_ptr<CEmuPlc> plc;

private:
    void AddFile(int n, int32_t type, uint16_t elements) {
        FileTableEntry& f = plc->GetDataFile(static_cast<uint32_t>(n));
        f.AllocData(elements * CEmuPlc::WordsPerElement(type) * 2);
        f.m_type = type;
        f.m_esize = elements;
        plc->m_dfilecount = static_cast<uint16_t>(n);
    }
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
struct NativeTimers {
    std::array<uint16_t, 3 * 256> t{}, c{};
    std::array<uint16_t, 256> stamps{};
    void Scan(const uint16_t* b3, int rungs, uint16_t now) {
        for (int i = 0; i < rungs; ++i) {
            const bool in = (b3[i % kWords] >> (i % 16)) & 1;
            uint16_t* e = (i % 2 == 0 ? t.data() : c.data()) + 3 * (i / 2);
            if (i % 2 == 0) {
                if (!in) {
                    e[0] = 0, e[2] = 0;
                } else if (!(e[0] & 0x8000)) {
                    e[0] |= 0xC000, stamps[i / 2] = now;
                } else if (!(e[0] & 0x2000)) {
                    e[2] = static_cast<uint16_t>(e[2] + static_cast<uint16_t>(now - stamps[i / 2]));
                    stamps[i / 2] = now;
                    if (e[2] >= e[1]) e[2] = e[1], e[0] = static_cast<uint16_t>((e[0] | 0x2000) & ~0x4000);
                }
            } else {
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

// The scan reads the tick count after every instruction. A clock that stands still costs only
// the call through the clock interface, which shows what the reading of the real clock adds.
void BM_BitLogicInterpretedStillClock(benchmark::State& state) {
    platform::FakeTickClock clock(1000);
    platform::SetTickClock(&clock);
    BM_BitLogicInterpreted(state);
    platform::SetTickClock(nullptr);
}

}  // namespace

BENCHMARK(BM_BitLogicInterpretedStillClock)->Arg(200);
BENCHMARK(BM_BitLogicInterpreted)->Arg(200);
BENCHMARK(BM_BitLogicNative)->Arg(200);
BENCHMARK(BM_TimersCountersInterpreted)->Arg(200);
BENCHMARK(BM_TimersCountersNative)->Arg(200);
// A long program of a few thousand rungs.
BENCHMARK(BM_BitLogicInterpreted)->Arg(4000);
BENCHMARK(BM_BitLogicNative)->Arg(4000);

BENCHMARK_MAIN();
