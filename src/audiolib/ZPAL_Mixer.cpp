// The block mixer, the per-source 3D gains and pitch factor, and the source advance.
#include "audiolib/ZPAL_Mixer.h"
#include "audiolib/ZPALBusList.h"
#include "audiolib/ZPAL_Device.h"
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>

namespace {

constexpr float kPi = 3.1415927f;
// Smallest gain change per frame that MixChannels treats as a ramp. A slower change is mixed as a
// constant gain at the target value.
constexpr float kEpsilon = 1.1920929e-7f;
constexpr uint32_t kMaxStep = 1u << 30; // 65536 frames per output frame

// Clock time at the end of the last mix, 0 before it. ZPAL_MixData measures source start times
// against it, and it is atomic because the getter reads it without a lock.
std::atomic<int64_t> g_LastMixTime{0};
std::atomic<int64_t> g_NextDueTime{0};
double g_CarriedFraction = 0.0; // only the output thread's catch-up reads and writes it

// The debug record of the blocks mixed since the last advance.
std::mutex g_RecordLock;
// The record array, its counters and the block copy below are shared under g_RecordLock.
// ZPAL_AdvanceSources sets the count to 0 but keeps the array, so later blocks reuse the memory.
ZPALMixRecord* g_Records = nullptr;
int32_t g_RecordCount = 0;
int32_t g_RecordCapacity = 0;
// Highest count reached so far; clearing the records leaves it as it is.
int32_t g_RecordMax = 0;
// A copy of the last block's samples: the block itself belongs to the device and is gone once the
// device has taken it. It is never destroyed: a process that ends without stopping the device (the
// X library ends it at an error of a window destroyed from outside) runs the static destructors
// while the output thread still mixes into it.
std::vector<uint8_t>& g_LastBlock = *new std::vector<uint8_t>;
int32_t g_LastChannels = 0, g_LastBytesPerSample = 0;

// Saves the samples before the record, so a failed growth of the array still leaves the newest
// block for ZPAL_CopyLastMix. The block must already be converted, because its bytes are read from
// record.out here.
void AppendRecord(const ZPALMixRecord& record) {
    std::lock_guard<std::mutex> lock(g_RecordLock);
    // Negative values are raised to 0 before the cast, as a negative number cast to size_t would
    // become a huge length.
    const size_t bytes = static_cast<size_t>(std::max(record.frames, 0)) *
                         static_cast<size_t>(std::max(record.channels, 0)) *
                         static_cast<size_t>(std::max(record.bytesPerSample, 0));
    if (record.out && bytes > 0) {
        g_LastBlock.assign(static_cast<const uint8_t*>(record.out),
                           static_cast<const uint8_t*>(record.out) + bytes);
        g_LastChannels = record.channels;
        g_LastBytesPerSample = record.bytesPerSample;
    }
    if (g_RecordCount == g_RecordCapacity) {
        // Grows by half, with a floor of 2 because half of 0 or 1 adds nothing: the capacity goes
        // 0, 2, 3, 4, 6, 9.
        const int32_t capacity = std::max(2, g_RecordCapacity + g_RecordCapacity / 2);
        auto* grown =
            static_cast<ZPALMixRecord*>(ZPAL_Alloc(sizeof(ZPALMixRecord) * static_cast<size_t>(capacity)));
        // Without memory this record is dropped and the old array stays valid.
        if (!grown) return;
        if (g_Records) memcpy(grown, g_Records, sizeof(ZPALMixRecord) * static_cast<size_t>(g_RecordCount));
        ZPAL_Free(g_Records);
        g_Records = grown;
        g_RecordCapacity = capacity;
    }
    g_Records[g_RecordCount++] = record;
    g_RecordMax = std::max(g_RecordMax, g_RecordCount);
}

struct Vec3 {
    float x = 0, y = 0, z = 0;
};
Vec3 V(const float* v) {
    return {v[0], v[1], v[2]};
}
float Dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3 Cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Length(Vec3 a) {
    return std::sqrt(Dot(a, a));
}
Vec3 Normalised(Vec3 a) { // a zero vector stays zero
    const float l = Length(a);
    return l > 0.0f ? Vec3{a.x / l, a.y / l, a.z / l} : a;
}

// Distance gain by the source's model. The clamped and scaled models use dc, the distance held
// between ref and max. Unusable parameters, such as a zero ref in the inverse and exponent forms,
// give 1 instead of a division by zero.
float Attenuation(const ZPALSource* s, float d) {
    const float ref = s->referenceDistance, max = s->maxDistance, rolloff = s->rolloffFactor;
    const float dc = std::min(max, std::max(ref, d));
    // With max below ref the clamp range is empty, so the clamped models return full gain.
    const bool clampedOff = max < ref;
    // With ref 1 and rolloff 1, a distance of 4 gives 1 / (1 + 3) = 0.25.
    auto inverse = [&](float dist) {
        const float denominator = ref + rolloff * (dist - ref);
        return ref > 0.0f && denominator > 0.0f ? ref / denominator : 1.0f;
    };
    // With ref 1, max 11 and rolloff 1, a distance of 6 gives 1 - 5 / 10 = 0.5. Distances beyond
    // max count as max, so the gain stops falling there.
    auto linear = [&](float dist) {
        return max != ref ? 1.0f - rolloff * (std::min(dist, max) - ref) / (max - ref) : 1.0f;
    };
    auto exponent = [&](float dist) {
        return dist > 0.0f && ref > 0.0f ? std::pow(dist / ref, -rolloff) : 1.0f;
    };
    // Extra fade of the scaled models: 1 at ref and 0 at max, so the source is silent at max
    // instead of holding a residual gain. The callers check ref < max and ref > 0 first, which
    // keeps both divisors above zero.
    auto scale = [&] { return std::pow((max - dc) / (max - ref), dc / max); };
    switch (s->distanceModel) {
    case AL_INVERSE_DISTANCE:
        return inverse(d);
    case AL_INVERSE_DISTANCE_CLAMPED:
        return clampedOff ? 1.0f : inverse(dc);
    case AL_LINEAR_DISTANCE:
        return linear(d);
    case AL_LINEAR_DISTANCE_CLAMPED:
        return clampedOff ? 1.0f : linear(dc);
    case AL_EXPONENT_DISTANCE:
        return exponent(d);
    case AL_EXPONENT_DISTANCE_CLAMPED:
        return clampedOff ? 1.0f : exponent(dc);
    case ZPAL_INVERSE_DISTANCE_SCALED: {
        const float denominator = ref + rolloff * (dc - ref);
        return ref < max && ref > 0.0f && denominator > 0.0f ? scale() * ref / denominator : 1.0f;
    }
    case ZPAL_EXPONENT_DISTANCE_SCALED:
        return ref < max && ref > 0.0f ? scale() * std::pow(dc / ref, -rolloff) : 1.0f;
    default:
        return 1.0f;
    }
}

// Gain from the angle between the source's direction and the line to the listener. Both vectors
// must be normalised or zero; a zero vector gives cosine 0 and so 90 degrees. With inner 60, outer
// 120 and outer gain 0.2, an angle of 90 gives 1 + 0.5 * (0.2 - 1) = 0.6.
float ConeGain(const ZPALSource* s, Vec3 direction, Vec3 toListener) {
    // Rounding can push the dot product of two unit vectors just past 1, where acos would return
    // NaN.
    const float cosine = std::clamp(Dot(direction, toListener), -1.0f, 1.0f);
    const float theta = std::acos(cosine) * 180.0f / kPi;
    const float inner = s->coneInnerAngle, outer = s->coneOuterAngle;
    if (theta < inner) return 1.0f;
    if (theta <= outer)
        return outer > inner ? 1.0f + (theta - inner) / (outer - inner) * (s->coneOuterGain - 1.0f) : 1.0f;
    return s->coneOuterGain;
}

// The steady part of a block, frame by frame: every output channel takes its source channels in
// order (the same sums as channel by channel). A gain that is off counts as 0, which leaves the
// sum as it is for every finite sample.
template <int C, int D>
void MixSteady(const float* in, float* bus, int32_t from, int32_t n, const float (&gain)[2][8]) {
    // When from equals n, which happens if a ramp filled the block, nothing is added here.
    for (int32_t t = from; t < n; ++t) {
        const float* x = in + static_cast<ptrdiff_t>(t) * C;
        float* b = bus + static_cast<ptrdiff_t>(t) * D;
        for (int k = 0; k < D; ++k) {
            float v = b[k];
            for (int j = 0; j < C; ++j)
                v += gain[j][k] * x[j];
            b[k] = v;
        }
    }
}

// Turns the run-time channel count into a template argument, so the inner loops of MixSteady have
// fixed lengths.
template <int C>
void MixSteadyFor(int32_t D, const float* in, float* bus, int32_t from, int32_t n,
                  const float (&gain)[2][8]) {
    switch (D) {
    case 1:
        return MixSteady<C, 1>(in, bus, from, n, gain);
    case 2:
        return MixSteady<C, 2>(in, bus, from, n, gain);
    case 4:
        return MixSteady<C, 4>(in, bus, from, n, gain);
    case 6:
        return MixSteady<C, 6>(in, bus, from, n, gain);
    case 7:
        return MixSteady<C, 7>(in, bus, from, n, gain);
    default:
        return MixSteady<C, 8>(in, bus, from, n, gain);
    }
}

// Adds n frames of source channel data (C channels, 1 or 2) into the bus (D channels, up to 8),
// ramping each output channel's gain from start to target over the first r frames.
void MixChannels(const float* in, int32_t C, float* bus, int32_t D, int32_t n, const float* matrix,
                 const float* start, const float* target, int32_t r) {
    // Indexed by source channel, then output channel: gain at frame 0, change per frame, and gain
    // once the ramp has run.
    float from[2][8], step[2][8], reached[2][8];
    bool ramps[2][8], on[2][8];
    bool anyRamp = false;
    // n can be smaller than r when the source ran out of data; the ramp then stops early but keeps
    // its slope.
    const int32_t ramp = std::min(r, n);
    for (int32_t j = 0; j < C; ++j) {
        for (int32_t k = 0; k < D; ++k) {
            const float m = matrix[j * D + k];
            const float a = m * start[k], z = m * target[k];
            from[j][k] = a;
            // r is 0 for a source that has just started, so it takes its target gain from the
            // first frame. With start 0, target 1 and r 4 the step is 0.25 and the frames get 0,
            // 0.25, 0.5 and 0.75.
            step[j][k] = r > 0 ? (z - a) / static_cast<float>(r) : 0.0f;
            ramps[j][k] = std::fabs(step[j][k]) > kEpsilon;
            // A full ramp takes the exact target instead of the summed steps, which avoids
            // rounding drift.
            reached[j][k] = !ramps[j][k] || ramp == r ? z : a + static_cast<float>(ramp) * step[j][k];
            // Gains of 0.001 (-60 dB) or less are skipped as inaudible, unless they are ramping.
            on[j][k] = std::fabs(reached[j][k]) > 0.001f;
            anyRamp = anyRamp || ramps[j][k];
        }
    }
    // While some gain ramps, channel by channel over the ramp's frames.
    const int32_t steadyFrom = anyRamp ? ramp : 0;
    // Pairs that don't ramp must be mixed here as well, because the steady part starts after the
    // ramp for the whole block.
    for (int32_t j = 0; j < C && anyRamp; ++j) {
        for (int32_t k = 0; k < D; ++k) {
            if (ramps[j][k]) {
                for (int32_t t = 0; t < ramp; ++t)
                    bus[t * D + k] += (from[j][k] + static_cast<float>(t) * step[j][k]) * in[t * C + j];
            } else if (on[j][k]) {
                for (int32_t t = 0; t < ramp; ++t)
                    bus[t * D + k] += reached[j][k] * in[t * C + j];
            }
        }
    }
    float steady[2][8] = {};
    bool anyOn = false;
    for (int32_t j = 0; j < C; ++j) {
        for (int32_t k = 0; k < D; ++k) {
            steady[j][k] = on[j][k] ? reached[j][k] : 0.0f;
            anyOn = anyOn || on[j][k];
        }
    }
    if (!anyOn) return;
    if (C == 1)
        MixSteadyFor<1>(D, in, bus, steadyFrom, n, steady);
    else
        MixSteadyFor<2>(D, in, bus, steadyFrom, n, steady);
}

// Turns the float mix into the device's format. Four-byte samples are floats and are copied
// unclamped; sizes other than 2 and 4 leave out untouched.
void ConvertBlock(const float* in, void* out, int32_t bytesPerSample, size_t count) {
    if (bytesPerSample == 4) {
        memcpy(out, in, count * sizeof(float));
    } else if (bytesPerSample == 2) {
        auto* o = static_cast<int16_t*>(out);
        for (size_t i = 0; i < count; ++i) {
            const float v = in[i] * 32768.0f;
            // The limits are tested before the cast, because casting an out-of-range float to
            // int16_t is undefined: 1.0 becomes 32768 and is held at 32767, while 0.5 becomes
            // 16384. NaN fails both limits and v == v, and is written as 0.
            o[i] = v >= 32767.0f    ? int16_t{32767}
                   : v <= -32768.0f ? int16_t{-32768}
                   : v == v         ? static_cast<int16_t>(v)
                                    : int16_t{0};
        }
    }
}

} // namespace

