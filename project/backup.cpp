/*
 * Packs a project's file into one backup file and unpacks backups again, and does the same for the
 * entries of a project's DATABASE sub-storage. Writing goes through AddFileEntry. It appends an
 * entry header with its compressed length left zero, streams the zlib data after it, then patches
 * the length in place, so an entry's positions are absolute offsets in whatever descriptor it
 * writes to. Reading takes the whole input as bytes and walks the entries from the end of the
 * header. ParseEntry reads each entry in either form, and Decompress expands it under a budget of
 * bytes and entries shared by the whole walk. Each output file is built in a ReplacementFile and
 * committed only after it is fully written.
 */
#include "project/backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "image/emu_plc.h"
#include "platform/fs/atomic_file.h"
#include "platform/path/split_path.h"
#include "platform/strings/ascii.h"
#include "platform/strings/string_table.h"
#include "platform/ui/ui_services.h"
#include "project/byte_reader.h"
#include "project/explode.h"
#include "project/file_compressor.h"

namespace project {

using image::GetMainWindow;
using image::ResolvePathNoCase;
using image::ShowMessage;
using platform::ToUpperAscii;

namespace {

constexpr const char* kReplaceQuestion = "%s\r\nThis file already exists.\r\n\nReplace existing File?\r\n";
constexpr const char* kCompressFailed = "Problem compressing file for backup";
constexpr const char* kDecompressFailed = "Problem decompressing file for restoration";
constexpr const char* kBackupExtension = "Vx1";
// Restore reads the two bytes at this offset to tell the 701-byte header from the 300-byte older
// one.
constexpr size_t kMagicAt = 258;
// The temp path is copied only when shorter than 400 bytes, so it ends by byte 699 and byte 700 of
// the 701-byte header stays zero after it.
constexpr size_t kTempPathAt = 300;
constexpr size_t kTempPathChars = 400;

// The buffer holds the whole text, since the path replaces the two-character %s. True only for a
// yes answer.
bool AskReplace(const std::string& path) {
    std::vector<char> text(path.size() + std::strlen(kReplaceQuestion) + 1);
    std::snprintf(text.data(), text.size(), kReplaceQuestion, path.c_str());
    return platform::Ui().MessageBox(GetMainWindow(), text.data(),
                                     platform::LoadString(platform::IDS_APP_NAME),
                                     platform::MB_YESNO | platform::MB_KEEPDATA) == platform::IDYES;
}

// An empty folder yields the bare name. A folder already ending in '/' gets no second one: "a/"
// and "b" give "a/b".
std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The file a name stands for in its folder, in whatever letter case it has there; empty when there
// is none. A symbolic link counts as the entry itself, never as what it points at.
std::string ExistingEntry(const std::string& path) {
    const std::string found = ResolvePathNoCase(path);
    struct stat st {};
    return ::lstat(found.c_str(), &st) == 0 ? found : std::string();
}

// Feeds a descriptor to the compressor. Length is the size taken from fstat before compressing.
// Read retries when a signal interrupts it, and any other read error yields 0, the same count end
// of file gives.
class FdInput : public ICompressorInput {
public:
    FdInput(int fd, uint32_t length) : m_fd(fd), m_length(length) {}
    uint32_t Length() override { return m_length; }
    uint32_t Read(uint8_t* buf, uint32_t n) override {
        for (;;) {
            const ssize_t r = ::read(m_fd, buf, n);
            if (r < 0 && errno == EINTR) continue;
            return r < 0 ? 0 : static_cast<uint32_t>(r);
        }
    }

private:
    int m_fd;
    uint32_t m_length;
};

// Accepts writes only while the running total stays within m_limit. AddFileEntry reads `written`
// afterwards as the entry's compressed length.
class FdOutput : public ICompressorOutput {
public:
    explicit FdOutput(int fd, uint64_t limit) : m_fd(fd), m_limit(limit) {}
    bool Write(const uint8_t* buf, uint32_t n) override {
        // `written` is 64-bit, so adding a 32-bit count cannot wrap.
        if (written + n > m_limit) return false;
        if (!platform::WriteAll(m_fd, buf, n)) return false;
        written += n;
        return true;
    }
    uint64_t written = 0;

private:
    int m_fd;
    uint64_t m_limit;
};

// The text of a NUL-terminated field; false when the field holds no NUL.
bool FieldText(std::span<const uint8_t> field, std::string& out) {
    // The search stays inside the field, so a field without a NUL is refused rather than read
    // past.
    const auto* end = static_cast<const uint8_t*>(std::memchr(field.data(), 0, field.size()));
    if (!end) return false;
    out.assign(reinterpret_cast<const char*>(field.data()), static_cast<size_t>(end - field.data()));
    return true;
}

// A name from a backup may only name a file directly in the destination folder.
bool SafeNamePart(const std::string& s) {
    // Any "..", even inside a name such as "a..b", is refused, as are both slash kinds and control
    // characters. "../x" fails at the first check.
    if (s.find("..") != std::string::npos) return false;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

// One entry header of either form, read where it stands.
struct Entry {
    bool zlib = false;
    // Offset of the entry's first data byte in the whole buffer being walked.
    size_t dataAt = 0;
    // Byte count of the entry's packed data, read from offset 14 in both forms.
    uint32_t compressed = 0;
    std::string name, suffix;
};

// Reads the 78-byte older form first, because that is all an older file is sure to hold. When its
// first two bytes match either tag, it reads 580 bytes again from the same position. Older form:
// name at 18, 9 bytes wide (ending at 27), suffix 51 bytes wide. Newer form: name at 18 and suffix
// at 299, each 281 wide, so 18+281+281 = 580.
bool ParseEntry(std::span<const uint8_t> file, size_t pos, Entry& e, std::string& why) {
    project::ByteReader in(file);
    std::span<const uint8_t> head;
    if (!in.Skip(pos) || !in.Take(kOldBackupEntryBytes, head)) {
        why = "entry header cut short";
        return false;
    }
    const uint16_t tag = project::LoadU16(head.data());
    size_t fields = 0, nameBytes = 9, suffixAt = 27, suffixBytes = kOldBackupEntryBytes - 27;
    if (tag == BACKUP_ENTRY_MAGIC || tag == OLD_BACKUP_ENTRY_MAGIC) {
        in = project::ByteReader(file);
        in.Skip(pos);
        if (!in.Take(kBackupEntryBytes, head)) {
            why = "entry header cut short";
            return false;
        }
        e.zlib = tag == BACKUP_ENTRY_MAGIC;
        nameBytes = kBackupNameField;
        suffixAt = 18 + kBackupNameField;
        suffixBytes = kBackupNameField;
    }
    fields = 18;
    e.compressed = project::LoadU32(head.data() + 14);
    e.dataAt = pos + head.size();
    // The header Take succeeded, so dataAt is at most file.size() and this subtraction cannot
    // wrap.
    if (e.compressed > file.size() - e.dataAt) {
        why = "entry data past the end of the backup";
        return false;
    }
    if (!FieldText(head.subspan(fields, nameBytes), e.name) ||
        !FieldText(head.subspan(suffixAt, suffixBytes), e.suffix)) {
        why = "entry name without its end";
        return false;
    }
    // The suffix may be empty, but the name may not. Together they may not be just ".".
    if (e.name.empty() || e.name + e.suffix == "." || !SafeNamePart(e.name) || !SafeNamePart(e.suffix)) {
        why = "entry name that leaves the destination folder";
        return false;
    }
    return true;
}

// Expands an entry into fd, writing at most `limit` bytes; `written` gets the count.
bool Decompress(const Entry& e, std::span<const uint8_t> data, int fd, uint64_t limit, uint64_t& written) {
    // A zlib entry streams into fd and stops at `limit`. An imploded entry is expanded in memory
    // up to `limit` first, then written whole.
    if (e.zlib) {
        MemoryCompressorInput in(data.data(), static_cast<uint32_t>(data.size()));
        FdOutput out(fd, limit);
        const bool ok = DecompressFile(in, out) == 0;
        // Set even on failure to what reached fd. The callers subtract it only after success.
        written = out.written;
        return ok;
    }
    std::vector<uint8_t> plain;
    if (project::Explode(data, plain, static_cast<size_t>(limit)) != project::ExplodeStatus::Ok) return false;
    written = plain.size();
    return platform::WriteAll(fd, plain.data(), plain.size());
}

void SetReason(std::string* reason, const std::string& text) {
    if (reason) *reason = text;
}

}  // namespace

// Returns 1 with found = 0 when the file cannot be opened or is not a regular file, so a missing
// file is no error. 0 comes only from limits or a failed write. O_NONBLOCK keeps the open from
// waiting on a FIFO, and fstat then refuses it.
int CObjectPacker::AddFileEntry(BackupContext& context, const std::string& pathNoExtension,
                                const std::string& suffix, int& found) {
    found = 0;
    const std::string path = ResolvePathNoCase(pathNoExtension + suffix);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return 1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return 1;
    }
    found = 1;
    std::string name;
    platform::SplitPath(pathNoExtension + suffix, nullptr, nullptr, &name, nullptr);
    // The header goes at the current output offset, and its stored positions are counted from the
    // output's start.
    const off_t at = ::lseek(context.out, 0, SEEK_CUR);
    // The name and suffix need room for their NUL inside the 281-byte fields. The size and the
    // data's position must fit 32 bits.
    if (name.size() >= kBackupNameField || suffix.size() >= kBackupNameField || st.st_size > UINT32_MAX ||
        at < 0 || static_cast<uint64_t>(at) + kBackupEntryBytes > UINT32_MAX) {
        context.reason = "name, suffix or file too long for an entry";
        ::close(fd);
        return 0;
    }
    // Zero-filled, so both text fields end in NUL and the compressed length reads 0 until it is
    // patched.
    uint8_t header[kBackupEntryBytes] = {};
    project::StoreU16(header, BACKUP_ENTRY_MAGIC);
    project::StoreU32(header + 2, static_cast<uint32_t>(st.st_size));
    project::StoreU32(header + 6, static_cast<uint32_t>(at));
    project::StoreU32(header + 10, static_cast<uint32_t>(at + kBackupEntryBytes));
    std::memcpy(header + 18, name.data(), name.size());
    std::memcpy(header + 18 + kBackupNameField, suffix.data(), suffix.size());
    bool ok = platform::WriteAll(context.out, header, sizeof header);
    FdInput in(fd, static_cast<uint32_t>(st.st_size));
    // Keeps the data's end within 32-bit offsets. An entry at 701 may write UINT32_MAX − 701 − 580
    // bytes.
    FdOutput out(context.out, UINT32_MAX - static_cast<uint64_t>(at) - kBackupEntryBytes);
    ok = ok && CompressFile(in, out) == 0;
    ::close(fd);
    if (!ok) {
        ShowMessage(kCompressFailed);
        context.reason = kCompressFailed;
        return 0;
    }
    // The compressed length is known only after compressing. The header is rewritten where it
    // stands, and the offset is put back at the end for the next entry.
    project::StoreU32(header + 14, static_cast<uint32_t>(out.written));
    if (::pwrite(context.out, header, sizeof header, at) != static_cast<ssize_t>(sizeof header) ||
        ::lseek(context.out, 0, SEEK_END) < 0) {
        context.reason = "entry header not written";
        return 0;
    }
    return 1;
}

// The backup is NAME.Vx1 in `destination`, with NAME upper-cased. An existing backup stays
// untouched unless the user agrees and the new file commits.
int CObjectPacker::Backup(const std::string& projectPath, const std::string& destination,
                          std::string* reason) {
    if (projectPath.empty()) {
        SetReason(reason, "no project path");
        return 0;
    }
    std::string drive, dir, name, ext;
    platform::SplitPath(projectPath, &drive, &dir, &name, &ext);
    const std::string stem = drive + dir + name;
    // "plant.kwd" gives "PLANT.Vx1".
    const std::string fileName = ToUpperAscii(name) + "." + kBackupExtension;
    std::string target = Join(destination, fileName);
    const std::string existing = ExistingEntry(target);
    if (!existing.empty()) {
        if (!AskReplace(existing)) {
            SetReason(reason, "the existing backup was kept");
            return 0;
        }
        // Writing to the name as found keeps the replacement on the same file rather than beside
        // it in another letter case.
        target = existing;
    }
    platform::ReplacementFile tmp(target);
    if (!tmp.Ok()) {
        ShowMessage("Could not create backup file " + target);
        SetReason(reason, "temporary file not created");
        return 0;
    }
    uint8_t header[kBackupHeaderBytes] = {};
    project::StoreU16(header + kMagicAt, BACKUP_ENTRY_MAGIC);
    if (tmp.TempPath().size() < kTempPathChars)
        std::memcpy(header + kTempPathAt, tmp.TempPath().data(), tmp.TempPath().size());
    if (!platform::WriteAll(tmp.Fd(), header, sizeof header)) {
        SetReason(reason, "backup header not written");
        return 0;
    }
    BackupContext context;
    context.out = tmp.Fd();
    int found = 0;
    // A .PQZ project packs only its archive. Otherwise .KWD is tried first, and .PQZ only when no
    // .KWD was found, so a finished backup holds exactly one entry.
    const bool archive = ToUpperAscii(ext) == "PQZ";
    if (!archive && !AddFileEntry(context, stem, ".KWD", found)) {
        SetReason(reason, context.reason);
        return 0;
    }
    if ((archive || !found) && !AddFileEntry(context, stem, ".PQZ", found)) {
        SetReason(reason, context.reason);
        return 0;
    }
    // Both calls returned 1 without finding a regular file.
    if (!found) {
        ShowMessage(archive ? "Could not find " + stem + ".PQZ for backup"
                            : "Could not find " + stem + ".KWD or " + stem + ".PQZ for backup");
        SetReason(reason, "no project file found");
        return 0;
    }
    if (!tmp.Commit(platform::ReplacedMode(existing))) {
        ShowMessage("Could not create backup file " + target);
        SetReason(reason, "backup file not renamed into place");
        return 0;
    }
    return 1;
}

// Parses the entry at context.pos and spends one of the entry budget. It writes the file, named by
// name plus upper-cased suffix, into `destination` through a temp file, asking before a replace.
// Then it moves pos past the data. The caller's loop repeats this until the bytes end.
int CObjectPacker::RestoreFileEntry(BackupContext& context, const std::string& destination,
                                    std::string& projectPath) {
    Entry e;
    if (!ParseEntry(context.in, context.pos, e, context.reason)) {
        ShowMessage(kDecompressFailed);
        return 0;
    }
    // Checked after parsing, so the 65th entry fails even when it is well formed.
    if (context.restoreEntriesLeft == 0) {
        ShowMessage(kDecompressFailed);
        context.reason = "more entries than a backup holds";
        return 0;
    }
    --context.restoreEntriesLeft;
    e.suffix = ToUpperAscii(e.suffix);
    std::string target = Join(destination, e.name + e.suffix);
    const std::string existing = ExistingEntry(target);
    if (!existing.empty()) {
        if (!AskReplace(existing)) {
            context.reason = "the existing file was kept";
            return 0;
        }
        target = existing;
    }
    platform::ReplacementFile tmp(target);
    if (!tmp.Ok()) {
        ShowMessage("Could not open " + target + " file for restore");
        context.reason = "temporary file not created";
        return 0;
    }
    uint64_t written = 0;
    // No file exceeds kMaxBackupBytes or what is left of the restore's total.
    const uint64_t limit = std::min<uint64_t>(kMaxBackupBytes, context.restoreBytesLeft);
    if (!Decompress(e, context.in.subspan(e.dataAt, e.compressed), tmp.Fd(), limit, written)) {
        ShowMessage(kDecompressFailed);
        context.reason = kDecompressFailed;
        return 0;
    }
    // `written` is at most `limit`, which is at most restoreBytesLeft, so this cannot wrap.
    context.restoreBytesLeft -= written;
    if (!tmp.Commit(platform::ReplacedMode(existing))) {
        ShowMessage("Could not open " + target + " file for restore");
        context.reason = "restored file not renamed into place";
        return 0;
    }
    std::string projectExt;
    platform::SplitPath(projectPath, nullptr, nullptr, nullptr, &projectExt);
    // A .KWD entry always becomes the project path. A .PQZ entry does so only while projectPath is
    // not a .KWD. With entries .PQZ then .KWD, the second replaces the first; with .KWD then .PQZ,
    // the .KWD stays.
    if (e.suffix == ".KWD" || (e.suffix == ".PQZ" && ToUpperAscii(projectExt) != "KWD")) projectPath = target;
    // dataAt lies at least 78 bytes past pos, so every entry moves the walk forward.
    context.pos = e.dataAt + e.compressed;
    return 1;
}

// A path without an extension gets ".Vx1". The whole backup is read into memory, up to
// kMaxBackupBytes.
int CObjectPacker::Restore(const std::string& backupPath, const std::string& destination,
                           std::string& projectPath, std::string* reason) {
    if (backupPath.empty()) {
        SetReason(reason, "no backup path");
        return 0;
    }
    std::string ext;
    platform::SplitPath(backupPath, nullptr, nullptr, nullptr, &ext);
    const std::string path = ext.empty() ? backupPath + "." + kBackupExtension : backupPath;
    std::string bytes;
    if (!platform::ReadRegularFile(path, kMaxBackupBytes, bytes)) {
        ShowMessage("Could not open backup file");
        SetReason(reason, "backup file not read");
        return 0;
    }
    BackupContext context;
    context.in = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    size_t header = kOldBackupHeaderBytes;
    // A file too short to hold the magic is taken as the 300-byte older form.
    if (bytes.size() >= kMagicAt + 2) {
        const uint16_t magic = project::LoadU16(context.in.data() + kMagicAt);
        if (magic == BACKUP_ENTRY_MAGIC || magic == OLD_BACKUP_ENTRY_MAGIC) header = kBackupHeaderBytes;
    }
    if (bytes.size() < header) {
        ShowMessage(kDecompressFailed);
        SetReason(reason, "backup header cut short");
        return 0;
    }
    // Each entry starts where the one before ended and takes at least its header, so the walk
    // always moves forward and ends.
    context.pos = header;
    // A 100 KiB backup may write about 103 MiB in all. A 1 MiB backup would allow 1032 MiB and is
    // held to 256 MiB.
    context.restoreBytesLeft = std::min<uint64_t>(kMaxBackupBytes, kRestoreExpansion * bytes.size());
    context.restoreEntriesLeft = kMaxRestoreEntries;
    // A file holding only its header restores nothing and returns 1. A failed entry leaves the
    // files already restored in place.
    while (context.pos < bytes.size()) {
        if (!RestoreFileEntry(context, destination, projectPath)) {
            SetReason(reason, context.reason);
            return 0;
        }
    }
    return 1;
}

bool IsBackupFileName(const std::string& path) {
    std::string name;
    platform::SplitPath(path, nullptr, nullptr, &name, nullptr);
    const size_t at = name.find("_BAK");
    if (at == std::string::npos) return false;
    // Only the text after the first "_BAK" counts: "A_BAK001_BAK002" leaves "001_BAK002", ten
    // characters, so it is false.
    const std::string rest = name.substr(at + 4);
    if (rest.size() != 3) return false;
    for (char c : rest)
        if (!platform::IsAsciiDigit(c)) return false;
    return true;
}

int DeleteMatchingFiles(const std::string& pattern) {
    std::string drive, dir, name, ext;
    platform::SplitPath(pattern, &drive, &dir, &name, &ext);
    const std::string folder = drive + dir;
    // "*.kwd" splits into "*" and "kwd" and is joined back for matching.
    const std::string match = ext.empty() ? name : name + "." + ext;
    // No folder part means the current directory. Paths then stay relative, since the folder is
    // empty. A folder that cannot be opened gives 0, the same as no match.
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return 0;
    int deleted = 0;
    while (const dirent* entry = ::readdir(d)) {
        if (::fnmatch(match.c_str(), entry->d_name, FNM_CASEFOLD) != 0) continue;
        const std::string path = folder + entry->d_name;
        struct stat st {};
        // lstat keeps symbolic links, directories and other non-regular entries out of deletion.
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0) ++deleted;
    }
    ::closedir(d);
    return deleted;
}

