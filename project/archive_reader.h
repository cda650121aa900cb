// Loading a program archive (.PQZ) into a station: the file is read once into memory and walked
// twice, first to size every table, then to fill them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "image/emu_plc.h"
#include "image/load_failure.h"

namespace project {

using image::CEmuPlc;

inline constexpr uint32_t ARCHIVE_HEADER_SIZE = 20;
// No archive comes near this size; a larger file is refused before it is read.
inline constexpr size_t kMaxArchiveBytes = 64u << 20;

// Causes of a file error, each with its text (string 1075 + cause).
enum FileErrorCause : int {
    FILE_ERROR_NONE = 0,
    FILE_ERROR_GENERIC = 1,
    FILE_ERROR_NOT_FOUND = 2,
    FILE_ERROR_BAD_PATH = 3,
    FILE_ERROR_TOO_MANY_OPEN = 4,
    FILE_ERROR_ACCESS_DENIED = 5,
    FILE_ERROR_INVALID_HANDLE = 6,
    FILE_ERROR_REMOVE_CURRENT_DIR = 7,
    FILE_ERROR_DIRECTORY_FULL = 8,
    FILE_ERROR_BAD_SEEK = 9,
    FILE_ERROR_HARDWARE = 10,
    FILE_ERROR_SHARING = 11,
    FILE_ERROR_LOCK = 12,
    FILE_ERROR_DISK_FULL = 13,
    FILE_ERROR_END_OF_FILE = 14,
};

// The cause of a system error number.
int FileErrorCauseOf(int err);
// The cause's text followed by the file name, cut to 255 bytes without splitting a character.
std::string FormatFileError(int cause, const std::string& name);

// First pass: checks the header and processor, makes the I/O configuration and sizes every data
// and program file. 1, or 0 after its message (and, with `failure`, the message and the offset
// of the failed check there).
int ScanArchive(CEmuPlc& plc, std::span<const uint8_t> file, image::LoadFailure* failure = nullptr);
// Second pass over the same bytes into the allocated tables: identity, I/O and force words, data,
// rung code with its starts, and the compiled record with the image offsets. 1, or 0 after its
// message (and `failure` as for ScanArchive).
int ReadArchive(CEmuPlc& plc, std::span<const uint8_t> file, image::LoadFailure* failure = nullptr);

// Loads the archive at `path` into `plc` (freshly unloaded): 1 loaded, 0 failed. A file that
// cannot be read leaves its FormatFileError text in m_loaderror for the caller to show; every
// other failure shows its own message. With OLVANE_DEBUG=1 every failure also writes its line.
int LoadArchiveFile(CEmuPlc& plc, const std::string& path);
// The same from the bytes of an archive held in memory (tests and the fuzzing entry point);
// `failure` receives why it failed.
int LoadArchiveBytes(CEmuPlc& plc, std::span<const uint8_t> bytes, image::LoadFailure* failure = nullptr);

}  // namespace project
