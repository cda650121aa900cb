/*
 * Implements VARIANT lifetime and conversion for a small set of types: empty, 16- and 32-bit
 * integers, unsigned 32-bit, boolean, BSTR and interface pointers. VariantClear releases what a
 * variant owns and resets it with VariantInit. VariantCopy duplicates strings and adds references
 * before it clears the destination. VariantChangeType converts through a 64-bit integer from
 * ToInteger, or through decimal text when the target is BSTR.
 */
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/com/com.h"

namespace platform {

namespace com {

// Frees nothing the variant held; VariantClear does that before calling this.
void VariantInit(VARIANT* v) {
    v->vt = VT_EMPTY;
    v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
    v->llVal = 0;
}

// Other types own nothing and are only reset.
HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    switch (v->vt) {
        case VT_BSTR:
            SysFreeString(v->bstrVal);
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if (v->punkVal) v->punkVal->Release();
            break;
        default:
            break;
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_INVALIDARG;
    // Copying onto itself would clear the source before reading it.
    if (dest == src) return S_OK;
    // tmp receives the new string or reference first, so on allocation failure dest is left
    // untouched.
    VARIANT tmp = *src;
    if (src->vt == VT_BSTR && src->bstrVal) {
        tmp.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (!tmp.bstrVal) return E_OUTOFMEMORY;
    } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
        src->punkVal->AddRef();
    }
    // dest's old contents are released only once the copy has succeeded.
    VariantClear(dest);
    *dest = tmp;
    return S_OK;
}

namespace {

// The value as a 64-bit integer; false with the HRESULT when it is none.
HRESULT ToInteger(const VARIANT& v, int64_t& out) {
    switch (v.vt) {
        case VT_EMPTY:
            out = 0;
            return S_OK;
        case VT_I2:
            out = v.iVal;
            return S_OK;
        case VT_I4:
            out = v.lVal;
            return S_OK;
        case VT_UI4:
            out = v.ulVal;
            return S_OK;
        case VT_BOOL:
            // True is -1, following the VARIANT_TRUE convention.
            out = v.boolVal ? -1 : 0;
            return S_OK;
        // The text is trimmed of spaces and tabs, then read as True or False in three spellings,
        // as a 0x hex number or as a decimal number. Anything else, including an empty or blank
        // string, is a type mismatch.
        case VT_BSTR: {
            std::string t = Utf8FromBstr(v.bstrVal);
            while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
            std::size_t at = t.find_first_not_of(" \t");
            if (at == std::string::npos) return DISP_E_TYPEMISMATCH;
            t = t.substr(at);
            if (t == "True" || t == "true" || t == "TRUE") {
                out = -1;
                return S_OK;
            }
            if (t == "False" || t == "false" || t == "FALSE") {
                out = 0;
                return S_OK;
            }
            // size > 2 needs at least one digit after 0x; 0x alone is read as decimal and fails at
            // the x.
            const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
            errno = 0;
            char* end = nullptr;
            const long long n = std::strtoll(t.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
            // No digits consumed, or characters left after the number, is a mismatch: 12a fails.
            if (end == t.c_str() + (hex ? 2 : 0) || *end) return DISP_E_TYPEMISMATCH;
            // strtoll clamps out-of-range input and sets ERANGE, which is reported as overflow.
            if (errno == ERANGE) return DISP_E_OVERFLOW;
            out = n;
            return S_OK;
        }
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

}  // namespace

// The flags argument is ignored. For targets other than the source type and VT_EMPTY, the result
// is built in a local out, and dest is cleared and overwritten only on success, so a failed
// conversion leaves dest as it was.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, uint16_t, VARTYPE vt) {
    if (!dest || !src) return E_INVALIDARG;
    VARIANT out;
    VariantInit(&out);
    out.vt = vt;
    if (vt == src->vt) return VariantCopy(dest, src);
    if (vt == VT_EMPTY) {
        VariantClear(dest);
        return S_OK;
    }
    if (vt == VT_BSTR) {
        std::string text;
        switch (src->vt) {
            case VT_EMPTY:
                break;
            case VT_I2:
                text = std::to_string(src->iVal);
                break;
            case VT_I4:
                text = std::to_string(src->lVal);
                break;
            case VT_UI4:
                text = std::to_string(src->ulVal);
                break;
            case VT_BOOL:
                // Booleans become True and False, which ToInteger reads back.
                text = src->boolVal ? "True" : "False";
                break;
            default:
                return DISP_E_TYPEMISMATCH;
        }
        out.bstrVal = BstrFromUtf8(text);
        if (!out.bstrVal) return E_OUTOFMEMORY;
    } else {
        int64_t n = 0;
        const HRESULT hr = ToInteger(*src, n);
        if (Failed(hr)) return hr;
        switch (vt) {
            case VT_I2:
                // Range checks against the target width: 40000 to VT_I2 overflows, and so does -1
                // to VT_UI4.
                if (n < std::numeric_limits<int16_t>::min() || n > std::numeric_limits<int16_t>::max())
                    return DISP_E_OVERFLOW;
                out.iVal = static_cast<int16_t>(n);
                break;
            case VT_I4:
                if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
                    return DISP_E_OVERFLOW;
                out.lVal = static_cast<int32_t>(n);
                break;
            case VT_UI4:
                if (n < 0 || n > std::numeric_limits<uint32_t>::max()) return DISP_E_OVERFLOW;
                out.ulVal = static_cast<uint32_t>(n);
                break;
            case VT_BOOL:
                // Any nonzero integer becomes true.
                out.boolVal = n ? VARIANT_TRUE : VARIANT_FALSE;
                break;
            default:
                // Other target types are unsupported.
                return DISP_E_BADVARTYPE;
        }
    }
    VariantClear(dest);
    *dest = out;
    return S_OK;
}

}  // namespace com

}  // namespace platform
