// Backgrounds and tilesets: the images of the BGND chunk with the tile grid cut from them (tile size,
// borders, columns, tile count) and the tile animation (frames per tile, frame length, frame table).
// Tilemaps, tile drawing and the tileset builtins read them by background index. A record keeps its
// image as references: a texture page entry inside the data image, an entry of its own, or a texture
// index of the texture table; drawing them is the graphics side's work.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

class FormReader;

// The eleven little-endian 16-bit fields of a texture page entry.
struct BackgroundPageEntry {
    int16_t x = 0, y = 0, w = 0, h = 0;
    int16_t xOffset = 0, yOffset = 0, cropWidth = 0, cropHeight = 0;
    int16_t originalWidth = 0, originalHeight = 0;
    int16_t texture = -1;
};
constexpr uint32_t kPageEntryBytes = 22;

// An image in memory (32-bit pixels, row-major). Records read from the data file never have one.
struct BackgroundBitmap {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

// What a record's image is drawn through: exactly one of the three, or nothing.
struct BackgroundTexture {
    const uint8_t* pageEntry = nullptr;            // a 22-byte entry inside the data image
    const BackgroundPageEntry* ownEntry = nullptr; // an entry the record made for its own texture
    int32_t texture = -1;                          // a texture index (-1: none)
};

class CBackground {
  public:
    CBackground() = default;
    ~CBackground();
    CBackground(const CBackground&) = delete;
    CBackground& operator=(const CBackground&) = delete;

    // Fills the record from its BGND record; false (and the reader's failure) when the record, its
    // page entry or its frame table leave the image.
    bool LoadFromData(FormReader& reader, uint64_t recordOffset);
    // Frees the bitmap, an owned entry and the texture; every field back to a new record's value.
    void Clear();
    // A texture made from the bitmap (none without one); preloaded when the record asks for it.
    void CreateTexture();
    // Without a page entry: an entry of its own covering the whole bitmap (nothing without one).
    void MakeOwnEntry();
    BackgroundTexture GetTexture() const;
    int32_t GetWidth() const { return width; }
    int32_t GetHeight() const { return height; }
    // The tile number shown for tile index `tile` at animation frame `frame` (taken round the
    // tile's frames); 0 (nothing) outside the frame table.
    uint32_t FrameTile(uint32_t tile, int32_t frame) const;

    int32_t width = 0, height = 0;
    bool transparent = false;
    bool smooth = false;
    bool preload = false;
    int32_t texture = -1;
    std::unique_ptr<BackgroundBitmap> bitmap;
    const uint8_t* pageEntry = nullptr; // inside the data image, 22 bytes checked at load
    std::unique_ptr<BackgroundPageEntry> ownEntry;
    int32_t tileWidth = 0, tileHeight = 0;
    int32_t hborder = 0, vborder = 0;
    int32_t columns = 0;
    int32_t framesPerTile = 0;
    int32_t tileCount = 0;
    // The record's further word: the sprite whose collision masks give the tiles their shapes
    // (tilemap collisions), -1 for none.
    int32_t spriteIndex = -1;
    int64_t frameLength = 0; // microseconds per animation frame
    // tileCount x framesPerTile tile numbers: entry [tile * framesPerTile + frame].
    std::vector<uint32_t> frames;
};

// The fields of a page entry inside the data image.
BackgroundPageEntry Background_ReadPageEntry(const uint8_t* entry);

// Graphics side of the records (null until a back end installs them): a texture from a bitmap
// (-1 for none), freeing and preloading a texture.
struct BackgroundTextureHooks {
    int32_t (*createFromBitmap)(const BackgroundBitmap& bitmap);
    void (*free)(int32_t texture);
    void (*preload)(int32_t texture);
};
extern BackgroundTextureHooks g_BackgroundTextureHooks;

// The background table (BGND reader signature): replaces the table with the chunk's records.
bool Background_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize);
void Background_ResetAll();
void Background_FreeAll();
CBackground* Background_Get(int32_t index);
bool Background_Exists(int32_t index);
int32_t Background_Count();
const char* Background_GetName(int32_t index); // "<undefined>" when there is none
int32_t Background_FindByName(const char* name);
void Background_CollectIds(std::vector<int32_t>& out);
// Graphics start: every record makes its texture and, without a page entry, its own entry.
void Tileset_InitTextures();
// Test seam: adds a record under a name and returns its index.
int32_t Background_Add(CBackground* background, const char* name);
