// The splash picture the runner shows while it starts: "splash.png" from the game's bundle folder,
// fitted to the window with its aspect ratio kept (equal margins where the two differ).
#pragma once
#include <cstdint>

// Whether the bundle holds a splash picture.
bool Splash_Exists();
// Frame 0 and up: draws the splash (read and decoded on first use) into the current frame.
// Frame -1: releases it.
void Splash_Show(int32_t frame);
// The start-up's splash frames: five frames of the splash over black, texture interpolation on
// meanwhile, each presented; the splash is released after them. Nothing without a splash picture.
void Splash_ShowStartFrames(void (*pumpMessages)());
