// Operating-system and display queries, answered for the machine the runner runs on (Linux), the
// pause event of a window that lost the activation, and the orientation hooks that have nothing to
// do on a desktop.
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/utsname.h>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Function/Zeph_Functions.h"
#include "Files/Function/Zeph_MachineId.h"
#include "Files/IO/OptionsIni.h"
#include "Files/Run/Run_GameChange.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Support/DS_Registry.h"
#include "Kilnworks.h"
#include "Platform/MemoryManager.h"

// Value-initialised, so every hook starts null; the functions below test a hook before they call
// it.
PlatformServiceHooks g_PlatformServiceHooks = {};

namespace {

constexpr int32_t kPlatformLinux = 6;
constexpr int32_t kRefDsMap = 0x2000002;

// The position is the platform number, so a new name belongs at the end: one inserted before
// "Linux" would move it off index 6, the value of kPlatformLinux.
const char* const kPlatformNames[] = {"Win32",   "MacOSX", "PSP",          "iOS",        "Android",
                                      "Symbian", "Linux",  "WindowsPhone", "Tizen",      "Windows8Native",
                                      "WiiU",    "3DS",    "PSVita",       "BB10",       "PS4",
                                      "XboxOne", "PS3",    "Xbox360",      "Windows UWP"};

// PauseEvent_Register sets the request, PauseEvent_Update turns it into s_OsPaused, and
// F_OsIsPaused reads only the latter.
bool s_PauseRequested = false;
bool s_OsPaused = false;

// The user's locale name ("en_GB.UTF-8" and the like) from the environment, as the C library reads it.
std::string LocaleName() {
    // The first variable that is set and not empty wins, so LC_ALL overrides LC_MESSAGES and both
    // override LANG.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = getenv(var);
        if (v && *v) return v;
    }
    return "";
}

// Part of the locale name: the language before "_", or the territory after it (up to "." or "@");
// empty for the "C" and "POSIX" locales. At most 15 bytes.
std::string LocalePart(bool territory) {
    std::string name = LocaleName();
    // The rfind from position 0 is a prefix test that catches names such as "C.UTF-8". An empty
    // name passes and comes out empty from the steps below.
    if (name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0) return "";
    // The encoding and modifier go first, or they would stay in the territory. "en_GB.UTF-8"
    // becomes "en_GB", then "en" or "GB"; a plain "de" gives "de" as language and an empty
    // territory.
    size_t end = name.find_first_of(".@");
    if (end != std::string::npos) name.resize(end);
    size_t underscore = name.find('_');
    std::string part = territory ? (underscore == std::string::npos ? "" : name.substr(underscore + 1))
                                 : name.substr(0, underscore);
    if (part.size() > 15) part.resize(15);
    return part;
}

void SetText(RValue& result, const std::string& text) {
    SetStringValue(&result, text.c_str());
}

// Overwrites the value without releasing what it held, so use it only on a fresh value or one that
// already holds a plain pointer.
void SetPtr(RValue* v, void* p) {
    v->kind = KIND_PTR;
    v->flags = 0;
    v->ptr = p;
}

} // namespace

double GetOSType() {
    return kPlatformLinux;
}

const char* OS_PlatformName(int32_t number) {
    // Both ends are checked: 18 gives "Windows UWP", while 19 and -1 give "?".
    if (number < 0 || number >= static_cast<int32_t>(sizeof kPlatformNames / sizeof kPlatformNames[0]))
        return "?";
    return kPlatformNames[number];
}

// The kernel's version as major * 65536 + minor; -1 when it cannot be read.
double OS_GetVersion() {
    utsname u;
    int major = 0, minor = 0;
    // Both numbers must be read for the result to count. A release of "6.8.0-generic" yields 6 and
    // 8, hence 6 * 65536 + 8 = 393224; the rest of the text is ignored.
    if (uname(&u) != 0 || sscanf(u.release, "%d.%d", &major, &minor) != 2) return -1;
    return major * 65536.0 + minor;
}

// Connected when an interface other than the loopback is up and running with an address.
bool OS_IsNetworkConnected() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool connected = false;
    // The walk stops at the first match. Loopback is skipped because it is normally up even on a
    // machine with no network, and ifa_addr can be null for an interface without an address.
    for (ifaddrs* a = list; a && !connected; a = a->ifa_next) {
        if (!a->ifa_addr || (a->ifa_flags & IFF_LOOPBACK)) continue;
        connected = (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING);
    }
    freeifaddrs(list);
    return connected;
}

