#pragma once
// Creation of objects by ProgID or CLSID through the registry store: CLSID\{...}\InprocServer32 names
// the module, which is loaded with dlopen and asked for its class factory.
#include <string>

#include "platform/com/com.h"
#include "platform/registry/registry_store.h"

namespace platform {

namespace com {

inline constexpr uint32_t COINIT_APARTMENTTHREADED = 0x2;
inline constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;

// The store the runtime reads; by default the file at DefaultRegistryPath(), read afresh on every use,
// or without a settings folder one store in memory for the process (said once). SetRegistryStore
// does not take ownership; nullptr goes back to the default.
IRegistryStore& ClassesRoot();
void SetRegistryStore(IRegistryStore* store);

// Counts nested initialisations of the calling thread: S_OK the first time, S_FALSE after.
HRESULT CoInitializeEx(void* reserved, uint32_t flags);
void CoUninitialize();

// Follows CurVer (at most a few steps, so a loop ends); CO_E_CLASSSTRING for an unknown ProgID.
HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID* clsid);
// REGDB_E_CLASSNOTREG when the class has no InprocServer32 path, CO_E_DLLNOTFOUND when the module does not
// load, CO_E_ERRORINDLL when it lacks DllGetClassObject; else what the module answers.
HRESULT CoGetClassObject(REFCLSID clsid, uint32_t context, void* reserved, REFIID riid, void** ppv);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID riid, void** ppv);
// Unloads every module loaded for creation whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();
// How many modules the runtime holds loaded.
std::size_t LoadedModuleCount();

}  // namespace com

}  // namespace platform
