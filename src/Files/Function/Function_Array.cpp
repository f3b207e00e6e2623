/*
 * Creates, reads, writes, copies, resizes and compares script arrays for the builtins, answering
 * through the result value they are given. The element builtins follow a handle to its element,
 * clear the shared g_ArrayIndexError, call an element routine and then turn a raised flag into a
 * script error with their own text. array_copy and array_delete pass offset and count through
 * ResolveArrayRange, so the span is known to lie inside the array before an item is touched.
 * g_ArrayOwner is the other shared state: new records are stamped with it, and some writes run
 * with it switched to the target array's owner.
 */
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Function/Function_Compare.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace {

void SetUndefinedValue(RValue* v) {
    v->v64 = 0;
    v->flags = 0;
    v->kind = KIND_UNDEFINED;
}

// The value an element builtin works on: the argument, or the element a handle argument names (what
// array_get(a, i, true) answers). Other "ptr" values are taken as they are, never read through.
RValue* FollowRef(RValue* v) {
    RValue* element = ResolveArrayElementHandle(v);
    return element ? element : v;
}

// An array value over a record, for the element routines that take a value.
RValue ArrayValueOf(RValueArray* a) {
    RValue v;
    v.flags = 0;
    v.kind = KIND_ARRAY;
    v.pArray = a;
    return v;
}

// Keeps the array owner of the running code and restores it on every exit.
class ArrayOwnerScope {
  public:
    explicit ArrayOwnerScope(intptr_t owner) : m_saved(g_ArrayOwner) { g_ArrayOwner = owner; }
    ~ArrayOwnerScope() { g_ArrayOwner = m_saved; }
    ArrayOwnerScope(const ArrayOwnerScope&) = delete;
    ArrayOwnerScope& operator=(const ArrayOwnerScope&) = delete;

  private:
    intptr_t m_saved;
};

// The flag stays up until someone lowers it, so it is cleared right before an element call;
// otherwise an earlier failure would be reported as this one's.
void ClearIndexError() {
    g_ArrayIndexError.raised = 0;
}

} // namespace

// Overwrites the result without releasing what it held. The builtins here call it before most of
// their argument checks, so a call that ends early still answers an empty array.
RValueArray* NewResultArray(RValue& result) {
    RValueArray* a = NewArrayRecord();
    a->owner = g_ArrayOwner;
    result.flags = 0;
    result.kind = KIND_ARRAY;
    result.pArray = a;
    return a;
}

namespace {

// Drops `count` items at `first` (released first) and closes the gap.
void RemoveItems(RValueArray* a, int32_t first, int32_t count) {
    if (count <= 0) return;
    for (int32_t i = first; i < first + count; ++i)
        FreeValue(&a->pItems[i]);
    // The released slots are overwritten by the bytes of the items behind them, with no reference
    // counts changed. With 6 items, first 1 and count 2, items 3 to 5 move to 1 to 3, and slots 4
    // and 5 keep stale duplicates.
    memmove(a->pItems + first, a->pItems + first + count,
            sizeof(RValue) * (size_t)(a->length - first - count));
    int32_t n = a->length - count;
    // The duplicates must be wiped before the resize, which releases every slot past the new end
    // and would otherwise drop references the moved items still hold.
    memset(a->pItems + n, 0, sizeof(RValue) * (size_t)count);
    RValueArray_Resize(a, n); // the dropped tail is zero bytes now: nothing more to release
}

} // namespace

// ---- shared rules ----

