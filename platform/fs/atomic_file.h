#pragma once
// Files the program writes (settings, registry store, backups) are replaced whole: the new text goes to a
// unique temporary file in the same folder, opened so that it cannot follow a planted link, is flushed to
// disk, and is renamed over the old file. A reader therefore sees the old file or the new one, never half.
#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Writes data to path atomically. The folder must exist. The old file's permission bits are kept; a new
// file gets 0600. A path that names a symbolic link or anything but a regular file is refused, so the
// write can never reach a file outside the folder. Returns false (errno set, nothing changed) on failure.
bool WriteFileAtomically(const std::string& path, std::string_view data);

// The file behind WriteFileAtomically, for a writer that writes piece by piece: the temporary file
// PATH.XXXXXX is made with O_CREAT|O_EXCL (so no link planted at that name is followed) and renamed over
// `path` by Commit. Without Commit, or when it fails, the temporary file is removed and `path` is left
// as it was. What stands at `path` is not looked at: a symbolic link there is replaced, never written
// through.
class ReplacementFile {
public:
    explicit ReplacementFile(const std::string& path);
    ~ReplacementFile() { Discard(); }
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    bool Ok() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    const std::string& TempPath() const { return m_temp; }
    // Gives the file `mode`, flushes it to disk and renames it over the path. False (errno set) on failure.
    bool Commit(mode_t mode);
    void Discard();

private:
    std::string m_path, m_temp;
    int m_fd = -1;
};

// The folder of the file at `path`: "." for a bare name, "/" for a name at the root.
std::string FolderOfFile(const std::string& path);

// Removes what replacement files of `path` were left with when their writers were killed: files
// named PATH.XXXXXX (six letters or digits, as ReplacementFile names them), regular, of this user
// and unchanged for a minute. Only for a caller that holds the lock that every writer of `path`
// holds while its temporary file exists; the minute spares a writer that went on without it.
void RemoveStaleReplacements(const std::string& path);

// The permission bits a file replacing `path` keeps: those of the regular file there, else 0600.
mode_t ReplacedMode(const std::string& path);

// Makes a write past the file-size limit (ulimit -f) fail with EFBIG, as any failed write does,
// instead of ending the process at once: the writer's failure path removes its temporary file and
// says so, and the old file stays as it was. For a program's main, before it writes anything.
inline void FailWritesPastTheSizeLimit() { std::signal(SIGXFSZ, SIG_IGN); }

// Writes all n bytes to fd, again after an interruption. False (errno set) on failure.
bool WriteAll(int fd, const void* data, std::size_t n);

// A private scratch file: in memory only, reachable by no name, gone when its descriptor is closed.
// The descriptor (close-on-exec), or -1 (errno set).
int OpenScratchFile();

// Reads from fd until its end or `max` bytes, again after an interruption, into `out`. False
// (errno set, out holding what was read) when a read failed.
bool ReadUpTo(int fd, std::size_t max, std::string& out);

// Reads a whole regular file of at most maxBytes. A missing file gives false with errno ENOENT; a
// file that is not regular (a FIFO, a device, a folder) or is larger gives false with errno EINVAL or
// EFBIG, without blocking on it.
bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& out);

}  // namespace platform
