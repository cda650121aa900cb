#pragma once
// The folders of the files the program writes, the lock that their writers share, and the notice
// that a file of ours will not be saved.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/fs/private_folder.h"  // MakeFolders

namespace platform {

// An exclusive lock that a writer holds across reading a file, changing it and replacing it,
// so that no process undoes another's change. It is taken on the lock file kFolderLockName in the
// file's folder (folder and lock file made when missing), opened for writing: file systems that
// emulate these locks with record locks (NFS) grant them only on such a file. All files of a
// folder share it, so a holder must not take it again (for the same or another file of that
// folder) before letting it go: that would wait for itself. Only writers take it: the files are
// replaced whole, so a reader sees one whole state of a file without it.
//
// A lock that is busy is not stuck. Every holder counts up a generation kept in the lock file
// when it takes the lock, and writes beside it who it is (its process id, and the machine and
// process namespace it runs in). A waiter waits on while the generation moves, and while the
// holder is a process it can look at that runs: however long its turn takes, a live holder may
// still rename its file over ours. Waiters take turns too: a waiter names itself in the lock file,
// and a taker that finds somebody else waited through the last holder's turn lets that one have
// the lock first (a change that does not wait gives up at once; a waiter stands aside until that
// one took it, or for a short while when it does not come). A lock file of an older version
// (empty) reads as generation 0 with nobody waiting and no holder.
//
// The wait runs out only when the generation stands still for the wait and the holder cannot let
// go: it is stopped by a signal (Ctrl+Z), or it cannot be looked at (on another machine, of an
// older version, or a holder that names nobody: a holder's line is cleared when it lets go) - or
// it is held by a debugger or tracer for ten times the wait, or runs and has not let go for a
// minute (it hangs). Then the lock counts as stuck: that is said once on stderr, and until the
// generation moves, a holder that was stopped or traced runs again, or somebody of this process
// takes the lock, later locks do not wait at all. So a process waits for one stuck holder once:
// the wait (or the minute of a hung one) is not spent again by its later writes or at its end. A
// stuck lock is never a licence to write: the callers keep what they would have written.
//
// A lock file that is there but cannot be used (a symbolic link, a folder, a FIFO, a file this
// user may not write) is said once, and the lock is taken on kSpareLockName beside it instead,
// which every writer that finds the same does; when neither can be used, nothing may be written
// there (Refused). Only where the file system refuses locks altogether (NFS without its lock
// service) do writers go on without one, which is said once too.
class FolderLock {
public:
    // A `wait` of zero tries once and never counts the lock as stuck.
    explicit FolderLock(const std::string& filePath, std::chrono::milliseconds wait = FolderLockWait());
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Held() const { return m_fd >= 0; }
    // Another holder has the lock or the next turn (for a waiting lock: the lock is stuck), or a
    // descriptor could not be had for it for now: what was to be written is kept and tried later.
    bool Busy() const { return m_busy; }
    // No lock file of the folder can be used: nothing may be written there.
    bool Refused() const { return m_refused; }
    // Held, or no lock can be had here at all (a file system that refuses locks, or no folder, in
    // which case the write fails on its own): the writer may go on.
    bool MayWrite() const { return Held() || (!m_busy && !m_refused); }
    // Why the lock was not had, for a person: "process 123 holds it and is stopped", "another
    // process holds it", "its lock file cannot be used", ...
    const std::string& Why() const { return m_why; }

    // How long a lock waits while the generation does not move before it looks whether the
    // holder can let go (a few seconds). A test may change it; zero puts the default back.
    static std::chrono::milliseconds FolderLockWait();
    static void SetFolderLockWait(std::chrono::milliseconds wait);
    // The clock and the pause of the lock's waits, for a test that runs them on a clock of its
    // own; nullptr puts the real ones back.
    using ClockNow = std::chrono::steady_clock::time_point (*)();
    using Pause = void (*)(std::chrono::milliseconds);
    static void SetClockForTest(ClockNow now, Pause pause);

private:
    int m_fd = -1;
    bool m_busy = false;
    bool m_refused = false;
    std::string m_why;
};

inline constexpr const char* kFolderLockName = ".olvane.lock";
// The lock file used where kFolderLockName is there but cannot be used.
inline constexpr const char* kSpareLockName = ".olvane-spare.lock";

// Says, once per file and process, that `path` will not be written this session and why (`what`
// is the kind of file, "settings" or "registry"; `why` follows its name, e.g. "could not be read"):
// one line on stderr at once, and the text kept for TakeUnsavedNotice.
void ReportUnsaved(const std::string& path, const std::string& what, const std::string& why);

// Says that `changes` changes of this session to `path` were not written at its end, and why
// (`why` completes "because ...", e.g. "process 123 holds its lock and is stopped"): one line on
// stderr, and the text kept for TakeUnsavedNotice.
void ReportNotSaved(const std::string& path, const std::string& what, std::size_t changes,
                    const std::string& why);

// Whether a failure with `err` passes (out of descriptors or memory), so that the same step may do
// later, rather than last.
bool PassingFailure(int err);

// How a store file was read: read (a missing file reads as empty); there but not read, which
// lasts (too large, not a regular file, no permission: reported once as above); or not read for
// now (no descriptor or memory to be had: nothing reported, errno set), to be tried again.
enum class StoreRead { Read, Unreadable, NotNow };

// The settings and registry files read and written as WriteFileAtomically and ReadRegularFile do,
// with what cannot be done reported once as above. Reading: out is empty unless the file was
// read. Writing: a symbolic link is never written; a writer that holds the folder's lock
// (`locked`) first removes the temporary files that killed writers left (RemoveStaleReplacements);
// a write that failed for a passing reason (PassingFailure(errno)) is not reported, for the caller
// to try again.
StoreRead ReadStoreFile(const std::string& path, std::size_t maxBytes, std::string& out,
                        const std::string& what);
bool WriteStoreFile(const std::string& path, std::string_view data, const std::string& what, bool locked);

// The texts reported since the last call, one a line (empty when none), for the shell to show a
// person at a moment when no station lock is held.
std::string TakeUnsavedNotice();

}  // namespace platform