ArrayRange ResolveArrayRange(int32_t length, double offset, double count) {
    // The arithmetic stays in double until the values are clipped to the array, so huge or
    // infinite arguments cannot overflow the int32 casts. With length 5, offset -2 and count 10,
    // start is 3 and the count is cut to 2, giving positions 3 and 4.
    ArrayRange r{0, 0, 1};
    double len = length;
    double start = offset >= 0 ? std::min(offset, len) : std::max(offset + len, 0.0);
    // A NaN offset fails the >= test and passes through std::max unchanged, so it arrives here and
    // becomes 0.
    if (std::isnan(start)) start = 0;
    start = std::trunc(start);
    if (!(count < 0)) { // count >= 0 (a NaN count walks forward over nothing)
        double n = std::isnan(count) ? 0.0 : std::min(count, len - start);
        r.first = (int32_t)start;
        r.count = (int32_t)std::trunc(std::max(n, 0.0));
        r.direction = 1;
        return r;
    }
    r.direction = -1;
    // Walking backwards from start there are start + 1 positions down to 0. With length 5, offset
    // -1 and count -3, start is 4 and the walk visits 4, 3, 2.
    double n = std::min(-count, start + 1);
    // An offset at or past the end was clipped to len, and that empty position uses up one step of
    // the count. With length 5, offset 7 and count -3, the walk visits only 4 and 3.
    if (start >= len) { // position len holds no element
        start = len - 1;
        n -= 1;
    }
    r.first = (int32_t)start;
    r.count = (int32_t)std::trunc(std::max(n, 0.0));
    // In an empty array the step above leaves start at -1; an empty range reports first as 0
    // instead.
    if (r.count == 0) r.first = 0;
    return r;
}

// A negative length counts as 0 and a null record is ignored. Growing is left to ArrayGrow, while
// shrinking releases the items past the new end before the length drops.
void RValueArray_Resize(RValueArray* a, int32_t n) {
    if (!a) return;
    if (n < 0) n = 0;
    if (n > a->length) {
        ArrayGrow(a, n);
        return;
    }
    for (int32_t i = n; i < a->length; ++i)
        FreeValue(&a->pItems[i]);
    a->length = n;
    // An emptied record gives its block back and has a null pItems with capacity 0, so code that
    // goes on to write must grow it first.
    if (n == 0) {
        MemFree(a->pItems);
        a->pItems = nullptr;
        a->capacity = 0;
        return;
    }
    // A shrink keeps the block (a pop and a push in turn reallocate nothing) unless most of it would
    // lie unused.
    if (n >= a->capacity / 4) return;
    RValue* items =
        static_cast<RValue*>(MemRealloc(a->pItems, sizeof(RValue) * (size_t)n, __FILE__, __LINE__));
    // When the reallocation fails the record keeps its old block and capacity, which still hold
    // the n items; only the saving is lost.
    if (!items) return;
    a->pItems = items;
    a->capacity = n;
}

bool CompareArrayRecords(const RValueArray* a, const RValueArray* b) {
    // Iterative walk with an explicit stack, so deep nesting cannot exhaust the machine stack. A pair
    // of records met again (a cycle, or a shared sub-array) counts as equal: had it been unequal the
    // walk would already have ended.
    struct Frame {
        const RValueArray* a;
        const RValueArray* b;
        int32_t i;
    };
    std::vector<Frame> stack;
    std::set<std::pair<const RValueArray*, const RValueArray*>> seen;
    auto push = [&](const RValueArray* x, const RValueArray* y) {
        // The pair is recorded before its items are compared, so an array that contains itself
        // finds its own pair here and is not pushed a second time.
        if (!seen.insert({x, y}).second) return true;
        if (x->length != y->length) return false;
        stack.push_back({x, y, 0});
        return true;
    };
    if (!push(a, b)) return false;
    while (!stack.empty()) {
        Frame& f = stack.back();
        // The top frame is finished first, so a nested pair is compared completely before its
        // parent goes on to the next item.
        if (f.i >= f.a->length) {
            stack.pop_back();
            continue;
        }
        // Re-read the lengths: nothing here runs script code, but stay within the items anyway.
        if (f.i >= f.b->length) return false;
        const RValue* x = &f.a->pItems[f.i];
        const RValue* y = &f.b->pItems[f.i];
        // The index must advance before the push below: pushing can reallocate the stack and leave
        // f dangling, so f is not used after it. When the nested pair is done, the parent resumes
        // at the next item.
        ++f.i;
        if (x->Kind() == KIND_ARRAY && y->Kind() == KIND_ARRAY && x->pArray && y->pArray) {
            if (!push(x->pArray, y->pArray)) return false;
            continue;
        }
        // Also reached when just one side is an array, or when an array value has no record;
        // CompareValues decides those.
        if (CompareValues(x, y, g_CompareEpsilon, false) != 0) return false;
    }
    return true;
}

