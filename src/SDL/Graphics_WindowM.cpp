#include "SDL/Graphics_WindowM.h"
#include "Files/Function/Zeph_Functions.h"
#include "Files/Code/Code_Console.h"
#include "Files/IO/SDL/IO_InputM.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics_API/OpenGL/GLDevice.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_GameChange.h"
#include "Files/Runner/Runner_Form.h"
#include "Kilnworks.h"
#include "Platform/Timing.h"
#include <SDL.h>
#include <algorithm>
#include <cstdio>
#include <cstring>

SDL_Window* g_MainWindow = nullptr;
int32_t g_MouseCaptureCount = 0;
static bool s_SdlVideo = false;

// ---------------------------------------------------------------------------------------------
// The window procedure

static void OnClose() {
    OutputConsole->Output("###game_end###254\n");
    PostQuitToMainWindow();
}

void MainWindowProc(const SDL_Event& e) {
    SharedRunnerBlock& block = *g_pSharedBlock;
    switch (e.type) {
    case SDL_QUIT: // the quit message: the main loop ends
        g_Running = false;
        g_QuitReceived = true;
        break;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            OnClose();
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            block.hasFocus = 1;
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            block.hasFocus = 0;
            IO_SDLFocusLost();
            PauseEvent_Register(); // os_is_paused reads true for the next frame
            break;
        case SDL_WINDOWEVENT_HIDDEN: // mouse events wait until the window shows again
            WindowVisible = false;
            break;
        case SDL_WINDOWEVENT_SHOWN:
            WindowVisible = true;
            break;
        case SDL_WINDOWEVENT_MOVED:
            block.windowX = e.window.data1;
            block.windowY = e.window.data2;
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
            if (block.fullScreen || g_FrameTiming.deviceResetCountdown > 0) break;
            // A size beyond the limits the game set goes back within them: a window manager may
            // not stop the drag there, and without one the resize arrives whole.
            int32_t w = e.window.data1, h = e.window.data2;
            if (GR_Window_LimitClientSize(&w, &h) && g_MainWindow) SDL_SetWindowSize(g_MainWindow, w, h);
            // The back end's own resize arrives with the size it has already applied.
            if (w == block.clientWidth && h == block.clientHeight) break;
            g_PendingWindowWidth = w > 0 && h > 0 ? w : -1;
            g_PendingWindowHeight = w > 0 && h > 0 ? h : -1;
            block.clientWidth = w;
            block.clientHeight = h;
            g_FrameTiming.deviceResetCountdown = 10;
            break;
        }
        default:
            break;
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (e.button.which != SDL_TOUCH_MOUSEID && g_MouseCaptureCount++ == 0) SDL_CaptureMouse(SDL_TRUE);
        IO_HandleSDLEvent(e);
        break;
    case SDL_MOUSEBUTTONUP:
        if (e.button.which != SDL_TOUCH_MOUSEID && g_MouseCaptureCount > 0 && --g_MouseCaptureCount == 0)
            SDL_CaptureMouse(SDL_FALSE);
        IO_HandleSDLEvent(e);
        break;
    default:
        IO_HandleSDLEvent(e); // keys, text, motion, wheel, fingers, devices
        break;
    }
}

void PumpMessages() {
    if (!IsMainThread()) return;
    Runner_ApplyQuitSignal();
    if (!s_SdlVideo) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        MainWindowProc(e);
        if (e.type == SDL_QUIT) break;
    }
}

void PostQuitToMainWindow() {
    if (!s_SdlVideo) {
        g_Running = false;
        g_QuitReceived = true;
        return;
    }
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
}

void BringMainWindowToFront() {
    if (!g_MainWindow) return;
    SDL_ShowWindow(g_MainWindow);
    SDL_RaiseWindow(g_MainWindow);
}

// ---------------------------------------------------------------------------------------------
// Creation

