// Fuzz target: random bytes as the code of the main ladder file. The load check (made inside the
// stream build) must find what the plain check finds; code it accepts is scanned a few times on
// the decoded stream and on the code alone; both must leave the same data, and nothing may be
// read or written outside the station's blocks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "engine/code_check.h"
#include "engine/code_stream.h"
#include "engine/scan.h"
#include "image/emu_plc.h"
#include "image/file_types.h"
#include "image/struct_dict.h"
#include "platform/clock/tick_clock.h"
#include "platform/ini/profile.h"
#include "support/station_builder.h"

using namespace image;

namespace {

struct Station {
    Station(const uint8_t* code, std::size_t size, bool streams) {
        const uint32_t rungs[] = {0};
        plc = olvtest::StationBuilder("FUZZ.KWD(01)")
                  .ProcType(27)
                  .DataFile(0, FT_OUTPUT, 4)
                  .DataFile(1, FT_INPUT, 4)
                  .DataFile(3, FT_BINARY, 4)
                  .DataFile(4, FT_TIMER, 4)
                  .DataFile(5, FT_COUNTER, 4)
                  .DataFile(6, FT_CONTROL, 2)
                  .DataFile(7, FT_INTEGER, 8)
                  .DataFile(8, FT_FLOAT, 4)
                  .TimerStamps(4)
                  .StatusFile()
                  .ProgramFile(2, std::span<const uint8_t>(code, size), rungs)
                  .Open()
                  .Speed(100)
                  .Mode(MODE_RUN)
                  .Build();
        if (!plc) std::abort();
        engine::Streams(plc->m_exec).usestreams = streams;
    }
    void Run(platform::FakeTickClock& clock) {
        for (int tick = 0; tick < 12 && plc->m_mode == MODE_RUN; ++tick) {
            clock.Advance(7);
            plc->OnTick();
            if (!engine::CheckInvariants(*plc)) std::abort();
        }
    }
    std::unique_ptr<CEmuPlc> plc;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0 || size > 4096) return 0;
    static platform::MemoryProfile ini;
    static CStructHolder dict;
    static platform::FakeTickClock clock(1000);
    static const bool once = [] {
        platform::SetProfile(&ini);
        platform::SetTickClock(&clock);
        engine::InstallEngine();
        engine::SetWatchdogOption(engine::WATCHDOG_DISABLE);
        return true;
    }();
    (void)once;
    Station code(data, size, false);
    // The load check, made inside the stream build, finds what the plain check finds.
    engine::CodeCheck built;
    const bool ok = engine::CheckProgramFiles(*code.plc, nullptr, &built);
    const engine::CodeCheck plain =
        engine::CheckLadderCode(std::span<const uint8_t>(data, size), 1, [](uint32_t) { return 0u; });
    if (ok != plain.ok() || (!ok && (built.error != plain.error || built.offset != plain.offset)))
        std::abort();
    if (!ok) return 0;
    Station stream(data, size, true);
    const uint32_t start = clock.Now();
    code.Run(clock);
    clock.Set(start);
    stream.Run(clock);
    for (uint32_t n = 0; n < 9; ++n) {
        const FileTableEntry& a = code.plc->GetDataFile(n);
        const FileTableEntry& b = stream.plc->GetDataFile(n);
        if (a.WordCapacity() != b.WordCapacity() ||
            (a.m_start && std::memcmp(a.m_start.get(), b.m_start.get(), 2 * a.WordCapacity()) != 0))
            std::abort();
    }
    if (code.plc->m_mode != stream.plc->m_mode) std::abort();
    return 0;
}