void Array_Set(RValue* target, int32_t index, const RValue* value) {
    RValue* t = FollowRef(target);
    if (t->Kind() != KIND_ARRAY) {
        RaiseScriptError("array_set :: argument 0 is not an array");
        return;
    }
    if (!t->pArray) {
        RaiseScriptError("array_set :: takes 3 arguments");
        return;
    }
    ClearIndexError();
    // Taken before the write, which may lengthen the array, so the error text gives the length the
    // caller's index was measured against.
    int32_t length = t->pArray->length;
    SetArrayElementInPlace(t, value, nullptr, index);
    if (g_ArrayIndexError.raised)
        RaiseScriptError("array_set :: variable Index [%d] out of range [%d]", index, length);
}

// ---- measuring ----

void F_ArrayLength(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // Anything but an array with a record answers 0 without raising an error.
    InitReal(&r, (a[0].Kind() == KIND_ARRAY && a[0].pArray) ? a[0].pArray->length : 0.0);
}
void F_ArrayLength2D(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    int32_t n = ArgInt32(a, 1);
    double len = 0;
    // The row number is checked here by hand, so a row that does not exist answers 0 and leaves
    // g_ArrayIndexError alone. A row that is not an array answers 0 as well.
    if (a[0].Kind() == KIND_ARRAY && a[0].pArray && n >= 0 && n < a[0].pArray->length) {
        const RValue* e = &a[0].pArray->pItems[n];
        if (e->Kind() == KIND_ARRAY && e->pArray) len = e->pArray->length;
    }
    InitReal(&r, len);
}
void F_ArrayHeight2D(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    // Any argument count other than one answers 0, even when the first argument is an array.
    InitReal(&r, (argc == 1 && a[0].Kind() == KIND_ARRAY && a[0].pArray) ? a[0].pArray->length : 0.0);
}

// ---- element access ----

void F_ArrayGet(RValue& r, CInstance* self, CInstance*, int argc, RValue* a) {
    RValue* t = FollowRef(&a[0]);
    if (t->Kind() != KIND_ARRAY) {
        RaiseScriptError("array_get :: argument 0 is not an array %d(%08x)", t->Kind(), t->Kind());
        return;
    }
    if (!t->pArray) {
        RaiseScriptError("array_get :: takes 2 arguments");
        return;
    }
    int32_t index = ArgInt32(a, 1);
    // Asking for write access makes the answer a handle to the element instead of its value;
    // FollowRef is what later accepts such a handle as a target.
    bool forWrite = argc > 2 ? ArgBool(a, 2) : false;
    ClearIndexError();
    GetArrayElement(&r, t, self, index, forWrite, false);
    if (g_ArrayIndexError.raised)
        RaiseScriptError("array_get :: Index [%d] out of range [%d]", index, g_ArrayIndexError.length);
}

