// Halvora.so through the real loading path: registered into a temporary registry store, loaded with
// dlopen by the runtime, objects created by ProgID.
#include "aboutserver/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "aboutserver/halvora.h"
#include "aboutserver_test_env.h"
#include "platform/com/runtime.h"
#include "platform/fs/atomic_file.h"
#include "platform/strings/ascii.h"
#include "support/temp_folder.h"

namespace aboutserver {
namespace {

using namespace platform::com;

// Runs the command through the shell and collects all of its stdout; status gets the raw pclose
// wait status, read with WIFEXITED and WEXITSTATUS. If popen fails, the result is empty and status
// is left as the caller set it.
std::string RunCommand(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = ::pclose(p);
    if (status) *status = rc;
    return out;
}

// Each test gets its own temporary config folder through OLVANE_CONFIG_DIR, where registration
// writes REGISTRY.INI. The module is also opened directly with dlopen, so that its four exports
// can be called without the runtime.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        olvtest::GiveRuntimeFolderIfNone();  // comhost, started below, runs Qt
        dir_ = olvtest::MakeTempFolder("olvane-halvora-");
        ::setenv("OLVANE_CONFIG_DIR", dir_.c_str(), 1);
        // With no memory store set, the runtime works on the file store in the config folder, the
        // same file Store reads.
        platform::com::SetRegistryStore(nullptr);
        char real[PATH_MAX];
        // The absolute path is what registration records as the InprocServer32 default value,
        // which RegisterAndUnregister compares against module_.
        ASSERT_NE(::realpath(HALVORA_MODULE, real), nullptr);
        module_ = real;
        // RTLD_NOW resolves every symbol at load, so an unresolved one fails here; RTLD_LOCAL
        // keeps the module's symbols out of the global scope.
        handle_ = ::dlopen(module_.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << ::dlerror();
        reg_ = reinterpret_cast<DllRegisterServerFn>(::dlsym(handle_, "DllRegisterServer"));
        unreg_ = reinterpret_cast<DllUnregisterServerFn>(::dlsym(handle_, "DllUnregisterServer"));
        canUnload_ = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(handle_, "DllCanUnloadNow"));
        getClass_ = reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle_, "DllGetClassObject"));
        ASSERT_TRUE(reg_ && unreg_ && canUnload_ && getClass_);
    }
    void TearDown() override {
        // Lets the runtime drop its own load of the module, if DllCanUnloadNow allows it, before
        // this test's dlopen handle is closed.
        CoFreeUnusedLibraries();
        if (handle_) ::dlclose(handle_);
        ::unsetenv("OLVANE_CONFIG_DIR");
        std::filesystem::remove_all(dir_);
    }
    template <class T>
    T* Create(const char16_t* progId, const IID& iid) {
        // The ProgID is turned into a CLSID, and then an in-process instance is created; failures
        // are reported by EXPECT and give null, so callers assert on the pointer.
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
        T* p = nullptr;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&p)),
                  S_OK);
        return p;
    }
    // A new store object on each call reads the file as it is at that moment.
    platform::FileRegistryStore Store() const { return platform::FileRegistryStore(dir_ + "/REGISTRY.INI"); }

    std::string dir_, module_;
    void* handle_ = nullptr;
    DllRegisterServerFn reg_ = nullptr;
    DllUnregisterServerFn unreg_ = nullptr;
    DllCanUnloadNowFn canUnload_ = nullptr;
    DllGetClassObjectFn getClass_ = nullptr;
};

