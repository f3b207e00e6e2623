// Vector sprites: art converted ahead of time from movie data into shapes already cut into
// triangles (with edge lists and offsets for a soft anti-aliased rim) and frames that place shapes
// with 2D matrices, colour transforms, depths and clip (mask) depths. Coordinates are stored in
// twentieths of a pixel; stored matrices are six floats a, c, tx, b, d, ty mapping (x, y) to
// (a x + c y + tx, b x + d y + ty).
#pragma once
#include <cstdint>
#include <vector>
#include "Files/Graphics/Graphics_Matrix.h"

// Fill types.
constexpr int32_t VECTOR_FILL_SOLID = 1;
constexpr int32_t VECTOR_FILL_GRADIENT = 2;
constexpr int32_t VECTOR_FILL_BITMAP = 3;

// Item types.
constexpr int32_t VECTOR_ITEM_SHAPE = 1;
constexpr int32_t VECTOR_ITEM_BITMAP = 2;

struct VectorGradientStop {
    int32_t ratio;
    uint32_t colour;
};

struct VectorFill {
    int32_t type = 0;
    uint32_t colour = 0;      // solid; byte 3 is alpha
    int32_t gradientKind = 0; // 0 linear, 1 radial, other: no lookup texture
    int32_t pageEntry = -1;   // gradient texture in the sprite's page entries, -1 none
    Matrix44 matrix = {};     // gradient and bitmap fills
    std::vector<VectorGradientStop> stops;
    int32_t lookupTexture = -1; // 256 x 1 (linear) or 64 x 64 (radial), owned
    int32_t bitmapMode = 0;     // 0 and 2 repeat, 1 and 3 clamp
    int32_t bitmapId = 0;
    int32_t bitmapItem = -1; // index of the bitmap item with that id, -1 none
};

struct VectorMesh {
    int32_t fillIndex = -1, lineIndex = -1;
    uint32_t word0 = 0;
    std::vector<float> fillPoints;       // x, y
    std::vector<uint16_t> edgePairs;     // kept, not drawn
    std::vector<uint16_t> fillTriangles; // index triples
    std::vector<float> linePoints;
    std::vector<uint16_t> lineTriangles;
    std::vector<uint16_t> fillRimEdges; // index pairs into the fill points
    std::vector<float> fillRimOffsets;  // x, y per fill point
    std::vector<uint16_t> lineRimEdges;
    std::vector<float> lineRimOffsets;
};

struct VectorSubshape {
    std::vector<VectorFill*> fills; // owned; null: a missing fill
    std::vector<uint32_t> lineColours;
    std::vector<VectorMesh> meshes;
};

struct VectorShape {
    float bounds[4] = {}; // kept, not drawn
    std::vector<VectorSubshape> subshapes;
};

struct VectorBitmap {
    int32_t kind = 0, width = 0, height = 0;
    int32_t pageEntry = -1; // -1: the pixels were embedded
    int32_t texture = -1;   // decoded embedded pixels, owned
    int32_t decodedWidth = 0, decodedHeight = 0;
};

struct VectorItem {
    int32_t type = 0, id = 0;
    VectorShape* shape = nullptr;   // owned (type 1)
    VectorBitmap* bitmap = nullptr; // owned (type 2)
};

struct VectorObject {
    int32_t draw = 0, item = 0, depth = 0, clipDepth = 0;
    int32_t multiply[4] = {256, 256, 256, 256}; // per colour byte 0..3 (byte 0 is the low byte)
    int32_t add[4] = {0, 0, 0, 0};
    float box[4] = {};
    Matrix44 matrix = {};
};

struct VectorFrame {
    float box[4] = {}; // left, right, top, bottom in pixels
    std::vector<VectorObject> objects;
};

struct VectorFrames {
    uint32_t word = 0;
    int32_t frameCount = 0;
    float box[4] = {}; // left, right, top, bottom in pixels
    std::vector<VectorFrame> frames;
};

// The colour of a gradient at a ratio 0..255 (0 without stops).
uint32_t VectorFill_GradientColourAt(const VectorFill& fill, int32_t ratio);
// Makes the texture of an embedded bitmap item from its blocks (kinds 0..9); nothing for a kind it
// cannot read or blocks too short for the image they claim.
void VectorBitmap_Decode(VectorBitmap* item, const uint8_t* const blocks[3], const uint32_t sizes[3],
                         const uint8_t* jpegTables, uint32_t jpegTablesSize);
