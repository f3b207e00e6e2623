// The array builtins that walk a range: callbacks, search, reversal, shuffle, sort and the set
// operations.
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Random.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Function/Function_Compare.h"
#include "Files/Function/Function_HeldValues.h"
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Fills a fresh result array with `values`, whose references move into it.
void FillResult(RValueArray* out, std::vector<RValue> values) {
    // The target must be empty on entry: growing to values.size() then gives exactly that many
    // slots, filled from position 0.
    if (values.empty()) return;
    if (!ArrayGrow(out, (int32_t)values.size())) {
        // The references were handed over by the caller, so if there is no room for them they have
        // to be released here or nobody would.
        for (RValue& v : values)
            FreeValue(&v);
        return;
    }
    ZPObjectBase* thing = ArrayThingObject(out);
    for (size_t i = 0; i < values.size(); ++i) {
        out->pItems[i] = values[i];
        // The raw assignment above moves a reference without CopyValue, so the collector has to be
        // told about the store by hand.
        GCWriteBarrierValue(thing, &out->pItems[i]);
    }
}

// Writes value into position pos of the array when it still exists.
void WriteBack(RValueArray* arr, int32_t pos, const RValue* value, CInstance* self) {
    // SetArrayElementInPlace can lengthen an array, so without this test a write could bring back
    // positions that a callback has just removed.
    if (pos < 0 || pos >= arr->length) return;
    RValue av;
    av.flags = 0;
    av.kind = KIND_ARRAY;
    av.pArray = arr;
    SetArrayElementInPlace(&av, value, self, pos);
}

// A walking builtin's call: its arguments padded to three (read them through `a`, never the
// caller's pointer), and the array, the callable (for the callback forms) and the range, fetched as
// the walkers do.
struct Walk {
    PaddedArgs pad;
    RValue* a;
    int argc;
    CInstance* self;
    CInstance* other;
    RValueArray* arr = nullptr;
    RValue callable;
    bool hasCallable = false;
    ArrayRange range{0, 0, 1};

    Walk(int argc_, RValue* args, CInstance* self_, CInstance* other_)
        : pad(argc_, args, 3), a(pad), argc(argc_), self(self_), other(other_) {}
    // A member-wise copy would keep `a` aimed at the padding of the walk it was copied from, which
    // may be gone by the time it is read.
    Walk(const Walk&) = delete; // `a` may point into `pad`
    Walk& operator=(const Walk&) = delete;

    // rangeArg: argument number of the offset (the length follows it).
    bool Fetch(bool writable, bool wantCallable, int rangeArg) {
        arr = ArgArray(a, 0, writable);
        // On false the builtins return at once, so the answer they preset, or the untouched
        // result, is what the script receives.
        if (!arr) return false;
        if (wantCallable) {
            RValue* fn = ArgCallable(a, 1, self, other);
            if (!fn) return false;
            // Copied by value for the whole walk, because nested calls may reuse the slot that fn
            // points to.
            callable = *fn;
            hasCallable = true;
        }
        double offset = argc > rangeArg ? ArgReal(a, rangeArg) : 0.0;
        // A missing length means the whole array and is cut to what lies after the offset: with 5
        // items and offset 2, the 5 becomes 3. argc is the real count, so padded slots are not
        // mistaken for arguments.
        double count = argc > rangeArg + 1 ? ArgReal(a, rangeArg + 1) : (double)arr->length;
        // Fixed once, before the first callback. Items appended by a callback are not visited, and
        // positions it removes are caught by the length tests in the walk.
        range = ResolveArrayRange(arr->length, offset, count);
        return true;
    }

    // Calls the callback with (element, index) for position pos into out; false when the position no
    // longer exists (the callback shortened the array).
    bool Call(int32_t pos, RValue* out) {
        if (pos < 0 || pos >= arr->length) return false;
        CallbackArgs<2> argv;
        // The callback receives a copy, so it may overwrite or remove the item while its argument
        // stays valid.
        CopyValue(&argv[0], &arr->pItems[pos]);
        InitReal(&argv[1], pos);
        InvokeMethodValue(self, other, out, &callable, 2, argv.data());
        return true;
    }

