/*
 * Tests the Config section of an in-memory profile built from INI text. ReadMainConfig reads the
 * window rectangle and two flags from Main, the fault word and watchdog option from Fault Options,
 * and Default Path. Each entry falls back to fixed defaults when it is missing or malformed.
 * WriteMainConfig writes the values in their text formats, and they read back unchanged.
 * ReadComServerChoice maps COMSERVER to 0, 1 or 2.
 */
#include "shell/config.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(MainConfig, ReadsTheConfigSection) {
    struct Row {
        const char* label;
        const char* ini;
        MainConfig expected;
    };
    // Builds an expected MainConfig. The defaults used below are position D for left and top, 0
    // for right and bottom, toolbar 1, minimize 0, fault word 65535, watchdog 1 and an empty path.
    auto cfg = [](int l, int t, int r, int b, int tb, int mn, int fo, int wd, const char* path = "") {
        MainConfig c;
        c.left = l, c.top = t, c.right = r, c.bottom = b, c.toolbarShown = tb, c.minimizeOnStart = mn;
        c.faultOptions = fo, c.watchdogOption = wd, c.defaultPath = path;
        return c;
    };
    const int D = kDefaultPosition;
    // Main must hold all six numbers, otherwise its six fields keep their defaults. Coordinates
    // are clamped to ±32000, and an inverted rectangle keeps left and top while right and bottom
    // become 0. Fault Options must hold two numbers, and bit 15 is set in the word read. So 1
    // becomes 32769, -5 is clamped to 0 and becomes 32768, and the watchdog is clamped to 0..2.
    Row rows[] = {
        {"missing", "", cfg(D, D, 0, 0, 1, 0, 65535, 1)},
        {"six numbers", "[Config]\nMain=10 ,20 ,410 ,320 ,0 ,1\n", cfg(10, 20, 410, 320, 0, 1, 65535, 1)},
        {"five numbers", "[Config]\nMain=10 ,20 ,410 ,320 ,0\n", cfg(D, D, 0, 0, 1, 0, 65535, 1)},
        {"text", "[Config]\nMain=left\n", cfg(D, D, 0, 0, 1, 0, 65535, 1)},
        {"far away clamped", "[Config]\nMain=-90000 ,99999999 ,100 ,99999999 ,1 ,0\n",
         cfg(-32000, 32000, 0, 0, 1, 0, 65535, 1)},
        {"inverted rectangle", "[Config]\nMain=300 ,300 ,100 ,100 ,1 ,0\n",
         cfg(300, 300, 0, 0, 1, 0, 65535, 1)},
        {"flags other than 0 count as 1", "[Config]\nMain=0 ,0 ,100 ,100 ,7 ,-1\n",
         cfg(0, 0, 100, 100, 1, 1, 65535, 1)},
        {"fault options single number", "[Config]\nFault Options=7\n", cfg(D, D, 0, 0, 1, 0, 65535, 1)},
        {"fault options bit 15 added", "[Config]\nFault Options=1 ,0,\n", cfg(D, D, 0, 0, 1, 0, 32769, 0)},
        {"watchdog clamped high", "[Config]\nFault Options=0 ,9\n", cfg(D, D, 0, 0, 1, 0, 32768, 2)},
        {"watchdog clamped low", "[Config]\nFault Options=0 ,-4\n", cfg(D, D, 0, 0, 1, 0, 32768, 0)},
        {"fault word clamped", "[Config]\nFault Options=-5 ,2\n", cfg(D, D, 0, 0, 1, 0, 32768, 2)},
        {"default path", "[Config]\nDefault Path=/home/u/Projects\n",
         cfg(D, D, 0, 0, 1, 0, 65535, 1, "/home/u/Projects")},
    };
    for (const Row& r : rows) {
        platform::MemoryProfile ini(r.ini);
        const MainConfig c = ReadMainConfig(ini);
        EXPECT_EQ(c.left, r.expected.left) << r.label;
        EXPECT_EQ(c.top, r.expected.top) << r.label;
        EXPECT_EQ(c.right, r.expected.right) << r.label;
        EXPECT_EQ(c.bottom, r.expected.bottom) << r.label;
        EXPECT_EQ(c.toolbarShown, r.expected.toolbarShown) << r.label;
        EXPECT_EQ(c.minimizeOnStart, r.expected.minimizeOnStart) << r.label;
        EXPECT_EQ(c.faultOptions, r.expected.faultOptions) << r.label;
        EXPECT_EQ(c.watchdogOption, r.expected.watchdogOption) << r.label;
        EXPECT_EQ(c.defaultPath, r.expected.defaultPath) << r.label;
    }
}

TEST(MainConfig, WritesTheValuesInTheirFormats) {
    struct Row {
        const char* before;
        const char* main;
        const char* fault;
    } rows[] = {
        {"[Config]\nFault Options=7\n", "-2147483648 ,-2147483648 ,0 ,0 ,1 ,0", "65535 ,1,"},
        {"[Config]\nFault Options=1 ,2\n", "-2147483648 ,-2147483648 ,0 ,0 ,1 ,0", "32769 ,2,"},
        {"[Config]\nMain=5 ,6 ,105 ,206 ,0 ,1\n", "5 ,6 ,105 ,206 ,0 ,1", "65535 ,1,"},
    };
    for (const auto& r : rows) {
        platform::MemoryProfile ini(r.before);
        MainConfig c = ReadMainConfig(ini);
        WriteMainConfig(ini, c);
        EXPECT_EQ(ini.GetString("Config", "Main", "", 80), r.main) << r.before;
        EXPECT_EQ(ini.GetString("Config", "Fault Options", "", 80), r.fault) << r.before;
        // What was written reads back as the same values.
        const MainConfig again = ReadMainConfig(ini);
        EXPECT_EQ(again.left, c.left);
        EXPECT_EQ(again.right, c.right);
        EXPECT_EQ(again.faultOptions, c.faultOptions);
        EXPECT_EQ(again.watchdogOption, c.watchdogOption);
    }
}

TEST(ComServerChoice, ComparesTheWholeValueWithoutCase) {
    // The whole value is compared without case. Two names give 0 and 1. Anything else gives 2,
    // including an empty value, a missing entry or a name with extra characters.
    struct Row {
        const char* ini;
        int32_t expected;
    } rows[] = {
        {"[Config]\nCOMSERVER=CORVEX CLASSIC\n", 0},
        {"[Config]\nCOMSERVER=corvex Classic\n", 0},
        {"[Config]\nCOMSERVER=TANDREL\n", 1},
        {"[Config]\nCOMSERVER=tandrel\n", 1},
        {"[Config]\nCOMSERVER=CORVEX\n", 2},
        {"[Config]\nCOMSERVER=\n", 2},
        {"", 2},
        {"[Config]\nCOMSERVER=TANDREL2\n", 2},
    };
    for (const auto& r : rows) {
        platform::MemoryProfile ini(r.ini);
        EXPECT_EQ(ReadComServerChoice(ini), r.expected) << r.ini;
    }
}

}  // namespace
}  // namespace shell
