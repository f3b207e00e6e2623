#include "SDL/Graphics_WindowM.h"
#include "Files/Code/Code_Console.h"
#include "Files/IO/SDL/IO_InputM.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_GameChange.h"
#include "Files/Runner/Runner_Form.h"
#include "Kilnworks.h"
#include "Platform/Timing.h"
#include <SDL.h>
#include <cstring>

int32_t g_PendingWindowWidth = -1, g_PendingWindowHeight = -1;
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
            break;
        case SDL_WINDOWEVENT_MOVED:
            block.windowX = e.window.data1;
            block.windowY = e.window.data2;
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            if (block.fullScreen || g_FrameTiming.deviceResetCountdown > 0) break;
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
    Uint32 sdlFlags = SDL_WINDOW_SHOWN;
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
        block.style = sdlFlags & ~SDL_WINDOW_SHOWN;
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
    g_MainWindow =
        SDL_CreateWindow(g_GameHeader.gameName ? g_GameHeader.gameName : "", x, y, width, height, sdlFlags);
    if (!g_MainWindow) {
        OutputConsole->Output("Failed to create mainwindow\n");
        DebugConsole->Output("SDL window: %s\n", SDL_GetError());
        return false;
    }
    SDL_GetWindowPosition(g_MainWindow, &block.windowX, &block.windowY);
    block.mainWindow = SDL_GetWindowID(g_MainWindow);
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

void InstallWindowShell() {
    g_RunnerWindowHooks.create = CreateMainWindow;
    g_RunnerWindowHooks.destroy = DestroyMainWindow;
    g_RunnerWindowHooks.pumpMessages = PumpMessages;
    g_FrameHooks.pumpMessages = PumpMessages;
    SetSleepPumpCallback(PumpMessages);
    IO_InstallSDL(PumpMessages);
}
