#include "SDL/Graphics_WindowM.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics_API/OpenGL/GLDevice.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_GameChange.h"
#include "Files/Runner/Runner_Form.h"
#include "Kilnworks.h"
#include "Platform/Timing.h"
#include <SDL.h>
#include <cstdio>
#include <cstring>

WindowInputSink g_WindowInputSink;
PendingWindowInput g_PendingWindowInput;
SDL_Window* g_MainWindow = nullptr;
int32_t g_MouseCaptureCount = 0;
static bool s_SdlVideo = false;

// ---------------------------------------------------------------------------------------------
// Default input sink

namespace {
void SinkKeyDown(int key, bool repeat) {
    if (key <= 0 || key > 255) return;
    g_PendingWindowInput.keyDown[key] = 1;
    if (repeat) ++g_PendingWindowInput.keyRepeats;
}
void SinkKeyUp(int key) {
    if (key > 0 && key <= 255) g_PendingWindowInput.keyDown[key] = 0;
}
void SinkChar(uint32_t cp) {
    if (g_PendingWindowInput.typedCount < 64)
        g_PendingWindowInput.typed[g_PendingWindowInput.typedCount++] = cp;
}
void SinkMouseDown(int button, int x, int y) {
    if (button >= 1 && button <= 5) g_PendingWindowInput.mouseDown[button] = 1;
    g_PendingWindowInput.mouseX = x;
    g_PendingWindowInput.mouseY = y;
}
void SinkMouseUp(int button, int x, int y) {
    if (button >= 1 && button <= 5) g_PendingWindowInput.mouseDown[button] = 0;
    g_PendingWindowInput.mouseX = x;
    g_PendingWindowInput.mouseY = y;
}
void SinkMouseMove(int x, int y) {
    g_PendingWindowInput.mouseX = x;
    g_PendingWindowInput.mouseY = y;
}
void SinkWheelUp() {
    ++g_PendingWindowInput.wheelUp;
}
void SinkWheelDown() {
    ++g_PendingWindowInput.wheelDown;
}
void SinkReleaseMouse() {
    memset(g_PendingWindowInput.mouseDown, 0, sizeof g_PendingWindowInput.mouseDown);
}
void SinkClearKeyboard() {
    memset(g_PendingWindowInput.keyDown, 0, sizeof g_PendingWindowInput.keyDown);
}
} // namespace

void ResetWindowInputSink() {
    g_WindowInputSink = {SinkKeyDown,   SinkKeyUp,   SinkChar,      SinkMouseDown,    SinkMouseUp,
                         SinkMouseMove, SinkWheelUp, SinkWheelDown, SinkReleaseMouse, SinkClearKeyboard};
    g_PendingWindowInput = PendingWindowInput{};
}

namespace {
struct SinkInit {
    SinkInit() { ResetWindowInputSink(); }
} s_SinkInit;
} // namespace

// ---------------------------------------------------------------------------------------------
// Keys

int KeyCodeFromSDL(int scancode, int keycode) {
    // Letters and digits follow the keyboard layout through the key code.
    if (keycode >= SDLK_a && keycode <= SDLK_z) return 'A' + (keycode - SDLK_a);
    if (keycode >= SDLK_0 && keycode <= SDLK_9) return '0' + (keycode - SDLK_0);
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12)
        return 0x70 + (scancode - SDL_SCANCODE_F1);
    if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_9)
        return 0x61 + (scancode - SDL_SCANCODE_KP_1);
    switch (scancode) {
    case SDL_SCANCODE_KP_0:
        return 0x60;
    case SDL_SCANCODE_BACKSPACE:
        return 0x08;
    case SDL_SCANCODE_TAB:
        return 0x09;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
        return 0x0D;
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT:
        return 0x10;
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL:
        return 0x11;
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT:
        return 0x12;
    case SDL_SCANCODE_PAUSE:
        return 0x13;
    case SDL_SCANCODE_CAPSLOCK:
        return 0x14;
    case SDL_SCANCODE_ESCAPE:
        return 0x1B;
    case SDL_SCANCODE_SPACE:
        return 0x20;
    case SDL_SCANCODE_PAGEUP:
        return 0x21;
    case SDL_SCANCODE_PAGEDOWN:
        return 0x22;
    case SDL_SCANCODE_END:
        return 0x23;
    case SDL_SCANCODE_HOME:
        return 0x24;
    case SDL_SCANCODE_LEFT:
        return 0x25;
    case SDL_SCANCODE_UP:
        return 0x26;
    case SDL_SCANCODE_RIGHT:
        return 0x27;
    case SDL_SCANCODE_DOWN:
        return 0x28;
    case SDL_SCANCODE_INSERT:
        return 0x2D;
    case SDL_SCANCODE_DELETE:
        return 0x2E;
    default:
        return 0;
    }
}

// The left or right form that Alt and Control also report.
static int SideKey(int scancode) {
    switch (scancode) {
    case SDL_SCANCODE_LCTRL:
        return 0xA2;
    case SDL_SCANCODE_RCTRL:
        return 0xA3;
    case SDL_SCANCODE_LALT:
        return 0xA4;
    case SDL_SCANCODE_RALT:
        return 0xA5;
    default:
        return 0;
    }
}

static int MouseButton(uint8_t sdlButton) {
    switch (sdlButton) { // right and middle swap into the script numbering
    case SDL_BUTTON_LEFT:
        return 1;
    case SDL_BUTTON_RIGHT:
        return 2;
    case SDL_BUTTON_MIDDLE:
        return 3;
    case SDL_BUTTON_X1:
        return 4;
    case SDL_BUTTON_X2:
        return 5;
    default:
        return 0;
    }
}

