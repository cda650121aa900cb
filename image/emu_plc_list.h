// The stations of the main window, in insertion order; the list owns them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/emu_plc.h"

namespace image {

class CEmuPlcList {
public:
    static constexpr std::size_t kKeyListChars = 6000;

    CEmuPlcList() = default;
    CEmuPlcList(const CEmuPlcList&) = delete;
    CEmuPlcList& operator=(const CEmuPlcList&) = delete;

    // One unopened station per key of [Emulation]; the first station, or null.
    CEmuPlc* LoadAll();
    CEmuPlc* Add(const std::string& key);
    // Deletes the station's INI entries and the station; the station that followed it, else the
    // first station, else null.
    CEmuPlc* Remove(CEmuPlc* plc);
    // Opens every station; `listed` gets each one that opened (applying its start mode, which
    // scans, is the caller's step there), the others are removed.
    void OpenAll(const std::function<void(CEmuPlc&)>& listed = {});
    // Takes a station out of the list without deleting it (null when it is not listed); `at`
    // receives its place. Insert puts one back at a place (the end when the list got shorter).
    std::unique_ptr<CEmuPlc> Take(CEmuPlc* plc, std::size_t& at);
    CEmuPlc* Insert(std::size_t at, std::unique_ptr<CEmuPlc> plc);
    // Whether the pointer is a station of the list (compared, never followed).
    bool Contains(const CEmuPlc* plc) const;
    void SaveAndDeleteAll();
    CEmuPlc* FindByNumber(int id) const;
    CEmuPlc* FindByStation(int n) const;
    CEmuPlc* FindByName(const std::string& path) const;

    std::size_t GetCount() const { return m_stations.size(); }
    bool IsEmpty() const { return m_stations.empty(); }
    CEmuPlc* GetAt(std::size_t i) const { return i < m_stations.size() ? m_stations[i].get() : nullptr; }
    CEmuPlc* GetHead() const { return GetAt(0); }

private:
    std::vector<std::unique_ptr<CEmuPlc>> m_stations;
};

}  // namespace image
