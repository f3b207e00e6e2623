// Sprites of a data file (the SPRT chunk): frames given as RGBA pixels (or PNG files of a game
// folder), from which the builder makes the collision masks and the automatic bounding box.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kiln {

class DataFileWriter;
struct GraphicsDesc;
struct GameDescription;
struct BuildState;

struct NineSliceDesc {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool enabled = true;
    int32_t tileModes[5] = {0, 0, 0, 0, 0};
};

// Vector art, written as the record a vector sprite carries: coordinates in twentieths of a pixel,
// matrices as {a, c, tx, b, d, ty} mapping (x, y) to (a x + c y + tx, b x + d y + ty).
struct VectorFillDesc {
    int32_t type = 1;             // 1 solid, 2 gradient, 3 bitmap, other: a missing fill
    uint32_t colour = 0xFFFFFFFF; // solid: 0xAABBGGRR
    int32_t gradientKind = 0;     // 0 linear, 1 radial
    float matrix[6] = {1, 0, 0, 0, 1, 0};
    std::vector<std::pair<int32_t, uint32_t>> stops; // ratio 0..255, colour
    int32_t bitmapMode = 0, bitmapId = 0;
};
struct VectorMeshDesc {
    int32_t fill = -1, line = -1;
    std::vector<float> fillPoints;       // x, y pairs
    std::vector<uint16_t> fillTriangles; // index triples
    std::vector<float> linePoints;
    std::vector<uint16_t> lineTriangles;
    std::vector<uint16_t> fillRimEdges; // index pairs
    std::vector<float> fillRimOffsets;  // x, y per fill point
};
// A shape item of one subshape.
struct VectorShapeDesc {
    std::vector<VectorFillDesc> fills;
    std::vector<uint32_t> lineColours;
    std::vector<VectorMeshDesc> meshes;
};
// An embedded bitmap item (below version 8): kind and the three blocks as stored.
struct VectorBitmapDesc {
    int32_t id = 0, kind = 6, width = 0, height = 0;
    std::vector<uint8_t> blocks[3];
};
struct VectorObjectDesc {
    int32_t item = 0, depth = 1, clipDepth = 0;
    bool draw = true;
    int32_t multiply[4] = {256, 256, 256, 256}; // colour bytes 0..3
    int32_t add[4] = {0, 0, 0, 0};
    float matrix[6] = {1, 0, 0, 0, 1, 0};
};
struct VectorDesc {
    int32_t version = 6;
    // Items in order: shapes first, then bitmaps (item ids are their positions).
    std::vector<VectorShapeDesc> shapes;
    std::vector<VectorBitmapDesc> bitmaps;
    std::vector<std::vector<VectorObjectDesc>> frames;
    float box[4] = {0, 0, 0, 0}; // left, right, top, bottom in twips
};
// The record bytes of vector art.
std::vector<uint8_t> VectorRecord(const VectorDesc& v);

struct SequenceDesc;

struct SpriteDesc {
    std::string name;
    bool present = true; // false: an empty slot
    int32_t width = 0, height = 0;
    int32_t originX = 0, originY = 0;
    // Inclusive box in image pixels; with bboxMode 0 the builder takes the solid pixels' box.
    int32_t bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0;
    int32_t bboxMode = 0;
    int32_t collisionKind = 1; // 0 box, 1 precise masks, 2 rotated box
    bool separateMasks = true; // one mask per frame, else one mask of every frame's solid pixels
    bool transparent = true, smooth = false, preload = true;
    // Entry layout: -1 legacy with the frame count in the header, 0 legacy with the count in the
    // following word, 1..3 the versioned layout (2 adds the sequence offset, 3 the nine-slice one).
    int32_t layout = 1;
    float speed = 15.0f;
    int32_t speedType = 0;
    bool hasNineSlice = false;
    NineSliceDesc nineSlice;
    int32_t frameCount = 0; // frames
    // The page entry (an index into the graphics' entries) of each frame; frames past the list
    // are written as none.
    std::vector<uint32_t> frameEntries;
    std::vector<std::vector<uint8_t>> masks; // written as given (MakeMasks fills them)
    // An alpha at or below the tolerance is not solid.
    uint8_t alphaTolerance = 0;
    // 0 bitmap; 2 skeleton: frameEntries are the atlas pages' entries and skeletonBlock follows
    // them (SkeletonBlock makes one). Needs layout 1 or above.
    int32_t kind = 0;
    std::vector<uint8_t> skeletonBlock;
    // Not empty: a vector sprite (versioned layouts) carrying this record in place of frames.
    std::vector<uint8_t> vectorRecord;
    // A sequence of the sprite's own (layout 2 and up): its frames and messages follow it.
    std::shared_ptr<SequenceDesc> sequence;
};

// The skeleton block of a skeleton sprite: the skeleton JSON and atlas texts, scrambled as the
// runner unscrambles them, and one record per atlas page with the page's width and height.
std::vector<uint8_t> SkeletonBlock(const std::string& json, const std::string& atlas,
                                   const std::vector<std::pair<uint32_t, uint32_t>>& pageSizes);

// Fills the masks (and with bboxMode 0 the box) from RGBA frames of width x height pixels.
void MakeMasks(SpriteDesc& sprite, const std::vector<std::vector<uint8_t>>& rgbaFrames);
// Puts the frames (RGBA, width x height each) on a new texture page of their own (PNG, frames in
// rows of at most 8192 pixels) and gives the sprite their page entries.
void AddSpriteFrames(GraphicsDesc& graphics, SpriteDesc& sprite,
                     const std::vector<std::vector<uint8_t>>& rgbaFrames);
void WriteSPRT(DataFileWriter& w, const GameDescription& g, BuildState& s);

} // namespace kiln