TEST_F(ModuleTest, RegisterAndUnregister) {
    // A class of another server is planted first, to show that unregistering removes only the
    // module's own keys.
    const std::string foreign = "CLSID\\{11111111-2222-3333-4444-555555555555}";
    ASSERT_TRUE(Store().SetValue(foreign, "", "Someone else"));
    ASSERT_EQ(reg_(), S_OK);
    platform::FileRegistryStore store = Store();
    EXPECT_EQ(store.GetValue("Halvora.VxSplash2\\CurVer", ""), "Halvora.VxSplash2.1");
    const std::string splash2 = "CLSID\\" + GuidToString(CLSID_VxSplash2);
    EXPECT_EQ(store.GetValue(splash2 + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(store.GetValue(splash2 + "\\InprocServer32", ""), module_);
    EXPECT_EQ(store.GetValue(splash2, ""), "VxSplash2 Class");
    EXPECT_EQ(store.GetValue(splash2 + "\\ProgID", ""), "Halvora.VxSplash2.1");
    EXPECT_EQ(store.GetValue(splash2 + "\\VersionIndependentProgID", ""), "Halvora.VxSplash2");
    EXPECT_TRUE(store.KeyExists(splash2 + "\\Programmable"));
    EXPECT_EQ(store.GetValue(splash2 + "\\TypeLib", ""), GuidToString(LIBID_HALVORALib));
    EXPECT_EQ(store.GetValue("Halvora.VxAbout.1\\CLSID", ""), GuidToString(CLSID_VxAbout));
    EXPECT_EQ(store.GetValue("TypeLib\\" + GuidToString(LIBID_HALVORALib) + "\\1.0", ""),
              "Halvora 1.0 Type Library");
    for (const GUID& iid : {IID_IVxAbout, IID_IVxSplash, IID_IVxSplash2})
        EXPECT_EQ(store.GetValue("Interface\\" + GuidToString(iid) + "\\TypeLib", ""),
                  GuidToString(LIBID_HALVORALib));
    // Registering twice gives the same keys and values.
    const auto lines = [](const std::string& t) {
        std::multiset<std::string> out;
        std::size_t at = 0;
        // Splits on newlines into a multiset, so order is ignored but repeats count; a last line
        // without a newline is kept, and a trailing newline adds no empty line.
        while (at < t.size()) {
            const std::size_t end = t.find('\n', at);
            out.insert(t.substr(at, end - at));
            at = end == std::string::npos ? t.size() : end + 1;
        }
        return out;
    };
    std::string text;
    // The read is capped at 1 << 20 bytes.
    ASSERT_TRUE(platform::ReadRegularFile(dir_ + "/REGISTRY.INI", 1 << 20, text));
    // The second registration runs over the keys the first one wrote.
    ASSERT_EQ(reg_(), S_OK);
    std::string again;
    ASSERT_TRUE(platform::ReadRegularFile(dir_ + "/REGISTRY.INI", 1 << 20, again));
    EXPECT_EQ(lines(again), lines(text));

    ASSERT_EQ(unreg_(), S_OK);
    for (const GUID& clsid : {CLSID_VxAbout, CLSID_VxSplash, CLSID_VxSplash2})
        EXPECT_FALSE(store.KeyExists("CLSID\\" + GuidToString(clsid)));
    for (const char* progId : {"Halvora.VxAbout", "Halvora.VxAbout.1", "Halvora.VxSplash",
                               "Halvora.VxSplash.1", "Halvora.VxSplash2", "Halvora.VxSplash2.1"})
        EXPECT_FALSE(store.KeyExists(progId)) << progId;
    // Only the planted class is left under CLSID, and its value is untouched.
    EXPECT_EQ(store.SubKeys("CLSID"), (std::vector<std::string>{"{11111111-2222-3333-4444-555555555555}"}));
    EXPECT_EQ(store.GetValue(foreign, ""), "Someone else");
    EXPECT_FALSE(store.KeyExists("TypeLib\\" + GuidToString(LIBID_HALVORALib)));
    EXPECT_TRUE(store.SubKeys("Interface").empty());
}

// A store that refuses the n-th write: registration then writes nothing and says why.
class FailingStore final : public platform::IRegistryStore {
public:
    // m_left is the number of writes still allowed to reach the target.
    FailingStore(platform::IRegistryStore& target, int allowed) : m_t(target), m_left(allowed) {}
    bool SetValue(const std::string& k, const std::string& n, const std::string& v) override {
        // With allowed 2, the first two writes reach the target; every later one returns false
        // without touching it. Reads and deletes always pass through.
        return m_left-- > 0 && m_t.SetValue(k, n, v);
    }
    std::optional<std::string> GetValue(const std::string& k, const std::string& n) override {
        return m_t.GetValue(k, n);
    }
    bool DeleteValue(const std::string& k, const std::string& n) override { return m_t.DeleteValue(k, n); }
    bool CreateKey(const std::string& k) override { return m_t.CreateKey(k); }
    bool KeyExists(const std::string& k) override { return m_t.KeyExists(k); }
    std::vector<std::string> SubKeys(const std::string& k) override { return m_t.SubKeys(k); }
    std::vector<std::string> ValueNames(const std::string& k) override { return m_t.ValueNames(k); }
    bool DeleteKey(const std::string& k) override { return m_t.DeleteKey(k); }
    // Writes inside a transaction go through a FailingStore over the inner store, starting from
    // the allowance left when Update is called; the inner copy counts down on its own.
    bool Update(const std::function<bool(IRegistryStore&)>& change) override {
        return m_t.Update([&](IRegistryStore& s) {
            FailingStore inner(s, m_left);
            return change(inner);
        });
    }

private:
    platform::IRegistryStore& m_t;
    int m_left;
};

// The allowance picks which write fails: refusals at 0, 7 or 30 writes give the class error, at 39
// the type library error, and 1000 lets registration finish.
TEST(Registration, FailingHalfWayWritesNothing) {
    const struct {
        int allowed;
        HRESULT hr;
    } rows[] = {{0, SELFREG_E_CLASS},
                {7, SELFREG_E_CLASS},
                {30, SELFREG_E_CLASS},
                {39, SELFREG_E_TYPELIB},
                {1000, S_OK}};
    for (const auto& r : rows) {
        // The store starts with an empty CLSID section, so before is not empty text.
        platform::MemoryRegistryStore memory("[CLSID]\n");
        const std::string before = memory.Text();
        FailingStore store(memory, r.allowed);
        EXPECT_EQ(RegisterServer(store, "/opt/x/Halvora.so"), r.hr) << r.allowed;
        if (r.hr != S_OK) {
            // After a refusal, the store text must equal what it was before, so no write of a
            // failed registration may remain.
            EXPECT_EQ(memory.Text(), before) << r.allowed;
        }
    }
}

TEST_F(ModuleTest, ClassObjectsAndUnloading) {
    // p starts non-null so the test can see that a failing call clears it.
    void* p = reinterpret_cast<void*>(1);
    const GUID unknown{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(getClass_(unknown, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
    // A known class asked for an interface other than IClassFactory gives E_NOINTERFACE.
    EXPECT_EQ(getClass_(CLSID_VxAbout, IID_IDispatch, &p), E_NOINTERFACE);
    // No factory or object is alive yet, so the module may unload.
    EXPECT_EQ(canUnload_(), S_OK);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClass_(CLSID_VxSplash, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(canUnload_(), S_FALSE);  // a factory reference is a lock
    IDispatch* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)), S_OK);
    // A non-null outer unknown is refused, because the classes do not support aggregation.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(object), IID_IDispatch, &p),
              CLASS_E_NOAGGREGATION);
    // The lock keeps the module loaded after both the factory and the object are released, until
    // LockServer(0) below.
    factory->LockServer(1);
    factory->Release();
    EXPECT_EQ(canUnload_(), S_FALSE);
    object->Release();
    EXPECT_EQ(canUnload_(), S_FALSE);  // still locked
    factory->LockServer(0);
    EXPECT_EQ(canUnload_(), S_OK);
}

TEST_F(ModuleTest, ExportsTheFourEntryPointsAndTheVersionText) {
    std::set<std::string> names;
    // nm -D --defined-only lists the symbols the module exports, one per line, with the name as
    // the last field.
    const std::string out = RunCommand("nm -D --defined-only '" + module_ + "'");
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        // Taking the text after the last space skips the address and the type letter.
        const std::size_t space = line.rfind(' ');
        if (space != std::string::npos) names.insert(line.substr(space + 1));
    }
    // The set must be exactly these five names, so any other export fails the test.
    EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                            "DllUnregisterServer", "HalvoraVersionInfo"}));
}

