// The display and window builtins, screen capture and pixel read-back: thin routines over the display
// back end (sizes, refresh rate, cursor, multisampling, vertical sync), the frame pacing's settings
// and the graphics window.
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_ArrayResult.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Run/Run_Frame.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"
#include <algorithm>
#include <cmath>
#include <cstring>

// Answers the display, window, capture and pixel builtins by reading script arguments, calling the
// display or window back end and storing a number, boolean, string or array in result. Captures go
// from a window rectangle through ReadBackScreen to SaveScreenRect, which writes the file through
// this replaceable hook and writes nothing while the hook is null. Pixel reads share
// ReadBackScreen but pass through Pixel_ToValue, which turns raw surface bytes into a script value
// according to the surface format. The routines that receive a read-back buffer or a display list
// release it themselves.
bool (*g_WritePngFile)(const char*, const uint8_t*, int32_t, int32_t) = nullptr;

namespace {

// Expands a 16-bit float by hand, building the magnitude with ldexp and applying the sign last, so
// that negative zero and negative infinity also come out right.
float SurfaceHalfToFloat(uint16_t h) {
    const uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    float value;
    // A zero exponent means zero or a subnormal, which has no implied leading bit: mantissa 1
    // gives 2^-24. Normal values put that bit back with 0x400, and the 25 combines the bias of 15
    // with the 10 mantissa bits. For 0x3C00 the exponent is 15 and the mantissa 0, so 1024 * 2^-10
    // = 1.
    if (exponent == 0)
        value = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        value = mantissa ? NAN : INFINITY;
    else
        value = std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
    return sign ? -value : value;
}

} // namespace

// Converts one raw pixel. Integer formats become a single number and float formats an array of
// four reals. Returns 1 when converted, 0 for a null pixel and -1 for a format not handled here.
int32_t Pixel_ToValue(RValue* result, const uint8_t* p, int32_t format) {
    // Set before any early return, so a null pixel or an unhandled format still leaves the number
    // 0 in result.
    InitReal(result, 0);
    if (!p) return 0;
    double channels[4] = {0, 0, 0, 0};
    switch (format) {
    case SURFACE_RGBA8UNORM: {
        // Copied with memcpy because p is a plain byte pointer with no promise of alignment. The
        // word is unsigned, so a top byte of 255 gives a large positive number and not a negative
        // one.
        uint32_t word;
        memcpy(&word, p, 4);
        InitReal(result, word);
        return 1;
    }
    case SURFACE_RGBA4UNORM: {
        uint16_t word;
        memcpy(&word, p, 2);
        // Widens a 4-bit channel to 8 bits: 15 becomes 255 and 8 becomes 8 * 255 / 15 = 136.
        auto eight = [&](int shift) { return std::min(255u, ((word >> shift) & 0xFu) * 255u / 15u); };
        // Rearranges the nibbles into the byte order of the 8-bit case: bits 8-11 go to the low
        // byte and bits 0-3 to the third, while bits 12-15 stay on top. The word 0xF00F therefore
        // gives 0xFFFF0000.
        InitReal(result, eight(8) | (eight(4) << 8) | (eight(0) << 16) | (eight(12) << 24));
        return 1;
    }
    case SURFACE_R8UNORM:
        InitReal(result, p[0]);
        return 1;
    case SURFACE_RG8UNORM: {
        uint16_t word;
        memcpy(&word, p, 2);
        InitReal(result, word);
        return 1;
    }
    case SURFACE_R16FLOAT:
    case SURFACE_RGBA16FLOAT:
        // A one-channel format reads only the first half, since p may hold just two bytes; the
        // other channels keep their 0. A single half of 0x3C00 gives 1, 0, 0, 0.
        for (int c = 0; c < (format == SURFACE_R16FLOAT ? 1 : 4); ++c) {
            uint16_t half;
            memcpy(&half, p + 2 * c, 2);
            channels[c] = SurfaceHalfToFloat(half);
        }
        break;
    case SURFACE_R32FLOAT:
    case SURFACE_RGBA32FLOAT:
        for (int c = 0; c < (format == SURFACE_R32FLOAT ? 1 : 4); ++c) {
            float f;
            memcpy(&f, p + 4 * c, 4);
            channels[c] = f;
        }
        break;
    default:
        return -1;
    }
    // The length is four even for one-channel formats, so a script can index the result the same
    // way for each float format.
    Array_CreateFromReals(result, 4, channels);
    return 1;
}

// A builtin that only answers a number.
#define NUMBER_BUILTIN(name, value)                                                                          \
    GFX_BUILTIN(name) {                                                                                      \
        InitReal(&result, value);                                                                            \
    }

