/*
 * Keeps the counts that decide whether the module may be unloaded, makes a QApplication for hosts
 * without one, hands out one class factory per class, and writes or removes the registry keys.
 * Objects report their creation and destruction through the functions kModule points at.
 * CanUnloadNow reads those counts together with whether this module made the application.
 * Registration fills in one script per class plus one for the type library, all inside a single
 * store update.
 */
#include "aboutserver/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <QApplication>

#include "aboutserver/about.h"
#include "aboutserver/splash.h"
#include "platform/com/registrar.h"

namespace aboutserver {

using namespace platform::com;

namespace {

std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};
// Set once EnsureApplication has made the QApplication and never reset, so from then on
// CanUnloadNow answers S_FALSE.
bool g_ownsApplication = false;

// The registry script of each class: %CLASS% is its name, %GUID% its class id.
constexpr const char* kClassScript = R"(HKCR
{
	Halvora.%CLASS%.1 = s '%CLASS% Class'
	{
		CLSID = s '%GUID%'
	}
	Halvora.%CLASS% = s '%CLASS% Class'
	{
		CLSID = s '%GUID%'
		CurVer = s 'Halvora.%CLASS%.1'
	}
	NoRemove CLSID
	{
		ForceRemove %GUID% = s '%CLASS% Class'
		{
			ProgID = s 'Halvora.%CLASS%.1'
			VersionIndependentProgID = s 'Halvora.%CLASS%'
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
			'TypeLib' = s '%LIBID%'
		}
	}
}
)";

// The type library: its version key and the three interfaces, marshalled as automation interfaces.
constexpr const char* kTypeLibScript = R"(HKCR
{
	NoRemove TypeLib
	{
		{401FADDD-EE18-4EB8-B77C-36E28B326D36}
		{
			ForceRemove 1.0 = s 'Halvora 1.0 Type Library'
			{
				409
				{
					linux = s '%MODULE%'
				}
				FLAGS = s '0'
				HELPDIR = s '%MODULEDIR%'
			}
		}
	}
	NoRemove Interface
	{
		ForceRemove {5A537A2D-494F-4E61-9444-1CD7967A8673} = s 'IVxAbout'
		{
			ProxyStubClsid32 = s '{00020424-0000-0000-C000-000000000046}'
			TypeLib = s '{401FADDD-EE18-4EB8-B77C-36E28B326D36}'
			{
				val Version = s '1.0'
			}
		}
		ForceRemove {75BD0E81-D8BC-4FF7-B65B-B2949C030509} = s 'IVxSplash'
		{
			ProxyStubClsid32 = s '{00020424-0000-0000-C000-000000000046}'
			TypeLib = s '{401FADDD-EE18-4EB8-B77C-36E28B326D36}'
			{
				val Version = s '1.0'
			}
		}
		ForceRemove {E2F983ED-9B2A-46C6-9137-666E4BB8E2B4} = s 'IVxSplash2'
		{
			ProxyStubClsid32 = s '{00020424-0000-0000-C000-000000000046}'
			TypeLib = s '{401FADDD-EE18-4EB8-B77C-36E28B326D36}'
			{
				val Version = s '1.0'
			}
		}
	}
}
)";

HRESULT UpdateRegistry(platform::IRegistryStore& store, const std::string& modulePath, bool doRegister) {
    // MODULEDIR is the part before the last slash, so "/opt/app/Halvora.so" gives "/opt/app"; a
    // path without a slash gives an empty directory.
    const std::size_t slash = modulePath.rfind('/');
    const Replacements map{
        {"MODULE", modulePath},
        {"MODULEDIR", slash == std::string::npos ? std::string() : modulePath.substr(0, slash)}};
    HRESULT result = S_OK;
    // Everything runs inside one Update call. A false return from the callback stops at the first
    // failing script, and the error code it set is kept.
    const bool written = store.Update([&](platform::IRegistryStore& s) {
        const std::pair<const char*, const GUID*> classes[] = {
            {"VxAbout", &CLSID_VxAbout}, {"VxSplash", &CLSID_VxSplash}, {"VxSplash2", &CLSID_VxSplash2}};
        for (const auto& [name, clsid] : classes) {
            // Each class gets its own copy of the shared replacements plus CLASS, GUID and LIBID,
            // so one class's values never reach the next.
            Replacements one = map;
            one.insert(one.end(), {{"CLASS", name},
                                   {"GUID", platform::com::GuidToString(*clsid)},
                                   {"LIBID", platform::com::GuidToString(LIBID_HALVORALib)}});
            if (Failed(ApplyRegistryScript(s, kClassScript, one, doRegister))) {
                result = SELFREG_E_CLASS;
                return false;
            }
        }
        if (Failed(ApplyRegistryScript(s, kTypeLibScript, map, doRegister))) {
            result = SELFREG_E_TYPELIB;
            return false;
        }
        return true;
    });
    // Update may report nothing written even though every script succeeded; that case is reported
    // as a class error.
    if (!written && Succeeded(result)) result = SELFREG_E_CLASS;
    return result;
}

}  // namespace

void ObjectCreated() { ++g_objects; }
void ObjectDestroyed() { --g_objects; }
void LockModule(bool lock) { lock ? ++g_locks : --g_locks; }
long ObjectCount() { return g_objects; }
long LockCount() { return g_locks; }

void EnsureApplication() {
    if (QCoreApplication::instance()) return;
    // Static because QApplication keeps referring to argc and argv after construction, so they
    // must outlive it.
    static int argc = 1;
    static char name[] = "halvora";
    static char* argv[] = {name, nullptr};
    // Never deleted: Qt keeps it until the process ends, so the module must stay too.
    new QApplication(argc, argv);
    g_ownsApplication = true;
}

HRESULT GetClassObject(const GUID& clsid, REFIID riid, void** ppv) {
    // Made on the first call and shared by every later request.
    static ClassFactory<kModule, CVxAbout> about;
    static ClassFactory<kModule, CVxSplash> splash;
    static ClassFactory<kModule, CVxSplash2> splash2;
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An unknown class id gives CLASS_E_CLASSNOTAVAILABLE, with *ppv already cleared.
    IClassFactory* factory = clsid == CLSID_VxAbout     ? static_cast<IClassFactory*>(&about)
                             : clsid == CLSID_VxSplash  ? static_cast<IClassFactory*>(&splash)
                             : clsid == CLSID_VxSplash2 ? static_cast<IClassFactory*>(&splash2)
                                                        : nullptr;
    if (!factory) return CLASS_E_CLASSNOTAVAILABLE;
    return factory->QueryInterface(riid, ppv);
}

HRESULT CanUnloadNow() { return g_objects == 0 && g_locks == 0 && !g_ownsApplication ? S_OK : S_FALSE; }

HRESULT RegisterServer(platform::IRegistryStore& store, const std::string& modulePath) {
    return UpdateRegistry(store, modulePath, true);
}

HRESULT UnregisterServer(platform::IRegistryStore& store, const std::string& modulePath) {
    return UpdateRegistry(store, modulePath, false);
}

std::string ModulePath() {
    Dl_info info{};
    // dladdr on this function's own address finds the shared object that holds it rather than the
    // host program; if that fails, the result is empty.
    if (!::dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname) return {};
    char real[PATH_MAX];
    // realpath resolves links and relative parts; if it fails, the name the loader used is
    // returned unchanged.
    return ::realpath(info.dli_fname, real) ? std::string(real) : std::string(info.dli_fname);
}

}  // namespace aboutserver
