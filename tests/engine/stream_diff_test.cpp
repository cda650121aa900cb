// Random programs run scan by scan on the decoded stream and on the code alone (the reference,
// which reads the clock after every instruction) give the same station, word for word.
#include <cstring>
#include <random>
#include <set>
#include <sstream>

#include "engine/code_stream.h"
#include "engine/engine_fixture.h"
#include "engine/opcode_info.h"
#include "image/status_bits.h"

using namespace image;

using engine::CodeStream;
using engine::StreamInstruction;
using namespace enginetest;

namespace {

// Texts of random instructions over B3, T4, C5 and N7 (10 elements each, so that some
// addresses fault), with direct, indexed, indirect and constant operands.
class ProgramMaker {
public:
    // `shapes` adds branches (nested, unbalanced and too deep), outputs into the minor error
    // bits and examines of the free-running clock to the instructions; `every` adds any
    // instruction of plain form, with operands of every kind (see AnyInstruction).
    explicit ProgramMaker(uint32_t seed, bool shapes = false, bool every = false)
        : m_rng(seed), m_shapes(shapes), m_every(every) {}
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(m_rng() % n); }

    std::string Source() {
        switch (Below(6)) {
            case 0:
                return std::to_string(static_cast<int>(Below(200)) - 50);
            case 1:
                return "#N7:" + std::to_string(Below(11));
            case 2:
                return "N7:[N7:" + std::to_string(Below(10)) + "]";
            case 3:
                return "B3:" + std::to_string(Below(11));
            default:
                return "N7:" + std::to_string(Below(11));
        }
    }
    std::string Dest() {
        switch (Below(5)) {
            case 0:
                return "#N7:" + std::to_string(Below(10));
            case 1:
                return "N7:[N7:" + std::to_string(Below(10)) + "]";
            default:
                return "N7:" + std::to_string(Below(11));
        }
    }
    std::string Bit() { return "B3:" + std::to_string(Below(11)) + "/" + std::to_string(Below(16)); }

    // An operand for any instruction: words, bits and elements of every data file the station
    // has (B3, T4, C5, R6, N7, F8, L9, ST10), direct, indexed and indirect, constants, and the
    // empty operand.
    std::string AnyOperand() {
        switch (Below(12)) {
            case 0:
            case 1:
                return Source();
            case 2:
                return Dest();
            case 3:
                return Bit();
            case 4:
                return "T4:" + std::to_string(Below(11));
            case 5:
                return "C5:" + std::to_string(Below(11));
            case 6:
                return "R6:" + std::to_string(Below(5));
            case 7:
                return "F8:" + std::to_string(Below(5));
            case 8:
                return "L9:" + std::to_string(Below(5));
            case 9:
                return "ST10:" + std::to_string(Below(3));
            case 10:
                return Below(4) ? std::to_string(Below(8)) : "-";
            default:
                return "#N7:" + std::to_string(Below(10));
        }
    }
    // Any row of plain form but the end of a rung (which the rung lists place) and the jumps and
    // labels (the rung lists place them so that no jump goes back: the fake clock does not move
    // within a scan, so a loop would never meet the watchdog).
    static const std::vector<uint8_t>& PlainOpcodes() {
        static const std::vector<uint8_t> rows = [] {
            std::vector<uint8_t> v;
            for (const engine::OpcodeInfo& r : engine::kOpcodeInfo)
                if (r.form == engine::OpForm::Plain && r.code != engine::kOpEndOfRung &&
                    r.code != engine::kOpJump && r.code != engine::kOpLabel)
                    v.push_back(r.code);
            return v;
        }();
        return rows;
    }
    std::string AnyInstruction() {
        const std::vector<uint8_t>& rows = PlainOpcodes();
        const engine::OpcodeInfo& r = engine::kOpcodeInfo[rows[Below(static_cast<uint32_t>(rows.size()))]];
        made.insert(r.code);
        std::string text(r.name);
        for (int k = 0; k < r.operands; ++k) text += " " + AnyOperand();
        return text;
    }