namespace {

// array_set and array_set_pre; true when the value was written.
bool SetElement(const char* name, CInstance* self, int argc, RValue* a) {
    RValue* t = FollowRef(&a[0]);
    if (argc != 3 || t->Kind() != KIND_ARRAY || !t->pArray) {
        if (a[0].Kind() == KIND_ARRAY)
            RaiseScriptError("%s :: takes 3 arguments", name);
        else
            RaiseScriptError("%s :: argument 0 is not an array", name);
        return false;
    }
    int32_t index = ArgInt32(a, 1);
    int32_t length = t->pArray->length;
    ClearIndexError();
    SetArrayElementInPlace(t, &a[2], self, index);
    if (g_ArrayIndexError.raised) {
        RaiseScriptError("%s :: variable Index [%d] out of range [%d]", name, index, length);
        return false;
    }
    return true;
}

// The 2D setters: row i of the array (made an array when it is not), element j of the row.
struct Set2DTexts {
    const char* count;
    const char* notArray;
    const char* notRow;
    const char* range;
};
// `strict`: the _pre and _post forms, which refuse a target without a record with the count text.
bool Set2D(const Set2DTexts& texts, RValue& result, CInstance* self, int argc, RValue* a, bool strict,
           bool readOld) {
    // The steps are: check the target, fetch the row for writing, optionally read the old element
    // into the result, then write. The order matters to the _post form, whose answer must be taken
    // before the write replaces it.
    RValue* t = FollowRef(&a[0]);
    bool isArray = t->Kind() == KIND_ARRAY;
    if (strict) {
        if (argc != 4 || !isArray || !t->pArray) {
            RaiseScriptError("%s", isArray ? texts.count : texts.notArray);
            return false;
        }
    } else if (argc != 4) {
        RaiseScriptError("%s", texts.count);
        return false;
    }
    int32_t j = ArgInt32(a, 2);
    int32_t i = ArgInt32(a, 1);
    if (!isArray) {
        RaiseScriptError("%s", texts.notArray);
        return false;
    }
    // Reached only by the plain form, since the strict ones have already refused a target without
    // a record; it ends without a message.
    if (!t->pArray) return false;
    ClearIndexError();
    RValue* row = nullptr;
    {
        // While the row is fetched for writing, g_ArrayOwner is the outer array's owner. The block
        // closes before the element is written, so that write runs under the caller's owner again.
        ArrayOwnerScope owner(t->pArray->owner);
        RValue handle;
        SetUndefinedValue(&handle);
        GetArrayElement(&handle, t, self, i, true, true);
        row = ResolveArrayElementHandle(&handle);
        // row was resolved from the handle and is used below, so a handle is left as it is. An
        // ordinary value in this slot is of no further use and is released.
        if (handle.Kind() != KIND_PTR) FreeValue(&handle);
    }
    if (!row || row->Kind() != KIND_ARRAY || !row->pArray) {
        // A bad row number can raise two errors here: first that the entry is no array, then the
        // range text with the index and length noted by the failed fetch.
        RaiseScriptError("%s", texts.notRow);
        if (g_ArrayIndexError.raised)
            RaiseScriptError(texts.range, g_ArrayIndexError.index, g_ArrayIndexError.length);
        return false;
    }
    // _post reads the old element first; the write happens even when that read was out of range.
    bool oldOutOfRange = false;
    // Read before the write can lengthen the row. For a row of 3 items and j of -1 the message
    // reads index -1, range 3.
    int32_t oldLength = row->pArray->length;
    if (readOld) {
        RValue old;
        SetUndefinedValue(&old);
        GetArrayElement(&old, row, self, j, false, false);
        // The result's previous content is released and the old element's reference moves in, so
        // `old` must not be released afterwards.
        FreeValue(&result);
        result = old;
        // Remembered separately and then cleared, because the write reports through the same flag
        // and the two outcomes have to stay distinguishable.
        oldOutOfRange = g_ArrayIndexError.raised != 0;
        ClearIndexError();
    }
    SetArrayElementInPlace(row, &a[3], self, j);
    if (g_ArrayIndexError.raised || oldOutOfRange) {
        RaiseScriptError(texts.range, j, oldLength);
        // A failed read of the old element alone still counts as written; only a flag raised by
        // the write itself makes this false.
        return !g_ArrayIndexError.raised;
    }
    return true;
}

} // namespace

void F_ArraySet(RValue&, CInstance* self, CInstance*, int argc, RValue* a) {
    SetElement("array_set", self, argc, a);
}
void F_ArraySetPre(RValue& r, CInstance* self, CInstance*, int argc, RValue* a) {
    if (SetElement("array_set_pre", self, argc, a)) CopyValue(&r, &a[2]);
}
// The old value goes into the result first. Unlike the 2D _post form, an index that the read finds
// out of range ends the call before the write, so this form does not extend the array.
void F_ArraySetPost(RValue& r, CInstance* self, CInstance*, int, RValue* a) {
    RValue* t = FollowRef(&a[0]);
    int32_t index = ArgInt32(a, 1);
    ClearIndexError();
    GetArrayElement(&r, t, self, index, false, false);
    if (t->Kind() != KIND_ARRAY) return;
    if (g_ArrayIndexError.raised) {
        RaiseScriptError("array_set_post :: variable Index [%d] out of range [%d]", index,
                         g_ArrayIndexError.length);
        return;
    }
    SetArrayElementInPlace(t, &a[2], self, index);
}

