#pragma once
// A link and a request dispatcher for tests of the main window and the application.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "image/emu_plc.h"
#include "shell/link.h"
#include "support/hang_bound.h"

using image::CEmuPlc;

namespace shell {

// A link whose requests a test queues. GetRequest polls on the opening thread and waits on any
// other, until a request comes or the link is woken.
class FakeLink : public ILink {
public:
    int32_t OpenLink(void*) override {
        opener = std::this_thread::get_id();
        ++opens;
        return handle;
    }
    void CloseLink() override { ++closes; }
    int32_t GetRequest(PacketBuffer& packet) override {
        std::unique_lock lock(m);
        if (std::this_thread::get_id() != opener) {
            cv.wait(lock, [&] { return !requests.empty() || woken; });
            woken = false;
        }
        if (requests.empty()) return 0;
        packet = requests.front();
        requests.pop_front();
        return 1;
    }
    void SendReply(const PacketBuffer& packet) override {
        std::lock_guard lock(m);
        replies.push_back(packet);
        cv.notify_all();
    }
    void SetStation(int32_t station, int32_t present) override {
        std::lock_guard lock(m);
        stationCalls.emplace_back(station, present);
    }
    bool StationExists(int32_t station) override { return taken.count(station) != 0; }
    void WakeRequest() override {
        std::lock_guard lock(m);
        woken = true;
        ++wakes;
        cv.notify_all();
    }
    void Queue(int32_t destination) {
        PacketBuffer p{};
        p[6] = static_cast<uint8_t>(destination);
        p[7] = static_cast<uint8_t>(destination >> 8);
        std::lock_guard lock(m);
        requests.push_back(p);
        cv.notify_all();
    }
    // Waits until `n` replies were sent (the link thread answers on its own time).
    void WaitForReplies(size_t n) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return replies.size() >= n; });
    }

    // As WaitForReplies, but gives up after a bound (when a link thread is stuck).
    bool WaitForRepliesWithin(
        size_t n, std::chrono::milliseconds bound = std::chrono::milliseconds(olvtest::HangBoundMs())) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, bound, [&] { return replies.size() >= n; });
    }

    int32_t handle = 7;
    int opens = 0, closes = 0, wakes = 0;
    std::thread::id opener;
    std::mutex m;
    std::condition_variable cv;
    std::deque<PacketBuffer> requests;
    std::vector<PacketBuffer> replies;
    std::vector<std::pair<int32_t, int32_t>> stationCalls;
    std::set<int32_t> taken;
    bool woken = false;
};

// Marks each reply with the station it was served for (0xFF: none).
class FakeDispatcher : public IRequestDispatcher {
public:
    void Dispatch(PacketBuffer& packet, CEmuPlc* plc) override {
        std::lock_guard lock(m);
        served.push_back(plc);
        packet[10] = plc ? static_cast<uint8_t>(plc->GetId()) : 0xFF;
    }
    std::mutex m;
    std::vector<CEmuPlc*> served;
};

}  // namespace shell