int64_t ZPAL_GetLastMixTime() {
    return g_LastMixTime.load();
}
void ZPAL_SetLastMixTime(int64_t nanos) {
    g_LastMixTime.store(nanos);
}
int64_t ZPAL_GetNextDueTime() {
    return g_NextDueTime.load();
}
double ZPAL_GetCarriedFraction() {
    return g_CarriedFraction;
}
void ZPAL_SetCarriedFraction(double fraction) {
    g_CarriedFraction = fraction;
}

// Returns the full count even when fewer records fit: with 5 records and capacity 3 it copies 3
// and returns 5. A null out just asks for the count.
int32_t ZPAL_GetMixRecords(ZPALMixRecord* out, int32_t capacity, int32_t* largestCount) {
    std::lock_guard<std::mutex> lock(g_RecordLock);
    const int32_t n = std::min(std::max(capacity, 0), g_RecordCount);
    if (out && n > 0) memcpy(out, g_Records, sizeof(ZPALMixRecord) * static_cast<size_t>(n));
    if (largestCount) *largestCount = g_RecordMax;
    return g_RecordCount;
}

// All three pointers must be valid; on false they are left unwritten.
bool ZPAL_CopyLastMix(std::vector<uint8_t>* bytes, int32_t* channels, int32_t* bytesPerSample) {
    std::lock_guard<std::mutex> lock(g_RecordLock);
    if (g_LastBlock.empty()) return false;
    *bytes = g_LastBlock;
    *channels = g_LastChannels;
    *bytesPerSample = g_LastBytesPerSample;
    return true;
}

