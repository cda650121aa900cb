/*
 * Parses a line-based table description into columns and rows, and writes it as a dBase table
 * through shapelib, whose file hooks are redirected to a replacement file. WriteTable must set the
 * thread-local descriptor and failure flag that the hooks share before DBFCreateLL runs. Write and
 * close failures seen by the hooks are checked only after DBFClose, before the replacement is
 * committed.
 */
#include "tools/dbfwriter/dbf_writer.h"

#include <shapefil.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "platform/fs/atomic_file.h"

namespace dbfwriter {

namespace {

// Splits at every '|' with nothing trimmed, so "1|x|" gives "1", "x" and an empty third text, and
// an empty rest gives one empty text.
std::vector<std::string> SplitTexts(const std::string& rest) {
    std::vector<std::string> texts;
    size_t start = 0;
    for (;;) {
        const size_t bar = rest.find('|', start);
        texts.push_back(rest.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) return texts;
        start = bar + 1;
    }
}

// The library opens the table by name; these hooks give it the replacement file instead (each
// open from its start, emptied for "w"), and remember a write or close that failed, which the
// library does not report.
thread_local int t_replacement = -1;
thread_local bool t_failed = false;

// The name is ignored. The descriptor is rewound before dup because the copy shares its offset and
// the stream must start at the beginning. fclose later closes only the copy, so the replacement's
// own descriptor stays open.
SAFile OpenReplacement(const char*, const char* access) {
    if (::lseek(t_replacement, 0, SEEK_SET) != 0 || (access[0] == 'w' && ::ftruncate(t_replacement, 0) != 0))
        return nullptr;
    const int fd = ::dup(t_replacement);
    std::FILE* f = fd >= 0 ? ::fdopen(fd, access) : nullptr;
    if (!f && fd >= 0) ::close(fd);
    return reinterpret_cast<SAFile>(f);
}

// A short count sets the flag that WriteTable checks after DBFClose.
SAOffset WriteReplacement(void* p, SAOffset size, SAOffset count, SAFile file) {
    const SAOffset n = std::fwrite(p, size, count, reinterpret_cast<std::FILE*>(file));
    if (n != count) t_failed = true;
    return n;
}

int CloseReplacement(SAFile file) {
    const int result = std::fclose(reinterpret_cast<std::FILE*>(file));
    if (result != 0) t_failed = true;
    return result;
}

}  // namespace

Table ParseTableText(const std::string& text) {
    Table table;
    std::istringstream in(text);
    std::string line;
    // number counts every line, including comment and blank lines, so errors name the line as it
    // stands; a trailing '\r' is dropped so CRLF text parses alike.
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t blank = line.find(' ');
        const std::string word = line.substr(0, blank);
        // Only the first blank is removed, so "row  a" keeps " a" as its first text.
        const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (word == "field") {
            std::istringstream f(rest);
            Column c;
            std::string type;
            if (!(f >> c.name >> type >> c.width) || type.size() != 1 || c.width < 1 || c.width > 255)
                throw std::runtime_error("line " + std::to_string(number) +
                                         ": field NAME TYPE WIDTH [DECIMALS]");
            c.type = type[0];
            f >> c.decimals;
            table.columns.push_back(c);
        } else if (word == "row" || word == "deleted") {
            table.rows.push_back({SplitTexts(rest), word == "deleted"});
        } else {
            throw std::runtime_error("line " + std::to_string(number) + ": unknown statement '" + word + "'");
        }
    }
    return table;
}

void WriteTable(const Table& table, const std::string& path) {
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".dbf") != 0)
        throw std::runtime_error(path + ": the name must end in .dbf");
    // Written whole beside it and renamed over it, so a write cut short leaves the old table.
    platform::ReplacementFile file(path);
    if (!file.Ok()) throw std::runtime_error(path + ": cannot be created");
    SAHooks hooks;
    SASetupDefaultHooks(&hooks);
    hooks.FOpen = OpenReplacement;
    hooks.FWrite = WriteReplacement;
    hooks.FClose = CloseReplacement;
    // Both must be set before DBFCreateLL, whose opens go through OpenReplacement.
    t_replacement = file.Fd();
    t_failed = false;
    DBFHandle dbf = DBFCreateLL(path.c_str(), nullptr, &hooks);
    if (!dbf) throw std::runtime_error(path + ": cannot be created");
    // Closes the handle before throwing, so a failed column or record does not leave it open.
    auto fail = [&](const std::string& why) {
        DBFClose(dbf);
        throw std::runtime_error(path + ": " + why);
    };
    for (const Column& c : table.columns)
        if (DBFAddNativeFieldType(dbf, c.name.c_str(), c.type, c.width, c.decimals) < 0)
            fail("cannot add the column " + c.name);
    for (size_t r = 0; r < table.rows.size(); ++r) {
        const int record = static_cast<int>(r);
        // Texts past the last column are never read, and a row with fewer texts gets blanks.
        for (size_t f = 0; f < table.columns.size(); ++f) {
            // Padded to the width here, so that a short text leaves blanks, not old bytes.
            std::string text = f < table.rows[r].texts.size() ? table.rows[r].texts[f] : std::string();
            // With width 5, "ab" becomes "ab   " and "abcdefg" becomes "abcde".
            text.resize(static_cast<size_t>(table.columns[f].width), ' ');
            if (!DBFWriteAttributeDirectly(dbf, record, static_cast<int>(f), text.data()))
                fail("cannot write record " + std::to_string(r));
        }
        if (table.rows[r].deleted && !DBFMarkRecordDeleted(dbf, record, 1))
            fail("cannot mark record " + std::to_string(r) + " deleted");
    }
    DBFClose(dbf);
    // Failed writes and closes are known only through the hooks' flag, so it is read after
    // DBFClose has flushed.
    if (t_failed || !file.Commit(platform::ReplacedMode(path)))
        throw std::runtime_error(path + ": cannot be written");
}

}  // namespace dbfwriter
