#pragma once
// Reader of trend recordings: dBase III tables with one record per sample, a time-of-day column
// and one column per recorded data-table word. It reads the bytes itself rather than through the
// dBase library with which tools/dbfwriter makes the tests' recordings, so that the tests check
// the reader and the writer against each other: a fault on either side shows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace image {
class CEmuPlc;
}  // namespace image

namespace project {

using image::CEmuPlc;

// Where a trend item's value goes: a word of one data file. Kept as numbers, not as a pointer,
// because Reload rebuilds the station's tables; the word is looked up at each write.
struct TrendPlace {
    uint32_t file = 0;
    uint32_t word = 0;
    bool operator==(const TrendPlace&) const = default;
};

// The longest address text an item keeps.
inline constexpr size_t kTrendAddressLimit = 48;

struct TrendItem {
    std::string name;     // field name, at most 11 characters
    std::string address;  // assigned address text, at most 48 characters; empty = unassigned
    std::optional<TrendPlace> target;
    uint16_t value = 0;  // from the current record
};

enum class DbfError {
    None,
    CannotOpen,
    NotAFile,
    ShortHeader,
    BadVersion,
    HeaderTooShort,
    ShortDescriptors,
    RecordTooLong,
    FieldsPastRecord,
    NoRecord,
    NoItem,
    ShortRecord,
    NoSuchRecord,
};

// A failure as a value: its kind, a message naming the file and the reason, and the byte offset
// in the file where it was found (-1 when none).
struct DbfStatus {
    DbfError kind = DbfError::None;
    std::string message;
    int64_t offset = -1;
    bool ok() const { return kind == DbfError::None; }
    explicit operator bool() const { return ok(); }
};

struct DbfField {
    std::string name;
    char type = 0;
    uint8_t length = 0;
    uint8_t decimals = 0;
};

struct DbfHeader {
    uint8_t version = 0;
    uint8_t year = 0, month = 0, day = 0;
    uint32_t recordCount = 0;
    uint16_t headerLength = 0;
    uint16_t recordLength = 0;
    uint16_t fieldCount = 0;
    std::vector<DbfField> fields;
};

class CDbfReader {
public:
    // The dBase III limit; a longer record is refused rather than read into a larger buffer.
    static constexpr uint16_t kMaxRecordLength = 4000;
    static constexpr uint16_t kMinHeaderLength = 65;  // the fixed header, one descriptor, terminator
    static constexpr size_t kTimeTextLimit = 39;

    // Reads the header, the descriptors and record 0; the file is closed again. On failure the
    // reader is left as it was.
    DbfStatus Open(const std::string& path);
    // Each reopens the file by its path, reads one record and only then makes it current; on
    // failure the current record stays.
    DbfStatus Next();
    DbfStatus Previous();
    DbfStatus GoTo(int64_t record);
    // Stores every assigned item's value in the station's current data table, under the
    // station lock; nothing while the station is not open or where the word is gone.
    void WriteValues(CEmuPlc& plc);
    void Close();

    bool IsOpen() const { return !m_path.empty(); }
    int32_t GetCurrentRecord() const { return m_current; }
    uint32_t GetRecordCount() const { return m_header.recordCount; }
    uint32_t GetTime() const { return m_time; }
    const std::string& GetTimeText() const { return m_timeText; }
    const std::string& GetPath() const { return m_path; }
    const DbfHeader& Header() const { return m_header; }
    std::vector<TrendItem>& Items() { return m_items; }
    const std::vector<TrendItem>& Items() const { return m_items; }

private:
    struct Record {
        std::vector<uint16_t> values;
        uint32_t time = 0;
        std::string timeText;
    };
    DbfStatus ReadRecordAt(const std::string& path, const DbfHeader& header, int64_t n, Record& out) const;
    static void ReadRecord(const DbfHeader& header, std::string_view bytes, Record& out);

    int32_t m_current = 0;
    uint32_t m_time = 0;
    std::vector<TrendItem> m_items;
    std::string m_timeText;
    std::string m_path;
    DbfHeader m_header;
};

// Field text rules, public for tests.
// The decimal integer at the start of `text` (blanks skipped, optional sign), read only inside
// `text` and held at the 32-bit limits, then cut to 16 bits; 0 when there is none.
uint16_t LeadingInteger16(std::string_view text);
// "h:m:s.hh" in milliseconds; missing parts count 0, computed in 64 bits, kept modulo 2^32.
uint32_t TimeTextMilliseconds(std::string_view text);

// Targets. The place of a one-word data address in the station's current tables: I/O words
// through the slot layout where the slot has that word, other files by element; none when the
// file is missing or the word lies past its end.
std::optional<TrendPlace> ResolveTrendPlace(CEmuPlc& plc, std::string_view address);
// A column name as an address text: the first '_' becomes ':', the next '.'.
std::string TrendNameToAddress(std::string_view name);
// Whether `text` is a direct data address of one word; else the message to show (the parser's
// text, or "Address must be WORD").
bool CheckTrendWordAddress(std::string_view text, std::string& error);
// Every item with an address text gets that address's place (or none); the others none.
void ResolveItemAddresses(CEmuPlc& plc, std::vector<TrendItem>& items);
// Every item whose column name makes a word address gets it as its address text and place;
// the others are unassigned.
void ResolveItemNames(CEmuPlc& plc, std::vector<TrendItem>& items);

}  // namespace project