// The version values travel in the module itself; comhost shows them without creating anything.
TEST_F(ModuleTest, VersionInformationIsReadableFromTheModule) {
    const char* kExpected =
        "FileVersion=3.1.0.17\nProductVersion=3.1.0.17\nFileDescription=Halvora Module\n"
        "ProductName=Halvora Module\nInternalName=Halvora\n";
    // The export is NUL-terminated text, so its address is read as a C string.
    const auto* text = static_cast<const char*>(::dlsym(handle_, "HalvoraVersionInfo"));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, kExpected);
    int status = -1;
    // COMHOST is the path of the comhost program; version prints the same text read from the
    // module, and the quotes keep the path one shell word.
    EXPECT_EQ(RunCommand(COMHOST " version '" + module_ + "'", &status), kExpected);
    EXPECT_EQ(status, 0);
    // For a module that does not exist, stdout stays empty and the status is non-zero.
    EXPECT_EQ(RunCommand(COMHOST " version /nonexistent/Halvora.so 2>/dev/null", &status), "");
    EXPECT_NE(status, 0);
}

// Asked for, the usage is the answer (stdout, exit status 0); without any argument it is printed
// on stderr with exit status 2.
TEST_F(ModuleTest, ComhostHelpIsTheUsage) {
    for (const char* help : {" --help", " -h"}) {
        int status = -1;
        const std::string out = RunCommand(COMHOST + std::string(help) + " 2>/dev/null", &status);
        // rfind from position 0 returning 0 tests that the output starts with the usage line.
        EXPECT_EQ(out.rfind("usage: comhost register|unregister|version MODULE\n", 0), 0u) << help << out;
        EXPECT_EQ(status, 0) << help;
    }
    int status = -1;
    // The redirections apply left to right: stderr is joined to the pipe first, then stdout is
    // sent away, so only stderr is captured.
    EXPECT_EQ(RunCommand(COMHOST " 2>&1 >/dev/null", &status).rfind("usage: comhost", 0), 0u);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
}

