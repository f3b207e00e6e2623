// RIFF/WAVE images made in memory, for the tests and the WAV reader's fuzz seeds.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

// A PCM "fmt " chunk and a "data" chunk, with any extra chunk bytes before them.
inline std::vector<uint8_t> MakeWave(int channels, int bits, int rate, const std::vector<uint8_t>& data,
                                     const std::vector<uint8_t>& before = {}) {
    std::vector<uint8_t> w;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            w.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto put16 = [&](uint16_t v) {
        w.push_back(static_cast<uint8_t>(v));
        w.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto tag = [&](const char* t) {
        for (int i = 0; i < 4; ++i)
            w.push_back(static_cast<uint8_t>(t[i]));
    };
    tag("RIFF");
    put32(0);
    tag("WAVE");
    w.insert(w.end(), before.begin(), before.end());
    tag("fmt ");
    put32(16);
    put16(1);
    put16(static_cast<uint16_t>(channels));
    put32(static_cast<uint32_t>(rate));
    put32(static_cast<uint32_t>(rate * channels * bits / 8));
    put16(static_cast<uint16_t>(channels * bits / 8));
    put16(static_cast<uint16_t>(bits));
    tag("data");
    put32(static_cast<uint32_t>(data.size()));
    w.insert(w.end(), data.begin(), data.end());
    if (data.size() & 1) w.push_back(0);
    const uint32_t riff = static_cast<uint32_t>(w.size() - 8);
    memcpy(w.data() + 4, &riff, 4);
    return w;
}
