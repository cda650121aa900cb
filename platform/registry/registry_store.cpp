#include "platform/registry/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/atomic_file.h"

namespace platform {

namespace {

constexpr std::size_t kMaxRegistryBytes = 4u << 20;

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ValueKey(const std::string& name) { return name.empty() ? "@" : name; }

// Keys are stored without a trailing separator.
std::string Normal(const std::string& key) {
    std::string k = key;
    while (!k.empty() && k.back() == '\\') k.pop_back();
    return k;
}

void MakeDirs(const std::string& path) {
    for (std::size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0700);
}

// An exclusive lock on "<path>.lock", held while the object lives.
class FileLock {
public:
    explicit FileLock(const std::string& path) {
        MakeDirs(path);
        m_fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0) return;
        while (::flock(m_fd, LOCK_EX) != 0)
            if (errno != EINTR) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
    }
    ~FileLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace

std::string MachineKey(std::string_view path) { return kMachineRoot + std::string(path); }

// ---------------------------------------------------------------- MemoryRegistryStore

bool MemoryRegistryStore::SetValue(const std::string& key, const std::string& name,
                                   const std::string& value) {
    const std::string k = Normal(key);
    if (k.empty()) return false;
    return m_doc.Set(k, ValueKey(name), value);
}

std::optional<std::string> MemoryRegistryStore::GetValue(const std::string& key, const std::string& name) {
    return m_doc.Find(Normal(key), ValueKey(name));
}

bool MemoryRegistryStore::DeleteValue(const std::string& key, const std::string& name) {
    return m_doc.Set(Normal(key), ValueKey(name), std::nullopt);
}

bool MemoryRegistryStore::CreateKey(const std::string& key) {
    const std::string k = Normal(key);
    if (k.empty()) return false;
    for (const std::string& s : m_doc.Sections())
        if (Lower(s) == Lower(k)) return true;
    // Removing the only value of a new section leaves the section itself: an empty key.
    if (!m_doc.Set(k, "@", "")) return false;
    return m_doc.Set(k, "@", std::nullopt);
}

bool MemoryRegistryStore::KeyExists(const std::string& key) {
    const std::string k = Lower(Normal(key));
    if (k.empty()) return true;
    for (const std::string& s : m_doc.Sections()) {
        const std::string l = Lower(s);
        if (l == k || l.rfind(k + "\\", 0) == 0) return true;
    }
    return false;
}

std::vector<std::string> MemoryRegistryStore::SubKeys(const std::string& key) {
    const std::string k = Normal(key);
    const std::string prefix = k.empty() ? std::string() : Lower(k) + "\\";
    std::vector<std::string> out;
    for (const std::string& s : m_doc.Sections()) {
        if (Lower(s).rfind(prefix, 0) != 0) continue;
        std::string child = s.substr(prefix.size());
        child = child.substr(0, child.find('\\'));
        if (child.empty()) continue;
        bool seen = false;
        for (const std::string& c : out) seen = seen || Lower(c) == Lower(child);
        if (!seen) out.push_back(child);
    }
    return out;
}

std::vector<std::string> MemoryRegistryStore::ValueNames(const std::string& key) {
    std::vector<std::string> out = m_doc.Keys(Normal(key));
    for (std::string& n : out)
        if (n == "@") n.clear();
    return out;
}

bool MemoryRegistryStore::DeleteKey(const std::string& key) {
    const std::string k = Lower(Normal(key));
    if (k.empty()) return false;
    for (const std::string& s : m_doc.Sections()) {
        const std::string l = Lower(s);
        if (l == k || l.rfind(k + "\\", 0) == 0) m_doc.RemoveSection(s);
    }
    return true;
}

bool MemoryRegistryStore::Update(const std::function<bool(IRegistryStore&)>& change) {
    MemoryRegistryStore copy = *this;
    if (!change(copy)) return false;
    *this = std::move(copy);
    return true;
}

// ---------------------------------------------------------------- FileRegistryStore

MemoryRegistryStore FileRegistryStore::Load() const {
    std::string text;
    // A missing, irregular or oversized file reads as an empty store.
    if (!ReadRegularFile(m_path, kMaxRegistryBytes, text)) text.clear();
    return MemoryRegistryStore(text);
}

bool FileRegistryStore::Update(const std::function<bool(IRegistryStore&)>& change) {
    FileLock lock(m_path);
    if (!lock.Held()) return false;
    MemoryRegistryStore doc = Load();
    if (!change(doc)) return false;
    return WriteFileAtomically(m_path, doc.Text());
}

bool FileRegistryStore::SetValue(const std::string& key, const std::string& name, const std::string& value) {
    return Update([&](IRegistryStore& s) { return s.SetValue(key, name, value); });
}

std::optional<std::string> FileRegistryStore::GetValue(const std::string& key, const std::string& name) {
    return Load().GetValue(key, name);
}

bool FileRegistryStore::DeleteValue(const std::string& key, const std::string& name) {
    return Update([&](IRegistryStore& s) { return s.DeleteValue(key, name); });
}

bool FileRegistryStore::CreateKey(const std::string& key) {
    return Update([&](IRegistryStore& s) { return s.CreateKey(key); });
}

bool FileRegistryStore::KeyExists(const std::string& key) { return Load().KeyExists(key); }

std::vector<std::string> FileRegistryStore::SubKeys(const std::string& key) { return Load().SubKeys(key); }

std::vector<std::string> FileRegistryStore::ValueNames(const std::string& key) {
    return Load().ValueNames(key);
}

bool FileRegistryStore::DeleteKey(const std::string& key) {
    return Update([&](IRegistryStore& s) { return s.DeleteKey(key); });
}

std::string DefaultRegistryPath() {
    std::string path = DefaultProfilePath();
    const std::size_t slash = path.find_last_of('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "REGISTRY.INI";
}

}  // namespace platform
