/*
 * Carries script exceptions from the throw to the handler that takes them, or to the report that
 * ends the game. A thrown value is parked in g_PendingException and DispatchException offers it to
 * the interpreter first, then to native try blocks as a ZPKWLException, and last reports it as a
 * script error. Errors raised by runner code arrive through the hooks set by InstallExceptionHooks
 * and are thrown directly, without touching the pending value. The F_ functions are the script
 * side: they set and remove try records, throw, finish catch and finally blocks, and install the
 * handler that HandleUncaughtException calls.
 */
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectConvert.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"
#include <cstdlib>
#include <cstring>
#include <string>

int32_t g_ScriptTryDepth = 0;
RValue g_PendingException = {{0}, 0, KIND_UNDEFINED};
// Kept apart from the value because undefined can itself be thrown, so the kind cannot tell
// whether something is pending.
bool g_ExceptionPending = false;
RValue g_UnhandledExceptionHandler = {{0}, 0, KIND_UNDEFINED};
void (*g_ExitProcess)(int code) = exit;
// The interpreter's search through its frames' try records; null until the interpreter exists.
bool (*g_VMDispatchException)() = nullptr;

namespace {
ZPObjectBase* g_ExceptionPrototype = nullptr;

// Goes by the class name that NewExceptionValue sets. The shared prototype's name is in brackets,
// so the prototype itself does not match.
bool IsExceptionStruct(const RValue* v) {
    return v->Kind() == KIND_STRUCT && v->pObj && v->pObj->m_className &&
           strcmp(v->pObj->m_className, "ZPKWLException") == 0;
}

// Gives the longMessage of the exception it is called on; a member that is missing or no longer a
// string gives an empty text.
void ExceptionToString(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    ZPObjectBase* o = SelfObject(self);
    RValue* msg = o ? FindStructMemberRef(o, "longMessage") : nullptr;
    SetStringValue(&result, (msg && msg->Kind() == KIND_STRING) ? ValueStringText(msg) : "");
}

// Built on first use and then shared by the exception structs; ForgetExceptionPrototype makes the
// next call build a new one.
ZPObjectBase* ExceptionPrototype() {
    if (g_ExceptionPrototype) return g_ExceptionPrototype;
    RValue v;
    NewObjectValue(&v);
    ZPObjectBase* p = v.pObj;
    p->m_className = "[[ZPKWLException]]";
    AddToGlobalContainer(p);
    AddStructMemberObject(p, "toString", NewNativeFunctionObject(ExceptionToString, 0, false),
                          PROP_CONFIGURABLE | PROP_WRITABLE);
    g_ExceptionPrototype = p;
    return p;
}

bool TryActiveHook() {
    return ScriptTryActive();
}

// The texts in `info` belong to ReportScriptError's locals and die as the throw unwinds it, so
// they go into a struct first. `e` holds its own copy of that struct, which is why `v` can be
// freed before the throw.
[[noreturn]] void ThrowErrorHook(const ScriptErrorThrowInfo& info) {
    RValue v;
    NewExceptionValue(&v, info.message, info.longMessage, info.script, info.line, info.stack,
                      info.stackCount);
    ZPKWLException e(v);
    FreeValue(&v);
    throw e;
}

std::string MemberText(ZPObjectBase* o, const char* name) {
    RValue* m = FindStructMemberRef(o, name);
    if (!m) return "";
    char* t = ValueToTextAlloc(m);
    std::string s = t ? t : "";
    MemFree(t);
    return s;
}
} // namespace

// Only drops the cached pointer and frees nothing.
void ForgetExceptionPrototype() {
    g_ExceptionPrototype = nullptr;
}

// ---------------------------------------------------------------------------------------------

ZPKWLException::ZPKWLException(const RValue& value) {
    m_value.v64 = 0;
    CopyValue(&m_value, &value);
}
// Throwing and catching may copy the object. Each copy needs its own counted value, because the
// destructor frees it and a plain member copy would free it twice.
ZPKWLException::ZPKWLException(const ZPKWLException& other) {
    m_value.v64 = 0;
    CopyValue(&m_value, &other.m_value);
}
ZPKWLException::~ZPKWLException() {
    FreeValue(&m_value);
}