// ---- display ----

NUMBER_BUILTIN(F_DisplayGetWidth, GR_Display_GetOutputWidth())
NUMBER_BUILTIN(F_DisplayGetHeight, GR_Display_GetOutputHeight())
GFX_BUILTIN(F_DisplayGetFrequency) {
    // The refresh rate of the display holding the window; the frame loop's rate when it is unknown.
    float rate = 0;
    // Both platform hooks are optional. Without windowDisplay the rate is asked for display 0;
    // without refreshRate it stays 0 and the fallback below applies.
    if (g_WindowPlatform.refreshRate)
        rate = g_WindowPlatform.refreshRate(g_WindowPlatform.windowDisplay ? g_WindowPlatform.windowDisplay()
                                                                           : 0);
    InitReal(&result, rate > 0 ? rate : g_FrameTiming.refreshRate);
}
NUMBER_BUILTIN(F_DisplayGetOrientation, 0)
NUMBER_BUILTIN(F_DisplayMouseGetX, GR_Display_GetCursorX())
NUMBER_BUILTIN(F_DisplayMouseGetY, GR_Display_GetCursorY())
GFX_BUILTIN(F_DisplayMouseSet) {
    // C++ leaves the evaluation order of call arguments open, so x is read in its own statement to
    // have argument 0 converted before argument 1. The other setters with such locals follow the
    // same pattern.
    const int32_t x = ArgInt32(args, 0);
    GR_Display_SetCursorPos(x, ArgInt32(args, 1));
}
GFX_BUILTIN(F_DisplayReset) {
    // Only the low byte of the level is kept: 256 becomes 0 and -1 becomes 255. Both arguments are
    // read before either setting is changed.
    const int32_t level = ArgInt32(args, 0) & 0xFF;
    const bool vsync = ArgBool(args, 1);
    GR_D3D_SetMSAALevel(level);
    GR_D3D_SetVsync(vsync);
    g_FrameTiming.deviceResetCountdown = 1; // the targets are made again before the next frame
}
GFX_BUILTIN(F_DisplaySetSleepMargin) {
    FramePacing_SleepMargin.store(ArgInt32(args, 0));
}
NUMBER_BUILTIN(F_DisplayGetSleepMargin, FramePacing_SleepMargin.load())
GFX_BUILTIN(F_DisplaySetTimingMethod) {
    const int32_t method = ArgInt32(args, 0);
    // A method outside 0 to 2 is ignored without an error, and the current one stays in force.
    if (method >= 0 && method <= 2) g_FrameTiming.timingMethod = method;
}
NUMBER_BUILTIN(F_DisplayGetTimingMethod, g_FrameTiming.timingMethod)
GFX_BUILTIN(F_IsMouseOverDebugOverlay) {
    // Answers a boolean value, unlike the fullscreen, border and visibility getters below, which
    // answer the number 1 or 0.
    InitBoolValue(&result, DebugOverlay_IsMouseOver() ? 1 : 0);
}

GFX_BUILTIN(F_IsKeyboardUsedDebugOverlay) {
    InitBoolValue(&result, DebugOverlay_IsKeyboardUsed() ? 1 : 0);
}

// Returns a flat array with eight reals for each display reported, so two displays give 16
// elements.
GFX_BUILTIN(F_WindowGetVisibleRects) {
    const int32_t x1 = ArgInt32(args, 0), y1 = ArgInt32(args, 1), x2 = ArgInt32(args, 2),
                  y2 = ArgInt32(args, 3);
    double* records = nullptr;
    const int32_t count = GR_Window_EnumDisplays(x1, y1, x2, y2, &records);
    // A count of zero or less, or a missing list, gives an empty array. The list belongs to this
    // routine and may be freed only after the array has been filled from it.
    Array_CreateFromReals(&result, count > 0 && records ? 8 * count : 0, records);
    delete[] records;
}

// ---- screen capture and pixels ----

namespace {

// Reads back a window rectangle and writes it as a PNG. The caller does any clipping; who names
// the builtin in the error text. When the read-back yields nothing, it returns with no file and no
// error.
void SaveScreenRect(const char* file, int32_t x, int32_t y, int32_t w, int32_t h, const char* who) {
    int32_t format = 0;
    uint8_t* pixels = ReadBackScreen(x, y, w, h, &format);
    if (!pixels) return;
    if (format == SURFACE_RGBA8UNORM) {
        // Widened before multiplying, so the pixel count is not computed in 32 bits.
        const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
        // Forces each alpha byte to 255, so the picture is opaque whatever alpha the surface held.
        // For a 2 by 1 capture these are bytes 3 and 7.
        for (size_t i = 0; i < count; ++i)
            pixels[4 * i + 3] = 255;
        if (g_WritePngFile) g_WritePngFile(file, pixels, w, h);
    } else {
        RaiseScriptError("%s trying to save screen from surface with unsupported format %s", who,
                         SurfaceFormat_Name(format));
    }
    MemFree(pixels);
}

} // namespace

