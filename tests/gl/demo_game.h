// The demo game: two rooms drawn by the runner's own start-up and frame loop. Room A (640 x 240) is
// seen through two views side by side: a colour background layer, a tilemap of ground and water, a
// layer of tree sprites and an instance layer with the player (no Draw event: drawn by its sprite)
// and a heads-up display that writes the room's name in the GUI pass. The right arrow moves the
// player; at x 128 the game goes to room B (320 x 240, no views), which has its own background
// colour, ground and tree. Every picture is made here.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace demo {

constexpr int32_t kWidth = 320, kHeight = 240;
// Colours as the window reads back (bytes R, G, B, A in a little-endian word).
constexpr uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b) {
    return r | g << 8 | b << 16 | 0xFF000000u;
}
constexpr uint32_t kSkyA = Rgba(16, 32, 64), kSkyB = Rgba(48, 16, 48);
constexpr uint32_t kStone = Rgba(128, 128, 128), kWater = Rgba(0, 0, 200);
constexpr uint32_t kLeaves = Rgba(0, 160, 0), kPlayer = Rgba(255, 220, 0);
constexpr int32_t kPlayerStartX = 32, kPlayerY = 200, kStep = 4, kRoomBAt = 128;

// Writes the data file into a new temporary folder; its path.
std::string WriteDataFile();
// Binds the demo's compiled routines (the objects' events) for the runner started next.
void LinkCompiledCode();
void UnlinkCompiledCode();
// A playback file of `frames` records with the right arrow held.
std::string WriteRightArrowPlayback(int32_t frames);

} // namespace demo
