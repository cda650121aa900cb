// Benchmarks that run in repetitions interleaved at random with the other benchmarks' ones, so
// that both sides of a ratio meet the machine in the same states (clock speed, other work); the
// best repetition of each is what counts and what is shown.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace olvbench {

inline constexpr int kRepetitions = 9;

inline double Best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// The command line with random interleaving switched on (first, so that one given there wins).
inline std::vector<char*> WithInterleaving(int argc, char** argv) {
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + 1, interleave);
    return args;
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