bool ScriptTryActive() {
    return g_ScriptTryDepth > 0;
}

// Until this has run, ReportScriptError finds both hooks null and shows errors even inside a try
// block.
void InstallExceptionHooks() {
    g_ScriptErrorHooks.tryActive = TryActiveHook;
    g_ScriptErrorHooks.throwException = ThrowErrorHook;
}

// The value and the flag must be in place first, since DispatchException reads only the globals.
// It can return: when the interpreter has taken the exception, or when the value was merely
// reported.
void ThrowValue(const RValue* value) {
    AssignValue(&g_PendingException, value);
    g_ExceptionPending = true;
    DispatchException();
}

// Resetting to undefined after the free keeps the global from naming a released value.
void ClearPendingException() {
    FreeValue(&g_PendingException);
    InitUndefinedValue(&g_PendingException);
    g_ExceptionPending = false;
}

void DispatchException() {
    if (g_VMDispatchException && g_VMDispatchException()) return;
    // No interpreted handler. A compiled try block takes the value itself; an exception struct leaves as
    // the native exception for the runner's top level.
    if (IsExceptionStruct(&g_PendingException) || ScriptTryActive()) throw ZPKWLException(g_PendingException);
    // Reported as a script error below: nothing is pending afterwards (also when the report unwinds),
    // so no struct stays held and the code that goes on does not find a stale exception.
    struct Reported {
        // Runs when the function is left, so the code below can still read the pending value. The
        // native throw above happens before this object exists and therefore leaves the exception
        // pending.
        ~Reported() { ClearPendingException(); }
    } reported;
    RValue text;
    InitUnsetValue(&text);
    // If the conversion fails nothing is reported, but the pending value is still cleared.
    if (F_JS_ToString(&text, &g_PendingException) != 0) {
        FreeValue(&text);
        return;
    }
    std::string t = ValueStringText(&text) ? ValueStringText(&text) : "";
    FreeValue(&text);
    if (g_PendingException.Kind() == KIND_STRUCT && g_PendingException.pObj) {
        RValue* cs = FindStructMemberRef(g_PendingException.pObj, "callstack");
        // Tests presence, not content: an object from NewErrorObject has an empty "callstack" and
        // so gets the longer message with an empty line.
        if (cs && cs->Kind() != KIND_UNSET) {
            std::string c = MemberText(g_PendingException.pObj, "callstack");
            RaiseScriptError("Unable to find a handler for exception %s\n%s\n", t.c_str(), c.c_str());
            return;
        }
    }
    RaiseScriptError("Unable to find a handler for exception %s\n", t.c_str());
}

// Builds an object of class "Error", whose text members get no property flags. A missing message
// becomes an empty text.
void NewErrorObject(const char* name, ZPObjectBase* prototype, RValue* result, int messageCount,
                    const RValue* message) {
    NewObjectValue(result);
    ZPObjectBase* e = result->pObj;
    e->m_prototype = prototype;
    e->m_flags |= OBJ_FLAG_EXTENSIBLE;
    e->m_className = "Error";
    char* text = (messageCount > 0 && message) ? ValueToTextAlloc(message) : nullptr;
    AddStructMemberString(e, "message", text ? text : "", 0);
    MemFree(text);
    AddStructMemberString(e, "name", name, 0);
    AddStructMemberString(e, "callstack", "", 0);
    RValue ctor;
    NewObjectValue(&ctor);
    AddStructMemberObject(ctor.pObj, "constructor", e, PROP_CONFIGURABLE | PROP_WRITABLE);
    // Ties the two objects together: member slot 0 of the error holds the new object, whose
    // "constructor" member leads back to the error.
    RValue* m0 = e->GetMemberRef(0);
    InitObjectValue(m0, ctor.pObj);
    m0->flags = PROP_CONFIGURABLE | PROP_WRITABLE;
}

// The object's class is "Error", so IsExceptionStruct does not match it: with no try block active
// it is reported as a script error instead of leaving as a native exception.
void ThrowReferenceError(const char* message) {
    RValue msg, err;
    NewStringValue(&msg, message);
    NewErrorObject("ReferenceError", nullptr, &err, 1, &msg);
    FreeValue(&msg);
    AssignValue(&g_PendingException, &err);
    g_ExceptionPending = true;
    DispatchException();
}