// Mono goes to every speaker at 1, since the 3D gains do the placing. Stereo stays on its own
// side: on 6 channels the left channel gives 1 to front left and back left, 0.707 to the centre
// and 0 to the rest.
float ZPAL_SourceChannelGain(int32_t sourceChannels, int32_t j, int32_t D, int32_t speaker) {
    if (sourceChannels == 1) return 1.0f;
    if (sourceChannels != 2) return 0.0f;
    if (D == 1) return 0.70710677f;
    const bool left = j == 0;
    const int32_t front = left ? kSpeakerFrontLeft : kSpeakerFrontRight;
    const int32_t back = left ? kSpeakerBackLeft : kSpeakerBackRight;
    const int32_t side = left ? kSpeakerSideLeft : kSpeakerSideRight;
    if (D == 2) return speaker == front ? 1.0f : 0.0f;
    if (D != 4 && D != 6 && D != 7 && D != 8) return 0.0f;
    if (speaker == front || speaker == back) return 1.0f;
    if (D >= 6 && speaker == kSpeakerFrontCenter) return 0.70710677f;
    if (D == 7 && speaker == kSpeakerBackCenter) return 0.70710677f;
    if (D == 8 && speaker == side) return 0.5f;
    return 0.0f;
}

// Maps a direction to 512 rows by the ratio of its components, without trigonometry. The first
// quadrant gives 0 to 128, and the signs mirror it into the others: (1, 0) gives 0, (0, 1) 128,
// (-1, 0) 256 and (0, -1) 384.
int32_t ZPAL_PanningRow(float re, float im) {
    const float q = std::fabs(re) + std::fabs(im);
    int32_t n = 0;
    if (q > 0.0f) {
        const float f = 128.0f * std::fabs(im) / q + 0.5f;
        // An infinite component makes f NaN, which fails the range test and becomes row 0 instead
        // of a bad index.
        n = f >= 0.0f && f <= 129.0f ? static_cast<int32_t>(f) : 0;
    }
    if (re < 0.0f) n = 256 - n;
    if (im < 0.0f) n = 512 - n;
    // A direction a hair left of straight ahead gives 512 - 0, which must wrap to row 0.
    return n % 512;
}

