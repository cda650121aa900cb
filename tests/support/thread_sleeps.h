// How often a named thread of this process has gone to sleep: the kernel's count of its voluntary
// context switches, each of which ends in a wake-up. Counts, not times, so that a test can bound
// them whatever the machine's speed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace olvtest {

// Summed over this process's threads named `name` (as pthread_setname_np gave it); nothing when
// none runs.
inline std::optional<uint64_t> ThreadSleeps(const std::string& name) {
    namespace fs = std::filesystem;
    std::optional<uint64_t> sleeps;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (!std::getline(comm, line) || line != name) continue;
        std::ifstream status(task.path() / "status");
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                sleeps = sleeps.value_or(0) + std::stoull(line.substr(24));
    }
    return sleeps;
}

}  // namespace olvtest
