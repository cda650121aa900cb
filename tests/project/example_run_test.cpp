// The example project loads into a station and runs in the scan engine with a fake clock:
// five timer pulses are counted, then the machine stops itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/scan.h"
#include "platform/clock/tick_clock.h"
#include "project/project_loader.h"
#include "support/fake_ch0_port.h"
#include "support/scan_check.h"
#include "support/station_recorder.h"
#include "tools/projwriter/archive_writer.h"
#include "tools/projwriter/project_text.h"

using namespace image;

namespace {

const std::string kExampleDir = std::string(OLVANE_TEST_DIR) + "/../../examples";

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ExampleRun : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetTickClock(&clock);
        engine::InstallEngine();
        project::InstallProjectLoader();
        dir = std::filesystem::temp_directory_path() / ("olvane_example_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        plc.reset();
        SetStationLoader(&world.loader);
        platform::SetTickClock(nullptr);
        std::filesystem::remove_all(dir);
    }

    void Open(const std::string& path) {
        plc = std::make_unique<CEmuPlc>(path + "(01)");
        plc->m_station = 1;
        ASSERT_EQ(plc->Open(0), 1) << path;
        plc->m_speed = 1000;  // a whole scan per tick
    }
    // A project written from the example's text, for processor `code`.
    std::string WriteExample(uint8_t code) {
        // The compiled image, I/O and channel records follow the processor's group.
        std::string text = ReadText(kExampleDir + "/example.txt");
        text.replace(text.find("processor 27"), 12, "processor " + std::to_string(code));
        const auto spec = projwriter::ParseProjectText(text);
        const std::string path = (dir / ("EXAMPLE" + std::to_string(code) + ".KWD")).string();
        EXPECT_TRUE(projwriter::WriteFile(path, projwriter::BuildProjectFile(spec)));
        return path;
    }
    // The project `text` written as `name`.KWD, opened and put into run.
    void OpenTextAndRun(const std::string& name, const std::string& text) {
        const std::string path = (dir / (name + ".KWD")).string();
        ASSERT_TRUE(
            projwriter::WriteFile(path, projwriter::BuildProjectFile(projwriter::ParseProjectText(text))));
        Open(path);
        plc->SetRun();
        ASSERT_EQ(plc->GetMode(), MODE_RUN);
    }
    void Run(int ticks) {
        for (int i = 0; i < ticks; ++i) olvtest::TickChecked(*plc, clock, 50);
    }
    uint16_t Word(uint32_t file, uint32_t w) { return plc->GetDataFile(file).m_start[w]; }
    bool Bit(uint32_t file, uint32_t w, int bit) { return (Word(file, w) >> bit) & 1; }

    void ExpectCountsFivePulsesAndStops() {
        plc->SetRun();
        ASSERT_EQ(plc->GetMode(), MODE_RUN) << "fault " << plc->m_exec.m_frame->m_faultindex << " rung "
                                            << plc->m_exec.m_frame->m_rung << " S6 " << plc->m_status[6];
        Run(2);
        EXPECT_TRUE(Bit(3, 0, 1)) << "latched on";
        EXPECT_EQ(Word(5, 2), 0) << "no pulse yet";
        Run(26);  // about 1.4 s: two pulses of half a second
        EXPECT_EQ(Word(5, 2), 2);
        EXPECT_FALSE(Bit(0, 0, 0));
        Run(100);  // five seconds more: the count stops at five
        EXPECT_EQ(Word(5, 2), 5) << "C5:0.ACC";
        EXPECT_TRUE(Bit(5, 0, 13)) << "C5:0/DN";
        EXPECT_EQ(Word(7, 0), 5) << "N7:0";
        EXPECT_TRUE(Bit(0, 0, 0)) << "O:0/0 done lamp";
        EXPECT_TRUE(Bit(3, 0, 2)) << "stopped by count";
        EXPECT_FALSE(Bit(3, 0, 1)) << "no longer running";
        EXPECT_EQ(Word(4, 2), 0) << "timer reset once its rung went false";
        EXPECT_EQ(plc->GetMode(), MODE_RUN);
        EXPECT_TRUE(world.ui.boxes.empty());
    }

    // The committed project `name`.KWD against the one its text describes: data files below
    // `files` and the main program.
    void ExpectMatchesItsText(const std::string& name, uint32_t files) {
        Open(kExampleDir + "/" + name + ".KWD");
        CEmuPlc fresh("C:\\FRESH.KWD(01)");
        const auto spec = projwriter::ParseProjectText(ReadText(kExampleDir + "/" + name + ".txt"));
        ASSERT_EQ(project::LoadProjectBytes(fresh, projwriter::BuildProjectFile(spec)), 1);
        for (uint32_t f = 0; f < files; ++f) {
            const FileTableEntry& a = plc->GetDataFile(f);
            const FileTableEntry& b = fresh.GetDataFile(f);
            EXPECT_EQ(a.m_type, b.m_type) << f;
            EXPECT_EQ(a.m_wsize, b.m_wsize) << f;
            if (a.m_start && b.m_start && f != 2) {
                EXPECT_TRUE(std::equal(a.m_start.get(), a.m_start.get() + a.WordCapacity(), b.m_start.get()))
                    << f;
            }
        }
        const FileTableEntry& a = plc->GetProgramFile(2);
        const FileTableEntry& b = fresh.GetProgramFile(2);
        ASSERT_EQ(a.m_wsize, b.m_wsize);
        EXPECT_TRUE(std::equal(a.Code(), a.Code() + a.m_wsize, b.Code()));
    }

