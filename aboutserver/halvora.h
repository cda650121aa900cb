/*
 * Declares the server's library, class and interface ids and its three dual interfaces, each
 * generated from one member list. Each list is an X-macro expanded twice: with MINICOM_SLOT inside
 * the interface struct to lay out the vtable, and with MINICOM_DISP into a constexpr table that
 * late binding searches by DISPID. One row order therefore fixes both a member's slot and its
 * DISPID. The server implements a get_ and put_ pair for each PROPERTY row and one method for each
 * METHOD or METHOD_TEXT row.
 */
#pragma once
// Halvora.so: About-box and splash-screen objects for any program. Hosts include this header to bind
// early (through the vtables below) or use the objects by name through IDispatch.
//
//   platform::com::CoInitializeEx(nullptr, platform::com::COINIT_APARTMENTTHREADED);
//   platform::com::CLSID clsid;
//   platform::com::CLSIDFromProgID(u"Halvora.VxAbout", &clsid);
//   aboutserver::IVxAbout* about = nullptr;
//   platform::com::CoCreateInstance(clsid, nullptr, platform::com::CLSCTX_INPROC_SERVER,
//                                   aboutserver::IID_IVxAbout, reinterpret_cast<void**>(&about));
#include "platform/com/com.h"
#include "platform/com/dispatch.h"

