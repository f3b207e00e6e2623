// Script exceptions. Compiled routines catch them as the native exception ZPKWLException around a
// try block; a script error raised while such a block is active becomes a ZPKWLException value
// (message, longMessage, script, line, stacktrace) and is thrown instead of being shown.
//
// A hand-written try/catch/finally:
//
//   KWL_Try([&] { ... body ... },
//           [&](RValue& e) { ... catch, e is the thrown value ... },
//           [&] { ... finally ... });
#pragma once
#include <cstdint>
#include <utility>
#include "Files/Code/Code_Value.h"
#include "Files/Code/Code_Function.h"

class ZPObjectBase;

// The native exception: carries one value (a counted copy of the thrown value).
class ZPKWLException {
  public:
    explicit ZPKWLException(const RValue& value);
    ZPKWLException(const ZPKWLException& other);
    ZPKWLException& operator=(const ZPKWLException&) = delete;
    ~ZPKWLException();
    RValue& Value() { return m_value; }
    const RValue& Value() const { return m_value; }

  private:
    RValue m_value;
};

// Depth of script try blocks in compiled code (and of interpreted frames with a try record).
extern int32_t g_ScriptTryDepth;
bool ScriptTryActive();

// Counts a try block as active for its lifetime.
class ScriptTryScope {
  public:
    ScriptTryScope() { ++g_ScriptTryDepth; }
    ~ScriptTryScope() { --g_ScriptTryDepth; }
    ScriptTryScope(const ScriptTryScope&) = delete;
    ScriptTryScope& operator=(const ScriptTryScope&) = delete;
};

// The pending exception and its flag (a throw sets it, finishing a catch clears it).
extern RValue g_PendingException;
extern bool g_ExceptionPending;
// Ends the pending state: the flag cleared and the held value released.
void ClearPendingException();
// The game's unhandled-exception handler; undefined when none.
extern RValue g_UnhandledExceptionHandler;

// Throws a value from native code: with no interpreted handler, a "ZPKWLException" struct leaves as
// the native exception; any other value becomes the script error "Unable to find a handler ...".
void ThrowValue(const RValue* value);
void ThrowReferenceError(const char* message);
void NewErrorObject(const char* name, ZPObjectBase* prototype, RValue* result, int messageCount,
                    const RValue* message);
void DispatchException();
// The value a script error becomes inside a try block. The stack texts are copied.
void NewExceptionValue(RValue* result, const char* message, const char* longMessage, const char* script,
                       int32_t line, const char* const* stackLines, int32_t stackCount);
// An exception that left every handler: the game's handler decides the exit code, else it is shown
// as a fatal error and the process exits with code 1. Never returns.
[[noreturn]] void HandleUncaughtException(const RValue* value);
// The exit code HandleUncaughtException ends the process with (tests read it in a death test).
extern void (*g_ExitProcess)(int code);

// The interpreter's side, null until it is built: the search through its frames' try records (true when
// an interpreted handler took the exception), and the try records of "@@try_hook@@"/"@@try_unhook@@".
extern bool (*g_VMDispatchException)();
extern void (*g_VMTryHook)(int catchPosition, int finallyPosition);
extern void (*g_VMTryUnhook)();

// Intrinsics of the exception runtime (registered with the compiler intrinsics).
void F_TryHook(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TryUnhook(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Throw(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FinishCatch(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FinishFinally(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ExceptionUnhandledHandler(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Connects the error path: script errors inside try blocks become thrown exceptions.
void InstallExceptionHooks();

// The prototype of exception structs is made again after the objects it lived among are gone.
void ForgetExceptionPrototype();

// try/catch/finally for hand-written routines. The catch receives the thrown value; an exception
// thrown by the catch runs the finally and goes on outward. Without a catch, finally runs and the
// exception goes on.
template <typename Body, typename Catch, typename Finally>
void KWL_Try(Body&& body, Catch&& onCatch, Finally&& onFinally) {
    try {
        try {
            ScriptTryScope active;
            body();
        } catch (ZPKWLException& e) {
            ClearPendingException();
            onCatch(e.Value());
        }
    } catch (...) {
        onFinally();
        throw;
    }
    onFinally();
}
template <typename Body, typename Catch> void KWL_Try(Body&& body, Catch&& onCatch) {
    KWL_Try(std::forward<Body>(body), std::forward<Catch>(onCatch), [] {});
}
