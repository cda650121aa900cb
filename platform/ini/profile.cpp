#include "platform/ini/profile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/fs/folder.h"
#include "platform/strings/ascii.h"

namespace platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

std::string Cut(std::string_view s, std::size_t size) {
    if (size == 0) return {};
    return std::string(s.substr(0, size - 1));
}

}  // namespace

int IProfile::GetInt(std::string_view section, std::string_view key, int def) {
    // A marker that no stored value can equal tells a missing key from an empty one.
    static const std::string kMissing("\n");
    std::string v = GetString(section, key, kMissing, 64);
    if (v == kMissing) return def;
    std::string_view t = Trim(v);
    std::size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
    long long n = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        n = n * 10 + (t[i] - '0');
        if (n > 0x80000000LL) n = 0x80000000LL;
    }
    if (neg) n = -n;
    if (n > 0x7FFFFFFFLL) n = 0x7FFFFFFFLL;
    return static_cast<int>(n);
}

// ---------------------------------------------------------------- ProfileDocument

void ProfileDocument::Parse(std::string_view text) {
    m_sections.clear();
    m_sections.push_back(Section{});
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, end == std::string_view::npos ? text.size() - pos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        // Every carriage return before the line end goes, so a value reads the same after a save.
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string_view t = Trim(line);
        if (!t.empty() && t.front() == '[') {
            std::string_view name = t.substr(1);
            std::size_t close = name.find(']');
            if (close != std::string_view::npos) name = name.substr(0, close);
            Section s;
            s.name = std::string(Trim(name));
            s.hasHeader = true;
            m_sections.push_back(std::move(s));
            m_sections.back().lines.push_back(Line{std::string(line), {}, {}, false});
            continue;
        }
        Line l{std::string(line), {}, {}, false};
        if (!t.empty() && t.front() != ';') {
            std::size_t eq = t.find('=');
            if (eq == std::string_view::npos) {
                l.key = std::string(t);
            } else {
                l.key = std::string(Trim(t.substr(0, eq)));
                l.value = std::string(Trim(t.substr(eq + 1)));
            }
            l.isPair = !l.key.empty();
        }
        m_sections.back().lines.push_back(std::move(l));
    }
}

std::string ProfileDocument::Serialize() const {
    std::string out;
    for (const Section& s : m_sections)
        for (const Line& l : s.lines) {
            out += l.raw;
            out += '\n';
        }
    return out;
}

ProfileDocument::Section* ProfileDocument::FindSection(std::string_view name) {
    for (Section& s : m_sections)
        if (s.hasHeader && EqualsNoCase(s.name, name)) return &s;
    return nullptr;
}

const ProfileDocument::Section* ProfileDocument::FindSection(std::string_view name) const {
    for (const Section& s : m_sections)
        if (s.hasHeader && EqualsNoCase(s.name, name)) return &s;
    return nullptr;
}

std::optional<std::string> ProfileDocument::Find(std::string_view section, std::string_view key) const {
    const Section* s = FindSection(Trim(section));
    if (!s) return std::nullopt;
    std::string_view k = Trim(key);
    for (const Line& l : s->lines)
        if (l.isPair && EqualsNoCase(l.key, k)) return l.value;
    return std::nullopt;
}

bool ProfileDocument::KeepsKey(std::string_view key) {
    return !key.empty() && !HasLineBreak(key) && key.find('=') == std::string_view::npos &&
           key.front() != ';' && key.front() != '[' && Trim(key).size() == key.size();
}

bool ProfileDocument::Set(std::string_view sectionIn, std::string_view keyIn,
                          std::optional<std::string_view> value) {
    std::string_view section = Trim(sectionIn);
    std::string_view key = Trim(keyIn);
    if (section.empty() || HasLineBreak(section) || section.find(']') != std::string_view::npos) return false;
    if (!KeepsKey(key)) return false;
    if (value && HasLineBreak(*value)) return false;

    Section* s = FindSection(section);
    if (!value) {
        if (!s) return true;
        for (auto it = s->lines.begin(); it != s->lines.end(); ++it)
            if (it->isPair && EqualsNoCase(it->key, key)) {
                s->lines.erase(it);
                break;
            }
        return true;
    }
    std::string v(Trim(*value));
    if (!s) {
        // A new section goes at the end, after the content before it.
        Section ns;
        ns.name = std::string(section);
        ns.hasHeader = true;
        ns.lines.push_back(Line{"[" + ns.name + "]", {}, {}, false});
        m_sections.push_back(std::move(ns));
        s = &m_sections.back();
    }
    for (Line& l : s->lines)
        if (l.isPair && EqualsNoCase(l.key, key)) {
            l.value = v;
            l.raw = l.key + "=" + v;
            return true;
        }
    // Append after the last non-blank line of the section, so blank separators stay at its end.
    std::size_t at = s->lines.size();
    while (at > 1 && Trim(s->lines[at - 1].raw).empty()) --at;
    s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(at),
                    Line{std::string(key) + "=" + v, std::string(key), v, true});
    return true;
}

