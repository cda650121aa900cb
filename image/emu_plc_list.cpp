/*
 * Owns the stations as unique pointers in insertion order and keeps them in step with their
 * settings. LoadAll makes one unopened station per key name of the emulation section, and OpenAll
 * then opens each, removing any whose Open(0) does not return 1. Remove deletes a station's
 * settings before freeing it, whereas Take and Insert move ownership out and back without touching
 * settings. SaveAndDeleteAll saves each station's settings as it frees them, front first. The
 * lookups return the first match by id, by station number compared as 16 bits, or by path name.
 */
#include "image/emu_plc_list.h"

#include <algorithm>
#include <new>

#include "platform/ini/profile.h"

namespace image {

// Stations already in the list stay; an allocation failure shows the low-memory box and returns
// null, keeping the stations made before it.
CEmuPlc* CEmuPlcList::LoadAll() {
    for (const std::string& key : platform::Profile().GetKeyNames(kSectionEmulation, kKeyListChars)) {
        try {
            m_stations.push_back(std::make_unique<CEmuPlc>(key));
        } catch (const std::bad_alloc&) {
            LowMemoryBox();
            return nullptr;
        }
    }
    return GetHead();
}

CEmuPlc* CEmuPlcList::Add(const std::string& key) {
    try {
        m_stations.push_back(std::make_unique<CEmuPlc>(key));
    } catch (const std::bad_alloc&) {
        LowMemoryBox();
        return nullptr;
    }
    return m_stations.back().get();
}

CEmuPlc* CEmuPlcList::Remove(CEmuPlc* plc) {
    for (std::size_t i = 0; i < m_stations.size(); ++i) {
        if (m_stations[i].get() != plc) continue;
        std::unique_ptr<CEmuPlc> gone = std::move(m_stations[i]);
        m_stations.erase(m_stations.begin() + static_cast<std::ptrdiff_t>(i));
        gone->DeleteSettings();
        gone.reset();
        // Place i now holds the station that followed; removing the last one falls back to the
        // head, null when the list is empty.
        return i < m_stations.size() ? m_stations[i].get() : GetHead();
    }
    return GetHead();
}

std::unique_ptr<CEmuPlc> CEmuPlcList::Take(CEmuPlc* plc, std::size_t& at) {
    for (std::size_t i = 0; i < m_stations.size(); ++i) {
        if (m_stations[i].get() != plc) continue;
        std::unique_ptr<CEmuPlc> taken = std::move(m_stations[i]);
        m_stations.erase(m_stations.begin() + static_cast<std::ptrdiff_t>(i));
        at = i;
        return taken;
    }
    return nullptr;
}

CEmuPlc* CEmuPlcList::Insert(std::size_t at, std::unique_ptr<CEmuPlc> plc) {
    CEmuPlc* p = plc.get();
    // A place past the end appends.
    at = std::min(at, m_stations.size());
    m_stations.insert(m_stations.begin() + static_cast<std::ptrdiff_t>(at), std::move(plc));
    return p;
}

bool CEmuPlcList::Contains(const CEmuPlc* plc) const {
    for (const auto& p : m_stations)
        if (p.get() == plc) return true;
    return false;
}

void CEmuPlcList::OpenAll(const std::function<void(CEmuPlc&)>& listed) {
    for (std::size_t i = 0; i < m_stations.size();) {
        CEmuPlc* plc = m_stations[i].get();
        if (plc->Open(0) == 1) {
            if (listed) listed(*plc);
            ++i;
        } else {
            Remove(plc);  // the next station moves into place i
        }
    }
}

void CEmuPlcList::SaveAndDeleteAll() {
    while (!m_stations.empty()) {
        // Taken out of the list before saving, so the station is freed at the end of each pass.
        std::unique_ptr<CEmuPlc> plc = std::move(m_stations.front());
        m_stations.erase(m_stations.begin());
        plc->SaveSettings();
    }
}

CEmuPlc* CEmuPlcList::FindByNumber(int id) const {
    for (const auto& p : m_stations)
        if (p->m_id == id) return p.get();
    return nullptr;
}

CEmuPlc* CEmuPlcList::FindByStation(int n) const {
    for (const auto& p : m_stations)
        if (static_cast<uint16_t>(p->m_station) == static_cast<uint16_t>(n)) return p.get();
    return nullptr;
}

CEmuPlc* CEmuPlcList::FindByName(const std::string& path) const {
    for (const auto& p : m_stations)
        if (p->m_pathname == path) return p.get();
    return nullptr;
}

}  // namespace image