void NewExceptionValue(RValue* result, const char* message, const char* longMessage, const char* script,
                       int32_t line, const char* const* stackLines, int32_t stackCount) {
    NewObjectValue(result);
    ZPObjectBase* e = result->pObj;
    e->m_className = "ZPKWLException";
    // Supplies toString, which reads the longMessage member added below.
    e->m_prototype = ExceptionPrototype();
    const uint32_t all = PROP_ENUMERABLE | PROP_CONFIGURABLE | PROP_WRITABLE;
    AddStructMemberString(e, "message", message ? message : "", all);
    AddStructMemberString(e, "longMessage", longMessage ? longMessage : "", all);
    AddStructMemberString(e, "script", script ? script : "", all);
    AddStructMemberReal(e, "line", line, all);
    RValue arr;
    arr.flags = 0;
    arr.kind = KIND_ARRAY;
    arr.pArray = NewArrayRecord();
    // A negative count is treated as zero. With no lines, or if the array cannot grow,
    // "stacktrace" is still present as an empty array.
    int n = stackCount > 0 ? stackCount : 0;
    if (n > 0 && ArrayGrow(arr.pArray, n)) {
        arr.pArray->length = n;
        for (int i = 0; i < n; ++i)
            NewStringValue(arr.pArray->Item(i), stackLines[i] ? stackLines[i] : "");
    }
    AddStructMemberValue(e, "stacktrace", &arr, all);
    FreeValue(&arr);
}

namespace {
// The report of an exception nobody handled, shown as a fatal error.
void ShowUncaught(const RValue* value) {
    // An exception struct is shown as its long message between two rules of 92 "#" characters,
    // then one stack entry per line; any other value is shown as its display text.
    std::string report;
    if (IsExceptionStruct(value)) {
        std::string rule(92, '#');
        report = rule + "\n" + MemberText(value->pObj, "longMessage") + "\n" + rule + "\n";
        RValue* st = FindStructMemberRef(value->pObj, "stacktrace");
        // The member is writable, so a script may have replaced it; anything but an array is left
        // out of the report.
        if (st && st->Kind() == KIND_ARRAY && st->pArray) {
            for (int i = 0; i < st->pArray->length; ++i) {
                char* t = ValueToTextAlloc(st->pArray->Item(i));
                report += t ? t : "";
                report += "\n";
                MemFree(t);
            }
        }
    } else {
        char* t = ValueToTextAlloc(value);
        report = std::string(t ? t : "") + "\n";
        MemFree(t);
    }
    // Called directly because RaiseScriptError would cut the report to 1023 characters and could
    // throw it again.
    ShowErrorText(report.c_str(), true);
}
} // namespace

// Runs the installed handler, or shows the report if there is none, and then ends the process. The
// handler's result becomes the exit code; a handler that throws gives 1.
[[noreturn]] void HandleUncaughtException(const RValue* value) {
    int code = 1;
    if (g_UnhandledExceptionHandler.Kind() != KIND_UNDEFINED &&
        IsCallableValue(&g_UnhandledExceptionHandler)) {
        RValue result;
        InitUndefinedValue(&result);
        RValue arg;
        arg.v64 = 0;
        // The handler gets a counted copy, so what it does to its argument does not release the
        // caller's value.
        CopyValue(&arg, value);
        RValue* argp[1] = {&arg};
        CInstance* g = AsSelf(g_GlobalObject);
        try {
            CallMethodValue(g, g, result, 1, g_UnhandledExceptionHandler, argp);
            code = ValueToInt32(&result);
        } catch (ZPKWLException& e) {
            // The handler threw in its turn: nothing is left to catch that, so it is reported as an
            // exception without a handler is, and the game still ends here.
            ShowUncaught(&e.Value());
            code = 1;
        }
        FreeValue(&result);
        FreeValue(&arg);
        // From here on, errors this thread raises during the exit only set g_ErrorRaised.
        g_SuppressErrors = 1;
    } else {
        ShowUncaught(value);
    }
    g_ExitProcess(code);
    abort(); // the exit hook must not return
}

