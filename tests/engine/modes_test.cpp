// The mode changes that scan: what each leaves in the station, and which scan work it does.
#include <functional>

#include "engine_fixture.h"
#include "image/mode_request.h"
#include "image/status_bits.h"
#include "support/station_list_fixture.h"

using namespace image;

using namespace enginetest;

namespace {

// Rung 0 latches B3/1 in every pass, rung 1 latches B3/0 in a pass with S:1/15 set, rung 2
// latches B3/2 through a one-shot, which stays false while m_prescan is set: a prescan latches
// nothing, one rung marks B3/1 alone.
const std::vector<std::string> kMarks = {"Latch B3:0/1", "ExamineOn S:1/15; Latch B3:0/0",
                                         "OneShot B3:1/0; Latch B3:0/2", "EndOfFile"};

// The scan work a mode change did, read from the marks, from S:17 (the next file, which the
// restart at the rung and a step write: the main file, 2, here) and from S:1/15 (which the
// restart sets and only a first scan clears again).
struct Scans {
    uint16_t marks;
    uint16_t s17;
    bool firstPass;
    bool advisesRung;  // a step tells the host the new "FileRung"
};
constexpr Scans kNoScan{0x0, 0, false, false};
constexpr Scans kFirstScan{0x7, 0, false, false};      // prescan, then a pass with S:1/15
constexpr Scans kRestartAndScan{0x7, 2, true, false};  // restart at the rung, then a pass
constexpr Scans kScanOnce{0x6, 0, false, false};       // a pass with m_prescan put back to 0
constexpr Scans kRestart{0x0, 2, true, false};         // prescan only, stepping prepared
constexpr Scans kOneRung{0x2, 2, false, true};         // rung 0 alone

class ModeTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        SetRungs(2, kMarks);
    }
};

struct ModeCase {
    const char* label;
    int32_t from;
    int32_t scanrestart;
    void (CEmuPlc::*op)();
    int32_t mode;
    uint16_t code;
    Scans scans;
    int32_t scanning;      // -1 = not checked
    int32_t restartAfter;  // m_scanrestart afterwards
};

