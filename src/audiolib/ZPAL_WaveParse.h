// The RIFF/WAVE reader on its own: the runner makes buffers from what it finds, and the data-file
// builder checks a game folder's WAV files with it, so that both accept the same files.
#pragma once
#include <cstddef>
#include <cstdint>

// What the RIFF/WAVE reader finds: the "data" chunk and the "fmt " chunk before it.
struct ZPALWaveInfo {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    int32_t channels = 0;
    int32_t bits = 0;
    int32_t frequency = 0;
};
bool ZPAL_ParseWave(const void* image, size_t size, ZPALWaveInfo* info);

// The sample shapes the mixer's buffers take: mono or stereo, 8 or 16 bits.
inline bool ZPAL_WaveShapeSupported(int32_t channels, int32_t bits) {
    return (channels == 1 || channels == 2) && (bits == 8 || bits == 16);
}
