// Settings writers in several processes at once on one file, as emulators that end together, or
// save beside a slow disk, are: the test of the folder lock's turns and the probe that runs them
// beside a busy disk (tests/platform/settings_contention_probe.cpp).
#pragma once
#include <set>
#include <string>

#include "platform/ini/profile.h"
#include "platform/strings/ascii.h"
#include "support/child_processes.h"

namespace olvtest {

// The station key that writer `writer` writes as its `i`-th.
inline std::string ContendingKey(int writer, int i) {
    return "/HOME/W" + std::to_string(writer) + "/S" + std::to_string(i) + ".KWD(05)";
}

// Forks `processes` children that each write `keys` station keys of their own into [Emulation] of
// the settings file at `path` through FileProfile, one change at a time, and end (the store's end
// writes what it still keeps). True when every child ran and each of its changes returned true.
inline bool WriteFromProcesses(const std::string& path, int processes, int keys) {
    return RunInChildren(processes, [&](int writer) {
        platform::FileProfile settings(path);
        bool ok = true;
        for (int i = 0; i < keys; ++i)
            ok =
                settings.WriteString("Emulation", ContendingKey(writer, i), "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,1 ,40") &&
                ok;
        return ok;
    });
}

// How many of the keys that those writers wrote the file lacks.
inline int MissingKeys(const std::string& path, int processes, int keys) {
    std::set<std::string> found;
    for (const std::string& key : platform::FileProfile(path).GetKeyNames("Emulation", 1u << 30))
        found.insert(platform::ToUpperAscii(key));
    int missing = 0;
    for (int writer = 0; writer < processes; ++writer)
        for (int i = 0; i < keys; ++i) missing += found.count(ContendingKey(writer, i)) == 0 ? 1 : 0;
    return missing;
}

}  // namespace olvtest
