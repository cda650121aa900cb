/*
 * Implements in-process object creation on top of the registry store. ClassesRoot chooses the
 * store: one installed with SetRegistryStore, otherwise a shared in-memory store when there is no
 * settings folder, otherwise a per-thread file store. CLSIDFromProgID and CoGetClassObject read
 * keys from that store. CoGetClassObject loads modules with dlopen and caches them by path in
 * g_modules under g_modulesMutex, and CoFreeUnusedLibraries unloads cached modules whose
 * DllCanUnloadNow answers S_OK. Per-thread initialisation is only counted.
 */
#include "platform/com/runtime.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

namespace platform {

namespace com {

namespace {

// Set by SetRegistryStore and not owned. When non-null it overrides every default in ClassesRoot,
// for all threads.
IRegistryStore* g_store = nullptr;
// Per-thread nesting depth of CoInitializeEx; CoUninitialize never takes it below zero.
thread_local int t_initCount = 0;

// Cached entry points of a loaded module. canUnloadNow is null when the module does not export it,
// and such a module then stays loaded.
struct Module {
    void* handle;
    DllGetClassObjectFn getClassObject;
    DllCanUnloadNowFn canUnloadNow;
};
// Modules by path; creation happens on apartment threads, so several may ask at once.
std::mutex g_modulesMutex;
std::map<std::string, Module> g_modules;

// Bounds the CurVer chain so a cycle of ProgIDs ends; after 8 steps the name reached is used as it
// is.
constexpr int kMaxCurVerSteps = 8;

// Without a settings folder the registrations live in memory: one store for the process, which
// creation asks from apartment threads, so its calls take their turns.
class SharedMemoryStore final : public IRegistryStore {
    // Runs one call on the inner memory store under the recursive mutex and returns its result
    // type unchanged.
    template <class Call>
    std::invoke_result_t<Call, IRegistryStore&> Locked(Call call) {
        // A change may ask the classes root again (it then works on a copy of the store).
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return call(m_store);
    }
    std::recursive_mutex m_mutex;
    MemoryRegistryStore m_store;

public:
    bool SetValue(const std::string& key, const std::string& name, const std::string& value) override {
        return Locked([&](IRegistryStore& s) { return s.SetValue(key, name, value); });
    }
    std::optional<std::string> GetValue(const std::string& key, const std::string& name) override {
        return Locked([&](IRegistryStore& s) { return s.GetValue(key, name); });
    }
    bool DeleteValue(const std::string& key, const std::string& name) override {
        return Locked([&](IRegistryStore& s) { return s.DeleteValue(key, name); });
    }
    bool CreateKey(const std::string& key) override {
        return Locked([&](IRegistryStore& s) { return s.CreateKey(key); });
    }
    bool KeyExists(const std::string& key) override {
        return Locked([&](IRegistryStore& s) { return s.KeyExists(key); });
    }
    std::vector<std::string> SubKeys(const std::string& key) override {
        return Locked([&](IRegistryStore& s) { return s.SubKeys(key); });
    }
    std::vector<std::string> ValueNames(const std::string& key) override {
        return Locked([&](IRegistryStore& s) { return s.ValueNames(key); });
    }
    bool DeleteKey(const std::string& key) override {
        return Locked([&](IRegistryStore& s) { return s.DeleteKey(key); });
    }
    bool Update(const std::function<bool(IRegistryStore&)>& change) override {
        // The whole change runs under one lock, so other threads calling this store wait until
        // Update returns.
        return Locked([&](IRegistryStore& s) { return s.Update(change); });
    }
};

}  // namespace

IRegistryStore& ClassesRoot() {
    if (g_store) return *g_store;
    // The path follows the environment, so a test that points OLVANE_CONFIG_DIR elsewhere is obeyed.
    const std::string path = DefaultRegistryPath();
    if (path.empty()) {
        // Built on first use and shared by all threads.
        static SharedMemoryStore memory;
        ReportNoSettingsFolder();
        return memory;
    }
    // Each thread keeps its own file store object, so threads share no store object here. It is
    // rebuilt when the path differs from the one used last.
    static thread_local std::unique_ptr<FileRegistryStore> file;
    if (!file || file->Path() != path) file = std::make_unique<FileRegistryStore>(path);
    return *file;
}

void SetRegistryStore(IRegistryStore* store) { g_store = store; }

// Post-increment: the first call on a thread sees 0 and returns S_OK, and later calls return
// S_FALSE.
HRESULT CoInitializeEx(void*, uint32_t) { return t_initCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
    if (t_initCount > 0) --t_initCount;
}

// Follows ProgID\CurVer default values to the newest name, then parses the default value of that
// name's CLSID key as a GUID. Example: Foo with CurVer Foo.2 reads Foo.2\CLSID.
HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID* clsid) {
    if (!progId || !clsid) return E_INVALIDARG;
    IRegistryStore& store = ClassesRoot();
    std::string name = Utf8FromOleString(progId);
    // A backslash would let the name address a deeper key.
    if (name.empty() || name.find('\\') != std::string::npos) return CO_E_CLASSSTRING;
    for (int step = 0; step < kMaxCurVerSteps; ++step) {
        const std::optional<std::string> curVer = store.GetValue(name + "\\CurVer", "");
        // An empty or path-like CurVer stops the chain at the current name.
        if (!curVer || curVer->empty() || curVer->find('\\') != std::string::npos) break;
        name = *curVer;
    }
    const std::optional<std::string> text = store.GetValue(name + "\\CLSID", "");
    if (!text || !GuidFromString(*text, *clsid)) return CO_E_CLASSSTRING;
    return S_OK;
}

// Only in-process servers are supported. Each module is loaded once per path and stays in
// g_modules until CoFreeUnusedLibraries drops it.
HRESULT CoGetClassObject(REFCLSID clsid, uint32_t context, void*, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    const std::optional<std::string> path =
        ClassesRoot().GetValue("CLSID\\" + GuidToString(clsid) + "\\InprocServer32", "");
    // Only a full path: a bare name would let the loader search the library path.
    if (!path || path->empty() || path->front() != '/') return REGDB_E_CLASSNOTREG;
    Module m;
    {
        std::lock_guard<std::mutex> lock(g_modulesMutex);
        auto it = g_modules.find(*path);
        if (it == g_modules.end()) {
            // The loader's open of a FIFO or a device would wait for ever: only a regular file
            // (also through a link) is loaded.
            struct stat st {};
            if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return CO_E_DLLNOTFOUND;
            void* handle = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) return CO_E_DLLNOTFOUND;
            Module loaded{handle, reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject")),
                          reinterpret_cast<DllCanUnloadNowFn>(::dlsym(handle, "DllCanUnloadNow"))};
            if (!loaded.getClassObject) {
                ::dlclose(handle);
                return CO_E_ERRORINDLL;
            }
            // Loading and storing happen under the mutex, so two threads asking at once load a
            // path only once.
            it = g_modules.emplace(*path, loaded).first;
        }
        // The entry is copied out, so the module's DllGetClassObject runs without the mutex held.
        m = it->second;
    }
    return m.getClassObject(clsid, riid, ppv);
}

// Aggregation is refused. The factory reference is released whatever CreateInstance returns.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    IClassFactory* factory = nullptr;
    HRESULT hr =
        CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (Failed(hr)) return hr;
    hr = factory->CreateInstance(nullptr, riid, ppv);
    factory->Release();
    return hr;
}

// Each module's DllCanUnloadNow runs with the mutex held, so no creation can load or use the cache
// meanwhile.
void CoFreeUnusedLibraries() {
    std::lock_guard<std::mutex> lock(g_modulesMutex);
    for (auto it = g_modules.begin(); it != g_modules.end();) {
        if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
            ::dlclose(it->second.handle);
            it = g_modules.erase(it);
        } else {
            ++it;
        }
    }
}

std::size_t LoadedModuleCount() {
    std::lock_guard<std::mutex> lock(g_modulesMutex);
    return g_modules.size();
}

}  // namespace com

}  // namespace platform