void ProfileDocument::RemoveSection(std::string_view section) {
    for (auto it = m_sections.begin(); it != m_sections.end(); ++it)
        if (it->hasHeader && EqualsNoCase(it->name, Trim(section))) {
            m_sections.erase(it);
            return;
        }
}

std::vector<std::string> ProfileDocument::Keys(std::string_view section) const {
    std::vector<std::string> out;
    const Section* s = FindSection(Trim(section));
    if (!s) return out;
    for (const Line& l : s->lines)
        if (l.isPair) out.push_back(l.key);
    return out;
}

std::vector<std::string> ProfileDocument::Sections() const {
    std::vector<std::string> out;
    for (const Section& s : m_sections)
        if (s.hasHeader) out.push_back(s.name);
    return out;
}

// ---------------------------------------------------------------- ProfileBase

std::string ProfileBase::GetString(std::string_view section, std::string_view key, std::string_view def,
                                   std::size_t size) {
    Refresh();
    std::optional<std::string> v = m_doc.Find(section, key);
    if (!v) return Cut(def, size);
    std::string_view t = *v;
    if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front())
        t = t.substr(1, t.size() - 2);
    return Cut(t, size);
}

bool ProfileBase::WriteString(std::string_view section, std::string_view key,
                              std::optional<std::string_view> value) {
    std::optional<std::string> v;
    if (value) v.emplace(*value);
    return Change([s = std::string(section), k = std::string(key), v](ProfileDocument& doc) {
        return doc.Set(s, k, v ? std::optional<std::string_view>(*v) : std::nullopt);
    });
}

bool ProfileBase::DeleteSection(std::string_view section) {
    return Change([s = std::string(section)](ProfileDocument& doc) {
        doc.RemoveSection(s);
        return true;
    });
}

std::vector<std::string> ProfileBase::GetKeyNames(std::string_view section, std::size_t size) {
    Refresh();
    std::vector<std::string> out;
    if (size < 2) return out;
    std::size_t used = 0;
    for (std::string& k : m_doc.Keys(section)) {
        if (used + k.size() + 1 > size - 1) break;
        used += k.size() + 1;
        out.push_back(std::move(k));
    }
    return out;
}

std::vector<std::string> ProfileBase::GetSectionNames() {
    Refresh();
    return m_doc.Sections();
}

// ---------------------------------------------------------------- FileProfile

FileProfile::FileProfile(std::string path) : m_path(std::move(path)) {}

FileProfile::~FileProfile() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_writer.joinable()) m_writer.join();
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_kept.empty()) return;
    // The last chance for what is kept: the end waits for its turn as long as the holder can let
    // go. Never written without the lock while another may still rename its file over this one:
    // what cannot be written is said instead, and the holder's file is left whole.
    FolderLock lock(m_path);
    if (!lock.MayWrite()) {
        ReportNotSaved(m_path, "settings", m_kept.size(), lock.Why());
        return;
    }
    const std::size_t changes = m_kept.size();
    if (WriteKept(lock.Held()) == StoreRead::NotNow)
        ReportNotSaved(m_path, "settings", changes,
                       std::string("descriptors or memory ran short (") + std::strerror(errno) + ")");
}

void FileProfile::Refresh() {
    std::lock_guard<std::mutex> guard(m_mutex);
    RefreshHeld();
}

StoreRead FileProfile::ReadWithKept(ProfileDocument& doc) {
    std::string text;
    const StoreRead read = ReadStoreFile(m_path, kMaxProfileBytes, text, "settings");
    if (read != StoreRead::Read) return read;
    doc.Parse(text);
    for (const Edit& edit : m_kept) edit(doc);
    return read;
}

