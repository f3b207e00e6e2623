// A sprite: the runner's image asset. Frames (bitmap, vector or skeletal), an origin, a bounding box,
// collision masks, optional nine-slice settings and a playback speed. Every sprite of the data file
// and every sprite made at run time is one CSprite held by the sprite table under its index.
//
// Frames are reached through the page entries when the sprite has them, else through its texture
// list. Sprites of the data file point at page entries and masks inside the loaded file and own
// neither; sprites made or changed at run time keep one bitmap, one texture and one owned page
// entry per frame. A duplicate of a data-file sprite shares that sprite's (unowned) entries.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_NineSlice.h"

struct CSequence;

constexpr int32_t SPRITE_COLLISION_BOX = 0;
constexpr int32_t SPRITE_COLLISION_PRECISE = 1;
constexpr int32_t SPRITE_COLLISION_ROTATED_RECT = 2;
constexpr int32_t SPRITE_COLLISION_SKELETON = 3;

constexpr int32_t SPRITE_KIND_BITMAP = 0;
constexpr int32_t SPRITE_KIND_VECTOR = 1;
constexpr int32_t SPRITE_KIND_SKELETON = 2;

// Bounding-box modes.
constexpr int32_t SPRITE_BBOX_AUTOMATIC = 0;
constexpr int32_t SPRITE_BBOX_FULL = 1;
constexpr int32_t SPRITE_BBOX_MANUAL = 2;

// The frame count of every skeleton sprite.
constexpr int32_t SPRITE_SKELETON_FRAMES = 2147483647;

class CSkeletonSprite;
class CBitmap32;
class CInstance;
class FormReader;
struct VectorItem;
struct VectorFrames;
struct VectorObject;
struct Matrix44;

// A box {left, top, right, bottom}.
struct SpriteBox {
    float left, top, right, bottom;
};

// One tile for the tile collision tests: its quad in room coordinates and in the tileset mask's
// pixel space (corners top-left, top-right, bottom-right, bottom-left) and the tileset mask.
struct TileMaskQuad {
    float x[4], y[4]; // room
    float r[4], q[4]; // mask space
    const uint8_t* bits = nullptr;
    int32_t maskWidth = 0, maskHeight = 0;
};

// An instance as the precise tests see it: sprite, frame, box in room coordinates, position,
// scales and angle in degrees.
// The precise tests walk the samples that meet one mask pixel a run at a time (true, always in the
// runner); false walks every sample, the plain walk the run walk must agree with.
extern bool g_PreciseCollisionRuns;

struct PreciseShape {
    const class CSprite* sprite;
    int32_t frame;
    float box[4]; // left, top, right, bottom
    float x, y, xscale, yscale, angle;
};

class CSprite {
  public:
    CSprite();
    virtual ~CSprite();
    CSprite(const CSprite&) = delete;
    CSprite& operator=(const CSprite&) = delete;

    // ---- Fields ----------------------------------------------------------------------------------
    // Masks built at run time, one bit a pixel (rows of (width + 7) / 8 bytes, leftmost pixel in
    // bit 7); owned. They win over the stored masks.
    std::vector<std::vector<uint8_t>> masks;
    std::vector<CBitmap32*> bitmaps;      // frame bitmaps of run-time sprites; owned
    std::vector<int32_t> textures;        // one texture id per frame of run-time sprites; -1 none; owned
    std::vector<TPAGEntry*> pageEntries;  // one per frame (null: none); empty: the sprite has none
    CSkeletonSprite* skeleton = nullptr;  // owned; data of a skeleton sprite
    const uint8_t* storedMasks = nullptr; // masks inside the data file (not owned)
    int32_t storedMaskCount = 0;
    const char* name = nullptr;           // set and owned by the sprite table
    std::vector<VectorItem*> vectorItems; // owned
    VectorFrames* vectorFrames = nullptr; // owned
    const uint8_t* sequence = nullptr;    // the embedded sequence record in the data file, or null
    // That record read: the sequence the sprite's frames and messages follow (the sequence reader
    // makes it; not in the game's sequence table).
    std::shared_ptr<CSequence> frameSequence;
    CNineSliceData* nineSlice = nullptr; // kept alive by the proxy
    Sprite_GCProxy* gcProxy = nullptr;
    int32_t bboxMode = SPRITE_BBOX_AUTOMATIC;
    float bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0; // inclusive, image pixels
    int32_t frameCount = 0;
    int32_t width = 1, height = 1;
    int32_t originX = 0, originY = 0;
    int32_t cullRadius = 0;
    int32_t index = 0;
    float speed = 30.0f;
    int32_t speedType = 0; // 0 frames per second, 1 frames per game frame
    int32_t kind = SPRITE_KIND_BITMAP;
    bool fromGameData = false;
    int32_t collisionKind = SPRITE_COLLISION_PRECISE;
    bool transparent = true;
    bool smooth = false;
    bool preload = true;
    bool separateMasks = true;
    bool ownsPageEntries = false;

