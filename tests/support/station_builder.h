// Builds stations for the tests, the benchmarks and the fuzz targets: data files, program files
// and the state around them, with the counts set the one way the project loader sets them.
// Header-only, so that the benchmarks and the fuzzers use it without the test libraries.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "image/emu_plc.h"
#include "image/file_table.h"

using image::CEmuPlc;
using image::CFileTable;
using image::FileTableEntry;

namespace olvtest {

// Makes a new station (Build hands it over) or adds to one that exists, e.g. one opened through
// the fake loader. Every step takes effect at once:
//   auto plc = StationBuilder("C:\\T.KWD(01)").ProcType(27).DataFile(7, FT_INTEGER, 10).StatusFile().Build();
// Counts follow the loader: m_dfilecount and m_pfilecount rise to the highest file number made,
// m_totalrungs is the sum of all rung lists. Whenever data file 2 is made, m_status points at it.
// A failed allocation is remembered: Ok() is false and Build() hands over nothing.
class StationBuilder {
public:
    explicit StationBuilder(const std::string& key)
        : m_owned(std::make_unique<CEmuPlc>(key)), m_plc(m_owned.get()) {}
    explicit StationBuilder(CEmuPlc& plc) : m_plc(&plc) {}

    StationBuilder& ProcType(uint8_t code) {
        m_plc->m_plctype.proctype = code;
        return *this;
    }
    StationBuilder& Station(int number) {
        m_plc->m_station = number;
        return *this;
    }
    // Marks the station open, as a successful Open does, without loading anything.
    StationBuilder& Open() {
        m_plc->m_open = 1;
        return *this;
    }
    StationBuilder& Mode(int mode) {
        m_plc->m_mode = mode;
        return *this;
    }
    StationBuilder& Speed(int32_t speed) {
        m_plc->m_speed = speed;
        return *this;
    }
    // One zeroed start-time slot per timer.
    StationBuilder& TimerStamps(std::size_t timers) {
        m_plc->m_timerstamps.assign(timers, 0);
        return *this;
    }

    // Data file n: `elements` zeroed elements of `type` (words per element from the type), at
    // word `imofs` of the flat word image.
    StationBuilder& DataFile(uint32_t n, int32_t type, uint16_t elements, int32_t imofs = 0) {
        FileTableEntry& e = m_plc->GetDataFile(n);
        m_ok = e.AllocData(elements * CFileTable::WordsPerElement(type) * 2) && m_ok;
        e.m_type = type;
        e.m_esize = elements;
        e.m_imofs = imofs;
        if (m_plc->m_dfilecount < n) m_plc->m_dfilecount = static_cast<uint16_t>(n);
        if (n == 2) m_plc->m_status = e.m_start.get();
        return *this;
    }
    // Data file 2 of the processor group's size (a smaller one is grown, its words kept).
    StationBuilder& StatusFile() {
        m_ok = m_plc->BindStatusFile() && m_ok;
        return *this;
    }

    // Program file n of `type` (1 ladder, 2 system) holding `code`, one rung starting at each
    // byte offset of `rungs`. The code is not checked: callers that scan check it as the loader
    // does (engine::CheckProgramFiles).
    StationBuilder& ProgramFile(uint32_t n, std::span<const uint8_t> code, std::span<const uint32_t> rungs,
                                int32_t type = 1) {
        FileTableEntry& e = m_plc->GetProgramFile(n);
        m_ok = e.AllocData(static_cast<int32_t>(code.size())) && m_ok;
        if (e.m_start) std::copy(code.begin(), code.end(), e.Code());
        SetRungs(n, e, rungs.size(), type);
        for (std::size_t i = 0; i < e.m_rcount; ++i) e.m_rlist[i].startaddr = rungs[i];
        return *this;
    }
    // Program file n of `type` with `rungs` zeroed rung items and no code, for what reads only
    // the rung lists (dialogs, mode requests).
    StationBuilder& ProgramFile(uint32_t n, int32_t type, uint16_t rungs) {
        SetRungs(n, m_plc->GetProgramFile(n), rungs, type);
        return *this;
    }

    bool Ok() const { return m_ok; }
    CEmuPlc& Plc() { return *m_plc; }
    // The station built (null when a step failed); only for a builder that made its station.
    std::unique_ptr<CEmuPlc> Build() {
        if (!m_ok) m_owned.reset();
        return std::move(m_owned);
    }

private:
    void SetRungs(uint32_t n, FileTableEntry& e, std::size_t rungs, int32_t type) {
        m_ok = e.AllocRungs(static_cast<uint16_t>(rungs)) && m_ok;
        e.m_type = type;
        if (m_plc->m_pfilecount < n) m_plc->m_pfilecount = static_cast<uint16_t>(n);
        m_plc->m_totalrungs = 0;
        for (uint32_t f = 0; f < CFileTable::kRecords; ++f)
            m_plc->m_totalrungs += m_plc->GetProgramFile(f).m_rcount;
    }

    std::unique_ptr<CEmuPlc> m_owned;
    CEmuPlc* m_plc;
    bool m_ok = true;
};

}  // namespace olvtest