// Arguments it refuses are said in one line on stderr that names what was wrong or missing, with
// where the usage is, exit status 2 and nothing on stdout.
TEST_F(ModuleTest, ComhostRefusesBadArgumentsInOneLine) {
    const struct {
        const char* args;
        const char* refusal;  // the line on stderr; a pointer to the usage follows it
    } rows[] = {
        {"frob", "unknown command frob"},
        {"regster x", "unknown command regster"},
        {"register", "register needs a module, the path of its .so file"},
        {"unregister", "unregister needs a module, the path of its .so file"},
        {"version", "version needs a module, the path of its .so file"},
        {"register a.so b.so", "too many arguments for register: b.so"},
        {"reg", "reg needs get, set, list or delete, and a key"},
        {"reg frob K", "unknown reg command frob"},
        {"reg get", "reg get needs a key"},
        {"reg get K N more words", "too many arguments for reg get: more words"},
        {"reg set K N", "reg set needs a key, a value name and a value"},
        {"reg list", "reg list needs a key"},
        {"reg delete K x", "too many arguments for reg delete: x"},
        {"create", "create needs a ProgID, such as Halvora.VxAbout"},
        {"create --early", "create needs a ProgID, such as Halvora.VxAbout"},
        {"create Halvora.VxAbout --frob", "unknown option --frob"},
        {"create Halvora.VxAbout --call", "missing value for --call"},
        {"create Halvora.VxAbout --dump soon", "bad option --dump soon"},
        {"create Halvora.VxAbout --dump -1", "bad option --dump -1"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args);
        const std::string command = COMHOST + std::string(" ") + r.args;
        int status = -1;
        // Each refusal is exactly two lines: the reason, then the pointer to the usage.
        EXPECT_EQ(RunCommand(command + " 2>&1 >/dev/null", &status),
                  "comhost: " + std::string(r.refusal) + "\ncomhost --help shows the usage\n");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
        // Run again with stderr discarded, stdout must be empty.
        EXPECT_EQ(RunCommand(command + " 2>/dev/null"), "");
    }
}

// Puts a value into every property of `table` and reads it back, through `call`.
template <class I, std::size_t N, class Call>
void RoundTripProperties(const DispMember<I> (&table)[N], Call call) {
    // DISPIDs are the table index plus one, so the first member of a table has DISPID 1.
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i].kind != MemberKind::Property) continue;
        const DISPID id = static_cast<DISPID>(i + 1);
        VARIANT in, out;
        VariantInit(&in);
        VariantInit(&out);
        in.vt = table[i].vt;
        // Test values by type: text holds the member name and a two-byte UTF-8 é, I4 gets -7 - i,
        // and any other type gets 4000000000 + i, which is over 2^31 and so shows a loss of the
        // sign bit.
        if (in.vt == VT_BSTR)
            in.bstrVal = BstrFromUtf8(std::string("value of ") + table[i].name + " \xc3\xa9");
        else if (in.vt == VT_I4)
            in.lVal = -7 - static_cast<int32_t>(i);
        else
            in.ulVal = 4000000000u + static_cast<uint32_t>(i);
        // A property put passes its value as a named argument with DISPID_PROPERTYPUT, so both
        // counts in put are 1.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS put{&in, &named, 1, 1};
        EXPECT_EQ(call(id, table[i].name, DISPATCH_PROPERTYPUT, &put, nullptr), S_OK) << table[i].name;
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        ASSERT_EQ(call(id, table[i].name, DISPATCH_PROPERTYGET, &none, &out), S_OK) << table[i].name;
        ASSERT_EQ(out.vt, in.vt) << table[i].name;
        if (in.vt == VT_BSTR) {
            EXPECT_EQ(Utf8FromBstr(out.bstrVal), Utf8FromBstr(in.bstrVal)) << table[i].name;
        } else {
            // lVal and ulVal share the same 32 bits of the VARIANT, so this comparison covers I4
            // and unsigned values alike.
            EXPECT_EQ(out.ulVal, in.ulVal) << table[i].name;
        }
        // Frees the BSTRs that both the test value and the returned value own.
        VariantClear(&in);
        VariantClear(&out);
    }
}

