/*
 * Keeps the station observers in subscription order and passes each event to every one still
 * subscribed; StationEvents gives the single hub, created on first use. StationDdeTopics
 * subscribes itself for its lifetime. It turns open, close, renumber and item events into calls on
 * its DDE sink, keyed by the station's topic.
 */
#include "image/station_events.h"

#include <algorithm>

#include "image/emu_plc.h"

namespace image {

// Null and already-present observers are ignored, so each observer is told once per event.
void StationEventHub::Subscribe(IStationObserver* observer) {
    if (observer && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void StationEventHub::Unsubscribe(IStationObserver* observer) {
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

template <class Call>
void StationEventHub::Tell(Call call) {
    // A copy: an observer may subscribe or leave while it is told.
    const std::vector<IStationObserver*> observers = m_observers;
    // Re-checks the live list, so an observer removed by an earlier one during this event is
    // skipped; one added now is told from the next event on.
    for (IStationObserver* o : observers)
        if (std::find(m_observers.begin(), m_observers.end(), o) != m_observers.end()) call(*o);
}

void StationEventHub::Opened(CEmuPlc& plc) {
    Tell([&](IStationObserver& o) { o.StationOpened(plc); });
}
void StationEventHub::Closed(CEmuPlc& plc) {
    Tell([&](IStationObserver& o) { o.StationClosed(plc); });
}
void StationEventHub::Renumbered(CEmuPlc& plc, int oldStation) {
    Tell([&](IStationObserver& o) { o.StationRenumbered(plc, oldStation); });
}
void StationEventHub::ModeChanged(CEmuPlc& plc) {
    Tell([&](IStationObserver& o) { o.ModeChanged(plc); });
}
void StationEventHub::ItemChanged(CEmuPlc& plc, StationItem item) {
    Tell([&](IStationObserver& o) { o.ItemChanged(plc, item); });
}
void StationEventHub::BreakpointHit(CEmuPlc& plc) {
    Tell([&](IStationObserver& o) { o.BreakpointHit(plc); });
}

StationEventHub& StationEvents() {
    static StationEventHub hub;
    return hub;
}

StationDdeTopics::StationDdeTopics(IStationDdeSink& sink) : m_sink(sink) { StationEvents().Subscribe(this); }

// Unsubscribing here keeps the hub from calling a destroyed observer.
StationDdeTopics::~StationDdeTopics() { StationEvents().Unsubscribe(this); }

void StationDdeTopics::StationOpened(CEmuPlc& plc) {
    for (std::string_view item : kStationItemNames) m_sink.DdeAddStationItem(plc.m_topic, std::string(item));
    for (const StationCommand& c : kStationCommands)
        m_sink.DdeAddStationCommand(plc.m_topic, std::string(c.name), c.argFlag);
}

void StationDdeTopics::StationClosed(CEmuPlc& plc) {
    if (!plc.m_topic.empty()) m_sink.DdeRemoveTopic(plc.m_topic);
}

// Withdraws the topic named for oldStation, then registers the items and commands again under the
// current m_topic.
void StationDdeTopics::StationRenumbered(CEmuPlc& plc, int oldStation) {
    if (plc.m_topic.empty()) return;
    m_sink.DdeRemoveTopic(plc.TopicName(oldStation));
    StationOpened(plc);
}

void StationDdeTopics::ItemChanged(CEmuPlc& plc, StationItem item) {
    m_sink.DdeAdviseItem(plc.m_topic, std::string(StationItemName(item)));
}

}  // namespace image