void F_ArrayGet2D(RValue& r, CInstance* self, CInstance*, int argc, RValue* a) {
    RValue* t = FollowRef(&a[0]);
    bool isArray = t->Kind() == KIND_ARRAY;
    if (argc != 3 || !isArray || !t->pArray) {
        RaiseScriptError("%s", isArray ? "array_get_2D :: takes 3 arguments"
                                       : "array_get_2D :: argument 0 is not an array");
        return;
    }
    int32_t i = ArgInt32(a, 1), j = ArgInt32(a, 2);
    ClearIndexError();
    RValue row;
    SetUndefinedValue(&row);
    {
        // Only the row read runs under the outer array's owner; the element read further down runs
        // under the caller's.
        ArrayOwnerScope owner(t->pArray->owner);
        GetArrayElement(&row, t, self, i, false, false);
    }
    if (row.Kind() != KIND_ARRAY || !row.pArray)
        RaiseScriptError("array_get_2D :: first referenced entry is not an array");
    else
        GetArrayElement(&r, &row, self, j, false, false);
    // `row` holds the fetched value for the length of the second read, so it is released only
    // after that. The flag is examined last and covers both reads, its index being whichever of i
    // or j failed.
    FreeValue(&row);
    if (g_ArrayIndexError.raised)
        RaiseScriptError("array_get_2d :: variable Index [%d] out of range [%d]", g_ArrayIndexError.index,
                         g_ArrayIndexError.length);
}

void F_ArraySet2D(RValue& r, CInstance* self, CInstance*, int argc, RValue* a) {
    static const Set2DTexts texts = {"array_set_2d :: takes 4 arguments",
                                     "array_set_2d :: argument 0 is not an array",
                                     "array_set_2D :: first referenced entry is not an array",
                                     "array_set_2d :: variable Index [%d] out of range [%d]"};
    Set2D(texts, r, self, argc, a, false, false);
}
void F_ArraySet2DPre(RValue& r, CInstance* self, CInstance*, int argc, RValue* a) {
    static const Set2DTexts texts = {"array_set_2d_pre :: takes 4 arguments",
                                     "array_set_2d_pre :: argument 0 is not an array",
                                     "array_set_2D_pre :: first referenced entry is not an array",
                                     "array_set_2d_pre :: variable Index [%d] out of range [%d]"};
    // The answer is the value passed in, copied only after a successful write; a refused call
    // leaves the result untouched.
    if (Set2D(texts, r, self, argc, a, true, false)) CopyValue(&r, &a[3]);
}
void F_ArraySet2DPost(RValue& r, CInstance* self, CInstance*, int argc, RValue* a) {
    static const Set2DTexts texts = {"array_set_2d_post :: takes 4 arguments",
                                     "array_set_2d_post :: argument 0 is not an array",
                                     "array_set_2D_post :: first referenced entry is not an array",
                                     "array_set_2d_post :: variable Index [%d] out of range [%d]"};
    Set2D(texts, r, self, argc, a, true, true);
}

// ---- creation ----

void F_ArrayCreate(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    // The array exists before the size is looked at, so a missing, zero or negative size answers
    // an empty array.
    RValueArray* arr = NewResultArray(r);
    if (argc < 1) return;
    int32_t size = ArgInt32(a, 0);
    if (size <= 0) return;
    if (!ArrayGrow(arr, size)) return;
    // Without a fill value the items stay as ArrayGrow made them, the number 0.
    if (argc < 2) return;
    // Tells the collector's bookkeeping which array the copies below are stored in; it has to be
    // alive while CopyValue writes into the items.
    CurrentContainerScope scope(ArrayThingObject(arr));
    for (int32_t i = size - 1; i >= 0; --i)
        CopyValue(&arr->pItems[i], &a[1]);
}

void F_ArrayCreateExt(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    RValueArray* arr = NewResultArray(r);
    RValue* fn = ArgCallable(a, 1, self, other);
    if (!fn) return;
    RValue callable = *fn; // the nursery copy may be reused by nested calls
    int32_t size = ArgInt32(a, 0);
    if (size <= 0) return;
    // The array gets its full length before the first callback, and each result then replaces the
    // item already standing at its index.
    if (!ArrayGrow(arr, size)) return;
    arr->pItems[size - 1].kind = KIND_UNSET;
    // The length is tested again on each round because script code runs inside the loop and may
    // change the array; the items are reached through arr each time for the same reason.
    for (int32_t i = 0; i < size && i < arr->length; ++i) {
        CallbackArgs<2> v; // the index argument and the callback's result
        InitReal(&v[0], i);
        InvokeMethodValue(self, other, &v[1], &callable, 1, v.data());
        RValue av = ArrayValueOf(arr);
        SetArrayElementInPlace(&av, &v[1], self, i);
    }
}