uint32_t ZPAL_SourceStep(const ZPALSource* s, const ZPALBuffer* b, const ALCdevice_struct* d) {
    if (!b || d->frequency == 0) return 0;
    // A 22050 Hz buffer on a 44100 Hz device at pitch 1 gives 0.5 * 16384 = 8192.
    const double x = static_cast<double>(s->pitchFactor) * static_cast<double>(s->pitch) * b->frequency /
                     static_cast<double>(d->frequency) * 16384.0;
    // Written as a negated test so that NaN also gives 0, a source that stands still.
    if (!(x > 0.0)) return 0;
    return x >= kMaxStep ? kMaxStep : static_cast<uint32_t>(x);
}

// Moves the source into listener space, then derives volume, Doppler factor and speaker gains in
// that order. It reads the source and writes to out alone, so the caller decides when to store the
// result.
void ZPAL_SourceCompute3D(const ZPALSource* s, const ZPALContext* c, const ALCdevice_struct* d, float g,
                          ZPALMixParams* out, int32_t pan) {
    Vec3 position = V(s->position), velocity = V(s->velocity), direction = V(s->direction), listenerVelocity;
    // A head-relative source is already in listener space, and listenerVelocity then stays zero.
    if (!s->headRelative) {
        const Vec3 at = Normalised(V(c->listenerAt)), up = Normalised(V(c->listenerUp));
        const Vec3 right = Normalised(Cross(at, up));
        // Projects onto the listener's axes with forward along -z: for at (0, 0, -1) and up (0, 1,
        // 0), right is (1, 0, 0) and the vector is unchanged.
        auto turn = [&](Vec3 v) { return Vec3{Dot(right, v), Dot(up, v), -Dot(at, v)}; };
        const Vec3 p = {position.x - c->listenerPosition[0], position.y - c->listenerPosition[1],
                        position.z - c->listenerPosition[2]};
        position = turn(p);
        velocity = turn(velocity);
        direction = turn(direction);
        listenerVelocity = turn(V(c->listenerVelocity));
    }
    const Vec3 toListener = Normalised({-position.x, -position.y, -position.z});
    direction = Normalised(direction);
    const float distance = Length(position);

    const float attenuation = Attenuation(s, distance);
    const float cone = ConeGain(s, direction, toListener);
    // The minimum is applied after the maximum, so it wins if the two cross. Listener gain comes
    // last and is not bound by either.
    float v = std::min(s->maxGain, attenuation * g * cone);
    v = std::max(s->minGain, v) * c->listenerGain;

    *out = ZPALMixParams{};
    const int32_t channels = std::clamp(d->channelCount, 0, 9);
    // 2D sources get the same gain on all channels and no Doppler shift.
    if (s->is2D) {
        for (int32_t i = 0; i < channels; ++i)
            out->gains[i] = v;
        out->pitchFactor = 1.0f;
        return;
    }

    const float df = s->dopplerFactor * c->dopplerFactor;
    if (df == 0.0f) {
        out->pitchFactor = 1.0f;
    } else {
        const float sound = c->speedOfSound * c->dopplerVelocity;
        const float limit = sound / df;
        // Keeps speeds below the limit so the divisor stays positive: with sound 343 and df 1, a
        // source approaching at 400 counts as 342 and leaves a divisor of 1.
        auto bounded = [&](float speed) {
            if (speed >= limit) return limit - 1.0f;
            if (speed <= -limit) return 1.0f - limit;
            return speed;
        };
        const float vs = bounded(Dot(velocity, toListener));
        const float vl = bounded(Dot(listenerVelocity, toListener));
        out->pitchFactor = (sound - df * vl) / (sound - df * vs);
    }

    float x = position.x, z = position.z;
    // Inside the reference distance the vector is shorter than 1, so dir drops and the sound
    // spreads out. With ref 2 and a source 1 to the right, dir is 0.5, and on 4 channels ambient
    // is 0.5 / 2 = 0.25.
    const float scale = std::max(s->referenceDistance, distance);
    if (scale > 0.0f) {
        x *= 1.0f / scale;
        z *= 1.0f / scale;
    }
    const int32_t row = ZPAL_PanningRow(-z, x);
    const float dir = std::sqrt(x * x + z * z);
    const float ambient = channels > 0 ? (1.0f - dir) / std::sqrt(static_cast<float>(channels)) : 0.0f;
    for (int32_t i = 0; i < channels; ++i) {
        // The low-frequency speaker has no direction and takes the unpanned gain, as do all
        // speakers when pan is 0.
        const int32_t speaker = d->channelOrder[i];
        if (speaker == kSpeakerLowFrequency || !pan || speaker < 0 || speaker > 8)
            out->gains[i] = v;
        else
            out->gains[i] = (dir * d->panning[row][speaker] + ambient) * v;
    }
}

