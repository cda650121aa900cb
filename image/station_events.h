// What happens to a station, told to whoever listens: the main window, the DDE topics, the
// automation document.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace image {

class CEmuPlc;

// The station's items that others may watch; their DDE names in kStationItemNames.
enum class StationItem : uint8_t { Breakpoints, Mode, FileRung, BreakState };
inline constexpr std::array<std::string_view, 4> kStationItemNames = {"Breakpoints", "Mode", "FileRung",
                                                                      "BreakState"};
inline constexpr std::string_view StationItemName(StationItem item) {
    return kStationItemNames[static_cast<std::size_t>(item)];
}

// The commands a station's DDE topic takes; `argFlag` 1 = the command takes an argument.
struct StationCommand {
    std::string_view name;
    int argFlag;
};
inline constexpr std::array<StationCommand, 6> kStationCommands = {{
    {"SetBreak", 1},
    {"ClrBreak", 1},
    {"SetMode", 1},
    {"DoScan", 0},
    {"ClrFault", 0},
    {"Reload", 0},
}};

// Every event comes on the UI thread (where the scan, the dialogs and the station list live);
// an observer may read the station freely and must not block. The defaults ignore the event.
class IStationObserver {
public:
    virtual ~IStationObserver() = default;
    // Opened: loaded, numbered and announced, its topic (m_topic) set.
    virtual void StationOpened(CEmuPlc& plc) {}
    // Closed: its contents are about to be dropped (close, reload, failed open); m_topic still set.
    virtual void StationClosed(CEmuPlc& plc) {}
    // The station took a new number; the list shows it under the new one.
    virtual void StationRenumbered(CEmuPlc& plc, int oldStation) {}
    virtual void ModeChanged(CEmuPlc& plc) {}
    virtual void ItemChanged(CEmuPlc& plc, StationItem item) {}
    // A breakpoint stopped the scan (m_exec.m_frame holds the slot, file and rung).
    virtual void BreakpointHit(CEmuPlc& plc) {}
};

// The subscribers, told in the order they subscribed. UI thread only; not owned.
class StationEventHub {
public:
    void Subscribe(IStationObserver* observer);
    void Unsubscribe(IStationObserver* observer);

    void Opened(CEmuPlc& plc);
    void Closed(CEmuPlc& plc);
    void Renumbered(CEmuPlc& plc, int oldStation);
    void ModeChanged(CEmuPlc& plc);
    void ItemChanged(CEmuPlc& plc, StationItem item);
    void BreakpointHit(CEmuPlc& plc);

private:
    template <class Call>
    void Tell(Call call);
    std::vector<IStationObserver*> m_observers;
};

StationEventHub& StationEvents();

// Where a station's DDE topic goes (the DDE server).
class IStationDdeSink {
public:
    virtual ~IStationDdeSink() = default;
    virtual void DdeRemoveTopic(const std::string& topic) = 0;
    virtual void DdeAddStationItem(const std::string& topic, const std::string& item) = 0;
    virtual void DdeAddStationCommand(const std::string& topic, const std::string& command, int argFlag) = 0;
    virtual void DdeAdviseItem(const std::string& topic, const std::string& item) = 0;
};

// Keeps the stations' DDE topics: registers items and commands when a station opens, withdraws
// the topic when it closes, advises changed items. Subscribed for its lifetime.
class StationDdeTopics final : public IStationObserver {
public:
    explicit StationDdeTopics(IStationDdeSink& sink);
    ~StationDdeTopics() override;
    StationDdeTopics(const StationDdeTopics&) = delete;
    StationDdeTopics& operator=(const StationDdeTopics&) = delete;

    void StationOpened(CEmuPlc& plc) override;
    void StationClosed(CEmuPlc& plc) override;
    // The topic carries the number: withdrawn under the old one, made again under the new one.
    void StationRenumbered(CEmuPlc& plc, int oldStation) override;
    void ItemChanged(CEmuPlc& plc, StationItem item) override;

private:
    IStationDdeSink& m_sink;
};

}  // namespace image