    std::string Instruction() {
        if (m_every && Below(3) == 0) return AnyInstruction();
        static const char* kBits[] = {"ExamineOn", "ExamineOff", "Energize", "Latch", "Unlatch"};
        static const char* kTimers[] = {"OnDelayTimer", "OffDelayTimer", "RetentiveTimer", "OnDelayTimerMs"};
        static const char* kCounters[] = {"CountUp", "CountDown"};
        static const char* kCompares[] = {"Equal", "Less", "Greater", "LessEqual", "NotEqual"};
        static const char* kMath[] = {"Add", "Subtract", "Multiply"};
        switch (Below(m_shapes ? 14 : 10)) {
            case 0:
            case 1:
            case 2:
                return std::string(kBits[Below(5)]) + " " + Bit();
            case 3:
                return std::string(kTimers[Below(4)]) + " T4:" + std::to_string(Below(11));
            case 4:
                return std::string(Below(4) ? kCounters[Below(2)] : "Reset") +
                       " C5:" + std::to_string(Below(11));
            case 5:
                return std::string(kCompares[Below(5)]) + " " + Source() + " " + Source();
            case 6:
                return Below(8) ? "Move " + Source() + " " + Dest()
                                : "Move " + std::to_string(Below(4)) + " S:24";
            case 7:
                return std::string(kMath[Below(3)]) + " " + Source() + " " + Source() + " " + Dest();
            case 8:
                return std::string(Below(2) ? "Copy " : "Fill ") + std::to_string(1 + Below(4)) + " " +
                       (Below(2) ? "#N7:" + std::to_string(Below(8)) : Source()) +
                       " #N7:" + std::to_string(Below(9));
            case 9:
                return Below(3) ? "OneShot B3:9/" + std::to_string(Below(16)) : "Nop3D";
            case 10:
            case 11:
                return Branch();
            case 12:
                return std::string(kBits[Below(5)]) + " S:5/" + std::to_string(Below(2) ? 0 : 2);
            default:
                return std::string(Below(2) ? "ExamineOn" : "ExamineOff") + " S:4/" +
                       std::to_string(Below(16));
        }
    }
    // Mostly a whole two-leg branch; sometimes a lone start, next leg or close, and once in a
    // while a nest deeper than the eight levels allowed.
    std::string Branch() {
        switch (Below(8)) {
            case 0:
                return "BranchStart 0";
            case 1:
                return "BranchNext 0";
            case 2:
                return "BranchNext 3";
            case 3: {
                std::string deep;
                for (int i = 0; i < 9; ++i) deep += "BranchStart 0; ";
                return deep + "Nop3D";
            }
            default:
                return "BranchStart 0; " + Instruction() + "; BranchNext 0; " + Instruction() +
                       "; BranchNext 3";
        }
    }

    // Rungs of 1-5 instructions; some jump forward over a few rungs or call file 3.
    std::vector<std::string> Program(int rungs, bool calls) {
        std::vector<std::string> out;
        std::vector<int> labelAt(rungs, -1);
        int label = 1;
        for (int r = 0; r < rungs; ++r) {
            std::string text;
            if (labelAt[r] >= 0) text = "Label " + std::to_string(labelAt[r]) + "; ";
            const int n = 1 + static_cast<int>(Below(5));
            for (int i = 0; i < n; ++i) text += Instruction() + "; ";
            const uint32_t flow = Below(12);
            if (flow == 0 && r + 2 < rungs && labelAt[r + 2] < 0) {
                labelAt[r + 2] = label;
                text += "Jump " + std::to_string(label++);
            } else if (flow == 1 && calls) {
                text += "CallSubroutine 3";
            } else {
                text += std::string(Below(2) ? "Energize " : "Latch ") + Bit();
            }
            out.push_back(text);
        }
        out.push_back("EndOfFile");
        return out;
    }