    StationWorld world;
    platform::FakeTickClock clock{1000};
    std::unique_ptr<CEmuPlc> plc;
    std::filesystem::path dir;
};

TEST_F(ExampleRun, CommittedExampleRuns) {
    Open(kExampleDir + "/example.KWD");
    EXPECT_EQ(plc->m_plctype.proctype, 27);
    EXPECT_EQ(plc->m_totalrungs, 7);
    ExpectCountsFivePulsesAndStops();
}

// The committed file is the one its text describes.
TEST_F(ExampleRun, CommittedExampleMatchesItsText) { ExpectMatchesItsText("example", 8); }
TEST_F(ExampleRun, CommittedAsciiExampleMatchesItsText) { ExpectMatchesItsText("ascii", 10); }

TEST_F(ExampleRun, CommittedArchiveRuns) {
    Open(kExampleDir + "/example.PQZ");
    EXPECT_EQ(plc->m_plctype.proctype, 27);
    EXPECT_EQ(plc->m_totalrungs, 7);
    ExpectCountsFivePulsesAndStops();
}

// The committed archive is byte for byte the one its text describes.
TEST_F(ExampleRun, CommittedArchiveMatchesItsText) {
    std::ifstream in(kExampleDir + "/example.PQZ", std::ios::binary);
    const std::vector<uint8_t> committed((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    const auto spec = projwriter::ParseProjectText(ReadText(kExampleDir + "/example.txt"));
    EXPECT_TRUE(committed == projwriter::BuildArchiveFile(spec))
        << "write examples/example.PQZ again with olvane-projwriter";
}

// The same program on a processor of each family.
TEST_F(ExampleRun, RunsOnBothFamilies) {
    for (uint8_t code : {27, 49}) {
        SCOPED_TRACE(static_cast<int>(code));
        Open(WriteExample(code));
        EXPECT_EQ(plc->m_plctype.proctype, code);
        ExpectCountsFivePulsesAndStops();
    }
}

// A project using the function-file, counter, ramp, compare and stand-in instructions loads and
// runs on a function-file processor.
TEST_F(ExampleRun, SpecialFunctionInstructionsRun) {
    const std::string text = R"(processor 49
slot 0 0x0013 0 0
data 0 O 1
data 1 I 1
data 2 S 0
data 3 B 2 0x000F 0
data 5 C 2
data 6 R 2 0 16 0 0 4 0
data 7 N 30 0xFFFF 5 7 9 0 0 0 0 0 0 0 0 0 10 0 0 800
function 17 0 1
function 18 0 1 2
function 30 0 1 3
function 20 0 1
program 2 MAIN
rung LoadStiSpm 50
rung HscFileLoad 0 N7:0 N7:1 N7:2 N7:3
rung Pto 0 ; Pwm 0
rung SimDoneB6 N7:5 N7:6 N7:7 N7:8
rung BlockXferD5 N7:9 N7:10 N7:11
rung FixedHsc
rung HscResetAccum C5:1 77
rung Ramp N7:12 N7:29
rung BitFileCompare R6:0 B3:0 B3:1 N7:20
rung Pass4C N7:0 ; Pass48 ; Pass9F N7:0 N7:1 N7:2
rung SetUieA9 17
rung ClockStamp N7:24 N7:0 ; ClockDiff 1000 250 N7:25
rung EndOfFile
)";
    OpenTextAndRun("SPECIAL", text);
    if (HasFatalFailure()) return;
    Run(12);  // 600 ms: the ramp of 100 ms is done
    EXPECT_EQ(plc->GetMode(), MODE_RUN) << "fault " << plc->m_exec.m_frame->m_faultindex;
    EXPECT_EQ(plc->m_sti[3], 50) << "STI SPM";
    EXPECT_EQ(plc->m_hsc[7], 0xFFFF) << "HIP low word";
    EXPECT_EQ(plc->m_hsc[8], 0) << "HIP high word";
    EXPECT_EQ(plc->m_hsc[9], 5) << "LOP";
    EXPECT_EQ(plc->m_hsc[16], 7) << "HPO";
    EXPECT_EQ(plc->m_hsc[17], 9) << "LPO";
    EXPECT_EQ(plc->m_pto[1], 0x8101) << "PTO EN, NS, DN";
    EXPECT_EQ(plc->m_pwm[1], 0x8100) << "PWM ES, NS";
    EXPECT_EQ(Word(7, 5), 0x2000) << "simulated completion done";
    EXPECT_EQ(Word(7, 9), 0xA000) << "block transfer done";
    EXPECT_EQ(Word(5, 0), 0xA000) << "built-in counter CU, DN";
    EXPECT_EQ(Word(5, 5), 77) << "C5:1.ACC";
    EXPECT_EQ(Word(7, 29), 800) << "ramp output";
    EXPECT_TRUE(Bit(7, 12, 13)) << "ramp done";
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Word(7, 20 + i), i) << "differing bit";
    EXPECT_TRUE(Bit(6, 3, 13)) << "result control DN";
    EXPECT_TRUE(Bit(6, 0, 8)) << "FD";
    EXPECT_EQ(Word(7, 0), 0xFFFF) << "pass-through left its operand";
    EXPECT_EQ(plc->m_sti[2] & 0x0002, 0x0002) << "STI 0 UIE";
    EXPECT_EQ(plc->m_hsc[2] & 0x0002, 0x0002) << "HSC 0 UIE";
    EXPECT_EQ(Word(7, 24), static_cast<uint16_t>(plc->m_msclock)) << "clock stamp";
    EXPECT_EQ(static_cast<int16_t>(Word(7, 25)), -750) << "clock difference";
}

