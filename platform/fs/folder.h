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
// folder) before letting it go: that would wait for itself until the wait runs out. Only writers
// take it: the files are replaced whole, so a reader sees one whole state of a file without it.
//
// A lock that is busy is not stuck. Every holder counts up a generation kept in the lock file
// when it takes the lock, and the wait for other holders is bounded by a time in which the
// generation does not move: while others take their turns, a waiter waits on. Waiters take turns
// too: a waiter names itself in the lock file, and a taker that finds somebody else waited
// through the last holder's turn lets that one have the lock first (a change that does not wait
// gives up at once; a waiter stands aside until that one took it, or for a short while when it
// does not come). A lock file of an older version (empty) reads as generation 0 with nobody
// waiting; holders of older versions count nothing, so a lock they keep taking may be found stuck.
//
// When the wait runs out without the generation moving, the lock counts as stuck (its holder
// stopped or hangs): that is said once on stderr, and until the generation moves or somebody of
// this process takes the lock, later locks do not wait at all. Three outcomes: Held; Busy
// (another holder has it, or has the next turn; for a waiting lock, the lock stuck); neither,
// when no lock can be had there (no folder, no lock file, or a file system that refuses locks) -
// then waiting would not help, and writers go on without it.
class FolderLock {
public:
    // A `wait` of zero tries once and never counts the lock as stuck.
    explicit FolderLock(const std::string& filePath, std::chrono::milliseconds wait = FolderLockWait());
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Held() const { return m_fd >= 0; }
    bool Busy() const { return m_busy; }

    // How long a lock waits while the generation does not move before it counts the lock as stuck
    // (a few seconds). A test may change it; zero puts the default back.
    static std::chrono::milliseconds FolderLockWait();
    static void SetFolderLockWait(std::chrono::milliseconds wait);

private:
    int m_fd = -1;
    bool m_busy = false;
};

inline constexpr const char* kFolderLockName = ".olvane.lock";

// Says, once per file and process, that `path` will not be written this session and why (`what`
// is the kind of file, "settings" or "registry"; `why` follows its name, e.g. "could not be read"):
// one line on stderr at once, and the text kept for TakeUnsavedNotice.
void ReportUnsaved(const std::string& path, const std::string& what, const std::string& why);

// The settings and registry files read and written as WriteFileAtomically and ReadRegularFile do,
// with what cannot be done reported once as above. Reading: a missing file reads as empty; false
// (out empty) when the file is there but was not read. Writing: a symbolic link is never written;
// a writer that holds the folder's lock (`locked`) first removes the temporary files that killed
// writers left (RemoveStaleReplacements).
bool ReadStoreFile(const std::string& path, std::size_t maxBytes, std::string& out, const std::string& what);
bool WriteStoreFile(const std::string& path, std::string_view data, const std::string& what, bool locked);

// The texts reported since the last call, one a line (empty when none), for the shell to show a
// person at a moment when no station lock is held.
std::string TakeUnsavedNotice();

}  // namespace platform
