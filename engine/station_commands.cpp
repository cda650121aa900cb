// A station's DDE execute commands: breakpoints, mode changes (which scan), scans and reloads.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/scan.h"
#include "image/emu_plc.h"
#include "image/mode_request.h"
#include "image/station_host.h"

namespace engine {

namespace {

// Breakpoint arguments are short texts; longer ones are refused as a bad argument list.
constexpr std::size_t kMaxBreakText = 50;

// The pieces of a breakpoint text between double quotes, hyphens and blanks.
std::vector<std::string> SplitBreakText(std::string_view text) {
    std::vector<std::string> tokens;
    std::string cur;
    for (char c : text) {
        if (c == '"' || c == '-' || c == ' ') {
            if (!cur.empty()) tokens.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) tokens.push_back(std::move(cur));
    return tokens;
}

// The leading decimal digits of a token as a number (0 without any), saturated.
int32_t Number(const std::string& token) {
    int64_t n = 0;
    for (char c : token) {
        if (c < '0' || c > '9') break;
        n = std::min<int64_t>(n * 10 + (c - '0'), INT32_MAX);
    }
    return static_cast<int32_t>(n);
}

}  // namespace

using image::BP_ALWAYS;
using image::BP_FALSE;
using image::BP_TRUE;
using image::BreakpointEntry;
using image::IStationHost;
using image::MODE_FAULT;
using image::MODE_HALT;
using image::MODE_ONERUNG;
using image::MODE_SINGLESCAN;
using image::StationHost;

int DdeCommand(CEmuPlc& p, std::string_view command, int argc, const char* const* argv, std::string& result,
               std::unique_lock<std::recursive_mutex>& lock) {
    const std::string_view arg = argc > 0 && argv[0] ? std::string_view(argv[0]) : std::string_view();
    const std::string preset = result;
    result = "Bad Arg List\n";
    if (command == "SetBreak" || command == "ClrBreak") {
        if (argc < 1 || arg.size() >= kMaxBreakText) return 0;
        const std::vector<std::string> t = SplitBreakText(arg);
        const bool set = command == "SetBreak";
        if (t.size() < (set ? 5u : 3u)) return 0;
        const int32_t file = Number(t[0]);
        const int32_t rung = Number(t[1]);
        // Only used slots match: a free slot (file 0) is no breakpoint.
        int slot = -1;
        for (int i = 0; i < CEmuPlc::kBreakpoints; ++i)
            if (p.m_breakpoints[i].m_file != 0 && p.m_breakpoints[i].m_file == file &&
                p.m_breakpoints[i].m_rung == rung)
                slot = i;
        if (!set) {
            if (slot < 0) {
                result = "Breakpoint Not Found\n";
                return 0;
            }
            for (int i = slot; i + 1 < CEmuPlc::kBreakpoints; ++i)
                p.m_breakpoints[i] = p.m_breakpoints[i + 1];
            p.m_breakpoints[CEmuPlc::kBreakpoints - 1] = BreakpointEntry{};
            result = preset;
            return 1;
        }
        if (slot < 0) {
            if (!p.IsLadderFile(file)) {
                result = "Bad File Number\n";
                return 0;
            }
            if (rung < 0 || rung >= p.GetProgramFile(static_cast<uint32_t>(file)).m_rcount) {
                result = "Bad Rung Number\n";
                return 0;
            }
            for (int i = 0; i < CEmuPlc::kBreakpoints && slot < 0; ++i)
                if (p.m_breakpoints[i].m_file == 0) slot = i;
            if (slot < 0) {
                result = "Breakpoint List Full\n";
                return 0;
            }
            p.m_breakpoints[slot].m_file = file;
            p.m_breakpoints[slot].m_rung = rung;
        }
        BreakpointEntry& b = p.m_breakpoints[slot];
        b.m_cond = t[2] == "TRUE" ? BP_TRUE : t[2] == "FALSE" ? BP_FALSE : BP_ALWAYS;
        b.m_count = Number(t[3]);
        b.m_remaining = b.m_count;
        b.m_active = t[4][0] == 'A' ? 1 : 0;
        result = preset;
        return 1;
    }
    if (command == "SetMode") {
        if (argc < 1) return 0;
        const image::ModeRequestRow* request = image::ModeRequestForDdeName(arg);
        if (!request) {
            result = "Invalid Mode\n";
            return 0;
        }
        image::ApplyModeRequest(p, request->request);
        result = preset;
        return 1;
    }
    if (command == "DoScan") {
        if (p.m_mode != MODE_SINGLESCAN && p.m_mode != MODE_ONERUNG) {
            result = "Can't Scan In This Mode\n";
            return 0;
        }
        StationHost().ScanOnceStation(p);
        result = preset;
        return 1;
    }
    if (command == "ClrFault") {
        if (p.m_mode != MODE_FAULT) {
            result = "Not Faulted\n";
            return 0;
        }
        p.SetHalt();
        result = preset;
        return 1;
    }
    if (command == "Reload") {
        if (p.m_mode != MODE_HALT) {
            result = "Must Be in Halt Mode\n";
            return 0;
        }
        // Loading may ask the user: nobody may wait for the lock meanwhile. A reload that fails
        // closes the station, so nothing of it is touched after.
        if (lock.owns_lock()) lock.unlock();
        IStationHost& host = StationHost();
        if (!host.ReloadStation(p)) {
            result = "Reload Failed\n";
            return 0;
        }
        result = preset;
        return 1;
    }
    return 0;
}

}  // namespace engine
