// Benchmarks that run in repetitions interleaved at random with the other benchmarks' ones, so
// that both sides of a ratio meet the machine in the same states (clock speed, other work); the
// best repetition of each is what counts and what is shown.
#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace olvbench {

inline constexpr int kRepetitions = 9;

// Keeps this process (threads made later included) on the core it runs on, as on a small machine.
inline void PinToOneCore() {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) std::perror("sched_setaffinity");
}

inline double Best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// For Benchmark::Apply: repetitions, of which the best is kept and shown.
inline void BestOf(benchmark::internal::Benchmark* b) {
    b->Repetitions(kRepetitions)->ComputeStatistics("min", Best)->DisplayAggregatesOnly(true);
}

// benchmark::Initialize on the command line with random interleaving switched on (first, so that
// one given there wins); argc and argv then hold what it left.
inline void InitializeInterleaved(int& argc, char**& argv) {
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static std::vector<char*> args;
    args.assign(argv, argv + argc);
    args.insert(args.begin() + 1, interleave);
    args.push_back(nullptr);
    argc = static_cast<int>(args.size()) - 1;
    argv = args.data();
    benchmark::Initialize(&argc, argv);
}

// Shows the best repetition of every benchmark and hands it to OnBest.
class BestReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> best;
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "min") continue;
            best.push_back(r);
            OnBest(r);
        }
        if (!best.empty()) ConsoleReporter::ReportRuns(best);
    }

protected:
    virtual void OnBest(const Run&) {}
};

}  // namespace olvbench
