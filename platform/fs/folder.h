#pragma once
// The folders of the files the program writes, the lock that their writers share, and the notice
// that a file of ours will not be saved.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Makes every missing folder of `dir` (new ones 0700); false when `dir` is no folder afterwards.
bool MakeFolders(const std::string& dir);

// An exclusive lock that a writer holds across reading a file, changing it and replacing it,
// so that no process undoes another's change. It is taken on the file's folder (made when
// missing): that stays the same inode when the file is replaced by a rename, and no lock file is
// left behind. All files of a folder share it, so a holder must not take it again (for the same or
// another file of that folder) before letting it go: that would wait for itself.
class FolderLock {
public:
    explicit FolderLock(const std::string& filePath);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Says, once per file and process, that `path` will not be written this session and why (`what`
// is the kind of file, "settings" or "registry"; `why` follows its name, e.g. "could not be read"):
// one line on stderr at once, and the text kept for TakeUnsavedNotice.
void ReportUnsaved(const std::string& path, const std::string& what, const std::string& why);

// The settings and registry files read and written as WriteFileAtomically and ReadRegularFile do,
// with what cannot be done reported once as above. Reading: a missing file reads as empty; false
// (out empty) when the file is there but was not read. Writing: a symbolic link is never written.
bool ReadStoreFile(const std::string& path, std::size_t maxBytes, std::string& out, const std::string& what);
bool WriteStoreFile(const std::string& path, std::string_view data, const std::string& what);

// The texts reported since the last call, one a line (empty when none), for the shell to show a
// person at a moment when no station lock is held.
std::string TakeUnsavedNotice();

}  // namespace platform
