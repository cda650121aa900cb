// The mode changes a station is asked for, and how each way of asking names them: the mode code
// of the link's mode-change request, the menu command and the argument of the DDE "SetMode"
// command. One row per request; the link, the menu and DDE each look theirs up here.
#pragma once

#include <cstdint>
#include <string_view>

namespace image {

class CEmuPlc;

enum class ModeRequest : uint8_t {
    Halt,
    Run,
    TestContinuous,
    SingleScan,       // enters single scan and runs one scan
    EnterSingleScan,  // enters single scan; the scan waits for DoScan
    OneRung,          // enters one-rung mode, or steps the next rung when in it
};

struct ModeRequestRow {
    ModeRequest request;
    uint8_t linkCode;          // the link's mode code (the S:1 code of the mode entered); 0: none
    int menuId;                // the menu command; 0: not on the menu
    std::string_view ddeName;  // the "SetMode" argument, compared with regard to case; empty: none
};

inline constexpr ModeRequestRow kModeRequests[] = {
    {ModeRequest::Halt, 1, 109, "Halt"},
    {ModeRequest::Run, 6, 107, "Run"},
    {ModeRequest::TestContinuous, 7, 0, "TestContinuous"},
    // The link and the menu scan once on entering single scan; DDE only enters it.
    {ModeRequest::SingleScan, 8, 108, ""},
    {ModeRequest::EnterSingleScan, 0, 0, "SingleScan"},
    {ModeRequest::OneRung, 9, 110, "OneRung"},
};

template <class Matches>
constexpr const ModeRequestRow* FindModeRequest(Matches matches) {
    for (const ModeRequestRow& row : kModeRequests)
        if (matches(row)) return &row;
    return nullptr;
}

// The row a link mode code, a menu command or a "SetMode" argument asks for; null when it names
// no mode change (the link's codes 2-5, for one, change nothing).
constexpr const ModeRequestRow* ModeRequestForLinkCode(int32_t code) {
    return code == 0 ? nullptr
                     : FindModeRequest([code](const ModeRequestRow& r) { return r.linkCode == code; });
}
constexpr const ModeRequestRow* ModeRequestForMenuId(int id) {
    return id == 0 ? nullptr : FindModeRequest([id](const ModeRequestRow& r) { return r.menuId == id; });
}
constexpr const ModeRequestRow* ModeRequestForDdeName(std::string_view name) {
    return name.empty() ? nullptr
                        : FindModeRequest([name](const ModeRequestRow& r) { return r.ddeName == name; });
}

constexpr const ModeRequestRow& ModeRequestRowOf(ModeRequest request) {
    return *FindModeRequest([request](const ModeRequestRow& r) { return r.request == request; });
}

// Runs the station's mode change for the request (with its effects: scans, the mode pane, the
// DDE item). On the UI thread, under the station lock.
void ApplyModeRequest(CEmuPlc& plc, ModeRequest request);

}  // namespace image
