#pragma once
// The server module: its object and lock counts, the base of its objects, and the four entry points
// (the exported functions forward here; tests call these directly).
#include <string>

#include "aboutserver/halvora.h"
#include "platform/com/object.h"
#include "platform/registry/registry_store.h"

namespace aboutserver {

using platform::com::DISPID;
using platform::com::DISPPARAMS;
using platform::com::EXCEPINFO;
using platform::com::IID;
using platform::com::ITypeInfo;
using platform::com::IUnknown;
using platform::com::LCID;
using platform::com::OLECHAR;
using platform::com::REFIID;
using platform::com::VARIANT;

HRESULT GetClassObject(const GUID& clsid, REFIID riid, void** ppv);
HRESULT CanUnloadNow();
// Both run as one change of `store`: all keys or none; modulePath is what %MODULE% becomes.
HRESULT RegisterServer(platform::IRegistryStore& store, const std::string& modulePath);
HRESULT UnregisterServer(platform::IRegistryStore& store, const std::string& modulePath);
// The real path of the file this code was loaded from.
std::string ModulePath();

// Counts that keep the module loaded.
void ObjectCreated();
void ObjectDestroyed();
void LockModule(bool lock);
long ObjectCount();
long LockCount();
// A host without a QApplication gets one at the first Show; the module then stays loaded.
void EnsureApplication();

// What the module's objects share: the type library and the counts above.
inline constexpr platform::com::ServerModule kModule{LIBID_HALVORALib, 1,          0, 0x409, &ObjectCreated,
                                                     &ObjectDestroyed, &LockModule};

template <class I>
using DispatchObject = platform::com::DispatchObject<I>;

}  // namespace aboutserver

MINICOM_DUAL_INTERFACE(aboutserver, IVxAbout, kIVxAboutMembers, IID_IVxAbout, kModule)
MINICOM_DUAL_INTERFACE(aboutserver, IVxSplash, kIVxSplashMembers, IID_IVxSplash, kModule)
MINICOM_DUAL_INTERFACE(aboutserver, IVxSplash2, kIVxSplash2Members, IID_IVxSplash2, kModule)

namespace aboutserver {

// Accessors of properties that only store a text or a number.
#define HALVORA_TEXT_PROPERTY(Class, Name, member)  \
    HRESULT Class::get_##Name(BSTR* out) {          \
        if (!out) return platform::com::E_POINTER;  \
        *out = platform::com::BstrFromUtf8(member); \
        return platform::com::S_OK;                 \
    }                                               \
    HRESULT Class::put_##Name(BSTR in) {            \
        member = platform::com::Utf8FromBstr(in);   \
        return platform::com::S_OK;                 \
    }
#define HALVORA_NUMBER_PROPERTY(Class, Name, Type, member) \
    HRESULT Class::get_##Name(Type* out) {                 \
        if (!out) return platform::com::E_POINTER;         \
        *out = member;                                     \
        return platform::com::S_OK;                        \
    }                                                      \
    HRESULT Class::put_##Name(Type in) {                   \
        member = in;                                       \
        return platform::com::S_OK;                        \
    }

}  // namespace aboutserver
