/*
 * Brings up a graphics device for one window, runs each frame through it, and rebuilds everything
 * on a size change or device loss. Start-up makes the device, then the swap chain, then the
 * objects living on the device, and ResetDevice repeats that order. A frame is drawn into
 * g_WindowTarget between Start_Frame and End_Frame; PresentFrame then copies it to the back buffer
 * and shows it. The functions share g_Display, the loop's g_FrameTiming and the shared runner
 * block. A pending window size travels in two globals, where -1 means that none is waiting.
 */
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_BatchSink.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Device.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Recording.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_RenderTarget.h"
#include "Files/Graphics/Graphics_StateManager.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_GameChange.h"
#include "Platform/Timing.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

// Owned here: CreateD3DDevice makes it, while ResetDevice and GR_Display_ReleaseDeviceObjects
// delete it. Null means there is no device, and the frame functions then return without drawing.
GraphicsDevice* g_GraphicsDevice = nullptr;
DisplayState g_Display;
uint32_t DisplayAASupport = 0;
GraphicsDevice* (*g_CreateGraphicsDevice)(void* window) = nullptr;
GraphicsHooks g_GraphicsHooks = {};

namespace {
// One-shot: PresentFrame clears it before simulating the loss, so one request costs one device.
bool s_LoseDeviceAtPresent = false;

// There is no null check, so g_pSharedBlock must be set before the display is used.
SharedRunnerBlock& Block() {
    return *g_pSharedBlock;
}

// Both sides must be positive; the resting pair -1, -1 therefore counts as no request.
bool PendingSize() {
    return g_PendingWindowWidth > 0 && g_PendingWindowHeight > 0;
}

// Tries the window's display, then display 0, then the client size placed at the origin. An
// unknown display (-1) is raised to 0 before the first try.
void MonitorRect(DisplayRect* r) {
    int32_t index = g_WindowPlatform.windowDisplay ? g_WindowPlatform.windowDisplay() : -1;
    if (g_WindowPlatform.displayBounds &&
        (g_WindowPlatform.displayBounds(std::max(index, 0), r) || g_WindowPlatform.displayBounds(0, r)))
        return;
    *r = {0, 0, Block().clientWidth, Block().clientHeight};
}

// Places the window's client area centred on its monitor.
void CentreOnMonitor(int32_t w, int32_t h) {
    DisplayRect m;
    MonitorRect(&m);
    // Adding the monitor's origin keeps the window on that monitor. A 1280x720 client on a
    // 1920x1080 monitor at 0,0 goes to 320,180.
    if (g_WindowPlatform.placeClient)
        g_WindowPlatform.placeClient(m.x + (m.w - w) / 2, m.y + (m.h - h) / 2, w, h);
}

// Equal read and write positions mean an empty ring, so old samples can stay in the array. The
// outlier count describes the ring's contents and has to go with them.
void ResetPacingRing() {
    g_Display.ringWrite = g_Display.ringRead = g_Display.outliers = 0;
}

// Removes every target (surfaces included) before they are freed together.
void FreeAllSurfaces() {
    GR_D3D_ResetRenderTargets();
    if (g_GraphicsHooks.freeAllSurfaces) g_GraphicsHooks.freeAllSurfaces();
}

// Everything the device made, dropped before the device goes.
void ReleaseDeviceObjects() {
    FreeAllSurfaces();
    GR_D3D_FreeWindowTargets();
    Batch_ReleaseBuffers();
    if (g_GraphicsHooks.releaseShaders) g_GraphicsHooks.releaseShaders();
    GPUTexture_ReleaseAllDeviceObjects();
    g_StateManager.Release();
    // From here GR_D3D_IsFormatRenderable answers from the default formats instead of asking the
    // device.
    g_Display.deviceReady = false;
}

// After a device was made: everything that lives on it.
void MakeDeviceObjects() {
    GR_D3D_SetMaxTextureSize();
    GR_D3D_RecreateWindowTargets();
    GR_D3D_CreateInputLayout();
    if (g_GraphicsHooks.recreateShaders) g_GraphicsHooks.recreateShaders();
    // A new device holds none of the states sent to the old one, so all of them must be sent
    // again.
    g_StateManager.MarkDirty(kStateAll);
    GR_D3D_ResetRenderTargets();
    g_Display.deviceReady = true;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Start-up

bool CreateD3DDevice() {
    // A new device gets its failures reported again; CheckHResult stays silent while this is set.
    g_Display.deviceLostReported = false;
    GraphicsDevice* device = nullptr;
    if (g_CreateGraphicsDevice && g_Display.window) device = g_CreateGraphicsDevice(g_Display.window);
    // The recording device stands in only when there is no factory or no window. A factory that
    // ran and returned null is a real failure, reported below.
    if (!device && (!g_CreateGraphicsDevice || !g_Display.window)) device = new RecordingDevice(false);
    if (!device) {
        CheckHResult(kDeviceInvalidCall, "", __FILE__, __LINE__);
        return false;
    }
    g_GraphicsDevice = device;
    StartupConsole->Output("%s", device->Description());
    return true;
}

// Serves the first creation and each later resize, with hasSwapChain telling them apart. It also
// settles the full-screen mode, resizes the device's back buffer, sets the viewport to the whole
// of it and uses up the pending size.
void CreateSwapChain(void* window, int32_t width, int32_t height, uint32_t flags) {
    DisplayState& d = g_Display;
    SharedRunnerBlock& b = Block();
    d.window = window;
    d.flags = flags;
    d.windowWidth = d.swapWidth = width;
    d.windowHeight = d.swapHeight = height;
    bool exclusive = b.fullScreen && !b.borderlessFullScreen;
    if (d.hasSwapChain) {
        DebugConsole->Output("Resizing swap chain...\n");
        // Raised while the window changes mode and lowered again below, once the mode is settled.
        b.swapChainResizing = 1;
    } else if (g_WindowPlatform.displayBounds) {
        DisplayRect out;
        if (g_WindowPlatform.displayBounds(0, &out)) {
            // These are the right and bottom edges of display 0, so its origin counts towards
            // them.
            d.outputWidth = out.x + out.w;
            d.outputHeight = out.y + out.h;
        }
    }
    // 0 is windowed, 1 exclusive full screen, 2 borderless full screen.
    int32_t mode = b.fullScreen ? (b.borderlessFullScreen ? 2 : 1) : 0;
    // Without a hook the mode counts as accepted. A refused exclusive request leaves fullScreen
    // set and clears only exclusiveFullScreen, so the next call of this function asks again.
    bool accepted = !g_WindowPlatform.setFullscreen || g_WindowPlatform.setFullscreen(mode);
    if (exclusive && !accepted) {
        DebugConsole->Output(
            "Couldn't set app to fullscreen as it's occluded by something. Will try again later...\n");
        b.exclusiveFullScreen = 0;
    } else {
        b.exclusiveFullScreen = exclusive ? 1 : 0;
    }
    b.swapChainResizing = 0;
    d.hasSwapChain = true;
    if (g_GraphicsDevice) g_GraphicsDevice->ResizeBackBuffer(width, height);
    GR_D3D_SetViewport(0, 0, width, height);
    // The request is used up. A caller that still needs the pending size must copy it before
    // calling, as GR_Display_OnResize does.
    g_PendingWindowWidth = g_PendingWindowHeight = -1;
}

bool InitDisplay(void* window, int32_t width, int32_t height, uint32_t flags) {
    DisplayState& d = g_Display;
    SharedRunnerBlock& b = Block();
    // The option flag decides only for a fresh block; a block that already existed keeps its own
    // full-screen state. Wallpaper mode overrides both.
    bool fullScreen = g_SharedBlockFresh ? (flags & DISPLAY_FULLSCREEN) != 0 : b.fullScreen != 0;
    if (g_RunnerOptions.wallpaper) fullScreen = false;
    d.window = window;
    d.windowWidth = width;
    d.windowHeight = height;
    if (!fullScreen) {
        b.fullScreen = 0;
        b.exclusiveFullScreen = 0;
    } else {
        b.fullScreen = 1;
        b.exclusiveFullScreen = b.borderlessFullScreen ? 0 : 1;
        if (g_SharedBlockFresh) {
            // Remembered so that GR_Display_OnResize can go back to this size on leaving full
            // screen.
            d.startWidth = width;
            d.startHeight = height;
        }
        DisplayRect m;
        MonitorRect(&m);
        // The monitor's size replaces the requested one, so the swap chain below is made at
        // 1920x1080 on such a monitor even if the game asked for 800x600.
        d.windowWidth = b.clientWidth = m.w;
        d.windowHeight = b.clientHeight = m.h;
    }
    g_GraphicsWindow.fullScreenStyle = fullScreen;
    d.msaaLevel = 0;
    g_FrameTiming.syncRequested = (flags & DISPLAY_VSYNC) != 0;
    if (!CreateD3DDevice()) return false;
    CreateSwapChain(window, d.windowWidth, d.windowHeight, flags);
    MakeDeviceObjects();
    d.textureInterpolation = (flags & DISPLAY_INTERPOLATE) != 0;
    d.keepAspect = (flags & DISPLAY_KEEP_ASPECT) != 0;
    d.msaaMask = 0;
    // The bit number is the sample count itself, and colour and depth must both support it.
    // Support for 2, 4 and 8 samples gives 4 + 16 + 256 = 276.
    for (int32_t n : {2, 4, 8, 16}) {
        if (g_GraphicsDevice->MultisampleSupported(SURFACE_RGBA8UNORM, n) &&
            g_GraphicsDevice->MultisampleSupported(kFormatDepth24Stencil8, n))
            d.msaaMask |= 1u << n;
    }
    DisplayAASupport = d.msaaMask;
    // Without this the first present would take the starting display for a change of display.
    d.lastDisplay = g_WindowPlatform.windowDisplay ? g_WindowPlatform.windowDisplay() : -1;
    return true;
}

bool GR_D3D_Init(void* window, int32_t width, int32_t height, uint32_t flags) {
    DisplayState& d = g_Display;
    // Uses the client size the block holds before InitDisplay, which overwrites it in full screen.
    Graphics_SetScreenSize(std::min(width, Block().clientWidth), std::min(height, Block().clientHeight));
    GR_Window_SetBaseSize(width, height);
    if (!InitDisplay(window, width, height, flags)) {
        OutputConsole->Output("Failed to initialise graphics: no graphics device could be created\n");
        return false;
    }
    Graphics_ResetMatrices();
    if (g_GraphicsHooks.resetTextureTable) g_GraphicsHooks.resetTextureTable();
    g_RenderStateManager.SetDefaults();
    g_BaseTextureStage = 0;
    g_StateManager.SetDefaults();
    // Blending has to be switched on after SetDefaults, which would otherwise put its own value
    // back. FlushAll below then sends the states to the device before the first clear.
    g_RenderStateManager.SetState(RS_ALPHABLENDENABLE, 1);
    Graphics_SetTexture(0, nullptr);
    Graphics_SetTextureInterpolation(d.textureInterpolation);
    Batch_Flush();
    g_RenderStateManager.FlushAll();
    Graphics_Clear(0, 1.0f, 3);
    Batch_Flush();
    // The window size in g_Display is used rather than the parameters, because full screen may
    // have replaced them.
    Graphics_SetViewport(0, 0, d.windowWidth, d.windowHeight);
    Graphics_SetViewArea(0, 0, static_cast<float>(d.windowWidth), static_cast<float>(d.windowHeight), 0);
    if (g_GraphicsHooks.overlayInit) g_GraphicsHooks.overlayInit();
    if (!d.whiteTexture) {
        // All four bytes are 255, so the pixel is opaque white in whatever order the channels are
        // read.
        const uint32_t white = 0xFFFFFFFFu;
        d.whiteTexture = GPUTexture_CreateFromPixels(&white, 4, 1, 1, nullptr, SURFACE_RGBA8UNORM);
    }
    Draw_InstallSink(); // physics, particle and path drawing reach the batch from here on
    return true;
}

// Null before GR_D3D_Init has made the texture and again after Graphics_Shutdown.
GPUTexture* Graphics_GetWhiteTexture() {
    return g_Display.whiteTexture;
}

// ---------------------------------------------------------------------------------------------
// The frame

void BeginScene() {
    DisplayState& d = g_Display;
    // A second call within the same frame does nothing, so the target is bound and the overlay
    // started once per scene.
    if (d.inScene || !g_GraphicsDevice) return;
    GR_D3D_RebindTextures();
    GR_D3D_SetRenderTarget(0, g_WindowTarget);
    d.inScene = 1;
    if (g_GraphicsHooks.overlayBeginFrame) g_GraphicsHooks.overlayBeginFrame();
}

void EndScene() {
    DisplayState& d = g_Display;
    if (!d.inScene) return;
    // The overlay draws before the flush so that what it queues still belongs to this frame.
    if (g_GraphicsHooks.overlayDraw) g_GraphicsHooks.overlayDraw();
    if (g_GraphicsDevice) {
        Batch_Flush();
        Batch_EndFrame();
    }
    d.inScene = 0;
}

bool Start_Frame() {
    if (!g_GraphicsDevice) return false;
    BeginScene();
    return true;
}

// Without a present the pacing wait still runs, so skipped frames keep the same rhythm as shown
// ones.
bool End_Frame(bool present) {
    if (!g_GraphicsDevice) return false;
    EndScene();
    if (present) {
        int64_t start = GetTimeMicros();
        PresentFrame();
        // The wait for the vertical blank is taken out: 16000 microseconds in PresentFrame with
        // 15000 spent waiting is recorded as 1000.
        g_Display.presentTime = GetTimeMicros() - start - g_Display.vsyncWait;
    } else {
        WaitForVsyncTiming();
        g_Display.presentTime = 0;
    }
    return true;
}

void Graphics_DrawApplicationSurface() {
    if (!g_GraphicsDevice || !g_WindowTarget) return;
    // Queued drawing must reach the window target before the target is copied.
    Batch_Flush();
    GPUTexture_Prepare(g_WindowTarget, true, -1, nullptr, 0, 0);
    if (!g_WindowTarget->device) return;
    // The copy is smoothed or not according to the magnification filter last applied to stage 0.
    bool linear = g_RenderStateManager.GetAppliedSamplerState(0, SS_MAGFILTER) == 1;
    g_GraphicsDevice->DrawToBackBuffer(g_WindowTarget->device->texture, g_WindowTarget->device->desc.width,
                                       g_WindowTarget->device->desc.height, linear);
}

bool PresentFrame() {
    DisplayState& d = g_Display;
    FrameTiming& t = g_FrameTiming;
    if (d.firstShowPending) {
        // The first present shows the window and pumps its messages, ten times unless
        // DISPLAY_SHOW_ONCE is set.
        int32_t times = d.flags & DISPLAY_SHOW_ONCE ? 1 : 10;
        for (int32_t i = 0; i < times; ++i) {
            if (g_WindowPlatform.show) g_WindowPlatform.show();
            if (g_WindowPlatform.pumpMessages) g_WindowPlatform.pumpMessages();
        }
        d.firstShowPending = false;
    }
    // The count rises after each Present, so at 1 this runner has already sent a picture.
    if (d.presentCount == 1) SharedRunnerBlock_OnPresent(); // the runner that started this one may go
    Graphics_DrawApplicationSurface();
    d.vsyncWait = 0;
    uint32_t result = kDeviceOk;
    // At countdown 1 the targets are about to be rebuilt, so nothing is presented and the result
    // stays kDeviceOk.
    if (t.deviceResetCountdown != 1) {
        int32_t interval;
        // Timing method 1 does its own waiting first. It then presents with interval 0 only if no
        // wait took place and syncInterval is 0; a frame that was merely late still gets interval
        // 1. Otherwise the vertical sync setting decides, unless the block asks for unsynced
        // presents.
        if (t.timingMethod == 1 && !t.displayRevertedToSleep) {
            int64_t start = GetTimeMicros();
            bool noWait = WaitForVsyncTiming();
            d.vsyncWait = GetTimeMicros() - start;
            interval = noWait && t.syncInterval == 0 ? 0 : 1;
        } else {
            interval = t.syncRequested && !Block().unsyncedPresents ? 1 : 0;
        }
        if (s_LoseDeviceAtPresent) {
            s_LoseDeviceAtPresent = false;
            g_GraphicsDevice->SimulateDeviceLoss();
        }
        result = g_GraphicsDevice->Present(interval);
        ++d.presentCount;
    }
    if (result == kDeviceLost) {
        ResetDevice();
    } else if (result == kDeviceInvalidCall) {
        // The swap chain is made again only while the window has focus, and the pause keeps
        // repeated failures from rebuilding it on every frame without a break.
        if (Block().hasFocus) {
            CreateSwapChain(d.window, d.swapWidth, d.swapHeight, d.flags);
            GR_D3D_RecreateBackBufferTarget();
            Sleep(1000);
        }
    } else {
        CheckHResult(result, "SDL_GL_SwapWindow", __FILE__, __LINE__);
    }
    // The refresh rate of the display showing the window.
    int32_t display = g_WindowPlatform.windowDisplay ? g_WindowPlatform.windowDisplay() : -1;
    // The measured waits belong to the previous display, so they are dropped and vertical-blank
    // timing gets another chance on the new one.
    if (display != d.lastDisplay) {
        d.lastDisplay = display;
        t.displayRevertedToSleep = false;
        ResetPacingRing();
    }
    float frequency = g_WindowPlatform.refreshRate ? g_WindowPlatform.refreshRate(display) : 0.0f;
    if (frequency > 0) {
        // Differences of up to one percent are ignored: 59.94 against 60 gives 1.001 and keeps the
        // old rate, 75 against 60 gives 1.25 and replaces it. A stored rate of 0 makes the ratio
        // infinite and is replaced too.
        float ratio = std::max(frequency, t.refreshRate) / std::min(frequency, t.refreshRate);
        if (ratio > 1.01f) t.refreshRate = frequency;
    }
    return true;
}

// Sleeps for most of the frame's remaining time, then waits for the vertical blank. The time by
// which a frame misses its target is carried in pacingError, so that later frames make up for it.
bool WaitForVsyncTiming() {
    DisplayState& d = g_Display;
    FrameTiming& t = g_FrameTiming;
    if (t.timingMethod == 2) return true;
    int64_t now = GetTimeMicros();
    d.previousStamp = d.lastStamp;
    // On the first call previousStamp stays -1, which leaves pacingError untouched at the end.
    if (d.lastStamp == -1) d.lastStamp = now;
    // All times are in microseconds. A target of 60 frames gives 16666, and a refresh rate of 60
    // gives a period of about 16667.
    int64_t frameTime = t.targetFrameRate > 0 ? 1000000 / t.targetFrameRate : 16666;
    float period = 1000000.0f / (t.refreshRate > 0 ? t.refreshRate : 60.0f);
    bool result;
    if (t.deviceResetCountdown == 1) {
        result = false;
    } else if (t.syncInterval <= 0) {
        // A positive pacingError means earlier frames ended ahead of schedule, so this one has to
        // run longer before it counts as late.
        result = true;
    } else if (now - d.lastStamp - d.pacingError >= frameTime) {
        result = true; // late: no wait
    } else {
        // Stops 1500 microseconds short, leaving the rest to the vertical blank. At 60 frames per
        // second, with 6000 already used and no error, the sleep is 16666 - 1500 - 6000 = 9166.
        // Inside that last margin the clamp gives 0.
        int64_t budget =
            std::clamp<int64_t>(frameTime - 1500 - (now - d.lastStamp) + d.pacingError, 0, 1000000);
        SleepMicros(budget, true);
        int64_t before = GetTimeMicros();
        if (!g_GraphicsDevice || !g_GraphicsDevice->WaitForVerticalBlank()) {
            DebugConsole->Output("Vsync timing not supported in this output configuration - reverting to "
                                 "sleep-based timing\n");
            // PresentFrame stops using this pacing once the flag is set. A change of display or
            // GR_Display_OnResize clears it.
            t.displayRevertedToSleep = true;
            ResetPacingRing();
        } else {
            int64_t wait = GetTimeMicros() - before;
            // A wait more than ten percent over one refresh period is an outlier: above about
            // 18333 at 60 Hz.
            int64_t limit = static_cast<int64_t>(1.1f * period);
            // One slot stays free to tell full from empty, so the ring holds at most 59 waits.
            // When it is full the oldest leaves, and takes its outlier with it.
            if ((d.ringWrite + 1) % 60 == d.ringRead) {
                // The limit follows the current refresh rate, so an old wait may be judged
                // differently now than when it was stored. The test on outliers keeps the count
                // from going below zero.
                if (d.pacingRing[d.ringRead] > limit && d.outliers > 0) --d.outliers;
                d.ringRead = (d.ringRead + 1) % 60;
            }
            d.pacingRing[d.ringWrite] = wait;
            if (wait > limit) ++d.outliers;
            d.ringWrite = (d.ringWrite + 1) % 60;
            // Ten long waits among those still in the ring are enough to give up on vertical
            // blanks.
            if (d.outliers >= 10) {
                DebugConsole->Output("Vsync wait times out of bounds - reverting to sleep based timing\n");
                t.displayRevertedToSleep = true;
                ResetPacingRing();
            }
        }
        result = false;
        // The stamp must mark the end of the wait, or the waiting would be counted into the next
        // frame.
        now = GetTimeMicros();
    }
    d.lastStamp = now;
    if (d.previousStamp != -1) {
        int64_t p = static_cast<int64_t>(period);
        // A frame of 17000 against a target of 16666 leaves -334, which shortens the next wait by
        // as much. The clamp to one refresh period keeps a long stall from being repaid over many
        // hurried frames.
        d.pacingError = std::clamp<int64_t>(d.previousStamp - now + d.pacingError + frameTime, -p, p);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Size changes

void GR_Window_ApplySize() {
    // Moves nothing in full screen. The pending size is left in place, because GR_Display_OnResize
    // still has to resize the back buffer to it.
    SharedRunnerBlock& b = Block();
    if (b.fullScreen || b.exclusiveFullScreen || !PendingSize()) return;
    DisplayRect r;
    bool known = g_WindowPlatform.getClientRect && g_WindowPlatform.getClientRect(&r);
    if (known && g_WindowPlatform.placeClient)
        g_WindowPlatform.placeClient(r.x, r.y, g_PendingWindowWidth, g_PendingWindowHeight);
    Graphics_SetScreenSize(g_PendingWindowWidth, g_PendingWindowHeight);
}

// Releases nothing itself: it only lets the window follow the pending size.
void Graphics_KeepDeviceObjectsReleased() {
    GR_Window_ApplySize();
}

bool Graphics_ResetDeviceObjects() {
    FreeAllSurfaces();
    GR_Display_OnResize();
    Graphics_Clear(0, 1.0f, 3);
    g_RenderStateManager.FlushAll();
    return true;
}

// Compares the state at entry with the pending size, then sets window style, size and position
// around one CreateSwapChain call, and last rebuilds the window target to match.
void GR_Display_OnResize() {
    DisplayState& d = g_Display;
    GraphicsWindowState& w = g_GraphicsWindow;
    SharedRunnerBlock& b = Block();
    // Read before CreateSwapChain, which rewrites exclusiveFullScreen; the steps below depend on
    // the values at entry.
    const bool F = b.fullScreen, E = b.exclusiveFullScreen;
    g_FrameTiming.displayRevertedToSleep = false;
    // 1. Leaving a full screen the game started in returns to the size it asked for.
    bool W;
    if (!F && d.startWidth > 0) {
        // A newer request wins over the start size. The start size is cleared either way, so it
        // applies only once.
        if (!PendingSize()) {
            g_PendingWindowWidth = d.startWidth;
            g_PendingWindowHeight = d.startHeight;
        }
        d.startWidth = d.startHeight = -1;
        W = true;
    } else {
        W = E;
    }
    // Already in exclusive full screen: the window keeps its size whatever is pending.
    const bool A = F && E;
    // 2. Same size, and whether the window moves.
    bool pending = PendingSize();
    int32_t targetW = !pending || A ? d.windowWidth : g_PendingWindowWidth;
    int32_t targetH = !pending || A ? d.windowHeight : g_PendingWindowHeight;
    // With an 800x600 window and 1024x768 pending, S is false and M true, so the window moves.
    // With nothing pending the target is the window's own size and S is true.
    bool S = A || (targetW == d.windowWidth && targetH == d.windowHeight);
    if (S) w.sizeUnchanged = true;
    bool M = !w.sizeUnchanged;
    // 3. Styles.
    if (!F) {
        if (W && g_WindowPlatform.setBordered) g_WindowPlatform.setBordered(w.bordered);
        w.fullScreenStyle = false;
        if (!pending && !S && w.savedWidth > 0) {
            b.clientWidth = w.savedWidth;
            b.clientHeight = w.savedHeight;
        }
    } else if (!A) {
        w.fullScreenStyle = true;
        DisplayRect m;
        MonitorRect(&m);
        b.clientWidth = d.windowWidth = d.outputWidth = m.w;
        b.clientHeight = d.windowHeight = d.outputHeight = m.h;
        if (b.borderlessFullScreen) {
            w.sizeUnchanged = false;
            // A borderless window must be placed over the monitor even if its size already
            // matches. At the monitor's own size, CentreOnMonitor puts it exactly at the monitor's
            // origin.
            M = true;
        }
    }
    // 4-6. The window and the back buffer take the new size.
    if (!F && pending) {
        d.windowWidth = g_PendingWindowWidth;
        d.windowHeight = g_PendingWindowHeight;
    }
    if (F) {
        if (pending && !A) {
            // A size asked for in full screen is saved in the window state, not applied to the
            // screen.
            w.savedWidth = g_PendingWindowWidth;
            w.savedHeight = g_PendingWindowHeight;
        }
        if (M) {
            OutputConsole->Output("Resizing fullscreen window...");
            CentreOnMonitor(d.windowWidth, d.windowHeight);
        }
        CreateSwapChain(d.window, d.windowWidth, d.windowHeight, d.flags);
    } else {
        if (pending) {
            // Has to be copied now, since CreateSwapChain resets the pending pair to -1.
            w.savedWidth = g_PendingWindowWidth;
            w.savedHeight = g_PendingWindowHeight;
        }
        if (!S && w.savedWidth > 0) {
            b.clientWidth = d.windowWidth = w.savedWidth;
            b.clientHeight = d.windowHeight = w.savedHeight;
        }
        // Taken before CreateSwapChain, so the placement below uses this size whatever the mode
        // change does to the block.
        int32_t keepW = b.clientWidth, keepH = b.clientHeight;
        CreateSwapChain(d.window, d.windowWidth, d.windowHeight, d.flags);
        DisplayRect r;
        // A window that need not move keeps its position and only has its client size set again;
        // otherwise it is centred.
        if (!M) {
            if (g_WindowPlatform.getClientRect && g_WindowPlatform.getClientRect(&r) &&
                g_WindowPlatform.placeClient)
                g_WindowPlatform.placeClient(r.x, r.y, keepW, keepH);
        } else {
            OutputConsole->Output("Resizing window...");
            CentreOnMonitor(d.windowWidth, d.windowHeight);
        }
        GR_Window_FitToMonitor();
    }
    // 7. The window target follows.
    w.sizeUnchanged = false;
    // The target must exist at its new size before it is bound, and is cleared so that no
    // undefined pixels are shown.
    GR_D3D_RecreateBackBufferTarget();
    Graphics_SetScreenSize(d.windowWidth, d.windowHeight);
    GR_D3D_ApplyRenderTargets();
    Graphics_Clear(0, 1.0f, 3);
    if (!A) g_PendingWindowWidth = g_PendingWindowHeight = -1;
}

// ---------------------------------------------------------------------------------------------
// Device loss and release

void ResetDevice() {
    DisplayState& d = g_Display;
    // Queued vertices have to be drawn before the batch's buffers are released.
    Batch_Flush();
    ReleaseDeviceObjects();
    delete g_GraphicsDevice;
    g_GraphicsDevice = nullptr;
    // Makes CreateSwapChain treat the next swap chain as a first one, not a resize.
    d.hasSwapChain = false;
    int32_t viewport[4];
    // CreateSwapChain sets the viewport to the whole back buffer, so the one in use is saved here
    // and put back at the end.
    memcpy(viewport, g_ViewState.deviceViewport, sizeof viewport);
    // On failure g_GraphicsDevice stays null, and Start_Frame and End_Frame return false from then
    // on.
    if (!CreateD3DDevice()) return;
    CreateSwapChain(d.window, d.swapWidth, d.swapHeight, d.flags);
    MakeDeviceObjects();
    GR_D3D_SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

void Graphics_TestHook_LoseDevice() {
    s_LoseDeviceAtPresent = true;
}

void GR_Display_ReleaseDeviceObjects() {
    DisplayState& d = g_Display;
    if (g_GraphicsDevice) {
        Batch_Flush();
        ReleaseDeviceObjects();
        delete g_GraphicsDevice;
        g_GraphicsDevice = nullptr;
    } else {
        // Without a device there is nothing to flush or delete, but the window targets, batch
        // buffers and state manager are still released.
        GR_D3D_FreeWindowTargets();
        Batch_ReleaseBuffers();
        g_StateManager.Release();
    }
    d.hasSwapChain = false;
    d.deviceReady = false;
    d.inScene = 0;
}

void Graphics_Shutdown() {
    DisplayState& d = g_Display;
    // Freed while the device still exists, and before g_Display is reset, which would lose the
    // pointer.
    if (d.whiteTexture) GPUTexture_Free(d.whiteTexture);
    d.whiteTexture = nullptr;
    FreeAllSurfaces();
    if (g_GraphicsHooks.releaseVertexBuffers) g_GraphicsHooks.releaseVertexBuffers();
    GR_Display_ReleaseDeviceObjects();
    // A relaunch in this process starts from scratch.
    d = DisplayState{};
    // The caption must be freed before the structure holding its pointer is overwritten.
    MemFree(g_GraphicsWindow.caption);
    g_GraphicsWindow = GraphicsWindowState{};
    // What the ended game set for itself: the next one starts from the defaults.
    g_PendingWindowWidth = g_PendingWindowHeight = -1;
    g_SurfaceDepthEnabled = true;
    g_TextureGlobalScale.store(1);
    g_TextureDebugLevel = 0;
    g_TextureDebugMessages = false;
    g_ViewState = ViewState{};
    // Also forgets the batch's texture, which may be one that has just been freed.
    g_Batch.type = -1;
    g_Batch.count = 0;
    g_Batch.texture = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Reports and queries

void CheckHResult(uint32_t result, const char* call, const char* file, int32_t line) {
    DisplayState& d = g_Display;
    // After one reported loss further failures are dropped until CreateD3DDevice clears the flag.
    if (result == kDeviceOk || d.deviceLostReported) return;
    const char* name = file ? file : "";
    // Keeps the part from the last separator on, separator included: "src/a.cpp" becomes "/a.cpp".
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\') name = p;
    char text[1024];
    int n =
        snprintf(text, sizeof text, "Win32 function failed: HRESULT: 0x%x\n\nCall: %s at line %d in file %s",
                 result, call ? call : "", line, name);
    if (result == kDeviceLost) {
        // A loss goes to the debug console rather than a message box, because PresentFrame
        // recovers from it through ResetDevice.
        d.deviceLostReported = true;
        snprintf(text + n, sizeof text - n, "\nDevice lost - reason: 0x%x\n", kDeviceLost);
        DebugConsole->Output("%s", text);
        return;
    }
    MessageBox_ShowUTF8(text);
}

void Graphics_PrepareForModalDialog() {}

// Returns 0 when the text went to the console, otherwise whatever the platform's message box
// returned.
int32_t MessageBox_ShowUTF8(const char* text) {
    Graphics_PrepareForModalDialog();
    if (!g_WindowPlatform.messageBox || g_ErrorDialogOff) {
        DebugConsole->Output("%s\n", text);
        return 0;
    }
    return g_WindowPlatform.messageBox(text, GR_Window_GetCaption());
}

bool GR_D3D_IsFormatRenderable(int32_t format) {
    if (g_Display.deviceReady && g_GraphicsDevice) {
        uint32_t need = kFormatTexture2D | kFormatSample | kFormatRenderTarget | kFormatBlendable;
        // All four abilities are required; a format that can be drawn to but not blended is
        // refused.
        return (g_GraphicsDevice->FormatSupport(format) & need) == need;
    }
    return SurfaceFormat_IsDefaultRenderable(format);
}

void GR_D3D_SetMSAALevel(int32_t level) {
    g_Display.msaaLevel = level;
}

void GR_D3D_SetVsync(bool on) {
    // Read at the next present, where it counts only if PresentFrame is not pacing by vertical
    // blanks itself.
    g_FrameTiming.syncRequested = on;
}

bool GR_D3D_ShadersSupported() {
    return true;
}

// Gives the size only; the monitor's position on the desktop is dropped.
void GR_Display_GetMonitorRect(int32_t* width, int32_t* height) {
    DisplayRect m;
    MonitorRect(&m);
    *width = m.w;
    *height = m.h;
}

int32_t GR_Display_GetWidth() {
    return Block().clientWidth;
}

int32_t GR_Display_GetHeight() {
    return Block().clientHeight;
}

// Differs from GR_Display_GetWidth, which gives the client area: this is set from display 0 at the
// first swap chain and from the window's monitor on a full-screen resize.
int32_t GR_Display_GetOutputWidth() {
    return g_Display.outputWidth;
}

int32_t GR_Display_GetOutputHeight() {
    return g_Display.outputHeight;
}

// Each getter asks for the position anew, so x and y may come from different moments.
int32_t GR_Display_GetCursorX() {
    return CallPairHook(g_WindowPlatform.getGlobalMouse).x;
}

int32_t GR_Display_GetCursorY() {
    return CallPairHook(g_WindowPlatform.getGlobalMouse).y;
}

void GR_Display_SetCursorPos(int32_t x, int32_t y) {
    // Without focus the pointer is left alone, so a window in the background does not pull it
    // away.
    if (Block().hasFocus && g_WindowPlatform.warpMouse) g_WindowPlatform.warpMouse(x, y);
}