namespace {
float Dpi(bool vertical) {
    float x = 96, y = 96;
    // When the hook reports failure, x and y are ignored, whatever it may have written to them.
    if (!g_PlatformServiceHooks.displayDpi || !g_PlatformServiceHooks.displayDpi(&x, &y)) return 96;
    float d = vertical ? y : x;
    // Written as d > 0 so that zero, negative and NaN densities all fall back to 96.
    return d > 0 ? d : 96;
}
} // namespace

float Display_GetDpiX() {
    return Dpi(false);
}
float Display_GetDpiY() {
    return Dpi(true);
}

void PauseEvent_Register() {
    s_PauseRequested = true;
}

// Call once per frame. A request makes the paused state last until the next update: Register,
// Update gives paused, and a second Update without a new Register clears it. Several requests
// before one update count as one.
void PauseEvent_Update() {
    if (s_PauseRequested) {
        DebugConsolePrintf("Pause event has been registered for this frame\n");
        s_OsPaused = true;
        s_PauseRequested = false;
    } else if (s_OsPaused) {
        DebugConsolePrintf("Pause event has been unregistered\n");
        s_OsPaused = false;
    }
}

int32_t OS_GetDisplayOrientation() {
    return 0;
}
void OS_SetAllowedOrientations(bool, bool, bool, bool) {}
void PlatformServices_Init() {}
void PlatformServices_Shutdown() {}

ZEPH_BUILTIN(F_OsGetConfig) {
    const char* name = g_GameHeader.configName;
    SetStringValue(&result, name && *name ? name : "Default");
}

// Builds the map under two separate locks, then returns its index as a map reference. Nothing here
// destroys the map.
ZEPH_BUILTIN(F_OsGetInfo) {
    int32_t map;
    {
        DsLockGuard lock;
        map = DS_CreateMapFromPairs(0);
        const char* renderer =
            g_PlatformServiceHooks.adapterDescription ? g_PlatformServiceHooks.adapterDescription() : nullptr;
        // A null description is stored as empty text, so the key is present even without a
        // graphics device.
        DS_MapAddString(map, "video_adapter_description", renderer ? renderer : "");
        for (const char* key : {"video_adapter_vendorid", "video_adapter_deviceid", "video_adapter_subsysid",
                                "video_adapter_revision", "video_adapter_dedicatedvideomemory",
                                "video_adapter_dedicatedsystemmemory", "video_adapter_sharedsystemmemory"})
            DS_MapAddReal(map, key, 0);
        // The OpenGL context stands for the device and its context; the window for the swap chain.
        void* device =
            g_PlatformServiceHooks.graphicsDevice ? g_PlatformServiceHooks.graphicsDevice() : nullptr;
        void* window = g_RunnerWindowHooks.nativeWindow ? g_RunnerWindowHooks.nativeWindow() : nullptr;
        RValue v{};
        SetPtr(&v, device);
        // One value serves both keys, and v is then reused for the window, which is fine as it
        // only carries a pointer.
        DS_MapAddValueByName(map, "video_d3d11_device", &v);
        DS_MapAddValueByName(map, "video_d3d11_context", &v);
        SetPtr(&v, window);
        DS_MapAddValueByName(map, "video_d3d11_swapchain", &v);
    }
    {
        DsLockGuard lock;
        // The lock was released between the two blocks, so the map is looked up again before
        // anything more is added.
        if (DS_GetMap(map)) {
            char* id = nullptr;
            OS_GetMachineId(&id); // a salted hash of the machine's id, never the id itself
            std::string udid = id ? id : "NOT SUPPORTED";
            if (udid.size() > 2047) udid.resize(2047);
            DS_MapAddString(map, "udid", udid.c_str());
            // The text from OS_GetMachineId belongs to the caller; udid holds its own copy by now.
            MemFree(id);
            DS_MapAddReal(map, "is64bit", 1);
        }
    }
    // Whatever result held is released first, before the reference replaces it.
    FreeValue(&result);
    InitRefValue(&result, kRefDsMap, map);
}

ZEPH_BUILTIN(F_OsGetLanguage) {
    SetText(result, LocalePart(false));
}
ZEPH_BUILTIN(F_OsGetRegion) {
    SetText(result, LocalePart(true));
}

ZEPH_BUILTIN(F_OsRequestPermission) {
    AssignReal(&result, 0);
}
ZEPH_BUILTIN(F_OsCheckPermission) {
    AssignReal(&result, 0);
}