    // The callback's verdict on position pos; `missing` for a position that no longer exists.
    bool Test(int32_t pos, bool* missing) {
        ScopedValue out;
        *missing = !Call(pos, &out);
        return !*missing && ValueToBool(&out);
    }
};

} // namespace

// ---- callbacks ----

void F_ArrayForEach(RValue&, CInstance* self, CInstance* other, int argc, RValue* a) {
    Walk w(argc, a, self, other);
    if (!w.Fetch(false, true, 2)) return;
    for (int32_t k = 0; k < w.range.count; ++k) {
        // Declared inside the loop so that each callback's unused result is dropped before the
        // next call.
        ScopedValue out;
        w.Call(w.range.At(k), &out);
    }
}

void F_ArrayAll(RValue& r, CInstance* self, CInstance* other, int argc, RValue* a) {
    Walk w(argc, a, self, other);
    // Stands when the range is empty or the arguments are refused: with nothing tested, nothing
    // has failed.
    InitBoolValue(&r, 1);
    if (!w.Fetch(false, true, 2)) return;
    for (int32_t k = 0; k < w.range.count; ++k) {
        bool missing;
        // Only a verdict actually given can make the answer false; positions removed by the
        // callback are passed over.
        if (!w.Test(w.range.At(k), &missing) && !missing) {
            InitBoolValue(&r, 0);
            return;
        }
    }
}

void F_ArrayAny(RValue& r, CInstance* self, CInstance* other, int argc, RValue* a) {
    Walk w(argc, a, self, other);
    InitBoolValue(&r, 0);
    if (!w.Fetch(false, true, 2)) return;
    for (int32_t k = 0; k < w.range.count; ++k) {
        bool missing;
        // `missing` needs no look here, since Test already answers false for a position that is
        // gone.
        if (w.Test(w.range.At(k), &missing)) {
            InitBoolValue(&r, 1);
            return;
        }
    }
}

void F_ArrayFindIndex(RValue& r, CInstance* self, CInstance* other, int argc, RValue* a) {
    Walk w(argc, a, self, other);
    InitReal(&r, -1);
    if (!w.Fetch(false, true, 2)) return;
    for (int32_t k = 0; k < w.range.count; ++k) {
        bool missing;
        if (w.Test(w.range.At(k), &missing)) {
            // Answers the position in the array, not the step of the walk. With [5, 7, 7], offset
            // -1 and length -3, a search for 7 answers 2, the first match met from the end.
            InitReal(&r, w.range.At(k));
            return;
        }
    }
}

namespace {

// Copies, in walk order, of the items the predicate passes.
void KeepPassing(Walk& w, HeldValues* kept) {
    for (int32_t k = 0; k < w.range.count; ++k) {
        int32_t pos = w.range.At(k);
        bool missing;
        // The length is tested again after the verdict because the callback may have shortened the
        // array. The item is read now, so a change the callback made to it is what gets kept.
        if (w.Test(pos, &missing) && pos < w.arr->length) kept->Add(&w.arr->pItems[pos]);
    }
}

} // namespace

void F_ArrayFilter(RValue& r, CInstance* self, CInstance* other, int argc, RValue* a) {
    Walk w(argc, a, self, other);
    // Made before the arguments are fetched, so a refused call still answers an empty array.
    RValueArray* out = NewResultArray(r);
    if (!w.Fetch(false, true, 2)) return;
    HeldValues kept;
    KeepPassing(w, &kept);
    FillResult(out, kept.Take());
}

void F_ArrayFilterExt(RValue& r, CInstance* self, CInstance* other, int argc, RValue* a) {
    Walk w(argc, a, self, other);
    InitReal(&r, 0);
    if (!w.Fetch(true, true, 2)) return;
    HeldValues kept;
    KeepPassing(w, &kept);
    // Written only after all tests are done, so each test sees items not yet overwritten by the
    // filter. Keeping the even numbers of [1, 2, 3, 4] gives [2, 4, 3, 4] and answers 2: the array
    // keeps its length, and the count tells how much of the range is meaningful.
    for (size_t k = 0; k < kept.values.size(); ++k)
        WriteBack(w.arr, w.range.At((int32_t)k), &kept.values[k], self);
    InitReal(&r, (double)kept.values.size());
}

