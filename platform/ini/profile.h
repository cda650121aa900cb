// Private-profile ("INI") settings store with the semantics the program's settings code expects.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/fs/folder.h"  // StoreRead

namespace platform {

// One settings file of [Section] headers and key=value lines.
//
// Contract: section and key names are compared without regard to ASCII case and are
// stored without escaping, so a key may be a full path holding '\', ':', '(' and ')'.
// Keys and values are trimmed of blanks and tabs on both sides; a value enclosed in one
// pair of double quotes loses them on reading. Reading takes a buffer size in the
// caller's characters: the text returned is at most size - 1 characters long (size 0
// returns nothing). A missing section or key gives the default. A change is seen by the
// store's reads at once; when it reaches the file is the store's (FileProfile: at once, or
// kept while another process holds the file's lock). Writing no value (std::nullopt) deletes
// the key, and deleting the last key leaves the empty section. Names or values holding a line break, and keys
// holding '=' or starting with ';' or '[', cannot be stored: the write is refused and
// returns false. Lines the store does not understand are kept as they are.
// Not thread-safe: callers serialise access (the program uses it from the UI thread). Writing
// never waits for another process.
class IProfile {
public:
    virtual ~IProfile() = default;

    // The value of `key` in `section`, cut to `size` - 1 characters, or `def` (cut the same way).
    virtual std::string GetString(std::string_view section, std::string_view key, std::string_view def,
                                  std::size_t size) = 0;
    // Writes `value` (or deletes the key when it is nullopt); false when the write was refused
    // or the file could not be written.
    virtual bool WriteString(std::string_view section, std::string_view key,
                             std::optional<std::string_view> value) = 0;
    // Deletes a whole section; false when the file could not be written.
    virtual bool DeleteSection(std::string_view section) = 0;
    // The key names of `section` in file order. Only names that fit whole into a list of
    // NUL-terminated names of at most `size` characters (plus the final NUL) are returned.
    virtual std::vector<std::string> GetKeyNames(std::string_view section, std::size_t size) = 0;
    // The section names in file order.
    virtual std::vector<std::string> GetSectionNames() = 0;

    // Reads an integer: `def` when the key is missing; else the leading decimal number of the
    // value (blanks and a sign allowed), 0 when the value does not start with one.
    int GetInt(std::string_view section, std::string_view key, int def);
};

// Parsed content of a profile; both the file store and the in-memory store keep one of these.
class ProfileDocument {
public:
    void Parse(std::string_view text);
    std::string Serialize() const;

    // Whether `key` is stored as it is and reads back the same: not empty, no line break or '=',
    // not starting with ';' or '[', no blank or tab at either end.
    static bool KeepsKey(std::string_view key);

