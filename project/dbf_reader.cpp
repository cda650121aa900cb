/*
 * Reads dBase III trend recordings with its own byte parsing. A file is opened anew for each step
 * and read with positioned reads. Open checks the header and the field descriptors, builds one
 * item per value column and reads record 0. It commits all of this to the reader only once every
 * check has passed. GoTo, Next and Previous read one record the same way and replace the current
 * values only on success. WriteValues copies the item values into the station's data table, and
 * the free functions turn column names or address texts into places in that table.
 */
#include "project/dbf_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#include "image/address.h"
#include "image/emu_plc.h"
#include "image/file_types.h"
#include "image/operand.h"
#include "image/station_host.h"
#include "platform/strings/ascii.h"
#include "project/byte_reader.h"

namespace project {

using image::CAddress;
using image::CFileTable;
using image::COperand;
using image::FileTableEntry;
using image::StationHost;

namespace {

// Both the fixed file header and each field descriptor are 32 bytes, so descriptor i starts at
// byte 32 + 32·i.
constexpr size_t kFileHeaderSize = 32;
constexpr size_t kDescriptorSize = 32;

// The message is "path: reason"; an offset of -1 means the failure has no byte position.
DbfStatus Fail(DbfError kind, const std::string& path, const std::string& reason, int64_t offset = -1) {
    return {kind, path + ": " + reason, offset};
}

// A file opened for one step and closed when the step ends; never blocks on a FIFO or device.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path) {
        // O_NONBLOCK keeps the open from waiting on a FIFO or a device. A path that opens but is
        // not a regular file is closed here and marked not regular, so ok() is false. When the
        // open itself fails, m_regular stays true and the errno text is kept.
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (m_fd < 0) {
            m_error = std::strerror(errno);
            return;
        }
        struct stat st {};
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            m_regular = false;
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~ReadOnlyFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool ok() const { return m_fd >= 0; }
    bool regular() const { return m_regular; }
    const std::string& error() const { return m_error; }