void F_ArrayMap(RValue& r, CInstance* self, CInstance* other, int argc, RValue* a) {
    Walk w(argc, a, self, other);
    RValueArray* out = NewResultArray(r);
    // Tested on the real argc, before Fetch would read the padded slot as a callback.
    if (argc < 2) {
        RaiseScriptError("array_map : requires at least 2 arguments");
        return;
    }
    if (!w.Fetch(false, true, 2)) return;
    HeldValues results;
    for (int32_t k = 0; k < w.range.count; ++k) {
        RValue v;
        InitUndefinedValue(&v);
        // The return value is not needed: for a vanished position v stays undefined and is still
        // added, so the result has one item for each step of the range.
        w.Call(w.range.At(k), &v);
        // Pushed as it is, so the callback result's reference moves into `results` and v must not
        // be released here.
        results.values.push_back(v);
    }
    FillResult(out, results.Take());
}

void F_ArrayMapExt(RValue& r, CInstance* self, CInstance* other, int argc, RValue* a) {
    Walk w(argc, a, self, other);
    InitReal(&r, 0);
    if (!w.Fetch(true, true, 2)) return;
    for (int32_t k = 0; k < w.range.count; ++k) {
        int32_t pos = w.range.At(k);
        ScopedValue v;
        // Stored at once, unlike array_filter_ext, so callbacks for later positions already see
        // the mapped items before them.
        if (w.Call(pos, &v)) WriteBack(w.arr, pos, &v, self);
    }
    InitReal(&r, w.range.count);
}

void F_ArrayCopyWhile(RValue& r, CInstance* self, CInstance* other, int argc, RValue* a) {
    Walk w(argc, a, self, other);
    RValueArray* out = NewResultArray(r);
    if (!w.Fetch(false, true, 2)) return;
    HeldValues kept;
    for (int32_t k = 0; k < w.range.count; ++k) {
        int32_t pos = w.range.At(k);
        bool missing;
        // A vanished position ends the copy just like a negative verdict. The second test covers a
        // callback that answered true but removed the item it was asked about.
        if (!w.Test(pos, &missing) || pos >= w.arr->length) break;
        kept.Add(&w.arr->pItems[pos]);
    }
    FillResult(out, kept.Take());
}

void F_ArrayReduce(RValue& r, CInstance* self, CInstance* other, int argc, RValue* a) {
    Walk w(argc, a, self, other);
    // The offset is argument 3 here because argument 2 holds the initial value.
    if (!w.Fetch(false, true, 3)) return;
    ScopedValue acc;
    int32_t k = 0;
    if (argc >= 3) {
        CopyValue(&acc, &w.a[2]);
    } else if (w.range.count == 0) {
        RaiseScriptError("array_reduce :: called with both empty array and no initial value");
        return;
    } else {
        // Without an initial value the first visited item starts the accumulator and gets no call
        // of its own. Summing [1, 2, 3] calls back with (1, 2, 1) and (3, 3, 2), the last number
        // being the position, and ends at 6.
        CopyValue(&acc, &w.arr->pItems[w.range.At(0)]);
        k = 1;
    }
    for (; k < w.range.count; ++k) {
        int32_t pos = w.range.At(k);
        if (pos >= w.arr->length) continue;
        CallbackArgs<3> argv;
        CopyValue(&argv[0], &acc);
        CopyValue(&argv[1], &w.arr->pItems[pos]);
        InitReal(&argv[2], pos);
        ScopedValue next;
        InvokeMethodValue(self, other, &next, &w.callable, 3, argv.data());
        // The old accumulator is released only after the call, which was given a copy of it.
        // `next` is then set to undefined so that its reference is not released a second time when
        // it goes out of scope.
        FreeValue(&acc);
        static_cast<RValue&>(acc) = next; // the new accumulator's reference moves over
        InitUndefinedValue(&next);
    }
    r = acc; // the accumulator's reference moves into the result
    InitUndefinedValue(&acc);
}

// ---- search ----

namespace {

// Finds the first match in walk order, so a backward range finds the one nearest its starting end.
// *at is written only when the answer is true.
bool Contains(const Walk& w, const RValue* value, int32_t* at) {
    for (int32_t k = 0; k < w.range.count; ++k) {
        int32_t pos = w.range.At(k);
        if (CompareValues(&w.arr->pItems[pos], value, g_CompareEpsilon, false) == 0) {
            *at = pos;
            return true;
        }
    }
    return false;
}

} // namespace

