#include "platform/registry/registry_store.h"

#include <cstring>

#include "platform/fs/folder.h"
#include "platform/strings/ascii.h"

namespace platform {

namespace {

constexpr std::size_t kMaxRegistryBytes = 4u << 20;

std::string ValueKey(const std::string& name) { return name.empty() ? "@" : name; }

// Keys are stored without a trailing separator.
std::string Normal(const std::string& key) {
    std::string k = key;
    while (!k.empty() && k.back() == '\\') k.pop_back();
    return k;
}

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
        if (EqualsNoCase(s, k)) return true;
    // Removing the only value of a new section leaves the section itself: an empty key.
    if (!m_doc.Set(k, "@", "")) return false;
    return m_doc.Set(k, "@", std::nullopt);
}

bool MemoryRegistryStore::KeyExists(const std::string& key) {
    const std::string k = ToLowerAscii(Normal(key));
    if (k.empty()) return true;
    for (const std::string& s : m_doc.Sections()) {
        const std::string l = ToLowerAscii(s);
        if (l == k || l.rfind(k + "\\", 0) == 0) return true;
    }
    return false;
}

std::vector<std::string> MemoryRegistryStore::SubKeys(const std::string& key) {
    const std::string k = Normal(key);
    const std::string prefix = k.empty() ? std::string() : ToLowerAscii(k) + "\\";
    std::vector<std::string> out;
    for (const std::string& s : m_doc.Sections()) {
        if (ToLowerAscii(s).rfind(prefix, 0) != 0) continue;
        std::string child = s.substr(prefix.size());
        child = child.substr(0, child.find('\\'));
        if (child.empty()) continue;
        bool seen = false;
        for (const std::string& c : out) seen = seen || EqualsNoCase(c, child);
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
    const std::string k = ToLowerAscii(Normal(key));
    if (k.empty()) return false;
    for (const std::string& s : m_doc.Sections()) {
        const std::string l = ToLowerAscii(s);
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

MemoryRegistryStore FileRegistryStore::Load(StoreRead* read) const {
    std::string text;
    const StoreRead outcome = ReadStoreFile(m_path, kMaxRegistryBytes, text, "registry");
    if (read) *read = outcome;
    return MemoryRegistryStore(text);
}

bool FileRegistryStore::Update(const std::function<bool(IRegistryStore&)>& change) {
    // Reads the file into `doc`: a file not read for now (no descriptor or memory to be had) fails
    // the change, which is said; one that cannot be read was said already.
    auto load = [this](MemoryRegistryStore& doc) {
        StoreRead read = StoreRead::Read;
        doc = Load(&read);
        if (read == StoreRead::NotNow)
            ReportNotSaved(m_path, "registry", 1,
                           std::string("it could not be read (") + std::strerror(errno) + ")");
        return read == StoreRead::Read;
    };
    // The file is replaced whole, so a read without the lock sees one whole state of it: a change
    // that leaves that as it is (a start that registers what is there already) is done without
    // the lock and without a write.
    MemoryRegistryStore doc;
    if (!load(doc)) return false;
    const std::string before = doc.Text();
    if (!change(doc)) return false;
    if (doc.Text() == before) return true;
    // Waits for its turn while the holder can let go; a stuck lock fails the change rather than
    // have it written over by the holder's, or the holder's written over by it.
    FolderLock lock(m_path);
    if (!lock.MayWrite()) {
        ReportNotSaved(m_path, "registry", 1, lock.Why());
        return false;
    }
    if (!load(doc) || !change(doc)) return false;
    if (WriteStoreFile(m_path, doc.Text(), "registry", lock.Held())) return true;
    if (PassingFailure(errno))
        ReportNotSaved(m_path, "registry", 1,
                       std::string("it could not be written (") + std::strerror(errno) + ")");
    return false;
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
    const std::string folder = SettingsFolder();
    return folder.empty() ? std::string() : PathIn(folder, "REGISTRY.INI");
}

}  // namespace platform
