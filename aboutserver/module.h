#pragma once
// The server module: its object and lock counts, the base of its objects, and the four entry points
// (the exported functions forward here; tests call these directly).
#include <atomic>
#include <string>

#include "aboutserver/halvora.h"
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

template <class I>
struct InterfaceTraits;
template <>
struct InterfaceTraits<IVxAbout> {
    static constexpr const auto& kMembers = kIVxAboutMembers;
    static constexpr const GUID& kIid = IID_IVxAbout;
    static constexpr const char* kName = "IVxAbout";
    static constexpr const char* kHelp = "IVxAbout Interface";
};
template <>
struct InterfaceTraits<IVxSplash> {
    static constexpr const auto& kMembers = kIVxSplashMembers;
    static constexpr const GUID& kIid = IID_IVxSplash;
    static constexpr const char* kName = "IVxSplash";
    static constexpr const char* kHelp = "IVxSplash Interface";
};
template <>
struct InterfaceTraits<IVxSplash2> {
    static constexpr const auto& kMembers = kIVxSplash2Members;
    static constexpr const GUID& kIid = IID_IVxSplash2;
    static constexpr const char* kName = "IVxSplash2";
    static constexpr const char* kHelp = "IVxSplash2 Interface";
};

// The type information of interface I, made from its member list.
template <class I>
class TypeInfo final : public ITypeInfo {
public:
    TypeInfo() { ObjectCreated(); }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return platform::com::E_POINTER;
        if (riid == platform::com::IID_IUnknown || riid == platform::com::IID_ITypeInfo) {
            *ppv = static_cast<ITypeInfo*>(this);
            AddRef();
            return platform::com::S_OK;
        }
        *ppv = nullptr;
        return platform::com::E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        const ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }
    HRESULT GetGuid(GUID* iid) override;
    HRESULT GetContainingLibrary(GUID* libid, uint16_t* major, uint16_t* minor, LCID* lcid) override;
    HRESULT GetFuncCount(uint32_t* count) override;
    HRESULT GetMemberId(uint32_t index, DISPID* id) override;
    HRESULT GetDocumentation(DISPID id, BSTR* name, BSTR* help) override;
    HRESULT GetIDsOfNames(OLECHAR** names, uint32_t count, DISPID* ids) override;

private:
    virtual ~TypeInfo() { ObjectDestroyed(); }
    std::atomic<ULONG> m_refs{1};
};

// A reference-counted object with the dual interface I; the derived class implements I's members.
template <class I>
class DispatchObject : public I {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return platform::com::E_POINTER;
        if (riid == platform::com::IID_IUnknown || riid == platform::com::IID_IDispatch ||
            riid == InterfaceTraits<I>::kIid) {
            *ppv = static_cast<I*>(this);
            this->AddRef();
            return platform::com::S_OK;
        }
        *ppv = nullptr;
        return platform::com::E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        const ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }
    HRESULT GetTypeInfoCount(uint32_t* count) override {
        if (!count) return platform::com::E_POINTER;
        *count = 1;
        return platform::com::S_OK;
    }
    HRESULT GetTypeInfo(uint32_t index, LCID, ITypeInfo** info) override {
        if (!info) return platform::com::E_POINTER;
        *info = nullptr;
        if (index != 0) return platform::com::DISP_E_BADPARAMCOUNT;
        *info = new TypeInfo<I>();
        return platform::com::S_OK;
    }
    HRESULT GetIDsOfNames(REFIID, OLECHAR** names, uint32_t count, LCID, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   uint32_t*) override {
        return platform::com::DispatchInvoke(InterfaceTraits<I>::kMembers, static_cast<I*>(this), id, flags,
                                             params, result);
    }
    ULONG RefCount() const { return m_refs; }

protected:
    DispatchObject() { ObjectCreated(); }
    virtual ~DispatchObject() { ObjectDestroyed(); }

private:
    std::atomic<ULONG> m_refs{1};
};

// Names to DISPIDs: the first name is the member, the rest would be argument names, which none has.
HRESULT NamesToIds(DISPID (*find)(std::string_view), OLECHAR** names, uint32_t count, DISPID* ids);

template <class I>
HRESULT DispatchObject<I>::GetIDsOfNames(REFIID, OLECHAR** names, uint32_t count, LCID, DISPID* ids) {
    return NamesToIds(
        [](std::string_view n) { return platform::com::FindMember(InterfaceTraits<I>::kMembers, n); }, names,
        count, ids);
}

template <class I>
HRESULT TypeInfo<I>::GetIDsOfNames(OLECHAR** names, uint32_t count, DISPID* ids) {
    return NamesToIds(
        [](std::string_view n) { return platform::com::FindMember(InterfaceTraits<I>::kMembers, n); }, names,
        count, ids);
}

template <class I>
HRESULT TypeInfo<I>::GetGuid(GUID* iid) {
    if (!iid) return platform::com::E_POINTER;
    *iid = InterfaceTraits<I>::kIid;
    return platform::com::S_OK;
}

template <class I>
HRESULT TypeInfo<I>::GetContainingLibrary(GUID* libid, uint16_t* major, uint16_t* minor, LCID* lcid) {
    if (libid) *libid = LIBID_HALVORALib;
    if (major) *major = 1;
    if (minor) *minor = 0;
    if (lcid) *lcid = 0x409;
    return platform::com::S_OK;
}

template <class I>
HRESULT TypeInfo<I>::GetFuncCount(uint32_t* count) {
    if (!count) return platform::com::E_POINTER;
    *count = static_cast<uint32_t>(std::size(InterfaceTraits<I>::kMembers));
    return platform::com::S_OK;
}

template <class I>
HRESULT TypeInfo<I>::GetMemberId(uint32_t index, DISPID* id) {
    if (!id) return platform::com::E_POINTER;
    if (index >= std::size(InterfaceTraits<I>::kMembers)) return platform::com::TYPE_E_ELEMENTNOTFOUND;
    *id = static_cast<DISPID>(index + 1);
    return platform::com::S_OK;
}

template <class I>
HRESULT TypeInfo<I>::GetDocumentation(DISPID id, BSTR* name, BSTR* help) {
    const char* n = nullptr;
    const char* h = nullptr;
    if (id == platform::com::MEMBERID_NIL) {
        n = InterfaceTraits<I>::kName;
        h = InterfaceTraits<I>::kHelp;
    } else if (id >= 1 && static_cast<std::size_t>(id) <= std::size(InterfaceTraits<I>::kMembers)) {
        n = InterfaceTraits<I>::kMembers[id - 1].name;
        h = InterfaceTraits<I>::kMembers[id - 1].help;
    } else {
        return platform::com::TYPE_E_ELEMENTNOTFOUND;
    }
    if (name) *name = platform::com::BstrFromUtf8(n);
    if (help) *help = platform::com::BstrFromUtf8(h);
    return platform::com::S_OK;
}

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