StoreRead FileProfile::RefreshHeld() {
    const StoreRead read = ReadWithKept(m_doc);
    if (read == StoreRead::Read) m_unread = false;
    // Not read for now: what was read last, with this session's changes, stands.
    if (read != StoreRead::Unreadable) return read;
    // Defaults at first, then whatever this session changes, kept in memory only.
    if (!m_unread) {
        m_doc.Parse({});
        for (const Edit& edit : m_kept) edit(m_doc);
    }
    m_unread = true;
    return read;
}

bool FileProfile::Change(const Edit& edit) {
    std::lock_guard<std::mutex> guard(m_mutex);
    FolderLock lock(m_path, std::chrono::milliseconds(0));
    const StoreRead read = RefreshHeld();
    if (!edit(m_doc)) return false;
    if (m_unread) return false;
    m_kept.push_back(edit);
    if (lock.Refused()) return false;  // said; the session keeps the change
    if (read == StoreRead::Read && lock.MayWrite()) {
        if (Store(m_doc, lock.Held())) return true;
        if (!PassingFailure(errno)) return false;  // said; the session keeps the change
    }
    // The lock is taken elsewhere, or the file could not be read or written for now: the writer
    // thread writes what is kept when it can.
    m_waitForLock = true;
    if (!m_writer.joinable()) m_writer = std::thread([this] { WriteWhenFree(); });
    m_wake.notify_all();
    return true;
}

StoreRead FileProfile::WriteKept(bool locked) {
    // A document of its own: m_doc belongs to the thread that reads the store.
    ProfileDocument doc;
    const StoreRead read = ReadWithKept(doc);
    if (read == StoreRead::Read && !Store(doc, locked) && PassingFailure(errno)) return StoreRead::NotNow;
    return read;
}

bool FileProfile::Store(const ProfileDocument& doc, bool locked) {
    if (!WriteStoreFile(m_path, doc.Serialize(), "settings", locked)) return false;
    m_kept.clear();
    return true;
}

void FileProfile::WriteWhenFree() {
    std::unique_lock<std::mutex> guard(m_mutex);
    // Tries of a lock found stuck, at growing steps: a stopped holder may stay for long.
    std::chrono::milliseconds retry(50);
    for (;;) {
        m_wake.wait(guard, [this] { return m_stop || m_waitForLock; });
        if (m_stop) return;
        guard.unlock();
        // Waits while others take their turns and while the holder runs; a single try once the
        // lock is stuck.
        FolderLock lock(m_path);
        guard.lock();
        // Busy, or the file could not be read for now: tried again a little later.
        bool again = lock.Busy();
        if (!again && !lock.Refused() && !m_kept.empty()) again = WriteKept(lock.Held()) == StoreRead::NotNow;
        if (again) {
            if (m_stop) return;
            m_wake.wait_for(guard, retry, [this] { return m_stop; });
            retry = std::min(retry * 2, std::chrono::milliseconds(1000));
            continue;
        }
        retry = std::chrono::milliseconds(50);
        // Written or not, this thread is done until the lock is found taken again: a write that
        // failed, or a lock file that cannot be used, was said, and is tried again with the next
        // change.
        m_waitForLock = false;
    }
}

// ---------------------------------------------------------------- location

std::string DefaultProfilePath() {
    const std::string folder = SettingsFolder();
    return folder.empty() ? std::string() : PathIn(folder, "CORBANE.INI");
}

void ReportNoSettingsFolder() {
    static std::once_flag said;
    std::call_once(said, [] {
        const char* home = std::getenv("HOME");
        const std::string how = !home    ? "HOME is not set"
                                : !*home ? "HOME is empty"
                                         : "HOME is not an absolute path";
        std::fprintf(stderr,
                     "olvane: no folder for the settings: %s, and neither OLVANE_CONFIG_DIR nor "
                     "XDG_CONFIG_HOME is an absolute path; this session's settings and registrations "
                     "are kept in memory only. Set OLVANE_CONFIG_DIR, XDG_CONFIG_HOME or HOME to an "
                     "absolute path to keep them.\n",
                     how.c_str());
    });
}

namespace {
IProfile* g_profile = nullptr;

std::unique_ptr<IProfile> DefaultProfile() {
    const std::string path = DefaultProfilePath();
    if (!path.empty()) return std::make_unique<FileProfile>(path);
    ReportNoSettingsFolder();
    return std::make_unique<MemoryProfile>();
}
}  // namespace

IProfile& Profile() {
    if (g_profile) return *g_profile;
    static const std::unique_ptr<IProfile> store = DefaultProfile();
    return *store;
}

void SetProfile(IProfile* profile) { g_profile = profile; }

}  // namespace platform