TEST_F(ModeTest, ModeChangesWriteS1NotifyAndScan) {
    const ModeCase cases[] = {
        {"halt to run", MODE_HALT, 0, &CEmuPlc::SetRun, MODE_RUN, 6, kFirstScan, 0, 0},
        {"one rung to run", MODE_ONERUNG, 0, &CEmuPlc::SetRun, MODE_RUN, 6, kNoScan, 1, 0},
        {"single scan to run", MODE_SINGLESCAN, 1, &CEmuPlc::SetRun, MODE_RUN, 6, kNoScan, 0, 1},
        {"halt to test", MODE_HALT, 0, &CEmuPlc::SetTestContinuous, MODE_TESTCONTINUOUS, 7, kFirstScan, 0, 1},
        {"scan once from halt", MODE_HALT, 0, &CEmuPlc::DoSingleScan, MODE_SINGLESCAN, 8, kRestartAndScan, -1,
         0},
        {"scan once from one rung", MODE_ONERUNG, 1, &CEmuPlc::DoSingleScan, MODE_SINGLESCAN, 8, kScanOnce,
         -1, 1},
        {"scan once continues", MODE_SINGLESCAN, 0, &CEmuPlc::DoSingleScan, MODE_SINGLESCAN, 8, kScanOnce, -1,
         0},
        {"scan once restarts", MODE_SINGLESCAN, 1, &CEmuPlc::DoSingleScan, MODE_SINGLESCAN, 8,
         kRestartAndScan, -1, 0},
        {"halt to one rung", MODE_HALT, 0, &CEmuPlc::SetOneRung, MODE_ONERUNG, 9, kRestart, -1, 0},
        {"next rung", MODE_ONERUNG, 0, &CEmuPlc::SetOneRung, MODE_ONERUNG, 9, kOneRung, -1, 0},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.label);
        Load(kTier3);
        SetRungs(2, kMarks);
        // Stepping stands prepared at rung 0 of the main file.
        if (c.from == MODE_ONERUNG) plc->SetOneRung();
        world.host.calls.clear();
        B3() = 0;
        S(17) = 0;
        plc->m_mode = c.from;
        plc->m_scanrestart = c.scanrestart;
        if (c.op == &CEmuPlc::DoSingleScan) plc->m_prescan = 1;  // the scan puts it back
        plc->m_lasttick = 1234;
        const uint32_t msclock = plc->m_msclock;
        plc->m_status[1] = 0x4080;  // other bits stay
        (plc.get()->*c.op)();
        EXPECT_EQ(plc->GetMode(), c.mode);
        EXPECT_EQ(plc->m_status[1] & ~kS1FirstPass, 0x4080 | c.code);
        EXPECT_EQ(B3(), c.scans.marks);
        EXPECT_EQ(S(17), c.scans.s17);
        EXPECT_EQ((plc->m_status[1] & kS1FirstPass) != 0, c.scans.firstPass);
        if (c.scanning >= 0) {
            EXPECT_EQ(plc->m_scanning, c.scanning);
        }
        EXPECT_EQ(plc->m_scanrestart, c.restartAfter);
        // The clocks' measurement restarts: the change counts no time, scanning or not.
        EXPECT_EQ(plc->m_msclock, msclock);
        if (c.scans.marks == 0 && c.scans.s17 == 0) {
            EXPECT_EQ(plc->m_lasttick, 0u);
        }
        std::vector<std::string> calls{"mode " + std::to_string(c.mode)};
        if (c.scans.advisesRung) calls.push_back("advise TEST.01 FileRung");
        calls.push_back("advise TEST.01 Mode");
        EXPECT_EQ(world.host.calls, calls);
        EXPECT_TRUE(notice.shown.empty());
    }
}

// Each mode request, however it is asked for, makes the same change: the DDE name enters the mode
// with the scan work of the request, and the S:1 code of the mode entered is the link's code.
TEST_F(ModeTest, EveryWayOfAskingMakesTheRequestsChange) {
    struct Row {
        ModeRequest request;
        int32_t mode;
        Scans scans;
    };
    const Row rows[] = {
        {ModeRequest::Halt, MODE_HALT, kNoScan},
        {ModeRequest::Run, MODE_RUN, kFirstScan},
        {ModeRequest::TestContinuous, MODE_TESTCONTINUOUS, kFirstScan},
        {ModeRequest::SingleScan, MODE_SINGLESCAN, kRestartAndScan},
        {ModeRequest::EnterSingleScan, MODE_SINGLESCAN, kNoScan},
        {ModeRequest::OneRung, MODE_ONERUNG, kRestart},
    };
    ASSERT_EQ(std::size(rows), std::size(kModeRequests));
    for (const Row& r : rows) {
        const ModeRequestRow& row = ModeRequestRowOf(r.request);
        SCOPED_TRACE(int(r.request));
        auto fromHalt = [&](const std::function<void()>& ask) {
            Load(kTier3);
            SetRungs(2, kMarks);
            ask();
            EXPECT_EQ(plc->GetMode(), r.mode);
            EXPECT_EQ(B3(), r.scans.marks);
            EXPECT_EQ(S(17), r.scans.s17);
        };
        fromHalt([&] { ApplyModeRequest(*plc, r.request); });
        if (row.linkCode != 0) {
            EXPECT_EQ(ModeRequestForLinkCode(row.linkCode), &row);
            EXPECT_EQ(plc->m_status[1] & kS1ModeMask, row.linkCode);
        }
        if (row.menuId != 0) {
            EXPECT_EQ(ModeRequestForMenuId(row.menuId), &row);
        }
        if (!row.ddeName.empty()) {
            fromHalt([&] {
                const std::string name(row.ddeName);
                const char* argv[] = {name.c_str()};
                std::string result = "Ok\n";
                std::unique_lock<std::recursive_mutex> lock;
                EXPECT_EQ(engine::DdeCommand(*plc, "SetMode", 1, argv, result, lock), 1);
                EXPECT_EQ(result, "Ok\n");
            });
        }
    }
    // The link's codes 2-5 and a name of another case ask for nothing.
    for (int32_t code : {0, 2, 3, 4, 5, 10}) EXPECT_EQ(ModeRequestForLinkCode(code), nullptr) << code;
    EXPECT_EQ(ModeRequestForDdeName("run"), nullptr);
    EXPECT_EQ(ModeRequestForDdeName("Fault"), nullptr);
}

