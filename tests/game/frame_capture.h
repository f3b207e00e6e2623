// A drawn frame of a running game, read back as its drawing ends and kept for the test to read pixels
// from (and written as a screenshot when it is given a name).
#pragma once
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Platform/MemoryManager.h"
#include "support/write_png.h"
#include "worm_room_support.h"
#include <cstring>
#include <string>
#include <vector>

namespace frame_capture {

inline std::vector<uint32_t> s_Frame;
inline std::string s_Shot;
inline int32_t s_W = 0, s_H = 0;
inline bool s_Grab = false;

inline void Grab() {
    if (!s_Grab || s_W <= 0) return;
    s_Grab = false;
    Batch_Flush();
    if (uint8_t* px = ReadBackScreen(0, 0, s_W, s_H, nullptr)) {
        s_Frame.assign(static_cast<size_t>(s_W) * s_H, 0);
        memcpy(s_Frame.data(), px, s_Frame.size() * 4);
        MemFree(px);
        if (!s_Shot.empty())
            test_support::WritePng(test_support::ScreenshotDir() + "/" + s_Shot, s_Frame, s_W, s_H);
    }
}

// The next drawn frame, kept (and written as a screenshot under that name).
inline void Capture(worm_room::Runner& runner, const std::string& shot) {
    s_W = static_cast<int32_t>(worm_room::Call("window_get_width", {}));
    s_H = static_cast<int32_t>(worm_room::Call("window_get_height", {}));
    s_Shot = shot;
    s_Grab = true;
    s_Frame.clear();
    g_GraphicsHooks.overlayDraw = Grab;
    runner.Frames(1);
    g_GraphicsHooks.overlayDraw = nullptr;
}

struct Rgb {
    int r, g, b;
};
// A window pixel of the kept frame; -1s outside it.
inline Rgb Pixel(int x, int y) {
    if (s_Frame.empty() || x < 0 || y < 0 || x >= s_W || y >= s_H) return {-1, -1, -1};
    const uint32_t c = s_Frame[static_cast<size_t>(y) * s_W + x];
    return {static_cast<int>(c & 255), static_cast<int>((c >> 8) & 255), static_cast<int>((c >> 16) & 255)};
}
// The window pixel under a GUI point.
inline Rgb GuiPixel(double gx, double gy) {
    const double gw = worm_room::Call("display_get_gui_width", {}),
                 gh = worm_room::Call("display_get_gui_height", {});
    return Pixel(static_cast<int>(gx * s_W / gw), static_cast<int>(gy * s_H / gh));
}

} // namespace frame_capture
