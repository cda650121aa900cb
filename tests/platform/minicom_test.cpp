/*
 * Tests the COM layer built for this platform: BSTR layout and UTF conversions, GUID text, VARIANT
 * conversions, class lookup and creation errors, the registrar's script runner, and a
 * one-interface server made from the shared object templates. The runtime tests install a
 * MemoryRegistryStore for each test, so lookups see only the keys that test writes. The server's
 * module callbacks keep two global counters, one for live objects and one for locks, and the last
 * test checks them after each step.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/com/com.h"
#include "platform/com/object.h"
#include "platform/com/registrar.h"
#include "platform/com/runtime.h"
#include "support/temp_folder.h"

// A one-interface server built on the shared object templates, with counts of its own.
namespace minicom_server {

using namespace platform::com;

// Lists the interface members once; the list is expanded with MINICOM_SLOT in the interface,
// MINICOM_DISP in the dispatch table and MINICOM_IMPL in the class, so all three stay in the same
// order.
#define MINICOM_TEST_MEMBERS(X, I)          \
    X(I, METHOD, Ping, void, "method Ping") \
    X(I, PROPERTY, Level, LONG, "The level")

struct ITest : IDispatch {
    MINICOM_TEST_MEMBERS(MINICOM_SLOT, ITest)
protected:
    // A protected destructor stops deletion through an ITest pointer, so an object's life is ended
    // only by Release.
    ~ITest() = default;
};
inline constexpr IID IID_ITest{0x0BADF00D, 0x0001, 0x0002, {3, 4, 5, 6, 7, 8, 9, 10}};
inline constexpr GUID kLibId{0x0BADF00D, 0x0003, 0x0004, {5, 6, 7, 8, 9, 10, 11, 12}};
inline constexpr DispMember<ITest> kITestMembers[] = {MINICOM_TEST_MEMBERS(MINICOM_DISP, ITest)};

// Both counters start at zero, and the server test expects them back at zero at its end.
long g_objects = 0;
long g_locks = 0;
// The fields are the library id, major version 2, minor version 3, locale 0x407, then the created,
// destroyed and lock callbacks; GetContainingLibrary below reads the first four back. A lock of
// true adds one and a lock of false subtracts one.
inline constexpr ServerModule kModule{kLibId,
                                      2,
                                      3,
                                      0x407,
                                      [] { ++g_objects; },
                                      [] { --g_objects; },
                                      [](bool lock) { g_locks += lock ? 1 : -1; }};

}  // namespace minicom_server

MINICOM_DUAL_INTERFACE(minicom_server, ITest, kITestMembers, IID_ITest, kModule)

namespace minicom_server {

// The counters are public so the test can read them through a static_cast after Invoke.
class TestObject final : public DispatchObject<ITest> {
public:
    MINICOM_TEST_MEMBERS(MINICOM_IMPL, ITest)
    int pings = 0;
    LONG level = 0;
};
HRESULT TestObject::Ping() {
    ++pings;
    return S_OK;
}
HRESULT TestObject::get_Level(LONG* out) {
    *out = level;
    return S_OK;
}
HRESULT TestObject::put_Level(LONG in) {
    level = in;
    return S_OK;
}

}  // namespace minicom_server

namespace platform::com {
namespace {

TEST(Bstr, LayoutAndRoundTrips) {
    BSTR s = SysAllocString(u"h\u00e9llo \U0001F600");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 8u);  // the emoji is a surrogate pair
    uint32_t bytes = 0;
    // The length prefix sits in the four bytes before the pointer and counts bytes: 8 UTF-16 units
    // times 2 gives 16.
    std::memcpy(&bytes, reinterpret_cast<char*>(s) - 4, 4);
    EXPECT_EQ(bytes, 16u);
    EXPECT_EQ(s[8], u'\0');
    // é becomes two UTF-8 bytes and the emoji, rebuilt from its pair, becomes four.
    EXPECT_EQ(Utf8FromBstr(s), "h\xc3\xa9llo \xf0\x9f\x98\x80");
    SysFreeString(s);

    // Embedded NULs survive; null reads as empty.
    BSTR withNul = SysAllocStringLen(u"a\0b", 3);
    EXPECT_EQ(Utf8FromBstr(withNul), std::string("a\0b", 3));
    SysFreeString(withNul);
    EXPECT_EQ(Utf8FromBstr(nullptr), "");
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);

    // Broken UTF-8 becomes replacement characters, never an overrun.
    const struct {
        std::string in;
        std::u16string out;
    } rows[] = {{"\xc3", u"\uFFFD"},
                {"\xe2\x82", u"\uFFFD\uFFFD"},
                {"\xff"
                 "a",
                 u"\uFFFDa"},
                {"\xc0\xaf", u"\uFFFD\uFFFD"},
                {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"}};
    for (const auto& r : rows) EXPECT_EQ(Utf16FromUtf8(r.in), r.out) << r.in;
    // A lone high surrogate turns into the UTF-8 form of U+FFFD, and the character after it is
    // kept.
    EXPECT_EQ(Utf8FromUtf16(u"\xD800x"), "\xef\xbf\xbdx");
}

TEST(Guid, TextRoundTrips) {
    const GUID g{0x1A0E46EC, 0x2966, 0x4B83, {0xA6, 0xF4, 0x77, 0x1C, 0x10, 0xC7, 0xD1, 0x0E}};
    EXPECT_EQ(GuidToString(g), "{1A0E46EC-2966-4B83-A6F4-771C10C7D10E}");
    GUID back{};
    ASSERT_TRUE(GuidFromString("{1a0e46ec-2966-4b83-a6f4-771c10c7d10e}", back));
    EXPECT_EQ(back, g);
    // The list, in order: braces missing, last group one digit short, a character after the last
    // group, a wrong separator, and a digit that is not hex.
    for (const char* bad :
         {"", "1A0E46EC-2966-4B83-A6F4-771C10C7D10E", "{1A0E46EC-2966-4B83-A6F4-771C10C7D10}",
          "{1A0E46EC-2966-4B83-A6F4-771C10C7D10EX}", "{1A0E46EC+2966-4B83-A6F4-771C10C7D10E}",
          "{1A0E46EC-2966-4B83-A6F4-771C10C7D1G0}"})
        EXPECT_FALSE(GuidFromString(bad, back)) << bad;
}

TEST(Variant, ConversionsAndCopies) {
    VARIANT v, out;
    VariantInit(&v);
    VariantInit(&out);
    v.vt = VT_BSTR;
    v.bstrVal = BstrFromUtf8(" 42 ");
    const struct {
        VARTYPE vt;
        HRESULT hr;
        int64_t value;
    } rows[] = {{VT_I4, S_OK, 42}, {VT_UI4, S_OK, 42}, {VT_I2, S_OK, 42}, {VT_BOOL, S_OK, -1}};
    for (const auto& r : rows) {
        ASSERT_EQ(VariantChangeType(&out, &v, 0, r.vt), r.hr);
        EXPECT_EQ(out.vt, r.vt);
        EXPECT_EQ(r.vt == VT_UI4    ? int64_t(out.ulVal)
                  : r.vt == VT_I2   ? out.iVal
                  : r.vt == VT_BOOL ? out.boolVal
                                    : out.lVal,
                  r.value);
    }
    VariantClear(&v);

    const struct {
        const char* text;
        VARTYPE vt;
        HRESULT hr;
    } bad[] = {{"abc", VT_I4, DISP_E_TYPEMISMATCH}, {"", VT_I4, DISP_E_TYPEMISMATCH},
               {"-1", VT_UI4, DISP_E_OVERFLOW},     {"4294967296", VT_UI4, DISP_E_OVERFLOW},
               {"40000", VT_I2, DISP_E_OVERFLOW},   {"12x", VT_I4, DISP_E_TYPEMISMATCH}};
    for (const auto& r : bad) {
        v.vt = VT_BSTR;
        v.bstrVal = BstrFromUtf8(r.text);
        EXPECT_EQ(VariantChangeType(&out, &v, 0, r.vt), r.hr) << r.text;
        VariantClear(&v);
    }

    v.vt = VT_UI4;
    v.ulVal = 4000000000u;
    // 4000000000 is above the largest VT_I4, 2147483647.
    EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_I4), DISP_E_OVERFLOW);
    ASSERT_EQ(VariantChangeType(&out, &v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Utf8FromBstr(out.bstrVal), "4000000000");
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &out), S_OK);
    // The copy has its own string, so each variant must be cleared on its own.
    EXPECT_NE(copy.bstrVal, out.bstrVal);
    EXPECT_EQ(Utf8FromBstr(copy.bstrVal), "4000000000");
    // Converting in place frees the old text.
    ASSERT_EQ(VariantChangeType(&copy, &copy, 0, VT_UI4), S_OK);
    EXPECT_EQ(copy.ulVal, 4000000000u);
    VariantClear(&copy);
    VariantClear(&out);
    EXPECT_EQ(out.vt, VT_EMPTY);
}

class RuntimeTest : public ::testing::Test {
protected:
    // TearDown sets the store back to null, so no later test reaches a member that has been
    // destroyed.
    void SetUp() override { SetRegistryStore(&store_); }
    void TearDown() override { SetRegistryStore(nullptr); }
    MemoryRegistryStore store_;
};

TEST_F(RuntimeTest, ProgIdFollowsCurVer) {
    store_.SetValue("App.Thing", "", "Thing");
    store_.SetValue("App.Thing\\CurVer", "", "App.Thing.2");
    store_.SetValue("App.Thing\\CLSID", "", "{00000000-0000-0000-0000-000000000001}");
    store_.SetValue("App.Thing.2\\CLSID", "", "{00000000-0000-0000-0000-000000000002}");
    store_.SetValue("Loop\\CurVer", "", "Loop");
    CLSID clsid{};
    // CurVer leads to App.Thing.2, so its CLSID wins over the one under App.Thing.
    ASSERT_EQ(CLSIDFromProgID(u"App.Thing", &clsid), S_OK);
    EXPECT_EQ(GuidToString(clsid), "{00000000-0000-0000-0000-000000000002}");
    EXPECT_EQ(CLSIDFromProgID(u"Unknown.Thing", &clsid), CO_E_CLASSSTRING);
    // A CurVer that names itself is refused rather than followed without end; a name that reaches
    // into a subkey is refused too.
    EXPECT_EQ(CLSIDFromProgID(u"Loop", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(u"", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(u"App.Thing\\CLSID", &clsid), CO_E_CLASSSTRING);
}

TEST_F(RuntimeTest, CreationErrors) {
    const std::string clsid = "{00000000-0000-0000-0000-0000000000AB}";
    GUID g{};
    ASSERT_TRUE(GuidFromString(clsid, g));
    const std::string key = "CLSID\\" + clsid + "\\InprocServer32";
    const struct {
        const char* path;  // nullptr: not registered
        HRESULT hr;
    } rows[] = {
        {nullptr, REGDB_E_CLASSNOTREG},
        {"", REGDB_E_CLASSNOTREG},
        {"libm.so.6", REGDB_E_CLASSNOTREG},  // a bare name would be searched for
        {"/nonexistent/Server.so", CO_E_DLLNOTFOUND},
    };
    for (const auto& r : rows) {
        // Clearing CLSID before each row stops a row's key from reaching the next one.
        store_.DeleteKey("CLSID");
        if (r.path) store_.SetValue(key, "", r.path);
        // A non-null value here shows that a failed call writes null.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(g, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), r.hr)
            << (r.path ? r.path : "-");
        EXPECT_EQ(p, nullptr);
    }
    // A FIFO or a folder registered as the server is refused at once: opening a FIFO would wait.
    const std::string dir = olvtest::MakeTempFolder("olvane-com-");
    ASSERT_EQ(::mkfifo((dir + "/Fifo.so").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir + "/Folder.so").c_str(), 0700), 0);
    for (const char* name : {"/Fifo.so", "/Folder.so"}) {
        store_.SetValue(key, "", dir + name);
        void* p = nullptr;
        EXPECT_EQ(CoCreateInstance(g, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), CO_E_DLLNOTFOUND)
            << name;
    }
    std::filesystem::remove_all(dir);
    // A library that is no server.
    for (const char* lib : {"/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6"})
        if (std::filesystem::exists(lib)) {
            store_.SetValue(key, "", lib);
            void* p = nullptr;
            EXPECT_EQ(CoCreateInstance(g, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), CO_E_ERRORINDLL);
            break;
        }
    void* p = nullptr;
    // Any non-null outer unknown is refused.
    EXPECT_EQ(CoCreateInstance(g, reinterpret_cast<IUnknown*>(&p), CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // A second initialisation on the same thread returns S_FALSE, and each call needs its own
    // CoUninitialize.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
}

// %MODULE% is replaced from the map. ForceRemove deletes a key before writing it again, NoRemove
// keeps CLSID when unregistering, a doubled quote stands for one quote, and HKLM keys are stored
// under HKEY_LOCAL_MACHINE, while HKCR keys sit at the root.
constexpr const char* kScript = R"(HKCR
{
	App.Thing = s 'Thing Class'
	{
		CurVer = s 'App.Thing.1'
	}
	NoRemove CLSID
	{
		ForceRemove {00000000-0000-0000-0000-0000000000AB} = s 'Thing Class'
		{
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
		}
	}
}
HKLM
{
	Software
	{
		'It''s' = d '7'
	}
}
)";

TEST(Registrar, RegistersAndRemovesExactlyItsKeys) {
    // Another class is stored under CLSID before the run; unregistering must leave it in place.
    MemoryRegistryStore store("[CLSID\\{11111111-0000-0000-0000-000000000000}]\n@=Other\n");
    // A replacement holding quotes and braces stays one value.
    const Replacements map{{"MODULE", "/opt/it's {odd}/Thing.so"}};
    // True registers the keys and false removes them.
    ASSERT_EQ(RunRegistryScripts(store, {kScript}, map, true), S_OK);
    const std::string cls = "CLSID\\{00000000-0000-0000-0000-0000000000AB}";
    EXPECT_EQ(store.GetValue(cls + "\\InprocServer32", ""), "/opt/it's {odd}/Thing.so");
    EXPECT_EQ(store.GetValue(cls + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_TRUE(store.KeyExists(cls + "\\Programmable"));
    EXPECT_EQ(store.GetValue("App.Thing\\CurVer", ""), "App.Thing.1");
    EXPECT_EQ(store.GetValue("HKEY_LOCAL_MACHINE\\Software\\It's", ""), "7");
    // Registering again re-creates the class key as a whole.
    store.SetValue(cls + "\\Stale", "", "x");
    ASSERT_EQ(RunRegistryScripts(store, {kScript}, map, true), S_OK);
    EXPECT_FALSE(store.KeyExists(cls + "\\Stale"));

    ASSERT_EQ(RunRegistryScripts(store, {kScript}, map, false), S_OK);
    EXPECT_FALSE(store.KeyExists(cls));
    EXPECT_FALSE(store.KeyExists("App.Thing"));
    EXPECT_FALSE(store.KeyExists("HKEY_LOCAL_MACHINE"));
    EXPECT_EQ(store.GetValue("CLSID\\{11111111-0000-0000-0000-000000000000}", ""), "Other");
    EXPECT_TRUE(store.KeyExists("CLSID"));
}

TEST(Registrar, AFailingScriptWritesNothing) {
    MemoryRegistryStore store("[Keep]\n@=1\n");
    const std::string before = store.Text();
    const char* broken[] = {"HKCR { A = s 'x' ", "HKXX { A }", "HKCR { A = s 'unterminated }",
                            "HKCR { A = q 'x' }", "HKCR { 'a\\b' = s 'x' }"};
    for (const char* b : broken) {
        // The valid kScript comes before each broken script, yet the store stays unchanged: every
        // script is parsed before anything is written.
        EXPECT_EQ(RunRegistryScripts(store, {kScript, b}, {{"MODULE", "/m.so"}}, true), E_INVALIDARG) << b;
        EXPECT_EQ(store.Text(), before) << b;
    }
    // A value the store refuses fails the whole change with the caller's HRESULT.
    EXPECT_EQ(RunRegistryScripts(store, {kScript, "HKCR { B { val 'x=y' = s '1' } }"}, {{"MODULE", "/m.so"}},
                                 true, SELFREG_E_CLASS),
              SELFREG_E_CLASS);
    EXPECT_EQ(store.Text(), before);
}

// The factory locks the module while referenced; every object, type information included, counts
// while it lives; QueryInterface answers exactly IUnknown, IDispatch and the interface.
TEST(ServerObjects, CountsInterfacesAndLateBinding) {
    using namespace minicom_server;
    static ClassFactory<kModule, TestObject> factory;
    IClassFactory* f = nullptr;
    ASSERT_EQ(factory.QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&f)), S_OK);
    // The lock count is 1 while the interface pointer is held, and it returns to 0 at its Release.
    EXPECT_EQ(g_locks, 1);
    void* p = &factory;
    EXPECT_EQ(f->CreateInstance(f, IID_ITest, &p), CLASS_E_NOAGGREGATION);
    // The object does not offer ITypeInfo through creation, so the call fails, writes null and
    // leaves no object alive.
    EXPECT_EQ(f->CreateInstance(nullptr, IID_ITypeInfo, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(g_objects, 0);
    ITest* t = nullptr;
    ASSERT_EQ(f->CreateInstance(nullptr, IID_ITest, reinterpret_cast<void**>(&t)), S_OK);
    f->Release();
    EXPECT_EQ(g_locks, 0);
    // The created object outlives the factory reference and is counted on its own.
    EXPECT_EQ(g_objects, 1);

    for (const IID* iid : {&IID_IUnknown, &IID_IDispatch, &IID_ITest}) {
        ASSERT_EQ(t->QueryInterface(*iid, &p), S_OK);
        EXPECT_EQ(p, t);
        // Each QueryInterface adds a reference, so each Release returns to the one the test holds.
        EXPECT_EQ(t->Release(), 1u);
    }
    EXPECT_EQ(t->QueryInterface(IID_IClassFactory, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(t->QueryInterface(IID_ITest, nullptr), E_POINTER);

    OLECHAR name[] = u"LEVEL";
    OLECHAR* names[] = {name};
    DISPID id = 0;
    // The name is matched without regard to case. DISPIDs follow the order of the member list:
    // Ping is 1 and Level is 2.
    ASSERT_EQ(t->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 2);
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = 7;
    // One positional argument and no named ones; the property put accepts this form.
    DISPPARAMS put{&arg, nullptr, 1, 0};
    EXPECT_EQ(t->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(static_cast<TestObject*>(t)->level, 7);
    EXPECT_EQ(t->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(static_cast<TestObject*>(t)->pings, 1);

    ITypeInfo* info = nullptr;
    ASSERT_EQ(t->GetTypeInfo(0, 0, &info), S_OK);
    // The type information counts as a live object of its own.
    EXPECT_EQ(g_objects, 2);
    GUID lib{};
    uint16_t major = 0, minor = 0;
    LCID lcid = 0;
    ASSERT_EQ(info->GetContainingLibrary(&lib, &major, &minor, &lcid), S_OK);
    EXPECT_EQ(lib, kLibId);
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 3);
    EXPECT_EQ(lcid, 0x407u);
    BSTR interfaceName = nullptr, help = nullptr;
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &interfaceName, &help), S_OK);
    EXPECT_EQ(Utf8FromBstr(interfaceName), "ITest");
    EXPECT_EQ(Utf8FromBstr(help), "ITest Interface");
    SysFreeString(interfaceName);
    SysFreeString(help);
    EXPECT_EQ(info->Release(), 0u);
    // With both released, the object count is back at zero.
    EXPECT_EQ(t->Release(), 0u);
    EXPECT_EQ(g_objects, 0);
}

}  // namespace
}  // namespace platform::com