    // ---- Data model ------------------------------------------------------------------------------
    // Frees everything and returns to the empty state (speed and speed type stay).
    void Reset();
    void FreeVectorData();
    // Attaches settings (null detaches). The collector frees settings nothing references any more.
    void SetNineSlice(CNineSliceData* data);
    bool NineSliceEnabled() const { return nineSlice && nineSlice->enabled; }
    // Attaches skeleton data (owned), deleting what it replaces.
    void SetSkeleton(CSkeletonSprite* data);
    // The largest distance from the origin to an image corner, each rounded up.
    void ComputeCullRadius();
    // True without a mask; else whether (x, y) lies in the image and its bit is set.
    bool MaskPointSet(int32_t x, int32_t y, const uint8_t* mask) const;
    // False outside the image; true without a mask; else the pixel's bit.
    bool MaskPixelSet(int32_t x, int32_t y, const uint8_t* mask) const;
    // Whether the mask pixel under the room point (px, py) is set, for an instance of this sprite
    // drawn at (x, y) with the scales and angle (degrees): the tile collision code samples so.
    bool MaskAtWorld(int32_t frame, float x, float y, float xscale, float yscale, float angle, float px,
                     float py) const;
    // The number of masks a frame can take (own masks, else stored ones).
    int32_t MaskCount() const { return masks.empty() ? storedMaskCount : (int32_t)masks.size(); }
    bool HasPageEntries() const { return !pageEntries.empty(); }
    // The texture id of a frame of a sprite without page entries (-1: none).
    int32_t TextureOf(int32_t frame) const {
        return frame >= 0 && (size_t)frame < textures.size() ? textures[(size_t)frame] : -1;
    }
    // The page entry or texture id of a frame wrapped into the frame count (frame count above 0).
    int32_t WrapFrame(int32_t frame) const;
    // sprite_get_texture: the frame's page entry when the sprite has them, else its texture id, as
    // a pointer-sized value; -1 for vector sprites and sprites without frames.
    intptr_t GetFrameTexture(int32_t frame) const;

    // ---- Construction and editing (Sprite_Edit.cpp) ----------------------------------------------
    void CreateFromBitmap(const class TBitmap* bitmap, int32_t collision, bool transparent, bool smooth,
                          bool preload, int32_t xorigin, int32_t yorigin, bool keepAlpha);
    void AddFrameFromBitmap(const class TBitmap* bitmap, bool removeBackground, bool smooth, bool keepAlpha);
    // False when refused (a destination read from the data file: the script error is raised).
    bool AddFromSprite(CSprite* source);
    void Assign(CSprite* source);

    // ---- Drawing (Sprite_Draw.cpp) ---------------------------------------------------------------
    void Draw(float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
              float alpha);
    void DrawSimple(float frame, float x, float y);
    void DrawInstance(CInstance* instance);
    void DrawInstanceSimple(CInstance* instance);
    void DrawStretched(float frame, float x, float y, float w, float h, uint32_t colour, float alpha);
    void DrawPart(float frame, float left, float top, float w, float h, float x, float y, float xscale,
                  float yscale, uint32_t colour, float alpha);
    void DrawGeneral(float frame, float left, float top, float w, float h, float x, float y, float xscale,
                     float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                     float alpha);
    void DrawPos(float frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                 uint32_t colour, float alpha);
    void DrawTiled(float frame, float x, float y, float xscale, float yscale, bool tileAcross, bool tileDown,
                   float areaLeft, float areaTop, float areaWidth, float areaHeight, uint32_t colour,
                   float alpha);

    // ---- Vector sprites (Sprite_Vector.cpp, Sprite_VectorDraw.cpp) -------------------------------
    // Builds the vector data from a record of `length` bytes; false for a null record.
    bool LoadVectorData(const uint8_t* record, uint64_t length, int32_t xorigin, int32_t yorigin);
    void DrawVector(int32_t frame, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                    float angle, uint32_t colour, float alpha);
    void DrawVectorTiled(int32_t frame, float x, float y, float xscale, float yscale, bool tileAcross,
                         bool tileDown, float areaLeft, float areaTop, float areaWidth, float areaHeight,
                         uint32_t colour, float alpha);
    void DrawVectorObject(const VectorObject& object, const Matrix44& spriteMatrix, const Matrix44& gradient,
                          const int32_t drawColour[4], const int32_t drawColour0[4], bool antialias);

