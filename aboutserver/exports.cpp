// The module's four entry points, the only symbols Halvora.so exports.
#include "aboutserver/module.h"
#include "platform/com/runtime.h"

#define HALVORA_EXPORT extern "C" __attribute__((visibility("default")))

HALVORA_EXPORT platform::com::HRESULT DllCanUnloadNow() { return halvora::CanUnloadNow(); }

HALVORA_EXPORT platform::com::HRESULT DllGetClassObject(const platform::com::GUID& clsid,
                                                        const platform::com::IID& riid, void** ppv) {
    return halvora::GetClassObject(clsid, riid, ppv);
}

HALVORA_EXPORT platform::com::HRESULT DllRegisterServer() {
    return halvora::RegisterServer(platform::com::ClassesRoot(), halvora::ModulePath());
}

HALVORA_EXPORT platform::com::HRESULT DllUnregisterServer() {
    return halvora::UnregisterServer(platform::com::ClassesRoot(), halvora::ModulePath());
}
