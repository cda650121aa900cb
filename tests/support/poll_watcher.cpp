/*
 * Runs one round of poll(2) over the watched descriptors. Each descriptor has a shared Entry
 * holding its callback and its read/write interest. SetInterest changes which events RunOnce asks
 * for, and RunOnce calls back the descriptors that became ready.
 */
#include "support/poll_watcher.h"

#include <poll.h>

#include <vector>

namespace olvtest {

void PollWatcher::Add(int fd, std::function<void(bool, bool)> ready) {
    auto e = std::make_shared<Entry>();
    e->ready = std::move(ready);
    m_fds[fd] = std::move(e);
}

void PollWatcher::SetInterest(int fd, bool read, bool write) {
    auto it = m_fds.find(fd);
    if (it == m_fds.end()) return;
    it->second->read = read;
    it->second->write = write;
}

void PollWatcher::Remove(int fd) { m_fds.erase(fd); }

bool PollWatcher::RunOnce(int timeoutMs) {
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Entry>> entries;
    for (const auto& [fd, e] : m_fds) {
        const short events = static_cast<short>((e->read ? POLLIN : 0) | (e->write ? POLLOUT : 0));
        // A descriptor with no interest is left out of the poll altogether.
        if (!events) continue;
        fds.push_back({fd, events, 0});
        entries.push_back(e);
    }
    const int n = poll(fds.data(), fds.size(), timeoutMs);
    if (n <= 0) return false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        // A callback before may have removed (and the kernel reused) this descriptor.
        auto it = m_fds.find(fds[i].fd);
        // Comparing the Entry pointer, not only the number, skips a descriptor that was removed
        // and added again under the same number.
        if (it == m_fds.end() || it->second != entries[i]) continue;
        // Hang-up and error are both reported as readable.
        const bool readable = fds[i].revents & (POLLIN | POLLHUP | POLLERR);
        const bool writable = fds[i].revents & POLLOUT;
        // This copy keeps the Entry alive while its callback runs, even when the callback removes
        // its own descriptor.
        auto keep = entries[i];
        keep->ready(readable, writable);
    }
    return true;
}

}  // namespace olvtest
