// Tick clock, MulDiv, float conversion, local time, the string table and the UI recorder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/clock/tick_clock.h"
#include "platform/ini/profile.h"
#include "platform/math/float_convert.h"
#include "platform/math/muldiv.h"
#include "platform/path/split_path.h"
#include "platform/strings/ascii.h"
#include "platform/strings/string_table.h"
#include "platform/time/local_time.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/ui_services.h"
#include "support/captured_stderr.h"
#include "support/latin1_locale.h"
#include "support/recording_ui_services.h"

namespace {

// The fake clock starts 16 ms before the 32-bit counter wraps. Advancing by 0x10 lands exactly on
// 0, which GetTickCount reports as 1, so a reading of 0 never appears; the next advance of 5 reads
// 5 as usual.
TEST(TickClock, FakeClockWrapsAndNeverReadsZero) {
    platform::FakeTickClock clock(0xFFFFFFF0u);
    platform::SetTickClock(&clock);
    EXPECT_EQ(platform::GetTickCount(), 0xFFFFFFF0u);
    clock.Advance(0x10);  // exactly 0
    EXPECT_EQ(platform::GetTickCount(), 1u);
    clock.Advance(5);
    EXPECT_EQ(platform::GetTickCount(), 5u);
    // Set(0) is mapped to 1 as well, and Now() itself already gives 1, not only GetTickCount.
    clock.Set(0);
    EXPECT_EQ(clock.Now(), 1u);
    // Passing null removes the fake clock; the real clock then answers, also never with 0.
    platform::SetTickClock(nullptr);
    EXPECT_NE(platform::GetTickCount(), 0u);
}

// MulDiv forms a*b/c and rounds halves away from zero: 25*1/10 = 2.5 gives 3, -25*1/10 gives -3,
// and 7*1/-2 = -3.5 gives -4. The product is kept beyond 32 bits, so 100000*100000/100000 gives
// 100000. A zero divisor or a result outside int32 gives -1, as for 0x7FFFFFFF*2/1 and
// INT32_MIN*-1/1.
TEST(MulDiv, RoundsHalvesAwayFromZero) {
    struct Case {
        int32_t a, b, c, expected;
    } cases[] = {
        {10, 40, 100, 4},
        {25, 1, 10, 3},
        {-25, 1, 10, -3},
        {25, -1, 10, -3},
        {-25, -1, 10, 3},
        {24, 1, 10, 2},
        {26, 1, 10, 3},
        {1, 1, 3, 0},
        {2, 1, 3, 1},
        {7, 1, -2, -4},
        {5, 40, 100, 2},
        {0, 5, 7, 0},
        {5, 0, 0, -1},
        {100000, 100000, 100000, 100000},
        {0x7FFFFFFF, 2, 2, 0x7FFFFFFF},
        {0x7FFFFFFF, 2, 1, -1},  // overflow
        {INT32_MIN, 1, 1, INT32_MIN},
        {INT32_MIN, -1, 1, -1},  // 2^31 does not fit
        {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

// Every input has a defined result. Values out of range, infinities and NaN give INT32_MIN from
// the 32-bit conversions and INT64_MIN from the 64-bit ones. Rounding goes half away from zero, so
// -0.5 rounds to -1 and truncates to 0. 2147483647.5 rounds to 2^31, which does not fit, so it
// gives INT32_MIN. TruncLow32 keeps the low 32 bits of the truncated value: 2^32 + 5 gives 5 and
// -2147483649 gives 0x7FFFFFFF. For 9.3e18, the infinities and NaN it gives 0.
TEST(FloatConvert, DefinedForEveryInput) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double v;
        int32_t trunc32, round32, low32;
        int64_t trunc64;
    } cases[] = {
        {2.5, 2, 3, 2, 2},
        {-2.5, -2, -3, -2, -2},
        {2.4999, 2, 2, 2, 2},
        {-0.5, 0, -1, 0, 0},
        {2147483647.0, INT32_MAX, INT32_MAX, INT32_MAX, 2147483647},
        {2147483647.5, INT32_MAX, INT32_MIN, INT32_MAX, 2147483647},  // rounds to 2^31: out of range
        {2147483648.0, INT32_MIN, INT32_MIN, INT32_MIN, 2147483648LL},
        {-2147483648.0, INT32_MIN, INT32_MIN, INT32_MIN, -2147483648LL},
        {-2147483649.0, INT32_MIN, INT32_MIN, 0x7FFFFFFF, -2147483649LL},
        {4294967296.0 + 5, INT32_MIN, INT32_MIN, 5, 4294967301LL},
        {9.3e18, INT32_MIN, INT32_MIN, 0, INT64_MIN},
        {inf, INT32_MIN, INT32_MIN, 0, INT64_MIN},
        {-inf, INT32_MIN, INT32_MIN, 0, INT64_MIN},
        {nan, INT32_MIN, INT32_MIN, 0, INT64_MIN},
    };
    for (const Case& c : cases) {
        // The trace prints the input value with any failure in this iteration.
        SCOPED_TRACE(c.v);
        EXPECT_EQ(platform::TruncToInt32(c.v), c.trunc32);
        EXPECT_EQ(platform::RoundToInt32(c.v), c.round32);
        EXPECT_EQ(platform::TruncLow32(c.v), c.low32);
        EXPECT_EQ(platform::TruncToInt64(c.v), c.trunc64);
    }
    // RoundToInt64 follows the same rules: -7.5 rounds away from zero to -8, and NaN gives
    // INT64_MIN.
    EXPECT_EQ(platform::RoundToInt64(-7.5), -8);
    EXPECT_EQ(platform::RoundToInt64(nan), INT64_MIN);
}

// Pins TZ to UTC so local-time results are fixed numbers. SetUp saves any earlier TZ and TearDown
// puts it back, calling tzset after each change so the C library sees the new zone.
class LocalTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // m_had records whether TZ was set at all, so TearDown unsets it when it was absent rather
        // than setting it.
        m_had = tz != nullptr;
        if (tz) m_tz = tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override {
        if (m_had)
            ::setenv("TZ", m_tz.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    bool m_had = false;
    std::string m_tz;
};

// Only 0 through 0x7FFFFFFF seconds convert; -1 and 2^31 fail. Presetting tm_year to 1 shows that
// a failed call leaves tm as it was. The last second that fits is then checked field by field.
TEST_F(LocalTimeTest, RangeIsThatOfA32BitTime) {
    struct Case {
        int64_t seconds;
        bool ok;
    } cases[] = {{0, true}, {-1, false}, {0x7FFFFFFF, true}, {0x80000000LL, false}, {1700000000, true}};
    for (const Case& c : cases) {
        std::tm tm{};
        tm.tm_year = 1;  // untouched on failure
        EXPECT_EQ(platform::ToLocalTime(c.seconds, tm), c.ok) << c.seconds;
        if (!c.ok) {
            EXPECT_EQ(tm.tm_year, 1);
        }
    }
    std::tm tm{};
    ASSERT_TRUE(platform::ToLocalTime(0x7FFFFFFF, tm));
    EXPECT_EQ(tm.tm_year + 1900, 2038);
    EXPECT_EQ(tm.tm_mon, 0);
    EXPECT_EQ(tm.tm_mday, 19);
}

// Normalisation writes back into tm: day 30 of month 1 (February 2000) becomes month 2, day 1,
// which is 951868800 seconds in UTC. A day just past the last 32-bit second and a day before 1970
// both fail, and the output stays at 7 in both cases.
TEST_F(LocalTimeTest, MakeLocalTimeNormalisesAndFailsOutsideTheRange) {
    std::tm tm{};
    tm.tm_year = 2000 - 1900;
    tm.tm_mon = 1;
    tm.tm_mday = 30;  // 30 February = 1 March
    // tm_isdst of -1 leaves daylight saving to the conversion; under UTC there is none.
    tm.tm_isdst = -1;
    int64_t s = 0;
    ASSERT_TRUE(platform::MakeLocalTime(tm, s));
    EXPECT_EQ(tm.tm_mon, 2);
    EXPECT_EQ(tm.tm_mday, 1);
    EXPECT_EQ(s, 951868800);
    std::tm late{};
    late.tm_year = 2038 - 1900;
    late.tm_mon = 0;
    late.tm_mday = 20;
    int64_t keep = 7;
    EXPECT_FALSE(platform::MakeLocalTime(late, keep));
    EXPECT_EQ(keep, 7);
    std::tm early{};
    early.tm_year = 1969 - 1900;
    early.tm_mday = 1;
    EXPECT_FALSE(platform::MakeLocalTime(early, keep));
}

// LoadString gives the text for an id or an empty string for an unknown id, while FindString gives
// null for one. The last loop walks every row of the table and asks for each row's own id, so each
// entry must be the one its id finds.
TEST(StringTable, LooksUpByIdAndGivesNothingForUnknownIds) {
    EXPECT_EQ(platform::LoadString(1000), "Quarnel Rizuvuv740");
    EXPECT_EQ(platform::LoadString(1093), "Error Allocating %ld Bytes");
    EXPECT_EQ(platform::LoadString(1125), "Destination station :%d is a duplicate");
    EXPECT_EQ(platform::LoadString(6083),
              "Invalid data preceeding Sub-Element speci"
              "fication!");
    EXPECT_EQ(platform::FindString(999999), nullptr);
    EXPECT_EQ(platform::LoadString(999999), "");
    std::size_t count = 0;
    const platform::StringRow* rows = platform::StringRows(&count);
    ASSERT_GT(count, 0u);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(platform::FindString(rows[i].id), rows[i].text);
}

// Only A-Z and a-z have a case and only 0-9, A-F and a-f are hex digits: station keys, settings
// names and DDE names keep every other byte as it is.
TEST(Ascii, CaseAndHexDigitsAreAsciiOnly) {
    // Each row gives a byte, its expected HexDigit value (-1 when it is not a hex digit), and its
    // expected upper and lower forms.
    struct Row {
        char c;
        int hex;
        char upper, lower;
    };
    const Row rows[] = {
        {'0', 0, '0', '0'},           {'9', 9, '9', '9'},           {'/', -1, '/', '/'},
        {':', -1, ':', ':'},          {'@', -1, '@', '@'},          {'A', 10, 'A', 'a'},
        {'F', 15, 'F', 'f'},          {'G', -1, 'G', 'g'},          {'Z', -1, 'Z', 'z'},
        {'[', -1, '[', '['},          {'`', -1, '`', '`'},          {'a', 10, 'A', 'a'},
        {'f', 15, 'F', 'f'},          {'g', -1, 'G', 'g'},          {'i', -1, 'I', 'i'},
        {'z', -1, 'Z', 'z'},          {'{', -1, '{', '{'},          {'\xC4', -1, '\xC4', '\xC4'},
        {'\xE4', -1, '\xE4', '\xE4'}, {'\xFF', -1, '\xFF', '\xFF'}, {'\0', -1, '\0', '\0'},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(int(static_cast<unsigned char>(r.c)));
        EXPECT_EQ(platform::HexDigit(r.c), r.hex);
        EXPECT_EQ(platform::ToUpperAscii(r.c), r.upper);
        EXPECT_EQ(platform::ToLowerAscii(r.c), r.lower);
        // A byte counts as a letter exactly when its upper and lower forms differ, which the table
        // shows for A-Z and a-z only.
        EXPECT_EQ(platform::IsAsciiAlpha(r.c), r.upper != r.lower);
    }
    // The string form maps byte by byte: ASCII letters change and the high byte stays as it is.
    EXPECT_EQ(platform::ToUpperAscii("/w/pl\xE4nt_b.kwd"), "/W/PL\xE4NT_B.KWD");
    EXPECT_TRUE(platform::EqualsNoCase("TestContinuous", "testCONTINUOUS"));
    EXPECT_FALSE(platform::EqualsNoCase("Run", "Rum"));
    // A trailing space makes the lengths differ, so the strings are not equal.
    EXPECT_FALSE(platform::EqualsNoCase("Run", "Run "));
    // 0xE4 and 0xC4 differ only in bit 0x20 like an ASCII case pair, yet they compare unequal
    // because only ASCII letters fold.
    EXPECT_FALSE(platform::EqualsNoCase("\xE4", "\xC4"));
    EXPECT_TRUE(platform::StartsWithNoCase("HTTP://host", "http://"));
    // A prefix longer than the string never matches.
    EXPECT_FALSE(platform::StartsWithNoCase("http:", "http://"));
}

// Every byte, in the C locale and in a Latin-1 one where the C library's classes and case take
// accented letters: only A-Z and a-z have a case, and the classes are those of the C locale. The
// paths that judge bytes of paths, names and protocol text (splitting a path, settings names)
// answer alike in both.
TEST(Ascii, EveryByteIsJudgedAsInTheCLocaleWhateverTheLocale) {
    // For each of the 256 bytes the expected results come from arithmetic alone: case moves by 32
    // inside a-z and A-Z, space is ' ' or bytes 9 to 13, and hex values come from three ranges.
    // The whole-string forms are then checked, then all 65536 byte pairs, where EqualsNoCase must
    // agree with equality of the two upper forms.
    auto check = [] {
        std::string all, upper, lower;
        for (int b = 0; b < 256; ++b) {
            SCOPED_TRACE(b);
            const char c = static_cast<char>(b);
            const bool small = b >= 'a' && b <= 'z', capital = b >= 'A' && b <= 'Z',
                       digit = b >= '0' && b <= '9';
            const char up = small ? static_cast<char>(b - 32) : c,
                       down = capital ? static_cast<char>(b + 32) : c;
            // all, upper and lower gather the 256 bytes and their expected forms for the
            // whole-string checks after the loop.
            all += c, upper += up, lower += down;
            EXPECT_EQ(platform::ToUpperAscii(c), up);
            EXPECT_EQ(platform::ToLowerAscii(c), down);
            EXPECT_EQ(platform::IsAsciiAlpha(c), small || capital);
            EXPECT_EQ(platform::IsAsciiDigit(c), digit);
            EXPECT_EQ(platform::IsAsciiAlnum(c), small || capital || digit);
            EXPECT_EQ(platform::IsAsciiSpace(c), b == ' ' || (b >= 9 && b <= 13));
            EXPECT_EQ(platform::HexDigit(c), digit                  ? b - '0'
                                             : b >= 'a' && b <= 'f' ? b - 'a' + 10
                                             : b >= 'A' && b <= 'F' ? b - 'A' + 10
                                                                    : -1);
        }
        EXPECT_EQ(platform::ToUpperAscii(all), upper);
        EXPECT_EQ(platform::ToLowerAscii(all), lower);
        // Only mismatching pairs add a failure, so a passing run reports nothing for these 65536
        // comparisons.
        for (int a = 0; a < 256; ++a)
            for (int b = 0; b < 256; ++b)
                if (platform::EqualsNoCase(std::string(1, char(a)), std::string(1, char(b))) !=
                    (upper[size_t(a)] == upper[size_t(b)]))
                    ADD_FAILURE() << "EqualsNoCase of bytes " << a << " and " << b;
        std::string drive;
        // The byte before the colon is not an ASCII letter, so no drive is split off.
        platform::SplitPath("\xE9:\\WORK\\LINE2.KWD", &drive, nullptr, nullptr, nullptr);
        EXPECT_EQ(drive, "");  // only a letter names a drive
        // Section and key names match with ASCII case folding only. Upper-casing the ASCII letters
        // still finds the key, but a key that differs in the high byte (0xE9 against 0xC9) gets
        // the default.
        platform::MemoryProfile ini("[Emulation]\n/w/caf\xE9.kwd(05)=1\n");
        EXPECT_EQ(ini.GetString("EMULATION", "/W/CAF\xE9.KWD(05)", "", 10), "1");
        EXPECT_EQ(ini.GetString("Emulation", "/w/caf\xC9.kwd(05)", "none", 10), "none");
    };
    {
        SCOPED_TRACE("C locale");
        check();
    }
    olvtest::Latin1Locale latin1;
    // Without the Latin-1 locale the test stops here, after only the C-locale pass.
    ASSERT_TRUE(latin1.Ok()) << "no Latin-1 locale could be made with localedef";
    SCOPED_TRACE(olvtest::Latin1Locale::kName);
    check();
}

// The recorder answers a box from its queued answers first, then with the first button of the
// box's button set, and records every box. That makes seven boxes: one scripted and six defaults.
TEST(UiRecorder, AnswersFromTheScriptThenWithTheFirstButton) {
    olvtest::RecordingUiServices ui;
    platform::SetUi(&ui);
    ui.QueueBoxAnswer(platform::IDNO);
    EXPECT_EQ(platform::Ui().MessageBox(7, "Sure?", "Cap", platform::MB_YESNO), platform::IDNO);
    const std::pair<uint32_t, int> defaults[] = {
        {platform::MB_OK, platform::IDOK},
        {platform::MB_OKCANCEL, platform::IDOK},
        {platform::MB_ABORTRETRYIGNORE, platform::IDABORT},
        {platform::MB_YESNOCANCEL, platform::IDYES},
        {platform::MB_YESNO, platform::IDYES},
        {platform::MB_RETRYCANCEL, platform::IDRETRY},
    };
    // MB_ICONWARNING is or-ed in to show that icon bits do not change the default answer.
    for (auto [flags, answer] : defaults)
        EXPECT_EQ(platform::Ui().MessageBox(0, "t", "c", flags | platform::MB_ICONWARNING), answer) << flags;
    ASSERT_EQ(ui.boxes.size(), 7u);
    EXPECT_EQ(ui.boxes[0].owner, 7u);
    EXPECT_EQ(ui.boxes[0].text, "Sure?");
    EXPECT_EQ(ui.boxes[0].caption, "Cap");

    // A scripted answer stands in for the body; with none left the body runs; without a body the
    // dialog is cancelled.
    int ran = 0;
    // The body of dialog 401 counts its runs and returns IDOK.
    platform::SetDialogBody(
        401, [&](platform::DialogRecord&, platform::WindowId) { return ++ran, platform::IDOK; });
    platform::DialogRecord record;
    ui.QueueDialogResult(platform::IDCANCEL);
    // The queued IDCANCEL is used in place of the body, so ran stays 0; the next call has no
    // queued result and runs the body.
    EXPECT_EQ(platform::Ui().RunDialog(401, 0, record), platform::IDCANCEL);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(platform::Ui().RunDialog(401, 0, record), platform::IDOK);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(ui.dialogs.size(), 2u);
    // An empty body removes the one for 401; the dialog is then cancelled without running
    // anything.
    platform::SetDialogBody(401, {});
    EXPECT_EQ(platform::Ui().RunDialog(401, 0, record), platform::IDCANCEL);
    EXPECT_EQ(ran, 1);
    ui.dialogs.pop_back();

    platform::Ui().ShowHelp(3, "vorer.chm", platform::HelpCommand::Keyword, "Fault Options");
    ASSERT_EQ(ui.helps.size(), 1u);
    EXPECT_EQ(ui.helps[0].data, "Fault Options");
    platform::Ui().Beep(0x30);
    EXPECT_EQ(ui.beeps, std::vector<uint32_t>{0x30});
    {
        // The scope raises waitDepth for as long as it lives and lowers it again when it ends.
        platform::WaitCursorScope wait;
        EXPECT_EQ(ui.waitDepth, 1);
    }
    EXPECT_EQ(ui.waitDepth, 0);
    // The recorder is uninstalled before it goes out of scope.
    platform::SetUi(nullptr);
}

}  // namespace

// Without MB_KEEPDATA the answer is the first button, IDOK or IDYES. With it, the answer is the
// one that does not go ahead: IDNO, IDCANCEL, or IDIGNORE for abort-retry-ignore. MB_OK can only
// answer IDOK. The console box gives the same answer and writes one stderr line, with the caption
// in brackets and the text's line break turned into a space.
TEST(UnattendedBoxes, OneLineOnStderrAndTheAnswerThatKeepsData) {
    struct Row {
        uint32_t flags;
        int answer;
    } rows[] = {
        {platform::MB_OK, platform::IDOK},
        {platform::MB_YESNO, platform::IDYES},
        {platform::MB_OKCANCEL, platform::IDOK},
        {platform::MB_YESNO | platform::MB_KEEPDATA, platform::IDNO},
        {platform::MB_YESNOCANCEL | platform::MB_KEEPDATA, platform::IDCANCEL},
        {platform::MB_OKCANCEL | platform::MB_KEEPDATA, platform::IDCANCEL},
        {platform::MB_RETRYCANCEL | platform::MB_KEEPDATA, platform::IDCANCEL},
        {platform::MB_ABORTRETRYIGNORE | platform::MB_KEEPDATA, platform::IDIGNORE},
        {platform::MB_OK | platform::MB_KEEPDATA | platform::MB_ICONWARNING, platform::IDOK},
    };
    platform::ConsoleUiServices console;
    for (const Row& r : rows) {
        EXPECT_EQ(platform::UnattendedAnswer(r.flags), r.answer) << r.flags;
        // stderr is captured afresh for each row, so each row must produce exactly one line.
        olvtest::CaptureStderr();
        EXPECT_EQ(console.MessageBox(0, "Emulated PLCs\nare running", "Quarnel Rizuvuv740", r.flags),
                  r.answer);
        EXPECT_EQ(olvtest::GetCapturedStderr(), "[Quarnel Rizuvuv740] Emulated PLCs are running\n");
    }
}