TEST_F(ModeTest, ScanningModesOnAClosedStationDoNothing) {
    ASSERT_EQ(plc->Close(), 1);
    world.host.calls.clear();
    plc->SetRun();
    plc->SetTestContinuous();
    plc->DoSingleScan();
    plc->SetOneRung();
    plc->ApplyStartMode();
    EXPECT_TRUE(world.host.calls.empty());
    EXPECT_TRUE(notice.shown.empty());
}

TEST_F(ModeTest, ApplyStartModeRestoresOnlyRunnableModes) {
    struct Case {
        int restore, start;
        int32_t mode;
    } cases[] = {
        {1, 1, MODE_RUN},  {1, 2, MODE_SINGLESCAN}, {1, 4, MODE_ONERUNG}, {1, 5, MODE_TESTCONTINUOUS},
        {1, 0, MODE_HALT}, {1, 3, MODE_HALT},       {0, 1, MODE_HALT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.restore) + "/" + std::to_string(c.start));
        Load(kTier3);
        SetRungs(2, kMarks);
        plc->m_restoremode = c.restore;
        plc->m_startmode = c.start;
        plc->ApplyStartMode();
        EXPECT_EQ(plc->GetMode(), c.mode);
    }
}

TEST_F(ModeTest, RestoredRunStartsWithAFirstScan) {
    world.ini.WriteString("Emulation", "C:\\WORK\\TEST.KWD(01)", "2 ,0 ,-1, 1 ,0 ,0 ,-1 ,1 ,40");
    Load(kTier3);
    SetRungs(2, kMarks);
    plc->ApplyStartMode();
    EXPECT_EQ(plc->GetMode(), MODE_RUN);
    EXPECT_EQ(B3(), kFirstScan.marks);
    EXPECT_EQ(S(17), 0);
}

// Stations built by the fake loader have no program: their faults are recorded and return, so
// the start mode stays.
TEST_F(StationListTest, OpenAllForgetsStationsThatFailToOpen) {
    world.ini.WriteString("Emulation", "/A.KWD(01)", "2 ,0 ,-1, 1 ,0 ,0 ,-1 ,1 ,40");
    world.ini.WriteString("Emulation", "/B.TXT(02)", "2 ,0 ,-1, 2 ,0 ,0 ,-1 ,0 ,40");
    world.ini.WriteString("Emulation", "/C.TXT(03)", "2 ,0 ,-1, 3 ,0 ,0 ,-1 ,0 ,40");
    world.ini.WriteString("Emulation", "/D.KWD(04)", "2 ,0 ,-1, 4 ,0 ,0 ,-1 ,-1 ,40");
    list.LoadAll();
    list.OpenAll([&](CEmuPlc& plc) {
        plc.ApplyStartMode();
        world.host.AddStation(plc);
    });
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/A.KWD", "/D.KWD"}));
    EXPECT_EQ(list.GetAt(0)->GetMode(), MODE_RUN);
    EXPECT_EQ(list.GetAt(1)->GetMode(), MODE_HALT);
    EXPECT_EQ(world.host.With("add"), (std::vector<std::string>{"add 1", "add 4"}));
    EXPECT_EQ(world.ini.GetKeyNames("Emulation", 6000),
              (std::vector<std::string>{"/A.KWD(01)", "/D.KWD(04)"}));
}

}  // namespace
