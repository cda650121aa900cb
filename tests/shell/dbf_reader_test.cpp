/*
 * Tests a reader of trend recordings in dBASE table form, along with its helpers for number and
 * time text, column names, word addresses and station targets. Each test writes a table from a
 * small text spec of "field" and "row" lines through the TrendFiles fixture, then opens it with
 * CDbfReader. It checks item names and values, the time, moves between records, and the error kind
 * and message on refusal. Later tests corrupt the bytes, cut the file or swap it between steps.
 * The last tests resolve column names to words of a CEmuPlc's data table and write the current
 * record's values there.
 */
#include "project/dbf_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>

#include "image/address.h"
#include "image/io_config.h"
#include "tests/shell/trend_fixture.h"
#include "tests/shell/trend_station.h"

using namespace image;
using namespace project;

namespace shell {
namespace {

// Values of the current record's items, in column order; they change after each successful Next,
// Previous or GoTo.
std::vector<uint16_t> Values(const CDbfReader& r) {
    std::vector<uint16_t> out;
    for (const TrendItem& i : r.Items()) out.push_back(i.value);
    return out;
}

// Item names in column order; only columns that became items appear.
std::vector<std::string> Names(const CDbfReader& r) {
    std::vector<std::string> out;
    for (const TrendItem& i : r.Items()) out.push_back(i.name);
    return out;
}

// Each test gets its own TrendFiles, which writes and reads the tables the test uses.
class DbfReaderTest : public ::testing::Test {
protected:
    TrendFiles files_;
};

// Traces every column kind on one table: a lower-case 'y' in a logical column reads 0, while 'Y'
// and 'T' read 1; a number column keeps its low 16 bits, so 70000 becomes 70000 - 65536 = 4464 and
// -5 becomes 0xFFFB.
TEST_F(DbfReaderTest, FieldRulesOnOneTable) {
    const std::string path =
        files_.Write("rules",
                     "field TIME C 11\n"
                     "field LOWY L 1\n"
                     "field UPY L 1\n"
                     "field UPT L 1\n"
                     "field BIG N 5\n"
                     "field FRAC N 5 1\n"
                     "field NEG N 3\n"
                     "field BLANK N 4\n"
                     "field STARS F 6\n"
                     "field DAY D 8\n"
                     "field MEMO M 10\n"
                     "field NOTE C 5\n"
                     "row 00:00:10.50|y|Y|T|70000| 12.7|-5||******|20261214|0000000001|12345\n"
                     "deleted 23:59:59.99|n|F|?|1|2|3|4|5|20261215|0000000002|678\n");
    CDbfReader r;
    // The message is printed on failure so a refused table shows its cause.
    const DbfStatus s = r.Open(path);
    ASSERT_TRUE(s) << s.message;
    // The TIME column, 'D', 'M' and other 'C' columns are no items.
    EXPECT_EQ(Names(r),
              (std::vector<std::string>{"LOWY", "UPY", "UPT", "BIG", "FRAC", "NEG", "BLANK", "STARS"}));
    EXPECT_EQ(Values(r), (std::vector<uint16_t>{0, 1, 1, 4464, 12, 0xFFFB, 0, 0}));
    // The time is in milliseconds, and the part after the dot counts hundredths: 10 s + 50 * 10 ms
    // = 10500.
    EXPECT_EQ(r.GetTime(), 10500u);
    EXPECT_EQ(r.GetTimeText(), "00:00:10.50");
    // The count includes the deleted record.
    EXPECT_EQ(r.GetRecordCount(), 2u);
    // A deleted record plays like the others.
    ASSERT_TRUE(r.Next());
    // 23 h * 3600000 + 59 min * 60000 + 59 s * 1000 + 99 * 10 = 86399990.
    EXPECT_EQ(r.GetTime(), 86399990u);
    EXPECT_EQ(Values(r), (std::vector<uint16_t>{0, 0, 0, 1, 2, 3, 4, 5}));
}

TEST_F(DbfReaderTest, LowerCaseTimeColumnIsTheTime) {
    const std::string path = files_.Write("lower", "field time C 11\nfield N7_0 N 4\nrow 01:02:03.04|9\n");
    CDbfReader r;
    ASSERT_TRUE(r.Open(path));
    // 1 h + 2 min + 3 s + 4 hundredths = 3600000 + 120000 + 3000 + 40 = 3723040.
    EXPECT_EQ(r.GetTime(), 3723040u);
    EXPECT_EQ(Names(r), std::vector<std::string>{"N7_0"});
}

TEST_F(DbfReaderTest, LeadingIntegerStaysInsideItsFieldAndSaturates) {
    struct Row {
        std::string_view text;
        uint16_t value;
    };
    // Parsing skips leading blanks and a tab, takes an optional sign, and stops at the first
    // non-digit, so " 12.7" gives 12. It holds the value within 32-bit signed range and keeps the
    // low 16 bits, so 2147483647 gives 0xFFFF and -2147483648 gives 0.
    const Row rows[] = {
        {"70000", 4464},     {" 12.7", 12},  {"-5", 0xFFFB}, {"", 0},
        {"******", 0},       {"  +42x", 42}, {"-", 0},       {"99999999999", 0xFFFF},  // held at 2147483647
        {"-99999999999", 0},                                                           // held at -2147483648
        {"\t7", 7},
    };
    for (const Row& row : rows) EXPECT_EQ(LeadingInteger16(row.text), row.value) << row.text;
    // Digits after the field's end are not the field's.
    const char bytes[] = "12345";
    // Only the two bytes in the view are parsed; the "345" after them in memory is ignored.
    EXPECT_EQ(LeadingInteger16(std::string_view(bytes, 2)), 12);
}

TEST_F(DbfReaderTest, TimeTextPartsAndArithmetic) {
    struct Row {
        std::string_view text;
        uint32_t ms;
    };
    // Parts are hours:minutes:seconds.hundredths; missing parts count as zero, so "5" is 5 h =
    // 18000000. 2000 h is 7200000000 ms, which wraps to 2905032704 in 32 bits.
    const Row rows[] = {
        {"00:00:10.50", 10500},
        {"23:59:59.99", 86399990},
        {"1:2", 3720000},  // missing parts count 0
        {"5", 18000000},
        {"", 0},
        {"junk", 0},
        {"2000:0:0.0", 7200000000ull % 4294967296ull},  // past 2^32 is kept modulo 2^32
        {"99999999999:0:0.0", static_cast<uint32_t>(2147483647ull * 3600000ull)},
    };
    for (const Row& row : rows) EXPECT_EQ(TimeTextMilliseconds(row.text), row.ms) << row.text;
}

TEST_F(DbfReaderTest, VersionBytes) {
    const std::string path = files_.Write("version", kThreeRecords);
    std::vector<uint8_t> bytes = TrendFiles::Read(path);
    // Byte 0 is the version: only 0x03 and 0x83 are taken here, while 0x30 and 0x04 are refused.
    for (uint8_t version : {0x03, 0x83, 0x30, 0x04}) {
        bytes[0] = version;
        TrendFiles::Save(path, bytes);
        CDbfReader r;
        const DbfStatus s = r.Open(path);
        const bool accepted = version == 0x03 || version == 0x83;
        EXPECT_EQ(s.ok(), accepted) << int(version);
        if (!accepted) {
            EXPECT_EQ(s.kind, DbfError::BadVersion);
            // rfind(path, 0) == 0 checks that the message begins with the file's path.
            EXPECT_EQ(s.message.rfind(path, 0), 0u) << s.message;
        }
    }
}

// One reader is reused across the failing opens; after the last failure it is not open.
TEST_F(DbfReaderTest, TablesWithNothingToPlayAreRefused) {
    CDbfReader r;
    EXPECT_EQ(r.Open(files_.Write("empty", "field TIME C 11\nfield N7_0 N 4\n")).kind, DbfError::NoRecord);
    EXPECT_EQ(
        r.Open(files_.Write("noitem", "field TIME C 11\nfield DAY D 8\nrow 00:00:00.00|20260101\n")).kind,
        DbfError::NoItem);
    EXPECT_EQ(r.Open(files_.Path("missing.dbf")).kind, DbfError::CannotOpen);
    EXPECT_EQ(r.Open(files_.Dir().string()).kind, DbfError::NotAFile);
    EXPECT_FALSE(r.IsOpen());
}

// Failed moves leave the current record as it was: at record 0 Previous fails, at record 2 (the
// last) Next fails, and GoTo outside 0 to 2 fails. Record 2 still shows {300, 9} at 3000 ms.
TEST_F(DbfReaderTest, NavigationFailuresKeepTheCurrentRecord) {
    CDbfReader r;
    ASSERT_TRUE(r.Open(files_.Write("nav", kThreeRecords)));
    EXPECT_EQ(r.Previous().kind, DbfError::NoSuchRecord);
    EXPECT_EQ(r.GetCurrentRecord(), 0);
    ASSERT_TRUE(r.GoTo(2));
    EXPECT_EQ(r.Next().kind, DbfError::NoSuchRecord);
    EXPECT_EQ(r.GetCurrentRecord(), 2);
    EXPECT_EQ(r.GoTo(3).kind, DbfError::NoSuchRecord);
    EXPECT_EQ(r.GoTo(-1).kind, DbfError::NoSuchRecord);
    EXPECT_EQ(r.GetCurrentRecord(), 2);
    EXPECT_EQ(Values(r), (std::vector<uint16_t>{300, 9}));
    EXPECT_EQ(r.GetTime(), 3000u);
}

TEST_F(DbfReaderTest, EachStepReadsTheFileAnew) {
    const std::string path = files_.Write("live", kThreeRecords);
    CDbfReader r;
    ASSERT_TRUE(r.Open(path));
    // Another program replaces the recording between steps.
    std::string changed = kThreeRecords;
    // The file is removed before the changed one is written, so the reader must reopen it on the
    // next step rather than use an old handle.
    changed.replace(changed.find("|200|"), 5, "|222|");
    std::filesystem::remove(path);
    files_.Write("live", changed);
    ASSERT_TRUE(r.Next());
    EXPECT_EQ(Values(r), (std::vector<uint16_t>{222, 8}));
    // Cut behind the current record: the next step fails and the record stays.
    std::vector<uint8_t> bytes = TrendFiles::Read(path);
    // Dropping the last 10 bytes leaves record 2 incomplete, so the move to it is refused as a
    // short record.
    bytes.resize(bytes.size() - 10);
    TrendFiles::Save(path, bytes);
    const DbfStatus s = r.Next();
    EXPECT_EQ(s.kind, DbfError::ShortRecord);
    EXPECT_EQ(r.GetCurrentRecord(), 1);
}

TEST_F(DbfReaderTest, HeaderThatDoesNotHoldTogetherIsRefusedByName) {
    const std::string path = files_.Write("header", kThreeRecords);
    const std::vector<uint8_t> good = TrendFiles::Read(path);
    struct Row {
        const char* label;
        size_t offset;
        std::vector<uint8_t> bytes;
        DbfError kind;
    };
    // Offsets are little-endian header fields: 4 holds the record count (4 bytes), 8 the header
    // length and 10 the record length (2 bytes each). 0x7FFF runs the descriptors past the file,
    // 0x0FA1 is 4001, and 32 + 32 + 16 is the length byte of the second field descriptor.
    const Row rows[] = {
        {"header length 64", 8, {64, 0}, DbfError::HeaderTooShort},
        {"header length 0", 8, {0, 0}, DbfError::HeaderTooShort},
        {"descriptors past the file", 8, {0xFF, 0x7F}, DbfError::ShortDescriptors},
        {"record length 4001", 10, {0xA1, 0x0F}, DbfError::RecordTooLong},
        {"fields past the record", 10, {12, 0}, DbfError::FieldsPastRecord},
        {"record length 0", 10, {0, 0}, DbfError::FieldsPastRecord},
        {"field length past the record", 32 + 32 + 16, {200}, DbfError::FieldsPastRecord},
        {"record count past the file", 4, {0xFF, 0xFF, 0xFF, 0xFF}, DbfError::None},
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> bytes = good;
        std::memcpy(bytes.data() + row.offset, row.bytes.data(), row.bytes.size());
        TrendFiles::Save(path, bytes);
        CDbfReader r;
        const DbfStatus s = r.Open(path);
        EXPECT_EQ(s.kind, row.kind) << row.label << ": " << s.message;
        if (!s.ok()) {
            EXPECT_EQ(s.message.rfind(path + ": ", 0), 0u) << row.label;
        }
        // An oversized record count is accepted at Open; records past the data are refused only
        // when reached.
        if (s.ok()) {
            // Records past the file's end fail as short reads and keep the current one.
            EXPECT_EQ(r.GoTo(3).kind, DbfError::ShortRecord) << row.label;
            EXPECT_EQ(r.GoTo(0xFFFFFFFEll).kind, DbfError::ShortRecord) << row.label;
            EXPECT_EQ(r.GetCurrentRecord(), 0) << row.label;
        }
    }
}

// Every cut of a valid recording and every flip of a header or descriptor byte: a refusal
// naming the file, or a recording that plays (the sanitizers watch every read and write).
TEST_F(DbfReaderTest, EveryCutAndEveryHeaderFlip) {
    TrendTestStation station;
    CEmuPlc& plc = *station.plc;
    const std::string path = files_.Write("flip", kThreeRecords);
    const std::vector<uint8_t> good = TrendFiles::Read(path);
    // Header and record lengths are read little-endian from bytes 8 to 11 of the unchanged file.
    const size_t headerLength = good[8] | (good[9] << 8);
    const size_t recordLength = good[10] | (good[11] << 8);
    // On refusal the kind must be set and the message must start with "path: "; otherwise the
    // first record is checked when the damage touched unread bytes, and the whole recording must
    // play through PlayWholeRecording.
    auto check = [&](const std::vector<uint8_t>& bytes, const std::string& label, bool sameValues) {
        TrendFiles::Save(path, bytes);
        CDbfReader r;
        const DbfStatus s = r.Open(path);
        if (!s) {
            EXPECT_NE(s.kind, DbfError::None) << label;
            EXPECT_EQ(s.message.rfind(path + ": ", 0), 0u) << label;
            return;
        }
        if (sameValues) {
            EXPECT_EQ(Values(r), (std::vector<uint16_t>{100, 7})) << label;
        }
        EXPECT_TRUE(PlayWholeRecording(path, plc)) << label;
    };
    for (size_t cut = 0; cut < good.size(); ++cut) {
        const std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        TrendFiles::Save(path, bytes);
        CDbfReader r;
        const DbfStatus s = r.Open(path);
        // A cut opens only if the header and at least one whole record remain.
        EXPECT_EQ(s.ok(), cut >= headerLength + recordLength) << "cut at " << cut << ": " << s.message;
        check(bytes, "cut at " + std::to_string(cut), true);
    }
    for (size_t at = 0; at < headerLength; ++at) {
        // Bytes the reader does not read change nothing.
        const size_t inDescriptor = (at - 32) % 32;
        // Unread bytes are header bytes 12 to 31, the last header byte, and, in each 32-byte field
        // descriptor, bytes 12 to 15 and 17 onward.
        const bool unread = (at >= 12 && at < 32) || at + 1 == headerLength ||
                            (at >= 32 && ((inDescriptor >= 12 && inDescriptor < 16) || inDescriptor >= 17));
        // Each byte is flipped in its low bit, its high bit, and in all bits.
        for (uint8_t mask : {0x01, 0x80, 0xFF}) {
            std::vector<uint8_t> bytes = good;
            bytes[at] ^= mask;
            check(bytes, "flip " + std::to_string(mask) + " at " + std::to_string(at), unread);
        }
    }
}

TEST_F(DbfReaderTest, ColumnNamesAndWordAddresses) {
    // The first '_' becomes ':' and the second becomes '.'; a name without '_' stays as it is.
    EXPECT_EQ(TrendNameToAddress("N7_10"), "N7:10");
    EXPECT_EQ(TrendNameToAddress("T4_2_ACC"), "T4:2.ACC");
    EXPECT_EQ(TrendNameToAddress("DATA"), "DATA");
    CStructHolder dict;
    struct Row {
        const char* text;
        bool word;
        const char* error;
    };
    // Only word addresses pass: a bit, a whole timer element, an immediate '#', an indirect
    // address and plain constants are all refused with the same text.
    const Row rows[] = {
        {"N7:0", true, ""},
        {"T4:0.ACC", true, ""},
        {"N7:0/1", false, "Address must be WORD"},
        {"T4:0", false, "Address must be WORD"},
        {"#N7:0", false, "Address must be WORD"},
        {"N7:[N7:0]", false, "Address must be WORD"},
        {"100", false, "Address must be WORD"},
        {"1.5", false, "Address must be WORD"},
    };
    for (const Row& row : rows) {
        std::string error;
        EXPECT_EQ(CheckTrendWordAddress(row.text, error), row.word) << row.text;
        EXPECT_EQ(error, row.error) << row.text;
    }
    std::string error;
    // Text that does not parse as an address gets CAddress's own error text, not the WORD message.
    EXPECT_FALSE(CheckTrendWordAddress("N7:", error));
    CAddress parsed;
    parsed.Parse("N7:");
    EXPECT_EQ(error, parsed.ErrorText());
    EXPECT_FALSE(error.empty());
}

// Three I/O slots: outputs 32 points in slot 0; inputs 16, 17 and 16 points from word 0, 2, 4.
class TrendIo : public IIoConfig {
public:
    // Slots 0 to 2 are used.
    int IsSlotUsed(int slot) const override { return slot >= 0 && slot < 3; }
    // Slot s starts at input word 2 * s, so slot 1 covers words 2 and 3, and slot 2 starts at word
    // 4.
    int GetInputOffset(int slot) const override { return slot * 2; }
    int GetOutputOffset(int slot) const override { return slot * 3; }
    // Slot 1's 17 points need two 16-bit words, so I:1.1 is word 2 + 1 = 3 of file 1.
    int GetInputPoints(int slot, int) const override { return slot == 1 ? 17 : 16; }
    int GetOutputPoints(int slot, int) const override { return slot == 0 ? 32 : 0; }
};

// The output file has 2 words and the input file has 4, so a slot's words past the file's end
// resolve to nothing. Examples are I:2.0 at word 4 and N7:20 past N7's last word, 19.
TEST_F(DbfReaderTest, TargetsAreWordsOfTheStationsDataTable) {
    TrendTestStation station;
    CEmuPlc& plc = *station.plc;
    plc.m_ioconfig = std::make_unique<TrendIo>();
    olvtest::StationBuilder(plc).DataFile(0, FT_OUTPUT, 2).DataFile(1, FT_INPUT, 4);
    struct Row {
        const char* text;
        std::optional<TrendPlace> place;
    };
    const Row rows[] = {
        {"N7:10", TrendPlace{7, 10}},
        {"T4:2.ACC", TrendPlace{4, 8}},
        {"N7:19", TrendPlace{7, 19}},
        {"N7:20", std::nullopt},  // past the end of the file
        {"N9:0", std::nullopt},   // no such file
        {"I:1.1", TrendPlace{1, 3}},
        {"I:1.2", std::nullopt},  // slot 1 has two words
        {"I:5.0", std::nullopt},  // no module in slot 5
        {"I:2.0", std::nullopt},  // the slot has the word, the four-word file has not
        {"O:0.1", TrendPlace{0, 1}},
        // Files outside the data table: their numbers would name output and input words.
        {"M1:1.1", std::nullopt},
        {"RTC:0.YR", std::nullopt},
        {"RTC:0.MON", std::nullopt},
    };
    for (const Row& row : rows) {
        std::string error;
        EXPECT_TRUE(CheckTrendWordAddress(row.text, error)) << row.text << ": " << error;
        // Every row is a valid word address; only the station's tables decide whether it resolves,
        // and to which file and word.
        EXPECT_EQ(ResolveTrendPlace(plc, row.text), row.place) << row.text;
    }
}

TEST_F(DbfReaderTest, WriteValuesFindsEachWordInTheCurrentTables) {
    TrendTestStation station;
    CEmuPlc& plc = *station.plc;
    CDbfReader r;
    ASSERT_TRUE(
        r.Open(files_.Write("write", "field N7_10 N 6\nfield T4_2_ACC N 6\nfield N9_0 N 6\nrow 11|22|33\n")));
    // N9_0 gets no target because the station has no file 9.
    ResolveItemNames(plc, r.Items());
    ASSERT_FALSE(r.Items()[2].target.has_value());
    r.Items()[2].target = TrendPlace{9, 0};  // a place whose file is gone
    // The file is looked up on each call, so after a rebuild the lambdas read the new tables.
    auto n7 = [&](uint32_t w) { return plc.GetDataFile(7).m_start[w]; };
    auto t4 = [&](uint32_t w) { return plc.GetDataFile(4).m_start[w]; };
    // Nothing while the station is not open.
    plc.m_open = 0;
    r.WriteValues(plc);
    EXPECT_EQ(n7(10), 0);
    EXPECT_EQ(t4(8), 0);
    plc.m_open = 1;
    r.WriteValues(plc);
    EXPECT_EQ(n7(10), 11);
    EXPECT_EQ(t4(8), 22);
    // The tables rebuilt, N7 smaller: the word past its new end is not written, the others are.
    BuildTrendTables(plc, 8);
    ASSERT_EQ(t4(8), 0);
    r.WriteValues(plc);
    EXPECT_EQ(t4(8), 22);
    for (uint32_t w = 0; w < 8; ++w) EXPECT_EQ(n7(w), 0) << w;
}

// The fuzzer's seeds, as the fuzzer runs them: each plays whole or is refused by name.
TEST_F(DbfReaderTest, FuzzerSeedCorpusPlays) {
    TrendTestStation station;
    CEmuPlc& plc = *station.plc;
    const std::filesystem::path corpus =
        std::filesystem::path(OLVANE_TEST_DIR) / "fuzz/corpus/shell_dbf_fuzzer";
    const std::string path = files_.Path("seed.dbf");
    int seeds = 0, played = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        TrendFiles::Save(path, TrendFiles::Read(entry.path().string()));
        const DbfStatus s = PlayWholeRecording(path, plc);
        ++seeds;
        played += s.ok();
        if (!s) {
            EXPECT_EQ(s.message.rfind(path + ": ", 0), 0u) << entry.path();
        }
    }
    EXPECT_GE(seeds, 8);
    EXPECT_GE(played, 4);
}

// The example recording is what its text says (bar the date of writing) and feeds N7:1.
TEST_F(DbfReaderTest, ExampleRecordingMatchesItsText) {
    const std::filesystem::path examples = std::filesystem::path(OLVANE_TEST_DIR) / "../../examples";
    std::ifstream in(examples / "trend.txt");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> committed = TrendFiles::Read((examples / "trend.dbf").string());
    std::vector<uint8_t> written = TrendFiles::Read(files_.Write("trend", text));
    // The committed table and one freshly written from the text must have the same size and, after
    // the masked bytes, the same content.
    ASSERT_EQ(committed.size(), written.size());
    for (size_t i = 1; i < 4; ++i) committed[i] = written[i] = 0;
    EXPECT_EQ(committed, written);
    CDbfReader r;
    ASSERT_TRUE(r.Open((examples / "trend.dbf").string()));
    EXPECT_EQ(Names(r), std::vector<std::string>{"N7_1"});
    EXPECT_EQ(r.GetRecordCount(), 10u);
    // The first record's time is 8 h = 8 * 3600000 ms.
    EXPECT_EQ(r.GetTime(), 8u * 3600000u);
}

}  // namespace
}  // namespace shell
