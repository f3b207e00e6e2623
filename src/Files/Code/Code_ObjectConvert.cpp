#include "Files/Code/Code_ObjectConvert.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_NumberText.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Struct.h"
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The instance id of an instance object; the instance layer points this at its own.
int32_t (*g_InstanceIdOfObject)(ZPObjectBase* instance) = nullptr;

namespace {
bool IsPrimitiveKind(uint32_t k) {
    return k == KIND_NUMBER || k == KIND_STRING || k == KIND_UNDEFINED || k == KIND_INT32 ||
           k == KIND_INT64 || k == KIND_NULL || k == KIND_BOOL || k == KIND_REF;
}
bool IsNumericKind(uint32_t k) {
    return k == KIND_NUMBER || k == KIND_INT32 || k == KIND_INT64 || k == KIND_REF;
}

void SetNumber(RValue* r, double d) {
    r->val = d;
    r->flags = 0;
    r->kind = KIND_NUMBER;
}

// Decodes one UTF-8 code point at *p, advancing it; malformed bytes count as themselves.
uint32_t NextCodePoint(const unsigned char** p) {
    const unsigned char* s = *p;
    uint32_t c = s[0];
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    uint32_t cp = extra == 3 ? (c & 7) : extra == 2 ? (c & 15) : extra == 1 ? (c & 31) : c;
    int i = 1;
    for (; i <= extra && (s[i] & 0xC0) == 0x80; ++i)
        cp = (cp << 6) | (s[i] & 0x3F);
    if (i <= extra) {
        *p = s + 1;
        return c;
    }
    *p = s + i;
    return cp;
}

const char* SkipWhite(const char* s) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        const unsigned char* q = p;
        if (!IsJSWhiteSpace(NextCodePoint(&q))) break;
        p = q;
    }
    return reinterpret_cast<const char*>(p);
}

void StringToNumber(RValue* result, const char* text, bool int64Flag) {
    const char* s = SkipWhite(text ? text : "");
    if (!*s) {
        SetNumber(result, 0.0);
        return;
    }
    const double nan = std::nan("");
    const char* end = nullptr;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        if (!isxdigit((unsigned char)s[2])) {
            SetNumber(result, nan);
            return;
        }
        uint64_t v = 0;
        const char* p = s + 2;
        for (; isxdigit((unsigned char)*p); ++p) {
            int d = isdigit((unsigned char)*p) ? *p - '0' : (tolower((unsigned char)*p) - 'a' + 10);
            v = (v << 4) | (uint64_t)d;
        }
        end = p;
        if (*SkipWhite(end)) {
            SetNumber(result, nan);
            return;
        }
        if (int64Flag || v > 0x7FFFFFFFull) {
            result->v64 = (int64_t)v;
            result->flags = 0;
            result->kind = KIND_INT64;
        } else {
            SetNumber(result, (double)v);
        }
        return;
    }
    double d = nan;
    if (strncmp(s, "Infinity", 8) == 0 || strncmp(s, "+Infinity", 9) == 0) {
        d = INFINITY;
        end = s + (s[0] == '+' ? 9 : 8);
    } else if (strncmp(s, "-Infinity", 9) == 0) {
        d = -INFINITY;
        end = s + 9;
    } else {
        const char* p = s;
        if (*p == '+' || *p == '-') ++p;
        // Decimal only: a hexadecimal form after a sign reads as "0" followed by junk.
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            end = p + 1;
        } else if (isdigit((unsigned char)*p) || (*p == '.' && isdigit((unsigned char)p[1]))) {
            char* e = nullptr;
            d = strtod(s, &e);
            end = e;
        }
    }
    if (!end || *SkipWhite(end)) d = nan;
    SetNumber(result, d);
}

int ConvertToInteger(RValue* result, const RValue* value, bool isSigned) {
    RValue n;
    SetNumber(&n, 0.0);
    int code = F_JS_ToNumber(&n, value, false);
    if (code != 0) return code;
    double x = NumericValue(&n);
    if (std::isnan(x) || std::isinf(x) || x == 0.0) {
        SetNumber(result, 0.0);
        return 0;
    }
    double t = std::trunc(x);
    double m = std::fmod(t, 4294967296.0);
    if (m < 0) m += 4294967296.0;
    if (isSigned && m >= 2147483648.0) m -= 4294967296.0;
    SetNumber(result, m);
    return 0;
}

