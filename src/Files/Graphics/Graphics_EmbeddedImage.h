// The two image catalogues the runner itself uses. The EMBI chunk names page entries the runner
// looks up by name: the particle shapes ("pt_shape_pixel" .. "pt_shape_snow") and the picture drawn
// while a texture loads (a name containing "fallbacktexture"). The built-in image table is a block of
// image files compiled into the runner (made by the build from our own art): particle shapes 0-13
// (images 1-14, "RAW " 64x64), the developer overlay's bitmap font (image 15, "RAW " 256x128: 16 x 8
// cells of 16 x 16 texels for characters 0-127) and one more particle texture (image 16, PNG 64x64).
//
// Built-in table layout: u32 count, count pairs {u32 size, u32 offset from the table's start}, then
// the images, each starting on a 128-byte boundary.
#pragma once
#include <cstdint>

struct TPAGEntry;
class GPUTexture;

struct EmbeddedImage {
    const char* name; // in the data file
    TPAGEntry* entry;
};

// The EMBI reader: u32 version (1), u32 count, count pairs of u32 offsets {name, page entry}. False
// for another version or a damaged chunk (the list is then empty).
bool EmbeddedImage_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize);
// Null for a null name; by substring the first record whose name contains the text, otherwise the
// first whose name is equal.
const EmbeddedImage* EmbeddedImage_Find(const char* name, bool bySubstring);
// Remembers the first record whose name contains "fallbacktexture" (after all chunks are read).
void EmbeddedImage_FindFallbackTexture();
const EmbeddedImage* EmbeddedImage_GetFallback();
int32_t EmbeddedImage_Count();
void EmbeddedImage_Free();

// The built-in table: remembered with its extent at start-up.
void EmbeddedImages_Init(const uint8_t* table, uint64_t size);
// The table compiled into the runner.
const uint8_t* EmbeddedImages_BuiltinTable(uint64_t* size);
int32_t EmbeddedImages_Count();
// Image index's bytes (null outside the table).
const uint8_t* EmbeddedImages_Image(int32_t index, uint32_t* size);
// A device texture of image index (marked scalable); not a texture-table entry: the caller keeps
// and frees it. Null for an index outside the table.
GPUTexture* GetEmbeddedTexture(int32_t index);
// Whether the pointer lies inside the table's extent (from its start to the end of its last image).
bool EmbeddedImages_Contains(const void* pointer);