    std::set<uint8_t> made;  // the opcodes AnyInstruction gave

private:
    std::mt19937 m_rng;
    bool m_shapes;
    bool m_every;
};

// What the two runs must agree on.
struct Outcome {
    std::vector<std::vector<uint16_t>> files;
    std::vector<std::string> frames;
    std::vector<RecordingNotice::Shown> shown;
    int mode = 0;
    uint32_t msclock = 0, secclock = 0;
    int32_t minor[3] = {};
};

std::string FrameText(const ExecFrame& f) {
    std::ostringstream o;
    o << f.m_position << ' ' << f.m_rung << ' ' << f.m_file << ' ' << f.m_ip << ' ' << f.m_startofs << ' '
      << f.m_rungcond << ' ' << f.m_firstrung << ' ' << f.m_lastrung << ' ' << f.m_faultindex << ' '
      << f.m_bpslot << ' ' << f.m_branchdepth << ' ' << f.m_codesize;
    for (int i = 0; i < f.m_branchdepth && i < 8; ++i)
        o << ' ' << f.m_branch[i].m_startcond << f.m_branch[i].m_legs;
    return o.str();
}

class StreamDiffTest : public EngineTest {
protected:
    Outcome Run(uint32_t seed, bool streams, bool shapes = false, bool every = false,
                std::set<uint8_t>* made = nullptr) {
        Load(kTier3);
        notice.shown.clear();
        if (every) {
            AddDataFile(6, image::FT_CONTROL, 5);
            AddDataFile(8, image::FT_FLOAT, 5);
            AddDataFile(9, image::FT_LONG, 5);
            AddDataFile(10, image::FT_STRING, 3);
        }
        engine::Streams(plc->m_exec).usestreams = streams;
        ProgramMaker make(seed, shapes, every);
        SetRungs(3, make.Program(1 + static_cast<int>(make.Below(4)), false));
        if (make.Below(2)) {
            SetRungs(4, {"Latch B3:1/0; Add 1 N7:9 N7:9", "Unlatch S:1/13", "EndOfFile"});
            S(29) = 4;
        }
        SetRungs(2, make.Program(4 + static_cast<int>(make.Below(12)), true));
        S(24) = static_cast<uint16_t>(make.Below(3));
        if (shapes && make.Below(3) == 0) {
            // A breakpoint on a rung of the main file stops the slice there.
            BreakpointEntry& b = plc->m_breakpoints[0];
            b.m_file = 2;
            b.m_rung = static_cast<int32_t>(make.Below(6));
            b.m_cond = static_cast<int32_t>(make.Below(3));
            b.m_count = 1 + static_cast<int32_t>(make.Below(3));
            b.m_active = 1;
        }
        plc->m_mode = MODE_RUN;
        plc->m_speed = 5 + static_cast<int32_t>(make.Below(100));
        for (int tick = 0; tick < 40 && plc->m_mode == MODE_RUN; ++tick) {
            Tick(make.Below(30));
            std::string why;
            EXPECT_TRUE(engine::CheckInvariants(*plc, &why)) << why;
        }
        if (made) made->insert(make.made.begin(), make.made.end());
        Outcome out;
        for (uint32_t n = 0; n < 11; ++n) {
            const FileTableEntry& e = plc->GetDataFile(n);
            out.files.emplace_back(e.m_start.get(), e.m_start.get() + e.WordCapacity());
        }
        for (const ExecFrame& f : plc->m_exec.m_frames) out.frames.push_back(FrameText(f));
        out.frames.push_back(std::to_string(plc->m_exec.m_depth));
        out.shown = notice.shown;
        out.mode = plc->m_mode;
        out.msclock = plc->m_msclock;
        out.secclock = plc->m_secclock;
        out.minor[0] = plc->m_minorfile;
        out.minor[1] = plc->m_minorrung;
        out.minor[2] = plc->m_minorpos;
        return out;
    }
};