bool CallNamed(ZPObjectBase* obj, const char* name, RValue* out, int* code) {
    RValue prop;
    GetPropertyValue(obj, &prop, name);
    if (prop.Kind() == KIND_UNSET || !JS_IsCallable(&prop)) return false;
    RValue r;
    r.v64 = 0;
    r.flags = 0;
    r.kind = KIND_UNDEFINED;
    int c = CallMethodObject(AsSelf(obj), AsSelf(obj), &r, static_cast<CScriptRef*>(prop.pObj), 0, nullptr);
    if (c == 2) {
        FreeValue(&r);
        *code = 2;
        return true;
    }
    if (IsPrimitiveKind(r.Kind())) {
        *out = r;
        *code = 0;
        return true;
    }
    FreeValue(&r);
    return false;
}
} // namespace

int F_JS_ToPrimitive(RValue* result, const RValue* value, int hint) {
    uint32_t k = value->Kind();
    if (IsPrimitiveKind(k)) {
        CopyValue(result, value);
        return 0;
    }
    if (k == KIND_STRUCT) return F_JS_ToPrimitiveObject(value->pObj, result, hint);
    RaiseScriptError("unhandled type for F_JS_ToPrimitive (%d)", (int)k);
    return 1;
}

int F_JS_ToPrimitiveObject(ZPObjectBase* object, RValue* result, int hint) {
    bool stringOrder;
    if (hint == 1)
        stringOrder = true;
    else if (hint == 0 || hint == 7 || hint == 10)
        stringOrder = false;
    else
        stringOrder = object && object->m_className && strcmp(object->m_className, "Date") == 0;
    int code = 0;
    if (!object) {
        SetNumber(result, std::nan(""));
        return stringOrder ? 1 : 0;
    }
    if (stringOrder) {
        if (CallNamed(object, "toString", result, &code)) return code;
        if (CallNamed(object, "valueOf", result, &code)) return code;
        return 1;
    }
    if (CallNamed(object, "valueOf", result, &code)) return code;
    SetNumber(result, std::nan(""));
    return 0;
}

int F_JS_ToNumber(RValue* result, const RValue* value, bool int64Flag) {
    switch (value->Kind()) {
    case KIND_NUMBER:
    case KIND_BOOL:
        SetNumber(result, value->val);
        return 0;
    case KIND_INT32:
    case KIND_REF:
        SetNumber(result, (double)value->v32);
        return 0;
    case KIND_INT64:
        SetNumber(result, (double)value->v64);
        return 0;
    case KIND_NULL:
    case KIND_UNDEFINED:
        SetNumber(result, 0.0);
        return 0;
    case KIND_STRING:
        StringToNumber(result, ValueStringText(value), int64Flag);
        return 0;
    case KIND_STRUCT: {
        ZPObjectBase* o = value->pObj;
        if (o && o->m_kind == OBJECT_KIND_INSTANCE) {
            SetNumber(result, g_InstanceIdOfObject ? (double)g_InstanceIdOfObject(o) : 0.0);
            return 0;
        }
        if (o && (o->m_flags & OBJ_FLAG_FORMER_INSTANCE)) {
            SetNumber(result, -4.0); // a freed instance is no instance (noone)
            return 0;
        }
        RValue prim;
        InitUnsetValue(&prim);
        int code = F_JS_ToPrimitive(&prim, value, 0);
        if (code != 0) return code;
        code = F_JS_ToNumber(result, &prim, int64Flag);
        FreeValue(&prim);
        return code;
    }
    default:
        return 0;
    }
}

int F_JS_ToInt32(RValue* result, const RValue* value) {
    return ConvertToInteger(result, value, true);
}
int F_JS_ToUint32(RValue* result, const RValue* value) {
    return ConvertToInteger(result, value, false);
}

int F_JS_ToString(RValue* result, const RValue* value) {
    InitUnsetValue(result);
    uint32_t k = value->Kind();
    if (IsNumericKind(k)) {
        double d = NumericValue(value);
        if (std::isnan(d))
            NewStringValue(result, "NaN");
        else if (std::isinf(d))
            NewStringValue(result, d > 0 ? "Infinity" : "-Infinity");
        else if (d == 0.0)
            NewStringValue(result, "0");
        else {
            char buf[256];
            if (!DoubleToShortestText(buf, d, 0, sizeof buf)) snprintf(buf, sizeof buf, "%.17g", d);
            NewStringValue(result, buf);
        }
        return 0;
    }
    switch (k) {
    case KIND_STRING:
        CopyValue(result, value);
        return 0;
    case KIND_UNDEFINED:
        NewStringValue(result, "undefined");
        return 0;
    case KIND_NULL:
        NewStringValue(result, "null");
        return 0;
    case KIND_BOOL:
        NewStringValue(result, value->val != 0.0 ? "true" : "false");
        return 0;
    case KIND_STRUCT: {
        RValue prim;
        InitUnsetValue(&prim);
        int code = F_JS_ToPrimitive(&prim, value, 1);
        if (code != 0) {
            FreeValue(&prim);
            return code;
        }
        code = F_JS_ToString(result, &prim);
        FreeValue(&prim);
        return code;
    }
    default:
        NewStringValue(result, "[[unknown]]");
        return 0;
    }
}

