// The station topics of the DDE service on the example project (station 5, topic EXAMPLE.05):
// item texts, execute commands and their result texts, and the same over the real socket.
#include "comm/dde_station.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dde_fixture.h"
#include "engine/scan.h"
#include "image/emu_plc.h"
#include "platform/clock/tick_clock.h"
#include "platform/strings/ascii.h"
#include "project/project_loader.h"
#include "support/poll_watcher.h"
#include "support/scan_check.h"
#include "support/station_recorder.h"

using namespace image;
using namespace comm;

namespace {

// The example project, found relative to the test source folder.
const std::string kExample = std::string(OLVANE_TEST_DIR) + "/../../examples/example.KWD";

// The example open as station 5, as the program opens it (upper-cased key, the real spelling on
// disk), with the real loader and scan engine and the recording host.
class ExampleStation {
public:
    // The clock, engine and loader are installed before the station opens, since opening loads and
    // scans through them.
    ExampleStation() {
        platform::SetTickClock(&clock);
        engine::InstallEngine();
        project::InstallProjectLoader();
        // The key is the upper-cased path plus "(05)", and the disk path keeps the real spelling.
        plc = std::make_unique<CEmuPlc>(platform::ToUpperAscii(kExample) + "(05)");
        plc->SetDiskPath(kExample);
        plc->SetStation(5);
        // Open returns 1 on success.
        EXPECT_EQ(plc->Open(0), 1);
        plc->m_speed = 1000;  // a whole scan per tick
        world.host.stations = {plc.get()};
    }
    // The station is destroyed first, while the clock and hooks it used are still set. Then the
    // scan hooks and loader are set to world's objects and the clock is cleared.
    ~ExampleStation() {
        plc.reset();
        SetScanHooks(&world.scan);
        SetStationLoader(&world.loader);
        platform::SetTickClock(nullptr);
    }
    // Runs a command as the topic's execute does; the result text and whether it was done.
    std::pair<std::string, bool> Execute(const std::string& command, std::vector<std::string> args = {},
                                         const std::string& topic = "EXAMPLE.05") {
        // Zeroed, so a command that writes nothing reads as "".
        char result[kDdeResultSize] = {};
        std::vector<const char*> argv;
        // The pointers refer to args, which outlives the call.
        for (const std::string& a : args) argv.push_back(a.c_str());
        const bool done =
            DdeStationExecute(topic, command, result, sizeof result, int(argv.size()), argv.data());
        // The result becomes a string up to its first NUL.
        return {result, done};
    }
    std::string Item(const char* item) {
        std::string text;
        EXPECT_TRUE(plc->DdeItemText(item, text)) << item;
        return text;
    }
    void Tick(int n = 1) {
        // Each tick advances the fake clock by 50 through TickChecked.
        for (int i = 0; i < n; ++i) olvtest::TickChecked(*plc, clock, 50);
    }