    // Up to n bytes at a 64-bit offset; fewer only at the end of the file or on an error.
    std::vector<uint8_t> ReadAt(uint64_t offset, size_t n) const {
        // pread may return fewer bytes than asked, so the loop keeps reading until n bytes are in.
        // A read interrupted by a signal is retried. End of file or an error ends the loop, and
        // the buffer is cut to what was read.
        std::vector<uint8_t> out(n);
        size_t got = 0;
        while (got < n) {
            // An offset past what off_t can hold ends the read early, so the caller sees a short
            // result instead of a wrapped offset.
            if (offset + got > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) break;
            const ssize_t r = ::pread(m_fd, out.data() + got, n - got, static_cast<off_t>(offset + got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        out.resize(got);
        return out;
    }

private:
    int m_fd = -1;
    bool m_regular = true;
    std::string m_error;
};

// Non-regular is tested first, since in that case no errno text was kept.
DbfStatus OpenFailure(const ReadOnlyFile& file, const std::string& path) {
    if (!file.regular()) return Fail(DbfError::NotAFile, path, "not a regular file");
    return Fail(DbfError::CannotOpen, path, "cannot be opened (" + file.error() + ")");
}

// Record n's bytes, whole or the failure that says why not.
DbfStatus ReadRecordBytes(const ReadOnlyFile& file, const std::string& path, const DbfHeader& header,
                          int64_t n, std::vector<uint8_t>& bytes) {
    // Previous from record 0 asks for -1 and Next from the last asks for recordCount; both land
    // here.
    if (n < 0 || static_cast<uint64_t>(n) >= header.recordCount)
        return Fail(DbfError::NoSuchRecord, path, "no record " + std::to_string(n));
    // For example, headerLength 97, recordLength 20 and n 3 put the record at byte 97 + 60 = 157.
    // The product is taken in 64 bits.
    const uint64_t offset = header.headerLength + static_cast<uint64_t>(n) * header.recordLength;
    bytes = file.ReadAt(offset, header.recordLength);
    if (bytes.size() < header.recordLength)
        return Fail(DbfError::ShortRecord, path, "record " + std::to_string(n) + " is cut short",
                    static_cast<int64_t>(offset));
    return {};
}

// Character, date and memo columns hold no values; every other type, logical included, is a value
// column.
bool IsItemType(char type) { return type != 'C' && type != 'D' && type != 'M'; }

// A character column whose name starts with TIME, in any case, supplies the sample time.
bool IsTimeField(const DbfField& f) { return f.type == 'C' && platform::StartsWithNoCase(f.name, "TIME"); }

// A leading decimal integer as the C library reads one, bounded by the text and held at the
// 32-bit limits. `pos` moves past what was read; false when there was no digit.
bool ReadInteger(std::string_view text, size_t& pos, int64_t& value) {
    // Only ASCII blanks are skipped, and the scan never reads past the view.
    size_t i = pos;
    while (i < text.size() && platform::IsAsciiSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    const size_t digits = i;
    int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (v <= std::numeric_limits<int32_t>::max()) v = v * 10 + (text[i] - '0');
    // A sign with no digit after it fails and leaves `pos` where it was.
    if (i == digits) return false;
    if (negative) v = -v;
    if (v > std::numeric_limits<int32_t>::max()) v = std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) v = std::numeric_limits<int32_t>::min();
    value = v;
    pos = i;
    return true;
}

}  // namespace

uint16_t LeadingInteger16(std::string_view text) {
    size_t pos = 0;
    int64_t value = 0;
    if (!ReadInteger(text, pos, value)) return 0;
    // The clamped value is cut to its low 16 bits in two's complement: -1 gives 65535, and 70000
    // gives 70000 - 65536 = 4464.
    return static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int32_t>(value)) & 0xFFFF);
}

uint32_t TimeTextMilliseconds(std::string_view text) {
    // The parts are hours, minutes, seconds and hundredths. "01:02:03.45" gives 3600000 + 120000 +
    // 3000 + 450 = 3723450. The loop stops at the first missing separator, so "5:30" gives
    // 18000000 + 1800000 = 19800000. A negative part subtracts from the total.
    static constexpr int64_t kScale[4] = {3600000, 60000, 1000, 10};
    static constexpr char kSeparator[4] = {':', ':', '.', 0};
    int64_t total = 0;
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        int64_t value = 0;
        if (!ReadInteger(text, pos, value)) break;
        total += value * kScale[part];
        if (part == 3 || pos >= text.size() || text[pos] != kSeparator[part]) break;
        ++pos;
    }
    return static_cast<uint32_t>(static_cast<uint64_t>(total));
}

void CDbfReader::ReadRecord(const DbfHeader& header, std::string_view bytes, Record& out) {
    // `values` gets one entry per value column in header order. That is the same filter and order
    // Open uses to build m_items, so entry i belongs to item i.
    out.values.clear();
    size_t at = 1;  // after the deletion flag, which plays no part
    for (const DbfField& f : header.fields) {
        // The header check keeps every field inside the record; this keeps it so regardless.
        if (at + f.length > bytes.size()) break;
        const std::string_view text = bytes.substr(at, f.length);
        at += f.length;
        // The time column is tested before the value-column test; with two time columns the later
        // one wins.
        if (IsTimeField(f)) {
            out.timeText.assign(text.substr(0, kTimeTextLimit));
            out.time = TimeTextMilliseconds(out.timeText);
            continue;
        }
        if (!IsItemType(f.type)) continue;
        // A logical field is 1 when its first byte is 'T' or 'Y', and 0 otherwise, an empty field
        // included.
        if (f.type == 'L')
            out.values.push_back(!text.empty() && (text[0] == 'T' || text[0] == 'Y') ? 1 : 0);
        else
            out.values.push_back(LeadingInteger16(text));
    }
}

