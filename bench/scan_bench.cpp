// Scan throughput: instructions per second of the interpreter for three programs, next to the
// same logic written by hand, so the interpreter/native ratio can be read off.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/best_of.h"
#include "engine/opcode_info.h"
#include "engine/scan.h"
#include "image/address.h"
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

constexpr int kWords = 64;       // B3 words the programs use
constexpr int kControls = 128;   // elements of each control file (R6, R10, R11)
constexpr int kFileWords = 256;  // N9 words

// An open station in run, with B3, T4, C5 and the program in file 2; a whole scan per tick.
class Station {
public:
    explicit Station(const Ladder& program, const Ladder* subroutine = nullptr) {
        platform::SetProfile(&m_ini);
        engine::InstallEngine();
        olvtest::StationBuilder b("C:\\BENCH.KWD(01)");
        b.ProcType(27)
            .DataFile(3, FT_BINARY, kWords)
            .DataFile(4, FT_TIMER, 256)
            .DataFile(5, FT_COUNTER, 256)
            .DataFile(6, FT_CONTROL, kControls)
            .DataFile(10, FT_CONTROL, kControls)
            .DataFile(11, FT_CONTROL, kControls)
            .DataFile(7, FT_INTEGER, kWords)
            .DataFile(9, FT_INTEGER, kFileWords)
            .TimerStamps(256)
            .StatusFile()
            .ProgramFile(2, program.code, program.rungs);
        if (subroutine) b.ProgramFile(3, subroutine->code, subroutine->rungs);
        plc = b.Build();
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
    uint16_t* R(int file) { return plc->GetDataFile(static_cast<uint32_t>(file)).m_start.get(); }
    uint16_t* N9() { return plc->GetDataFile(9).m_start.get(); }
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

// Each rung's inputs a, b and c are taken modulo 251, so they fall in bits 0-250, and its output d
// falls in 251-255 (B3:15/11 to B3:15/15), so no rung reads a bit that any rung writes. For
// example, i = 1 gives a = 7, b = 13, c = 17 and d = 252: B3:0/7, B3:0/13, B3:1/1 and B3:15/12.
BitRung BitRungAt(int i) {
    return {static_cast<uint8_t>(i * 7 % 251), static_cast<uint8_t>(i * 13 % 251),
            static_cast<uint8_t>(i * 17 % 251), static_cast<uint8_t>(251 + i % 5)};
}

// BitLogic emits seven instructions a rung (XIC, the branch start, XIC, two branch-next markers,
// XIO and OTE), and the end of rung makes the eighth.
constexpr int kBitInstructionsPerRung = 8;

Ladder BitLogic(int rungs) {
    Ladder l;
    // Appends one opcode with its B3 bit operand: word n / 16, bit n % 16.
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
    // Closes the program after the last rung, as every Ladder built here does.
    l.EndFile();
    return l;
}

// Works each rung's bit addresses out again on every scan, as the interpreter decodes them. The
// rung sets d to a AND (b OR NOT c); for example, a = 1, b = 0 and c = 0 give leg2 = 1, so d is
// set.
void NativeBitLogic(uint16_t* b3, int rungs) {
    auto get = [b3](int n) { return (b3[n / 16] >> (n % 16)) & 1; };
    for (int i = 0; i < rungs; ++i) {
        const BitRung r = BitRungAt(i);
        const int start = get(r.a);
        const int leg1 = start & get(r.b);
        const int leg2 = start & (get(r.c) ^ 1);
        const int out = (leg1 | leg2) & start;
        // Builds the one-bit mask for d's place in its word, so that OTE sets or clears only that
        // bit and leaves the word's other fifteen alone.
        const uint16_t mask = static_cast<uint16_t>(1u << (r.d % 16));
        b3[r.d / 16] = static_cast<uint16_t>(out ? b3[r.d / 16] | mask : b3[r.d / 16] & ~mask);
    }
}

// The same, with every word address and mask worked out once before the scans.
struct NativeBitLogicOnce {
    // The word pointers point into the caller's B3, so that array must outlive the object and stay
    // where it is.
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
            // The same result as NativeBitLogic: start AND (b OR NOT c).
            const bool out = start && ((*r.b & r.mb) != 0 || (*r.c & r.mc) == 0);
            *r.d = static_cast<uint16_t>(out ? *r.d | r.md : *r.d & ~r.md);
        }
    }
};

// The interpreter and every native form seed B3 through this one function, so they all start from
// the same bit pattern and take the same branches.
void SeedBits(uint16_t* b3) {
    for (int w = 0; w < kWords; ++w) b3[w] = static_cast<uint16_t>(0x9E37u * (w + 1));
}

// The station is built and seeded outside the timed loop, so each iteration times one whole scan.
// Items are counted as instructions, so the rate reads as instructions per second.
void RunInterpreter(benchmark::State& state, const Ladder& program, int instructionsPerScan) {
    Station st(program);
    SeedBits(st.B3());
    for (auto _ : state) st.Scan();
    state.SetItemsProcessed(state.iterations() * instructionsPerScan);
}

void BM_BitLogicInterpreted(benchmark::State& state) {
    // range(0) is the rung count given to Arg when the benchmark is registered.
    const int rungs = static_cast<int>(state.range(0));
    RunInterpreter(state, BitLogic(rungs), rungs * kBitInstructionsPerRung);
}

