// Sprites whose images arrive later: sprite_add_ext's background loads (files and web addresses)
// and sprite_add's web loads, each reporting with an "Image Loaded" event.
#pragma once
#include <cstdint>

// Installs the texture load manager's sprite-request hooks and the sprite table's delete hook
// (runner start-up, with the sprite builtins).
void Sprite_InstallLoadHooks();
bool Sprite_IsWebAddress(const char* name);
// The sprite of that index is filled when the web data arrive (sprite_add, sprite_replace).
void Sprite_LoadFromWeb(int32_t index, const char* url, int32_t frames, bool precise, bool removeBackground,
                        bool smooth, int32_t xorigin, int32_t yorigin);
// Starts loading the image into a new sprite; its index, or -1 (the event then reports why).
int32_t Sprite_AddExt(const char* name, int32_t frames, int32_t xorigin, int32_t yorigin, bool prefetch);
