/*
 * Moves values between a dispatch call's single argument or result and the typed getters, setters
 * and methods that the member tables call.
 */
#include "platform/com/dispatch.h"

namespace platform {

namespace com {

HRESULT ArgumentAs(DISPPARAMS* params, VARTYPE vt, VARIANT& out) {
    // out is initialized first so the caller may clear it after any return; exactly one argument
    // is accepted.
    VariantInit(&out);
    if (!params || params->cArgs != 1)
        return params && params->cArgs > 1 ? DISP_E_BADPARAMCOUNT : DISP_E_PARAMNOTFOUND;
    return VariantChangeType(&out, &params->rgvarg[0], 0, vt);
}

void StoreResult(VARIANT* result, VARTYPE vt, const void* value) {
    if (!result) {
        // Nobody takes the value: a text is freed here.
        if (vt == VT_BSTR) SysFreeString(*static_cast<const BSTR*>(value));
        return;
    }
    VariantInit(result);
    result->vt = vt;
    // Types other than BSTR and I4 go into the unsigned field.
    if (vt == VT_BSTR)
        result->bstrVal = *static_cast<const BSTR*>(value);
    else if (vt == VT_I4)
        result->lVal = *static_cast<const LONG*>(value);
    else
        result->ulVal = *static_cast<const ULONG*>(value);
}

}  // namespace com

}  // namespace platform