void BM_BitLogicNative(benchmark::State& state) {
    const int rungs = static_cast<int>(state.range(0));
    std::array<uint16_t, kWords> b3{};
    SeedBits(b3.data());
    for (auto _ : state) {
        NativeBitLogic(b3.data(), rungs);
        // DoNotOptimize and ClobberMemory keep the compiler from dropping the writes to b3 or
        // hoisting them out of the loop, since nothing else reads the array.
        benchmark::DoNotOptimize(b3.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * rungs * kBitInstructionsPerRung);
}

void BM_BitLogicNativeOnce(benchmark::State& state) {
    const int rungs = static_cast<int>(state.range(0));
    std::array<uint16_t, kWords> b3{};
    SeedBits(b3.data());
    // Worked out before the timed loop, so only the scans are measured.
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

// Rung i reads B3 word i % 64, bit i % 16. Even rungs drive TON T4:i/2 and odd rungs CTU C5:i/2,
// so 200 rungs use T4:0-99 and C5:0-99. Rung 5, for example, is XIC B3:5/5 with CTU C5:2. Each
// rung has three instructions, counting its end.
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
    // e[0] is the control word, e[1] the preset and e[2] the accumulator. A false rung clears the
    // control word and the accumulator.
    if (!in) {
        e[0] = 0, e[2] = 0;
    } else if (!(e[0] & 0x8000)) {
        e[0] |= 0xC000, stamp = now;
    } else if (!(e[0] & 0x2000)) {
        // The elapsed ticks are a 16-bit difference, so the sum survives a clock that wraps: stamp
        // 65535 and now 1 add 2.
        e[2] = static_cast<uint16_t>(e[2] + static_cast<uint16_t>(now - stamp));
        stamp = now;
        // Once the preset is reached, the accumulator is held at the preset, 0x2000 is set and
        // 0x4000 is cleared. Later true scans leave the element alone until the rung goes false.
        if (e[2] >= e[1]) e[2] = e[1], e[0] = static_cast<uint16_t>((e[0] | 0x2000) & ~0x4000);
    }
}
// A false rung clears 0x8000, which arms the next count. A true rung counts once, on the scan that
// sets 0x8000.
void NativeCounter(uint16_t* e, bool in) {
    if (!in) {
        e[0] &= 0x7FFF;
    } else if (!(e[0] & 0x8000)) {
        e[0] |= 0x8000;
        e[2] = static_cast<uint16_t>(e[2] + 1);
    }
    // Runs on every scan, true or false. The signed comparison means an accumulator that has
    // passed 32767 reads as negative (0x8000 reads as -32768), so 0x2000 clears again.
    if (static_cast<int16_t>(e[2]) >= static_cast<int16_t>(e[1]))
        e[0] |= 0x2000;
    else
        e[0] &= static_cast<uint16_t>(~0x2000);
}

struct NativeTimers {
    // Three words an element, as in T4 and C5. Being zero-initialised, every preset here is 0.
    std::array<uint16_t, 3 * 256> t{}, c{};
    std::array<uint16_t, 256> stamps{};
    void Scan(const uint16_t* b3, int rungs, uint16_t now) {
        for (int i = 0; i < rungs; ++i) {
            const bool in = (b3[i % kWords] >> (i % 16)) & 1;
            // Even rungs use timer element i/2 and odd rungs counter element i/2, the same pairing
            // as TimersCounters. The address is computed again on each scan.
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
        // A null stamp also marks the rung as a counter in Scan. The pointers aim at this object's
        // own arrays, so a copy of the object would still point at the original's.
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
    // The clock moves on by one a scan and wraps at 65536, which NativeTimer's 16-bit difference
    // absorbs.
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
// Kind 0 counts XIC, XIO, OTE and the end: 4. Kinds 1 and 2 count XIC, the timer or counter, and
// the end: 3. Kind 3 counts LES, OTE and the end: 3. Kinds 4 and 5 count the move or add and the
// end: 2.
constexpr int kMixedInstructions[kMixedKinds] = {4, 3, 3, 3, 2, 2};  // end of rung included

// Summed rung by rung, so rung counts that are not a multiple of six still count right. For
// example, 3000 rungs are 500 of each kind: 500 × 17 = 8500.
int MixedInstructions(int rungs) {
    int n = 0;
    for (int i = 0; i < rungs; ++i) n += kMixedInstructions[i % kMixedKinds];
    return n;
}

// Looks up, by name, opcodes that Ladder has no constant for.
uint8_t Opcode(const char* name) { return *engine::OpcodeByName(name); }

Ladder Mixed(int rungs) {
    Ladder l;
    const uint8_t les = Opcode("Less"), mov = Opcode("Move"), add = Opcode("Add");
    auto n7 = [&](int e) { l.Addr(FT_INTEGER, 7, e); };
    for (int i = 0; i < rungs; ++i) {
        const BitRung r = BitRungAt(i);
        // The sources are N7:0-31 and the destinations N7:32-63. For example, i = 10 gives src 10,
        // src2 73 % 32 = 9 and dst 42.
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
                // The comma operator runs the calls in order: the opcode first, then its two
                // sources.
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
    // Fills N7:0-31 with values 0-100, for example w = 3 gives 111 % 101 = 10. Any two of them add
    // to at most 200, so no ADD here leaves the 16-bit range.
    for (int w = 0; w < 32; ++w) n7[w] = static_cast<uint16_t>((w * 37) % 101);
}

// The same rules by hand, addresses worked out once; MOV and ADD keep the zero and sign flags
// in S:0 as the instructions do.
struct NativeMixedOnce {
    struct Rung {
        // For kinds 0-2, a and b point at B3 words. For kinds 3-5 the constructor aims them at N7
        // sources instead, and e at the destination. d and md are used only for the OTE of kinds 0
        // and 3.
        int kind;
        const uint16_t *a, *b;
        uint16_t ma, mb, md;
        uint16_t* d;
        uint16_t* e;
        uint16_t* stamp;
    };
    // The form keeps its own B3 and N7, seeded as the interpreter's are, so it never touches a
    // station.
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
            // The same element index, (i / 6) % 256, that Mixed gives the TON and CTU rungs.
            if (g.kind == 1) g.e = t.data() + 3 * ((i / 6) % 256), g.stamp = &stamps[(i / 6) % 256];
            if (g.kind == 2) g.e = c.data() + 3 * ((i / 6) % 256);
            // Kind 3 keeps d and md from BitRungAt for its OTE, while its comparison reads the two
            // N7 sources.
            if (g.kind >= 3) g.a = n7.data() + src, g.b = n7.data() + src2, g.e = n7.data() + dst;
            list.push_back(g);
        }
    }
    void Flags(int32_t v) {
        // Clears the low four bits of S:0, then sets 4 for a zero result and 8 for a negative one.
        // For example, v = -5 leaves 8, and v = 0 leaves 4.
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
                    // LES compares the two words as signed numbers.
                    const bool out = static_cast<int16_t>(*r.a) < static_cast<int16_t>(*r.b);
                    *r.d = static_cast<uint16_t>(out ? *r.d | r.md : *r.d & ~r.md);
                    break;
                }
                case 4:
                    *r.e = *r.a;
                    Flags(static_cast<int16_t>(*r.e));
                    break;
                case 5: {
                    // Adds in 32 bits and clamps to the 16-bit signed range, setting 2 when the
                    // sum was clamped. For example, 30000 + 10000 = 40000 is stored as 32767, with
                    // 2 set. The seeded sources stay far below that.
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
    // Seeding after the build gives the interpreter the same B3 and N7 that NativeMixedOnce's
    // constructor gives itself.
    SeedBits(st.B3());
    SeedNumbers(st.N7());
    for (auto _ : state) st.Scan();
    state.SetItemsProcessed(state.iterations() * MixedInstructions(rungs));
}

// A native form's scans, its clock moving on by one a scan; `results` are kept from the optimiser.
template <typename Native>
void RunNative(benchmark::State& state, Native& n, const uint16_t* results, int instructionsPerScan) {
    // The clock starts at zero on every run, and its 16-bit wrap is absorbed by the timers' tick
    // difference.
    uint16_t now = 0;
    for (auto _ : state) {
        n.Scan(now++);
        // Only the pointer is passed, but ClobberMemory makes all of the form's writes count as
        // observable.
        benchmark::DoNotOptimize(results);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * instructionsPerScan);
}

void BM_MixedNativeOnce(benchmark::State& state) {
    const int rungs = static_cast<int>(state.range(0));
    NativeMixedOnce n(rungs);
    RunNative(state, n, n.b3.data(), MixedInstructions(rungs));
}

// --- the families the rung loop did not run: a rung of each in turn, 100 groups ---
//   toggle  XIO B3:60/0 OTE B3:60/0 (first rung only: the edge the file instructions step on)
//   0  MUL N7:s N7:t N7:x                     7  JSR 3 (file 3: ADD N7:1 N7:2 N7:63; RET)
//   1  DIV N7:s N7:u N7:x                     8  CPT { MUL N7:s N7:t -, ADD - N7:u N7:x }
//   2  XIC B3 a  TOF T4:g                     9  XIC toggle  FFL R6:g #N9:f N7:s (LEN 8)
//   3  XIC B3 a  RTO T4:128+g                10  XIO toggle  FFU R6:g #N9:f N7:x
//   4  XIC B3 b  RES T4:128+g                11  SQO R10:g mask #N9:q N7:x (LEN 4)
//   5  COP #N7:s8 #N9:c 8                    12  XIC toggle  BSL R11:g B3:61/0 #B3:62 (LEN 32)
//   6  FLL N7:s #N9:l 8
// Sources N7:0-31 as in the mixed program; results to N7:32-62; N9 holds the file regions.

constexpr int kFamilyKinds = 13;
// Instructions a rung for each kind, counting the end of rung. For example, the XIC-and-timer
// kinds have 3, and MUL has 2. FamilyInstructions(100) is 3 + 34 × 100 + 3 × 100 = 3703.
constexpr int kFamilyInstructions[kFamilyKinds] = {2, 2, 3, 3, 3, 2, 2, 2, 4, 3, 3, 2, 3};
// Added once for each JSR rung, because each call runs the subroutine's rungs.
constexpr int kFamilyJsrExtra = 3;  // the subroutine's ADD, RET and end of rung
// Words 60-63 of B3 lie above word 15, the highest that the BitRungAt bits reach. The shift
// register takes words 62 and 63, its 32 bits.
constexpr int kToggleWord = 60, kShiftSourceWord = 61, kShiftWords = 62;  // in B3
constexpr int kFifoLen = 8, kSequencerLen = 4, kShiftBits = 32;
// SQO writes only the destination bits under this mask (bits 4-11) and keeps the rest.
constexpr uint16_t kSequencerMask = 0x0FF0;
// N9 regions, each shared by groups g % 8.
constexpr int kCopyAt = 0, kFillAt = 64, kFifoAt = 128, kSequencerAt = 192;

struct FamilyRung {
    int kind, group;
    int s, t, u, x;  // N7 words
    BitRung bits;
};
// group is i / 13 and kind is i % 13. The divisor word u is 1-31, so DIV never reads N7:0, the one
// source seeded with 0. x is 32-62, which leaves N7:63 to the subroutine. For example, i = 14
// gives kind 1, group 1, s = 14, u = 1 + 70 % 31 = 9 and x = 46.
FamilyRung FamilyRungAt(int i) {
    const int g = i / kFamilyKinds;
    return {i % kFamilyKinds, g, i % 32, (i * 7 + 3) % 32, 1 + (i * 5) % 31, 32 + i % 31, BitRungAt(i)};
}

int FamilyInstructions(int groups) {
    // Three for the toggle rung's XIO, OTE and end, which the program runs once a scan.
    int n = 3;  // the toggle rung
    for (int k = 0; k < kFamilyKinds; ++k) n += kFamilyInstructions[k] * groups;
    return n + kFamilyJsrExtra * groups;
}

// Parses an address such as "#N9:64" and returns a copy of its operand. A text that fails to
// parse, or yields no operand, aborts the run.
COperand AddressText(const char* text) {
    CAddress a;
    if (!a.Parse(text)) std::abort();
    std::string err;
    const std::unique_ptr<COperand> op = a.CreateOperand(err);
    if (!op) std::abort();
    return *op;
}

std::pair<Ladder, Ladder> Families(int groups) {
    CStructHolder dict;  // the address parser needs one
    Ladder l;
    auto n7 = [&](int e) { l.Addr(FT_INTEGER, 7, e); };
    auto text = [&](const std::string& t) { l.Operand(AddressText(t.c_str())); };
    auto ctl = [&](int file, int e) { l.Addr(FT_CONTROL, file, e); };
    const uint8_t mul = Opcode("Multiply"), div = Opcode("Divide"), add = Opcode("Add"), cop = Opcode("Copy"),
                  fll = Opcode("Fill"), ffl = Opcode("FifoLoad"), ffu = Opcode("FifoUnload"),
                  sqo = Opcode("SequencerOutput"), bsl = Opcode("BitShiftLeft");
    // The toggle rung inverts B3:60/0 at the start of every scan, so the FFL, FFU and BSL rungs
    // see it alternately true and false and get an edge on each scan.
    l.Rung().OnBit(Ladder::kXio, 3, kToggleWord, 0).OnBit(Ladder::kOte, 3, kToggleWord, 0).EndRung();
    for (int i = 0; i < groups * kFamilyKinds; ++i) {
        const FamilyRung r = FamilyRungAt(i);
        // Each N9 region holds 8 slots (8 words each, or 4 for the sequencer), so groups g and g +
        // 8 share one. Group 9, for example, uses slot 1 with group 1.
        const int slot = r.group % 8;
        l.Rung();
        switch (r.kind) {
            case 0:
                l.Op(mul), n7(r.s), n7(r.t), n7(r.x);
                break;
            case 1:
                l.Op(div), n7(r.s), n7(r.u), n7(r.x);
                break;
            case 2:
                l.OnBit(Ladder::kXic, 3, r.bits.a / 16, r.bits.a % 16)
                    .OnElement(Ladder::kTof, FT_TIMER, 4, r.group);
                break;
            case 3:
                l.OnBit(Ladder::kXic, 3, r.bits.a / 16, r.bits.a % 16)
                    .OnElement(Ladder::kRto, FT_TIMER, 4, 128 + r.group);
                break;
            case 4:
                l.OnBit(Ladder::kXic, 3, r.bits.b / 16, r.bits.b % 16)
                    .OnElement(Ladder::kRes, FT_TIMER, 4, 128 + r.group);
                break;
            case 5:
                l.Op(cop).Word(8);
                // The source N7:s % 24 starts no higher than N7:23, so its 8 words end by N7:30
                // and read only unwritten sources.
                text("#N7:" + std::to_string(r.s % 24));
                text("#N9:" + std::to_string(kCopyAt + 8 * slot));
                break;
            case 6:
                l.Op(fll).Word(8), n7(r.s);
                text("#N9:" + std::to_string(kFillAt + 8 * slot));
                break;
            case 7:
                // Calls program file 3, which the Station loads from the subroutine this function
                // returns.
                l.Op(Ladder::kJsr).Word(3);
                break;
            case 8:
                l.Op(engine::kOpComputeBlock);
                // The empty operands fill the places where MUL's result passes to ADD. The native
                // form computes this as s × t + u.
                l.Op(mul), n7(r.s), n7(r.t), l.Operand(COperand{});
                l.Op(add), l.Operand(COperand{}), n7(r.u), n7(r.x);
                l.Op(engine::kOpComputeBlockEnd);
                break;
            case 9:
                // FFL loads on the scans when the toggle is true, and FFU unloads on the scans
                // when it is false. Both use the same R6 control element and N9 region, so each
                // group's stack fills and empties in turn.
                l.OnBit(Ladder::kXic, 3, kToggleWord, 0).Op(ffl), ctl(6, r.group);
                text("#N9:" + std::to_string(kFifoAt + 8 * slot));
                n7(r.s);
                break;
            case 10:
                l.OnBit(Ladder::kXio, 3, kToggleWord, 0).Op(ffu), ctl(6, r.group);
                text("#N9:" + std::to_string(kFifoAt + 8 * slot));
                n7(r.x);
                break;
            case 11:
                // SQO has no input condition, so its rung is true on every scan.
                l.Op(sqo), ctl(10, r.group);
                l.Word(static_cast<int16_t>(kSequencerMask));
                text("#N9:" + std::to_string(kSequencerAt + 4 * slot));
                n7(r.x);
                break;
            case 12:
                l.OnBit(Ladder::kXic, 3, kToggleWord, 0).Op(bsl), ctl(11, r.group);
                // BSL shifts in B3:61/0 across the two words from #B3:62, under R11:group, on the
                // scans when the toggle is true.
                l.Addr(FT_BINARY, 3, kShiftSourceWord, -1, 0);
                text("#B3:" + std::to_string(kShiftWords));
                break;
        }
        l.EndRung();
    }
    l.EndFile();
    Ladder sub;
    sub.Rung().Op(add);
    // ADD N7:1 N7:2 N7:63: two unwritten sources and the one destination that no main-program rung
    // uses.
    sub.Addr(FT_INTEGER, 7, 1).Addr(FT_INTEGER, 7, 2).Addr(FT_INTEGER, 7, 63);
    sub.EndRung();
    sub.Rung().Op(Ladder::kRet).EndRung();
    sub.EndFile();
    return {l, sub};
}

// LEN of the stacks (R6), sequencers (R10) and shift registers (R11), and the sequencer files.
void SeedFamilies(uint16_t* r6, uint16_t* r10, uint16_t* r11, uint16_t* n9, int groups) {
    for (int g = 0; g < groups; ++g) {
        // Word 1 of each three-word control element is its length. Only the elements of the groups
        // in use are given one.
        r6[3 * g + 1] = kFifoLen;
        r10[3 * g + 1] = kSequencerLen;
        r11[3 * g + 1] = kShiftBits;
    }
    // Fills N9:192-223, the sequencer regions. For example, w = 2 gives 0x2222, and w = 16 wraps
    // to 0x1111.
    for (int w = 0; w < 32; ++w) n9[kSequencerAt + w] = static_cast<uint16_t>(0x1111u * (w % 15));
}

// The off-delay and retentive rules, by hand (the stamps as for the on-delay timer).
void NativeOffDelay(uint16_t* e, uint16_t& stamp, bool in, uint16_t now) {
    if (in) {
        // A true rung sets 0x8000 and 0x2000 and clears the accumulator. A false rung whose 0x2000
        // is already clear has nothing left to do.
        e[0] |= 0xA000, e[2] = 0;
    } else if (!(e[0] & 0x2000)) {
    } else if (e[0] & 0x8000) {
        // On the first false scan after a true one, 0x8000 gives way to 0x4000 and timing starts
        // from the recorded stamp.
        e[0] = static_cast<uint16_t>((e[0] & ~0x8000) | 0x4000), stamp = now;
    } else {
        e[2] = static_cast<uint16_t>(e[2] + static_cast<uint16_t>(now - stamp));
        stamp = now;
        // Once the preset is reached, the accumulator is held there and 0x2000 and 0x4000 are both
        // cleared.
        if (e[2] >= e[1]) e[2] = e[1], e[0] &= static_cast<uint16_t>(~0x6000);
    }
}
void NativeRetentive(uint16_t* e, uint16_t& stamp, bool in, uint16_t now) {
    if (!in) {
        // A false rung clears only 0x8000 and 0x4000. The accumulator and 0x2000 are kept, so the
        // timing resumes where it stopped when the rung is true again.
        e[0] &= static_cast<uint16_t>(~0xC000);
    } else if (!(e[0] & 0x8000)) {
        e[0] |= 0xC000, stamp = now;
    } else if (!(e[0] & 0x2000)) {
        e[2] = static_cast<uint16_t>(e[2] + static_cast<uint16_t>(now - stamp));
        stamp = now;
        if (e[2] >= e[1]) e[2] = e[1], e[0] = static_cast<uint16_t>((e[0] | 0x2000) & ~0x4000);
    } else {
        // When done and still true, only 0x4000 is dropped.
        e[0] &= static_cast<uint16_t>(~0x4000);
    }
}

// The same logic by hand, every address worked out once: the flags in S:0, the math register
// and the index register kept as the instructions keep them.
struct NativeFamiliesOnce {
    struct Rung {
        int kind;
        const uint16_t *a, *b, *c;
        uint16_t ma;
        uint16_t* x;
        // These default to N7:s, N7:t, N7:u and N7:x. The constructor aims them elsewhere for the
        // kinds that need a B3 bit, an element or an N9 region.
        uint16_t* e;  // element or control, or the file region
        uint16_t* stamp;
        uint16_t* file;
    };
    std::array<uint16_t, kWords> b3{}, n7{};
    std::array<uint16_t, 3 * 256> t{};
    std::array<uint16_t, 3 * kControls> r6{}, r10{}, r11{};
    std::array<uint16_t, kFileWords> n9{};
    std::array<uint16_t, 256> stamps{};
    // These stand for status words S:0, S:13, S:14 and S:24. MUL and DIV write S:13 and S:14. COP,
    // FLL, FFL, FFU, SQO and BSL write S:24.
    uint16_t s0 = 0, s13 = 0, s14 = 0, s24 = 0;
    std::vector<Rung> list;
    explicit NativeFamiliesOnce(int groups) {
        SeedBits(b3.data());
        SeedNumbers(n7.data());
        SeedFamilies(r6.data(), r10.data(), r11.data(), n9.data(), groups);
        for (int i = 0; i < groups * kFamilyKinds; ++i) {
            const FamilyRung r = FamilyRungAt(i);
            const int slot = r.group % 8;
            Rung g{r.kind,          n7.data() + r.s, n7.data() + r.t, n7.data() + r.u, 0,
                   n7.data() + r.x, nullptr,         nullptr,         nullptr};
            switch (r.kind) {
                case 2:
                case 3:
                case 4: {
                    const int bit = r.kind == 4 ? r.bits.b : r.bits.a;
                    // TOF uses T4:group. RTO and RES share T4:128+group, so each RES resets its
                    // own group's RTO.
                    const int e = r.kind == 2 ? r.group : 128 + r.group;
                    g.a = b3.data() + bit / 16, g.ma = static_cast<uint16_t>(1u << (bit % 16));
                    g.e = t.data() + 3 * e, g.stamp = &stamps[e];
                    break;
                }
                case 5:
                    g.a = n7.data() + r.s % 24, g.file = n9.data() + kCopyAt + 8 * slot;
                    break;
                case 6:
                    g.file = n9.data() + kFillAt + 8 * slot;
                    break;
                case 9:
                case 10:
                    // FFL and FFU point at the same control element and region, as in the program.
                    g.e = r6.data() + 3 * r.group, g.file = n9.data() + kFifoAt + 8 * slot;
                    break;
                case 11:
                    g.e = r10.data() + 3 * r.group, g.file = n9.data() + kSequencerAt + 4 * slot;
                    break;
                case 12:
                    g.e = r11.data() + 3 * r.group;
                    break;
            }
            list.push_back(g);
        }
    }
    void Flags(int32_t v) {
        s0 = static_cast<uint16_t>((s0 & ~0x000Fu) | (v == 0 ? 4 : 0) | (v < 0 ? 8 : 0));
    }
    static int16_t Word(const uint16_t* w) { return static_cast<int16_t>(*w); }
    void Subroutine() {
        // With the seeds, N7:1 is 37 and N7:2 is 74, so N7:63 becomes 111.
        const int32_t v = Word(&n7[1]) + Word(&n7[2]);
        n7[63] = static_cast<uint16_t>(v);
        Flags(v);
        // Sets 1 when the unsigned 16-bit sum carries out of 16 bits.
        if (((static_cast<uint32_t>(n7[1]) + n7[2]) >> 16) != 0) s0 |= 1;
    }
    void FifoStatus(uint16_t* c) {
        // 0x1000 marks a stack at position 0 (empty), and 0x2000 one at position LEN (full). With
        // LEN 8, the eighth load leaves position 8, which sets 0x2000 and stops further loads.
        c[0] = static_cast<uint16_t>(c[2] == 0 ? c[0] | 0x1000 : c[0] & ~0x1000);
        c[0] = static_cast<uint16_t>(c[2] == c[1] ? c[0] | 0x2000 : c[0] & ~0x2000);
    }
    void Scan(uint16_t now) {
        uint16_t& toggleWord = b3[kToggleWord];
        // Done before any rung, as the program's first rung does. toggle is the bit's new value,
        // which the rungs below read.
        const bool toggle = !(toggleWord & 1);
        toggleWord = static_cast<uint16_t>(toggle ? toggleWord | 1 : toggleWord & ~1);
        for (const Rung& r : list) {
            switch (r.kind) {
                case 0: {
                    // The 32-bit product goes to the destination's low word and to S:13 (low) and
                    // S:14 (high). The seeded sources are at most 100, so a product is at most
                    // 10000 and S:14 stays 0.
                    const int32_t v = Word(r.a) * Word(r.b);
                    *r.x = static_cast<uint16_t>(v);
                    s13 = static_cast<uint16_t>(v),
                    s14 = static_cast<uint16_t>(static_cast<uint32_t>(v) >> 16);
                    Flags(v);
                    // The bits that Flags left clear: MUL and DIV set neither 1 nor 2.
                    s0 &= static_cast<uint16_t>(~3u);
                    break;
                }
                case 1: {
                    const int32_t a = Word(r.a), b = Word(r.c);
                    // The destination gets the quotient rounded half away from zero, while S:13
                    // gets the remainder and S:14 the truncated quotient. For example, 7 / 2
                    // stores 4, with S:13 = 1 and S:14 = 3.
                    const float q = RoundHalfAway(static_cast<float>(static_cast<double>(a) / b));
                    *r.x = static_cast<uint16_t>(static_cast<int32_t>(q));
                    s13 = static_cast<uint16_t>(a % b), s14 = static_cast<uint16_t>(a / b);
                    Flags(static_cast<int32_t>(q));
                    s0 &= static_cast<uint16_t>(~3u);
                    break;
                }
                case 2:
                    NativeOffDelay(r.e, *r.stamp, (*r.a & r.ma) != 0, now);
                    break;
                case 3:
                    NativeRetentive(r.e, *r.stamp, (*r.a & r.ma) != 0, now);
                    break;
                case 4:
                    // A true RES keeps only bit 0x0200 of the RTO's control word and clears its
                    // accumulator.
                    if (*r.a & r.ma) r.e[0] &= 0x0200, r.e[2] = 0;
                    break;
                case 5:
                    // COP and FLL leave S:24 at 0.
                    s24 = 0;
                    for (int k = 0; k < 8; ++k) r.file[k] = r.a[k];
                    break;
                case 6:
                    s24 = 0;
                    for (int k = 0; k < 8; ++k) r.file[k] = *r.a;
                    break;
                case 7:
                    Subroutine();
                    break;
                case 8: {
                    // The compute block's MUL feeds its ADD: s × t + u.
                    const int32_t v = Word(r.a) * Word(r.b) + Word(r.c);
                    *r.x = static_cast<uint16_t>(v);
                    Flags(v);
                    break;
                }
                case 9: {
                    uint16_t* c = r.e;
                    if (!toggle) {
                        c[0] &= static_cast<uint16_t>(~0x8000);
                    } else if (!(c[0] & (0x8000 | 0x2000 | 0x0800))) {
                        c[0] |= 0x8000;
                        s24 = c[2];
                        // The source goes into the word at the current position, which is also put
                        // in S:24 before the position moves up.
                        r.file[c[2]] = *r.a;
                        ++c[2];
                    }
                    FifoStatus(c);
                    break;
                }
                case 10: {
                    uint16_t* c = r.e;
                    if (toggle) {
                        c[0] &= static_cast<uint16_t>(~0x4000);
                    } else if (!(c[0] & (0x4000 | 0x1000 | 0x0800))) {
                        c[0] |= 0x4000;
                        *r.x = r.file[0];
                        // Unloading takes the first word and moves the rest down. For example, at
                        // position 3 N7:x gets file[0], file[0] and file[1] take file[1] and
                        // file[2], file[2] becomes 0, and S:24 becomes 2.
                        --c[2];
                        uint16_t k = 0;
                        for (; k < c[2]; ++k) r.file[k] = r.file[k + 1];
                        r.file[k] = 0;
                        s24 = k;
                    }
                    FifoStatus(c);
                    break;
                }
                case 11: {
                    // On a rung that stays true the sequencer steps once, then puts its step out.
                    uint16_t* c = r.e;
                    if (!(c[0] & 0x8000)) {
                        c[0] |= 0x8000;
                        // A sequencer at its end (0x2000) wraps to step 1. Otherwise it steps on,
                        // and it sets 0x2000 when it reaches LEN.
                        if (c[0] & 0x2000) {
                            c[2] = 1, c[0] &= static_cast<uint16_t>(~0x2000);
                        } else if (++c[2] >= c[1]) {
                            c[0] |= 0x2000;
                        }
                    }
                    s24 = c[2];
                    *r.x = static_cast<uint16_t>((*r.x & ~kSequencerMask) | (r.file[c[2]] & kSequencerMask));
                    break;
                }
                case 12: {
                    uint16_t* c = r.e;
                    s24 = 0;
                    if (!toggle) {
                        // A false toggle clears 0x2000, 0x8000 and 0x0800 and shifts nothing.
                        c[0] &= static_cast<uint16_t>(~(0x2000 | 0x8000 | 0x0800));
                        break;
                    }
                    // One shift for each true scan: 0x8000 stays set until the toggle goes false.
                    if (c[0] & 0x8000) break;
                    uint32_t incoming = b3[kShiftSourceWord] & 1u;
                    c[0] |= 0x8000 | 0x2000;
                    // Shifts the 32 bits, word 62 first: each word moves left by one, takes the
                    // incoming bit at bit 0 and passes its bit 15 to the next word.
                    for (int k = 0; k < 2; ++k) {
                        uint16_t& w = b3[kShiftWords + k];
                        const uint32_t leaving = w >> 15;
                        w = static_cast<uint16_t>((w << 1) | incoming);
                        incoming = leaving;
                    }
                    // The bit shifted out of word 63 ends up in 0x0400 of the control word.
                    c[0] = static_cast<uint16_t>(incoming ? c[0] | 0x0400 : c[0] & ~0x0400);
                    break;
                }
            }
        }
    }
    // Rounds halves away from zero: 2.5 gives 3, and -2.5 gives -3.
    static float RoundHalfAway(float f) { return f < 0 ? -std::floor(-f + 0.5f) : std::floor(f + 0.5f); }
};

void BM_FamiliesInterpreted(benchmark::State& state) {
    const int groups = static_cast<int>(state.range(0));
    const auto [program, sub] = Families(groups);
    Station st(program, &sub);
    SeedBits(st.B3());
    SeedNumbers(st.N7());
    // Seeded after the build, from the same functions that NativeFamiliesOnce's constructor uses,
    // so both start from the same B3, N7, control lengths and N9.
    SeedFamilies(st.R(6), st.R(10), st.R(11), st.N9(), groups);
    for (auto _ : state) st.Scan();
    state.SetItemsProcessed(state.iterations() * FamilyInstructions(groups));
}

void BM_FamiliesNativeOnce(benchmark::State& state) {
    const int groups = static_cast<int>(state.range(0));
    NativeFamiliesOnce n(groups);
    RunNative(state, n, n.n9.data(), FamilyInstructions(groups));
}

// --- pairs of rungs of the same shape: MUL against ADD, TOF against TON, 2000 rungs each ---

Ladder SameShape(int rungs, uint8_t op, bool timer) {
    Ladder l;
    for (int i = 0; i < rungs; ++i) {
        l.Rung();
        if (timer) {
            const BitRung r = BitRungAt(i);
            // The timer rungs read the BitRungAt input a and use T4:i % 256.
            l.OnBit(Ladder::kXic, 3, r.a / 16, r.a % 16).OnElement(op, FT_TIMER, 4, i % 256);
        } else {
            // The math rungs use the mixed program's operand pattern: sources N7:0-31 and
            // destination N7:32-63.
            l.Op(op)
                .Addr(FT_INTEGER, 7, i % 32)
                .Addr(FT_INTEGER, 7, (i * 7 + 3) % 32)
                .Addr(FT_INTEGER, 7, 32 + i % 32);
        }
        l.EndRung();
    }
    l.EndFile();
    return l;
}

void RunSameShape(benchmark::State& state, uint8_t op, bool timer) {
    const int rungs = static_cast<int>(state.range(0));
    Station st(SameShape(rungs, op, timer));
    for (auto _ : state) st.Scan();
    // Three instructions a timer rung (XIC, timer, end) and two a math rung (the operation and the
    // end).
    state.SetItemsProcessed(state.iterations() * rungs * (timer ? 3 : 2));
}
void BM_RungsOfAdd(benchmark::State& state) { RunSameShape(state, Opcode("Add"), false); }
void BM_RungsOfMultiply(benchmark::State& state) { RunSameShape(state, Opcode("Multiply"), false); }
void BM_RungsOfOnDelay(benchmark::State& state) { RunSameShape(state, Ladder::kTon, true); }
void BM_RungsOfOffDelay(benchmark::State& state) { RunSameShape(state, Ladder::kTof, true); }

// Keeps the best CPU time of every benchmark's repetitions, to print the interpreted/native
// ratios after the table.
class RatioReporter : public olvbench::BestReporter {
public:
    void OnBest(const Run& r) override {
        // The key is "function/args", for example "BM_BitLogicInterpreted/200", the form that main
        // passes to PrintRatio and PrintPair.
        cpu[r.run_name.function_name + "/" + r.run_name.args] = r.GetAdjustedCPUTime();
    }
    void PrintRatio(const char* label, const std::string& interpreted, const std::string& native) const {
        const auto i = cpu.find(interpreted), n = cpu.find(native);
        // A benchmark left out by a filter, or a zero denominator, prints nothing.
        if (i == cpu.end() || n == cpu.end() || n->second <= 0) return;
        std::printf("%-40s interpreted/native = %.1fx\n", label, i->second / n->second);
    }
    // Two interpreted programs of the same shape.
    void PrintPair(const char* label, const std::string& a, const std::string& b) const {
        const auto i = cpu.find(a), n = cpu.find(b);
        if (i == cpu.end() || n == cpu.end() || n->second <= 0) return;
        std::printf("%-40s time ratio = %.2fx\n", label, i->second / n->second);
    }
    std::map<std::string, double> cpu;
};

// A clock that stands still costs only the call through the clock interface, which shows what
// the readings of the real clock add.
void BM_BitLogicInterpretedStillClock(benchmark::State& state) {
    // Installed before BM_BitLogicInterpreted builds its station, and removed after it, so the
    // other benchmarks use the real clock.
    platform::FakeTickClock clock(1000);
    platform::SetTickClock(&clock);
    BM_BitLogicInterpreted(state);
    platform::SetTickClock(nullptr);
}

}  // namespace

// Each benchmark runs in repetitions interleaved at random with the others' (see main); the
// best repetition counts.
#define OLVANE_SCAN_BENCH(fn, rungs) BENCHMARK(fn)->Arg(rungs)->MinTime(0.1)->Apply(olvbench::BestOf)

// Each line registers one function with one rung or group count, which becomes range(0) and the
// "/N" in the reporter's key.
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
// The families outside the bit, timer, counter, compare and move mix: 100 groups of 13 rungs.
OLVANE_SCAN_BENCH(BM_FamiliesInterpreted, 100);
OLVANE_SCAN_BENCH(BM_FamiliesNativeOnce, 100);
// The four same-shape runs are read in pairs by PrintPair, not against a native form.
OLVANE_SCAN_BENCH(BM_RungsOfAdd, 2000);
OLVANE_SCAN_BENCH(BM_RungsOfMultiply, 2000);
OLVANE_SCAN_BENCH(BM_RungsOfOnDelay, 2000);
OLVANE_SCAN_BENCH(BM_RungsOfOffDelay, 2000);

// Ratios against the native forms with addresses worked out once (the best CPU time of each, so
// that other work on the machine counts less).
int main(int argc, char** argv) {
    olvbench::InitializeInterleaved(argc, argv);
    // Arguments that are left over and unknown end the run with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match the keys that OnBest builds, function name and argument, or no ratio is
    // printed.
    reporter.PrintRatio("bit logic, 200 rungs:", "BM_BitLogicInterpreted/200", "BM_BitLogicNativeOnce/200");
    reporter.PrintRatio("timers and counters, 200 rungs:", "BM_TimersCountersInterpreted/200",
                        "BM_TimersCountersNativeOnce/200");
    reporter.PrintRatio("bit logic, 4000 rungs:", "BM_BitLogicInterpreted/4000",
                        "BM_BitLogicNativeOnce/4000");
    reporter.PrintRatio("mixed, 3000 rungs:", "BM_MixedInterpreted/3000", "BM_MixedNativeOnce/3000");
    reporter.PrintRatio("other families, 1300 rungs:", "BM_FamiliesInterpreted/100",
                        "BM_FamiliesNativeOnce/100");
    reporter.PrintPair("MUL against ADD, 2000 rungs:", "BM_RungsOfMultiply/2000", "BM_RungsOfAdd/2000");
    reporter.PrintPair("TOF against TON, 2000 rungs:", "BM_RungsOfOffDelay/2000", "BM_RungsOfOnDelay/2000");
    // Called after the ratios, which are printed once every benchmark has run.
    benchmark::Shutdown();
    return 0;
}
