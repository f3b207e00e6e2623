// Type tests, kind names and class tests, value conversions, method values (making, calling,
// inspecting) and weak references; Ref_IsValid, the test whether a typed handle names something
// that exists, and Method_GetFunctionIndex, which turns a method value back into a function index.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"

class ZPObjectBase;

// Services of areas that answer for handles of their own; each may be null, which reads as "no
// such thing" (a count of 0, so only negative indices pass the "below the count" tests).
struct RefValidityServices {
    const char* (*assetName)(int32_t assetType, int32_t index); // null: no such asset
    int32_t (*nextInstanceId)();
    int32_t (*debugReferenceCount)();
    int32_t (*particleSystemCount)();
    int32_t (*particleTypeCount)();
    int32_t (*bufferCount)();
    int32_t (*vertexBufferCount)();
    int32_t (*vertexFormatCount)();
    int32_t (*surfaceCount)();
    bool (*timeSourceExists)(int32_t index);
};
extern RefValidityServices g_RefValidityServices;

// What the type builtins need of instances (object kind 1); null until the instance layer sets them.
struct InstanceTypeServices {
    int32_t (*instanceId)(const ZPObjectBase* instance);
    const char* (*objectName)(const ZPObjectBase* instance); // the name of its object definition
};
extern InstanceTypeServices g_InstanceTypeServices;
// Installs both service tables over the runner's own handle tables and instances (start-up).
void TypeServices_Install();

// Whether a handle of that type code names something that exists.
bool Ref_IsValid(int32_t typeCode, int32_t index);
// The function index of a method value: script index + 100000, or the builtin table index; -1.
int32_t Method_GetFunctionIndex(const RValue* method);
// The shared prototype of method values, made on first use.
ZPObjectBase* GetMethodPrototype();
// Forgets the unbound method objects `method` made so far (a new object world: tests, a game change).
void Method_ClearValueCache();

void F_IsBool(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsReal(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsNumeric(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsArray(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsUndefined(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsInt32(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsInt64(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsPtr(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsStruct(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsCallable(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsHandle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Method(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MethodGetIndex(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MethodGetSelf(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MethodCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsMethod(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsNaN(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsInfinity(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TypeOf(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceOf(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsInstanceOf(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Real(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Bool(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Int64(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Ptr(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_HandleParse(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Chr(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_AnsiChar(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Ord(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_WeakRefCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_WeakRefAlive(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_WeakRefAnyAlive(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
