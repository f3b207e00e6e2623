// The platform family of builtins: operating-system and display queries, URL opening, digests and
// encodings, the small pointer-device, focus and time builtins, the clipboard and window handle, and
// the stubs that answer for services of other platforms. RegisterPlatformFunctions,
// RegisterWin8Functions and RegisterOSVariables add them to the runner's tables, each from one table
// whose order fixes the indices.
#pragma once
#include <cstddef>
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"

#define ZEPH_BUILTIN(fn) void fn(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

// What the window system does for these builtins. Every entry may be null (headless runs, tests):
// an empty clipboard, a null handle and 96 dots per inch.
struct PlatformServiceHooks {
    // The graphics device (the OpenGL context) and the renderer's description.
    void* (*graphicsDevice)();
    const char* (*adapterDescription)();
    bool (*hasClipboardText)();
    // The clipboard's text as UTF-8 in a new runner block (MemFree), or null when there is none.
    char* (*getClipboardText)();
    // An empty text empties the clipboard.
    void (*setClipboardText)(const char* utf8);
    // The main display's dots per inch; false when unknown.
    bool (*displayDpi)(float* x, float* y);
};
extern PlatformServiceHooks g_PlatformServiceHooks;

// Operating-system and display queries.
double GetOSType(); // the platform number: 6, Linux
// The platform's name for a number, "?" above the table.
const char* OS_PlatformName(int32_t number);
bool OS_IsNetworkConnected();
float Display_GetDpiX();
float Display_GetDpiY();
void PauseEvent_Register();
void PauseEvent_Update();
int32_t OS_GetDisplayOrientation();
void OS_SetAllowedOrientations(bool landscape, bool portrait, bool landscapeFlipped, bool portraitFlipped);
// The platform's empty service hooks, kept for the start-up and shutdown order.
void PlatformServices_Init();
void PlatformServices_Shutdown();
bool Window_HasFocus();

ZEPH_BUILTIN(F_OsGetConfig);
ZEPH_BUILTIN(F_OsGetInfo);
ZEPH_BUILTIN(F_OsGetLanguage);
ZEPH_BUILTIN(F_OsGetRegion);
ZEPH_BUILTIN(F_OsRequestPermission);
ZEPH_BUILTIN(F_OsCheckPermission);
ZEPH_BUILTIN(F_DisplayGetDpiX);
ZEPH_BUILTIN(F_DisplayGetDpiY);
ZEPH_BUILTIN(F_OsIsPaused);
ZEPH_BUILTIN(F_OsIsNetworkConnected);
ZEPH_BUILTIN(F_OsPowersaveEnable);
ZEPH_BUILTIN(F_OsLockOrientation);
ZEPH_BUILTIN(F_OsSetOrientationLock);

// URL opening.
ZEPH_BUILTIN(F_UrlOpen);

// Video (Zeph_Video).
ZEPH_BUILTIN(F_VideoOpen);
ZEPH_BUILTIN(F_VideoClose);
ZEPH_BUILTIN(F_VideoDraw);
ZEPH_BUILTIN(F_VideoSetVolume);
ZEPH_BUILTIN(F_VideoPause);
ZEPH_BUILTIN(F_VideoResume);
ZEPH_BUILTIN(F_VideoEnableLoop);
ZEPH_BUILTIN(F_VideoSeekTo);
ZEPH_BUILTIN(F_VideoGetDuration);
ZEPH_BUILTIN(F_VideoGetPosition);
ZEPH_BUILTIN(F_VideoGetStatus);
ZEPH_BUILTIN(F_VideoGetFormat);
ZEPH_BUILTIN(F_VideoIsLooping);
ZEPH_BUILTIN(F_VideoGetVolume);
ZEPH_BUILTIN(F_UrlOpenExt);
ZEPH_BUILTIN(F_UrlOpenFull);
ZEPH_BUILTIN(F_UrlGetDomain);
// Opens an http, https or mailto URL (or a file: URL the runner made itself) with the desktop's
// opener, the URL as one argument and no shell; 0 when it started, 1 on any failure.
double OpenURL(const char* utf8, bool runnerMadeFileUrl);
// The program started by OpenURL ("xdg-open", found on PATH).
extern const char* g_UrlOpener;

// Digests and encodings.
ZEPH_BUILTIN(F_Base64Encode);
ZEPH_BUILTIN(F_Base64Decode);
ZEPH_BUILTIN(F_MD5StringUnicode);
ZEPH_BUILTIN(F_MD5StringUtf8);
ZEPH_BUILTIN(F_MD5File);
ZEPH_BUILTIN(F_SHA1StringUnicode);
ZEPH_BUILTIN(F_SHA1StringUtf8);
ZEPH_BUILTIN(F_SHA1File);

// Device, focus and time.
ZEPH_BUILTIN(F_GetTimer);
ZEPH_BUILTIN(F_CodeIsCompiled);
ZEPH_BUILTIN(F_DeviceIsKeypadOpen);
ZEPH_BUILTIN(F_DeviceGetTilt);
ZEPH_BUILTIN(F_WindowHasFocus);
ZEPH_BUILTIN(F_ApplicationGetPosition);

// Clipboard and window handle.
ZEPH_BUILTIN(F_ClipboardHasText);
ZEPH_BUILTIN(F_ClipboardSetText);
ZEPH_BUILTIN(F_ClipboardGetText);
ZEPH_BUILTIN(F_WindowHandle);
ZEPH_BUILTIN(F_WindowDevice);

// One row of a family's registration table.
struct FamilyRow {
    const char* name;
    TRoutine routine; // null: another area's routine, which takes this slot when it registers
    int32_t argc;
};
template <size_t N> void AddFamilyRows(const FamilyRow (&rows)[N]) {
    for (const FamilyRow& row : rows)
        AddBuiltinFunction(row.name, row.routine ? row.routine : g_PlaceholderBuiltin, row.argc, true);
}

void RegisterPlatformFunctions();
void RegisterWin8Functions();
void RegisterOSVariables();
