// The module's four entry points and its version text, the only symbols Halvora.so exports.
#include "aboutserver/module.h"
#include "aboutserver/version.h"
#include "platform/com/runtime.h"

#define HALVORA_EXPORT extern "C" __attribute__((visibility("default")))

HALVORA_EXPORT platform::com::HRESULT DllCanUnloadNow() { return aboutserver::CanUnloadNow(); }

HALVORA_EXPORT platform::com::HRESULT DllGetClassObject(const platform::com::GUID& clsid,
                                                        const platform::com::IID& riid, void** ppv) {
    return aboutserver::GetClassObject(clsid, riid, ppv);
}

HALVORA_EXPORT platform::com::HRESULT DllRegisterServer() {
    return aboutserver::RegisterServer(platform::com::ClassesRoot(), aboutserver::ModulePath());
}

HALVORA_EXPORT platform::com::HRESULT DllUnregisterServer() {
    return aboutserver::UnregisterServer(platform::com::ClassesRoot(), aboutserver::ModulePath());
}

// Data, not code: reading it runs nothing of the module.
HALVORA_EXPORT const char HalvoraVersionInfo[] = HALVORA_VERSION_INFO;
