// The DDE instance's event loop in tests: a watcher over poll(2) that the test runs by hand.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "platform/dde/dde.h"

namespace olvtest {

class PollWatcher final : public platform::dde::IFdWatcher {
public:
    void Add(int fd, std::function<void(bool, bool)> ready) override;
    void SetInterest(int fd, bool read, bool write) override;
    void Remove(int fd) override;
    // Waits up to timeoutMs for any watched socket, then calls the ready ones; false on timeout.
    bool RunOnce(int timeoutMs);

private:
    struct Entry {
        std::function<void(bool, bool)> ready;
        bool read = true;
        bool write = false;
    };
    std::map<int, std::shared_ptr<Entry>> m_fds;
};

}  // namespace olvtest
