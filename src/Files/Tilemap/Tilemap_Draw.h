// What drawing a tilemap or a single tile puts on the screen: for every tile shown, a quad in room
// space with the place of its image in the tileset's texture, handed to a draw target. The target
// is the graphics back end's batch (it turns texture pixels into texture coordinates with the size
// of the texture it binds); tests record what arrives.
#pragma once
#include <cstdint>

class CBackground;
struct CLayerTilemapElement;

// One tile as an axis-aligned quad. Corners in the order top-left, top-right, bottom-left,
// bottom-right; (s, t) are pixel positions in the texture, already exchanged for mirror, flip and
// rotate.
struct TileQuad {
    int32_t texture = -1; // the texture page (or the tileset's own texture) to bind
    float x[4] = {}, y[4] = {};
    float s[4] = {}, t[4] = {};
    float depth = 0;
    uint32_t colour = 0xFFFFFF; // blend colour (BGR) and alpha
    float alpha = 1;
};

// A tile whose image sits trimmed or offset on its texture page: drawn through the tileset's
// part drawing (a region of the tileset image at a place, scaled and turned) instead of as a quad.
struct TilePart {
    int32_t tileset = -1;
    int32_t left = 0, top = 0, width = 0, height = 0; // region of the tileset image
    float x = 0, y = 0;                               // where the region's top-left corner goes
    float xscale = 1, yscale = 1;                     // -1 for mirror / flip
    float angle = 0;                                  // -90 for rotate
    float depth = 0;
    uint32_t colour = 0xFFFFFF;
    float alpha = 1;
};

class TileDrawTarget {
  public:
    virtual ~TileDrawTarget() = default;
    virtual void Quad(const TileQuad& quad) = 0;
    virtual void Part(const TilePart& part) = 0;
    // The draw state that draw_tile and draw_tilemap take their colour and depth from.
    virtual uint32_t DrawColour() const { return 0xFFFFFF; }
    virtual float DrawAlpha() const { return 1; }
    virtual float DrawDepth() const { return 0; }
    // The part of the room being drawn; cells wholly outside it are skipped. False: no culling.
    virtual bool ViewRect(float* left, float* top, float* right, float* bottom) const { return false; }
};

// The graphics back end's target; null until one is installed (nothing is drawn then).
extern TileDrawTarget* g_TileDrawTarget;

// Draws every shown cell of the tilemap with its top-left cell at (x, y): the effective word (cell
// AND the tilemap's mask AND the global mask), the tilemap's current frame, white and opaque.
// Encoded cells are decoded first. Nothing for a tilemap without cells or tileset.
void Tilemap_Draw(CLayerTilemapElement* tilemap, float x, float y, float depth, TileDrawTarget* target);
// Draws one tile word of a tileset at (x, y) at the animation frame (its remainder by the frames per
// tile) with the colour and alpha given. The word is masked by the global mask only.
void Tile_Draw(int32_t tileset, uint32_t word, int32_t frame, float x, float y, float depth, uint32_t colour,
               float alpha, TileDrawTarget* target);