void F_ArrayContains(RValue& r, CInstance* self, CInstance* other, int argc, RValue* a) {
    Walk w(argc, a, self, other);
    InitBoolValue(&r, 0);
    // No callable is fetched: argument 1 is the value looked for, and the range starts at argument
    // 2.
    if (!w.Fetch(false, false, 2)) return;
    int32_t at;
    InitBoolValue(&r, Contains(w, &w.a[1], &at) ? 1 : 0);
}

void F_ArrayGetIndex(RValue& r, CInstance* self, CInstance* other, int argc, RValue* a) {
    Walk w(argc, a, self, other);
    InitReal(&r, -1);
    if (!w.Fetch(false, false, 2)) return;
    int32_t at;
    if (Contains(w, &w.a[1], &at)) InitReal(&r, at);
}

void F_ArrayContainsExt(RValue& r, CInstance* self, CInstance* other, int argc, RValue* a) {
    Walk w(argc, a, self, other);
    InitBoolValue(&r, 0);
    if (!w.Fetch(false, false, 3)) return;
    RValueArray* values = ArgArray(w.a, 1, false);
    if (!values) return;
    // An empty list of wanted values answers true whatever the array holds, in both modes.
    if (values->length == 0) {
        InitBoolValue(&r, 1);
        return;
    }
    bool all = argc > 2 ? ArgBool(w.a, 2) : false;
    int64_t matches = 0;
    for (int32_t k = 0; k < w.range.count; ++k) {
        const RValue* e = &w.arr->pItems[w.range.At(k)];
        for (int32_t v = 0; v < values->length; ++v) {
            if (CompareValues(e, &values->pItems[v], g_CompareEpsilon, false) != 0) continue;
            // In the default mode one common value settles the answer, so the walk stops at the
            // first.
            if (!all) {
                InitBoolValue(&r, 1);
                return;
            }
            ++matches;
            break;
        }
    }
    InitBoolValue(&r, matches == values->length ? 1 : 0);
}

// ---- arrangement ----

void F_ArrayReverse(RValue& r, CInstance* self, CInstance* other, int argc, RValue* a) {
    Walk w(argc, a, self, other);
    RValueArray* out = NewResultArray(r);
    if (!w.Fetch(false, false, 1)) return;
    HeldValues values;
    // Reverses the walk order, not the array order. For [1, 2, 3] with offset -1 and length -2 the
    // walk is 3, 2 and the result is [2, 3].
    for (int32_t k = w.range.count - 1; k >= 0; --k)
        values.Add(&w.arr->pItems[w.range.At(k)]);
    FillResult(out, values.Take());
}

void F_ArrayReverseExt(RValue& r, CInstance* self, CInstance* other, int argc, RValue* a) {
    Walk w(argc, a, self, other);
    InitReal(&r, 0);
    if (!w.Fetch(true, false, 1)) return;
    // Swaps pairs from the outside inwards, which gives the same array for either direction. Five
    // items take 2 swaps and the middle one stays.
    for (int32_t k = 0; k < w.range.count / 2; ++k) {
        RValue* x = &w.arr->pItems[w.range.At(k)];
        RValue* y = &w.arr->pItems[w.range.At(w.range.count - 1 - k)];
        // Whole values are exchanged as raw bytes, so each reference simply changes its slot and
        // no count has to be adjusted.
        RValue t = *x;
        *x = *y;
        *y = t;
    }
    InitReal(&r, w.range.count);
}

namespace {

void Shuffle(RValue* items, int32_t n) {
    if (n <= 0) return;
    // Makes 8 random swaps per item, so 10 items take 80 swaps and 160 draws. The counter is 64
    // bits wide because 8 * n leaves the int32 range from about 268 million items.
    for (int64_t s = 0; s < 8 * (int64_t)n; ++s) {
        uint32_t i = RandomIntBelow(n);
        uint32_t j = RandomIntBelow(n);
        RValue t = items[i];
        items[i] = items[j];
        items[j] = t;
    }
}

} // namespace