// Mixes under the bus lock, with the context lock nested inside while sources are read. Other code
// that needs both must take them in this order to avoid a deadlock. Play positions are left for
// ZPAL_AdvanceSources, which must follow with the same frame count.
void ZPAL_MixData(ALCdevice_struct* device, void* out, int32_t frames, int32_t pan) {
    ZPALContext* context = zpalcGetCurrentContext();
    if (!context || !device || frames <= 0) return;
    const int32_t D = std::clamp(ZPAL_FormatChannels(device->format), 1, 8);
    const int32_t S = ZPAL_FormatBytesPerSample(device->format);
    ZPALBusList* buses = ZPAL_GetBusList();
    if (buses) ZPAL_MutexLock(buses->GetLock());
    {
        ZPALLockGuard lock(&context->lock);
        // Counts first to size the array. The context lock is held through the second pass, so the
        // list can't change between them.
        int32_t count = 0, maxChannels = 1;
        for (ZPALSource* s = context->sourceHead; s; s = s->next)
            if (s->state == AL_PLAYING && s->current) ++count;
        auto** playing =
            count ? static_cast<ZPALSource**>(ZPAL_Alloc(sizeof(ZPALSource*) * static_cast<size_t>(count)))
                  : nullptr;
        // Without memory for the list the block holds no sources, but the buses still run.
        if (count && !playing) count = 0;
        int32_t n = 0;
        for (ZPALSource* s = context->sourceHead; s && n < count; s = s->next) {
            if (s->state != AL_PLAYING || !s->current) continue;
            playing[n++] = s;
            maxChannels = std::max(maxChannels, ZPAL_FormatChannels(s->current->format));
        }
        maxChannels = std::min(maxChannels, 8);
        if (buses) buses->PrepareBuffers(maxChannels, D, frames);
        const int64_t lastMix = g_LastMixTime.load();
        float matrix[8 * 8];
        for (int32_t i = 0; i < n; ++i) {
            ZPALSource* s = playing[i];
            const ZPALBuffer* b = s->current;
            // A source started during the last block begins where its start time falls in this one.
            int32_t offset = 0, m = frames;
            s->framesInBlock = 0;
            if (s->playPosition == 0 && lastMix >= 1) {
                // A start 5 ms after the last mix at 48000 Hz gives offset 240; in a block of
                // 1024, m is 784. framesInBlock passes that on, so the advance moves the source by
                // 784 frames too.
                const double o = static_cast<double>(s->startTime - lastMix) / 1e9 * device->frequency;
                if (o >= 1.0 && o < frames) {
                    offset = static_cast<int32_t>(o);
                    m = frames - offset;
                    s->framesInBlock = m;
                }
            }
            const bool started = s->justStarted;
            // A new source has no earlier gains, so previous is filled from the current state
            // instead of ramping from stale values.
            if (started) {
                s->currentGain = s->targetGain;
                ZPAL_SourceCompute3D(s, context, device, s->targetGain, &s->previous, pan);
                s->justStarted = false;
            }
            ZPALMixParams params;
            ZPAL_SourceCompute3D(s, context, device, s->targetGain, &params, pan);
            // Every playing source gets its pitch factor, heard or not, so that it keeps time.
            s->pitchFactor = params.pitchFactor;
            if (buses && (s->listenerMask & device->listenerMask) != 0) {
                ZPALBus* bus = s->bus ? s->bus : (s->bus = buses->GetMainBus());
                const int32_t C = ZPAL_FormatChannels(b->format);
                const int32_t bytes = ZPAL_FormatBytesPerSample(b->format);
                if (ZPALFetcher fetch = ZPAL_PickFetcher(C, bytes)) {
                    float* scratch = buses->GetScratch().Data();
                    // The step uses the pitch factor stored just above, and ZPAL_AdvanceSources
                    // computes it again from the same field. Changing that order would read frames
                    // at one rate and advance at another.
                    const int32_t produced = fetch(scratch, m, b, s, ZPAL_SourceStep(s, b, device));
                    for (int32_t j = 0; j < C; ++j)
                        for (int32_t k = 0; k < D; ++k)
                            matrix[j * D + k] = ZPAL_SourceChannelGain(C, j, D, device->channelOrder[k]);
                    // Without panning, start and target gains are equal, so no ramp runs.
                    const float* startGains = pan ? s->previous.gains : params.gains;
                    MixChannels(scratch, C, bus->GetBuffer().Data() + static_cast<size_t>(offset) * D, D,
                                std::min(m, produced), matrix, startGains, params.gains, started ? 0 : m);
                } else {
                    ZPAL_Printf("no mixing function for %d source channels %d source bytes\n", C, bytes);
                }
            }
            // Stored even for a source this device doesn't hear, so a later ramp starts from the
            // latest gains.
            s->previous = params;
            s->currentGain = s->targetGain;
        }
        ZPAL_Free(playing);
    }
    const size_t samples = static_cast<size_t>(D) * static_cast<size_t>(frames);
    if (buses) {
        AudioBuffer& mix = buses->GetScratch();
        // The source loop is done with the scratch buffer, so it now holds the sum of the buses.
        mix.Resize(D, frames);
        buses->MixBuses(mix.Data(), D, frames);
        ConvertBlock(mix.Data(), out, S, samples);
        AppendRecord({out, frames, D, S});
    } else if (out && (S == 2 || S == 4)) {
        memset(out, 0, samples * static_cast<size_t>(S)); // no buses: silence, but time goes on
    }
    const int64_t now = ZPAL_NowNanos();
    g_LastMixTime.store(now);
    g_NextDueTime.store(now +
                        static_cast<int64_t>(frames / std::max<uint32_t>(device->frequency, 1)) * 1000000000);
    if (buses) ZPAL_MutexUnlock(buses->GetLock());
}

