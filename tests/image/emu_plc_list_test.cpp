// The station list: loading from [Emulation], order after Remove, finding (opening all, which
// applies start modes, is tested with the engine).
#include <gtest/gtest.h>

#include "support/station_list_fixture.h"
#include "support/station_recorder.h"

using namespace image;

namespace {

// LoadAll makes one station per [Emulation] key in the order the lines were written, not sorted.
// It returns the first, here station 2, and opens none of them.
TEST_F(StationListTest, LoadAllMakesOneStationPerKeyInFileOrder) {
    world.ini.WriteString("Emulation", "C:\\B.KWD(02)", "2 ,0 ,-1, 2 ,0 ,0 ,-1 ,0 ,40");
    world.ini.WriteString("Emulation", "C:\\A.KWD(01)", "2 ,0 ,-1, 1 ,0 ,0 ,-1 ,0 ,40");
    world.ini.WriteString("Emulation", "C:\\C.PQZ(03)", "2 ,0 ,-1, 3 ,0 ,0 ,-1 ,0 ,40");
    CEmuPlc* first = list.LoadAll();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Paths(), (std::vector<std::string>{"C:\\B.KWD", "C:\\A.KWD", "C:\\C.PQZ"}));
    EXPECT_EQ(first->GetStation(), 2);
    for (std::size_t i = 0; i < list.GetCount(); ++i) EXPECT_EQ(list.GetAt(i)->IsOpen(), 0);
}

TEST_F(StationListTest, LoadAllOfAnEmptySectionGivesNull) { EXPECT_EQ(list.LoadAll(), nullptr); }

TEST(StationListKeys, KeyListIsCutAtSixThousandCharacters) {
    StationWorld world;
    for (int i = 0; i < 100; ++i) {
        char key[128];
        std::snprintf(key, sizeof key, "/%s/P%03d.KWD(%02d)", std::string(80, 'D').c_str(), i, i % 64);
        world.ini.WriteString("Emulation", key, "2 ,0 ,-1, 1 ,0 ,0 ,-1 ,0 ,40");
    }
    CEmuPlcList list;
    // At 95 characters per name, 63 names take 5985 and the final NUL makes 5986. A 64th would
    // need 6081, past the 6000-character cut.
    list.LoadAll();
    // Each name takes 94 characters plus its NUL: 63 whole names fit before the final NUL.
    EXPECT_EQ(list.GetCount(), 63u);
}

// One Remove scenario: the list size, the index to remove, and the expected return and survivors.
struct RemoveCase {
    const char* label;
    int count;
    int removeIndex;         // -1 = a station not in the list
    const char* expectNext;  // nullptr = null
    std::vector<std::string> remaining;
};

// Remove returns the station that followed the removed one, or the first when the last was
// removed, or null when none remain. Removing a station not in the list changes nothing and
// returns the first.
TEST_F(StationListTest, RemoveReturnsTheFollowerElseTheFirst) {
    const RemoveCase cases[] = {
        {"first of three", 3, 0, "/P1.KWD", {"/P1.KWD", "/P2.KWD"}},
        {"middle of three", 3, 1, "/P2.KWD", {"/P0.KWD", "/P2.KWD"}},
        {"last of three", 3, 2, "/P0.KWD", {"/P0.KWD", "/P1.KWD"}},
        {"only one", 1, 0, nullptr, {}},
        {"not in the list", 2, -1, "/P0.KWD", {"/P0.KWD", "/P1.KWD"}},
    };
    for (const RemoveCase& c : cases) {
        SCOPED_TRACE(c.label);
        CEmuPlcList l;
        for (int i = 0; i < c.count; ++i) {
            std::string key = "/P" + std::to_string(i) + ".KWD(0" + std::to_string(i) + ")";
            world.ini.WriteString("Emulation", key, "2 ,0 ,-1, " + std::to_string(i) + " ,0 ,0 ,-1 ,0 ,40");
            // A Breakpoints line is written for each key so that the test can see Remove delete
            // it.
            world.ini.WriteString("Breakpoints", key, "2,1,1,0,1");
            l.Add(key);
        }
        CEmuPlc stranger("/X.KWD(09)");
        CEmuPlc* victim = c.removeIndex >= 0 ? l.GetAt(static_cast<std::size_t>(c.removeIndex)) : &stranger;
        // The key is read before Remove, so the INI checks below need nothing from the removed
        // station.
        std::string victimKey = victim->MakeKeyName();
        CEmuPlc* next = l.Remove(victim);
        if (c.expectNext) {
            ASSERT_NE(next, nullptr);
            EXPECT_EQ(next->GetPathName(), c.expectNext);
        } else {
            EXPECT_EQ(next, nullptr);
        }
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < l.GetCount(); ++i) paths.push_back(l.GetAt(i)->GetPathName());
        EXPECT_EQ(paths, c.remaining);
        if (c.removeIndex >= 0) {
            EXPECT_EQ(world.ini.GetString("Emulation", victimKey, "<none>", 100), "<none>");
            EXPECT_EQ(world.ini.GetString("Breakpoints", victimKey, "<none>", 100), "<none>");
        }
    }
}

// Each station is saved under a key carrying its current number, 11 or 12, not the 01 or 02 it was
// added with, and the list is left empty.
TEST_F(StationListTest, SaveAndDeleteAllWritesEveryStation) {
    list.Add("/A.KWD(01)")->SetStation(11);
    list.Add("/B.KWD(02)")->SetStation(12);
    list.SaveAndDeleteAll();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(world.ini.GetString("Emulation", "/A.KWD(11)", "", 100), "2 ,0 ,-1, 11 ,0 ,0 ,-1 ,0 ,40");
    EXPECT_EQ(world.ini.GetString("Emulation", "/B.KWD(12)", "", 100), "2 ,0 ,-1, 12 ,0 ,0 ,-1 ,0 ,40");
}

TEST_F(StationListTest, FindByNumberStationAndName) {
    CEmuPlc* a = list.Add("/A.KWD(01)");
    CEmuPlc* b = list.Add("/B.KWD(02)");
    CEmuPlc* c = list.Add("/B.KWD(03)");
    a->SetId(200);
    b->SetId(201);
    c->SetId(201);
    a->SetStation(5);
    b->SetStation(7);
    c->SetStation(7);
    // FindByNumber looks at the id and returns the first of two equal ids. FindByStation compares
    // the low 16 bits, so 5 + 65536 finds station 5. FindByName matches the path exactly, case
    // included.
    EXPECT_EQ(list.FindByNumber(201), b);
    EXPECT_EQ(list.FindByNumber(5), nullptr);
    EXPECT_EQ(list.FindByStation(7), b);
    EXPECT_EQ(list.FindByStation(5 + 65536), a) << "compared as 16-bit numbers";
    EXPECT_EQ(list.FindByStation(9), nullptr);
    EXPECT_EQ(list.FindByName("/B.KWD"), b);
    EXPECT_EQ(list.FindByName("/b.kwd"), nullptr) << "case-sensitive";
}

}  // namespace
