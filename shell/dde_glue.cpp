#include "shell/dde_glue.h"

#include <QSocketNotifier>

namespace shell {

struct QtDdeWatcher::Watch {
    std::function<void(bool, bool)> ready;
    std::unique_ptr<QSocketNotifier> read;
    std::unique_ptr<QSocketNotifier> write;
};

QtDdeWatcher::QtDdeWatcher() = default;

QtDdeWatcher::~QtDdeWatcher() = default;

void QtDdeWatcher::Add(int fd, std::function<void(bool, bool)> ready) {
    auto w = std::make_shared<Watch>();
    w->ready = std::move(ready);
    w->read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    w->write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    w->write->setEnabled(false);
    // The watch is held by the call, so that a callback that removes its own socket is safe.
    std::weak_ptr<Watch> weak = w;
    auto call = [this, weak](bool readable, bool writable) {
        if (auto keep = weak.lock()) {
            ++m_dispatching;
            keep->ready(readable, writable);
            --m_dispatching;
        }
    };
    QObject::connect(w->read.get(), &QSocketNotifier::activated, [call] { call(true, false); });
    QObject::connect(w->write.get(), &QSocketNotifier::activated, [call] { call(false, true); });
    m_watches[fd] = std::move(w);
}

void QtDdeWatcher::SetInterest(int fd, bool read, bool write) {
    auto it = m_watches.find(fd);
    if (it == m_watches.end()) return;
    it->second->read->setEnabled(read);
    it->second->write->setEnabled(write);
}

void QtDdeWatcher::Remove(int fd) {
    auto it = m_watches.find(fd);
    if (it == m_watches.end()) return;
    std::shared_ptr<Watch> w = std::move(it->second);
    m_watches.erase(it);
    w->read->setEnabled(false);
    w->write->setEnabled(false);
    // Inside a notifier's signal the notifier may be the one that runs: it goes from the event
    // loop. Outside (the end of the program, after the loop) it goes now.
    if (m_dispatching > 0) {
        w->read.release()->deleteLater();
        w->write.release()->deleteLater();
    }
}

}  // namespace shell
