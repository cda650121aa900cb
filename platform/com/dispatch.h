#pragma once
// Late binding from one member list: each interface lists its members once (kind, name, type, help),
// and that list gives the interface's vtable, its dispatch table (DISPIDs 1..n in list order, names
// without regard to case) and its type information.
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/com/com.h"
#include "platform/strings/ascii.h"

namespace platform {

namespace com {

enum class MemberKind { Method, MethodText, Property };

template <class I>
struct DispMember {
    const char* name;
    const char* help;
    MemberKind kind;
    VARTYPE vt;  // the property's or the argument's type; VT_EMPTY for a method without one
    HRESULT (*invoke)(I* self, uint16_t flags, DISPPARAMS* params, VARIANT* result);
};

template <class T>
struct VarTypeOf;
template <>
struct VarTypeOf<BSTR> {
    static constexpr VARTYPE value = VT_BSTR;
};
template <>
struct VarTypeOf<LONG> {
    static constexpr VARTYPE value = VT_I4;
};
template <>
struct VarTypeOf<ULONG> {
    static constexpr VARTYPE value = VT_UI4;
};
template <>
struct VarTypeOf<void> {
    static constexpr VARTYPE value = VT_EMPTY;
};

// The one argument of a call or a put, converted to the member's type. The caller frees a BSTR.
HRESULT ArgumentAs(DISPPARAMS* params, VARTYPE vt, VARIANT& out);
// A value the member returned, moved into the result.
void StoreResult(VARIANT* result, VARTYPE vt, const void* value);

template <class T>
T FromVariant(const VARIANT& v) {
    if constexpr (std::is_same_v<T, BSTR>)
        return v.bstrVal;
    else if constexpr (std::is_same_v<T, LONG>)
        return v.lVal;
    else
        return v.ulVal;
}

template <class T, class Get, class Put>
HRESULT InvokeProperty(uint16_t flags, DISPPARAMS* params, VARIANT* result, Get get, Put put) {
    if (flags & DISPATCH_PROPERTYPUT) {
        VARIANT arg;
        HRESULT hr = ArgumentAs(params, VarTypeOf<T>::value, arg);
        if (Failed(hr)) return hr;
        hr = put(FromVariant<T>(arg));
        VariantClear(&arg);
        return hr;
    }
    if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    if (params && params->cArgs) return DISP_E_BADPARAMCOUNT;
    T value{};
    const HRESULT hr = get(&value);
    if (Succeeded(hr))
        StoreResult(result, VarTypeOf<T>::value, &value);
    else if constexpr (std::is_same_v<T, BSTR>)
        SysFreeString(value);
    return hr;
}

template <class Call>
HRESULT InvokeMethod(uint16_t flags, DISPPARAMS* params, Call call) {
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (params && params->cArgs) return DISP_E_BADPARAMCOUNT;
    return call();
}

template <class Call>
HRESULT InvokeMethodText(uint16_t flags, DISPPARAMS* params, Call call) {
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    VARIANT arg;
    HRESULT hr = ArgumentAs(params, VT_BSTR, arg);
    if (Failed(hr)) return hr;
    hr = call(arg.bstrVal);
    VariantClear(&arg);
    return hr;
}

// DISPID of `name` (1-based position), or DISPID_UNKNOWN.
template <class I, std::size_t N>
DISPID FindMember(const DispMember<I> (&table)[N], std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (EqualsNoCase(table[i].name, name)) return static_cast<DISPID>(i + 1);
    return DISPID_UNKNOWN;
}

// Names to DISPIDs: the first name is the member, the rest would be argument names, which none has.
template <class I, std::size_t N>
HRESULT NamesToIds(const DispMember<I> (&table)[N], OLECHAR** names, uint32_t count, DISPID* ids) {
    if (!names || !ids) return E_POINTER;
    HRESULT hr = S_OK;
    for (uint32_t i = 0; i < count; ++i) {
        ids[i] = i == 0 ? FindMember(table, Utf8FromOleString(names[i])) : DISPID_UNKNOWN;
        if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

template <class I, std::size_t N>
HRESULT DispatchInvoke(const DispMember<I> (&table)[N], I* self, DISPID id, uint16_t flags,
                       DISPPARAMS* params, VARIANT* result) {
    if (id < 1 || static_cast<std::size_t>(id) > N) return DISP_E_MEMBERNOTFOUND;
    if (result) VariantInit(result);
    return table[id - 1].invoke(self, flags, params, result);
}

// Builders of the table entries from a member list entry (Kind, Name, Type, Help).
#define MINICOM_DISP_METHOD(I, Name, Type, Help)                                       \
    {#Name, Help, ::platform::com::MemberKind::Method, ::platform::com::VT_EMPTY,      \
     [](I* p, uint16_t f, ::platform::com::DISPPARAMS* d, ::platform::com::VARIANT*) { \
         return ::platform::com::InvokeMethod(f, d, [p] { return p->Name(); });        \
     }},
#define MINICOM_DISP_METHOD_TEXT(I, Name, Type, Help)                                                   \
    {#Name, Help, ::platform::com::MemberKind::MethodText, ::platform::com::VT_BSTR,                    \
     [](I* p, uint16_t f, ::platform::com::DISPPARAMS* d, ::platform::com::VARIANT*) {                  \
         return ::platform::com::InvokeMethodText(f, d,                                                 \
                                                  [p](::platform::com::BSTR a) { return p->Name(a); }); \
     }},
#define MINICOM_DISP_PROPERTY(I, Name, Type, Help)                                                          \
    {#Name, Help, ::platform::com::MemberKind::Property, ::platform::com::VarTypeOf<Type>::value,           \
     [](I* p, uint16_t f, ::platform::com::DISPPARAMS* d, ::platform::com::VARIANT* r) {                    \
         return ::platform::com::InvokeProperty<Type>(                                                      \
             f, d, r, [p](Type* o) { return p->get_##Name(o); }, [p](Type v) { return p->put_##Name(v); }); \
     }},

// Builders of the vtable slots: a property gives get before put.
#define MINICOM_SLOT_METHOD(I, Name, Type, Help) virtual ::platform::com::HRESULT Name() = 0;
#define MINICOM_SLOT_METHOD_TEXT(I, Name, Type, Help) \
    virtual ::platform::com::HRESULT Name(::platform::com::BSTR) = 0;
#define MINICOM_SLOT_PROPERTY(I, Name, Type, Help)              \
    virtual ::platform::com::HRESULT get_##Name(Type* out) = 0; \
    virtual ::platform::com::HRESULT put_##Name(Type in) = 0;

// Declarations of the same slots in a class that implements them.
#define MINICOM_IMPL_METHOD(I, Name, Type, Help) ::platform::com::HRESULT Name() override;
#define MINICOM_IMPL_METHOD_TEXT(I, Name, Type, Help) \
    ::platform::com::HRESULT Name(::platform::com::BSTR) override;
#define MINICOM_IMPL_PROPERTY(I, Name, Type, Help)           \
    ::platform::com::HRESULT get_##Name(Type* out) override; \
    ::platform::com::HRESULT put_##Name(Type in) override;

#define MINICOM_SLOT(I, Kind, Name, Type, Help) MINICOM_SLOT_##Kind(I, Name, Type, Help)
#define MINICOM_DISP(I, Kind, Name, Type, Help) MINICOM_DISP_##Kind(I, Name, Type, Help)
#define MINICOM_IMPL(I, Kind, Name, Type, Help) MINICOM_IMPL_##Kind(I, Name, Type, Help)

}  // namespace com

}  // namespace platform
