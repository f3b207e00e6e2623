// The small device, focus and time builtins, and the clipboard and native handles of the main
// window. Sensors and on-screen keypads that a desktop does not have answer 0.
#include "Files/Code/Code_Args.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Function/Function_ArrayResult.h"
#include "Files/Function/Zeph_Functions.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Kilnworks.h"
#include "Platform/MemoryManager.h"
#include "Files/IO/IO_Recorder.h"
#include "Platform/Timing.h"

namespace {
// Stores a raw pointer in result as KIND_PTR, a null one included, so the two handle builtins
// below answer the same kind even when their hook is unset.
void SetPtr(RValue& result, void* p) {
    // Has to come first: FreeValue needs the old kind and pointer to release what result held, and
    // the next lines overwrite them.
    FreeValue(&result);
    result.kind = KIND_PTR;
    result.flags = 0;
    result.ptr = p;
}
} // namespace

ZEPH_BUILTIN(F_GetTimer) {
    AssignReal(&result, static_cast<double>(InputRaw_GameTimeNow()));
}
ZEPH_BUILTIN(F_CodeIsCompiled) {
    AssignReal(&result, 1);
}
ZEPH_BUILTIN(F_DeviceIsKeypadOpen) {
    AssignReal(&result, 0);
}
ZEPH_BUILTIN(F_DeviceGetTilt) {
    AssignReal(&result, 0);
}
ZEPH_BUILTIN(F_WindowHasFocus) {
    AssignReal(&result, Window_HasFocus() ? 1 : 0);
}

ZEPH_BUILTIN(F_ApplicationGetPosition) {
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    GR_Window_GetAppSurfaceRect(&x1, &y1, &x2, &y2);
    // The floats are widened to double for Array_CreateFromReals. Scripts index the array in this
    // order, so x1 is element 0 and y2 is element 3.
    const double values[4] = {x1, y1, x2, y2};
    Array_CreateFromReals(&result, 4, values);
}

ZEPH_BUILTIN(F_ClipboardHasText) {
    // The hook pointer is tested before the call, so an unset hook answers 0, just as an empty
    // clipboard does.
    bool has = g_PlatformServiceHooks.hasClipboardText && g_PlatformServiceHooks.hasClipboardText();
    AssignReal(&result, has ? 1 : 0);
}

ZEPH_BUILTIN(F_ClipboardGetText) {
    char* text =
        g_PlatformServiceHooks.getClipboardText ? g_PlatformServiceHooks.getClipboardText() : nullptr;
    SetStringValue(&result, text ? text : "");
    // The block from the hook is released here, and only after SetStringValue has read it.
    MemFree(text);
}

ZEPH_BUILTIN(F_ClipboardSetText) {
    PaddedArgs a(argc, args, 1);
    const char* text = ArgString(a, 0);
    if (g_PlatformServiceHooks.setClipboardText) g_PlatformServiceHooks.setClipboardText(text ? text : "");
}

ZEPH_BUILTIN(F_WindowHandle) {
    SetPtr(result, g_RunnerWindowHooks.nativeWindow ? g_RunnerWindowHooks.nativeWindow() : nullptr);
}
ZEPH_BUILTIN(F_WindowDevice) {
    SetPtr(result, g_PlatformServiceHooks.graphicsDevice ? g_PlatformServiceHooks.graphicsDevice() : nullptr);
}