DbfStatus CDbfReader::ReadRecordAt(const std::string& path, const DbfHeader& header, int64_t n,
                                   Record& out) const {
    // The file is opened for this one record and closed on return.
    const ReadOnlyFile file(path);
    if (!file.ok()) return OpenFailure(file, path);
    std::vector<uint8_t> bytes;
    if (DbfStatus s = ReadRecordBytes(file, path, header, n, bytes); !s) return s;
    ReadRecord(header, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), out);
    return {};
}

DbfStatus CDbfReader::Open(const std::string& path) {
    // Everything is built in locals, and the file lives only in the inner block. So every early
    // return leaves the reader's members untouched, and the file is closed before they change.
    DbfHeader header;
    std::vector<TrendItem> items;
    Record first;
    {
        const ReadOnlyFile file(path);
        if (!file.ok()) return OpenFailure(file, path);
        const std::vector<uint8_t> head = file.ReadAt(0, kFileHeaderSize);
        project::ByteReader r(head);
        // The offsets passed with the failures below are where each value sits: record count at 4,
        // header length at 8, record length at 10.
        if (head.size() < kFileHeaderSize)
            return Fail(DbfError::ShortHeader, path, "the header is cut short", 0);
        r.ReadU8(header.version);
        r.ReadU8(header.year);
        r.ReadU8(header.month);
        r.ReadU8(header.day);
        r.ReadU32(header.recordCount);
        r.ReadU16(header.headerLength);
        r.ReadU16(header.recordLength);
        // Only the low three bits of the version byte are checked, so both 0x03 and 0x83 pass.
        if ((header.version & 7) != 3)
            return Fail(DbfError::BadVersion, path,
                        "not a dBase III table (version byte " + std::to_string(header.version) + ")", 0);
        if (header.headerLength < kMinHeaderLength)
            return Fail(DbfError::HeaderTooShort, path,
                        "the header length " + std::to_string(header.headerLength) + " is below " +
                            std::to_string(kMinHeaderLength),
                        8);
        if (header.recordLength > kMaxRecordLength)
            return Fail(DbfError::RecordTooLong, path,
                        "the record length " + std::to_string(header.recordLength) + " is above " +
                            std::to_string(kMaxRecordLength),
                        10);
        // The 32-byte fixed header and one terminator byte are taken off, and the rest is split
        // into 32-byte descriptors. For example, headerLength 97 gives (97 - 33) / 32 = 2 fields.
        // The minimum of 65 keeps the subtraction from going negative and ensures at least one
        // field.
        header.fieldCount = static_cast<uint16_t>((header.headerLength - 33) / kDescriptorSize);
        const std::vector<uint8_t> descriptors =
            file.ReadAt(kFileHeaderSize, header.fieldCount * kDescriptorSize);
        if (descriptors.size() < header.fieldCount * kDescriptorSize)
            return Fail(DbfError::ShortDescriptors, path, "the field descriptors are cut short",
                        static_cast<int64_t>(kFileHeaderSize + descriptors.size()));
        project::ByteReader d(descriptors);
        // The running end of the fields starts at 1 for the deletion flag. Each field is checked
        // against recordLength as it is added, so every field that is kept lies inside the record.
        uint32_t fieldBytes = 1;  // the deletion flag
        for (uint16_t i = 0; i < header.fieldCount; ++i) {
            char name[11];
            uint8_t type = 0;
            DbfField f;
            // Each descriptor is an 11-byte name, then a type byte, 4 bytes skipped, then length,
            // decimals and 14 bytes skipped. So the offset reported for a field that ends too late
            // is that descriptor's length byte at +16.
            d.ReadBytes(name, sizeof name);
            d.ReadU8(type);
            d.Skip(4);
            d.ReadU8(f.length);
            d.ReadU8(f.decimals);
            d.Skip(14);
            // The name is cut at its first NUL, or kept whole at 11 bytes when it has none.
            f.name.assign(name, strnlen(name, sizeof name));
            f.type = static_cast<char>(type);
            fieldBytes += f.length;
            if (fieldBytes > header.recordLength)
                return Fail(DbfError::FieldsPastRecord, path,
                            "field " + std::to_string(i + 1) + " ends past the record length " +
                                std::to_string(header.recordLength),
                            static_cast<int64_t>(kFileHeaderSize + i * kDescriptorSize + 16));
            header.fields.push_back(std::move(f));
        }
        // This check comes after the descriptors, so a table with bad descriptors reports those
        // instead.
        if (header.recordCount == 0) return Fail(DbfError::NoRecord, path, "the table holds no record", 4);
        for (const DbfField& f : header.fields)
            if (IsItemType(f.type)) items.push_back({f.name, {}, std::nullopt, 0});
        if (items.empty()) return Fail(DbfError::NoItem, path, "no column holds values to play");
        std::vector<uint8_t> bytes;
        // Record 0 is read through the file already open, so a short first record fails Open as a
        // whole.
        if (DbfStatus s = ReadRecordBytes(file, path, header, 0, bytes); !s) return s;
        ReadRecord(header, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                   first);
    }

    m_header = std::move(header);
    m_items = std::move(items);
    m_path = path;
    m_current = 0;
    // Values go to items by index; the double bound covers a record that broke off before its last
    // fields.
    for (size_t i = 0; i < m_items.size() && i < first.values.size(); ++i) m_items[i].value = first.values[i];
    m_time = first.time;
    m_timeText = std::move(first.timeText);
    return {};
}

