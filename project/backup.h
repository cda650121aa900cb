// Backup files of projects: a project file (or, failing that, its program archive) packed into
// one file NAME.Vx1 and unpacked again. Nothing in the program calls these; they are kept as
// library functions.
//
// The file: a 701-byte header (zero but for BACKUP_ENTRY_MAGIC at 258 and the path of the file it
// was written as from 300), then entries to the end. An entry: tag (2), original length (4),
// position of the entry (4), position of its data (4), compressed length (4), base name (281,
// NUL-terminated), suffix with its dot (281), then the data: a zlib stream for BACKUP_ENTRY_MAGIC,
// the imploded format for OLD_BACKUP_ENTRY_MAGIC. Files of the older form have a 300-byte header
// and 78-byte entries without a tag (compressed length at 14, name at 18, suffix at 27), imploded.
//
// Every result is 1 or 0; the optional reason says in words why a 0 came. Messages and the
// replace question go through the program's message service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "project/compound_file.h"
#include "project/compound_writer.h"
#include "project/object_packer.h"

namespace project {

inline constexpr uint16_t BACKUP_ENTRY_MAGIC = 31113;
inline constexpr uint16_t OLD_BACKUP_ENTRY_MAGIC = 31111;

inline constexpr size_t kBackupHeaderBytes = 701;
inline constexpr size_t kOldBackupHeaderBytes = 300;
inline constexpr size_t kBackupEntryBytes = 580;
inline constexpr size_t kOldBackupEntryBytes = 78;
inline constexpr size_t kBackupNameField = 281;
// No backup is read, and no restored file written, past this size.
inline constexpr size_t kMaxBackupBytes = 256u << 20;
// A restore as a whole writes at most this many times the backup's size (deflate expands at most
// 1032-fold, implode far less), never more than kMaxBackupBytes, and at most this many entries.
inline constexpr uint64_t kRestoreExpansion = 1032;
inline constexpr size_t kMaxRestoreEntries = 64;

// What the backup and restore routines work on: the backup being written (a descriptor) or the
// backup being read (its bytes, read whole, and the position of the next entry).
struct BackupContext {
    int out = -1;
    std::span<const uint8_t> in;
    size_t pos = 0;
    std::string reason;
    // What the rest of a restore may still write: bytes and entries.
    uint64_t restoreBytesLeft = kMaxBackupBytes;
    size_t restoreEntriesLeft = kMaxRestoreEntries;
};

// True when the name part of `path` holds "_BAK" and its first one is followed by exactly three
// digits that end the name (PLANT_BAK001).
bool IsBackupFileName(const std::string& path);
// Deletes the regular files of one directory whose names match the wildcard pattern of `pattern`
// ('*' and '?', letter case ignored); nothing below it. The number deleted.
int DeleteMatchingFiles(const std::string& pattern);

// The "DATABASE" sub-storage of a project file packs description database files. It holds one
// stream, "Entries" (the name is ours), of backup file entries from its first byte on, each with
// its positions counted in that stream. An entry's name field holds the file's base name and its
// suffix field the whole file name (NAME.EXT), since the reader names each file it extracts by
// the suffix field alone.
inline constexpr const char* kStorageDatabase = "DATABASE";
inline constexpr const char* kDatabaseStream = "Entries";

// Packs the regular files `files` (zlib, level 6) into the "DATABASE" sub-storage of `root`,
// replacing what it held. 1; 0 when a file is missing or cannot be packed (`root` unchanged).
int WriteDatabaseStorage(CompoundTree& root, const std::vector<std::string>& files,
                         std::string* reason = nullptr);
// Extracts every entry of the "DATABASE" sub-storage of `root` into the folder of `path`, each
// file named by its entry's suffix field upper-cased and replacing a file of that name without
// asking. 1; 0 when the sub-storage or its stream is missing or an entry cannot be extracted
// (entries before it stay extracted). Bounded as a restore is (kRestoreExpansion, kMaxBackupBytes,
// kMaxRestoreEntries).
int ReadDatabaseStorage(const CompoundStorage& root, const std::string& path, std::string* reason = nullptr);

}  // namespace project
