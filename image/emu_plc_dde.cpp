// What a station shows over DDE: its item texts (the execute commands are in engine/).
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "image/emu_plc.h"

namespace image {

namespace {

constexpr std::array<const char*, 6> kModeNames = {"Halt",  "Run",     "SingleScan",
                                                   "Fault", "OneRung", "TestContinuous"};
constexpr const char* kConditionWords[] = {"TRUE", "FALSE", "ALWAYS"};
}  // namespace

// Fills `text` for the items Breakpoints, Mode, FileRung and BreakState and returns true; any
// other item, or a mode outside the six names, returns false and leaves `text` untouched.
bool CEmuPlc::DdeItemText(std::string_view item, std::string& text) const {
    char line[64];
    if (item == "Breakpoints") {
        text.clear();
        for (const BreakpointEntry& b : m_breakpoints) {
            // Entries with file 0 are skipped and add no tab.
            if (b.m_file == 0) continue;
            // Each entry reads file-rung-condition-count-state, so file 3, rung 7, condition 1,
            // count 2, active gives "3-7-FALSE-2-A"; a condition outside 0-2 prints as ALWAYS.
            std::snprintf(line, sizeof line, "%d-%d-%s-%d-%c", b.m_file, b.m_rung,
                          kConditionWords[b.m_cond >= 0 && b.m_cond <= 2 ? b.m_cond : 2], b.m_count,
                          b.m_active ? 'A' : 'I');
            if (!text.empty()) text += '\t';
            text += line;
        }
        // The newline is added even when no entry was written, so an empty list is just "\n".
        text += '\n';
        return true;
    }
    if (item == "Mode") {
        if (m_mode < 0 || m_mode >= static_cast<int32_t>(kModeNames.size())) return false;
        text = kModeNames[static_cast<std::size_t>(m_mode)];
        return true;
    }
    // FileRung and BreakState say "None" unless the station is open and its current frame has
    // code.
    const ExecFrame* frame = m_open ? m_exec.m_frame : nullptr;
    // A frame that never started a file is no current frame.
    if (frame && !frame->m_code) frame = nullptr;
    if (item == "FileRung") {
        if (!frame) {
            text = "None";
        } else {
            std::snprintf(line, sizeof line, "File %d Rung %u", frame->m_file, frame->m_rung);
            text = line;
        }
        return true;
    }
    if (item == "BreakState") {
        if (!frame || !m_breakhit) {
            text = "None";
        } else {
            std::snprintf(line, sizeof line, "File %d Rung %d", frame->m_bpfile, frame->m_bprung);
            text = line;
        }
        return true;
    }
    return false;
}

void CEmuPlc::DdePoke(std::string_view, std::string_view) {}

}  // namespace image