GFX_BUILTIN(F_ScreenSave) {
    const char* file = ArgString(args, 0);
    float x1, y1, x2, y2;
    GR_Window_GetAppSurfaceRect(&x1, &y1, &x2, &y2);
    // Each corner is truncated before subtracting, which keeps the size in step with the
    // whole-pixel edges: 10.7 to 110.2 becomes 10 to 110, a width of 100, where truncating the
    // difference would give 99.
    const int32_t x = static_cast<int32_t>(x1), y = static_cast<int32_t>(y1);
    SaveScreenRect(file, x, y, static_cast<int32_t>(x2) - x, static_cast<int32_t>(y2) - y, "screen_save()");
}

GFX_BUILTIN(F_ScreenSavePart) {
    const char* file = ArgString(args, 0);
    // Held in 64 bits so that extreme script values cannot overflow in the clipping sums below.
    int64_t x = ArgInt32(args, 1), y = ArgInt32(args, 2), w = ArgInt32(args, 3), h = ArgInt32(args, 4);
    // Cuts off the part left of the window: x = -10 with w = 50 becomes x = 0 with w = 40. The
    // same is done for the top edge.
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    // Trims to the right and bottom edges: in a 640 wide window, x = 600 with w = 100 leaves 40. A
    // start beyond the edge leaves a negative size, and the routine then returns without writing a
    // file.
    w = std::min<int64_t>(w, GR_Window_GetWidth() - x);
    h = std::min<int64_t>(h, GR_Window_GetHeight() - y);
    if (w <= 0 || h <= 0) return;
    SaveScreenRect(file, static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
                   static_cast<int32_t>(h), "screen_save_part()");
}

GFX_BUILTIN(F_DrawGetPixelExt) {
    const float x = ArgFloat(args, 0), y = ArgFloat(args, 1);
    int32_t wx, wy, format = 0;
    // The script gives room coordinates, but the read-back works in window pixels, so the point is
    // mapped through the current view first.
    GR_Window_RoomToWindow(g_DrawViewCurrent, x, y, &wx, &wy);
    uint8_t* pixel = ReadBackScreen(wx, wy, 1, 1, &format);
    // A failed read-back passes null here and the script gets 0. The status is not needed, because
    // result has been set in each case.
    Pixel_ToValue(&result, pixel, format);
    MemFree(pixel);
}

// Reduces a pixel value to its colour: 0xFF112233 becomes 0x112233, and a four-element array
// becomes its first three. Shorter arrays and other kinds are left as they are.
void Pixel_DropAlpha(RValue* result) {
    if (result->Kind() == KIND_NUMBER) {
        result->val = static_cast<double>(static_cast<uint32_t>(result->val) & 0xFFFFFFu);
    } else if (result->Kind() == KIND_ARRAY && result->pArray && result->pArray->length > 3) {
        RValue cut;
        // The three numbers are copied out first, because FreeValue below releases the array they
        // come from.
        const double v[3] = {result->pArray->pItems[0].val, result->pArray->pItems[1].val,
                             result->pArray->pItems[2].val};
        Array_CreateFromReals(&cut, 3, v);
        FreeValue(result);
        *result = cut;
    }
}

GFX_BUILTIN(F_DrawGetPixel) {
    // Shares the whole read-back with the extended form, so the two differ only in the alpha being
    // removed afterwards.
    F_DrawGetPixelExt(result, self, other, argc, args);
    Pixel_DropAlpha(&result);
}

// ---- window ----

