// Sample fetchers: read a source's frames from its play position as floats, interpolating
// linearly between a frame and its partner at the source's fixed-point step (1/16384 frame), and
// following loop points and the source's queue.
#include "audiolib/ZPAL_Mixer.h"
#include <cstring>

namespace {

template <typename T> inline float Load(const uint8_t* samples, uint64_t index);
template <> inline float Load<uint8_t>(const uint8_t* samples, uint64_t index) {
    return static_cast<float>(static_cast<int32_t>(samples[index]) - 128) * (1.0f / 128.0f);
}
template <> inline float Load<int16_t>(const uint8_t* samples, uint64_t index) {
    int16_t v;
    memcpy(&v, samples + index * sizeof(int16_t), sizeof v);
    return static_cast<float>(v) * (1.0f / 32768.0f);
}
template <> inline float Load<float>(const uint8_t* samples, uint64_t index) {
    float v;
    memcpy(&v, samples + index * sizeof(float), sizeof v);
    return v;
}
template <> inline float Load<double>(const uint8_t* samples, uint64_t index) {
    double v;
    memcpy(&v, samples + index * sizeof(double), sizeof v);
    return static_cast<float>(v);
}

constexpr float kFraction = 1.0f / 16384.0f;

template <typename T, int C>
int32_t Fetch(float* out, int32_t frames, const ZPALBuffer* buffer, const ZPALSource* source, uint32_t step) {
    const ZPALBuffer* b = buffer;
    uint64_t cur = source->playPosition;
    // A position at or past the end (an offset set to the frame count, a buffer refilled shorter)
    // continues in the next queued buffer.
    while (cur >= b->frameCount) {
        const ZPALBuffer* next = ZPAL_NextQueued(source, b);
        if (!next) return 0;
        cur -= b->frameCount;
        b = next;
    }
    uint64_t p = cur << 14 | (source->positionFraction & 0x3FFF);
    int32_t t = 0;
    while (t < frames) {
        cur = p >> 14;
        const uint64_t limit = source->looping && cur < b->loopEnd ? b->loopEnd : b->frameCount;
        const uint8_t* data = b->samples;
        // The plain run: the partner is the next frame and the step stays short of the limit.
        const uint64_t plainEnd = (limit - 1) << 14;
        const uint64_t stepEnd = limit << 14;
        while (t < frames && p < plainEnd && p + step < stepEnd) {
            const uint64_t i = (p >> 14) * C;
            const float w = static_cast<float>(p & 0x3FFF) * kFraction;
            for (int c = 0; c < C; ++c)
                out[t * C + c] = (1.0f - w) * Load<T>(data, i + c) + w * Load<T>(data, i + C + c);
            p += step;
            ++t;
        }
        if (t >= frames) break;
        // One frame whose partner or step crosses the loop end or the buffer's end.
        cur = p >> 14;
        const uint64_t phi = p & 0x3FFF;
        const ZPALBuffer* partnerBuffer = b;
        uint64_t partner = cur + 1;
        if (source->looping && partner == b->loopEnd) {
            partner = b->loopStart;
        } else if (partner >= b->frameCount) {
            const ZPALBuffer* next = ZPAL_NextQueued(source, b);
            if (next)
                partnerBuffer = next, partner = 0;
            else
                partner = cur;
        }
        const float w = static_cast<float>(phi) * kFraction;
        for (int c = 0; c < C; ++c)
            out[t * C + c] = (1.0f - w) * Load<T>(data, cur * C + c) +
                             w * Load<T>(partnerBuffer->samples, partner * C + c);
        ++t;
        uint64_t next = cur + ((phi + step) >> 14);
        if (!ZPAL_ResolvePosition(source, b, next, static_cast<int64_t>(cur), nullptr))
            return t - 1; // ran out: the frame just produced does not count
        p = next << 14 | ((phi + step) & 0x3FFF);
    }
    return t;
}

// Indexed by channels x 5 + bytes per sample; 8-byte rows hold the double formats.
constexpr ZPALFetcher kFetchers[3][9] = {
    {},
    {nullptr, Fetch<uint8_t, 1>, Fetch<int16_t, 1>, nullptr, Fetch<float, 1>, nullptr, nullptr, nullptr,
     Fetch<double, 1>},
    {nullptr, Fetch<uint8_t, 2>, Fetch<int16_t, 2>, nullptr, Fetch<float, 2>, nullptr, nullptr, nullptr,
     Fetch<double, 2>},
};

} // namespace

ZPALFetcher ZPAL_PickFetcher(int32_t channels, int32_t bytesPerSample) {
    if (channels < 1 || channels > 2 || bytesPerSample < 1 || bytesPerSample > 8) return nullptr;
    return kFetchers[channels][bytesPerSample];
}

bool ZPAL_ResolvePosition(const ZPALSource* s, const ZPALBuffer*& b, uint64_t& pos, int64_t previous,
                          int32_t* finished) {
    for (;;) {
        if (s->looping && b->loopEnd > b->loopStart && pos >= b->loopEnd &&
            static_cast<int64_t>(b->loopEnd) > previous) {
            pos = (pos - b->loopEnd) % (b->loopEnd - b->loopStart) + b->loopStart;
            continue;
        }
        if (pos < b->frameCount) return true;
        if (finished && s->queueHead) ++*finished;
        const ZPALBuffer* next = ZPAL_NextQueued(s, b);
        if (!next) return false;
        pos -= b->frameCount;
        previous -= static_cast<int64_t>(b->frameCount);
        b = next;
    }
}