bool JS_ToBoolean(const RValue* value) {
    uint32_t k = value->Kind();
    if (IsNumericKind(k)) {
        double d = NumericValue(value);
        return !(d == 0.0 || std::isnan(d));
    }
    switch (k) {
    case KIND_STRUCT:
        return true;
    case KIND_STRING: {
        const char* t = ValueStringText(value);
        return t && *t;
    }
    case KIND_BOOL:
        return value->val != 0.0;
    case KIND_UNDEFINED:
    case KIND_NULL:
        return false;
    default:
        RaiseScriptError("unhandled type (%d) for JS_ToBoolean", (int)k);
        return false;
    }
}

bool JS_IsCallable(const RValue* value) {
    uint32_t k = value->Kind();
    switch (k) {
    case KIND_STRUCT:
        return value->pObj && value->pObj->m_kind == OBJECT_KIND_SCRIPTREF;
    case KIND_NUMBER:
    case KIND_STRING:
    case KIND_UNDEFINED:
    case KIND_INT32:
    case KIND_INT64:
    case KIND_NULL:
    case KIND_BOOL:
    case KIND_REF:
    case KIND_UNSET:
        return false;
    default:
        RaiseScriptError("unhandled type for JS_IsCallable %d", (int)k);
        return false;
    }
}

int LooseEquals(RValue* result, const RValue* a0, const RValue* b0) {
    RValue a = *a0, b = *b0;
    RValue ownedA, ownedB; // conversions made here, released at the end
    InitUnsetValue(&ownedA);
    InitUnsetValue(&ownedB);
    int code = 0;
    bool equal = false;
    for (int round = 0; round < 8; ++round) {
        uint32_t ka = a.Kind(), kb = b.Kind();
        if (IsNumericKind(ka) && IsNumericKind(kb)) {
            double x = NumericValue(&a), y = NumericValue(&b);
            equal = !std::isnan(x) && !std::isnan(y) && x == y;
            break;
        }
        if (ka == kb) {
            if (ka == KIND_STRING) {
                const char* x = ValueStringText(&a);
                const char* y = ValueStringText(&b);
                equal = x && y ? strcmp(x, y) == 0 : x == y;
            } else if (ka == KIND_UNDEFINED || ka == KIND_NULL) {
                equal = true;
            } else if (ka == KIND_STRUCT) {
                equal = a.pObj == b.pObj;
            } else if (ka == KIND_BOOL) {
                equal = a.val == b.val;
            }
            break;
        }
        if ((ka == KIND_UNDEFINED && kb == KIND_NULL) || (ka == KIND_NULL && kb == KIND_UNDEFINED)) {
            equal = true;
            break;
        }
        if (ka == KIND_BOOL || (ka == KIND_STRING && IsNumericKind(kb))) {
            FreeValue(&ownedA);
            SetNumber(&ownedA, 0.0);
            if (F_JS_ToNumber(&ownedA, &a, false) != 0) {
                RaiseScriptError("Failed to convert left-hand-side of == to a number.");
                code = 1;
                break;
            }
            a = ownedA;
            continue;
        }
        if ((kb == KIND_BOOL || kb == KIND_STRING) && IsNumericKind(ka)) {
            FreeValue(&ownedB);
            SetNumber(&ownedB, 0.0);
            if (F_JS_ToNumber(&ownedB, &b, false) != 0) {
                RaiseScriptError("Failed to convert right-hand-side of == to a number.");
                code = 1;
                break;
            }
            b = ownedB;
            continue;
        }
        if ((IsNumericKind(ka) || ka == KIND_STRING) && kb == KIND_STRUCT) {
            FreeValue(&ownedB);
            InitUnsetValue(&ownedB);
            int c = F_JS_ToPrimitive(&ownedB, &b, 0);
            if (c != 0) {
                if (c == 1) RaiseScriptError("Failed to convert right-hand-side of == to a primitive.");
                code = c;
                break;
            }
            b = ownedB;
            continue;
        }
        if (ka == KIND_STRUCT && (IsNumericKind(kb) || kb == KIND_STRING)) {
            FreeValue(&ownedA);
            InitUnsetValue(&ownedA);
            int c = F_JS_ToPrimitive(&ownedA, &a, 0);
            if (c == 1) {
                FreeValue(&ownedA);
                InitUnsetValue(&ownedA);
                c = F_JS_ToPrimitive(&ownedA, &a, 0);
            }
            if (c != 0) {
                if (c == 1) RaiseScriptError("Failed to convert left-hand-side of == to a primitive.");
                code = c;
                break;
            }
            a = ownedA;
            continue;
        }
        break; // any other pair is unequal
    }
    FreeValue(&ownedA);
    FreeValue(&ownedB);
    SetNumber(result, equal ? 1.0 : 0.0);
    return code;
}

