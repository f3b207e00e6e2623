// Conversions and comparisons of the object runtime, modelled on the ECMAScript abstract operations:
// to primitive, number, int32, uint32, string and boolean, the callable test, and the ==, === and <
// operators. Conversions that may call script methods answer 0 on success, 1 when the conversion
// failed (the caller raises its own message) and 2 while a script exception is unwinding.
#pragma once
#include "Files/Code/Code_Value.h"

class ZPObjectBase;

// The instance id of an instance object (an instance converts to its id); set by the game layer.
extern int32_t (*g_InstanceIdOfObject)(ZPObjectBase* instance);

int F_JS_ToPrimitive(RValue* result, const RValue* value, int hint);
int F_JS_ToPrimitiveObject(ZPObjectBase* object, RValue* result, int hint);
int F_JS_ToNumber(RValue* result, const RValue* value, bool int64Flag = false);
int F_JS_ToInt32(RValue* result, const RValue* value);
int F_JS_ToUint32(RValue* result, const RValue* value);
int F_JS_ToString(RValue* result, const RValue* value);
bool JS_ToBoolean(const RValue* value);
bool JS_IsCallable(const RValue* value);
int LooseEquals(RValue* result, const RValue* a, const RValue* b);
bool StrictEquals(const RValue* a, const RValue* b);
int LessThan(RValue* result, const RValue* a, const RValue* b, bool leftFirst);
// Forwards a conversion message of the interpreter's operators to the error path.
void RaiseConversionError(const char* format, ...) __attribute__((format(printf, 1, 2)));
