// Runs one body in several child processes at once, for tests of what processes share (files, locks).
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace olvtest {

// Forks `count` children that run body(0) ... body(count - 1) side by side and exit with its
// result; true when every child ran and its body returned true.
inline bool RunInChildren(int count, const std::function<bool(int)>& body) {
    std::vector<pid_t> children;
    bool ok = true;
    for (int c = 0; c < count; ++c) {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(body(c) ? 0 : 1);
        if (pid < 0) {
            ok = false;
            break;
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ok = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    return ok;
}

}  // namespace olvtest
