// The array builtins: creation, element access (1D and 2D), copy, resizing and comparison; and the
// walking ones: callbacks over a range, search, reversal, shuffle, sort and set operations. Also
// the range rule shared with the string builtins, the record resize, and the direct Array_Set entry.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"

struct RValueArray;

// The stretch of an array an (offset, count) pair names. Offsets count from the end when
// negative; a negative count walks backwards from the first position.
struct ArrayRange {
    int32_t first;     // position visited first
    int32_t count;     // number of positions (0 or more)
    int32_t direction; // +1 or -1
    int32_t At(int32_t k) const { return first + direction * k; }
    // Lowest and highest position of the stretch (count > 0).
    int32_t Low() const { return direction > 0 ? first : first - count + 1; }
};
ArrayRange ResolveArrayRange(int32_t length, double offset, double count);

// Makes a builtin's result a fresh array record owned by the running code; returns the record.
RValueArray* NewResultArray(RValue& result);

// Sets the length of a record: released items past the new end, new items the number 0.
void RValueArray_Resize(RValueArray* array, int32_t length);

// array_set for compiled code: the target is an array value or a ptr value to one.
void Array_Set(RValue* target, int32_t index, const RValue* value);

// Element-wise equality with the comparison epsilon (nested arrays compared element by element).
bool CompareArrayRecords(const RValueArray* a, const RValueArray* b);

void F_ArrayLength(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayLength2D(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayHeight2D(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArraySet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArraySetPre(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArraySetPost(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayGet2D(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArraySet2D(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArraySet2DPre(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArraySet2DPost(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayEquals(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayCreateExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayCopy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayResize(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayPush(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayPop(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayShift(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayInsert(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayDelete(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayFirst(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayLast(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayConcat(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArraySetOwner(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

void F_ArraySort(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayShuffle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayShuffleExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayFindIndex(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayGetIndex(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayContains(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayContainsExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayAny(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayAll(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayForEach(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayReduce(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayFilter(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayFilterExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayMap(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayMapExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayCopyWhile(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayUnique(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayUniqueExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayReverse(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayReverseExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayUnion(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayIntersection(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