// ---------------------------------------------------------------------------------------------
// Intrinsics

// The interpreter's try records; the compiled code's try blocks are native and need none.
void (*g_VMTryHook)(int catchPosition, int finallyPosition) = nullptr;
void (*g_VMTryUnhook)() = nullptr;

void F_TryHook(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Does nothing without an interpreter hook or with fewer than two arguments.
    if (g_VMTryHook && argc >= 2) g_VMTryHook(ValueToInt32(&args[0]), ValueToInt32(&args[1]));
}

void F_TryUnhook(RValue&, CInstance*, CInstance*, int, RValue*) {
    if (g_VMTryUnhook) g_VMTryUnhook();
}

void F_Throw(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    RValue undef;
    InitUndefinedValue(&undef);
    // A throw without arguments throws undefined. The local can be passed because ThrowValue
    // stores the value in the global before dispatching.
    ThrowValue(argc >= 1 ? &args[0] : &undef);
}

void F_FinishCatch(RValue&, CInstance*, CInstance*, int, RValue*) {
    // Once the catch block is done nothing may stay pending, or the following F_FinishFinally
    // would throw the handled exception again.
    ClearPendingException();
}

void F_FinishFinally(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Nothing pending means the block ended normally or its exception was caught, so the code
    // after it simply goes on.
    if (!g_ExceptionPending) return;
    // A counted copy: the dispatch clears the pending value once it is reported.
    RValue pending;
    InitUnsetValue(&pending);
    CopyValue(&pending, &g_PendingException);
    try {
        DispatchException();
    } catch (...) {
        // The copy has to be freed by hand when the dispatch throws; the bare `throw` then passes
        // on the same exception.
        FreeValue(&pending);
        throw;
    }
    // Reached only when the dispatch returns. The counted copy goes over to `result`, so it is not
    // freed here.
    result = pending;
}

// Installs the handler for uncaught exceptions and returns the previous one. No argument, or
// undefined, removes the handler. A bad argument raises an error and leaves both the old handler
// and the result as they were.
void F_ExceptionUnhandledHandler(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue handler;
    InitUndefinedValue(&handler);
    RValue* arg = argc >= 1 ? &args[0] : &handler;
    RValue made;
    InitUnsetValue(&made);
    uint32_t k = arg->Kind();
    if (k == KIND_NUMBER || k == KIND_INT32 || k == KIND_INT64 || k == KIND_BOOL || k == KIND_REF) {
        // A ref carries its type in the upper 32 bits and its index in the lower: REF_SCRIPT with
        // index 7 gives n = 7.
        int32_t n = k == KIND_REF ? RefValueIndex(arg) : ValueToInt32(arg);
        // Two separate ranges are valid: built-in functions from 0 up to their count, and scripts
        // from FUNCTION_INDEX_SCRIPT_BASE, which must also exist.
        if ((n >= 0 && n < g_BuiltinFunctionCount) || (n >= FUNCTION_INDEX_SCRIPT_BASE && Script_Exists(n))) {
            NewBuiltinMethodValue(&made, n);
            arg = &made;
        } else {
            RaiseScriptError("attempting to call invalid function with script index %d", n);
            return;
        }
    }
    if (arg->Kind() != KIND_UNDEFINED && !JS_IsCallable(arg)) {
        RaiseScriptError("argument needs to be callable");
        return;
    }
    // The old handler is removed before the new one is added, so installing the same function
    // again leaves it in the container.
    if (g_UnhandledExceptionHandler.Kind() == KIND_STRUCT && g_UnhandledExceptionHandler.pObj)
        RemoveFromGlobalContainer(g_UnhandledExceptionHandler.pObj);
    if (arg->Kind() == KIND_STRUCT && arg->pObj) AddToGlobalContainer(arg->pObj);
    FreeValue(&result);
    // Must come before the assignment below, which overwrites the previous handler.
    CopyValue(&result, &g_UnhandledExceptionHandler);
    AssignValue(&g_UnhandledExceptionHandler, arg);
}