void ExpectSame(const Outcome& code, const Outcome& stream) {
    for (std::size_t n = 0; n < code.files.size(); ++n) {
        std::string diff;
        const auto &a = code.files[n], &b = stream.files[n];
        for (std::size_t w = 0; w < std::min(a.size(), b.size()); ++w)
            if (a[w] != b[w])
                diff +=
                    " word " + std::to_string(w) + ": " + std::to_string(a[w]) + " / " + std::to_string(b[w]);
        EXPECT_TRUE(a.size() == b.size() && diff.empty()) << "file " << n << diff;
    }
    EXPECT_EQ(code.frames, stream.frames);
    ASSERT_EQ(code.shown.size(), stream.shown.size());
    for (std::size_t i = 0; i < code.shown.size(); ++i) {
        const auto &a = code.shown[i], &b = stream.shown[i];
        EXPECT_EQ(std::tie(a.index, a.file, a.rung, a.position),
                  std::tie(b.index, b.file, b.rung, b.position));
    }
    EXPECT_EQ(code.mode, stream.mode);
    EXPECT_EQ(code.msclock, stream.msclock);
    EXPECT_EQ(code.secclock, stream.secclock);
    EXPECT_EQ(std::vector<int32_t>(code.minor, code.minor + 3),
              std::vector<int32_t>(stream.minor, stream.minor + 3));
}

TEST_F(StreamDiffTest, RandomProgramsGiveTheSameStationOnBothPaths) {
    int faulted = 0;
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Outcome code = Run(seed, false);
        const Outcome stream = Run(seed, true);
        ExpectSame(code, stream);
        if (!code.shown.empty()) ++faulted;
    }
    // The corpus reaches both the faulting and the clean paths.
    EXPECT_GT(faulted, 10);
    EXPECT_LT(faulted, 140);
}

// The same with the rung shapes the scan runs without calling executors: branches, outputs
// that set minor error bits, examines of the clock word, and breakpoints that stop a slice.
TEST_F(StreamDiffTest, RandomRungShapesGiveTheSameStationOnBothPaths) {
    int faulted = 0, stopped = 0;
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Outcome code = Run(seed, false, true);
        const Outcome stream = Run(seed, true, true);
        ExpectSame(code, stream);
        if (!code.shown.empty()) ++faulted;
        if (code.mode == MODE_ONERUNG) ++stopped;
    }
    EXPECT_GT(faulted, 10);
    EXPECT_LT(faulted, 140);
    EXPECT_GT(stopped, 5) << "breakpoints stop some runs";
}

// The same with any instruction of plain form among them (every opcode with operands of that
// form, each given operands of every kind): faults, minor errors, clocks and frames agree.
TEST_F(StreamDiffTest, EveryPlainInstructionGivesTheSameStationOnBothPaths) {
    std::set<uint8_t> made;
    int faulted = 0;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Outcome code = Run(seed, false, seed % 2 == 0, true, &made);
        const Outcome stream = Run(seed, true, seed % 2 == 0, true);
        ExpectSame(code, stream);
        if (!code.shown.empty()) ++faulted;
        if (HasFailure()) break;
    }
    EXPECT_EQ(made.size(), ProgramMaker::PlainOpcodes().size()) << "every plain row was run";
    EXPECT_LT(faulted, 400) << "some runs end without a fault";
}

