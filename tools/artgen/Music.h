// The game's music, composed here and synthesised at build time: scores of notes played by a few
// small instruments (partials under an envelope, and drums of noise and falling sines).
#pragma once
#include <string>
#include <vector>

namespace artgen {

constexpr int kMusicRate = 22050;

// The samples (mono, kMusicRate, within [-1, 1]) of the music sound of that name, or an empty
// vector when the name is no music of the game. Background music loops: its last sample runs on
// into its first. The one-shot phrases (a trigger's, the cannon's) end in silence.
std::vector<double> MusicFor(const std::string& name);

} // namespace artgen
