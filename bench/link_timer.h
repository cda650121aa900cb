// Times link round trips from a thread of its own, one request at a time, while measuring is on:
// the p99 and maximum of what it measured.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tessaloc/link_client.h"

namespace olvbench {

class LinkTimer {
public:
    explicit LinkTimer(const std::string& address) {
        m_thread = std::thread([this, address] {
            tessaloc::LinkClient c;
            if (!c.Connect(*tessaloc::ParseLinkAddress(address))) std::abort();
            tessaloc::PacketBytes request{}, reply{};
            request[10] = 0x06;
            while (!m_stop) {
                const auto start = std::chrono::steady_clock::now();
                if (!c.SendRequest(request) ||
                    c.ReadReply(reply, 5000) != tessaloc::LinkClient::Result::Reply)
                    std::abort();
                const double ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                        .count();
                std::lock_guard lock(m_lock);
                if (m_measuring) m_times.push_back(ms);
            }
        });
    }
    ~LinkTimer() {
        m_stop = true;
        m_thread.join();
    }
    void Measure(bool on) {
        std::lock_guard lock(m_lock);
        m_measuring = on;
        if (on) m_times.clear();
    }
    // p99 and maximum in ms (0 when nothing was measured).
    std::pair<double, double> Figures() {
        std::lock_guard lock(m_lock);
        if (m_times.empty()) return {0, 0};
        std::sort(m_times.begin(), m_times.end());
        return {m_times[m_times.size() * 99 / 100], m_times.back()};
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    bool m_measuring = false;
    std::vector<double> m_times;
};

}  // namespace olvbench