template <class I, std::size_t N>
void RoundTripBothWays(IDispatch* object, const IID& iid, const DispMember<I> (&table)[N]) {
    I* early = nullptr;
    ASSERT_EQ(object->QueryInterface(iid, reinterpret_cast<void**>(&early)), S_OK);
    // Early: the vtable slots the member list made.
    RoundTripProperties(table,
                        [&](DISPID id, const char*, uint16_t flags, DISPPARAMS* params, VARIANT* result) {
                            // DispatchInvoke uses the member table to call the interface's vtable
                            // slots directly, without IDispatch.
                            return DispatchInvoke(table, early, id, flags, params, result);
                        });
    // Late: by name, in another case, through IDispatch.
    RoundTripProperties(
        table, [&](DISPID, const char* name, uint16_t flags, DISPPARAMS* params, VARIANT* result) {
            // The name is lowercased, so the lookup must match names regardless of case.
            std::u16string wide = Utf16FromUtf8(platform::ToLowerAscii(name));
            OLECHAR* names[] = {wide.data()};
            DISPID id = 0;
            const HRESULT hr = object->GetIDsOfNames(GUID_NULL, names, 1, 0x409, &id);
            // A failed lookup is returned as it is, so the EXPECT in RoundTripProperties reports
            // it.
            if (Failed(hr)) return hr;
            return object->Invoke(id, GUID_NULL, 0x409, flags, params, result, nullptr, nullptr);
        });
    early->Release();
}

