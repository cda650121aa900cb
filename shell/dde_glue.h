// The Qt side of the DDE server: its sockets watched by the Qt event loop, so that every
// transaction runs on the UI thread between other events.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "platform/dde/dde.h"

class QSocketNotifier;

namespace shell {

class QtDdeWatcher final : public platform::dde::IFdWatcher {
public:
    QtDdeWatcher();
    ~QtDdeWatcher() override;
    void Add(int fd, std::function<void(bool readable, bool writable)> ready) override;
    void SetInterest(int fd, bool read, bool write) override;
    void Remove(int fd) override;

private:
    struct Watch;
    std::map<int, std::shared_ptr<Watch>> m_watches;
    int m_dispatching = 0;  // notifier signals running
};

}  // namespace shell