// Uses framesInBlock and pitchFactor as ZPAL_MixData left them, so it must run after the mix and
// not before.
void ZPAL_AdvanceSources(ALCdevice_struct* device, int32_t frames) {
    ZPALContext* context = zpalcGetCurrentContext();
    if (!context || !device || frames <= 0) return;
    std::vector<int32_t> ended;
    {
        ZPALLockGuard lock(&context->lock);
        for (ZPALSource* s = context->sourceHead; s; s = s->next) {
            if (s->state != AL_PLAYING || !s->current) continue;
            const uint64_t n = s->framesInBlock > 0 ? static_cast<uint64_t>(s->framesInBlock)
                                                    : static_cast<uint64_t>(frames);
            // Position is 14-bit fixed point: at step 8192, 1025 frames give 512 whole frames and
            // a fraction of 8192, which the next block adds back. 64 bits are needed because the
            // largest step times 1024 frames is 2^40.
            const uint64_t t = n * ZPAL_SourceStep(s, s->current, device) + s->positionFraction;
            const uint64_t advance = t >> 14;
            uint64_t position = s->playPosition + advance;
            s->positionFraction = static_cast<uint32_t>(t & 0x3FFF);
            const ZPALBuffer* b = s->current;
            int32_t finished = 0;
            // May change both b and position, to loop back or to move on to a queued buffer.
            const bool goesOn =
                ZPAL_ResolvePosition(s, b, position, static_cast<int64_t>(s->playPosition), &finished);
            s->buffersProcessed += finished;
            if (goesOn) {
                s->current = const_cast<ZPALBuffer*>(b);
                s->playPosition = static_cast<uint32_t>(position);
                continue;
            }
            s->state = AL_STOPPED;
            s->playPosition = 0;
            s->positionFraction = 0;
            if (s->queueHead) s->current = nullptr; // a queued source ends with every buffer played
            // Names are collected under the lock and reported after it is released, so the report
            // runs without holding the context.
            ended.push_back(s->name);
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_RecordLock);
        g_RecordCount = 0;
    }
    ZPAL_ReportEnded(ended);
}
