// The display and the frame: graphics start-up on the main window (the device, the back buffer,
// the window targets, the built-in shaders), the frame bracket Start_Frame / End_Frame, the
// present (the window target copied to the back buffer and shown, with or without vertical sync),
// pacing against vertical blanks, window and full-screen size changes through the resize
// countdown, recovery from device loss, and the report of failed device calls.
//
// The frame loop's timing state (Run_Frame.h: timing method, refresh rate, target frame rate,
// frames per vertical blank, the vertical-blank fallback, the resize countdown, vertical sync)
// is shared with the loop rather than copied here.
#pragma once
#include <cstdint>

class GPUTexture;
class GraphicsDevice;

// DisplayOptionFlags: the header's option word.
constexpr uint32_t DISPLAY_FULLSCREEN = 0x1;
constexpr uint32_t DISPLAY_VSYNC = 0x2;
constexpr uint32_t DISPLAY_INTERPOLATE = 0x8;
constexpr uint32_t DISPLAY_KEEP_ASPECT = 0x10;
constexpr uint32_t DISPLAY_SHOW_ONCE = 0x4000;

struct DisplayState {
    void* window = nullptr; // the native window the device presents to
    uint32_t flags = 0;
    bool hasSwapChain = false;
    int32_t swapWidth = 0, swapHeight = 0;
    int32_t windowWidth = 0, windowHeight = 0;
    bool deviceReady = false;
    bool deviceLostReported = false;
    uint32_t msaaMask = 0; // bit n: n samples supported for colour and depth
    int32_t msaaLevel = 0; // samples of new render targets (0 off)
    float compositionRate = 60.0f;
    int64_t pacingRing[60] = {};
    int32_t ringWrite = 0, ringRead = 0, outliers = 0;
    int64_t lastStamp = -1, previousStamp = -1;
    int64_t pacingError = 0;
    int64_t vsyncWait = 0;
    int32_t presentCount = 0;
    bool firstShowPending = true;
    int32_t inScene = 0;
    int64_t presentTime = 0;
    int32_t outputWidth = 0, outputHeight = 0;
    int32_t startWidth = -1, startHeight = -1; // the windowed size to return to from full screen
    int32_t lastDisplay = -2;
    bool textureInterpolation = false;
    bool keepAspect = false;
    GPUTexture* whiteTexture = nullptr; // the 1x1 opaque white texture
};
extern DisplayState g_Display;
// The anti-aliasing levels the display supports (display_aa): the MSAA mask.
extern uint32_t DisplayAASupport;

// Makes the device for a window; null when none can be made. Installed by the platform layer;
// without it (or without a window) the display runs on the recording device, which draws nowhere.
extern GraphicsDevice* (*g_CreateGraphicsDevice)(void* window);

// Services of areas built on the back end, called at start-up, resets and shutdown (null: none).
struct GraphicsHooks {
    void (*freeAllSurfaces)();      // the surface table emptied
    void (*releaseVertexBuffers)(); // user vertex buffers at shutdown
    void (*releaseShaders)();       // native shaders' device objects dropped
    void (*recreateShaders)();      // and made again
    void (*resetTextureTable)();
    void (*overlayInit)();
    void (*overlayBeginFrame)();
    void (*overlayDraw)();
};
extern GraphicsHooks g_GraphicsHooks;

// Graphics start-up on the window with the header's size and option flags. False when no device
// could be made: start-up then ends.
bool GR_D3D_Init(void* window, int32_t width, int32_t height, uint32_t flags);
bool InitDisplay(void* window, int32_t width, int32_t height, uint32_t flags);
bool CreateD3DDevice();
void CreateSwapChain(void* window, int32_t width, int32_t height, uint32_t flags);
bool Start_Frame();
bool End_Frame(bool present);
void BeginScene();
void EndScene();
bool PresentFrame();
// Vertical-blank pacing; true when it did not wait for a vertical blank.
bool WaitForVsyncTiming();
void Graphics_DrawApplicationSurface();
// Resize countdown at 1: surfaces freed, the pending size applied, targets cleared, states applied.
bool Graphics_ResetDeviceObjects();
// Resize countdown above 1 (the window takes its pending size).
void Graphics_KeepDeviceObjectsReleased();
void GR_Window_ApplySize();
void GR_Display_OnResize();
void ResetDevice();
void GR_Display_ReleaseDeviceObjects();
void Graphics_Shutdown();

// Reports a failed device call (result kDevice*), once the device is not known to be lost:
// "Win32 function failed: HRESULT: 0x%x\n\nCall: %s at line %d in file %s".
void CheckHResult(uint32_t result, const char* call, const char* file, int32_t line);
// A message box titled with the window caption (on the debug console when there is no window or
// error dialogs are off).
int32_t MessageBox_ShowUTF8(const char* text);
void Graphics_PrepareForModalDialog();

bool GR_D3D_IsFormatRenderable(int32_t format);
void GR_D3D_SetMSAALevel(int32_t level);
void GR_D3D_SetVsync(bool on);
bool GR_D3D_ShadersSupported();
void GR_Display_GetMonitorRect(int32_t* width, int32_t* height);
int32_t GR_Display_GetWidth();
int32_t GR_Display_GetHeight();
int32_t GR_Display_GetOutputWidth();
int32_t GR_Display_GetOutputHeight();
int32_t GR_Display_GetCursorX();
int32_t GR_Display_GetCursorY();
void GR_Display_SetCursorPos(int32_t x, int32_t y);
// The 1x1 opaque white texture made at start-up.
GPUTexture* Graphics_GetWhiteTexture();

// Test hook: the next present reports the device lost, and the device is made again.
void Graphics_TestHook_LoseDevice();
