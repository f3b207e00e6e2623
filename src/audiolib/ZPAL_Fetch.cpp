// Sample fetchers: read a source's frames from its play position as floats, interpolating
// linearly between a frame and its partner at the source's fixed-point step (1/16384 frame), and
// following loop points and the source's queue.
#include "audiolib/ZPAL_Mixer.h"
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A sample as a float before its format's scale (raw 8-bit samples are centred on 0).
template <typename T> inline float Raw(const uint8_t* samples, uint64_t index);
template <> inline float Raw<uint8_t>(const uint8_t* samples, uint64_t index) {
    return static_cast<float>(static_cast<int32_t>(samples[index]) - 128);
}
template <> inline float Raw<int16_t>(const uint8_t* samples, uint64_t index) {
    int16_t v;
    memcpy(&v, samples + index * sizeof(int16_t), sizeof v);
    return static_cast<float>(v);
}
template <> inline float Raw<float>(const uint8_t* samples, uint64_t index) {
    float v;
    memcpy(&v, samples + index * sizeof(float), sizeof v);
    return v;
}
template <> inline float Raw<double>(const uint8_t* samples, uint64_t index) {
    double v;
    memcpy(&v, samples + index * sizeof(double), sizeof v);
    return static_cast<float>(v);
}
// The format's scale to [-1, 1]: a power of two, so scaling after the interpolation gives the
// same floats as scaling each sample before it.
template <typename T> constexpr float kScale = 1.0f;
template <> constexpr float kScale<uint8_t> = 1.0f / 128.0f;
template <> constexpr float kScale<int16_t> = 1.0f / 32768.0f;

// (1 - w) x a + w x b of two frames' samples, scaled.
template <typename T>
inline float Blend(const uint8_t* a, uint64_t ia, const uint8_t* b, uint64_t ib, float w) {
    return ((1.0f - w) * Raw<T>(a, ia) + w * Raw<T>(b, ib)) * kScale<T>;
}

// Blend of a frame with the frame after it.
template <typename T, int C> inline void BlendNext(float* o, const uint8_t* data, uint64_t i, float w) {
    for (int c = 0; c < C; ++c)
        o[c] = Blend<T>(data, i + c, data, i + C + c, w);
}
#if defined(__SSE2__)
// 16-bit stereo, the usual sound format: both frames' four samples widened in one go, then the
// same products and sums as Blend, lane by lane.
template <> inline void BlendNext<int16_t, 2>(float* o, const uint8_t* data, uint64_t i, float w) {
    const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + i * sizeof(int16_t)));
    const __m128 f = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16)); // aL aR bL bR
    const __m128 products = _mm_mul_ps(f, _mm_setr_ps(1.0f - w, 1.0f - w, w, w));
    const __m128 sums = _mm_add_ps(products, _mm_movehl_ps(products, products));
    _mm_storel_pi(reinterpret_cast<__m64*>(o), _mm_mul_ps(sums, _mm_set1_ps(kScale<int16_t>)));
}
#endif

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
        // The plain run: while the partner is the next frame and the step stays short of the
        // limit, that is while p < min((limit - 1) << 14, (limit << 14) - step).
        const uint64_t stepEnd = limit << 14;
        const uint64_t end = std::min((limit - 1) << 14, stepEnd > step ? stepEnd - step : 0);
        const uint64_t left = static_cast<uint64_t>(frames - t);
        const uint64_t run = p >= end ? 0 : step == 0 ? left : std::min(left, (end - p + step - 1) / step);
        float* o = out + static_cast<ptrdiff_t>(t) * C;
        for (uint64_t k = 0; k < run; ++k, p += step, o += C) {
            const uint64_t i = (p >> 14) * C;
            const float w = static_cast<float>(p & 0x3FFF) * kFraction;
            BlendNext<T, C>(o, data, i, w);
        }
        t += static_cast<int32_t>(run);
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
            if (next) {
                partnerBuffer = next;
                partner = 0;
            } else {
                partner = cur;
            }
        }
        const float w = static_cast<float>(phi) * kFraction;
        for (int c = 0; c < C; ++c)
            out[t * C + c] = Blend<T>(data, cur * C + c, partnerBuffer->samples, partner * C + c, w);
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
