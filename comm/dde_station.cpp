/*
 * Connects the emulator's stations to the DDE server layer. Starting the service adds the System
 * Help item, and the sink's methods register each station's items and execute commands under a
 * topic whose trailing number picks the station. Requests, pokes and executes read that number
 * from the topic, take the station host's lock, and hand the item or command to the station's
 * emulated PLC. When the station is missing, they answer with no data or an error text. Advises
 * from other threads go through a shared pending set, so repeated announcements of one item become
 * a single post to the server's thread.
 */
#include "comm/dde_station.h"

#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "image/emu_plc.h"
#include "image/station_host.h"

namespace comm {

using image::CEmuPlc;
using image::IStationHost;
using image::StationHost;

namespace {

namespace pd = platform::dde;

// With no running instance the text is empty, so DdeTopicStation then gives -1 and the callbacks
// answer nothing.
std::string Text(HSZ hsz) {
    pd::Instance* inst = DdeInstance();
    return inst ? inst->QueryString(hsz) : std::string();
}

// Advises posted from other threads and not yet run, by topic and item.
std::mutex& PendingLock() {
    // Guards PendingAdvises, which announcing threads and the server's thread both reach.
    static std::mutex lock;
    return lock;
}
// A pair is in the set from its post until that post starts running; while it is there, further
// announcements of the pair return without posting.
std::set<std::pair<std::string, std::string>>& PendingAdvises() {
    static std::set<std::pair<std::string, std::string>> pending;
    return pending;
}

}  // namespace

// For "Plant.12" the last point is followed by "12", giving 12. For "Plant.1x", "Plant." or
// "Plant" the result is -1. The nine-digit cap keeps n below 10^9, so the int cannot overflow.
int DdeTopicStation(std::string_view topic) {
    const std::size_t point = topic.rfind('.');
    if (point == std::string_view::npos) return -1;
    const std::string_view digits = topic.substr(point + 1);
    if (digits.empty() || digits.size() > 9) return -1;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// The Help item is added only after the service started; on failure `error` holds DdeInit's reason
// and nothing is registered.
bool DdeServerStart(std::string* error) {
    if (!DdeInit(kDdeServiceName, nullptr, error)) return false;
    DdeAddItem("System", "Help", {pd::CF_TEXT}, DdeHelpRequest, nullptr);
    return true;
}

void DdeServerStop() { DdeUninit(); }

// Format, topic and item are ignored: every request gets the same text.
HDDEDATA DdeHelpRequest(uint32_t, HSZ, HSZ) { return DdeTextData("Corbane DDE Services"); }

HDDEDATA DdeStationRequest(uint32_t format, HSZ topic, HSZ item) {
    // Only CF_TEXT is answered; any other format gets a null handle, meaning no data.
    if (format != pd::CF_TEXT) return nullptr;
    const int station = DdeTopicStation(Text(topic));
    if (station < 0) return nullptr;
    IStationHost& host = StationHost();
    // The lock is held until return, so finding the station, reading its item text and making the
    // handle all happen under one hold.
    const auto lock = host.StationLock();
    const CEmuPlc* plc = host.FindStation(station);
    std::string text;
    if (!plc || !plc->IsOpen() || !plc->DdeItemText(Text(item), text)) return nullptr;
    return DdeTextData(text);
}

// Always answers true, also when the topic has no number or no station matches; the data is then
// dropped. A null handle reaches the station as empty text. The format is not checked.
bool DdeStationPoke(uint32_t, HSZ topic, HSZ item, const HDDEDATA& data) {
    const int station = DdeTopicStation(Text(topic));
    IStationHost& host = StationHost();
    const auto lock = host.StationLock();
    if (CEmuPlc* plc = station < 0 ? nullptr : host.FindStation(station))
        plc->DdePoke(Text(item), data ? std::string_view(*data) : std::string_view());
    return true;
}

// Results are "Topic Error" without a station number and "Station Error" for a missing or closed
// station, both returning false. Otherwise the text starts as "Ok" and the station's DdeCommand
// may replace it. The lock is passed along with the command, and a nonzero return means done.
bool DdeStationExecute(const std::string& topic, const std::string& command, char* result, std::size_t size,
                       int argc, const char* const* argv) {
    const int station = DdeTopicStation(topic);
    if (station < 0) {
        DdeCopyResult(result, size, "Topic Error\n");
        return false;
    }
    IStationHost& host = StationHost();
    auto lock = host.StationLock();
    CEmuPlc* plc = host.FindStation(station);
    if (!plc || !plc->IsOpen()) {
        DdeCopyResult(result, size, "Station Error\n");
        return false;
    }
    std::string text = "Ok\n";
    const bool done = plc->DdeCommand(command, argc, argv, text, lock) != 0;
    DdeCopyResult(result, size, text);
    return done;
}

void StationDdeServer::DdeRemoveTopic(const std::string& topic) { comm::DdeRemoveTopic(topic); }

void StationDdeServer::DdeAddStationItem(const std::string& topic, const std::string& item) {
    // Every station item takes CF_TEXT only and shares the same request and poke callbacks, which
    // find the station again from the topic.
    DdeAddItem(topic, item, {pd::CF_TEXT}, DdeStationRequest, DdeStationPoke);
}

void StationDdeServer::DdeAddStationCommand(const std::string& topic, const std::string& command,
                                            int argFlag) {
    // argFlag is both the minimum and the maximum, so the command takes exactly that many
    // arguments.
    DdeAddExecCommand(topic, command, DdeStationExecute, argFlag, argFlag);
}

void StationDdeServer::DdeAdviseItem(const std::string& topic, const std::string& item) {
    pd::Instance* inst = DdeInstance();
    if (!inst) return;
    if (!inst->OnInstanceThread()) {
        // The scan announces some items on every scan: one post per item waiting is enough, since
        // the advise sends the item's value when it runs.
        {
            std::lock_guard<std::mutex> lock(PendingLock());
            if (!PendingAdvises().emplace(topic, item).second) return;
        }
        // The pair is erased before the advise runs. An announcement arriving during the advise
        // therefore queues another post, which sends the newer value.
        inst->Post([topic, item] {
            {
                std::lock_guard<std::mutex> lock(PendingLock());
                PendingAdvises().erase({topic, item});
            }
            // Every conversation's data in one hold of the station lock; the server writes the
            // lines after it.
            const auto lock = StationHost().StationLock();
            DdePostAdvise(DdeFindItem(topic, item));
        });
        return;
    }
    // On the server's thread the advise runs at once; a null item from DdeFindItem, such as one
    // already removed, advises nothing.
    DdePostAdvise(DdeFindItem(topic, item));
}

// Made on the first call and shared by every caller for the process's life.
StationDdeServer& StationDdeSink() {
    static StationDdeServer sink;
    return sink;
}

}  // namespace comm
