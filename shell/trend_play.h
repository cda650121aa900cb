#pragma once
// What the trend-playback window lends to its set-up dialogs (409 and 411), and the speeds.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/dialogs.h"
#include "project/dbf_reader.h"

namespace image {
class CEmuPlc;
}  // namespace image

namespace shell {

using image::CEmuPlc;
using project::CDbfReader;
using project::CheckTrendWordAddress;
using project::DbfError;
using project::DbfStatus;
using project::kTrendAddressLimit;
using project::ResolveItemAddresses;
using project::ResolveItemNames;
using project::TrendItem;

struct TrendSpeed {
    const char* text;
    uint32_t percent;  // the factor in hundredths, so that ticks carry no rounding
};
inline constexpr std::array<TrendSpeed, 9> kTrendSpeeds = {{
    {"x 1/10", 10},
    {"x 1/5", 20},
    {"x 1/4", 25},
    {"x 1/2", 50},
    {"x1", 100},
    {"x1.5", 150},
    {"x2", 200},
    {"x5", 500},
    {"x10", 1000},
}};
inline constexpr int16_t kDefaultTrendSpeed = 4;

struct TrendPlayState {
    CEmuPlc* plc = nullptr;              // not owned
    std::string baseName;                // the project's
    std::string path;                    // the project's folder, then the recording's full path
    std::string fileName;                // the recording's name with extension
    std::unique_ptr<CDbfReader> reader;  // none until a recording opens
    int32_t current = 0;
    int32_t start = 0;
    int32_t stop = 0;
    int16_t speed = kDefaultTrendSpeed;
};

// Dialog 409: opens a recording and chooses the records and the speed.
struct TrendSeekRecord : platform::DialogRecord {
    static constexpr int kDialogId = platform::IDD_TREND_SEEK;
    explicit TrendSeekRecord(TrendPlayState& s) : state(s) {}
    TrendPlayState& state;
};

// Dialog 411: the address of each recorded column.
struct TrendAddressRecord : platform::DialogRecord {
    static constexpr int kDialogId = platform::IDD_TREND_ADDRESS;
    explicit TrendAddressRecord(std::vector<TrendItem>& i) : items(i) {}
    std::vector<TrendItem>& items;
};

}  // namespace shell
