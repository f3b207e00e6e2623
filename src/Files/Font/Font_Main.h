// The font table (data-file fonts from the FONT chunk, fonts added at run time), the current font,
// the built-in default font and the FreeType library the run-time fonts share.
#pragma once
#include "Files/Font/Font_Class.h"
#include <cstdint>
#include <vector>

CFontKW* Font_Get(int32_t index);
bool Font_Exists(int32_t index);
int32_t Font_Count();
int32_t Font_CountLive();
// The slot's table name; "<undefined>" outside the table or for an empty slot.
const char* Font_GetName(int32_t index);
int32_t Font_FindByName(const char* name);
void Font_GetIds(std::vector<int32_t>& out);
bool Font_Delete(int32_t index);

void Font_SetCurrent(int32_t index);
int32_t Font_GetCurrent();
// No font selected (game end), without making the built-in font.
void Font_ClearCurrent();
// The font text drawing and measuring use: the current font, or the built-in default font.
CFontKW* Text_SelectFont();
CFontKW* Font_BuiltinDefault();

// The FONT chunk reader: both entry layouts (the data file's version picks one). False, with the
// reason in GameData_LastError, for a chunk whose offsets or counts leave the file.
bool Font_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize);
// Starts FreeType and empties the table (the loader's second pass begins).
void Font_Init();
void Font_Shutdown();
// Sets the spread FreeType's distance images are made with; false when the library refuses it.
bool Font_SetLibrarySpread(int32_t spread);

// Run-time fonts. The new index, or -1 (the slot is given back).
int32_t Font_AddFromFile(const char* name, float size, bool bold, bool italic, int32_t first, int32_t last);
// Sprite fonts: one frame per character (first, first + 1, ... for every frame, or the characters of
// a UTF-8 string). The new index, or -1 when the sprite is missing or has no page entries.
int32_t Font_AddFromSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation);
int32_t Font_AddFromSpriteExt(int32_t sprite, const char* characters, bool proportional, int32_t separation);
// Puts a new sprite font in a slot of the table (its name stays); false when the index is outside
// the table or the font cannot be made.
bool Font_ReplaceFromSprite(int32_t index, int32_t sprite, int32_t first, bool proportional,
                            int32_t separation);
bool Font_ReplaceFromSpriteExt(int32_t index, int32_t sprite, const char* characters, bool proportional,
                               int32_t separation);
// The antialiasing flag later font_add calls use (on at start).
extern bool g_FontAddAntialias;
// Side length new glyph cache textures start from (font_texture_page_size).
extern int32_t g_FontTexturePageSize;

// A system font file by its file name ("DejaVuSans.ttf", or without ".ttf"), found through
// fontconfig. Names holding a path separator or ".." are refused.
bool Font_SystemFileExists(const char* name);
// The file's bytes; false when it is not found or cannot be read.
bool Font_ReadSystemFile(const char* name, std::vector<uint8_t>& out);