TEST_F(ModuleTest, ObjectsByProgIdAndTheirProperties) {
    ASSERT_EQ(reg_(), S_OK);
    IDispatch* about = Create<IDispatch>(u"Halvora.VxAbout", IID_IDispatch);
    IDispatch* splash = Create<IDispatch>(u"Halvora.VxSplash.1", IID_IDispatch);
    IDispatch* splash2 = Create<IDispatch>(u"Halvora.VxSplash2", IID_IDispatch);
    ASSERT_TRUE(about && splash && splash2);
    // Three objects from the same module keep one loaded module in the runtime.
    EXPECT_EQ(LoadedModuleCount(), 1u);
    RoundTripBothWays(about, IID_IVxAbout, kIVxAboutMembers);
    RoundTripBothWays(splash, IID_IVxSplash, kIVxSplashMembers);
    RoundTripBothWays(splash2, IID_IVxSplash2, kIVxSplash2Members);

    void* p = reinterpret_cast<void*>(1);
    // Each class answers only its own interface; a refusal also clears p.
    EXPECT_EQ(splash2->QueryInterface(IID_IVxSplash, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(about->QueryInterface(IID_IVxSplash2, &p), E_NOINTERFACE);

    // Names unknown, members used the wrong way, arguments missing.
    std::u16string bad = u"NoSuchMember";
    OLECHAR* names[] = {bad.data()};
    DISPID id = 0;
    EXPECT_EQ(about->GetIDsOfNames(GUID_NULL, names, 1, 0x409, &id), DISP_E_UNKNOWNNAME);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    EXPECT_EQ(about->Invoke(99, GUID_NULL, 0x409, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(about->Invoke(2, GUID_NULL, 0x409, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
              DISP_E_PARAMNOTFOUND);  // AddVersion needs its text
    // A property put with no arguments at all is missing its value.
    EXPECT_EQ(about->Invoke(5, GUID_NULL, 0x409, DISPATCH_PROPERTYPUT, &none, &result, nullptr, nullptr),
              DISP_E_PARAMNOTFOUND);
    VARIANT word;
    VariantInit(&word);
    word.vt = VT_BSTR;
    word.bstrVal = BstrFromUtf8("not a number");
    // One positional argument without the named put DISPID; the text cannot become the number
    // DISPID 5 takes, so the call fails with a type mismatch.
    DISPPARAMS one{&word, nullptr, 1, 0};
    EXPECT_EQ(about->Invoke(5, GUID_NULL, 0x409, DISPATCH_PROPERTYPUT, &one, &result, nullptr, nullptr),
              DISP_E_TYPEMISMATCH);
    VariantClear(&word);

    // The type information tells the interface, its library and every member's help.
    ITypeInfo* info = nullptr;
    ASSERT_EQ(splash2->GetTypeInfo(0, 0x409, &info), S_OK);
    GUID g{}, lib{};
    uint16_t major = 0, minor = 9;
    LCID lcid = 0;
    uint32_t count = 0;
    info->GetGuid(&g);
    info->GetContainingLibrary(&lib, &major, &minor, &lcid);
    info->GetFuncCount(&count);
    EXPECT_EQ(g, IID_IVxSplash2);
    EXPECT_EQ(lib, LIBID_HALVORALib);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(lcid, 0x409u);
    EXPECT_EQ(count, 12u);
    BSTR name = nullptr, help = nullptr;
    // MEMBERID_NIL asks for the documentation of the interface itself rather than of one member.
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &help), S_OK);
    EXPECT_EQ(Utf8FromBstr(name), "IVxSplash2");
    EXPECT_EQ(Utf8FromBstr(help), "IVxSplash2 Interface");
    SysFreeString(name);
    SysFreeString(help);
    // Member id 5 of IVxSplash2 is BMPPath.
    ASSERT_EQ(info->GetDocumentation(5, &name, &help), S_OK);
    EXPECT_EQ(Utf8FromBstr(name), "BMPPath");
    EXPECT_EQ(Utf8FromBstr(help), "Path to BMP file to use as a Splash Screen");
    SysFreeString(name);
    SysFreeString(help);
    info->Release();

    // The three objects are still alive, so the module refuses to unload, and
    // CoFreeUnusedLibraries keeps it.
    EXPECT_EQ(canUnload_(), S_FALSE);
    CoFreeUnusedLibraries();
    EXPECT_EQ(LoadedModuleCount(), 1u);
    about->Release();
    splash->Release();
    splash2->Release();
    // After the last release the module may unload, and the runtime then drops it.
    EXPECT_EQ(canUnload_(), S_OK);
    CoFreeUnusedLibraries();
    EXPECT_EQ(LoadedModuleCount(), 0u);
}

TEST_F(ModuleTest, VtableSlotCounts) {
    // IUnknown 3 and IDispatch 4, then one slot per method and two per property.
    const auto slotCount = [](const auto& table) {
        // Seven slots come before the members: three for IUnknown and four for IDispatch.
        std::size_t n = 7;
        for (const auto& m : table) n += m.kind == MemberKind::Property ? 2 : 1;
        return n;
    };
    // For IVxAbout, 31 - 7 leaves 24 slots made by its members.
    EXPECT_EQ(slotCount(kIVxAboutMembers), 31u);
    EXPECT_EQ(slotCount(kIVxSplashMembers), 22u);
    EXPECT_EQ(slotCount(kIVxSplash2Members), 27u);
}

TEST_F(ModuleTest, ComhostSession) {
    // Each child gets this test's config folder and runs offscreen, with leak detection off.
    const std::string env =
        "OLVANE_CONFIG_DIR='" + dir_ + "' QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 ";
    int status = -1;
    // register prints the HRESULT of DllRegisterServer as eight hex digits.
    EXPECT_EQ(RunCommand(env + COMHOST " register '" + module_ + "'", &status),
              "DllRegisterServer: 0x00000000\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(RunCommand(env + COMHOST " reg get 'Halvora.VxSplash2\\CurVer'"), "Halvora.VxSplash2.1\n");
    // --set writes a property and, as the SplashDuration line shows, reads it back; --call invokes
    // a method, optionally with an argument after =; --query asks for another interface; --dump 0
    // prints the object's state fields.
    const std::string out =
        RunCommand(env + COMHOST
                       " create Halvora.VxSplash --set AppName=Widget --set SplashDuration=3 --call Show"
                       " --call SetSplashText=Starting --query IVxSplash2 --dump 0 2>/dev/null",
                   &status);
    EXPECT_EQ(status, 0) << out;
    for (const char* line : {"CLSIDFromProgID: 0x00000000", "CoCreateInstance: 0x00000000",
                             "put AppName: 0x00000000", "get SplashDuration: 0x00000000 3",
                             "call Show: 0x00000000", "QueryInterface IVxSplash2: 0x80004002",
                             "\"status\": \"Starting\"", "\"title\": \"VxI Splash Screen\""})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    const std::string early = RunCommand(
        env + COMHOST
        " create Halvora.VxAbout --early --set ApplicationLogoResource=12 --call Show 2>/dev/null");
    EXPECT_NE(early.find("get ApplicationLogoResource: 0x00000000 12"), std::string::npos) << early;
    EXPECT_NE(early.find("call Show: 0x80070057"), std::string::npos) << early;  // no AppName
    // An unknown ProgID fails at the CLSID lookup.
    EXPECT_NE(RunCommand(env + COMHOST " create No.Such 2>/dev/null").find("CLSIDFromProgID: 0x800401F3"),
              std::string::npos);
    EXPECT_EQ(RunCommand(env + COMHOST " unregister '" + module_ + "'"), "DllUnregisterServer: 0x00000000\n");
}

// Without a display comhost runs offscreen by itself, and a modal box a server shows, which
// nobody could answer there, is one line on stderr and ends, so that the call returns. Each run
// is bounded, so that a box that waits shows as a failure, not a hang.
TEST_F(ModuleTest, ComhostWithoutADisplay) {
    // QT_QPA_PLATFORM is left out here and set per pass below.
    const std::string config = "OLVANE_CONFIG_DIR='" + dir_ + "' ASAN_OPTIONS=detect_leaks=0 ";
    ASSERT_EQ(RunCommand(config + COMHOST " register '" + module_ + "'"), "DllRegisterServer: 0x00000000\n");
    const std::string err = dir_ + "/stderr";
    const auto readErr = [&] {
        std::string text;
        platform::ReadRegularFile(err, 1 << 16, text);
        return text;
    };
    // In the first pass the platform is unset, so comhost must choose offscreen itself; in the
    // second it is given.
    for (const char* platform : {"", "QT_QPA_PLATFORM=offscreen "}) {
        const std::string env =
            "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + config + platform + "timeout 60 ";
        SCOPED_TRACE(platform);
        int status = -1;
        // stderr goes to a file, so stdout and stderr are checked apart.
        const std::string unknown = RunCommand(env + COMHOST " create No.Such 2>'" + err + "'", &status);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        // An unknown ProgID ends comhost with exit status 1 and one explanatory line on stderr.
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(unknown.find("CLSIDFromProgID: 0x800401F3"), std::string::npos) << unknown;
        EXPECT_EQ(readErr(), "comhost: no class is registered under the ProgID No.Such\n");

        const std::string about = RunCommand(
            env + COMHOST " create Halvora.VxAbout --set AppName=Widget --call Show --call Show 2>'" + err +
                "'",
            &status);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << about;
        const std::string said = readErr();
        // Each Show is answered, one line each, and nothing else is said.
        EXPECT_NE(about.find("call Show: 0x00000000\ncall Show: 0x00000000\n"), std::string::npos) << about;
        // Each Show writes one line on stderr that starts with the dialog title and the
        // application name.
        const std::string line = "[About Widget] Widget ";
        ASSERT_EQ(said.rfind(line, 0), 0u) << said;
        // Exactly two newlines means exactly two lines, one for each Show.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
        // The second line must start right after the first newline, so it also begins with the
        // same prefix.
        EXPECT_EQ(said.find(line, 1), said.find('\n') + 1) << said;
    }
    // The module is unregistered at the end, so its keys do not stay in the config folder before
    // it is removed.
    EXPECT_EQ(RunCommand(config + COMHOST " unregister '" + module_ + "'"),
              "DllUnregisterServer: 0x00000000\n");
}

}  // namespace
}  // namespace aboutserver
