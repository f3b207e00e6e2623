// What sprite loading shares with the skeleton runtime and the loading builtins.
#pragma once
#include <cstdint>
#include "Files/Graphics/Graphics_GPUTexture.h"

class CSprite;
class FormReader;

// The skeleton reader of SPRT entries: given the sprite (its page entries read) and the skeleton
// block from `block` up to `end` of the data file, it makes the sprite's skeleton data; false when
// it made none. Null until the skeleton runtime installs it.
extern bool (*g_SpriteSkeletonReader)(CSprite* sprite, FormReader& reader, uint64_t block, uint64_t end);
// Loads a ".json" skeleton file into a sprite (kind, frame count, size); false when the file is no
// complete skeleton (it is then tried as an image). Null until the skeleton runtime installs it.
extern bool (*g_SpriteSkeletonFileReader)(CSprite* sprite, const char* fileName);
// Reads a sprite's own sequence record at `at` into the sprite (its frame sequence and origin); false
// for a damaged record. Null until the sequence player installs it (the record is then kept unread).
extern bool (*g_SpriteSequenceReader)(CSprite* sprite, FormReader& reader, uint64_t at);

// The image kind named by the first bytes: JPEG (FF D8 FF), GIF ("GIF8"), PNG (89 "PNG"), QOIF
// ("fioq", "2zoq"); unknown otherwise.
ImageKind Sprite_ImageKind(const uint8_t* bytes, uint64_t length);

// A new data file is being read: frame references are looked up in its TPAG chunk anew.
void Sprite_ResetPageLookup();
