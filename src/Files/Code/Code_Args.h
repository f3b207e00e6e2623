// Argument fetchers of builtins: read argument i of a builtin's argument array as the native type the
// builtin needs, accepting the kinds that make sense and raising one uniform message (naming the
// builtin and the argument) otherwise. Also the nursery: a per-frame scratch arena for texts and
// values that builtins hand out without owning.
#pragma once
#include <cstddef>
#include <cstdint>
#include "Files/Code/Code_Value.h"

class ZPObjectBase;
class CInstance;
struct RValueArray;

bool ArgBool(RValue* args, int i);
// Every kind; the inline forms below answer a plain number (nearly every call) without the call.
float ArgFloatAny(RValue* args, int i);
double ArgRealAny(RValue* args, int i);
inline float ArgFloat(RValue* args, int i) {
    return args[i].kind == KIND_NUMBER ? (float)args[i].val : ArgFloatAny(args, i);
}
inline double ArgReal(RValue* args, int i) {
    return args[i].kind == KIND_NUMBER ? args[i].val : ArgRealAny(args, i);
}
int32_t ArgInt32(RValue* args, int i);
uint32_t ArgUInt32(RValue* args, int i);
int64_t ArgInt64(RValue* args, int i);
void* ArgPtr(RValue* args, int i);
intptr_t ArgPtrOrNumber(RValue* args, int i);
// Text valid until the next frame starts (non-strings are printed into the nursery).
const char* ArgString(RValue* args, int i);
ZPObjectBase* ArgStruct(RValue* args, int i);
RValueArray* ArgArray(RValue* args, int i, bool writing);
// The method value to call: the argument itself, or a method value made in the nursery.
RValue* ArgCallable(RValue* args, int i, CInstance* self, CInstance* other);

// Typed references: the payload of a ref of the wanted type (the index in its low 32 bits), a plain
// number as an index, or -1.
int64_t ArgRef(RValue* args, int i, int32_t typeCode, bool silent);
int32_t ArgRefChecked(RValue* args, int i, int32_t typeCode, int32_t maximum, void* const* table,
                      bool allowInvalid, bool silent);
int32_t ArgRefIndex(RValue* args, int i, int32_t typeCode, bool (*validator)(int32_t index), bool skipCheck,
                    bool silent);

// Raises unless `self` is an instance.
void CheckInstanceContext(CInstance* self);

// The nursery.
void* NurseryAlloc(size_t size);
void NurseryFreeLast(void* p);
void NurseryReset();
