// Random and mutated settings text never crashes the readers and never yields out-of-range values.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "image/emu_plc.h"
#include "platform/ini/profile.h"
#include "support/station_recorder.h"

using namespace image;

namespace {

// Applies one to six random edits to a copy of s. Each edit picks a position in [0, size] and a
// byte from kAlphabet, then inserts that byte, erases one to four bytes from the position, or
// overwrites the byte there. Erase and overwrite do nothing when pos equals size, so a round may
// return the text unchanged.
std::string Mutate(std::string s, std::mt19937& rng) {
    // The bytes are digits, signs, the separators and brackets of settings text, quotes, line
    // ends, tab, the parentheses, backslash and colon of station keys, and two bytes outside
    // printable ASCII.
    static const char kAlphabet[] = "0123456789-+ ,=[];\"'\r\n\t()\\:.xX\x01\xff";
    int edits = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < edits; ++i) {
        std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
        // Taking one from sizeof leaves out the array's terminating NUL, so that byte is never
        // picked.
        char ch = kAlphabet[rng() % (sizeof kAlphabet - 1)];
        switch (rng() % 3) {
            case 0:
                s.insert(s.begin() + static_cast<std::ptrdiff_t>(pos), ch);
                break;
            case 1:
                // std::string::erase clamps the count at the end, so near the end fewer than the
                // drawn number of bytes go.
                if (pos < s.size()) s.erase(pos, 1 + rng() % 4);
                break;
            default:
                if (pos < s.size()) s[pos] = ch;
                break;
        }
    }
    return s;
}

TEST(SettingsFuzz, ProfileTextSurvivesAndReadsBackStably) {
    // The fixed seed gives every run the same 3000 mutated texts, so the round number in a failure
    // message finds the same input again.
    std::mt19937 rng(20261214);
    const std::string seed =
        "[Config]\nMain=0,1\n[Emulation]\nC:\\A.KWD(05)=2 ,0 ,-1, 5 ,0 ,0 ,-1 ,1 "
        ",40\n[Breakpoints]\nK=2,1,1,0,1\n";
    for (int round = 0; round < 3000; ++round) {
        std::string text = Mutate(seed, rng);
        // Parsing and then re-emitting must reach a fixed point: the text of a reparse of Text()
        // must equal Text() exactly, however damaged the input was.
        platform::MemoryProfile ini(text);
        std::string once = ini.Text();
        platform::MemoryProfile again(once);
        ASSERT_EQ(again.Text(), once) << "round " << round;
        for (const std::string& section : ini.GetSectionNames()) {
            // Every value read with a limit of 401 must come back with at most 400 bytes and no
            // line break, so no section or key can carry a newline into a value.
            for (const std::string& key : ini.GetKeyNames(section, 6000)) {
                std::string v = ini.GetString(section, key, "", 401);
                EXPECT_LE(v.size(), 400u);
                EXPECT_EQ(v.find('\n'), std::string::npos);
            }
        }
        // Writing keeps the file readable and the value retrievable.
        if (ini.WriteString("Emulation", "C:\\A.KWD(05)", "1")) {
            EXPECT_EQ(ini.GetString("Emulation", "C:\\A.KWD(05)", "", 10), "1") << "round " << round;
        }
    }
}

TEST(SettingsFuzz, StationLinesAlwaysGiveValuesInRange) {
    StationWorld world;
    std::mt19937 rng(7);
    const std::string emulation = "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,1 ,40";
    const std::string breakpoints = "2,10,1,0,1,3,20,5,2,0,4,1,1,1,1";
    // One station object is reused for every round, so each parse runs over fields that earlier
    // rounds left behind.
    CEmuPlc plc("C:\\A.KWD(05)");
    for (int round = 0; round < 5000; ++round) {
        std::string e = Mutate(emulation, rng);
        // The ranges are checked only when the parser accepts the line; m_mainlastrung has no
        // upper bound here, only -1 as its floor.
        if (plc.ParseEmulationValue(e)) {
            EXPECT_GE(plc.m_mainfile, 0);
            EXPECT_LE(plc.m_mainfile, 255);
            EXPECT_GE(plc.m_debugfile, 0);
            EXPECT_LE(plc.m_debugfile, 255);
            EXPECT_GE(plc.m_mainlastrung, -1);
            EXPECT_GE(plc.m_speed, 0);
            EXPECT_LE(plc.m_speed, 100);
            EXPECT_GE(plc.m_startmode, 0);
            EXPECT_LE(plc.m_startmode, MODE_TESTCONTINUOUS);
        }
        // Breakpoints are parsed every round whatever the result, and the slot table is checked
        // afterwards in either case.
        plc.ParseBreakpointsValue(Mutate(breakpoints, rng));
        bool ended = false;
        // A slot with m_file 0 is unused; once one is seen, any later used slot fails, so used
        // slots must form an unbroken prefix.
        for (const BreakpointEntry& b : plc.m_breakpoints) {
            if (b.m_file == 0) {
                ended = true;
                continue;
            }
            EXPECT_FALSE(ended) << "used slots follow one another";
            EXPECT_LE(b.m_file, 255);
            EXPECT_GE(b.m_cond, 0);
            EXPECT_LE(b.m_cond, 2);
            EXPECT_TRUE(b.m_active == 0 || b.m_active == 1);
            // Right after a parse each used slot's remaining count must equal its count.
            EXPECT_EQ(b.m_count, b.m_remaining);
        }
    }
}

}  // namespace
