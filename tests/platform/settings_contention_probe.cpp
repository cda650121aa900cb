// Not a test: a probe run by hand beside a disk kept busy with flushes (docs/testing.md). Runs
// RUNS rounds of PROCESSES settings writers of KEYS keys each on one file in a new folder below
// FOLDER, and prints per round how many keys were lost and whether the folder lock was said to
// be stuck. WAIT_MS sets the lock's wait (default: the program's own).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/fs/folder.h"
#include "support/captured_stderr.h"
#include "support/contending_writers.h"

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr, "usage: %s FOLDER PROCESSES KEYS [RUNS [WAIT_MS]]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const int processes = std::atoi(argv[2]);
    const int keys = std::atoi(argv[3]);
    const int runs = argc > 4 ? std::atoi(argv[4]) : 10;
    if (argc > 5) platform::FolderLock::SetFolderLockWait(std::chrono::milliseconds(std::atoi(argv[5])));
    if (processes < 1 || keys < 1 || runs < 1) {
        std::fprintf(stderr, "PROCESSES, KEYS and RUNS are counts of at least 1\n");
        return 2;
    }
    int losing = 0, stuck = 0;
    for (int run = 1; run <= runs; ++run) {
        const std::filesystem::path dir = folder / ("contention-" + std::to_string(run));
        std::filesystem::remove_all(dir);
        const std::string path = (dir / "CORBANE.INI").string();
        const auto start = std::chrono::steady_clock::now();
        olvtest::CaptureStderr();
        const bool ok = olvtest::WriteFromProcesses(path, processes, keys);
        const std::string said = olvtest::GetCapturedStderr();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const int lost = olvtest::MissingKeys(path, processes, keys);
        const bool saidStuck = said.find("and has not been let go") != std::string::npos;
        losing += lost > 0 ? 1 : 0;
        stuck += saidStuck ? 1 : 0;
        std::printf("run %d: %d x %d keys, lost %d of %d, said stuck: %s, a writer failed: %s, %.1f s\n", run,
                    processes, keys, lost, processes * keys, saidStuck ? "yes" : "no", ok ? "no" : "yes",
                    seconds);
        if (!said.empty()) std::printf("  stderr: %s", said.c_str());
        std::fflush(stdout);
        std::filesystem::remove_all(dir);
    }
    std::printf("%d x %d keys: %d of %d runs lost keys, %d said the lock was stuck\n", processes, keys,
                losing, runs, stuck);
    return losing == 0 && stuck == 0 ? 0 : 1;
}