// The status-file timed interrupt and the fixed-controller counter in a written project: the
// timed interrupt runs its file, and the counter's preset test starts file 4 every scan, so the
// rest of the main file never runs.
TEST_F(ExampleRun, StatusFileInterruptAndFixedCounterRun) {
    const std::string text = R"(processor 27
slot 0 0x0013 0 0
data 0 O 1
data 1 I 1
data 2 S 0
data 3 B 1
data 5 C 1
data 7 N 10 0 0 20 0 -100
program 2 MAIN
rung StiStart 3 10
rung HscLoadPresets C5:0 N7:0
rung HscInterruptEnable C5:0
rung HscResetAccum C5:0 25
rung FixedHsc
rung HscPresetTest 2 C5:0
rung Latch B3:0/1
rung EndOfFile
program 3 TIMED
rung Latch B3:0/2
rung EndOfFile
program 4 COUNTER
rung Add N7:6 1 N7:6
rung EndOfFile
)";
    OpenTextAndRun("FIXED", text);
    if (HasFatalFailure()) return;
    const uint16_t before = Word(7, 6);
    Run(12);  // 600 ms: the 100 ms timed interrupt is due
    EXPECT_EQ(plc->GetMode(), MODE_RUN) << "fault " << plc->m_exec.m_frame->m_faultindex;
    EXPECT_EQ(plc->m_status[31], 3) << "timed-interrupt file";
    EXPECT_EQ(plc->m_status[30], 10) << "set point";
    EXPECT_EQ(plc->m_status[2] & 0x0002, 0x0002) << "timed interrupt enabled";
    EXPECT_TRUE(Bit(3, 0, 2)) << "the timed-interrupt file ran";
    EXPECT_EQ(Word(5, 1), 20) << "C5:0.PRE from N7:2";
    EXPECT_EQ(plc->m_hsclowpreset, -100) << "low preset from N7:4";
    EXPECT_EQ(Word(5, 2), 25) << "C5:0.ACC";
    EXPECT_EQ(Word(5, 0), 0xE440) << "CU, gate, DN, UA, IN";
    EXPECT_EQ(Word(7, 6), before + 12) << "file 4 ran once a scan";
    EXPECT_FALSE(Bit(3, 0, 1)) << "the rest of the main file did not";
}

// The ASCII example over a fake channel 0: a line in, its number in N7:0 and the answer out; a
// number too large for a word answers with the limit and stops the program with a minor fault.
TEST_F(ExampleRun, AsciiExampleAnswersALine) {
    Open(kExampleDir + "/ascii.KWD");
    auto owned = std::make_unique<FakeCh0Port>();
    FakeCh0Port& port = *owned;
    plc->m_ch0port = std::move(owned);
    plc->SetRun();
    ASSERT_EQ(plc->GetMode(), MODE_RUN);
    Run(3);
    EXPECT_EQ(port.out, "");
    port.in = "12\r";
    Run(3);
    EXPECT_EQ(port.out, "N=12\r\n");
    EXPECT_EQ(static_cast<int16_t>(Word(7, 0)), 12);
    port.out.clear();
    port.in = "-7\r";
    Run(3);
    EXPECT_EQ(port.out, "N=65529\r\n");  // the reference shows the word unsigned
    port.out.clear();
    port.in = "99999\r";
    Run(3);
    EXPECT_EQ(port.out, "N=32767\r\n");
    EXPECT_EQ(Word(7, 0), 32767);
    EXPECT_EQ(plc->GetMode(), MODE_FAULT);
    EXPECT_EQ(plc->m_status[6], 0x20);
}

}  // namespace
