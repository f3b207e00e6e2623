// The key hash and key comparison of the runner's string-keyed hash maps (asset names, variable
// names, tags, effect parameters).
#pragma once
#include <cstdint>

// MurmurHash3 (x86, 32-bit, seed 0) of the text's bytes without its terminating zero.
uint32_t StringHash(const char* text);
// The same bytes up to and including the first zero of either text.
bool StringEquals(const char* a, const char* b);