// ---------------------------------------------------------------- "DATABASE" sub-storage

int WriteDatabaseStorage(CompoundTree& root, const std::vector<std::string>& files, std::string* reason) {
    // The entries are written as a backup's are, into a file that lives in memory only.
    const int fd = platform::OpenScratchFile();
    // The scratch file starts empty, so each entry's positions count from the stream's first byte:
    // the first header is at 0 and its data at 580.
    if (fd < 0) {
        SetReason(reason, "no room for the entries");
        return 0;
    }
    BackupContext context;
    context.out = fd;
    for (const std::string& file : files) {
        std::string drive, dir, name, ext;
        platform::SplitPath(file, &drive, &dir, &name, &ext);
        int found = 0;
        // Passing the folder as the path and the whole file name as the suffix puts the base name
        // in the name field and NAME.EXT in the suffix field.
        const std::string fileName = ext.empty() ? name : name + "." + ext;
        if (!CObjectPacker::AddFileEntry(context, drive + dir, fileName, found) || !found) {
            // found = 0 means the file was missing or not regular; otherwise AddFileEntry set the
            // reason. The scratch descriptor is closed on every way out.
            SetReason(reason, found ? context.reason : "no file " + file);
            ::close(fd);
            return 0;
        }
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    // An empty list of files gives size 0. The zero-byte read then matches it, and the storage
    // gets an empty stream.
    std::vector<uint8_t> stream(size > 0 ? static_cast<size_t>(size) : 0);
    const bool read = size >= 0 && ::pread(fd, stream.data(), stream.size(), 0) == static_cast<ssize_t>(size);
    ::close(fd);
    if (!read) {
        SetReason(reason, "entries not read back");
        return 0;
    }
    // Built apart and moved in only once every file is packed.
    CompoundTree storage;
    storage.streams[kDatabaseStream] = std::move(stream);
    root.storages[kStorageDatabase] = std::move(storage);
    return 1;
}

int ReadDatabaseStorage(const CompoundStorage& root, const std::string& path, std::string* reason) {
    auto storage = root.OpenStorage(kStorageDatabase);
    std::vector<uint8_t> stream;
    if (!storage || storage->ReadStream(kDatabaseStream, kMaxBackupBytes, stream) != StreamStatus::Ok) {
        SetReason(reason, "no database entries");
        return 0;
    }
    std::string drive, dir;
    platform::SplitPath(path, &drive, &dir, nullptr, nullptr);
    const std::string folder = drive + dir;
    // Bounded as a restore is: the stream can be as large as a backup.
    uint64_t bytesLeft = std::min<uint64_t>(kMaxBackupBytes, kRestoreExpansion * stream.size());
    size_t entriesLeft = kMaxRestoreEntries;
    // Each entry starts where the one before ended and takes at least its header.
    for (size_t pos = 0; pos < stream.size();) {
        Entry e;
        std::string why;
        if (!ParseEntry(stream, pos, e, why)) {
            SetReason(reason, why);
            return 0;
        }
        // Post-decrement: 64 entries pass and the 65th fails.
        if (entriesLeft-- == 0) {
            SetReason(reason, "more entries than a backup holds");
            return 0;
        }
        // The name field is not used here; the suffix field alone names the file.
        const std::string fileName = ToUpperAscii(e.suffix);
        // ParseEntry checks only name plus suffix, so a suffix that is empty or just "." is
        // refused here.
        if (fileName.empty() || fileName == ".") {
            SetReason(reason, "entry without a file name");
            return 0;
        }
        const std::string existing = ExistingEntry(Join(folder, fileName));
        // An existing file is replaced in its own letter case, without asking.
        const std::string target = existing.empty() ? Join(folder, fileName) : existing;
        platform::ReplacementFile tmp(target);
        uint64_t written = 0;
        if (!tmp.Ok() || !Decompress(e, std::span<const uint8_t>(stream).subspan(e.dataAt, e.compressed),
                                     tmp.Fd(), bytesLeft, written)) {
            ShowMessage(kDecompressFailed);
            SetReason(reason, kDecompressFailed);
            return 0;
        }
        bytesLeft -= written;
        if (!tmp.Commit(platform::ReplacedMode(existing))) {
            SetReason(reason, "extracted file not renamed into place");
            return 0;
        }
        pos = e.dataAt + e.compressed;
    }
    return 1;
}

}  // namespace project
