// Our own 5 x 7 pixel glyphs for characters 32-95 (rows top first, bit 4 the leftmost column), the
// letters the runner's built-in overlay font and the game's placeholder labels are drawn with.
#pragma once
#include <cstdint>

namespace kiln {

extern const uint8_t kGlyphs5x7[64][7];

} // namespace kiln
