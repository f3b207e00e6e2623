/*
 * Hashes and compares C strings for keyed maps; null hashes to 0 and equals only another null.
 */
#include "Files/Sprite/Sprite_StringHash.h"
#include <cstring>
#include "Files/Support/Support_MurmurHash.h"

uint32_t StringHash(const char* text) {
    return text ? MurmurHash3_x86_32(text, strlen(text), 0) : 0;
}

bool StringEquals(const char* a, const char* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return strcmp(a, b) == 0;
}