void F_ArrayShuffle(RValue& r, CInstance* self, CInstance* other, int argc, RValue* a) {
    Walk w(argc, a, self, other);
    if (!w.Fetch(false, false, 1)) return;
    RValueArray* out = NewResultArray(r);
    HeldValues values;
    // Copies from the lowest position upwards whatever the direction, so a forward and a backward
    // range over the same items enter the shuffle in the same order. Low() is only meaningful for
    // a non-empty range.
    int32_t low = w.range.count > 0 ? w.range.Low() : 0;
    for (int32_t k = 0; k < w.range.count; ++k)
        values.Add(&w.arr->pItems[low + k]);
    FillResult(out, values.Take());
    Shuffle(out->pItems, out->length);
}

void F_ArrayShuffleExt(RValue&, CInstance* self, CInstance* other, int argc, RValue* a) {
    Walk w(argc, a, self, other);
    if (!w.Fetch(true, false, 1)) return;
    if (w.range.count > 0) Shuffle(w.arr->pItems + w.range.Low(), w.range.count);
}

namespace {

// Merge sort under a three-way comparator (negative: a first). It only ever reads and writes inside
// its buffers and makes a bounded number of comparisons, so a comparator that is inconsistent or
// answers -2 still ends with every element present exactly once. Stable.
template <typename T, typename Cmp> void MergeSort(T* items, T* scratch, size_t n, Cmp& cmp) {
    const size_t kRun = 16;
    // Forty items become the sorted runs 0-15, 16-31 and 32-39, the last one being shorter.
    for (size_t lo = 0; lo < n; lo += kRun) { // guarded insertion sort of each run
        size_t hi = lo + kRun < n ? lo + kRun : n;
        for (size_t i = lo + 1; i < hi; ++i) {
            T x = items[i];
            size_t j = i;
            // Only a strictly smaller item moves past its neighbour, which keeps equal ones in
            // order; j > lo stops the scan even if the comparator keeps answering negative.
            while (j > lo && cmp(x, items[j - 1]) < 0) {
                items[j] = items[j - 1];
                --j;
            }
            items[j] = x;
        }
    }
    T* from = items;
    T* to = scratch;
    // Each pass merges neighbouring runs from one buffer into the other and swaps their roles, so
    // scratch needs room for n items. For 40 items, width 16 merges 0-31 and carries 32-39 across,
    // and width 32 joins the two.
    for (size_t width = kRun; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            // Both bounds are cut to n, so a last run without a partner has an empty right half
            // and is just copied.
            size_t mid = lo + width < n ? lo + width : n;
            size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            size_t i = lo, j = mid, o = lo;
            while (i < mid && j < hi)
                to[o++] = cmp(from[j], from[i]) < 0 ? from[j++] : from[i++];
            while (i < mid)
                to[o++] = from[i++];
            while (j < hi)
                to[o++] = from[j++];
        }
        T* t = from;
        from = to;
        to = t;
    }
    // After an odd number of passes the sorted items lie in scratch: 20 items take one pass and
    // are copied back, 40 take two and are already in place.
    if (from != items) memcpy(static_cast<void*>(items), from, sizeof(T) * n);
}