namespace aboutserver {

using platform::com::BSTR;
using platform::com::GUID;
using platform::com::HRESULT;
using platform::com::IDispatch;
using platform::com::LONG;
using platform::com::ULONG;

// The type library script in module.cpp spells this library id and the three interface ids below
// out as literal text, so a change here must be made there too, or registration writes keys for
// ids the objects no longer answer to.
inline constexpr GUID LIBID_HALVORALib{
    0x401FADDD, 0xEE18, 0x4EB8, {0xB7, 0x7C, 0x36, 0xE2, 0x8B, 0x32, 0x6D, 0x36}};
// Class ids reach the registry through GuidToString at registration, so the class keys follow
// these values without further edits.
inline constexpr GUID CLSID_VxAbout{
    0x1A0E46EC, 0x2966, 0x4B83, {0xA6, 0xF4, 0x77, 0x1C, 0x10, 0xC7, 0xD1, 0x0E}};
inline constexpr GUID IID_IVxAbout{
    0x5A537A2D, 0x494F, 0x4E61, {0x94, 0x44, 0x1C, 0xD7, 0x96, 0x7A, 0x86, 0x73}};
inline constexpr GUID CLSID_VxSplash{
    0x592AED3A, 0x8D7D, 0x48F7, {0xA8, 0x94, 0x19, 0xD4, 0xB4, 0xF1, 0xA7, 0xF8}};
inline constexpr GUID IID_IVxSplash{
    0x75BD0E81, 0xD8BC, 0x4FF7, {0xB6, 0x5B, 0xB2, 0x94, 0x9C, 0x03, 0x05, 0x09}};
inline constexpr GUID CLSID_VxSplash2{
    0xF7CFE5C4, 0xF4A2, 0x4552, {0x96, 0x42, 0xC3, 0x26, 0x5D, 0xF5, 0x49, 0x3F}};
inline constexpr GUID IID_IVxSplash2{
    0xE2F983ED, 0x9B2A, 0x46C6, {0x91, 0x37, 0x66, 0x6E, 0x4B, 0xB8, 0xE2, 0xB4}};

// The member lists: X(Interface, Kind, Name, Type, Help), in vtable and DISPID order.
#define HALVORA_IVXABOUT_MEMBERS(X, I)                                                                  \
    X(I, METHOD, Show, void, "method Show")                                                             \
    X(I, METHOD_TEXT, AddVersion, BSTR, "method AddVersion")                                            \
    X(I, PROPERTY, AboutBoxTitle, BSTR, "Window title of the About Box")                                \
    X(I, PROPERTY, AboutBoxCopyrightText, BSTR, "About Box Copyright message")                          \
    X(I, PROPERTY, ApplicationLogoResource, LONG, "Resource identifier for the desired logo")           \
    X(I, PROPERTY, RegistryRoot, BSTR, "Registry path to the application's setup info")                 \
    X(I, PROPERTY, SuptPhone, BSTR, "Support phone number")                                             \
    X(I, PROPERTY, SuptFax, BSTR, "Support fax number")                                                 \
    X(I, PROPERTY, SuptHelpPath, BSTR, "Support Help File path")                                        \
    X(I, PROPERTY, AppName, BSTR, "Name of calling product")                                            \
    X(I, PROPERTY, SuptBizPhone, BSTR, "VxI Support Business Phone")                                    \
    X(I, PROPERTY, MoreInfoPath, BSTR,                                                                  \
      "Path to a plain text file which will be opened with the 'More Info' button. Button will not be " \
      "displayed if path is empty.")                                                                    \
    X(I, PROPERTY, ResPath, BSTR, "property ResPath")

// IVxSplash and IVxSplash2 share most members in a different order, so their DISPIDs differ:
// SplashDuration is row 2 and DISPID 2 here, but row 4 and DISPID 4 in IVxSplash2.
#define HALVORA_IVXSPLASH_MEMBERS(X, I)                                         \
    X(I, METHOD, Show, void, "method Show")                                     \
    X(I, PROPERTY, SplashDuration, ULONG, "Minimum Splash Screen display time") \
    X(I, PROPERTY, BMPPath, BSTR, "Path to BMP file to use as Splash Screen")   \
    X(I, PROPERTY, BMPResID, LONG, "Resource ID to use as the Splash Screen")   \
    X(I, METHOD, DestroySplash, void, "method DestroySplash")                   \
    X(I, METHOD_TEXT, SetSplashText, BSTR, "method SetSplashText")              \
    X(I, PROPERTY, AppName, BSTR, "property AppName")                           \
    X(I, PROPERTY, ResPath, BSTR, "property ResPath")                           \
    X(I, PROPERTY, RegistryRoot, BSTR, "property RegistryRoot")

// Rows may only be appended at the end. Inserting or moving one shifts the vtable slot and DISPID
// of every later member, which breaks hosts bound early to the old layout.
#define HALVORA_IVXSPLASH2_MEMBERS(X, I)                                        \
    X(I, METHOD, Show, void, "method Show")                                     \
    X(I, METHOD, DestroySplash, void, "method DestroySplash")                   \
    X(I, METHOD_TEXT, SetSplashText, BSTR, "method SetSplashText")              \
    X(I, PROPERTY, SplashDuration, ULONG, "Minimum Splash Screen display time") \
    X(I, PROPERTY, BMPPath, BSTR, "Path to BMP file to use as a Splash Screen") \
    X(I, PROPERTY, BMPResID, LONG, "Resource ID to use as the Splash Screen")   \
    X(I, PROPERTY, AppName, BSTR, "property AppName")                           \
    X(I, PROPERTY, ResPath, BSTR, "property ResPath")                           \
    X(I, PROPERTY, RegistryRoot, BSTR, "property RegistryRoot")                 \
    X(I, METHOD, PutOnTop, void, "method PutOnTop")                             \
    X(I, PROPERTY, ParentWnd, ULONG, "property ParentWnd")                      \
    X(I, PROPERTY, ParentHWND, ULONG, "property ParentHWND")

// Each row of the list becomes a slot of this interface's vtable, following the IDispatch slots it
// inherits.
struct IVxAbout : IDispatch {
    HALVORA_IVXABOUT_MEMBERS(MINICOM_SLOT, IVxAbout)
protected:
    // Protected, so no host can delete an object through this pointer; the object ends only
    // through Release.
    ~IVxAbout() = default;
};
struct IVxSplash : IDispatch {
    HALVORA_IVXSPLASH_MEMBERS(MINICOM_SLOT, IVxSplash)
protected:
    ~IVxSplash() = default;
};
struct IVxSplash2 : IDispatch {
    HALVORA_IVXSPLASH2_MEMBERS(MINICOM_SLOT, IVxSplash2)
protected:
    ~IVxSplash2() = default;
};

// The dispatch tables: DISPID n is entry n - 1.
inline constexpr platform::com::DispMember<IVxAbout> kIVxAboutMembers[] = {
    HALVORA_IVXABOUT_MEMBERS(MINICOM_DISP, IVxAbout)};
// Built from the same list as the IVxSplash struct, so its entries stay in slot order by
// construction.
inline constexpr platform::com::DispMember<IVxSplash> kIVxSplashMembers[] = {
    HALVORA_IVXSPLASH_MEMBERS(MINICOM_DISP, IVxSplash)};
inline constexpr platform::com::DispMember<IVxSplash2> kIVxSplash2Members[] = {
    HALVORA_IVXSPLASH2_MEMBERS(MINICOM_DISP, IVxSplash2)};

}  // namespace aboutserver
