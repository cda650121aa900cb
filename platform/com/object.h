#pragma once
// The plumbing of a server's objects, written once: QueryInterface and reference counting, the class
// factory, and the IDispatch and ITypeInfo of a dual interface made from its member list.
#include <atomic>
#include <iterator>

#include "platform/com/dispatch.h"

namespace platform {

namespace com {

// What all objects of one server module share: its type library and the counts that keep it loaded.
struct ServerModule {
    const GUID& libid;
    uint16_t major;
    uint16_t minor;
    LCID lcid;
    void (*objectCreated)();
    void (*objectDestroyed)();
    void (*lock)(bool lock);
};

// A server's description of its dual interface I: kMembers (its dispatch table), kIid, kName, kHelp
// and kModule. MINICOM_DUAL_INTERFACE states one.
template <class I>
struct InterfaceTraits;

// Outside any namespace: Namespace::I is the interface, Namespace::Members its table, Namespace::Iid
// its IID and Namespace::Module the ServerModule of its objects.
#define MINICOM_DUAL_INTERFACE(Namespace, I, Members, Iid, Module)                         \
    template <>                                                                            \
    struct platform::com::InterfaceTraits<Namespace::I> {                                  \
        static constexpr const auto& kMembers = Namespace::Members;                        \
        static constexpr const ::platform::com::GUID& kIid = Namespace::Iid;               \
        static constexpr const char* kName = #I;                                           \
        static constexpr const char* kHelp = #I " Interface";                              \
        static constexpr const ::platform::com::ServerModule& kModule = Namespace::Module; \
    };

// QueryInterface of `self`, which answers IUnknown and each of Iids with its interface I.
template <class I, const IID&... Iids>
HRESULT QueryInterfaceAs(I* self, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || ((riid == Iids) || ...)) {
        *ppv = self;
        self->AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// An object of `Module` with interface I: it counts itself among the module's objects while it lives,
// keeps its own reference count and deletes itself at the last Release.
template <const ServerModule& Module, class I, const IID&... Iids>
class Object : public I {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return QueryInterfaceAs<I, Iids...>(this, riid, ppv);
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        const ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }
    ULONG RefCount() const { return m_refs; }

protected:
    Object() { Module.objectCreated(); }
    virtual ~Object() { Module.objectDestroyed(); }

private:
    std::atomic<ULONG> m_refs{1};
};

// The class factory of coclass T; it lives as long as the module, and references to it lock the module.
template <const ServerModule& Module, class T>
class ClassFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return QueryInterfaceAs<IClassFactory, IID_IClassFactory>(this, riid, ppv);
    }
    ULONG AddRef() override {
        Module.lock(true);
        return 2;
    }
    ULONG Release() override {
        Module.lock(false);
        return 1;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        T* object = new T();
        const HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }
    HRESULT LockServer(int32_t lock) override {
        Module.lock(lock != 0);
        return S_OK;
    }
};

// The type information of interface I, made from its member list.
template <class I>
class TypeInfo final : public Object<InterfaceTraits<I>::kModule, ITypeInfo, IID_ITypeInfo> {
public:
    using Traits = InterfaceTraits<I>;

    HRESULT GetGuid(GUID* iid) override {
        if (!iid) return E_POINTER;
        *iid = Traits::kIid;
        return S_OK;
    }
    HRESULT GetContainingLibrary(GUID* libid, uint16_t* major, uint16_t* minor, LCID* lcid) override {
        if (libid) *libid = Traits::kModule.libid;
        if (major) *major = Traits::kModule.major;
        if (minor) *minor = Traits::kModule.minor;
        if (lcid) *lcid = Traits::kModule.lcid;
        return S_OK;
    }
    HRESULT GetFuncCount(uint32_t* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<uint32_t>(std::size(Traits::kMembers));
        return S_OK;
    }
    HRESULT GetMemberId(uint32_t index, DISPID* id) override {
        if (!id) return E_POINTER;
        if (index >= std::size(Traits::kMembers)) return TYPE_E_ELEMENTNOTFOUND;
        *id = static_cast<DISPID>(index + 1);
        return S_OK;
    }
    HRESULT GetDocumentation(DISPID id, BSTR* name, BSTR* help) override {
        const char* n = nullptr;
        const char* h = nullptr;
        if (id == MEMBERID_NIL) {
            n = Traits::kName;
            h = Traits::kHelp;
        } else if (id >= 1 && static_cast<std::size_t>(id) <= std::size(Traits::kMembers)) {
            n = Traits::kMembers[id - 1].name;
            h = Traits::kMembers[id - 1].help;
        } else {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        if (name) *name = BstrFromUtf8(n);
        if (help) *help = BstrFromUtf8(h);
        return S_OK;
    }
    HRESULT GetIDsOfNames(OLECHAR** names, uint32_t count, DISPID* ids) override {
        return NamesToIds(Traits::kMembers, names, count, ids);
    }

private:
    ~TypeInfo() override = default;
};

// A reference-counted object with the dual interface I; the derived class implements I's members.
template <class I>
class DispatchObject
    : public Object<InterfaceTraits<I>::kModule, I, IID_IDispatch, InterfaceTraits<I>::kIid> {
public:
    HRESULT GetTypeInfoCount(uint32_t* count) override {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT GetTypeInfo(uint32_t index, LCID, ITypeInfo** info) override {
        if (!info) return E_POINTER;
        *info = nullptr;
        if (index != 0) return DISP_E_BADPARAMCOUNT;
        *info = new TypeInfo<I>();
        return S_OK;
    }
    HRESULT GetIDsOfNames(REFIID, OLECHAR** names, uint32_t count, LCID, DISPID* ids) override {
        return NamesToIds(InterfaceTraits<I>::kMembers, names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   uint32_t*) override {
        return DispatchInvoke(InterfaceTraits<I>::kMembers, static_cast<I*>(this), id, flags, params, result);
    }
};

}  // namespace com

}  // namespace platform