bool StrictEquals(const RValue* a, const RValue* b) {
    uint32_t ka = a->Kind(), kb = b->Kind();
    auto numericOrBool = [](uint32_t k) { return IsNumericKind(k) || k == KIND_BOOL; };
    if (ka != kb && !(numericOrBool(ka) && numericOrBool(kb))) return false;
    if (numericOrBool(ka) && numericOrBool(kb)) {
        double x = NumericValue(a), y = NumericValue(b);
        return !std::isnan(x) && !std::isnan(y) && x == y;
    }
    switch (ka) {
    case KIND_UNDEFINED:
    case KIND_NULL:
        return true;
    case KIND_STRING: {
        const char* x = ValueStringText(a);
        const char* y = ValueStringText(b);
        return x && y ? strcmp(x, y) == 0 : x == y;
    }
    case KIND_STRUCT:
        return a->pObj == b->pObj;
    default:
        return false;
    }
}

int LessThan(RValue* result, const RValue* a, const RValue* b, bool leftFirst) {
    RValue pa, pb;
    InitUnsetValue(&pa);
    InitUnsetValue(&pb);
    int ca, cb;
    if (leftFirst) {
        ca = F_JS_ToPrimitive(&pa, a, 0);
        cb = ca == 0 ? F_JS_ToPrimitive(&pb, b, 0) : 0;
    } else {
        cb = F_JS_ToPrimitive(&pb, b, 0);
        ca = cb == 0 ? F_JS_ToPrimitive(&pa, a, 0) : 0;
    }
    int code = 0;
    if (ca != 0 || cb != 0) {
        RaiseScriptError("Comparison failed to convert left argument to primitive value.");
        code = 1;
    } else if (pa.Kind() == KIND_STRING && pb.Kind() == KIND_STRING) {
        const char* x = ValueStringText(&pa);
        const char* y = ValueStringText(&pb);
        x = x ? x : "";
        y = y ? y : "";
        size_t lx = strlen(x), ly = strlen(y);
        bool less;
        if (lx >= ly && strncmp(x, y, ly) == 0)
            less = false;
        else if (lx < ly && strncmp(x, y, lx) == 0)
            less = true;
        else {
            // Byte order of UTF-8 is code-point order.
            size_t i = 0;
            while (x[i] == y[i])
                ++i;
            less = (unsigned char)x[i] < (unsigned char)y[i];
        }
        FreeValue(result);
        AssignBool(result, less ? 1 : 0);
    } else {
        RValue na, nb;
        SetNumber(&na, 0.0);
        SetNumber(&nb, 0.0);
        F_JS_ToNumber(&na, &pa, false);
        F_JS_ToNumber(&nb, &pb, false);
        double x = NumericValue(&na), y = NumericValue(&nb);
        FreeValue(result);
        if (std::isnan(x) || std::isnan(y)) {
            result->v64 = 0;
            result->flags = 0;
            result->kind = KIND_UNDEFINED;
        } else {
            bool less;
            if (x == y)
                less = false;
            else if (x == INFINITY)
                less = false;
            else if (y == INFINITY)
                less = true;
            else if (y == -INFINITY)
                less = false;
            else if (x == -INFINITY)
                less = true;
            else
                less = x < y;
            AssignBool(result, less ? 1 : 0);
        }
    }
    FreeValue(&pa);
    FreeValue(&pb);
    return code;
}

void RaiseConversionError(const char* format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    RaiseScriptErrorText(text);
}