    StationWorld world;
    platform::FakeTickClock clock{1000};
    std::unique_ptr<CEmuPlc> plc;
};

using Result = std::pair<std::string, bool>;
const Result kOk{"Ok\n", true};

TEST(DdeStation, TopicAndItemTexts) {
    ExampleStation s;
    EXPECT_EQ(s.plc->m_topic, "EXAMPLE.05");
    EXPECT_EQ(s.Item("Mode"), "Halt");
    // An empty breakpoint list is only the closing newline.
    EXPECT_EQ(s.Item("Breakpoints"), "\n");
    EXPECT_EQ(s.Item("BreakState"), "None");
    std::string text;
    EXPECT_FALSE(s.plc->DdeItemText("Nothing", text));
    // Item names must match the registered case exactly.
    EXPECT_FALSE(s.plc->DdeItemText("mode", text));  // item names as registered
    struct Row {
        const char* topic;
        int station;
    } rows[] = {{"EXAMPLE.05", 5}, {"MY.LINE.07", 7},  {"X.5", 5},          {"EXAMPLE", -1},
                {"EXAMPLE.", -1},  {"EXAMPLE.0x", -1}, {"A.1234567890", -1}};
    // The station is the number after the last point. There is none in "EXAMPLE", it is empty in
    // "EXAMPLE.", "0x" is not a number, and ten digits are refused.
    for (const Row& r : rows) EXPECT_EQ(DdeTopicStation(r.topic), r.station) << r.topic;
    // The number after the last point picks the station, whatever comes before it.
    EXPECT_EQ(s.Execute("ClrFault", {}, "MY.LINE.05"), Result("Not Faulted\n", false));
}

TEST(DdeStation, SetBreakAndClrBreak) {
    ExampleStation s;
    // The argument fields are file, rung, condition, count and state.
    EXPECT_EQ(s.Execute("SetBreak", {"2-5-TRUE-3-A"}), kOk);
    EXPECT_EQ(s.Item("Breakpoints"), "2-5-TRUE-3-A\n");
    const BreakpointEntry& b = s.plc->m_breakpoints[0];
    EXPECT_EQ(b.m_file, 2);
    EXPECT_EQ(b.m_rung, 5);
    EXPECT_EQ(b.m_cond, BP_TRUE);
    EXPECT_EQ(b.m_count, 3);
    // The remaining count starts at the count.
    EXPECT_EQ(b.m_remaining, 3);
    EXPECT_EQ(b.m_active, 1);
    // The same file and rung changes in place.
    EXPECT_EQ(s.Execute("SetBreak", {"2-5-FALSE-1-I"}), kOk);
    EXPECT_EQ(s.Item("Breakpoints"), "2-5-FALSE-1-I\n");
    // Quotes and spaces are accepted too. "Sometimes" reads as ALWAYS and "Active" as A.
    EXPECT_EQ(s.Execute("SetBreak", {"\"2 6 Sometimes 0 Active\""}), kOk);
    // Entries are separated by a tab, and the list ends in a newline.
    EXPECT_EQ(s.Item("Breakpoints"), "2-5-FALSE-1-I\t2-6-ALWAYS-0-A\n");

    struct Row {
        const char* command;
        std::string arg;
        const char* result;
    } refused[] = {
        {"SetBreak", "2-7-TRUE-1-A", "Bad Rung Number\n"},  // file 2 has rungs 0-6
        {"SetBreak", "1-0-TRUE-1-A", "Bad File Number\n"},  // a system file
        {"SetBreak", "0-0-TRUE-1-A", "Bad File Number\n"},  // file 0 matches no free slot
        {"SetBreak", "3-0-TRUE-1-A", "Bad File Number\n"},  // no such file
        {"SetBreak", "2-5-TRUE-1", "Bad Arg List\n"},
        {"SetBreak", "2-5-TRUE-1-A" + std::string(40, ' '), "Bad Arg List\n"},  // 50 characters
        {"ClrBreak", "2-5", "Bad Arg List\n"},
        {"ClrBreak", "0-0-X", "Breakpoint Not Found\n"},
        {"ClrBreak", "2-4-X", "Breakpoint Not Found\n"},
    };
    for (const Row& r : refused) EXPECT_EQ(s.Execute(r.command, {r.arg}), Result(r.result, false)) << r.arg;
    // None of the refused calls changed the list.
    EXPECT_EQ(s.Item("Breakpoints"), "2-5-FALSE-1-I\t2-6-ALWAYS-0-A\n");

    // Removing the first moves the others forward.
    EXPECT_EQ(s.Execute("ClrBreak", {"2-5-X"}), kOk);
    EXPECT_EQ(s.Item("Breakpoints"), "2-6-ALWAYS-0-A\n");
    EXPECT_EQ(s.plc->m_breakpoints[0].m_rung, 6);
    // The vacated slot reads as file 0.
    EXPECT_EQ(s.plc->m_breakpoints[1].m_file, 0);
}

TEST(DdeStation, EleventhBreakpointIsRefused) {
    ExampleStation s;
    // Every slot is filled directly, bypassing SetBreak's checks.
    for (int i = 0; i < CEmuPlc::kBreakpoints; ++i) s.plc->m_breakpoints[i] = {9, i, 0, 1, 1, 1};
    EXPECT_EQ(s.Execute("SetBreak", {"2-5-TRUE-3-A"}), Result("Breakpoint List Full\n", false));
}

TEST(DdeStation, ModesScanFaultAndReload) {
    ExampleStation s;
    struct Row {
        const char* command;
        std::vector<std::string> args;
        Result result;
        const char* mode;
    } rows[] = {
        {"SetMode", {"Fault"}, {"Invalid Mode\n", false}, "Halt"},
        {"SetMode", {"run"}, {"Invalid Mode\n", false}, "Halt"},
        {"DoScan", {}, {"Can't Scan In This Mode\n", false}, "Halt"},
        {"ClrFault", {}, {"Not Faulted\n", false}, "Halt"},
        {"SetMode", {"Run"}, kOk, "Run"},
        {"DoScan", {}, {"Can't Scan In This Mode\n", false}, "Run"},
        {"Reload", {}, {"Must Be in Halt Mode\n", false}, "Run"},
        {"SetMode", {"SingleScan"}, kOk, "SingleScan"},
        {"DoScan", {}, kOk, "SingleScan"},
        {"SetMode", {"OneRung"}, kOk, "OneRung"},
        {"DoScan", {}, kOk, "OneRung"},
        {"SetMode", {"TestContinuous"}, kOk, "TestContinuous"},
        {"SetMode", {"Halt"}, kOk, "Halt"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(s.Execute(r.command, r.args), r.result) << r.command;
        EXPECT_EQ(s.Item("Mode"), r.mode) << r.command;
    }
    // Only the two DoScans done in SingleScan and OneRung reached the host.
    EXPECT_EQ(s.world.host.With("scan-once"), (std::vector<std::string>{"scan-once 5", "scan-once 5"}));
    // ClrFault leaves a real fault and returns the station to Halt.
    s.plc->SetFault();
    EXPECT_EQ(s.Execute("ClrFault"), kOk);
    EXPECT_EQ(s.Item("Mode"), "Halt");
    // The reload runs without the lock; one that fails says so.
    EXPECT_EQ(s.Execute("Reload"), kOk);
    // From here on, the host answers every reload with failure.
    s.world.host.reloadAnswer = [](CEmuPlc&) { return false; };
    EXPECT_EQ(s.Execute("Reload"), Result("Reload Failed\n", false));
    // Both reloads run in Halt reached the host; the one refused in Run did not.
    EXPECT_EQ(s.world.host.With("reload"), (std::vector<std::string>{"reload 5", "reload 5"}));
}

TEST(DdeStation, TopicWithoutStation) {
    ExampleStation s;
    // Station 6 is not open, "EXAMPLE" has no number, and a closed station counts as absent.
    EXPECT_EQ(s.Execute("SetMode", {"Run"}, "EXAMPLE.06"), Result("Station Error\n", false));
    EXPECT_EQ(s.Execute("SetMode", {"Run"}, "EXAMPLE"), Result("Topic Error\n", false));
    s.plc->Close();
    EXPECT_EQ(s.Execute("SetMode", {"Run"}), Result("Station Error\n", false));
    // None of the refused calls changed the mode.
    EXPECT_EQ(s.Item("Mode"), "Halt");
}

// The same station served over the socket, its topic kept by the station events.
class DdeStationSocketTest : public DdeSocketTest {
protected:
    // topics is built with the fixture, before SetUp, so the station's opening registers
    // EXAMPLE.05 through it.
    void SetUp() override {
        DdeSocketTest::SetUp();
        std::string error;
        ASSERT_TRUE(DdeServerStart(&error)) << error;
        station = std::make_unique<ExampleStation>();
        ASSERT_TRUE(DdeFindTopic("EXAMPLE.05"));
    }
    // The station goes first, then the server, then the base clears the lists and the watcher.
    void TearDown() override {
        station.reset();
        DdeServerStop();
        DdeSocketTest::TearDown();
    }

    StationDdeTopics topics{StationDdeSink()};
    std::unique_ptr<ExampleStation> station;
};

TEST_F(DdeStationSocketTest, HelpModeAndItsAdvise) {
    auto system = Open("System");
    EXPECT_EQ(pump.Ask(*system, "REQUEST TEXT Help"), "DATA TEXT Corbane%20DDE%20Services%00");
    EXPECT_EQ(pump.Ask(*system, "TOPICS"), "TOPICS EXAMPLE.05 System");
    auto c = Open("EXAMPLE.05");
    EXPECT_EQ(pump.Ask(*c, "REQUEST TEXT Mode"), "DATA TEXT Halt%00");
    // Only TEXT is served.
    EXPECT_EQ(pump.Ask(*c, "REQUEST OEMTEXT Mode"), "NACK");
    EXPECT_EQ(pump.Ask(*c, "REQUEST TEXT TopicItemList"),
              "DATA TEXT BreakState%09FileRung%09Mode%09Breakpoints%09Formats%09TopicItemList%00");
    EXPECT_EQ(pump.Ask(*c, "ADVSTART TEXT Mode"), "ACK");
    EXPECT_EQ(pump.Ask(*c, "EXECUTE [SetMode(Run)]"), "ACK");
    // Changing the mode advises the hot link.
    EXPECT_EQ(pump.Next(*c), "ADVISE TEXT Mode Run%00");
    EXPECT_EQ(pump.Ask(*c, "EXECUTE [Result(R)][SetMode(Fault)]"), "NACK");
    EXPECT_EQ(pump.Ask(*c, "REQUEST TEXT R"), "DATA TEXT Invalid%20Mode%0A%00");
    EXPECT_EQ(pump.Ask(*c, "REQUEST TEXT R"), "NACK");
    // Pokes are taken and ignored, and advised to the hot links.
    EXPECT_EQ(pump.Ask(*c, "POKE TEXT Mode Halt%00"), "ACK");
    // The advise carries the station's actual mode, Run, not the poked Halt.
    EXPECT_EQ(pump.Next(*c), "ADVISE TEXT Mode Run%00");
    // Mode is an existing item, so the whole text is refused and SetMode(Halt) never runs. Mode
    // stays Run and is not consumed by reads.
    EXPECT_EQ(pump.Ask(*c, "EXECUTE [Result(Mode)][SetMode(Halt)]"), "NACK");
    EXPECT_EQ(pump.Ask(*c, "REQUEST TEXT Mode"), "DATA TEXT Run%00");
    EXPECT_EQ(pump.Ask(*c, "REQUEST TEXT Mode"), "DATA TEXT Run%00");
}

TEST_F(DdeStationSocketTest, BreakpointHitIsPushed) {
    auto c = Open("EXAMPLE.05");
    EXPECT_EQ(pump.Ask(*c, "ADVSTART TEXT BreakState"), "ACK");
    // Breakpoints set or cleared over DDE are not advised (only the breakpoint editor's are).
    EXPECT_EQ(pump.Ask(*c, "ADVSTART TEXT Breakpoints"), "ACK");
    // An ALWAYS break on file 2 rung 5 with count 1, then Run.
    EXPECT_EQ(pump.Ask(*c, "EXECUTE [SetBreak(\"2-5-ALWAYS-1-A\")][SetMode(Run)]"), "ACK");
    station->Tick();
    // Reaching the break advises BreakState and leaves the station in OneRung.
    EXPECT_EQ(pump.Next(*c), "ADVISE TEXT BreakState File%202%20Rung%205%00");
    EXPECT_EQ(pump.Ask(*c, "REQUEST TEXT Mode"), "DATA TEXT OneRung%00");
    // The scan stands at the rung after the break.
    EXPECT_EQ(pump.Ask(*c, "REQUEST TEXT FileRung"), "DATA TEXT File%202%20Rung%206%00");
    EXPECT_EQ(pump.Ask(*c, "EXECUTE [ClrBreak(\"2-5-X\")][SetMode(Run)]"), "ACK");
    station->Tick();
    // Once the break is cleared, the next tick advises None.
    EXPECT_EQ(pump.Next(*c), "ADVISE TEXT BreakState None%00");
}

TEST_F(DdeStationSocketTest, TwoClientsKeepTheirResults) {
    auto a = Open("EXAMPLE.05");
    auto b = Open("EXAMPLE.05");
    EXPECT_EQ(pump.Ask(*a, "EXECUTE [Result(RA)][SetMode(Fault)]"), "NACK");
    EXPECT_EQ(pump.Ask(*b, "EXECUTE [Result(RB)][SetMode(Halt)]"), "ACK");
    EXPECT_EQ(pump.Ask(*a, "REQUEST TEXT RA"), "DATA TEXT Invalid%20Mode%0A%00");
    EXPECT_EQ(pump.Ask(*b, "REQUEST TEXT RB"), "DATA TEXT Ok%0A%00");
}

TEST_F(DdeStationSocketTest, ReloadAnswersThenEndsTheConversation) {
    // This reload marks the station and reopens it, succeeding when Open returns 1.
    station->world.host.reloadAnswer = [](CEmuPlc& plc) {
        plc.MarkReload();
        return plc.Open(1) == 1;
    };
    auto c = Open("EXAMPLE.05");
    // The ACK comes back, then the conversation closes.
    EXPECT_EQ(pump.Ask(*c, "EXECUTE [Result(R)][Reload][SetMode(Run)]"), "ACK");
    EXPECT_EQ(pump.Next(*c), "<closed>");
    EXPECT_EQ(station->Item("Mode"), "Halt");  // the rest of the text did not run
    auto again = Open("EXAMPLE.05");
    EXPECT_EQ(pump.Ask(*again, "REQUEST TEXT Mode"), "DATA TEXT Halt%00");
    // A reload that fails is no success.
    station->world.host.reloadAnswer = [](CEmuPlc&) { return false; };
    EXPECT_EQ(pump.Ask(*again, "EXECUTE [Result(R)][Reload]"), "NACK");
    EXPECT_EQ(pump.Ask(*again, "REQUEST TEXT R"), "DATA TEXT Reload%20Failed%0A%00");
}

TEST_F(DdeStationSocketTest, RenumberedStationMovesItsTopic) {
    // Queues 7 as the dialog's answer, so the station is renumbered and its topic moves.
    station->world.host.QueueStationNumber(7);
    ASSERT_EQ(station->plc->StationDialog(0), 1);
    EXPECT_EQ(station->plc->m_topic, "EXAMPLE.07");
    EXPECT_FALSE(DdeFindTopic("EXAMPLE.05"));
    auto c = Open("EXAMPLE.07");
    EXPECT_EQ(pump.Ask(*c, "EXECUTE [Result(R)][SetMode(Run)]"), "ACK");
    EXPECT_EQ(pump.Ask(*c, "REQUEST TEXT R"), "DATA TEXT Ok%0A%00");
    auto old = pump.Connect();
    // The old topic is gone, so a new CONNECT to it is refused.
    EXPECT_EQ(pump.Ask(*old, "CONNECT EXAMPLE.05"), "NACK");
}

TEST_F(DdeStationSocketTest, ClientThatNeverReadsIsDroppedAndTheScanGoesOn) {
    auto slow = Open("EXAMPLE.05");
    EXPECT_EQ(pump.Ask(*slow, "ADVSTART TEXT Breakpoints"), "ACK");
    auto c = Open("EXAMPLE.05");
    EXPECT_EQ(pump.Ask(*c, "EXECUTE [SetMode(Run)]"), "ACK");
    // Full slots make each Breakpoints advise carry an entry per slot.
    for (int i = 0; i < CEmuPlc::kBreakpoints; ++i) station->plc->m_breakpoints[i] = {9, 100 + i, 0, 1, 1, 0};
    int advises = 0;
    // Advises pile up on slow, which never reads, until the server drops it or 20000 tries pass.
    // Every 100 tries the station ticks and the pump settles once.
    for (; advises < 20000 && DdeInstance()->ConversationCount() == 2; ++advises) {
        StationDdeSink().DdeAdviseItem("EXAMPLE.05", "Breakpoints");
        if (advises % 100 == 0) {
            station->Tick();
            pump.Settle(1);
        }
    }
    pump.Settle();
    // Only c remains, and Mode shows that the station stayed in Run.
    EXPECT_EQ(DdeInstance()->ConversationCount(), 1u);
    EXPECT_LT(advises, 20000);
    EXPECT_EQ(pump.Ask(*c, "REQUEST TEXT Mode"), "DATA TEXT Run%00");
}

TEST_F(DdeStationSocketTest, AdviseFromAnotherThreadComesOnTheServersThread) {
    auto c = Open("EXAMPLE.05");
    EXPECT_EQ(pump.Ask(*c, "ADVSTART TEXT Mode"), "ACK");
    // The advise is made and the thread joined before Next, yet the message reaches c through the
    // server's loop.
    std::thread([] { StationDdeSink().DdeAdviseItem("EXAMPLE.05", "Mode"); }).join();
    EXPECT_EQ(pump.Next(*c), "ADVISE TEXT Mode Halt%00");
}

TEST(DdeServerStartTest, LiveSocketOfAnotherProgramStopsOnlyTheService) {
    DdeTestFolder folder;
    olvtest::PollWatcher watcher;
    SetDdeWatcher(&watcher);
    {
        olvtest::PollWatcher otherLoop;
        platform::dde::Instance other(nullptr, otherLoop);
        ASSERT_TRUE(other.RegisterService(other.CreateStringHandle("Hestrel")));
        std::string error;
        // While the other instance lives, the start fails and reports why.
        EXPECT_FALSE(DdeServerStart(&error));
        EXPECT_FALSE(error.empty());
    }
    // Once the other program has gone, the service starts.
    std::string error;
    // The other instance went out of scope with its block, so the name is free.
    EXPECT_TRUE(DdeServerStart(&error)) << error;
    DdeServerStop();
    while (!DdeTopics().empty()) DdeRemoveTopic(DdeTopics().front()->name);
    SetDdeWatcher(nullptr);
}

}  // namespace