bool CreateMainWindow(int width, int height) {
    if (!s_SdlVideo) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
            fprintf(stderr, "No window can be opened: %s\n", SDL_GetError());
            OutputConsole->Output("Failed to create mainwindow\n");
            DebugConsole->Output("SDL video: %s\n", SDL_GetError());
            return false;
        }
        s_SdlVideo = true;
        // Without a display the video system falls back on a driver that shows nothing; the game
        // would run unseen. Such a driver is taken only when asked for by name (the tests do).
        const char* driver = SDL_GetCurrentVideoDriver();
        const char* asked = SDL_getenv("SDL_VIDEODRIVER");
        if (driver && (!strcmp(driver, "offscreen") || !strcmp(driver, "dummy")) && !(asked && *asked)) {
            fprintf(stderr, "No display: no window can be opened (set DISPLAY, or run with -headless)\n");
            OutputConsole->Output(
                "No display: no window can be opened (set DISPLAY, or run with -headless)\n");
            DestroyMainWindow();
            return false;
        }
    }
    SharedRunnerBlock& block = *g_pSharedBlock;
    uint32_t flags = g_GameHeader.optionFlags;
    // An OpenGL window, shown by the first present.
    Uint32 sdlFlags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
    int x, y;
    if (g_SharedBlockFresh) {
        SDL_Rect screen{0, 0, width, height};
        SDL_GetDisplayUsableBounds(0, &screen);
        if (width > screen.w && screen.w > 0) {
            if (flags & 0x10) height = static_cast<int>(static_cast<int64_t>(height) * screen.w / width);
            width = screen.w;
        }
        if (height > screen.h && screen.h > 0) {
            if (flags & 0x10) width = static_cast<int>(static_cast<int64_t>(width) * screen.h / height);
            height = screen.h;
        }
        if (flags & 0x40) sdlFlags |= SDL_WINDOW_RESIZABLE;
        if (flags & 0x4000) sdlFlags |= SDL_WINDOW_BORDERLESS;
        if (flags & 1) sdlFlags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        x = SDL_WINDOWPOS_CENTERED;
        y = SDL_WINDOWPOS_CENTERED;
        block.clientWidth = block.outerWidth = width;
        block.clientHeight = block.outerHeight = height;
        block.style = sdlFlags & ~(SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    } else {
        // After a game change the window takes the parent's geometry and style.
        width = block.clientWidth;
        height = block.clientHeight;
        x = block.windowX;
        y = block.windowY;
        sdlFlags |=
            block.style & (SDL_WINDOW_RESIZABLE | SDL_WINDOW_BORDERLESS | SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
    StartupConsole->Output("CreateWindowEx\n");
    GL_SetWindowAttributes();
    // Full screen is entered by the display's set-up (PlatformSetFullscreen), which first lays the
    // window over its display: created full screen, a window keeps its windowed place and size where
    // no window manager is there to honour the request.
    g_MainWindow = SDL_CreateWindow(g_GameHeader.gameName ? g_GameHeader.gameName : "", x, y, width, height,
                                    sdlFlags & ~SDL_WINDOW_FULLSCREEN_DESKTOP);
    if (!g_MainWindow) {
        OutputConsole->Output("Failed to create mainwindow\n");
        DebugConsole->Output("SDL window: %s\n", SDL_GetError());
        return false;
    }
    GL_KeepDriverLoaded();
    SDL_GetWindowPosition(g_MainWindow, &block.windowX, &block.windowY);
    block.mainWindow = SDL_GetWindowID(g_MainWindow);
    GR_Window_SetCaption(g_GameHeader.gameName ? g_GameHeader.gameName : "", true);
    g_MouseCaptureCount = 0;
    WindowVisible = true;
    SDL_StartTextInput();
    return true;
}

void DestroyMainWindow() {
    if (g_MainWindow) SDL_DestroyWindow(g_MainWindow);
    g_MainWindow = nullptr;
    if (s_SdlVideo) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    s_SdlVideo = false;
}

// ---------------------------------------------------------------------------------------------
// The window system for the graphics window

namespace {
bool PlatformClientRect(DisplayRect* r) {
    if (!g_MainWindow) return false;
    SDL_GetWindowPosition(g_MainWindow, &r->x, &r->y);
    SDL_GetWindowSize(g_MainWindow, &r->w, &r->h);
    return true;
}

bool PlatformOuterRect(DisplayRect* r) {
    if (!PlatformClientRect(r)) return false;
    int top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowBordersSize(g_MainWindow, &top, &left, &bottom, &right);
    *r = {r->x - left, r->y - top, r->w + left + right, r->h + top + bottom};
    return true;
}

void PlatformPlaceClient(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!g_MainWindow) return;
    SDL_SetWindowPosition(g_MainWindow, x, y);
    // No window larger than the back end draws into: a bigger one would show nothing of the game,
    // and presenting it can fail inside the driver (the frame outgrows what the display takes).
    if (g_GraphicsDevice) {
        w = std::min(w, g_MaxTextureSize);
        h = std::min(h, g_MaxTextureSize);
    }
    SDL_SetWindowSize(g_MainWindow, w, h);
}

void PlatformSetBordered(bool bordered) {
    if (g_MainWindow) SDL_SetWindowBordered(g_MainWindow, bordered ? SDL_TRUE : SDL_FALSE);
}

// The windowed place and size that leaving full screen gives back.
SDL_Rect s_WindowedRect{};

bool PlatformSetFullscreen(int32_t mode) {
    if (!g_MainWindow) return false;
    Uint32 want = mode == 1 ? SDL_WINDOW_FULLSCREEN : mode == 2 ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0;
    const Uint32 now = SDL_GetWindowFlags(g_MainWindow) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (want && !now) {
        SDL_GetWindowPosition(g_MainWindow, &s_WindowedRect.x, &s_WindowedRect.y);
        SDL_GetWindowSize(g_MainWindow, &s_WindowedRect.w, &s_WindowedRect.h);
    }
    const int index = std::max(SDL_GetWindowDisplayIndex(g_MainWindow), 0);
    // Exclusive full screen switches the display to the window's size; a display without such a
    // mode shows the game as borderless full screen does.
    SDL_DisplayMode asked{}, closest{};
    asked.w = s_WindowedRect.w;
    asked.h = s_WindowedRect.h;
    if (want == SDL_WINDOW_FULLSCREEN &&
        !(SDL_GetClosestDisplayMode(index, &asked, &closest) && closest.w == asked.w && closest.h == asked.h))
        want = SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (now == want) return true;
    // The window covers its display before it asks for full screen: a window manager does the same
    // when it grants the request, and with none the request alone moves nothing.
    SDL_Rect display{};
    if (want && SDL_GetDisplayBounds(index, &display) == 0 && display.w > 0 && display.h > 0) {
        SDL_SetWindowPosition(g_MainWindow, display.x, display.y);
        if (want == SDL_WINDOW_FULLSCREEN_DESKTOP) SDL_SetWindowSize(g_MainWindow, display.w, display.h);
    }
    const bool ok = SDL_SetWindowFullscreen(g_MainWindow, want) == 0;
    if (!want && now && s_WindowedRect.w > 0 && s_WindowedRect.h > 0) {
        SDL_SetWindowSize(g_MainWindow, s_WindowedRect.w, s_WindowedRect.h);
        SDL_SetWindowPosition(g_MainWindow, s_WindowedRect.x, s_WindowedRect.y);
    }
    return ok;
}

void PlatformShow() {
    if (g_MainWindow) SDL_ShowWindow(g_MainWindow);
}

void PlatformSetCaption(const char* text) {
    if (g_MainWindow) SDL_SetWindowTitle(g_MainWindow, text);
}

void PlatformSetCursor(int32_t slot) {
    static SDL_Cursor* cursors[15] = {};
    static const SDL_SystemCursor kinds[15] = {
        SDL_SYSTEM_CURSOR_ARROW,     SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_CROSSHAIR,
        SDL_SYSTEM_CURSOR_IBEAM,     SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZENS,
        SDL_SYSTEM_CURSOR_SIZENWSE,  SDL_SYSTEM_CURSOR_SIZEWE,   SDL_SYSTEM_CURSOR_ARROW,
        SDL_SYSTEM_CURSOR_WAIT,      SDL_SYSTEM_CURSOR_HAND,     SDL_SYSTEM_CURSOR_NO,
        SDL_SYSTEM_CURSOR_WAITARROW, SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_SIZEALL};
    if (slot < 0 || slot > 14 || !s_SdlVideo) return;
    if (slot == 1) { // no cursor
        SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    if (!cursors[slot]) cursors[slot] = SDL_CreateSystemCursor(kinds[slot]);
    if (cursors[slot]) SDL_SetCursor(cursors[slot]);
    SDL_ShowCursor(SDL_ENABLE);
}

void PlatformWarpMouse(int32_t x, int32_t y) {
    if (s_SdlVideo) SDL_WarpMouseGlobal(x, y);
}

// In the window's own coordinates: where the system places the window is its business, and a
// screen position built from a window position it never took moves the pointer off its spot.
void PlatformWarpMouseInWindow(int32_t x, int32_t y) {
    if (g_MainWindow) SDL_WarpMouseInWindow(g_MainWindow, x, y);
}

void PlatformGlobalMouse(int32_t* x, int32_t* y) {
    if (s_SdlVideo) SDL_GetGlobalMouseState(x, y);
}

int32_t PlatformDisplayCount() {
    return s_SdlVideo ? SDL_GetNumVideoDisplays() : 0;
}

bool PlatformDisplayBounds(int32_t index, DisplayRect* r) {
    SDL_Rect b;
    if (!s_SdlVideo || SDL_GetDisplayBounds(index, &b) != 0) return false;
    *r = {b.x, b.y, b.w, b.h};
    return true;
}

int32_t PlatformWindowDisplay() {
    return g_MainWindow ? SDL_GetWindowDisplayIndex(g_MainWindow) : -1;
}

float PlatformRefreshRate(int32_t display) {
    SDL_DisplayMode mode;
    if (!s_SdlVideo || display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0.0f;
    return static_cast<float>(mode.refresh_rate);
}

int32_t PlatformMessageBox(const char* text, const char* caption) {
    if (!s_SdlVideo) {
        fprintf(stderr, "%s\n", text);
        return 0;
    }
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, g_MainWindow) == 0 ? 1 : 0;
}
} // namespace

void InstallWindowPlatform() {
    g_WindowPlatform = {PlatformClientRect,        PlatformOuterRect,     PlatformPlaceClient,
                        PlatformSetBordered,       PlatformSetFullscreen, PlatformShow,
                        PlatformSetCaption,        PlatformSetCursor,     PlatformWarpMouse,
                        PlatformWarpMouseInWindow, PlatformGlobalMouse,   PlatformDisplayCount,
                        PlatformDisplayBounds,     PlatformWindowDisplay, PlatformRefreshRate,
                        PlatformMessageBox,        PumpMessages};
}

void InstallWindowShell() {
    InstallWindowPlatform();
    InstallPlatformServices();
    g_CreateGraphicsDevice = GL_CreateDevice;
    g_RunnerWindowHooks.create = CreateMainWindow;
    g_RunnerWindowHooks.nativeWindow = [] { return static_cast<void*>(g_MainWindow); };
    g_RunnerWindowHooks.destroy = DestroyMainWindow;
    g_RunnerWindowHooks.pumpMessages = PumpMessages;
    g_FrameHooks.pumpMessages = PumpMessages;
    SetSleepPumpCallback(PumpMessages);
    IO_InstallSDL(PumpMessages);
}