ZEPH_BUILTIN(F_DisplayGetDpiX) {
    AssignReal(&result, Display_GetDpiX());
}
ZEPH_BUILTIN(F_DisplayGetDpiY) {
    AssignReal(&result, Display_GetDpiY());
}

ZEPH_BUILTIN(F_OsIsPaused) {
    AssignReal(&result, s_OsPaused ? 1 : 0);
}

ZEPH_BUILTIN(F_OsIsNetworkConnected) {
    // Without an argument the value is 1, which passes the range check. Accepted values from 0 to
    // 3 all lead to the same query.
    int32_t attempt = argc >= 1 ? ArgInt32(args, 0) : 1;
    if (attempt < 0 || attempt > 3) {
        RaiseScriptError(
            "os_is_network_connected called with unsupported attempt_connection parameter (%d)\n", attempt);
        // Leaves a defined result of false should the error call return.
        AssignBool(&result, 0);
        return;
    }
    AssignBool(&result, OS_IsNetworkConnected() ? 1 : 0);
}

ZEPH_BUILTIN(F_OsPowersaveEnable) {
    PaddedArgs a(argc, args, 1);
    (void)ArgBool(a, 0); // read and checked; a desktop has no power-save switch for the game
}

ZEPH_BUILTIN(F_OsLockOrientation) {
    PaddedArgs a(argc, args, 1);
    AssignReal(&result, 0);
    // A positive argument allows just the current orientation: exactly one of the four comparisons
    // holds, so orientation 0 passes true for landscape alone. Zero or a negative value goes back
    // to the permissions from the options file.
    if (ArgInt32(a, 0) > 0) {
        int32_t o = OS_GetDisplayOrientation();
        OS_SetAllowedOrientations(o == 0, o == 1, o == 2, o == 3);
    } else {
        OrientationPermissions p = OptionsIni_Orientations();
        OS_SetAllowedOrientations(p.landscape, p.portrait, p.landscapeFlipped, p.portraitFlipped);
    }
}

ZEPH_BUILTIN(F_OsSetOrientationLock) {
    PaddedArgs a(argc, args, 2);
    AssignReal(&result, 0);
    // The script chooses landscape and portrait only; both flipped orientations are passed as not
    // allowed.
    OS_SetAllowedOrientations(ArgBool(a, 0), ArgBool(a, 1), false, false);
}

bool Window_HasFocus() {
    void* window = g_RunnerWindowHooks.nativeWindow ? g_RunnerWindowHooks.nativeWindow() : nullptr;
    // The order matters: g_pSharedBlock is tested before hasFocus is read through it. Without a
    // window the answer is false whatever the flag says.
    return window != nullptr && g_pSharedBlock && g_pSharedBlock->hasFocus != 0;
}

// The read-only OS variables.
namespace {
// Stores the number and returns true, so that each getter below is a single return statement.
bool Number(RValue* out, double d) {
    AssignReal(out, d);
    return true;
}
bool GetOsType(CInstance*, int, RValue* out) {
    return Number(out, GetOSType());
}
// Shared by os_device and os_browser, so changing the value here changes both.
bool GetMinusOne(CInstance*, int, RValue* out) {
    return Number(out, -1);
}
bool GetOsVersion(CInstance*, int, RValue* out) {
    return Number(out, OS_GetVersion());
}
bool GetBrowserWidth(CInstance*, int, RValue* out) {
    // While there is no shared block, the width reads as 640 and the height below as 480.
    return Number(out, g_pSharedBlock ? g_pSharedBlock->clientWidth : 640);
}
bool GetBrowserHeight(CInstance*, int, RValue* out) {
    return Number(out, g_pSharedBlock ? g_pSharedBlock->clientHeight : 480);
}
} // namespace

#include "Files/Variable/Variable_Builtin.h"

// No value is stored here: the getters work out their number on each call, so browser_width
// follows the shared block as it changes.
void RegisterOSVariables() {
    RegisterBuiltinVariable("os_type", GetOsType, nullptr, true);
    RegisterBuiltinVariable("os_device", GetMinusOne, nullptr, true);
    RegisterBuiltinVariable("os_version", GetOsVersion, nullptr, true);
    RegisterBuiltinVariable("os_browser", GetMinusOne, nullptr, true);
    RegisterBuiltinVariable("browser_width", GetBrowserWidth, nullptr, true);
    RegisterBuiltinVariable("browser_height", GetBrowserHeight, nullptr, true);
}