// An operand that flags both an address (N7:0) and a word constant reads its constant on both
// paths, whichever instruction reads it.
TEST_F(StreamDiffTest, OperandFlaggedAsAddressAndConstantReadsTheConstant) {
    // Flags: normal address and word constant; the value names N7:0 and, as a word
    // constant, is 7.
    const std::vector<uint8_t> both = {0x00, 0x0A, FT_INTEGER, 0x00, 7, 0x00};
    struct Case {
        const char* name;
        uint8_t opcode;
        int status;  // the status word it sets, or -1 for N7:1
    };
    for (const Case c : {Case{"StiStart", Ladder::kOpStiStart, 31}, Case{"Move", Ladder::kOpMove, -1}}) {
        SCOPED_TRACE(c.name);
        for (const bool streams : {false, true}) {
            Load(kTier3);
            engine::Streams(plc->m_exec).usestreams = streams;
            Ladder l;
            l.Rung().Op(c.opcode);
            l.code.insert(l.code.end(), both.begin(), both.end());
            if (c.status < 0)
                l.Addr(FT_INTEGER, 7, 1);
            else
                l.Word(20);
            l.EndRung().EndFile();
            SetProgram(2, l);
            N7(0) = 1234;
            plc->m_mode = MODE_RUN;
            plc->m_speed = 100;
            FinishScan();
            EXPECT_EQ(c.status < 0 ? N7(1) : S(c.status), 7) << (streams ? "stream" : "code");
        }
    }
}

