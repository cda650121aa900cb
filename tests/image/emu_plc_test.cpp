// A station's INI lines, key, opening, unloading, modes, dialogs and memory layout.
#include "image/emu_plc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <new>
#include <string>
#include <vector>

#include "image/file_types.h"
#include "support/latin1_locale.h"
#include "support/station_builder.h"
#include "support/station_recorder.h"

using namespace image;

namespace {

// A key is the station's path followed by its station number in parentheses, here 05.
const std::string kKey = "C:\\WORK\\LINE2.KWD(05)";

// Each test gets a fresh StationWorld, whose members record INI contents, loader calls, host
// calls, scan calls and message boxes.
class StationTest : public ::testing::Test {
protected:
    StationWorld world;

    // The lines are written before the station is constructed, and the tests below show
    // construction reading its settings from them. An empty string writes nothing and leaves any
    // earlier line in place.
    std::unique_ptr<CEmuPlc> Make(const std::string& key, const std::string& emulation,
                                  const std::string& breakpoints = "") {
        if (!emulation.empty()) world.ini.WriteString("Emulation", key, emulation);
        if (!breakpoints.empty()) world.ini.WriteString("Breakpoints", key, breakpoints);
        return std::make_unique<CEmuPlc>(key);
    }
    // Gives a station opened through the normal Open path with the given number and processor
    // code. It then clears the recorded host and scan calls, so a test sees only the calls it
    // makes itself.
    std::unique_ptr<CEmuPlc> MakeOpen(int station = 5, uint8_t proctype = 27) {
        // The loader reports this processor code, which decides the status file size and other
        // layout.
        world.loader.proctype = proctype;
        char line[64];
        std::snprintf(line, sizeof line, "2 ,0 ,-1, %d ,0 ,0 ,-1 ,0 ,40", station);
        // StationKey upper-cases the path and adds the padded number, so the line is written under
        // the key the station looks up.
        auto plc = Make(CEmuPlc::StationKey("C:\\WORK\\LINE2.KWD", station), line);
        EXPECT_EQ(plc->Open(0), 1);
        world.host.calls.clear();
        world.scan.calls.clear();
        return plc;
    }
    std::string Ini(const std::string& section, const std::string& key) {
        return world.ini.GetString(section, key, "<none>", 2000);
    }
};

// ---------------------------------------------------------------- [Emulation]

struct EmulationCase {
    const char* label;
    const char* value;  // nullptr = no line
    bool kept;          // the line stays in the file
    // Ten fields come from nine numbers, because the eighth fills both restore and start. -1 gives
    // restore 0 and start 0, and a value such as 4 gives restore 1 and start 4. An out-of-range 9
    // falls back to the defaults, restore 1 and start 0.
    int main, first, last, station, dfile, dfirst, dlast, restore, start, speed;
};

TEST_F(StationTest, EmulationLineIsReadWithRangeChecks) {
    // A line that does not parse as nine comma-separated numbers is deleted, and every field takes
    // its default, station 500 included. A line that parses is kept, and only the fields outside
    // their range fall back. Text after the ninth number is ignored, and a negative station is
    // kept for the dialog.
    const EmulationCase cases[] = {
        {"restore run", "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,1 ,40", true, 2, 0, -1, 5, 0, 0, -1, 1, 1, 40},
        {"no restore", "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,-1 ,40", true, 2, 0, -1, 5, 0, 0, -1, 0, 0, 40},
        {"compact", "3,10,20,7,4,1,2,4,80", true, 3, 10, 20, 7, 4, 1, 2, 1, 4, 80},
        {"trailing text ignored", "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,2 ,40 junk", true, 2, 0, -1, 5, 0, 0, -1, 1, 2, 40},
        {"eight numbers", "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,1", false, 2, 0, -1, 500, 0, 0, -1, 1, 0, 40},
        {"missing line", nullptr, false, 2, 0, -1, 500, 0, 0, -1, 1, 0, 40},
        {"empty line", "", false, 2, 0, -1, 500, 0, 0, -1, 1, 0, 40},
        {"letter", "2 ,0 ,-1, x ,0 ,0 ,-1 ,1 ,40", false, 2, 0, -1, 500, 0, 0, -1, 1, 0, 40},
        {"no comma", "2 0 -1 5 0 0 -1 1 40", false, 2, 0, -1, 500, 0, 0, -1, 1, 0, 40},
        {"number too large", "2 ,0 ,-1, 99999999999 ,0 ,0 ,-1 ,1 ,40", false, 2, 0, -1, 500, 0, 0, -1, 1, 0,
         40},
        {"fields out of range take defaults", "300 ,-5 ,-7, 5 ,999 ,70000 ,-2 ,9 ,250", true, 2, 0, -1, 5, 0,
         0, -1, 1, 0, 40},
        {"negative station kept for the dialog", "2 ,0 ,-1, -1 ,0 ,0 ,-1 ,0 ,40", true, 2, 0, -1, -1, 0, 0,
         -1, 1, 0, 40},
    };
    for (const EmulationCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Deleting the line first keeps an earlier case from leaking into this one.
        world.ini.WriteString("Emulation", kKey, std::nullopt);
        auto plc = Make(kKey, "");
        if (c.value) {
            world.ini.WriteString("Emulation", kKey, c.value);
            // The station is built again so that its settings are read with the new line in place.
            plc = std::make_unique<CEmuPlc>(kKey);
        }
        EXPECT_EQ(plc->m_mainfile, c.main);
        EXPECT_EQ(plc->m_mainfirstrung, c.first);
        EXPECT_EQ(plc->m_mainlastrung, c.last);
        EXPECT_EQ(plc->m_station, c.station);
        EXPECT_EQ(plc->m_debugfile, c.dfile);
        EXPECT_EQ(plc->m_debugfirstrung, c.dfirst);
        EXPECT_EQ(plc->m_debuglastrung, c.dlast);
        EXPECT_EQ(plc->m_restoremode, c.restore);
        EXPECT_EQ(plc->m_startmode, c.start);
        EXPECT_EQ(plc->m_speed, c.speed);
        // A row that fails to parse expects the line to be gone from the INI, not just ignored.
        EXPECT_EQ(Ini("Emulation", kKey) != "<none>", c.kept);
    }
}

TEST_F(StationTest, SaveSettingsWritesTheStartMode) {
    auto plc = Make(kKey, "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,-1 ,40");
    plc->SaveSettings();
    // Unchanged fields are written back in the same spaced format they were read in.
    EXPECT_EQ(Ini("Emulation", kKey), "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,-1 ,40");
    plc->SetStartMode(MODE_ONERUNG);
    plc->m_mode = MODE_RUN;  // the mode current when saving is what gets restored
    plc->SaveSettings();
    // Only the eighth field changes. It follows the mode current at save time, written as 1 here,
    // not the start mode just set.
    EXPECT_EQ(Ini("Emulation", kKey), "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,1 ,40");
}

// ---------------------------------------------------------------- [Breakpoints]

struct BreakpointCase {
    const char* label;
    const char* value;
    std::vector<BreakpointEntry> slots;  // file, rung, cond, count, remaining, active
};

TEST_F(StationTest, BreakpointLineKeepsCompleteSlots) {
    std::string eleven;
    for (int i = 1; i <= 11; ++i) eleven += (i > 1 ? "," : "") + std::to_string(i) + ",1,1,0,1";
    std::vector<BreakpointEntry> ten;
    for (int i = 1; i <= 10; ++i) ten.push_back({i, 1, 0, 1, 1, 1});
    // Within a group the INI order is file, rung, count, condition, active, and a slot also keeps
    // a remaining count set from count. So "3,4,2,2,7" becomes file 3, rung 4, cond 2, count 2,
    // remaining 2, active 1. A condition out of range turns to 0. File 0, a file above 255 or a
    // non-number stops the reading.
    const BreakpointCase cases[] = {
        {"incomplete second group dropped", "2,10,1,0,1,3,5,2", {{2, 10, 0, 1, 1, 1}}},
        {"empty", "", {}},
        {"any non-zero active is 1", "3,4,2,2,7", {{3, 4, 2, 2, 2, 1}}},
        {"inactive", "3,4,2,1,0", {{3, 4, 1, 2, 2, 0}}},
        {"condition out of range is TRUE", "3,4,2,9,1", {{3, 4, 0, 2, 2, 1}}},
        {"file 0 ends the list", "0,4,2,1,1,5,5,5,1,1", {}},
        {"file above 255 ends the list", "2,1,1,0,1,300,5,5,1,1", {{2, 1, 0, 1, 1, 1}}},
        {"not a number ends the list", "2,1,1,0,1,3,x,1,0,1", {{2, 1, 0, 1, 1, 1}}},
        {"at most ten slots", eleven.c_str(), ten},
    };
    for (const BreakpointCase& c : cases) {
        SCOPED_TRACE(c.label);
        world.ini.WriteString("Breakpoints", kKey, c.value);
        CEmuPlc plc(kKey);
        // All slots are checked, so slots past those listed must equal a value-initialized entry,
        // that is, all zero.
        for (int i = 0; i < CEmuPlc::kBreakpoints; ++i) {
            BreakpointEntry want = i < static_cast<int>(c.slots.size()) ? c.slots[i] : BreakpointEntry{};
            const BreakpointEntry& got = plc.m_breakpoints[i];
            EXPECT_EQ(got.m_file, want.m_file) << "slot " << i;
            EXPECT_EQ(got.m_rung, want.m_rung) << "slot " << i;
            EXPECT_EQ(got.m_cond, want.m_cond) << "slot " << i;
            EXPECT_EQ(got.m_count, want.m_count) << "slot " << i;
            EXPECT_EQ(got.m_remaining, want.m_remaining) << "slot " << i;
            EXPECT_EQ(got.m_active, want.m_active) << "slot " << i;
        }
    }
}

TEST_F(StationTest, SaveBreakpointsWritesUsedSlotsUpToTheFirstFree) {
    auto plc = Make(kKey, "");
    plc->m_breakpoints[0] = {2, 10, 0, 1, 1, 1};
    plc->m_breakpoints[1] = {3, 20, 2, 5, 4, 0};
    plc->m_breakpoints[3] = {4, 1, 1, 1, 1, 1};  // after the free slot 2: not written
    plc->SaveBreakpoints();
    // Slot 1 is written as file 3, rung 20, count 5, cond 2, active 0, without its remaining count
    // 4. Writing stops at the free slot 2.
    EXPECT_EQ(Ini("Breakpoints", plc->MakeKeyName()), "2,10,1,0,1,3,20,5,2,0");
    plc->m_breakpoints[0].m_file = 0;
    plc->SaveBreakpoints();
    // With slot 0 free nothing is written, yet the key stays with an empty value instead of being
    // removed.
    EXPECT_EQ(Ini("Breakpoints", plc->MakeKeyName()), "");
}

TEST_F(StationTest, BreakpointValuesLongerThan260CharactersSurvive) {
    std::string value;
    // Each group is 31 characters, so ten groups and nine commas make 319, past 260. The extreme
    // 32-bit values must come back digit for digit.
    for (int i = 0; i < 10; ++i) value += (i ? "," : "") + std::string("255,-2147483648,-2147483648,2,1");
    ASSERT_GT(value.size(), 260u);
    auto plc = Make(kKey, "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,0 ,40", value);
    EXPECT_EQ(plc->m_breakpoints[9].m_file, 255);
    plc->SaveBreakpoints();
    EXPECT_EQ(Ini("Breakpoints", kKey), value);
}

// ---------------------------------------------------------------- key, path and topic

struct KeyCase {
    const char* key;
    const char* path;
};

TEST_F(StationTest, PathIsTheKeyWithoutItsTrailingStationNumber) {
    // PathFromKey removes only a final parenthesised group of digits, with a leading minus
    // allowed. Parentheses elsewhere in the path, letters and an empty group stay.
    const KeyCase cases[] = {
        {"C:\\WORK\\LINE2.KWD(05)", "C:\\WORK\\LINE2.KWD"},
        {"C:\\WORK\\LINE2.KWD(500)", "C:\\WORK\\LINE2.KWD"},
        {"C:\\WORK\\LINE2.KWD(-1)", "C:\\WORK\\LINE2.KWD"},
        {"/HOME/U/A(1).B/LINE2.KWD(05)", "/HOME/U/A(1).B/LINE2.KWD"},  // '(' inside the path stays
        {"/HOME/U/PLANT.V2/LINE(3).KWD(07)", "/HOME/U/PLANT.V2/LINE(3).KWD"},
        {"C:\\WORK\\LINE2.KWD", "C:\\WORK\\LINE2.KWD"},
        {"C:\\WORK\\LINE2.KWD(AB)", "C:\\WORK\\LINE2.KWD(AB)"},
        {"C:\\WORK\\LINE2.KWD()", "C:\\WORK\\LINE2.KWD()"},
    };
    for (const KeyCase& c : cases) {
        EXPECT_EQ(CEmuPlc::PathFromKey(c.key), c.path) << c.key;
    }
    // StationKey upper-cases the path and pads the number to at least two digits.
    EXPECT_EQ(CEmuPlc::StationKey("/tmp/Line2.kwd", 5), "/TMP/LINE2.KWD(05)");
    EXPECT_EQ(CEmuPlc::StationKey("/tmp/Line2.kwd", 500), "/TMP/LINE2.KWD(500)");
    CEmuPlc plc(kKey);
    EXPECT_EQ(plc.GetPathName(), "C:\\WORK\\LINE2.KWD");
    EXPECT_EQ(plc.MakeKeyName(), "C:\\WORK\\LINE2.KWD(500)");  // no line: station not set
}

// The program runs in the user's locale; in a Latin-1 one the C library upper-cases accented
// letters. A station's key upper-cases only A-Z, so the key of a path with other bytes is the
// same in every locale, and the station finds its settings line by it.
TEST_F(StationTest, KeysUpperCaseOnlyAsciiLettersWhateverTheLocale) {
    olvtest::Latin1Locale latin1;
    ASSERT_TRUE(latin1.Ok()) << "no Latin-1 locale could be made with localedef";
    const std::string key = CEmuPlc::StationKey("/home/caf\xE9/\xE9t\xE9 line.kwd", 5);
    // Bytes above 0x7F pass through unchanged. Only the ASCII letters are raised, whatever the
    // locale.
    EXPECT_EQ(key, "/HOME/CAF\xE9/\xE9T\xE9 LINE.KWD(05)");
    EXPECT_EQ(CEmuPlc::PathFromKey(key), "/HOME/CAF\xE9/\xE9T\xE9 LINE.KWD");
    auto plc = Make(key, "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,1 ,40");
    // The station still finds its line, because the key it rebuilds equals the one written.
    EXPECT_EQ(plc->m_station, 5);
    EXPECT_EQ(plc->MakeKeyName(), key);
}

TEST_F(StationTest, OpenedStationGetsItsTopicItemsAndCommands) {
    world.ini.WriteString("Emulation", kKey, "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,0 ,40");
    CEmuPlc plc(kKey);
    ASSERT_EQ(plc.Open(0), 1);
    // The topic is the file's base name without its extension, a dot, then the two-digit station
    // number.
    EXPECT_EQ(plc.GetTopic(), "LINE2.05");
    // Opening first asks whether number 5 exists on the network and then announces it. After that
    // it registers four items and six commands, in this order.
    const std::vector<std::string> expected = {
        "exists 5",
        "set-station 5 1",
        "dde-item LINE2.05 Breakpoints",
        "dde-item LINE2.05 Mode",
        "dde-item LINE2.05 FileRung",
        "dde-item LINE2.05 BreakState",
        "dde-command LINE2.05 SetBreak 1",
        "dde-command LINE2.05 ClrBreak 1",
        "dde-command LINE2.05 SetMode 1",
        "dde-command LINE2.05 DoScan 0",
        "dde-command LINE2.05 ClrFault 0",
        "dde-command LINE2.05 Reload 0",
    };
    EXPECT_EQ(world.host.calls, expected);
    EXPECT_EQ(world.loader.loads, std::vector<std::string>{"KWD C:\\WORK\\LINE2.KWD"});
    EXPECT_EQ(world.loader.timerShadows, 1);
    EXPECT_TRUE(world.ui.boxes.empty());
    // A wait was begun and ended once during Open.
    EXPECT_EQ(world.ui.waitDepth, 0);
    EXPECT_EQ(world.ui.waitCount, 1);
    // Status: halt code in S:1, series code in S:58 (tier 3 code 27 has 83 status words).
    ASSERT_NE(plc.m_status, nullptr);
    // The low five bits of S:1 hold the code, which is 1 after opening.
    EXPECT_EQ(plc.m_status[1] & 0x1F, 1);
    EXPECT_EQ(plc.m_status[58], 300);
}

// ---------------------------------------------------------------- opening

TEST_F(StationTest, OpenDispatchesByExtension) {
    // Only .KWD and .PQZ load, and the first three characters of the loader's record show which
    // loader ran. Other or missing extensions fail with no loader call and no message.
    struct Case {
        const char* path;
        int result;
        const char* load;  // "" = no loader runs
    } cases[] = {
        {"C:\\WORK\\A.KWD", 1, "KWD"}, {"C:\\WORK\\A.PQZ", 1, "PQZ"},
        {"/work/a.kwd", 1, "KWD"},  // the extension is compared upper-cased
        {"C:\\WORK\\A.TXT", 0, ""},    {"C:\\WORK\\NOEXT", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        world.loader.loads.clear();
        std::string key = std::string(c.path) + "(05)";
        world.ini.WriteString("Emulation", key, "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,0 ,40");
        CEmuPlc plc(key);
        EXPECT_EQ(plc.Open(0), c.result);
        EXPECT_EQ(plc.IsOpen(), c.result);
        // An empty string means no loader should run.
        if (*c.load) {
            ASSERT_EQ(world.loader.loads.size(), 1u);
            EXPECT_EQ(world.loader.loads[0].substr(0, 3), c.load);
        } else {
            EXPECT_TRUE(world.loader.loads.empty());
        }
        EXPECT_TRUE(world.ui.boxes.empty());
    }
}

// A FIFO or device under the project's name would block the loader's open: it counts as a file
// that is not there, without asking the loader. A folder cannot block; the loader reports it.
TEST_F(StationTest, OnlyARegularFileIsOpened) {
    const auto dir = std::filesystem::temp_directory_path() / ("olvane_fifo_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string fifo = (dir / "PIPE.KWD").string();
    const std::string fifoArchive = (dir / "PIPE.PQZ").string();
    // Two FIFOs, one per loadable extension, stand under project names. mkfifo failing stops the
    // test at once.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(fifoArchive.c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char* box;  // "" = none
        bool loaderAsked;
    } cases[] = {
        {fifo, "", false},
        {(dir / "FOLDER.KWD").string(), "", true},
        {fifoArchive, "", false},
    };
    std::filesystem::create_directories(dir / "FOLDER.KWD");
    // The FIFO with the archive extension is expected to show a "File Not Found" box naming its
    // path, while the .KWD one fails silently.
    cases[2].box = "File Not Found : ";
    world.loader.result = 0;  // a real loader cannot read a folder
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        world.loader.loads.clear();
        world.ui.boxes.clear();
        CEmuPlc plc(c.path + "(05)");
        // Without an [Emulation] line the station would be 500 and open the number dialog. Setting
        // 5 keeps the test on the file check.
        plc.SetStation(5);
        EXPECT_EQ(plc.Open(0), 0);
        EXPECT_EQ(world.loader.loads.empty(), !c.loaderAsked);
        if (*c.box) {
            ASSERT_EQ(world.ui.boxes.size(), 1u);
            EXPECT_EQ(world.ui.boxes[0].text, c.box + c.path);
        } else {
            EXPECT_TRUE(world.ui.boxes.empty());
        }
    }
    std::filesystem::remove_all(dir);
}

TEST_F(StationTest, LongPathsKeepTheirExtensionAndTopic) {
    // The path is over 300 characters long, yet the extension still picks the loader and the topic
    // still comes from the base name.
    const std::string key = "/" + std::string(300, 'D') + "/PRESS.KWD(05)";
    world.ini.WriteString("Emulation", key, "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,0 ,40");
    CEmuPlc plc(key);
    ASSERT_EQ(plc.Open(0), 1);
    EXPECT_EQ(plc.GetTopic(), "PRESS.05");
    EXPECT_EQ(world.loader.loads.size(), 1u);
}

TEST_F(StationTest, ArchiveFailureShowsTheLoaderText) {
    world.loader.result = 0;
    world.loader.loadError = "Error Reading I/O Info in PQZ File! File is corrupt!";
    world.ini.WriteString("Emulation", "C:\\A.PQZ(05)", "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,0 ,40");
    CEmuPlc plc("C:\\A.PQZ(05)");
    EXPECT_EQ(plc.Open(0), 0);
    ASSERT_EQ(world.ui.boxes.size(), 1u);
    // The loader's own text is shown, and the box is owned by the host's main window.
    EXPECT_EQ(world.ui.boxes[0].text, world.loader.loadError);
    EXPECT_EQ(world.ui.boxes[0].caption, "Quarnel Rizuvuv740");
    EXPECT_EQ(world.ui.boxes[0].owner, world.host.mainWindow);
    // Without a text the failure is silent.
    world.loader.loadError.clear();
    world.ui.boxes.clear();
    // With the error text cleared, the same failure shows no box.
    EXPECT_EQ(plc.Open(0), 0);
    EXPECT_TRUE(world.ui.boxes.empty());
}

TEST_F(StationTest, StationNumberDecidesWhetherTheDialogOpens) {
    struct Case {
        int station;
        bool dialog;
    } cases[] = {{0, false}, {63, false}, {64, true}, {500, true}, {-1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.station);
        world.host.calls.clear();
        world.ini.WriteString("Emulation", kKey,
                              "2 ,0 ,-1, " + std::to_string(c.station) + " ,0 ,0 ,-1 ,0 ,40");
        CEmuPlc plc(kKey);
        int result = plc.Open(0);  // the dialog is cancelled
        EXPECT_EQ(world.host.With("emulation-dialog").size(), c.dialog ? 1u : 0u);
        EXPECT_EQ(result, c.dialog ? 0 : 1);
        if (c.dialog) {
            // After the cancel the station has no status file and never announced a number.
            EXPECT_EQ(plc.GetFileData(2, FT_STATUS), nullptr) << "a cancelled station is unloaded";
            EXPECT_TRUE(world.host.With("set-station").empty());
        }
    }
}

TEST_F(StationTest, DuplicateNumberIsTestedAgainAfterTheDialog) {
    // Station 5 and the first answer 6 are both taken, and each gives a duplicate box. 70 is
    // refused without a box and is shown again in the next dialog. 7 is free and accepted.
    world.host.takenStations = {5, 6};
    world.host.QueueStationNumber(6);   // still taken
    world.host.QueueStationNumber(70);  // not a network number
    world.host.QueueStationNumber(7);   // free
    auto plc = Make(kKey, "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,0 ,40");
    ASSERT_EQ(plc->Open(0), 1);
    EXPECT_EQ(plc->GetStation(), 7);
    ASSERT_EQ(world.ui.boxes.size(), 2u);
    EXPECT_EQ(world.ui.boxes[0].text, "Destination station :5 is a duplicate");
    EXPECT_EQ(world.ui.boxes[1].text, "Destination station :6 is a duplicate");
    EXPECT_EQ(world.ui.boxes[0].caption, "Quarnel Rizuvuv740");
    // The dialog each time starts from "not set".
    EXPECT_EQ(
        world.host.With("emulation-dialog"),
        (std::vector<std::string>{"emulation-dialog 500", "emulation-dialog 500", "emulation-dialog 70"}));
    // Only the final number is announced, and only once.
    EXPECT_EQ(world.host.With("set-station"), std::vector<std::string>{"set-station 7 1"});
    EXPECT_EQ(plc->GetTopic(), "LINE2.07");
}

TEST_F(StationTest, DuplicateNumberAndCancelLeavesTheStationClosed) {
    world.host.takenStations = {5};
    auto plc = Make(kKey, "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,0 ,40");
    // With 5 taken and no answer queued, the dialog is cancelled. Open fails and the station keeps
    // the unset 500.
    EXPECT_EQ(plc->Open(0), 0);
    EXPECT_EQ(plc->GetStation(), 500);
    EXPECT_EQ(plc->m_status, nullptr);
    EXPECT_TRUE(world.host.With("set-station").empty()) << "the other holder of 5 stays on the network";
}

TEST_F(StationTest, FailedLoadDoesNotWithdrawAnotherStationsNumber) {
    world.loader.result = 0;
    auto plc = Make(kKey, "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,0 ,40");
    // The load fails before any number is announced, so nothing is withdrawn for 5.
    EXPECT_EQ(plc->Open(0), 0);
    EXPECT_TRUE(world.host.With("set-station").empty());
}

// A station opened in the place of another of its number takes the number over: the old one,
// closed in between, leaves it on the network, and the new one is opened without looking whether
// the number is free (it is ours all along) and announces it; closing it later withdraws it.
TEST_F(StationTest, StationOpenedInThePlaceOfAnotherTakesOverItsNumber) {
    auto old = MakeOpen(5);
    world.host.takenStations = {5};
    CEmuPlc fresh(CEmuPlc::StationKey("C:\\WORK\\MIXER.KWD", 5));
    // LoadFile and ReadyLoaded load and prepare the image without opening it or calling the host.
    ASSERT_EQ(fresh.LoadFile(), 1);
    ASSERT_TRUE(fresh.ReadyLoaded());
    EXPECT_FALSE(fresh.IsOpen());
    EXPECT_EQ(fresh.m_status[1] & 0x1F, 1);
    EXPECT_TRUE(world.host.calls.empty()) << "nothing is told before the old station is closed";
    // TakeNumberOf is called before the old station closes, and that close then leaves 5 on the
    // network.
    fresh.TakeNumberOf(*old);
    old->Close();
    fresh.SetStation(5);
    // OpenReady neither checks whether 5 exists nor opens the dialog, and it announces 5 once.
    EXPECT_EQ(fresh.OpenReady(), 1);
    EXPECT_TRUE(world.host.With("exists").empty());
    EXPECT_TRUE(world.host.With("emulation-dialog").empty());
    EXPECT_EQ(world.host.With("set-station"), std::vector<std::string>{"set-station 5 1"});
    EXPECT_EQ(fresh.GetTopic(), "MIXER.05");
    world.host.calls.clear();
    fresh.Close();
    // The taken-over number is withdrawn when the new station closes.
    EXPECT_EQ(world.host.With("set-station"), std::vector<std::string>{"set-station 5 0"});
}

// Memory running out while a loaded image is made ready (the timer shadow) fails the opening
// like any other failure: the station stays closed and announces nothing.
TEST_F(StationTest, OpeningWithoutMemoryForTheTimerShadowFails) {
    struct NoMemoryLoader : FakeStationLoader {
        // The loader throws bad_alloc at the point where the timer shadow would be allocated.
        void AllocTimerShadow(CEmuPlc&) override { throw std::bad_alloc(); }
    } loader;
    // The station loader is set for the whole process, so it is put back at the end for later
    // tests.
    SetStationLoader(&loader);
    auto plc = Make(kKey, "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,0 ,40");
    EXPECT_EQ(plc->Open(0), 0);
    EXPECT_FALSE(plc->IsOpen());
    CEmuPlc other(CEmuPlc::StationKey("C:\\WORK\\MIXER.KWD", 5));
    ASSERT_EQ(other.LoadFile(), 1);
    // ReadyLoaded reports the failure and leaves no status pointer behind.
    EXPECT_FALSE(other.ReadyLoaded());
    EXPECT_EQ(other.m_status, nullptr);
    EXPECT_TRUE(world.host.With("set-station").empty());
    EXPECT_TRUE(world.host.With("dde").empty());
    SetStationLoader(&world.loader);
}

TEST_F(StationTest, ReloadSkipsTheNetwork) {
    auto plc = MakeOpen(5);
    world.host.takenStations = {5};  // itself, on the network
    // Open(1) reloads. The network is not asked and the number is not announced again, but the
    // topic is removed and registered again under the same name.
    EXPECT_EQ(plc->Open(1), 1);
    EXPECT_TRUE(world.host.With("exists").empty());
    EXPECT_TRUE(world.host.With("set-station").empty());
    EXPECT_EQ(world.host.With("dde-remove"), std::vector<std::string>{"dde-remove LINE2.05"});
    EXPECT_EQ(plc->GetTopic(), "LINE2.05");
    // Closing it later withdraws the number it announced at the first opening.
    plc->Close();
    // The withdrawal uses the number announced at the first opening.
    EXPECT_EQ(world.host.With("set-station"), std::vector<std::string>{"set-station 5 0"});
}

TEST_F(StationTest, StatusFileIsMadeWhenTheProjectLacksOneOrHasItShort) {
    // Status sizes by code are 164 words for 33, 66 for 49 and 16 for 5. A missing file 2, or one
    // of 10 bytes, is replaced or grown to that size.
    struct Case {
        const char* label;
        int loaderBytes;
        uint8_t proctype;
        uint16_t words;
    } cases[] = {
        {"no data file 2, tier 4 long", 0, 33, 164},
        {"short data file 2, 3100 group", 10, 49, 66},
        {"no data file 2, tier 1", 0, 5, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // statusBytes sets how many bytes the loader gives file 2. The -1 at the end puts back its
        // default.
        world.loader.statusBytes = c.loaderBytes;
        world.loader.proctype = c.proctype;
        world.ini.WriteString("Emulation", kKey, "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,0 ,40");
        CEmuPlc plc(kKey);
        ASSERT_EQ(plc.Open(0), 1);
        const FileTableEntry& s = plc.GetDataFile(2);
        // m_wsize counts bytes and m_esize counts words, so 164 words give 328 and 164.
        EXPECT_EQ(s.m_wsize, c.words * 2);
        EXPECT_EQ(s.m_esize, c.words);
        EXPECT_EQ(s.m_type, FT_STATUS);
        // After the growth, m_status points into the file's own storage.
        EXPECT_EQ(plc.m_status, s.m_start.get());
        EXPECT_EQ(plc.m_status[1] & 0x1F, 1);
        // Only files longer than 58 words have an S:58 to check.
        if (c.words > 58) {
            EXPECT_EQ(plc.m_status[58], plc.m_plctype.SeriesCode());
        }
        plc.SetSingleScan();  // writes S:1 through the status pointer
        EXPECT_EQ(plc.m_status[1] & 0x1F, 8);
    }
    world.loader.statusBytes = -1;
}

TEST_F(StationTest, ShortStatusFileKeepsItsWords) {
    world.loader.statusBytes = 10;
    world.loader.proctype = 27;
    auto plc = Make(kKey, "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,0 ,40");
    world.loader.result = 1;
    // The loader's words survive the growth; the loader leaves them zero, so mark one through a
    // loader of our own.
    struct MarkingLoader : FakeStationLoader {
        int LoadProjectFile(CEmuPlc& plc) override {
            int r = FakeStationLoader::LoadProjectFile(plc);
            // Word 3 lies inside the five words loaded. It is marked after the normal load so that
            // the test can see it survive the growth.
            plc.GetDataFile(2).m_start[3] = 0xBEEF;
            return r;
        }
    } marking;
    marking.statusBytes = 10;
    marking.proctype = 27;
    SetStationLoader(&marking);
    ASSERT_EQ(plc->Open(0), 1);
    EXPECT_EQ(plc->m_status[3], 0xBEEF);
    // Code 27 needs 83 words, so the 10 loaded bytes grow to 166.
    EXPECT_EQ(plc->GetDataFile(2).m_wsize, 166);
    SetStationLoader(&world.loader);
}

// ---------------------------------------------------------------- unloading

TEST_F(StationTest, UnloadClearsTheImageAndModesOnAClosedStationDoNothing) {
    auto plc = MakeOpen(5);
    // Each part is filled first so that Close has something visible to clear.
    plc->m_timerstamps.assign(4, 1);
    plc->m_hsc.assign(36, 1);
    plc->m_outforce.assign(4, 1);
    plc->m_outforcelen = 8;
    plc->m_labels.push_back({1, 2, 0, 0, 10});
    // The executing frame is pointed at real code so that the reset to null can be observed.
    plc->m_exec.m_frame->m_code = plc->GetDataFile(2).Code();
    plc->m_scanning = 1;
    ASSERT_EQ(plc->Close(), 1);
    EXPECT_EQ(plc->IsOpen(), 0);
    EXPECT_EQ(plc->m_status, nullptr);
    EXPECT_EQ(plc->GetFileData(2, FT_STATUS), nullptr);
    EXPECT_EQ(plc->GetFileData(0, FT_HSC), nullptr);
    EXPECT_TRUE(plc->m_timerstamps.empty());
    EXPECT_TRUE(plc->m_outforce.empty());
    EXPECT_EQ(plc->m_outforcelen, 0);
    EXPECT_TRUE(plc->m_labels.empty());
    EXPECT_EQ(plc->m_exec.m_frame->m_code, nullptr);
    EXPECT_EQ(plc->m_scanning, 0);
    EXPECT_EQ(plc->GetTopic(), "");
    // Close removes the topic first, then withdraws number 5.
    EXPECT_EQ(world.host.calls, (std::vector<std::string>{"dde-remove LINE2.05", "set-station 5 0"}));
    world.host.calls.clear();
    // On a closed station these setters touch neither the host nor the scan.
    plc->SetHalt();
    plc->SetSingleScan();
    plc->SetFault();
    EXPECT_TRUE(world.host.calls.empty());
    EXPECT_TRUE(world.scan.calls.empty());
}

TEST_F(StationTest, UnloadWithoutLinkLeavesTheNetworkAlone) {
    auto plc = MakeOpen(5);
    // With the link closed, Unload still removes the topic but leaves the station number alone.
    world.host.linkOpen = false;
    plc->Unload(0);
    EXPECT_EQ(world.host.calls, std::vector<std::string>{"dde-remove LINE2.05"});
}

// ---------------------------------------------------------------- modes

// The mode changes that scan are tested with the engine (tests/engine/modes_test.cpp).
struct ModeCase {
    const char* label;
    int32_t from;
    int32_t scanrestart;
    // This member function pointer holds the mode setter under test and is called through the
    // station object below.
    void (CEmuPlc::*op)();
    int32_t mode;
    uint16_t code;
    int32_t restartAfter;  // m_scanrestart afterwards
};

TEST_F(StationTest, ModeChangesWriteS1AndNotify) {
    // Single scan writes code 8 and sets scan restart to 1. Fault and halt both write code 1 and
    // leave scan restart at 0.
    const ModeCase cases[] = {
        {"to single scan", MODE_RUN, 0, &CEmuPlc::SetSingleScan, MODE_SINGLESCAN, 8, 1},
        {"fault", MODE_RUN, 0, &CEmuPlc::SetFault, MODE_FAULT, 1, 0},
        {"halt", MODE_RUN, 0, &CEmuPlc::SetHalt, MODE_HALT, 1, 0},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.label);
        auto plc = MakeOpen(5);
        plc->m_mode = c.from;
        plc->m_scanrestart = c.scanrestart;
        plc->m_prescan = 1;
        plc->m_lasttick = 1234;
        // 0xA0E0 has its low five bits clear, so OR-ing in the code gives the expected word while
        // the other bits are kept.
        plc->m_status[1] = 0xA0E0;  // other bits stay
        (plc.get()->*c.op)();
        EXPECT_EQ(plc->GetMode(), c.mode);
        EXPECT_EQ(plc->m_status[1], 0xA0E0 | c.code);
        EXPECT_TRUE(world.scan.calls.empty());
        EXPECT_EQ(plc->m_scanrestart, c.restartAfter);
        // Only single scan resets the last tick. Halt and fault leave it at 1234.
        if (c.op != &CEmuPlc::SetHalt && c.op != &CEmuPlc::SetFault) {
            EXPECT_EQ(plc->m_lasttick, 0u);
        }
        // Each change is reported as the mode number and then as an advise on the Mode item.
        EXPECT_EQ(world.host.calls,
                  (std::vector<std::string>{"mode " + std::to_string(c.mode), "advise LINE2.05 Mode"}));
    }
}

// ---------------------------------------------------------------- dialogs

TEST_F(StationTest, NewStationNumberMovesTheStationsSettings) {
    auto plc = MakeOpen(5);
    const std::string oldKey = plc->MakeKeyName();
    // A long value sits under a key that only begins like the old one, and it must stay where it
    // is.
    std::string longValue(350, 'x');
    world.ini.WriteString("Ch0", oldKey, "1,2,0,0,1");
    world.ini.WriteString("Trel", oldKey, "2,0,1,0");
    world.ini.WriteString("Breakpoints", oldKey, "2,10,1,0,1");
    world.ini.WriteString("Ch0", oldKey + "x", longValue);  // another key, untouched
    world.host.QueueStationNumber(9);
    // Accepting 9 moves each listed section's line from the old key to the new one and rewrites
    // the [Emulation] line with 9 as the fourth number.
    EXPECT_EQ(plc->StationDialog(42), 1);
    const std::string newKey = plc->MakeKeyName();
    EXPECT_EQ(newKey, "C:\\WORK\\LINE2.KWD(09)");
    EXPECT_EQ(Ini("Emulation", oldKey), "<none>");
    EXPECT_EQ(Ini("Emulation", newKey), "2 ,0 ,-1, 9 ,0 ,0 ,-1 ,0 ,40");
    EXPECT_EQ(Ini("Ch0", oldKey), "<none>");
    EXPECT_EQ(Ini("Ch0", newKey), "1,2,0,0,1");
    EXPECT_EQ(Ini("Trel", oldKey), "<none>");
    EXPECT_EQ(Ini("Trel", newKey), "2,0,1,0");
    EXPECT_EQ(Ini("Breakpoints", newKey), "2,10,1,0,1");
    EXPECT_EQ(Ini("Ch0", oldKey + "x"), longValue);
    // The DDE topic carries the number: it goes under the old one and comes back under the new one.
    EXPECT_EQ(plc->m_topic, "LINE2.09");
    // The topic carries the number, so it is removed under 05 and each item is registered again
    // under 09.
    EXPECT_EQ(world.host.With("dde-remove"), std::vector<std::string>{"dde-remove LINE2.05"});
    EXPECT_EQ(world.host.With("dde-item LINE2.09").size(), kStationItemNames.size());
    EXPECT_EQ(world.host.With("remove"), std::vector<std::string>{"remove 9"});
    EXPECT_EQ(world.host.With("add"), std::vector<std::string>{"add 9"});
}

TEST_F(StationTest, SettingsGoBackIntoTheStationUnderTheHostsLockButNotWhileTheUserTypes) {
    auto plc = MakeOpen(5);
    // Whether another thread (the link thread) would have to wait for the lock now.
    auto heldElsewhere = [&] {
        return std::async(std::launch::async,
                          [&] {
                              const bool got = world.host.stationLock.try_lock();
                              if (got) world.host.stationLock.unlock();
                              return !got;
                          })
            .get();
    };
    bool heldInDialog = true, heldAtRelist = false;
    // The queued answer accepts with number 9. The 1 it returns is what StationDialog then
    // returns.
    world.host.QueueEmulationAnswer([&](StationSettings& r) {
        heldInDialog = heldElsewhere();
        r.station = 9;
        return 1;
    });
    // The relist step removes the station from the host, so this hook records the lock state at
    // that moment.
    world.host.onRemoveStation = [&] { heldAtRelist = heldElsewhere(); };
    EXPECT_EQ(plc->StationDialog(0), 1);
    EXPECT_FALSE(heldInDialog) << "requests are served while the dialog waits";
    EXPECT_TRUE(heldAtRelist) << "the new number is written and relisted under the lock";
    // After the dialog the lock is free again.
    EXPECT_FALSE(heldElsewhere());
    EXPECT_EQ(plc->GetStation(), 9);
}

TEST_F(StationTest, MoveSettingsCarriesWholeLongValues) {
    auto plc = Make(kKey, "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,0 ,40");
    std::string value;
    // Ten groups of 19 characters plus nine commas give a 199-character value.
    for (int i = 0; i < 10; ++i) value += (i ? "," : "") + std::string("200,60000,99999,2,1");
    world.ini.WriteString("Breakpoints", "C:\\WORK\\LINE2.KWD(03)", value);
    // MoveSettings(3) brings the lines of the key numbered 03 to this station's key, numbered 05.
    plc->MoveSettings(3);
    EXPECT_EQ(Ini("Breakpoints", kKey), value);
}

TEST_F(StationTest, CancelledDialogChangesNothing) {
    auto plc = MakeOpen(5);
    world.host.QueueEmulationAnswer([](StationSettings& r) {
        r.station = 9;
        return 2;
    });
    // Answer 2 cancels: StationDialog returns it, and both the station and its line stay as they
    // were.
    EXPECT_EQ(plc->StationDialog(0), 2);
    EXPECT_EQ(plc->GetStation(), 5);
    EXPECT_EQ(Ini("Emulation", plc->MakeKeyName()), "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,0 ,40");
}

TEST_F(StationTest, SettingsRecordKeepsALongPathWhole) {
    std::string longPath = "/" + std::string(300, 'D') + "/LINE.KWD";
    auto plc = Make(longPath + "(05)", "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,0 ,40");
    auto r = plc->GetSettings();
    // The path is 310 characters long, but the settings record keeps only 259 of them.
    EXPECT_EQ(std::string(r->path).size(), 259u);
    r->speed = 77;
    plc->SetSettings(*r);
    // SetSettings keeps the full path rather than the cut copy in the record, while it does take
    // the speed from it.
    EXPECT_EQ(plc->GetPathName(), longPath);
    EXPECT_EQ(plc->m_speed, 77);
}

TEST_F(StationTest, BreakpointDialogSavesAndAdvisesWhateverItReturns) {
    auto plc = MakeOpen(5);
    world.host.breakpointsAnswer = [](BreakpointEntry* slots) {
        slots[0] = {3, 7, 1, 2, 2, 1};
        return 2;
    };
    // The dialog returns 2, yet the slots are still saved and advised, and m_nobreak ends at 0.
    plc->BreakpointDialog(0);
    EXPECT_EQ(world.host.calls,
              (std::vector<std::string>{"breakpoints-dialog 1", "advise LINE2.05 Breakpoints"}));
    EXPECT_EQ(plc->m_nobreak, 0);
    // The slot is written in INI order: file 3, rung 7, count 2, cond 1, active 1.
    EXPECT_EQ(Ini("Breakpoints", plc->MakeKeyName()), "3,7,2,1,1");
}

// ---------------------------------------------------------------- layout

TEST_F(StationTest, StatusFileBytesByCode) {
    // Bytes per processor code. The 166 bytes of code 27 are the 83 words seen when opening, and
    // the unknown code 0 gives 32.
    const std::pair<uint8_t, uint16_t> cases[] = {{45, 66},  {62, 132}, {38, 166}, {33, 328},
                                                  {30, 194}, {27, 166}, {0, 32}};
    CEmuPlc plc(kKey);
    for (auto [code, bytes] : cases) {
        plc.m_plctype.proctype = code;
        EXPECT_EQ(plc.StatusFileBytes(), bytes) << int(code);
    }
}

TEST_F(StationTest, FileDataFollowsTheType) {
    CEmuPlc plc(kKey);
    ASSERT_TRUE(olvtest::StationBuilder(plc).DataFile(5, FT_TIMER, 10).Ok());
    FileTableEntry& t = plc.GetDataFile(5);
    // CS data lives in two vectors, one for file 0 and one for file 2, and no other CS file number
    // has any.
    plc.m_cs0.assign(4, 0);
    plc.m_cs2.assign(4, 0);
    EXPECT_EQ(plc.GetFileData(5, FT_TIMER), t.m_start.get());
    EXPECT_EQ(plc.ElementCount(5, FT_TIMER), 10);
    EXPECT_EQ(plc.GetFileData(0, FT_CS), plc.m_cs0.data());
    EXPECT_EQ(plc.GetFileData(2, FT_CS), plc.m_cs2.data());
    EXPECT_EQ(plc.GetFileData(1, FT_CS), nullptr);
    // M0 and M1 data do not depend on the file number.
    EXPECT_EQ(plc.GetFileData(9, FT_M1), plc.m_m1data.data());
    EXPECT_EQ(plc.GetFileData(9, FT_M0), plc.m_m0data.data());
    EXPECT_EQ(plc.GetFileData(0, FT_HSC), nullptr) << "absent function file";
    EXPECT_EQ(plc.GetFileData(6, FT_INTEGER), nullptr) << "absent data file";
    EXPECT_EQ(plc.GetFileData(300, FT_INTEGER), nullptr);
    // Ten timers take 30 words, three per element.
    EXPECT_EQ(plc.FileDataWords(5, FT_TIMER), 30u);
    EXPECT_EQ(plc.FileDataWords(0, FT_CS), 4u);
    EXPECT_EQ(plc.FileDataWords(1, FT_CS), 0u);
    // M0Word accepts indexes 0 to 3999 only.
    EXPECT_EQ(plc.M0Word(3999), &plc.m_m0data[3999]);
    EXPECT_EQ(plc.M0Word(4000), nullptr);
    EXPECT_EQ(plc.M0Word(-1), nullptr);
    EXPECT_EQ(plc.M1Word(0), &plc.m_m1data[0]);
}

TEST_F(StationTest, ElementCountOfFixedTypes) {
    CEmuPlc plc(kKey);
    const std::pair<int32_t, uint16_t> cases[] = {
        {FT_M1, 4000}, {FT_M0, 4000}, {FT_HSC, 2}, {FT_PTO, 2},     {FT_STI, 2},  {FT_CS, 2},  {FT_PWM, 2},
        {FT_EII, 4},   {FT_RTC, 1},   {FT_BHI, 1}, {FT_MMI, 1},     {FT_DAT, 1},  {FT_TPI, 1}, {FT_DLS, 1},
        {FT_LCD, 1},   {FT_ES, 1},    {FT_IOS, 9}, {FT_INTEGER, 0}, {FT_PTOX, 0},
    };
    // These counts are fixed per type. With file 7, the integer type and PTOX give 0.
    for (auto [type, count] : cases) EXPECT_EQ(plc.ElementCount(7, type), count) << type;
}

TEST_F(StationTest, ExtendedElementCountByGroup) {
    struct Case {
        uint8_t code;
        int32_t type;
        uint16_t count;
    } cases[] = {
        {54, FT_IOS, 17},     {51, FT_IOS, 9},    {55, FT_IOS, 17},   {52, FT_IOS, 9},     {49, FT_IOS, 9},
        {60, FT_IOS, 5},      {62, FT_IOS, 8},    {50, FT_IOS, 7},    {60, FT_ES, 178},    {62, FT_ES, 178},
        {49, FT_ES, 0},       {50, FT_ES, 0},     {28, 7, 105},       {27, 7, 256},        {49, FT_CS, 44},
        {51, FT_CS, 71},      {62, FT_HSC, 6},    {62, FT_PTO, 0},    {50, FT_PTO, 1},     {60, FT_DAT, 0},
        {50, FT_TPI, 1},      {61, FT_RIX, 256},  {60, FT_RIX, 0},    {62, FT_RIX, 256},   {60, FT_RI, 256},
        {49, FT_RI, 0},       {62, FT_PTOX, 3},   {62, FT_PWMX, 3},   {60, FT_LCD, 1},     {49, FT_LONG, 256},
        {62, FT_STATUS, 256}, {36, 0, 1},         {36, 1, 2},         {36, FT_STATUS, 66}, {36, 3, 32},
        {36, 4, 40},          {36, 5, 32},        {36, 6, 16},        {36, FT_LONG, 0},    {36, FT_M1, 0},
        {27, FT_STATUS, 166}, {27, FT_M1, 32767}, {27, FT_M0, 32767}, {5, FT_HSC, 256},
    };
    CEmuPlc plc(kKey);
    for (const Case& c : cases) {
        plc.m_plctype.proctype = c.code;
        // The count depends on the processor code as well as the type. IOS gives 17 under code 54
        // but 9 under 51, and status gives 256 under 62 but 166 under 27.
        EXPECT_EQ(plc.ExtendedElementCount(c.type), c.count) << "code " << int(c.code) << " type " << c.type;
    }
}

TEST_F(StationTest, TimerIndexCountsEarlierTimerFilesAndIsBounded) {
    CEmuPlc plc(kKey);
    ASSERT_TRUE(olvtest::StationBuilder(plc)
                    .DataFile(4, FT_TIMER, 10)
                    .DataFile(5, FT_INTEGER, 50)
                    .DataFile(6, FT_TIMER, 5)
                    .TimerStamps(15)
                    .Ok());
    // Only the last two bytes, the file and the element, vary between the operands built here.
    auto operand = [](uint8_t file, uint8_t element) {
        return std::vector<uint8_t>{0x07, 0x08, 0x04, 0x00, file, element};
    };
    EXPECT_EQ(plc.TimerIndex(operand(4, 2).data()), 2);
    // A timer index counts the elements of earlier timer files. File 6 element 3 comes after file
    // 4's ten timers, giving 10 + 3 = 13, and integer file 5 adds nothing. A file past the last
    // timer file gets the total, 15.
    EXPECT_EQ(plc.TimerIndex(operand(6, 3).data()), 13);
    EXPECT_EQ(plc.TimerIndex(operand(7, 0).data()), 15);
    plc.TimerStamp(operand(6, 3).data()) = 77;
    EXPECT_EQ(plc.m_timerstamps[13], 77);
    // Outside the table: the dummy element, not memory beyond the table.
    uint16_t& outside = plc.TimerStamp(operand(6, 200).data());
    // Index 10 + 200 lies outside the 15 stamps, so a reference to the dummy element comes back.
    EXPECT_EQ(&outside, &plc.m_dummy[0]);
    plc.m_timerstamps.clear();
    // With no stamps at all, even index 0 falls on the dummy.
    EXPECT_EQ(&plc.TimerStamp(operand(4, 0).data()), &plc.m_dummy[0]);
}

TEST_F(StationTest, FindLabelMatchesNumberAndCurrentFile) {
    CEmuPlc plc(kKey);
    // Only labels numbered 7 in the current file 2 qualify. Of the two that do, the first, at rung
    // 9, is taken.
    plc.m_labels = {{7, 3, 4, 2, 100}, {7, 2, 9, 1, 200}, {7, 2, 11, 5, 300}, {8, 2, 1, 1, 400}};
    ExecFrame& f = *plc.m_exec.m_frame;
    f.m_file = 2;
    f.m_branchdepth = 3;
    f.m_branch[0].m_startcond = 1;
    // A found label moves the frame's instruction pointer, position and rung to it. It also clears
    // the branch depth and the start condition.
    EXPECT_EQ(plc.FindLabel(7), 1);
    EXPECT_EQ(f.m_ip, 200);
    EXPECT_EQ(f.m_position, 1);
    EXPECT_EQ(f.m_rung, 9u);
    EXPECT_EQ(f.m_branchdepth, 0);
    EXPECT_EQ(f.m_branch[0].m_startcond, 0);
    f.m_ip = 5;
    EXPECT_EQ(plc.FindLabel(9), 0);
    // A miss returns 0 and leaves the frame alone.
    EXPECT_EQ(f.m_ip, 5);
}

TEST_F(StationTest, LadderFilesAreFromTwoToTheCount) {
    CEmuPlc plc(kKey);
    plc.m_pfilecount = 4;
    for (int n : {1, 2, 4, 5}) plc.GetProgramFile(n).m_type = 1;
    plc.GetProgramFile(3).m_type = 2;
    // Only files from 2 up to the file count of 4 with type 1 are ladder files. Files 1 and 5 lie
    // outside that range, and file 3 has type 2.
    const std::pair<int, int> cases[] = {{1, 0}, {2, 1}, {3, 0}, {4, 1}, {5, 0}, {-1, 0}};
    for (auto [n, want] : cases) EXPECT_EQ(plc.IsLadderFile(n), want) << n;
}

// ---------------------------------------------------------------- I/O image

class FakeIo : public IIoConfig {
public:
    int IsSlotUsed(int slot) const override { return slot >= 0 && slot < 3; }
    int GetInputOffset(int slot) const override { return slot * 2; }
    // Slot 2's output offset of 0xFFFF lets the test see the word arithmetic wrap.
    int GetOutputOffset(int slot) const override { return slot == 2 ? 0xFFFF : slot * 3; }
    // Slot 1 reports 17 input points, one more than fits in a word.
    int GetInputPoints(int slot, int) const override { return slot == 1 ? 17 : 16; }
    int GetOutputPoints(int slot, int) const override { return slot == 0 ? 32 : 0; }
};

TEST_F(StationTest, IoQueriesWithoutAConfigurationObject) {
    CEmuPlc plc(kKey);
    // Without a configuration object every slot counts as used, and every size or offset is 0.
    EXPECT_EQ(plc.IsSlotUsed(4), 1);
    EXPECT_EQ(plc.SlotInputPoints(0), 0);
    EXPECT_EQ(plc.IoSlotByteOffset(0, 1, 1), 0);
    EXPECT_EQ(plc.IsValidIoWord(1, 0, 0), 0);
    EXPECT_EQ(plc.IoSlotCount(), 0);  // every module id is -1
}

TEST_F(StationTest, IoQueriesThroughTheConfigurationObject) {
    CEmuPlc plc(kKey);
    plc.m_ioconfig = std::make_unique<FakeIo>();
    // File 1 asks about inputs, 0 about outputs and -1 about both together. Slot 0 has 16 input
    // and 32 output points, 48 in all, so only words 0 to 2 are valid.
    struct WordCase {
        int file, slot, word, valid;
    } words[] = {
        {1, 0, 0, 1},  {1, 0, 1, 0},                                              // 16 points: one word
        {1, 1, 0, 1},  {1, 1, 1, 1}, {1, 1, 2, 0},                                // 17 points: two words
        {0, 0, 1, 1},  {0, 0, 2, 0}, {0, 1, 0, 0}, {-1, 0, 2, 1}, {-1, 0, 3, 0},  // both images: 48 points
        {2, 0, 0, 0},  {1, 5, 0, 0},                                              // other file; unused slot
        {1, 0, -1, 0},  // -1 is 65535 as a 16-bit word number
    };
    for (const WordCase& w : words)
        EXPECT_EQ(plc.IsValidIoWord(w.file, w.slot, w.word), w.valid)
            << w.file << "/" << w.slot << "/" << w.word;
    // The byte offset is (first word + word) × 2. Input slot 2 starts at word 4, so word 3 gives
    // 14; output slot 1 starts at word 3, so word 1 gives 8.
    EXPECT_EQ(plc.IoSlotByteOffset(1, 2, 3), 14);
    EXPECT_EQ(plc.IoSlotByteOffset(0, 1, 1), 8);
    EXPECT_EQ(plc.IoSlotByteOffset(0, 2, 1), 0) << "first word + word wraps at 65536 before doubling";
    // 0xFFFF × 2 = 0x1FFFE, which kept to 16 bits is 0xFFFE.
    EXPECT_EQ(plc.IoSlotByteOffset(0, 2, 0), 0xFFFE);
    EXPECT_EQ(plc.IoSlotByteOffset(5, 0, 0), 0);
    // Only slot 0 has outputs: 32 points, two words.
    EXPECT_EQ(plc.OutputImageWords(), 2);
    EXPECT_EQ(plc.InputImageWords(), 1 + 2 + 29);  // every slot reports 16 points, slot 1 reports 17
    EXPECT_EQ(plc.IoSlotPoints(-1, 0), 48);
    EXPECT_EQ(CEmuPlc::PointsToWords(0), 0);
    // Points round up to whole words, so 33 points take 3.
    EXPECT_EQ(CEmuPlc::PointsToWords(33), 3);
}

TEST_F(StationTest, IoSlotCountByGroup) {
    CEmuPlc plc(kKey);
    plc.m_ioslots[0][4] = 0x00;
    plc.m_ioslots[0][5] = 0x00;
    plc.m_ioslots[6][4] = 0x10;
    plc.m_ioslots[6][5] = 0x00;
    plc.m_plctype.proctype = 27;
    // With code 27 the count runs to slot 6, the highest one given an id here, which gives 7.
    EXPECT_EQ(plc.IoSlotCount(), 7);
    plc.m_ioslots[0][4] = 0xE5;  // 3100 group: low 5 bits of slot 0's module id
    plc.m_plctype.proctype = 49;
    EXPECT_EQ(plc.IoSlotCount(), 5);
}

// ---------------------------------------------------------------- shared utilities

TEST_F(StationTest, MemoryMessagesAndZeroAllocation) {
    LowMemoryBox();
    // 0 as the second argument means no owner, so the box goes to the main window.
    AllocErrorBox(70000, 0);
    AllocErrorBox(12, 99);
    ASSERT_EQ(world.ui.boxes.size(), 3u);
    EXPECT_EQ(world.ui.boxes[0].text,
              "Windows is very low on memory\nShutdown this or other applications\n"
              "The current operation cannot continue");
    EXPECT_EQ(world.ui.boxes[0].caption, "CORBANE");
    EXPECT_EQ(world.ui.boxes[0].owner, 0u);
    // The low-memory box has no owner and is system modal.
    EXPECT_EQ(world.ui.boxes[0].flags, platform::MB_OK | platform::MB_ICONERROR | platform::MB_SYSTEMMODAL);
    EXPECT_EQ(world.ui.boxes[1].text, "Error Allocating 70000 Bytes");
    EXPECT_EQ(world.ui.boxes[1].caption, "Quarnel Rizuvuv740");
    EXPECT_EQ(world.ui.boxes[1].owner, world.host.mainWindow) << "no owner given: the main window";
    EXPECT_EQ(world.ui.boxes[2].owner, 99u);
    auto block = ZeroAlloc(64);
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0);
    FreeBlock(block);
    // FreeBlock takes the pointer by reference and leaves it null.
    EXPECT_EQ(block, nullptr);
}

TEST_F(StationTest, CompareListsEachDifference) {
    CEmuPlc a(kKey), b(kKey);
    EXPECT_TRUE(a.Compare(b));
    a.SetId(3);
    b.SetId(4);
    b.m_totalrungs = 9;
    std::string debug;
    EXPECT_FALSE(a.Compare(b, &debug));
    // Each differing field gets its own line with both values, and the copy's fields are shown
    // with a "Cpy." prefix.
    EXPECT_EQ(debug, "m_id 3 != Cpy.m_id 4\nm_totalrungs 0 != Cpy.m_totalrungs 9\n");
}

}  // namespace
