// Sprites of a data file (the SPRT chunk): frames given as RGBA pixels (or PNG files of a game
// folder), from which the builder makes the collision masks and the automatic bounding box.
#pragma once
#include <cstdint>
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
