#pragma once
// A station with an integer file N7 (20 words) and a timer file T4 (4 timers), open, for the
// trend reader's writes; and a helper that plays a whole recording into it.
#include <memory>
#include <string>

#include "image/emu_plc.h"
#include "image/file_types.h"
#include "image/struct_dict.h"
#include "platform/ini/profile.h"
#include "project/dbf_reader.h"
#include "tests/support/station_builder.h"

using image::CEmuPlc;
using image::CStructHolder;
using image::FT_INTEGER;
using image::FT_TIMER;
using project::CDbfReader;
using project::DbfStatus;
using project::ResolveItemNames;

namespace shell {

inline void BuildTrendTables(CEmuPlc& plc, int integerWords = 20) {
    olvtest::StationBuilder(plc)
        .DataFile(7, FT_INTEGER, static_cast<uint16_t>(integerWords))
        .DataFile(4, FT_TIMER, 4);
}

// An open station "/TREND.KWD(01)" with those tables, over an in-memory settings file and the
// structure dictionary that addresses are parsed with.
struct TrendTestStation {
    platform::MemoryProfile ini;
    CStructHolder dict;
    std::unique_ptr<CEmuPlc> plc;
    TrendTestStation() {
        platform::SetProfile(&ini);
        dict.MakeCurrent();
        plc = std::make_unique<CEmuPlc>("/TREND.KWD(01)");
        BuildTrendTables(*plc);
        plc->m_open = 1;
    }
    ~TrendTestStation() {
        plc.reset();
        platform::SetProfile(nullptr);
    }
    TrendTestStation(const TrendTestStation&) = delete;
    TrendTestStation& operator=(const TrendTestStation&) = delete;
};

// Opens `path`, names the targets from the columns and writes every record into `plc`, as
// playback does; returns the open status. Nothing may be read or written outside its place.
inline DbfStatus PlayWholeRecording(const std::string& path, CEmuPlc& plc) {
    CDbfReader reader;
    DbfStatus status = reader.Open(path);
    if (!status) return status;
    ResolveItemNames(plc, reader.Items());
    reader.WriteValues(plc);
    while (reader.Next()) reader.WriteValues(plc);
    return status;
}

}  // namespace shell