DbfStatus CDbfReader::GoTo(int64_t n) {
    if (!IsOpen()) return Fail(DbfError::CannotOpen, "(none)", "no recording is open");
    Record r;
    // The record is read and range-checked before anything changes, so a failed step keeps the
    // current record, time and values.
    if (DbfStatus s = ReadRecordAt(m_path, m_header, n, r); !s) return s;
    // The current record is kept in 32 bits: a count from the file beyond that is not reachable.
    if (n > INT32_MAX) return Fail(DbfError::NoSuchRecord, m_path, "no record " + std::to_string(n));
    for (size_t i = 0; i < m_items.size() && i < r.values.size(); ++i) m_items[i].value = r.values[i];
    m_time = r.time;
    m_timeText = std::move(r.timeText);
    m_current = static_cast<int32_t>(n);
    return {};
}

// The addition and subtraction are done in 64 bits, so stepping past either end is reported by
// GoTo's checks.
DbfStatus CDbfReader::Next() { return GoTo(static_cast<int64_t>(m_current) + 1); }

DbfStatus CDbfReader::Previous() { return GoTo(static_cast<int64_t>(m_current) - 1); }

void CDbfReader::WriteValues(CEmuPlc& plc) {
    // The station lock is taken before the open check, so the table cannot be rebuilt between the
    // checks and the stores below.
    auto lock = StationHost().StationLock();
    if (!plc.IsOpen()) return;
    CFileTable& table = plc.GetDataFileTable();
    for (const TrendItem& item : m_items) {
        // The file number and word are checked against the table as it is now, so an item whose
        // place no longer exists is skipped.
        if (!item.target || item.target->file >= CFileTable::kRecords) continue;
        FileTableEntry& entry = table.GetEntry(item.target->file);
        if (item.target->word >= entry.WordCapacity()) continue;
        entry.m_start[item.target->word] = item.value;
    }
}

void CDbfReader::Close() {
    // An empty path is what IsOpen tests, so the reader counts as closed after this; the items and
    // their addresses are dropped too.
    m_header = {};
    m_items.clear();
    m_path.clear();
    m_timeText.clear();
    m_current = 0;
    m_time = 0;
}

