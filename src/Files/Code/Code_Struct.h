// The struct and method runtime: shared prototypes, property access by name through the property
// hooks, calls of method objects, the struct text form and the compiler intrinsics ("@@...@@"
// builtins that compiled code and bytecode call for new, typeof, instanceof, struct literals, this,
// other and global).
#pragma once
#include <cstdint>
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"

class CScriptRef;

// Shared prototypes, each made once and kept alive in the global container.
extern ZPObjectBase* g_ObjectPrototype;   // "Object"
extern ZPObjectBase* g_FunctionPrototype; // prototype of "Function" objects
extern ZPObjectBase* g_StructPrototype;   // "___struct___", prototype of struct literals

// Plain structs.
void NewObjectValue(RValue* result);
ZPObjectBase* CreateObjectPrototype();
void ConstructPlainStruct(RValue* value);
ZPObjectBase* NewNativeFunctionObject(TRoutine routine, int argc, bool constructor);

// The object's own cell for a member id (slot array or variable map), or null when absent.
RValue* ObjectOwnMember(ZPObjectBase* object, int32_t id);

// Default property hooks.
void DefaultPropertyHook(ZPObjectBase* object, RValue* result, const char* name);
void DefaultDeleteProperty(ZPObjectBase* object, RValue* result, const char* name, bool strict);
int DefaultPutProperty(ZPObjectBase* object, const char* name, RValue* value, bool throwOnFail);

// Property operations by name.
void GetOwnProperty(ZPObjectBase* object, RValue* result, const char* name);
void GetObjectProperty(ZPObjectBase* object, RValue* result, const char* name);
bool HasObjectProperty(ZPObjectBase* object, const char* name);
void GetPropertyValue(ZPObjectBase* self, RValue* result, const char* name);
bool GetStructMemberByValue(const RValue* structValue, const RValue* nameValue, RValue* result);
void PutProperty(ZPObjectBase* object, RValue* value, const char* name, bool throwOnFail);
bool CanPutProperty(ZPObjectBase* object, const char* name);
bool SameValue(const RValue* a, const RValue* b);

// Calls. CallMethodObject answers 0, or 2 while a script exception is unwinding.
int InvokeMethodValue(CInstance* self, CInstance* other, RValue* result, const RValue* function, int argc,
                      RValue* args);
int InvokeMethodOnSelf(ZPObjectBase* object, RValue* result, const RValue* function, int argc, RValue* args);
int CallMethodObject(CInstance* self, CInstance* other, RValue* result, CScriptRef* method, int argc,
                     RValue* args);
bool IsCallableValue(const RValue* value);
void CallPropertyGetter(ZPObjectBase* self, RValue* result, const RValue* property);
// What a member cell of the owner (or of its prototypes) reads as: a native accessor's or a script
// property's getter result, else a counted copy of the value. The converters (text, JSON) show
// properties this way, never the property objects behind them.
void ReadMemberValue(ZPObjectBase* owner, RValue* cell, RValue* result);
void CallPropertySetter(ZPObjectBase* self, RValue* value, const RValue* property);
// The interpreter's run of a method that has a script (bytecode); null until the interpreter exists.
extern int (*g_VMCallMethod)(CInstance* self, CInstance* other, RValue* result, CScriptRef* method, int argc,
                             RValue* args);

// The "Arguments" object of interpreted functions.
ZPObjectBase* MakeArgumentsObject(CScriptRef* method, int argc, RValue* args);
void ArgumentsGetOwnProperty(ZPObjectBase* object, RValue* result, const char* name);

// Text form.
void StructToString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The text form of a struct as a new runner text (free with MemFree).
char* StructToText(ZPObjectBase* object);

// The compiler intrinsics, registered in this order.
void RegisterCompilerIntrinsics();
void F_NewKWLObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// What `new` does to the struct it made before the constructor runs: the constructor's statics become
// its prototype, the method is bound to it and the struct (and the statics) take the script's name. The
// interpreter's own `new` of a bytecode constructor does the same before it enters the constructor.
void BindConstructed(ZPObjectBase* obj, CScriptRef* method);
// `new`'s last steps for a constructor that is a compiled routine (its method flagged a constructor): the
// struct made for it (NewObjectValue's) is bound as above and the routine runs on it with the given
// arguments, `caller` as other; what the routine answers is dropped.
void RunCompiledConstructor(ZPObjectBase* obj, CScriptRef* method, CInstance* caller, int argc,
                            RValue** args);
// Both steps at once for compiled code's `new` of such a constructor: NewObjectValue's struct into `made`,
// then RunCompiledConstructor on it.
void NewCompiledConstructed(RValue* made, CScriptRef* method, CInstance* caller, int argc, RValue** args);
void F_Typeof(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Instanceof(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_NewObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CopyStatic(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Forgets the shared prototypes (tests that reset the object world).
void Struct_ResetPrototypes();
