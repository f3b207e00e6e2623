// Buffers made from WAV file images held in memory.
#include "audiolib/ZPAL.h"

int32_t ZPAL_CreateBufferFromWave(const void* image, size_t size) {
    ZPALWaveInfo info;
    if (!ZPAL_ParseWave(image, size, &info)) return 0;
    return ZPAL_CreateBufferFromPCM(info.data, info.size, info.channels, info.bits, info.frequency);
}
