#pragma once
// Registry scripts: the text form in which a server states the keys it registers.
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove {GUID} = s 'Name'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Apartment'
//               }
//           }
//       }
//   }
//
// Roots HKCR / HKEY_CLASSES_ROOT and HKLM / HKEY_LOCAL_MACHINE; names bare or in single quotes (a quote
// inside doubled); values "s 'text'" or "d 'number'"; flags NoRemove (never removed), ForceRemove
// (removed as a whole, and before it is written again) and Delete (removed when registering). A
// %NAME% inside a name or value is replaced after the script has been read, so a replacement holding
// quotes or braces stays one text.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/com.h"
#include "platform/registry/registry_store.h"

namespace platform {

namespace com {

using Replacements = std::vector<std::pair<std::string, std::string>>;

// Runs the scripts in registration or removal mode as one change of the store: all of it is written,
// or on failure (a script that does not read, a key or value the store refuses) nothing, and the
// failure is returned (E_INVALIDARG for a script, `failure` for the store).
HRESULT RunRegistryScripts(IRegistryStore& store, const std::vector<std::string_view>& scripts,
                           const Replacements& replacements, bool doRegister, HRESULT failure = E_FAIL);

// The same inside a change already under way (see IRegistryStore::Update).
HRESULT ApplyRegistryScript(IRegistryStore& store, std::string_view script, const Replacements& replacements,
                            bool doRegister);

}  // namespace com

}  // namespace platform