void F_ArrayConcat(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    if (argc < 2) {
        RaiseScriptError("array_concat :: needs at least 2 arguments to operate on");
        return;
    }
    RValueArray* out = NewResultArray(r);
    std::vector<RValueArray*> parts((size_t)argc);
    // The sum is 64 bits wide because several int32 lengths can exceed that range together: two
    // arrays of 1.5 billion items make 3 billion.
    int64_t total = 0;
    for (int i = 0; i < argc; ++i) {
        parts[(size_t)i] = ArgArray(a, i, false);
        // An argument that is not an array ends the call with the result still an empty array,
        // since nothing is copied before all lengths are known.
        if (!parts[(size_t)i]) return;
        total += parts[(size_t)i]->length;
    }
    if (total <= 0 || !ArrayGrow(out, total)) return;
    CurrentContainerScope scope(ArrayThingObject(out));
    int32_t at = 0;
    for (RValueArray* p : parts)
        for (int32_t k = 0; k < p->length && at < out->length; ++k)
            CopyValue(&out->pItems[at++], &p->pItems[k]);
}

// ---- copy, resize, push, pop, insert, delete ----

void F_ArrayCopy(RValue&, CInstance* self, CInstance*, int argc, RValue* a) {
    if (argc != 5) {
        RaiseScriptError("array_copy :: takes 5 arguments");
        return;
    }
    RValueArray* dest = ArgArray(a, 0, true);
    if (!dest) return;
    double destIndex = ArgReal(a, 1);
    RValueArray* src = ArgArray(a, 2, false);
    if (!src) return;
    double srcIndex = ArgReal(a, 3), length = ArgReal(a, 4);
    ArrayRange range = ResolveArrayRange(src->length, srcIndex, length);
    if (range.count == 0) return;
    // A destination before the start is clamped to the first position. With 5 items, -2 becomes 3,
    // and -9 is first raised to -5 and becomes 0. A NaN passes through std::max and is set to 0
    // below.
    double d = std::max(destIndex, -(double)dest->length);
    if (d < 0) d += dest->length;
    if (std::isnan(d)) d = 0;
    // Read every source element before the first write, as memmove does, so a copy within one array
    // moves the values instead of smearing the first ones written over the rest.
    std::vector<RValue> values((size_t)range.count);
    for (int32_t k = 0; k < range.count; ++k) {
        SetUndefinedValue(&values[(size_t)k]);
        // The copies are in walk order, so a negative length reverses them: from [10, 20, 30] with
        // source index 2 and length -2, values holds 30, 20.
        CopyValue(&values[(size_t)k], &src->pItems[range.At(k)]);
    }
    RValue dv = ArrayValueOf(dest);
    // Going from the last value to the first lets the first write extend the destination to its
    // final length, so later writes find their positions present.
    for (int32_t k = range.count - 1; k >= 0; --k) {
        double to = std::trunc(d + k);
        // A position that would not fit an int32 is skipped; the test runs on the double because
        // casting such a value would be undefined.
        if (to < 2147483647.0) SetArrayElementInPlace(&dv, &values[(size_t)k], self, (int32_t)to);
    }
    for (RValue& v : values)
        FreeValue(&v);
}

void F_ArrayResize(RValue&, CInstance*, CInstance*, int, RValue* a) {
    RValueArray* arr = ArgArray(a, 0, true);
    if (!arr) return;
    RValueArray_Resize(arr, ArgInt32(a, 1));
}

void F_ArrayPush(RValue&, CInstance* self, CInstance*, int argc, RValue* a) {
    // The padding guarantees that a[0] can be read on a call without arguments, while argc keeps
    // the real number and decides how many values are pushed.
    PaddedArgs pad(argc, a, 1);
    a = pad;
    RValueArray* arr = ArgArray(a, 0, true);
    if (!arr || argc < 2) return;
    ArrayOwnerScope owner(arr->owner);
    RValue av = ArrayValueOf(arr);
    // Kept apart because arr->length changes with the first write. With 3 items and 3 values, argc
    // is 4 and the writes go to 5, 4 and 3, so the array is extended just once.
    int32_t len = arr->length;
    for (int i = argc - 1; i >= 1; --i)
        SetArrayElementInPlace(&av, &a[i], self, len + i - 1);
}