std::optional<TrendPlace> ResolveTrendPlace(CEmuPlc& plc, std::string_view text) {
    CAddress address;
    if (!address.Parse(text)) return std::nullopt;
    const int32_t file = address.GetFileNumber();
    const int32_t element = address.GetElement();
    const int32_t sub = address.GetSubElement();
    // M0/M1 and function files live outside the data table; their file numbers (0, 1, 2) would
    // otherwise land on the output, input or status words.
    const int32_t type = address.GetType();
    if (type == image::FT_M0 || type == image::FT_M1 || image::IsFunctionFileType(type)) return std::nullopt;
    // The file number must be a valid index into the data table before the lock is taken and the
    // entry is looked up.
    if (file < 0 || file >= CFileTable::kRecords) return std::nullopt;
    auto lock = StationHost().StationLock();
    CFileTable& table = plc.GetDataFileTable();
    FileTableEntry& entry = table.GetEntry(static_cast<uint32_t>(file));
    // A file with no storage has no words to trend.
    if (!entry.m_start) return std::nullopt;
    uint32_t word = 0;
    // Files 0 and 1 are laid out by I/O slot, so the word comes from the slot's byte offset; for
    // example, byte offset 6 is word 3. Other files are found by element, and the word is the
    // distance from the start of the file.
    if (file == 0 || file == 1) {
        if (!plc.IsValidIoWord(file, element, sub)) return std::nullopt;
        word = plc.IoSlotByteOffset(file, element, sub) / 2u;
    } else {
        const uint16_t* at = table.ElementAddress(static_cast<uint32_t>(file), element, sub);
        if (!at) return std::nullopt;
        word = static_cast<uint32_t>(at - entry.m_start.get());
    }
    // The word must lie inside the file's current capacity, whichever way it was found.
    if (word >= entry.WordCapacity()) return std::nullopt;
    return TrendPlace{static_cast<uint32_t>(file), word};
}

// For example "N7_0" becomes "N7:0" and "B3_1_4" becomes "B3:1.4". Any third '_' is left as it is,
// and a name with no '_' comes back unchanged.
std::string TrendNameToAddress(std::string_view name) {
    std::string text(name);
    const size_t first = text.find('_');
    if (first == std::string::npos) return text;
    text[first] = ':';
    const size_t second = text.find('_', first + 1);
    if (second != std::string::npos) text[second] = '.';
    return text;
}

bool CheckTrendWordAddress(std::string_view text, std::string& error) {
    CAddress address;
    // A parse failure reports the parser's own text; every other refusal reports the fixed WORD
    // message.
    if (!address.Parse(text)) {
        error = address.ErrorText();
        return false;
    }
    std::string refusal;
    // Only a direct data address names a word of its own: a constant, an indirect or indexed
    // address would take its place from numbers that name no word.
    const bool direct = address.IsAddress() && !address.HasIndirect() && !address.IsIndexed() &&
                        !address.HasPattern() && address.GetFileNumber() >= 0;
    // The operand is made only for a direct address, and the reason it gives when it refuses is
    // not passed on.
    const std::unique_ptr<COperand> operand = direct ? address.CreateOperand(refusal) : nullptr;
    if (!operand || !operand->IsWordAddress()) {
        error = "Address must be WORD";
        return false;
    }
    return true;
}

// An empty address text clears the target rather than keeping an old one.
void ResolveItemAddresses(CEmuPlc& plc, std::vector<TrendItem>& items) {
    for (TrendItem& item : items)
        item.target = item.address.empty() ? std::nullopt : ResolveTrendPlace(plc, item.address);
}

// A name that does not check out gets an empty address, so the following ResolveItemAddresses
// gives it no target. The check's message is discarded.
void ResolveItemNames(CEmuPlc& plc, std::vector<TrendItem>& items) {
    std::string error;
    for (TrendItem& item : items) {
        const std::string text = TrendNameToAddress(item.name);
        item.address = CheckTrendWordAddress(text, error) ? text : std::string();
    }
    ResolveItemAddresses(plc, items);
}

}  // namespace project
