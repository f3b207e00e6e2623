// The RIFF/WAVE reader: PCM "fmt " and "data" chunks of a file image held in memory.
#include "audiolib/ZPAL_WaveParse.h"
#include <cstring>

namespace zpal_wave_parse {

uint16_t Read16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace zpal_wave_parse

bool ZPAL_ParseWave(const void* image, size_t size, ZPALWaveInfo* info) {
    if (!image || !info || size < 12) return false;
    const uint8_t* p = static_cast<const uint8_t*>(image);
    if (memcmp(p, "RIFF", 4) != 0 || memcmp(p + 8, "WAVE", 4) != 0) return false;
    size_t at = 12;
    bool haveFormat = false;
    while (size - at >= 8) {
        const uint8_t* tag = p + at;
        const uint32_t length = zpal_wave_parse::Read32(p + at + 4);
        at += 8;
        if (length > size - at) return false; // a chunk larger than the image
        const uint8_t* body = p + at;
        if (memcmp(tag, "fmt ", 4) == 0) {
            if (length < 16 || zpal_wave_parse::Read16(body) != 1) return false; // PCM only
            info->channels = zpal_wave_parse::Read16(body + 2);
            info->frequency = static_cast<int32_t>(zpal_wave_parse::Read32(body + 4));
            info->bits = zpal_wave_parse::Read16(body + 14);
            haveFormat = true;
        } else if (memcmp(tag, "data", 4) == 0) {
            if (!haveFormat) return false;
            info->data = body;
            info->size = length;
            return true;
        }
        at += length;
        if ((length & 1) != 0) {
            if (at == size) return false; // the pad byte is missing: no data chunk can follow
            ++at;
        }
    }
    return false;
}
