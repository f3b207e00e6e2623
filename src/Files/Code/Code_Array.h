// Script arrays: a growable vector of values shared by reference between values and protected by
// copy-on-write. The record is owned by its collector holder (GCArrayThing); releasing values only
// lowers the count, the collector frees the storage.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Value.h"
#include "Platform/HotGlobal.h"

class ZPObjectBase;
class GCArrayThing;
class CInstance;

constexpr uint32_t ARRAY_FLAG_IMMUTABLE = 1u << 0;

struct RValueArray {
    GCArrayThing* pWrapper; // collector identity; the record belongs to it
    RValue* pItems;         // `length` values in runner memory, or null when empty
    intptr_t owner;         // owner token; 0 when no routine owns it yet
    int32_t refcount;       // holders; kept only in copy-on-write mode
    uint32_t flags;         // bit 0: immutable
    int32_t length;
    // Elements the items block holds (at least `length`): growth leaves spare room, so a loop that
    // appends one element at a time reallocates only now and then. Only `length` is ever visible.
    int32_t capacity;

    RValue* Item(int32_t i) { return &pItems[i]; }
    int32_t Length() const { return length; }
};

// Copy-on-write mode: on at start; the options chunk may switch it off.
extern KILN_HOT_GLOBAL uint8_t g_ArrayCopyOnWrite;
// The owner on whose behalf the running code writes arrays.
extern KILN_HOT_GLOBAL intptr_t g_ArrayOwner;

// The pending index error: element operations that meet a bad index set it instead of raising.
struct ArrayIndexError {
    uint8_t raised;
    int32_t index;
    int32_t index2; // always 0 here
    int32_t length;
    int32_t marker; // always -1
};
extern ArrayIndexError g_ArrayIndexError;

// The index that means "no index": read or write the variable itself.
constexpr int32_t WholeValueIndex = (int32_t)0x80000000;

// The holder of a record, seen as a collected object (for the write barrier and the container stack).
ZPObjectBase* ArrayThingObject(const RValueArray* array);

// Record operations.
RValueArray* NewArrayRecord();
RValueArray* CopyArrayRecord(RValueArray* source, intptr_t owner, int32_t start, int32_t count);
ZPObjectBase* NewAccessorProperty(void* store, void* getter, void* setter);

// Grows a record to `newLength` elements (new elements read as the number 0). False when the
// storage could not be had (a length beyond 31 bits, or a block beyond the machine's memory, is
// refused at once with the memory manager's exhaustion report); the record is then unchanged.
bool ArrayGrow(RValueArray* array, int64_t newLength);

// Element access for compiled routines (index already an int32).
RValue* ArrayElementPtr(RValue* value, int32_t index);
RValue* ArrayElementRefForWrite(RValue* value, int32_t index);
RValue* ArrayElementRefForWriteInContainer(RValue* value, int32_t index);

// Element access for runner code and builtins.
void SetArrayElement(RValue* value, const RValue* source, CInstance* self, int32_t index);
void SetArrayElementInPlace(RValue* value, const RValue* source, CInstance* self, int32_t index);
void AssignThroughAccessor(RValue* slot, const RValue* source, CInstance* self, int32_t index);
RValue* ArrayElementOrNull(RValue* value, int32_t index);

// A struct value holding a native accessor property (ObjectKind 4).
bool IsAccessorProperty(const RValue* v);

// Element access for the interpreter. Reading copies the element into result. Writing makes result a
// "ptr" value that names the element (its array's slot in the collector's table and the index, marked
// by VALUE_FLAG_ELEMENT_HANDLE; no address); resolve it with ResolveArrayElementHandle right before each
// use, since the array may be reallocated or collected between the access and the write. Any other
// "ptr" value (one made from a number, say) resolves to nothing: it is never read as a value.
bool GetArrayElement(RValue* result, RValue* value, CInstance* self, int32_t index, bool write, bool grow);
RValue* ResolveArrayElementHandle(const RValue* handleValue); // null when it names no element
void GetAccessorWhole(RValue* result, RValue* value, CInstance* self, int32_t index);
// The array holder that a write through the last write-mode GetArrayElement goes into (the
// collector's container for that write); cleared by a read.
extern KILN_HOT_GLOBAL ZPObjectBase* g_ArrayWriteContainer;