// The built-in orders run no script code, so the array cannot change under them and the items are
// sorted where they are. The one comparison that can raise an error (an unset value) might not
// return; with an unset value present, pointers to the items are sorted instead and the items move
// only once the order is known, so an error leaves the array as it was.
void SortByValue(RValueArray* arr, bool ascending) {
    size_t n = (size_t)arr->length;
    double eps = g_CompareEpsilon;
    // Descending order negates the comparison instead of reversing the result, so equal items keep
    // their original order both ways.
    int sign = ascending ? 1 : -1;
    bool allNumbers = true, allStrings = true, anyUnset = false;
    for (size_t i = 0; i < n; ++i) {
        uint32_t k = arr->pItems[i].Kind();
        allNumbers = allNumbers && k == KIND_NUMBER;
        allStrings = allStrings && k == KIND_STRING;
        anyUnset = anyUnset || k == KIND_UNSET;
    }
    if (allStrings) {
        // Scratch holds raw copies of the items while they are merged. Each value ends up in the
        // array exactly once, so the copies are not released.
        std::vector<RValue> scratch(n);
        auto text = [](const RValue& v) { return v.pString ? v.pString->text : nullptr; };
        auto cmp = [&](const RValue& x, const RValue& y) { return sign * CompareTexts(text(x), text(y)); };
        MergeSort(arr->pItems, scratch.data(), n, cmp);
        return;
    }
    // With only numbers present, val can be read directly and the general comparison is not
    // needed.
    if (allNumbers) {
        std::vector<RValue> scratch(n);
        auto cmp = [eps, sign](const RValue& x, const RValue& y) {
            return sign * CompareReals(x.val, y.val, eps);
        };
        MergeSort(arr->pItems, scratch.data(), n, cmp);
        return;
    }
    if (!anyUnset) {
        std::vector<RValue> scratch(n);
        auto cmp = [eps, sign](const RValue& x, const RValue& y) {
            return sign * CompareValues(&x, &y, eps, false);
        };
        MergeSort(arr->pItems, scratch.data(), n, cmp);
        return;
    }
    std::vector<const RValue*> order(n), scratch(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = &arr->pItems[i];
    auto cmp = [eps, sign](const RValue* x, const RValue* y) {
        return sign * CompareValues(x, y, eps, false);
    };
    MergeSort(order.data(), scratch.data(), n, cmp);
    // The order points into the array itself, so the items are collected in a second buffer first;
    // writing them straight back would overwrite some that are still to be read.
    std::vector<RValue> sorted(n);
    for (size_t i = 0; i < n; ++i)
        sorted[i] = *order[i];
    memcpy(static_cast<void*>(arr->pItems), sorted.data(), sizeof(RValue) * n);
}

} // namespace

