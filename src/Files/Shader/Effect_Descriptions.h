// The data file's filter and effect descriptions (the FEDS chunk).
#pragma once
#include <cstdint>

// u32 unused, u32 count, count offsets of entries {u32 name text, u32 JSON description text}.
bool EffectDescriptions_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image,
                                  uint64_t imageSize);
