// libFuzzer target: any bytes as a settings file, then every read and one write; the text
// written back reads back the same, and the station lines read from it give values in range.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "image/emu_plc.h"
#include "platform/ini/profile.h"

using namespace image;

namespace {

// Stops the process with a trap, so a failed check never returns and the fuzzer records the
// current input as a crash.
void Check(bool ok) {
    if (!ok) __builtin_trap();
}

// Feeds each Emulation and Breakpoints value of the input to the emulator's own parsers and checks
// that the fields they set stay in range.
void CheckStationLines(platform::MemoryProfile& ini) {
    static platform::MemoryProfile settings;
    platform::SetProfile(&settings);
    // The profile and the emulator are static, so they are made once per process and the
    // emulator's fields carry over from one input to the next; the checks must hold whatever an
    // earlier input left behind.
    static const std::unique_ptr<CEmuPlc> plc = std::make_unique<CEmuPlc>("C:\\A.KWD(05)");
    for (const std::string& key : ini.GetKeyNames("Emulation", 6000)) {
        // Only values the parser accepts are range-checked; a refused value is skipped.
        if (!plc->ParseEmulationValue(ini.GetString("Emulation", key, "", 401))) continue;
        Check(plc->m_mainfile >= 0 && plc->m_mainfile <= 255);
        Check(plc->m_debugfile >= 0 && plc->m_debugfile <= 255);
        Check(plc->m_mainlastrung >= -1);
        Check(plc->m_speed >= 0 && plc->m_speed <= 100);
        Check(plc->m_startmode >= 0 && plc->m_startmode <= MODE_TESTCONTINUOUS);
    }
    for (const std::string& key : ini.GetKeyNames("Breakpoints", 6000)) {
        plc->ParseBreakpointsValue(ini.GetString("Breakpoints", key, "", 401));
        bool ended = false;
        for (const BreakpointEntry& b : plc->m_breakpoints) {
            // A zero file marks an unused slot; once one is met, no later slot may be in use.
            if (b.m_file == 0) {
                ended = true;
                continue;
            }
            Check(!ended);  // used slots follow one another
            Check(b.m_file <= 255 && b.m_cond >= 0 && b.m_cond <= 2);
            Check((b.m_active == 0 || b.m_active == 1) && b.m_count == b.m_remaining);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    platform::MemoryProfile ini(std::string(reinterpret_cast<const char*>(data), size));
    const std::string once = ini.Text();
    // Text is checked as a fixed point after one normalisation: the raw input need not equal its
    // own text, but that text must read back to itself.
    Check(platform::MemoryProfile(once).Text() == once);
    for (const std::string& section : ini.GetSectionNames()) {
        for (const std::string& key : ini.GetKeyNames(section, 6000)) {
            const std::string v = ini.GetString(section, key, "", 401);
            // With a buffer size of 401 passed, a value holds at most 400 characters and never
            // spans a line.
            Check(v.size() <= 400 && v.find('\n') == std::string::npos);
        }
    }
    CheckStationLines(ini);
    // The 28-character value fits the 100 passed on the read back; the check runs only if the
    // write succeeded.
    if (ini.WriteString("Emulation", "C:\\A.KWD(05)", "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,1 ,40"))
        Check(ini.GetString("Emulation", "C:\\A.KWD(05)", "", 100) == "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,1 ,40");
    // The result is discarded; the call only runs the integer parser on the input.
    ini.GetInt("Config", "COMSERVER", 0);
    return 0;
}