void F_ArrayPop(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    RValueArray* arr = ArgArray(a, 0, true);
    if (!arr || arr->length == 0) return;
    // The copy has to come before the resize, which releases the item. An empty array leaves the
    // result untouched.
    CopyValue(&r, &arr->pItems[arr->length - 1]);
    RValueArray_Resize(arr, arr->length - 1);
}

void F_ArrayShift(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    RValueArray* arr = ArgArray(a, 0, true);
    if (!arr || arr->length == 0) return;
    CopyValue(&r, &arr->pItems[0]);
    // The remaining items all move down one place, so the cost grows with the array's length,
    // unlike array_pop.
    RemoveItems(arr, 0, 1);
}

void F_ArrayInsert(RValue&, CInstance* self, CInstance*, int argc, RValue* a) {
    PaddedArgs pad(argc, a, 1);
    a = pad;
    RValueArray* arr = ArgArray(a, 0, true);
    if (!arr) return;
    if (argc < 3) {
        RaiseScriptError("array_insert :: takes at least 3 arguments.");
        return;
    }
    int32_t len = arr->length;
    // Held in 64 bits so that adding the number of new values cannot overflow. With 4 items, -1
    // becomes 3 and inserts before the last item, while -9 is clamped to -4 and becomes 0.
    int64_t index = ArgInt32(a, 1);
    if (index < -(int64_t)len) index = -(int64_t)len;
    if (index < 0) index += len;
    int32_t m = argc - 2;
    if (index <= len) {
        // Growing comes before the move, both for the room and because it may replace pItems. With
        // 4 items, index 1 and 2 values, items 1 to 3 move to 3 to 5.
        if (!ArrayGrow(arr, (int64_t)len + m)) return;
        memmove(arr->pItems + index + m, arr->pItems + index, sizeof(RValue) * (size_t)(len - index));
        // The opened slots still hold the bytes of items that now live higher up. They are zeroed
        // so that the writes below do not release references the moved items own.
        memset(arr->pItems + index, 0, sizeof(RValue) * (size_t)m);
    } else if (!ArrayGrow(arr, index + m)) {
        return;
    }
    ArrayOwnerScope owner(arr->owner);
    RValue av = ArrayValueOf(arr);
    for (int k = m - 1; k >= 0; --k)
        SetArrayElementInPlace(&av, &a[2 + k], self, (int32_t)index + k);
}

void F_ArrayDelete(RValue&, CInstance*, CInstance*, int argc, RValue* a) {
    RValueArray* arr = ArgArray(a, 0, true);
    if (!arr) return;
    if (argc < 3) {
        RaiseScriptError("array_delete :: takes 3 arguments.");
        return;
    }
    double index = ArgReal(a, 1), number = ArgReal(a, 2);
    ArrayRange range = ResolveArrayRange(arr->length, index, number);
    // Low() makes a backward range removable as one block: with 5 items, index 3 and number -2,
    // the walk names 3 and 2, and removal starts at 2.
    if (range.count > 0) RemoveItems(arr, range.Low(), range.count);
}

void F_ArrayFirst(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    RValueArray* arr = ArgArray(a, 0, false);
    if (arr && arr->length > 0) CopyValue(&r, &arr->pItems[0]);
}
void F_ArrayLast(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    RValueArray* arr = ArgArray(a, 0, false);
    if (arr && arr->length > 0) CopyValue(&r, &arr->pItems[arr->length - 1]);
}

void F_ArrayEquals(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    // Both slots must exist because the code goes on to read them when RaiseScriptError returns
    // after a wrong argument count. The answer is preset to false for the same paths.
    PaddedArgs pad(argc, a, 2);
    a = pad;
    InitBoolValue(&r, 0);
    if (argc != 2) RaiseScriptError("array_equals :: takes 2 arguments");
    RValueArray* x = ArgArray(a, 0, false);
    RValueArray* y = x ? ArgArray(a, 1, false) : nullptr;
    if (x && y) InitBoolValue(&r, CompareArrayRecords(x, y) ? 1 : 0);
}

void F_ArraySetOwner(RValue&, CInstance*, CInstance*, int, RValue* a) {
    // Changes the owner for the code that runs next; arrays made by NewResultArray from here on
    // carry it, and an enclosing ArrayOwnerScope puts the former value back.
    g_ArrayOwner = (intptr_t)ArgInt64(a, 0);
}
