#pragma once
// A loaded station with the engine installed, a fake clock, and a small builder of compiled
// ladder code, for the scan-engine tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/scan.h"
#include "image/emu_plc.h"
#include "image/file_types.h"
#include "image/operand.h"
#include "platform/clock/tick_clock.h"
#include "support/assembler.h"
#include "support/scan_check.h"
#include "support/station_builder.h"
#include "support/station_recorder.h"
#include "tests/engine/ladder.h"

using image::CEmuPlc;
using image::ExecFrame;
using image::FT_BINARY;
using image::FT_COUNTER;
using image::FT_INTEGER;
using image::FT_TIMER;
using image::MODE_HALT;

namespace enginetest {

// Records every fault notice.
class RecordingNotice : public engine::IFaultNotice {
public:
    struct Shown {
        int32_t index, file, rung, position, bpslot, bpfile, bprung;
    };
    void ShowFaultNotice(CEmuPlc&, const ExecFrame& f, const std::string&) override {
        shown.push_back({f.m_faultindex, f.m_file, static_cast<int32_t>(f.m_rung), f.m_position, f.m_bpslot,
                         f.m_bpfile, f.m_bprung});
    }
    std::vector<Shown> shown;
};

class EngineTest : public ::testing::Test {
protected:
    // Processor type codes of the groups.
    static constexpr uint8_t kTier1 = 0;    // no scan words
    static constexpr uint8_t kType26 = 26;  // status-file interrupts, scan words
    static constexpr uint8_t kTier3 = 27;   // ... and the millisecond clocks
    static constexpr uint8_t k2800 = 50;    // function files

    void SetUp() override { Load(kTier3); }
    void TearDown() override {
        plc.reset();
        engine::SetFaultNotice(nullptr);
        engine::SetWatchdogOption(engine::WATCHDOG_TIMES_10);
        platform::SetTickClock(nullptr);
    }

    // A fresh open station of processor type `proctype`, in halt, with B3 (10 words),
    // T4 (10 timers), C5 (10 counters) and N7 (10 words).
    void Load(uint8_t proctype) {
        plc.reset();
        platform::SetTickClock(&clock);
        engine::InstallEngine();
        engine::SetFaultNotice(&notice);
        world.loader.proctype = proctype;
        plc = std::make_unique<CEmuPlc>("C:\\WORK\\TEST.KWD(01)");
        plc->m_station = 1;
        ASSERT_EQ(plc->Open(0), 1);
        ASSERT_TRUE(olvtest::StationBuilder(*plc)
                        .DataFile(3, FT_BINARY, 10)
                        .DataFile(4, FT_TIMER, 10)
                        .DataFile(5, FT_COUNTER, 10)
                        .DataFile(7, FT_INTEGER, 10)
                        .TimerStamps(10)
                        .Mode(MODE_HALT)
                        .Ok());
    }

    void AddDataFile(int n, int32_t type, uint16_t elements) {
        ASSERT_TRUE(olvtest::StationBuilder(*plc).DataFile(static_cast<uint32_t>(n), type, elements).Ok());
    }

    // Puts compiled code into program file n (a ladder file), recounts the rungs and checks
    // the code as the loader does.
    void SetCode(int n, const std::vector<uint8_t>& code, const std::vector<uint32_t>& rungs) {
        ASSERT_TRUE(olvtest::StationBuilder(*plc).ProgramFile(static_cast<uint32_t>(n), code, rungs).Ok());
        ASSERT_TRUE(engine::CheckProgramFiles(*plc));
    }
    void SetProgram(int n, const Ladder& ladder) { SetCode(n, ladder.code, ladder.rungs); }
    // Assembles one rung per text, its instructions separated by ';' (the end of rung is added),
    // e.g. SetRungs(2, {"ExamineOn B3:0/0; Energize B3:0/1", "EndOfFile"}).
    void SetRungs(int n, const std::vector<std::string>& rungs) {
        std::vector<std::string> lines;
        for (const std::string& rung : rungs) {
            std::size_t start = 0;
            while (start <= rung.size()) {
                const std::size_t end = std::min(rung.find(';', start), rung.size());
                const std::string line = rung.substr(start, end - start);
                if (line.find_first_not_of(' ') != std::string::npos) lines.push_back(line);
                start = end + 1;
            }
            lines.push_back("EndOfRung");
        }
        const olvtest::AssembledFile f = olvtest::AssembleFile(lines);
        SetCode(n, f.code, f.rungs);
    }

    uint16_t& S(int n) { return plc->m_status[n]; }
    uint16_t& B3(int w = 0) { return plc->GetDataFile(3).m_start[w]; }
    uint16_t* T4(int e) { return plc->GetDataFile(4).m_start.get() + 3 * e; }
    uint16_t* C5(int e) { return plc->GetDataFile(5).m_start.get() + 3 * e; }
    uint16_t& N7(int e) { return plc->GetDataFile(7).m_start[e]; }
    bool Bit(int bit) { return (B3() >> bit) & 1; }

    // Runs one tick after moving the clock on by `ms`; the station's invariants hold after it.
    void Tick(uint32_t ms = 50) { olvtest::TickChecked(*plc, clock, ms); }
    // One single scan (the Single Scan command), checked as a tick is.
    void SingleScan() {
        plc->DoSingleScan();
        olvtest::ExpectInvariants(*plc);
    }
    // Ticks until the current scan ends (at most `limit` ticks).
    void FinishScan(int limit = 100) {
        for (int i = 0; i < limit; ++i) {
            Tick(0);
            if (!plc->m_scanning) return;
        }
        FAIL() << "scan did not end";
    }

    StationWorld world;
    platform::FakeTickClock clock{1000};
    RecordingNotice notice;
    std::unique_ptr<CEmuPlc> plc;
};

}  // namespace enginetest