GFX_BUILTIN(F_WindowGetCaption) {
    NewStringValue(&result, GR_Window_GetCaption());
}
GFX_BUILTIN(F_WindowSetCaption) {
    GR_Window_SetCaption(ArgString(args, 0), false);
}
// Masks off the top byte, so the script sees only the 24 colour bits.
NUMBER_BUILTIN(F_WindowGetColour, GR_Window_GetColour() & 0xFFFFFFu)
GFX_BUILTIN(F_WindowSetColour) {
    GR_Window_SetColour(static_cast<uint32_t>(ArgInt32(args, 0)));
}
NUMBER_BUILTIN(F_WindowGetCursor, GR_Window_GetCursor())
GFX_BUILTIN(F_WindowSetCursor) {
    GR_Window_SetCursor(ArgInt32(args, 0));
}
NUMBER_BUILTIN(F_WindowGetFullscreen, GR_Window_GetFullscreen() ? 1 : 0)
GFX_BUILTIN(F_WindowSetFullscreen) {
    GR_Window_SetFullscreen(ArgBool(args, 0));
}
NUMBER_BUILTIN(F_WindowGetBorderlessFullscreen, GR_Window_GetBorderlessFullscreen() ? 1 : 0)
GFX_BUILTIN(F_WindowEnableBorderlessFullscreen) {
    GR_Window_SetBorderlessFullscreen(ArgBool(args, 0));
}
NUMBER_BUILTIN(F_WindowGetShowBorder, GR_Window_GetShowBorder() ? 1 : 0)
GFX_BUILTIN(F_WindowSetShowBorder) {
    GR_Window_SetShowBorder(ArgBool(args, 0));
}
NUMBER_BUILTIN(F_WindowGetX, GR_Window_GetX())
NUMBER_BUILTIN(F_WindowGetY, GR_Window_GetY())
NUMBER_BUILTIN(F_WindowGetWidth, GR_Window_GetWidth())
NUMBER_BUILTIN(F_WindowGetHeight, GR_Window_GetHeight())
GFX_BUILTIN(F_WindowSetPosition) {
    const int32_t x = ArgInt32(args, 0);
    GR_Window_SetPosition(x, ArgInt32(args, 1));
}
GFX_BUILTIN(F_WindowSetSize) {
    const int32_t w = ArgInt32(args, 0);
    GR_Window_SetSize(w, ArgInt32(args, 1));
}
GFX_BUILTIN(F_WindowSetRectangle) {
    const int32_t x = ArgInt32(args, 0), y = ArgInt32(args, 1), w = ArgInt32(args, 2);
    GR_Window_SetRectangle(x, y, w, ArgInt32(args, 3));
}
GFX_BUILTIN(F_WindowSetMinWidth) {
    GR_Window_SetMinWidth(ArgInt32(args, 0));
}
GFX_BUILTIN(F_WindowSetMaxWidth) {
    GR_Window_SetMaxWidth(ArgInt32(args, 0));
}
GFX_BUILTIN(F_WindowSetMinHeight) {
    GR_Window_SetMinHeight(ArgInt32(args, 0));
}
GFX_BUILTIN(F_WindowSetMaxHeight) {
    GR_Window_SetMaxHeight(ArgInt32(args, 0));
}
GFX_BUILTIN(F_WindowCenter) {
    GR_Window_Center();
}
NUMBER_BUILTIN(F_WindowMouseGetX, GR_Window_GetMouseX())
NUMBER_BUILTIN(F_WindowMouseGetY, GR_Window_GetMouseY())
GFX_BUILTIN(F_WindowMouseSet) {
    const int32_t x = ArgInt32(args, 0);
    GR_Window_SetMousePosition(x, ArgInt32(args, 1));
}
GFX_BUILTIN(F_WindowMouseGetLocked) {
    InitBoolValue(&result, GR_Window_GetMouseLocked() ? 1 : 0);
}
GFX_BUILTIN(F_WindowMouseSetLocked) {
    GR_Window_SetMouseLocked(ArgBool(args, 0));
}
// The macro pastes its value expression into the builtin's body, which is why the view entries
// below can read args. The two views entries take no argument and pass a fixed 0.
NUMBER_BUILTIN(F_WindowMouseGetDeltaX, GR_Window_GetMouseDeltaX())
NUMBER_BUILTIN(F_WindowMouseGetDeltaY, GR_Window_GetMouseDeltaY())
NUMBER_BUILTIN(F_WindowViewMouseGetX, GR_Window_GetViewMouseX(ArgInt32(args, 0)))
NUMBER_BUILTIN(F_WindowViewMouseGetY, GR_Window_GetViewMouseY(ArgInt32(args, 0)))
NUMBER_BUILTIN(F_WindowViewsMouseGetX, GR_Window_GetRoomMouseX(0))
NUMBER_BUILTIN(F_WindowViewsMouseGetY, GR_Window_GetRoomMouseY(0))
NUMBER_BUILTIN(F_WindowGetVisible, WindowVisible ? 1 : 0)
// Inert on this platform.
GFX_BUILTIN(F_NoEffect) {}