    // ---- Masks and bounding boxes (Sprite_Mask.cpp) ----------------------------------------------
    void ComputeBBox();
    // sprite_collision_mask: shape 0 precise, 1 rectangle, 2 ellipse, 3 diamond; the tolerance is
    // the alpha threshold shifted left by 24.
    void GenerateMasks(bool separate, int32_t mode, const SpriteBox& manual, int32_t shape,
                       uint32_t tolerance);
    void BuildFrameMask(const uint8_t* accumulated, uint8_t* target, const CBitmap32* bitmap, int32_t shape,
                        uint32_t tolerance) const;
    void BuildPreciseMasks();
    // Masks from run-length data: per mask a byte stream of (value << 7) | (run - 1) bytes.
    void LoadMasksRLE(const uint8_t* const* data, const uint32_t* lengths, int32_t count);
    void FreeMasks();
    const uint8_t* GetMaskBits(int32_t frame) const;
    // The box relative to the instance position at the given scales, nine-slice borders kept.
    void GetScaledBBox(SpriteBox* out, float xscale, float yscale) const;
    // A new bitmap of one frame read back from its texture, or null.
    CBitmap32* GenerateBitmapDataForFrame(int32_t frame) const;
    bool GenerateFrameBitmaps();
    SpriteBox GetFrameBounds(int32_t frame) const;
    void SetBBox(const SpriteBox& box);
    void SetBBoxMode(int32_t mode);

    // ---- Precise collision (Sprite_Collision.cpp) ------------------------------------------------
    // This sprite is the first shape's (a.sprite == this).
    bool CollideInstanceGrid(const PreciseShape& a, const PreciseShape& b) const;
    bool CollideInstance(const PreciseShape& a, const PreciseShape& b) const;
    bool CollideLineGrid(const PreciseShape& a, float x1, float y1, float x2, float y2) const;
    bool CollideLine(const PreciseShape& a, float x1, float y1, float x2, float y2) const;
    bool CollidePointGrid(const PreciseShape& a, float px, float py) const;
    bool CollidePoint(const PreciseShape& a, float px, float py) const;
    bool CollideRectGrid(const PreciseShape& a, float left, float top, float right, float bottom) const;
    bool CollideRect(const PreciseShape& a, float left, float top, float right, float bottom) const;
    bool CollideEllipse(const PreciseShape& a, float left, float top, float right, float bottom) const;
    bool CollideTileInstance(const PreciseShape& a, const TileMaskQuad& tile) const;

    // ---- Loading and saving (Sprite_Load.cpp) ----------------------------------------------------
    // One SPRT entry at `entry` (file offset) of the data file behind the reader; false only when the
    // entry is damaged (the reader then holds the message).
    bool LoadFromChunk(FormReader& reader, uint64_t entry);
    bool LoadFromFile(const char* fileName, int32_t frames, int32_t collision, bool removeBackground,
                      bool smooth, int32_t xorigin, int32_t yorigin, bool keepAlpha);
    bool LoadFromPixels(const uint32_t* pixels, int32_t w, int32_t h, int32_t frames, int32_t collision,
                        bool removeBackground, bool smooth, int32_t xorigin, int32_t yorigin, bool keepAlpha);
    void LoadStrip(const class IBitmapLoader* loader, bool removeBackground, bool smooth, int32_t frames,
                   bool keepAlpha);
    // Decodes image bytes (PNG, JPEG, GIF, QOIF) and continues as LoadFromPixels.
    bool LoadFromImageData(const uint8_t* bytes, uint64_t length, int32_t frames, int32_t collision,
                           bool removeBackground, bool smooth, int32_t xorigin, int32_t yorigin,
                           bool keepAlpha);
    int32_t LoadVectorFile(const char* fileName, int32_t xorigin, int32_t yorigin);
    void MakeFrameTextures(bool fromRawPixels);
    void MakeFramePageEntries();
    void FreeFrameTextures();
    // A new copy of a frame's bitmap (0 <= frame < frame count), or null.
    CBitmap32* GetFrameBitmap(int32_t frame) const;
    // False when refused (the script error is raised).
    bool SetAlphaFromSprite(CSprite* source);

    // The frame bitmap of an index, or null.
    CBitmap32* Bitmap(int32_t i) const {
        return (i >= 0 && (size_t)i < bitmaps.size()) ? bitmaps[(size_t)i] : nullptr;
    }
    // Frees owned page entries (a shared list is only dropped).
    void FreePageEntries();
    void FreeBitmaps();
};

// Whether the shape's instance is turned / scaled as the precise tests decide it.
bool Sprite_ShapeRotated(float angle);

// Tile tests of the tilemap and skeleton collision code.
bool Sprite_TileHitsEllipse(const float tile[8], float x1, float y1, float x2, float y2);
bool Sprite_TileHitsLine(const float tile[8], float x1, float y1, float x2, float y2);
bool TileMask_CollideEllipse(const TileMaskQuad& tile, float left, float top, float right, float bottom);
bool TileMask_CollideLine(const TileMaskQuad& tile, float x1, float y1, float x2, float y2);
bool TileMask_CollideRect(const TileMaskQuad& tile, float left, float top, float right, float bottom);
