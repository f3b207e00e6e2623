// The null graphics back end: frames begin and end, nothing is drawn. It stands in until the real
// back end is installed into the frame hooks, and serves headless tests.
#pragma once
#include <cstdint>

void GraphicsNull_StartFrame();
void GraphicsNull_EndFrame(bool present);

struct GraphicsNullStats {
    uint64_t framesStarted;
    uint64_t framesEnded;
    uint64_t presents;
    bool inFrame;
};
extern GraphicsNullStats g_GraphicsNullStats;
