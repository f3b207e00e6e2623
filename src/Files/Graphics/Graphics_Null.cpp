/*
 * Counts frames started, ended and presented in one global record, draws nothing, and reports each
 * present to the shared runner block.
 */
#include "Files/Graphics/Graphics_Null.h"
#include "Files/Run/Run_GameChange.h"

GraphicsNullStats g_GraphicsNullStats = {};

void GraphicsNull_StartFrame() {
    ++g_GraphicsNullStats.framesStarted;
    g_GraphicsNullStats.inFrame = true;
}

void GraphicsNull_EndFrame(bool present) {
    ++g_GraphicsNullStats.framesEnded;
    g_GraphicsNullStats.inFrame = false;
    if (present) {
        ++g_GraphicsNullStats.presents;
        SharedRunnerBlock_OnPresent();
    }
}