// A counter whose element takes in S:5 counts into the minor error bits: the step notes where,
// and the scan ends with the minor-error fault, on both paths.
TEST_F(StreamDiffTest, CounterOverTheMinorErrorWordNotesItsPositionOnBothPaths) {
    std::vector<std::vector<int32_t>> seen;
    for (const bool streams : {false, true}) {
        Load(kTier3);
        notice.shown.clear();
        engine::Streams(plc->m_exec).usestreams = streams;
        SetRungs(2, {"ExamineOn B3:0/0; ExamineOff B3:0/1; CountUp S:3", "EndOfFile"});
        B3() = 1;
        plc->m_mode = MODE_RUN;
        plc->m_speed = 100;
        FinishScan();
        seen.push_back({S(5), plc->m_minorfile, plc->m_minorrung, plc->m_minorpos,
                        static_cast<int32_t>(notice.shown.size())});
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_NE(seen[0][0] & kS5MinorBits, 0) << "the count reached S:5";
    EXPECT_EQ(seen[0][3], 2) << "noted at the counter";
}

// Compare, move, add, subtract, multiply and divide at the edges of the word range (carry,
// borrow, overflow with and without the wrap bit in S:2, zero and sign, division by zero,
// quotients that round half away), with the flags in S:0 set or clear before, next to float and
// long operands, on a processor with and one without function files, give the same words,
// status and faults on both paths.
TEST_F(StreamDiffTest, DataInstructionsAtTheWordEdgesGiveTheSameStationOnBothPaths) {
    // Each rung keeps the flags it left in N10 (a move from S:0, which runs through its executor);
    // the products and quotients go to N10:20-23 (three words inside the file, so that the loop
    // takes them).
    const std::vector<std::string> data = {"Add N7:0 N7:1 N7:2",
                                           "Subtract N7:0 N7:1 N7:3",
                                           "Subtract N7:1 N7:0 N7:4",
                                           "Move N7:0 N7:5",
                                           "Equal N7:0 N7:1; Energize B3:0/0",
                                           "NotEqual N7:0 N7:1; Energize B3:0/1",
                                           "Less N7:0 N7:1; Energize B3:0/2",
                                           "LessEqual N7:0 N7:1; Energize B3:0/3",
                                           "Greater N7:0 N7:1; Energize B3:0/4",
                                           "GreaterEqual N7:0 N7:1; Energize B3:0/5",
                                           "ExamineOn B3:0/0; Move N7:1 N7:6",  // false: S:0 stays
                                           "Add N7:0 F8:0 N7:7",
                                           "Move N7:1 L9:0",
                                           "Add N7:0 N7:1 B3:1",
                                           "Multiply N7:0 N7:1 N10:20",
                                           "Multiply N7:1 N7:1 N10:21",
                                           "Divide N7:0 N7:1 N10:22",
                                           "Divide N7:1 N7:0 N10:23"};
    std::vector<std::string> rungs;
    for (std::size_t i = 0; i < data.size(); ++i)
        rungs.push_back(data[i] + "; Move S:0 N10:" + std::to_string(i));
    rungs.push_back("EndOfFile");
    const std::pair<int16_t, int16_t> values[] = {{0, 0},         {1, -1},      {-1, -1},        {32767, 1},
                                                  {-32768, 1},    {-32768, -1}, {32767, -32768}, {-1, 1},
                                                  {16384, 16384}, {-200, 100},  {7, 2},          {-7, 2},
                                                  {32767, 2},     {5, -2},      {-32768, 3}};
    int inlined = 0;
    for (const auto& [a, b] : values) {
        for (const uint16_t wrap : {uint16_t{0}, uint16_t{0x4000}}) {
            for (const uint16_t flags : {uint16_t{0}, uint16_t{0x000F}}) {
                for (const uint8_t type : {kTier3, k2800}) {
                    SCOPED_TRACE(std::to_string(a) + " " + std::to_string(b) + " S:2 " +
                                 std::to_string(wrap) + " S:0 " + std::to_string(flags) + " type " +
                                 std::to_string(type));
                    std::vector<std::vector<int32_t>> seen;
                    for (const bool streams : {false, true}) {
                        Load(type);
                        notice.shown.clear();
                        AddDataFile(8, FT_FLOAT, 2);
                        AddDataFile(9, FT_LONG, 2);
                        AddDataFile(10, FT_INTEGER, 30);
                        engine::Streams(plc->m_exec).usestreams = streams;
                        SetRungs(2, rungs);
                        N7(0) = static_cast<uint16_t>(a);
                        N7(1) = static_cast<uint16_t>(b);
                        S(2) = wrap;
                        S(0) = flags;
                        plc->m_mode = MODE_RUN;
                        plc->m_speed = 100;
                        FinishScan();
                        std::vector<int32_t> out(plc->GetDataFile(7).m_start.get(),
                                                 plc->GetDataFile(7).m_start.get() + 10);
                        const uint16_t* n10 = plc->GetDataFile(10).m_start.get();
                        out.insert(out.end(), n10, n10 + 30);
                        for (const int w : {0, 2, 5, 13, 14}) out.push_back(S(w));
                        out.insert(out.end(), {B3(0), B3(1), plc->m_mode, plc->m_minorfile, plc->m_minorrung,
                                               plc->m_minorpos, static_cast<int32_t>(notice.shown.size())});
                        seen.push_back(out);
                        if (streams)
                            for (const StreamInstruction& in :
                                 engine::Streams(plc->m_exec).streams[2].instructions)
                                if (engine::kLoopKindInfo[in.inlined].needs == engine::LoopNeeds::PlainWords)
                                    ++inlined;
                    }
                    EXPECT_EQ(seen[0], seen[1]);
                }
            }
        }
    }
    EXPECT_GT(inlined, 0) << "the loop ran the data instructions on plain words itself";
}

// Off-delay and retentive timers in their three time bases and reset, on rungs that go true and
// false across ticks, with accumulators at and past the preset and negative: the same elements,
// clocks and faults on both paths.
TEST_F(StreamDiffTest, TimersAndResetGiveTheSameStationOnBothPaths) {
    const std::vector<std::string> rungs = {"ExamineOn B3:0/0; OffDelayTimer T4:0",
                                            "ExamineOn B3:0/1; OffDelayTimerSec T4:1",
                                            "ExamineOn B3:0/2; OffDelayTimerMs T4:2",
                                            "ExamineOn B3:0/3; RetentiveTimer T4:3",
                                            "ExamineOn B3:0/4; RetentiveTimerSec T4:4",
                                            "ExamineOn B3:0/5; RetentiveTimerMs T4:5",
                                            "ExamineOn B3:0/6; Reset T4:3",
                                            "ExamineOn B3:0/7; Reset C5:0",
                                            "EndOfFile"};
    const int16_t accs[] = {0, 5, 100, -3};
    int faulted = 0;
    for (const int16_t acc : accs) {
        for (uint32_t pattern = 0; pattern < 6; ++pattern) {
            SCOPED_TRACE("acc " + std::to_string(acc) + " pattern " + std::to_string(pattern));
            std::vector<std::vector<int32_t>> seen;
            for (const bool streams : {false, true}) {
                Load(kTier3);
                notice.shown.clear();
                engine::Streams(plc->m_exec).usestreams = streams;
                SetRungs(2, rungs);
                for (int t = 0; t < 6; ++t) {
                    T4(t)[1] = 20;
                    T4(t)[2] = static_cast<uint16_t>(acc);
                }
                C5(0)[2] = 7;
                plc->m_mode = MODE_RUN;
                plc->m_speed = 100;
                std::vector<int32_t> out;
                for (int tick = 0; tick < 12; ++tick) {
                    // The rungs go true and false in turn, each bit at its own rate.
                    B3() = static_cast<uint16_t>(
                        ((tick + pattern) / (1 + pattern % 3)) % 2 ? 0x00FF >> pattern : 0x5A >> pattern);
                    Tick(37 + 13 * (tick % 4));
                    for (int t = 0; t < 6; ++t) out.insert(out.end(), T4(t), T4(t) + 3);
                    out.insert(out.end(), C5(0), C5(0) + 3);
                }
                out.insert(out.end(), {plc->m_mode, S(5), static_cast<int32_t>(notice.shown.size())});
                for (const auto& n : notice.shown) out.insert(out.end(), {n.index, n.rung, n.position});
                seen.push_back(out);
            }
            EXPECT_EQ(seen[0], seen[1]);
            if (!notice.shown.empty()) ++faulted;
        }
    }
    EXPECT_GT(faulted, 0) << "a negative accumulator faults the off-delay timer";
}

// A rung after one cut short by an end-of-program byte may start inside code walked already:
// the load check passes it, and the stream keeps one entry per instruction, in code order, from
// the walk that reached it first.
TEST_F(StreamDiffTest, RungStartingInsideWalkedCodeKeepsOneEntryPerInstruction) {
    Ladder l;
    l.Rung().OnBit(Ladder::kXic, 3, 0, 0).OnBit(Ladder::kXic, 3, 0, 1).OnBit(Ladder::kOte, 3, 0, 2).EndRung();
    const uint32_t first = static_cast<uint32_t>(l.code.size());
    const uint32_t second = first + 7;  // rung 1's second instruction
    l.Rung().OnBit(Ladder::kXic, 3, 0, 3).OnBit(Ladder::kOte, 3, 0, 4).Byte(0xE0);
    // Rung 2 starts at rung 1's second instruction, rung 3 at its first.
    l.rungs.push_back(second);
    l.rungs.push_back(first);
    SetProgram(2, l);
    const CodeStream& s = engine::Streams(plc->m_exec).streams[2];
    for (std::size_t i = 1; i < s.instructions.size(); ++i)
        EXPECT_LT(s.instructions[i - 1].offset, s.instructions[i].offset) << "entry " << i;
    std::string why;
    EXPECT_TRUE(engine::CheckInvariants(*plc, &why)) << why;
    EXPECT_EQ(s.instructions.size(), 6u) << "rung 0's four and rung 1's two";
    EXPECT_EQ(engine::FindInstruction(s, static_cast<int32_t>(second)), 5u);
}

// The load check runs inside the stream build, which measures each instruction with one look at
// its opcode: on random code (every opcode, operands of one unit, with parts, with broken parts,
// cut anywhere; rung starts moved now and then) it finds what the plain check finds, at the same
// place, and a stream it accepts keeps its invariants.
TEST_F(StreamDiffTest, StreamBuildChecksAsThePlainCheck) {
    std::mt19937 rng(20261215);
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    int accepted = 0, refused = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        std::vector<uint8_t> code;
        std::vector<uint32_t> rungs;
        const uint32_t rungCount = 1 + below(4);
        for (uint32_t r = 0; r < rungCount; ++r) {
            rungs.push_back(static_cast<uint32_t>(code.size()));
            for (uint32_t i = below(5); i > 0; --i) {
                // Mostly opcodes of the table, now and then one that ends the program.
                const auto op =
                    static_cast<uint8_t>(below(10) == 0 ? 0xE0 + below(32) : below(engine::kOpcodeCount));
                code.push_back(op);
                if (op >= engine::kOpcodeCount) continue;
                const engine::OpcodeInfo& info = engine::kOpcodeInfo[op];
                if (info.form == engine::OpForm::ByteArg) code.push_back(static_cast<uint8_t>(below(256)));
                if (info.form != engine::OpForm::Plain) continue;
                for (int k = 0; k < info.operands; ++k) {
                    // One unit without parts, or with up to two parts whose flags are random.
                    const uint32_t parts = below(4) == 0 ? below(3) : 0;
                    for (uint32_t u = 0; u <= parts; ++u) {
                        uint16_t flags = static_cast<uint16_t>(rng());
                        if (u == 0) {
                            flags &= static_cast<uint16_t>(~image::OPF_ANY_CHILD);
                            if (parts > 0)
                                flags |= parts == 1 ? image::OPF_FILE_CHILD
                                                    : image::OPF_FILE_CHILD | image::OPF_BIT_CHILD;
                        } else if (below(3) != 0) {
                            flags &= static_cast<uint16_t>(~image::OPF_ANY_CHILD);
                        }
                        code.push_back(static_cast<uint8_t>(flags));
                        code.push_back(static_cast<uint8_t>(flags >> 8));
                        for (int b = 0; b < 4; ++b) code.push_back(static_cast<uint8_t>(below(256)));
                    }
                }
            }
            code.push_back(engine::kOpEndOfRung);
        }
        if (below(3) == 0) code.resize(below(static_cast<uint32_t>(code.size()) + 1));
        if (below(4) == 0) rungs[below(rungCount)] += below(8);
        if (code.empty()) continue;
        ASSERT_TRUE(olvtest::StationBuilder(*plc).ProgramFile(2, code, rungs).Ok());
        const engine::CodeCheck plain = engine::CheckLadderCode(code, static_cast<uint32_t>(rungs.size()),
                                                                [&](uint32_t i) { return rungs[i]; });
        const engine::CodeCheck built = engine::BuildStream(*plc, 2);
        ASSERT_EQ(built.error, plain.error)
            << "trial " << trial << ": " << engine::CodeErrorText(built.error);
        ASSERT_EQ(built.offset, plain.offset) << "trial " << trial;
        ASSERT_EQ(built.rung, plain.rung) << "trial " << trial;
        if (plain.ok()) {
            ++accepted;
            std::string why;
            ASSERT_TRUE(engine::CheckInvariants(*plc, &why)) << "trial " << trial << ": " << why;
        } else {
            ++refused;
            EXPECT_TRUE(engine::Streams(plc->m_exec).streams[2].instructions.empty()) << "trial " << trial;
        }
    }
    EXPECT_GT(accepted, 300);
    EXPECT_GT(refused, 300);
}

// A ready word never outlives its block: a file allocated again moves the layout on and the
// stream is rebuilt before it runs.
TEST_F(StreamDiffTest, ReallocatedDataFileRebuildsTheStream) {
    SetRungs(2, {"ExamineOn B3:0/0; Energize B3:0/1", "EndOfFile"});
    plc->m_mode = MODE_RUN;
    plc->m_speed = 100;
    B3() = 1;
    FinishScan();
    EXPECT_TRUE(Bit(1));
    AddDataFile(3, FT_BINARY, 10);  // a new block, zeroed
    std::string why;
    EXPECT_TRUE(engine::CheckInvariants(*plc, &why)) << why;
    B3() = 1;
    FinishScan();
    EXPECT_TRUE(Bit(1)) << "the rung wrote into the new block";
    EXPECT_TRUE(engine::CheckInvariants(*plc, &why)) << why;
}

}  // namespace