void F_ArraySort(RValue&, CInstance* self, CInstance* other, int, RValue* a) {
    RValueArray* arr = ArgArray(a, 0, true);
    if (!arr) return;
    RValue callable;
    bool ascending = true, useCallable = false;
    // A boolean selects a built-in order, with true meaning ascending; anything else has to be a
    // comparison function.
    if (a[1].kind == KIND_BOOL) {
        ascending = a[1].val > 0.5;
    } else {
        RValue* fn = ArgCallable(a, 1, self, other);
        if (!fn) return;
        callable = *fn;
        useCallable = true;
    }
    size_t n = (size_t)arr->length;
    // Placed after the second argument has been examined, so an array of 0 or 1 items still has
    // its callback argument checked.
    if (n < 2) return;
    if (!useCallable) {
        SortByValue(arr, ascending);
        return;
    }
    // A comparison function may read or change the array meanwhile, or throw a script exception
    // through the sort: sort an order over copies, which are released exactly once whatever
    // happens, and let the sorted values replace whatever the array holds afterwards.
    HeldValues held;
    held.values.reserve(n);
    for (size_t i = 0; i < n; ++i)
        held.Add(&arr->pItems[i]);
    // Positions are sorted instead of values: an order of 2, 0, 1 means that held value 2 comes
    // first. A throw in the middle leaves `held` intact and the array not yet replaced.
    std::vector<uint32_t> order(n), scratch(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = (uint32_t)i;
    auto cmp = [&](uint32_t x, uint32_t y) {
        // Each comparison passes fresh copies, so a callback that alters its arguments does not
        // change the held values.
        CallbackArgs<2> pair;
        CopyValue(&pair[0], &held.values[x]);
        CopyValue(&pair[1], &held.values[y]);
        RValue* argv[2] = {&pair[0], &pair[1]};
        ScopedValue out;
        CallMethodValue(self, other, out, 2, callable, argv);
        return (int)ValueToInt32(&out);
    };
    MergeSort(order.data(), scratch.data(), n, cmp);
    std::vector<RValue> sorted(n);
    for (size_t i = 0; i < n; ++i)
        sorted[i] = held.values[order[i]];
    held.values.clear(); // the references moved into `sorted`
    // Releases whatever the array holds by now, including items the callback added, and gives
    // FillResult the empty record it needs.
    RValueArray_Resize(arr, 0);
    FillResult(arr, std::move(sorted));
}

// ---- set operations ----

namespace {

// Unique, union and intersection tell values apart by this 64-bit key alone, so the epsilon used
// by the searches plays no part in them.
uint64_t KeyOf(const RValue* v) {
    return ValueHash(v);
}

// Writes the distinct visited values in visiting order; when `inPlace`, back into the range.
void Unique(RValue& r, CInstance* self, CInstance* other, int argc, RValue* a, bool inPlace) {
    Walk w(argc, a, self, other);
    RValueArray* out = inPlace ? nullptr : NewResultArray(r);
    if (inPlace) InitReal(&r, 0);
    // Write access to the array is requested only for the in-place form.
    if (!w.Fetch(inPlace, false, 1)) return;
    std::unordered_set<uint64_t> seen;
    HeldValues kept;
    for (int32_t k = 0; k < w.range.count; ++k) {
        const RValue* e = &w.arr->pItems[w.range.At(k)];
        // insert reports true the first time a key is met, so the earliest visited item represents
        // its equals: [3, 1, 3, 2] keeps 3, 1, 2.
        if (seen.insert(KeyOf(e)).second) kept.Add(e);
    }
    if (!inPlace) {
        FillResult(out, kept.Take());
        return;
    }
    // The kept values fill the start of the range and the rest stays as it was. [3, 1, 3, 2]
    // becomes [3, 1, 2, 2] and the answer is 3, which tells the script where the distinct part
    // ends.
    for (size_t k = 0; k < kept.values.size(); ++k)
        WriteBack(w.arr, w.range.At((int32_t)k), &kept.values[k], self);
    InitReal(&r, (double)kept.values.size());
}

} // namespace

void F_ArrayUnique(RValue& r, CInstance* self, CInstance* other, int argc, RValue* a) {
    Unique(r, self, other, argc, a, false);
}
void F_ArrayUniqueExt(RValue& r, CInstance* self, CInstance* other, int argc, RValue* a) {
    Unique(r, self, other, argc, a, true);
}

void F_ArrayUnion(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    PaddedArgs pad(argc, a, 3);
    a = pad;
    if (argc < 2) {
        RaiseScriptError("array_union :: needs at least 2 arguments to operate on");
        return;
    }
    RValueArray* out = NewResultArray(r);
    std::unordered_set<uint64_t> seen;
    HeldValues kept;
    for (int i = 0; i < argc; ++i) {
        RValueArray* arr = ArgArray(a, i, false);
        // Leaves an empty array as the answer, even if earlier arguments were fine, because the
        // result is filled only after the last one.
        if (!arr) return;
        for (int32_t k = 0; k < arr->length; ++k)
            if (seen.insert(KeyOf(&arr->pItems[k])).second) kept.Add(&arr->pItems[k]);
    }
    FillResult(out, kept.Take());
}

void F_ArrayIntersection(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    PaddedArgs pad(argc, a, 3);
    a = pad;
    if (argc < 2) {
        RaiseScriptError("array_intersection :: needs at least 2 arguments to operate on");
        return;
    }
    RValueArray* out = NewResultArray(r);
    std::vector<RValueArray*> arrays((size_t)argc);
    for (int i = 0; i < argc; ++i) {
        arrays[(size_t)i] = ArgArray(a, i, false);
        if (!arrays[(size_t)i]) return;
    }
    // Maps a key to the last array, counted from 1, up to which it was found in every one. Array 0
    // is left out because it supplies the order and the items of the result.
    std::unordered_map<uint64_t, int> level;
    for (int i = 1; i < argc; ++i) {
        RValueArray* arr = arrays[(size_t)i];
        for (int32_t k = 0; k < arr->length; ++k) {
            uint64_t key = KeyOf(&arr->pItems[k]);
            if (i == 1) {
                level[key] = 1;
            } else {
                auto it = level.find(key);
                // A key climbs only from the level just below, so one missing from an earlier
                // array stays behind, and a repeat within the same array changes nothing.
                if (it != level.end() && it->second == i - 1) it->second = i;
            }
        }
    }
    HeldValues kept;
    RValueArray* first = arrays[0];
    for (int32_t k = 0; k < first->length; ++k) {
        auto it = level.find(KeyOf(&first->pItems[k]));
        // Only keys that reached the last array count. For [1, 2, 2, 3], [2, 3] and [2], key 2
        // ends at level 2 and key 3 at level 1, so the result is [2].
        if (it == level.end() || it->second != argc - 1) continue;
        kept.Add(&first->pItems[k]);
        // No array has this level, so a later repeat of the same value in the first array is
        // skipped.
        it->second = -1;
    }
    FillResult(out, kept.Take());
}