static void DecodeUtf8(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        uint32_t cp = *p;
        int extra = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
        if (extra) cp &= (0x3F >> extra);
        ++p;
        for (int i = 0; i < extra && (*p & 0xC0) == 0x80; ++i, ++p)
            cp = (cp << 6) | (*p & 0x3F);
        g_WindowInputSink.charTyped(cp);
    }
}

// ---------------------------------------------------------------------------------------------
// The window procedure

static void OnClose() {
    OutputConsole->Output("###game_end###254\n");
    PostQuitToMainWindow();
}

void MainWindowProc(const SDL_Event& e) {
    WindowInputSink& in = g_WindowInputSink;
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
            in.releaseMouseButtons();
            in.clearKeyboard();
            break;
        case SDL_WINDOWEVENT_MOVED:
            block.windowX = e.window.data1;
            block.windowY = e.window.data2;
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            if (block.fullScreen || g_FrameTiming.deviceResetCountdown > 0) break;
            // The back end's own resize arrives with the size it has already applied.
            if (e.window.data1 == block.clientWidth && e.window.data2 == block.clientHeight) break;
            g_PendingWindowWidth = e.window.data1 > 0 && e.window.data2 > 0 ? e.window.data1 : -1;
            g_PendingWindowHeight = e.window.data1 > 0 && e.window.data2 > 0 ? e.window.data2 : -1;
            block.clientWidth = e.window.data1;
            block.clientHeight = e.window.data2;
            g_FrameTiming.deviceResetCountdown = 10;
            break;
        default:
            break;
        }
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        int key = KeyCodeFromSDL(e.key.keysym.scancode, e.key.keysym.sym);
        if (!key) break;
        int side = SideKey(e.key.keysym.scancode);
        if (e.type == SDL_KEYDOWN) {
            in.keyDown(key, e.key.repeat != 0);
            if (side) in.keyDown(side, e.key.repeat != 0);
        } else {
            in.keyUp(key);
            if (side) in.keyUp(side);
        }
        break;
    }
    case SDL_TEXTINPUT:
        DecodeUtf8(e.text.text);
        break;
    case SDL_MOUSEBUTTONDOWN: {
        int b = MouseButton(e.button.button);
        if (!b) break;
        if (g_MouseCaptureCount++ == 0) SDL_CaptureMouse(SDL_TRUE);
        in.mouseDown(b, e.button.x, e.button.y);
        break;
    }
    case SDL_MOUSEBUTTONUP: {
        int b = MouseButton(e.button.button);
        if (!b) break;
        if (g_MouseCaptureCount > 0 && --g_MouseCaptureCount == 0) SDL_CaptureMouse(SDL_FALSE);
        in.mouseUp(b, e.button.x, e.button.y);
        break;
    }
    case SDL_MOUSEMOTION:
        in.mouseMove(e.motion.x, e.motion.y);
        break;
    case SDL_MOUSEWHEEL:
        if (e.wheel.y > 0)
            in.wheelUp();
        else if (e.wheel.y < 0)
            in.wheelDown();
        break;
    default:
        break;
    }
}

void PumpMessages() {
    if (!s_SdlVideo || !IsMainThread()) return;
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
            OutputConsole->Output("Failed to create mainwindow\n");
            DebugConsole->Output("SDL video: %s\n", SDL_GetError());
            return false;
        }
        s_SdlVideo = true;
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
    g_MainWindow =
        SDL_CreateWindow(g_GameHeader.gameName ? g_GameHeader.gameName : "", x, y, width, height, sdlFlags);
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
    SDL_SetWindowSize(g_MainWindow, w, h);
}

void PlatformSetBordered(bool bordered) {
    if (g_MainWindow) SDL_SetWindowBordered(g_MainWindow, bordered ? SDL_TRUE : SDL_FALSE);
}

bool PlatformSetFullscreen(int32_t mode) {
    if (!g_MainWindow) return false;
    Uint32 want = mode == 1 ? SDL_WINDOW_FULLSCREEN : mode == 2 ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0;
    Uint32 now = SDL_GetWindowFlags(g_MainWindow) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (now == want) return true;
    return SDL_SetWindowFullscreen(g_MainWindow, want) == 0;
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
    g_WindowPlatform = {
        PlatformClientRect,    PlatformOuterRect,   PlatformPlaceClient,  PlatformSetBordered,
        PlatformSetFullscreen, PlatformShow,        PlatformSetCaption,   PlatformSetCursor,
        PlatformWarpMouse,     PlatformGlobalMouse, PlatformDisplayCount, PlatformDisplayBounds,
        PlatformWindowDisplay, PlatformRefreshRate, PlatformMessageBox,   PumpMessages};
}

void InstallWindowShell() {
    InstallWindowPlatform();
    g_CreateGraphicsDevice = GL_CreateDevice;
    g_RunnerWindowHooks.create = CreateMainWindow;
    g_RunnerWindowHooks.nativeWindow = [] { return static_cast<void*>(g_MainWindow); };
    g_RunnerWindowHooks.destroy = DestroyMainWindow;
    g_RunnerWindowHooks.pumpMessages = PumpMessages;
    g_FrameHooks.pumpMessages = PumpMessages;
    SetSleepPumpCallback(PumpMessages);
}