    std::optional<std::string> Find(std::string_view section, std::string_view key) const;
    // Returns false when the name or value cannot be stored (see IProfile).
    bool Set(std::string_view section, std::string_view key, std::optional<std::string_view> value);
    void RemoveSection(std::string_view section);
    std::vector<std::string> Keys(std::string_view section) const;
    std::vector<std::string> Sections() const;

private:
    struct Line {
        std::string raw;  // kept verbatim for lines that are not key=value pairs
        std::string key;  // empty for verbatim lines
        std::string value;
        bool isPair = false;
    };
    struct Section {
        std::string name;  // empty name = lines before the first header
        bool hasHeader = false;
        std::vector<Line> lines;
    };
    Section* FindSection(std::string_view name);
    const Section* FindSection(std::string_view name) const;
    std::vector<Section> m_sections;
};

// Shared reading rules of both stores.
class ProfileBase : public IProfile {
public:
    std::string GetString(std::string_view section, std::string_view key, std::string_view def,
                          std::size_t size) override;
    bool WriteString(std::string_view section, std::string_view key,
                     std::optional<std::string_view> value) override;
    bool DeleteSection(std::string_view section) override;
    std::vector<std::string> GetKeyNames(std::string_view section, std::size_t size) override;
    std::vector<std::string> GetSectionNames() override;

protected:
    // One change of a document; false when it was refused (nothing changed). It owns what it
    // needs, so that it can be applied again later.
    using Edit = std::function<bool(ProfileDocument&)>;
    // Brings m_doc up to date before a read.
    virtual void Refresh() {}
    // Applies `edit` to the current document and stores it.
    virtual bool Change(const Edit& edit) { return edit(m_doc); }
    ProfileDocument m_doc;
};

// The real store: one file on disk, re-read before every operation; reading takes no lock (the
// file is replaced whole). Every change reads the file, changes the one key and replaces the file
// (through a temporary file and a rename, so a crash never leaves half a file) under the folder's
// lock (platform/fs/folder.h), so writers in other processes lose nothing.
//
// A change never waits for that lock: the UI thread scans stations and answers DDE, and a writer
// in another process may have stopped while holding it. While the lock is taken elsewhere, or
// another process waits for its turn at it, or the file cannot be read for want of a descriptor, a
// change is kept in memory (reads of this store see it, and it returns true) and a thread of the
// store (its writer thread, started with the first kept change) writes the kept changes, in their
// order and in one replacement, when its turn at the lock comes. When the store ends, what is still
// kept is written: the end waits for its turn as FolderLock does (on while other holders take
// their turns, and while the holder runs, however long its turn) and, when the lock is stuck (its
// holder stopped), says what it did not write and leaves the file as the holder will write it. The
// file is never replaced without the lock while another process holds it: only where no lock can
// be had at all (a file system that refuses locks) are changes written without one.
//
// A file that exists but cannot be read (too large, not a regular file, no permission) is never
// written over: the session runs on defaults and its own changes, held in memory, and says so once
// (platform/fs/folder.h). A file that cannot be written (a symbolic link, a folder that cannot be
// made) says so once too, and the session keeps its changes in memory.
class FileProfile : public ProfileBase {
public:
    explicit FileProfile(std::string path);
    ~FileProfile() override;
    const std::string& Path() const { return m_path; }

protected:
    void Refresh() override;
    bool Change(const Edit& edit) override;

private:
    static constexpr std::size_t kMaxProfileBytes = 1u << 20;
    StoreRead RefreshHeld();
    // Under m_mutex: the file as it reads now into `doc`, with the kept changes applied (doc as it
    // was when the file was not read).
    StoreRead ReadWithKept(ProfileDocument& doc);
    // Under m_mutex: writes the file as read now with the kept changes applied; the changes stay
    // kept when it was not read or not written (a write that failed is said). Store writes `doc`,
    // which holds them already.
    StoreRead WriteKept(bool locked);
    bool Store(const ProfileDocument& doc, bool locked);
    void WriteWhenFree();
    std::string m_path;
    bool m_unread = false;     // the file is there but was not read: m_doc is the session's own
    std::mutex m_mutex;        // guards what the writer thread shares: the three below
    std::vector<Edit> m_kept;  // changes not yet in the file, oldest first
    bool m_waitForLock = false;
    bool m_stop = false;
    std::condition_variable m_wake;
    std::thread m_writer;
};

// In-memory store for tests.
class MemoryProfile : public ProfileBase {
public:
    MemoryProfile() = default;
    explicit MemoryProfile(std::string_view text) { m_doc.Parse(text); }
    std::string Text() const { return m_doc.Serialize(); }
};

// "CORBANE.INI" in the settings folder (platform/fs/private_folder.h: $OLVANE_CONFIG_DIR, else
// $XDG_CONFIG_HOME/olvane, else $HOME/.config/olvane, each only as an absolute path); empty when
// there is no settings folder.
std::string DefaultProfilePath();

// Says once per process, on stderr, that there is no settings folder (and which variables would
// give one), so that the settings and registrations are kept in memory for the session.
void ReportNoSettingsFolder();

// The program's settings file "CORBANE.INI". Until SetProfile is called this is a FileProfile at
// DefaultProfilePath(), or without a settings folder a MemoryProfile (said once). SetProfile does
// not take ownership; pass nullptr to go back to the default.
IProfile& Profile();
void SetProfile(IProfile* profile);

}  // namespace platform
