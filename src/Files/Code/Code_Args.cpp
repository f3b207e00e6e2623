/*
 * Fetches builtin arguments as C++ values, converting by the kind of each. The float, real and
 * integer fetchers also send structs and digit-led strings through F_JS_ToNumber and fetch the
 * result again; an unsuitable kind raises a script error naming the current builtin and yields a
 * fallback. Text made for values that are not strings comes from the nursery, a shared store under
 * one lock where an allocation mostly just moves a pointer on. Pointers into it hold until
 * NurseryReset, which takes everything back at once.
 */
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectConvert.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Object/Object_Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include <cmath>
#include <cstring>

namespace {

const char* BuiltinName() {
    return BuiltinNameOrUnknown(g_CurrentBuiltin);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A string whose text begins with a decimal digit (with `allowMinus`, also "-" and a digit).
bool IsDigitLed(const RValue* v, bool allowMinus) {
    // Looks at the first characters alone: 5x passes and is left to the conversion to judge, while
    // a leading space, plus sign or point does not pass.
    if (v->Kind() != KIND_STRING) return false;
    const char* t = ValueStringText(v);
    if (IsDigit(t[0])) return true;
    return allowMinus && t[0] == '-' && t[1] != 0 && IsDigit(t[1]);
}

// Digit-led strings and structs go through the object runtime's number conversion, and the result
// is fetched again by the same fetcher.
template <typename T, typename F> T RefetchAsNumber(const RValue* v, bool int64Flag, F fetch) {
    // The temporary holds a plain number before the conversion writes to it. A failed conversion
    // gives zero, with no TypeError from here.
    RValue n;
    InitReal(&n, 0.0);
    n.flags = 0;
    T r = T();
    if (F_JS_ToNumber(&n, v, int64Flag) == 0) r = fetch(&n, 0);
    FreeValue(&n);
    return r;
}

void TypeError(RValue* args, int i, const char* expecting) {
    // The index i counts from 0 and the message from 1: index 0 is reported as argument 1.
    RaiseScriptError("%s argument %d incorrect type (%s) expecting a %s", BuiltinName(), i + 1,
                     KindName(&args[i]), expecting);
}

// ---- the nursery ----

struct NurseryState {
    // Main block, kept across resets. It is null until a reset follows the first allocation; until
    // then overflow blocks serve all requests.
    char* base;
    size_t baseSize;
    char* overflow; // most recent overflow block; each starts with a link to the one before
    // Next free byte of the block in use, which is base or the newest overflow block; remaining is
    // the room left from here.
    char* pos;
    size_t remaining;
    // Size of the newest overflow block. It differs from baseSize when base was too small, which
    // tells NurseryReset to grow it.
    size_t largest;
    // Start of the newest allocation, the one NurseryFreeLast can undo; null when there is none.
    char* last;
};
NurseryState g_Nursery = {};

Mutex& NurseryLock() {
    // Created on first use and not destroyed, so it stays usable while other statics are torn down
    // at exit.
    static Mutex* lock = new Mutex("NurseryMutex");
    return *lock;
}

} // namespace

void* NurseryAlloc(size_t size) {
    MutexGuard guard(NurseryLock());
    NurseryState& n = g_Nursery;
    size = (size + 7) & ~(size_t)7; // keep values handed out here aligned
    char* p;
    // The rest of the old block is given up until the reset. The test for a null pos covers first
    // use, when even a request for 0 bytes needs a block.
    if (n.remaining < size || !n.pos) {
        // From an empty state 16 bytes make a block of 24; the next 16 find 8 left and get a block
        // of 36. The last test covers size * 3 overflowing.
        size_t blockSize = n.largest * 3 / 2;
        if (blockSize < size) blockSize = size * 3 / 2;
        if (blockSize < size) blockSize = size;
        char* block = static_cast<char*>(MemAlloc(blockSize + 8, __FILE__, __LINE__, true));
        if (!block) return nullptr;
        n.largest = blockSize;
        // The first 8 bytes link to the block before, so NurseryReset can walk the chain; starting
        // the data at 8 keeps its alignment.
        memcpy(block, &n.overflow, sizeof(char*));
        n.overflow = block;
        p = block + 8;
        n.remaining = blockSize - size;
    } else {
        p = n.pos;
        n.remaining -= size;
    }
    n.last = p;
    n.pos = p + size;
    return p;
}

void NurseryFreeLast(void* p) {
    MutexGuard guard(NurseryLock());
    NurseryState& n = g_Nursery;
    // Pointers other than the newest are ignored and wait for the reset. Clearing last below makes
    // a second call with the same pointer do nothing.
    if (!p || p != n.last) return;
    n.remaining += (size_t)(n.pos - n.last);
    n.pos = n.last;
    n.last = nullptr;
}

void NurseryReset() {
    MutexGuard guard(NurseryLock());
    NurseryState& n = g_Nursery;
    while (n.overflow) {
        char* prev;
        // The link lives inside the block, so it is read before the block is freed.
        memcpy(&prev, n.overflow, sizeof(char*));
        MemFree(n.overflow);
        n.overflow = prev;
    }
    // Base takes the size of the newest overflow block, so a similar load needs fewer extra blocks
    // next time. If that fails the old base stays in use, and as the sizes still differ the next
    // reset tries again.
    if (n.largest != n.baseSize) {
        char* grown = static_cast<char*>(MemRealloc(n.base, n.largest, __FILE__, __LINE__));
        if (grown || n.largest == 0) {
            n.base = grown;
            n.baseSize = n.largest;
        }
    }
    n.pos = n.base;
    n.remaining = n.base ? n.baseSize : 0;
    n.last = nullptr;
}

// ---- fetchers ----

bool ArgBool(RValue* args, int i) {
    const RValue* v = &args[i];
    // Strings are not parsed here: even a digit-led one ends in the type error.
    switch (v->Kind()) {
    case KIND_BOOL:
        return v->val != 0.0; // NaN counts as true
    case KIND_NUMBER:
    case KIND_PTR:
    case KIND_STRUCT:
    case KIND_INT32:
    case KIND_REF:
    case KIND_INT64:
    case KIND_UNDEFINED:
        return ValueToBool(v);
    default:
        TypeError(args, i, "Boolean (ZPGB)");
        return false;
    }
}

float ArgFloatAny(RValue* args, int i) {
    const RValue* v = &args[i];
    switch (v->Kind()) {
    case KIND_NUMBER:
    case KIND_BOOL:
        return (float)v->val;
    case KIND_INT32:
    case KIND_REF:
        return (float)v->v32;
    case KIND_INT64:
        return (float)v->v64;
    case KIND_STRUCT:
        return RefetchAsNumber<float>(v, false, ArgFloat);
    case KIND_STRING:
        // A minus sign is accepted, so the text -5 converts here, where the real and integer
        // fetchers ask for a leading digit.
        if (IsDigitLed(v, true)) return RefetchAsNumber<float>(v, false, ArgFloat);
        [[fallthrough]];
    default:
        TypeError(args, i, "Number (ZPGF)");
        return 0.0f;
    }
}

double ArgRealAny(RValue* args, int i) {
    const RValue* v = &args[i];
    switch (v->Kind()) {
    case KIND_NUMBER:
    case KIND_BOOL:
    case KIND_INT32:
    case KIND_REF:
    case KIND_INT64:
        return NumericValue(v);
    case KIND_STRUCT:
        return RefetchAsNumber<double>(v, false, ArgReal);
    case KIND_STRING:
        if (IsDigitLed(v, false)) return RefetchAsNumber<double>(v, false, ArgReal);
        [[fallthrough]];
    default:
        TypeError(args, i, "Number (ZPGR)");
        return 0.0;
    }
}

int32_t ArgInt32(RValue* args, int i) {
    const RValue* v = &args[i];
    switch (v->Kind()) {
    case KIND_NUMBER:
    case KIND_BOOL:
        // Goes through 64 bits and keeps the low 32, so 4294967295.0 gives -1 instead of
        // overflowing a direct cast.
        return (int32_t)(uint32_t)(uint64_t)TruncToInt64(v->val);
    case KIND_INT32:
    case KIND_INT64:
    case KIND_REF:
        // A 64-bit value is cut to its low half: 0x100000005 gives 5.
        return v->v32;
    case KIND_STRUCT:
        return RefetchAsNumber<int32_t>(v, false, ArgInt32);
    case KIND_STRING:
        if (IsDigitLed(v, false)) return RefetchAsNumber<int32_t>(v, false, ArgInt32);
        [[fallthrough]];
    default:
        TypeError(args, i, "Number (ZPGI32)");
        return 0;
    }
}

uint32_t ArgUInt32(RValue* args, int i) {
    const RValue* v = &args[i];
    switch (v->Kind()) {
    case KIND_NUMBER:
    case KIND_BOOL:
        // Negative numbers convert as signed first, so -1.0 gives 4294967295. Others go through 64
        // bits, so 3000000000.0, too large for int32, keeps its value.
        if (v->val < 0.0) return (uint32_t)TruncToInt32(v->val);
        return (uint32_t)(uint64_t)TruncToInt64(v->val);
    case KIND_INT32:
    case KIND_INT64:
    case KIND_REF:
        return (uint32_t)v->v32;
    case KIND_STRUCT:
        return RefetchAsNumber<uint32_t>(v, false, ArgUInt32);
    case KIND_STRING:
        if (IsDigitLed(v, false)) return RefetchAsNumber<uint32_t>(v, false, ArgUInt32);
        [[fallthrough]];
    default:
        TypeError(args, i, "Number (ZPGU32)");
        return 0;
    }
}

int64_t ArgInt64(RValue* args, int i) {
    const RValue* v = &args[i];
    switch (v->Kind()) {
    case KIND_NUMBER:
    case KIND_BOOL:
        return TruncToInt64(v->val);
    case KIND_INT32:
    case KIND_REF:
        // Sign-extended, so -1 stays -1.
        return (int64_t)v->v32;
    case KIND_INT64:
        return v->v64;
    case KIND_STRUCT:
        return RefetchAsNumber<int64_t>(v, true, ArgInt64);
    case KIND_STRING:
        if (IsDigitLed(v, false)) return RefetchAsNumber<int64_t>(v, true, ArgInt64);
        [[fallthrough]];
    default:
        TypeError(args, i, "Number");
        return 0;
    }
}

void* ArgPtr(RValue* args, int i) {
    // Numbers are refused here; ArgPtrOrNumber takes both.
    if (args[i].Kind() == KIND_PTR) return args[i].ptr;
    TypeError(args, i, "Pointer");
    return nullptr;
}

intptr_t ArgPtrOrNumber(RValue* args, int i) {
    const RValue* v = &args[i];
    switch (v->Kind()) {
    case KIND_NUMBER:
        return (intptr_t)TruncToInt64(v->val);
    case KIND_PTR:
    case KIND_INT64:
        return (intptr_t)v->v64;
    case KIND_INT32:
    case KIND_REF:
        return (intptr_t)v->v32;
    default:
        TypeError(args, i, "Number or Pointer");
        // The fallback is -1, so a refused argument does not look like a null pointer.
        return -1;
    }
}

const char* ArgString(RValue* args, int i) {
    const RValue* v = &args[i];
    switch (v->Kind()) {
    case KIND_STRING:
        return ValueStringText(v);
    case KIND_NUMBER:
    case KIND_ARRAY:
    case KIND_PTR:
    case KIND_UNDEFINED:
    case KIND_STRUCT:
    case KIND_INT32:
    case KIND_INT64:
    case KIND_BOOL:
    case KIND_REF: {
        int32_t cap = 16;
        char* buf = static_cast<char*>(MemAlloc((size_t)cap, __FILE__, __LINE__, true));
        if (!buf) return EmptyText;
        char* pos = buf;
        // ValueToText can replace the block as the text grows, so buf, pos and cap go in by
        // address and are read again afterwards.
        ValueToText(&pos, &buf, &cap, v);
        if (TextBuffer_Refused(cap)) { // too long for a string: reported
            MemFree(buf);
            return EmptyText;
        }
        // The finished text moves to the nursery, so the caller has nothing to free and may use
        // the pointer until NurseryReset. The + 1 below takes the NUL along.
        char* text = static_cast<char*>(NurseryAlloc((size_t)cap));
        if (text) memcpy(text, buf, (size_t)(pos - buf) + 1);
        MemFree(buf);
        return text ? text : EmptyText;
    }
    default:
        TypeError(args, i, "String (ZPGS)");
        return EmptyText;
    }
}

ZPObjectBase* ArgStruct(RValue* args, int i) {
    const RValue* v = &args[i];
    // Instances share the struct kind, so the object's own kind is tested as well and they are
    // refused.
    if (v->kind == KIND_STRUCT && v->pObj && v->pObj->m_kind != OBJECT_KIND_INSTANCE) return v->pObj;
    RaiseScriptError("%s argument %d incorrect type (%s) needs to be a struct", BuiltinName(), i + 1,
                     KindName(v));
    return nullptr;
}

RValueArray* ArgArray(RValue* args, int i, bool writing) {
    const RValue* v = &args[i];
    if (v->Kind() != KIND_ARRAY) {
        RaiseScriptError("%s :: argument %d is not an array", BuiltinName(), i);
        return nullptr;
    }
    RValueArray* a = v->pArray;
    // Tested just when the caller means to write. An array value with a null pointer raises
    // nothing and comes back as null.
    if (writing && a && (a->flags & ARRAY_FLAG_IMMUTABLE)) {
        RaiseScriptError("%s :: argument %d cannot be an immutable array", BuiltinName(), i);
        return nullptr;
    }
    return a;
}

RValue* ArgCallable(RValue* args, int i, CInstance* self, CInstance* other) {
    RValue* v = &args[i];
    if (!IsCallableValue(v)) {
        RaiseScriptError("%s :: argument %d is neither a method or a function", BuiltinName(), i);
        return nullptr;
    }
    // A method value is callable already and passes through unchanged.
    if (v->Kind() == KIND_STRUCT) return v;
    // A function index: make a method value of it with the `method` builtin.
    int32_t index = 0;
    TRoutine method = nullptr;
    if (FindFunctionIndex("method", &index)) GetBuiltinFunction(index, nullptr, &method, nullptr);
    // The result lasts until NurseryReset. Reused nursery memory may hold leftovers, so the value
    // is made undefined before the builtin writes to it.
    RValue* result = static_cast<RValue*>(NurseryAlloc(sizeof(RValue)));
    if (!result) return nullptr;
    result->kind = KIND_UNDEFINED;
    result->flags = 0;
    result->v64 = 0;
    // Without the builtin the caller gets an undefined value; null means an error or no memory.
    if (!method) return result;
    double fn = v->Kind() == KIND_REF ? (double)RefValueIndex(v) : ValueToReal(v);
    RValue callArgs[2];
    callArgs[0].kind = KIND_UNDEFINED;
    callArgs[0].flags = 0;
    callArgs[0].v64 = 0;
    callArgs[1].flags = 0;
    InitReal(&callArgs[1], fn);
    method(*result, self, other, 2, callArgs);
    return result;
}

int64_t ArgRef(RValue* args, int i, int32_t typeCode, bool silent) {
    const RValue* v = &args[i];
    switch (v->Kind()) {
    case KIND_UNDEFINED:
    case KIND_STRUCT:
        if (!silent)
            RaiseScriptError("%s argument %d incorrect type (%s) expecting a %s", BuiltinName(), i + 1,
                             KindName(v), RefTypeName(typeCode));
        return -1;
    case KIND_REF: {
        int32_t code = RefValueType(v);
        // The whole 64-bit value goes back; ArgRefChecked and ArgRefIndex cut it to 32 bits for
        // the index.
        if (code == typeCode) return v->v64;
        if (!silent)
            RaiseScriptError("%s argument %d incorrect type (%s) expecting a %s", BuiltinName(), i + 1,
                             RefTypeName(code), RefTypeName(typeCode));
        return -1;
    }
    default:
        // Plain numbers pass as indexes with no check of the type code. ArgInt32 raises its own
        // errors, whatever silent says.
        return ArgInt32(args, i);
    }
}

int32_t ArgRefChecked(RValue* args, int i, int32_t typeCode, int32_t maximum, void* const* table,
                      bool allowInvalid, bool silent) {
    int32_t index = (int32_t)ArgRef(args, i, typeCode, silent);
    // The range is tested before the table is read, so a bad index does not reach it: with maximum
    // 10, 0 to 9 go on. The silent flag governs ArgRef alone, so its -1 still raises here unless
    // allowInvalid is set.
    if (!allowInvalid && (index < 0 || index >= maximum || (table && !table[index])))
        RaiseScriptError("%s argument %d invalid reference to (%s) - requested %d max is %d", BuiltinName(),
                         i + 1, RefTypeName(typeCode), index, maximum);
    return index;
}

int32_t ArgRefIndex(RValue* args, int i, int32_t typeCode, bool (*validator)(int32_t), bool skipCheck,
                    bool silent) {
    int32_t index = (int32_t)ArgRef(args, i, typeCode, silent);
    // With skipCheck or no validator the index goes back as it came, even -1.
    if (skipCheck || !validator) return index;
    if (!validator(index))
        RaiseScriptError("%s argument %d invalid reference to (%s) - requested %d", BuiltinName(), i + 1,
                         RefTypeName(typeCode), index);
    return index;
}

void CheckInstanceContext(CInstance* self) {
    const ZPObjectBase* obj = self;
    // A null self raises, and so does a struct that is not an instance.
    if (!obj || obj->m_kind != OBJECT_KIND_INSTANCE)
        RaiseScriptError("%s() must be called in an instance context", BuiltinName());
}
