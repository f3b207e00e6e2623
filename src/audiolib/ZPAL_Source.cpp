// Sources: names, parameters, play state and buffer queues. Every entry point takes the current
// context's lock; names that no source has are ignored by the setters and reported by the getters.
#include "audiolib/ZPAL_Context.h"
#include <cmath>
#include <new>

namespace {

// Runs f(context, source) under the context's lock when the name is a source's.
template <class F> void WithSource(int32_t name, F f) {
    // With no current context the call does nothing and sets no error.
    ZPALContext* c = zpalcGetCurrentContext();
    if (!c) return;
    // The lock is held until f returns, so finding the source and changing it are one step to
    // other threads.
    ZPALLockGuard lock(&c->lock);
    if (ZPALSource* s = ZPAL_FindSource(c, name)) f(c, s);
}

bool InRange(float v, float lo, float hi) {
    return v >= lo && v <= hi;
} // NaN fails

// Whole frames of a non-negative amount, limited to the buffer's frame count.
uint32_t FramesWithin(double frames, uint32_t frameCount) {
    // Written as a negated test so that NaN also gives 0 and never reaches the cast.
    if (!(frames >= 0.0)) return 0;
    // The limit is checked in double before the cast, which is undefined for values out of range.
    // With 50000 frames, 66150.0 gives 50000, the position just past the last frame.
    return frames >= static_cast<double>(frameCount) ? frameCount : static_cast<uint32_t>(frames);
}

// Truncation toward zero that saturates instead of overflowing.
int32_t TruncateToInt(double v) {
    if (!(v == v)) return 0;
    // Both limits are exact in a double. 3e9 gives 2147483647, and -2.9 gives -2.
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Whole part of v as an unsigned word where negative values and NaN wrap to the largest word, as
// an unsigned comparison sees them.
uint32_t WholeUnsigned(double v) {
    // Any negative value counts, even -0.5, which plain truncation would have made 0. zpalSourced
    // then clamps the huge result.
    if (!(v >= 0.0) || v >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

// Wipes every field except the name, the next link included, so a caller taking a source off the
// free list must read that link first.
void ResetToDefaults(ZPALSource* s) {
    const int32_t name = s->name;
    *s = ZPALSource{};
    s->name = name;
}

// The first buffer of the queue that was not played yet (the queue head when none was).
ZPALBuffer* FirstUnprocessed(ZPALSource* s) {
    // With A, B, C queued and two processed this gives C; with all three processed it gives null.
    ZPALBuffer* b = s->queueHead;
    for (int32_t i = 0; b && i < s->buffersProcessed; ++i)
        b = b->queueNext;
    return b;
}

// Which getters answer a key.
constexpr int kFloatGetter = 1, kIntegerGetter = 2, kBothGetters = 3;

// The value of a getter key (integers and floats both exact in a double), and the getters that
// answer it; 0 for a key neither takes.
int SourceKey(const ZPALSource* s, uint32_t key, double* v) {
    const bool live = s->state == AL_PLAYING || s->state == AL_PAUSED;
    switch (key) {
    case AL_SOURCE_RELATIVE:
        *v = s->headRelative;
        return kIntegerGetter;
    case AL_CONE_INNER_ANGLE:
        *v = s->coneInnerAngle;
        return kBothGetters;
    case AL_CONE_OUTER_ANGLE:
        *v = s->coneOuterAngle;
        return kBothGetters;
    case AL_PITCH:
        *v = s->pitch;
        return kFloatGetter;
    case AL_LOOPING:
        *v = s->looping;
        return kIntegerGetter;
    case AL_BUFFER:
        *v = s->current ? 1 : 0;
        return kIntegerGetter; // whether, not which
    // zpalSourcef writes targetGain and this reads currentGain, so a read right after a set need
    // not return the value just set.
    case AL_GAIN:
        *v = s->currentGain;
        return kFloatGetter;
    case AL_MIN_GAIN:
        *v = s->minGain;
        return kFloatGetter;
    case AL_MAX_GAIN:
        *v = s->maxGain;
        return kFloatGetter;
    case AL_SOURCE_STATE:
        *v = s->state;
        return kIntegerGetter;
    case AL_BUFFERS_QUEUED:
        *v = s->buffersQueued;
        return kIntegerGetter;
    case AL_BUFFERS_PROCESSED:
        *v = s->buffersProcessed;
        return kIntegerGetter;
    case AL_REFERENCE_DISTANCE:
        *v = s->referenceDistance;
        return kBothGetters;
    case AL_ROLLOFF_FACTOR:
        *v = s->rolloffFactor;
        return kBothGetters;
    case AL_MAX_DISTANCE:
        *v = s->maxDistance;
        return kBothGetters;
    case AL_CONE_OUTER_GAIN:
        *v = s->coneOuterGain;
        return kFloatGetter;
    // The function makes its own check of the play state, so live is not needed here.
    case AL_SEC_OFFSET:
        *v = ZPAL_SourceGetSecOffset(s);
        return kBothGetters;
    // An initial or stopped source reports 0 even when playPosition holds something else.
    case AL_SAMPLE_OFFSET:
        *v = live ? s->playPosition : 0;
        return kBothGetters;
    case AL_BYTE_OFFSET:
        *v = 0;
        return kBothGetters;
    case AL_SOURCE_TYPE:
        *v = s->sourceType;
        return kIntegerGetter;
    case AL_DOPPLER_FACTOR:
        *v = s->dopplerFactor;
        return kBothGetters;
    case AL_DISTANCE_MODEL:
        *v = s->distanceModel;
        return kIntegerGetter;
    default:
        // 0 has neither getter's bit, so both getters end in AL_INVALID_ENUM.
        return 0;
    }
}

} // namespace

void zpalGenSources(int32_t count, int32_t* names) {
    ZPAL_GenNames(count, names, [](ZPALContext* c) {
        // Deleted sources are reused first, together with their old names. A name kept after its
        // deletion can therefore come to mean a newer source.
        ZPALSource* s = c->freeSources;
        if (s) {
            // Must come before the reset, which clears next and would lose the rest of the free
            // list.
            c->freeSources = s->next;
            ResetToDefaults(s);
        } else {
            void* memory = ZPAL_Alloc(sizeof(ZPALSource));
            // nextSourceName has not moved yet, so a failed allocation uses up no name.
            if (!memory) return 0;
            s = new (memory) ZPALSource;
            s->name = c->nextSourceName++;
        }
        // The name is the index itself, so name 5 needs a table of at least six slots.
        if (c->sourcesByName.size() <= static_cast<size_t>(s->name)) c->sourcesByName.resize(s->name + 1u);
        c->sourcesByName[static_cast<size_t>(s->name)] = s;
        ZPALSourceList::Append(c->sourceHead, c->sourceTail, s);
        return s->name;
    });
}

void zpalDeleteSources(int32_t count, const int32_t* names) {
    ZPALContext* c = zpalcGetCurrentContext();
    if (!c || count <= 0 || !names) return;
    // One lock covers the whole array, so other holders of the lock see the batch deleted at once.
    ZPALLockGuard lock(&c->lock);
    for (int32_t i = 0; i < count; ++i) {
        ZPALSource* s = ZPAL_FindSource(c, names[i]);
        if (!s) continue;
        // Leaves the live list first, because next is overwritten below with the free-list link.
        ZPALSourceList::Unlink(c->sourceHead, c->sourceTail, s);
        // Its buffers may be queued elsewhere later; a deleted source holds none.
        ZPAL_ReleaseQueue(s);
        // Cleared separately from the queue because AL_BUFFER can attach a buffer that was never
        // queued.
        s->current = nullptr;
        s->bus = nullptr;
        // The name stays in the source while its slot is emptied; zpalGenSources fills the same
        // slot again on reuse. The other fields are reset only then.
        c->sourcesByName[static_cast<size_t>(s->name)] = nullptr;
        s->next = c->freeSources;
        c->freeSources = s;
    }
}

void zpalSourcef(int32_t name, uint32_t key, float v) {
    WithSource(name, [&](ZPALContext*, ZPALSource* s) {
        // Stores v only when it is valid; a refused value leaves the field as it was and sets
        // AL_INVALID_VALUE.
        auto set = [&](float& field, bool ok) {
            if (ok)
                field = v;
            else
                ZPAL_SetError(AL_INVALID_VALUE);
        };
        // Also false for NaN, so the keys that test it refuse NaN.
        const bool nonNegative = v >= 0.0f;
        switch (key) {
        case AL_CONE_INNER_ANGLE:
            return set(s->coneInnerAngle, InRange(v, 0, 360));
        case AL_CONE_OUTER_ANGLE:
            return set(s->coneOuterAngle, InRange(v, 0, 360));
        case AL_PITCH:
            // Pitch 0 is accepted but stored as 0.001, so this setter never stores a zero pitch.
            if (nonNegative)
                s->pitch = v < 0.001f ? 0.001f : v;
            else
                ZPAL_SetError(AL_INVALID_VALUE);
            return;
        case AL_GAIN:
            return set(s->targetGain, nonNegative);
        case AL_MIN_GAIN:
            return set(s->minGain, InRange(v, 0, 1));
        case AL_MAX_GAIN:
            return set(s->maxGain, InRange(v, 0, 1));
        case AL_REFERENCE_DISTANCE:
            return set(s->referenceDistance, nonNegative);
        case AL_ROLLOFF_FACTOR:
            return set(s->rolloffFactor, nonNegative);
        case AL_CONE_OUTER_GAIN:
            return set(s->coneOuterGain, InRange(v, 0, 1));
        case AL_MAX_DISTANCE:
            return set(s->maxDistance, nonNegative);
        case AL_DOPPLER_FACTOR:
            return set(s->dopplerFactor, InRange(v, 0, 1));
        case AL_SEC_OFFSET:
        case AL_SAMPLE_OFFSET:
        case AL_BYTE_OFFSET:
            if (!nonNegative) {
                ZPAL_SetError(AL_INVALID_VALUE);
                return;
            }
            // Without a current buffer there is nothing to seek in, and a byte offset is only
            // checked, never stored. Neither case is an error.
            if (!s->current || key == AL_BYTE_OFFSET) return;
            // Seconds become frames through the buffer's own rate: 0.5 at 48000 Hz is frame 24000.
            // A position past the end stops at frameCount.
            s->playPosition =
                FramesWithin(key == AL_SEC_OFFSET ? static_cast<double>(v) * s->current->frequency
                                                  : static_cast<double>(v),
                             s->current->frameCount);
            return;
        default:
            ZPAL_SetError(AL_INVALID_ENUM);
        }
    });
}

void zpalSource3f(int32_t name, uint32_t key, float x, float y, float z) {
    WithSource(name, [&](ZPALContext*, ZPALSource* s) {
        // Any other key passes null, which leaves the unknown key to ZPAL_StoreVector.
        ZPAL_StoreVector(key == AL_POSITION    ? s->position
                         : key == AL_DIRECTION ? s->direction
                         : key == AL_VELOCITY  ? s->velocity
                                               : nullptr,
                         x, y, z);
    });
}

void zpalSourcei(int32_t name, uint32_t key, int32_t v) {
    WithSource(name, [&](ZPALContext* c, ZPALSource* s) {
        switch (key) {
        case AL_SOURCE_RELATIVE:
        case AL_LOOPING:
            // Strictly 0 or 1 here, whereas ZPAL_SOURCE_2D below takes any nonzero value as true.
            if (v != 0 && v != 1)
                ZPAL_SetError(AL_INVALID_VALUE);
            else
                (key == AL_LOOPING ? s->looping : s->headRelative) = v != 0;
            return;
        case AL_BUFFER:
            // A playing or paused source keeps its buffer; it has to be stopped before another can
            // be attached.
            if (s->state != AL_INITIAL && s->state != AL_STOPPED) {
                ZPAL_SetError(AL_INVALID_VALUE);
                return;
            }
            s->current = v ? ZPAL_FindBuffer(c, v) : nullptr;
            // The old position belongs to the old buffer and could lie past the end of a shorter
            // one.
            s->playPosition = 0;
            s->positionFraction = 0;
            // With the count back at 0, the next zpalSourceQueueBuffers starts from the queue head
            // instead of skipping buffers played earlier.
            if (!s->current) s->buffersProcessed = 0;
            return;
        case AL_DISTANCE_MODEL:
            s->distanceModel = static_cast<uint32_t>(v);
            return;
        case ZPAL_SOURCE_2D:
            s->is2D = v != 0;
            return;
        default:
            ZPAL_SetError(AL_INVALID_ENUM);
        }
    });
}

// Sets a loop point, given in seconds, on the current buffer and not on the source, so sources
// sharing the buffer share its loop. Each point is clamped against the other stored one, so order
// matters: to move a loop from frames 100-200 to 300-400, set the end first, since a start set
// first would stop at 199.
void zpalSourced(int32_t name, uint32_t key, double t) {
    WithSource(name, [&](ZPALContext*, ZPALSource* s) {
        if (key != ZPAL_LOOP_START && key != ZPAL_LOOP_END) {
            ZPAL_SetError(AL_INVALID_ENUM);
            return;
        }
        ZPALBuffer* b = s->current;
        if (!b) return;
        const uint32_t n = b->frameCount;
        const double frames = static_cast<double>(b->frequency) * t;
        if (key == ZPAL_LOOP_START) {
            // A loopEnd of 0 means none was set, and the whole buffer is the limit.
            const uint32_t limit = b->loopEnd ? b->loopEnd : n;
            const uint32_t upper = limit > 0 ? limit - 1 : 0;
            const uint32_t start = WholeUnsigned(frames);
            // Keeps at least one frame in the loop: with a loopEnd of 1500, a start of 2000
            // becomes 1499, and so does a negative one.
            b->loopStart = start < upper ? start : upper;
        } else {
            uint32_t e = frames >= 0.0 ? WholeUnsigned(frames) : 0; // a negative end means the whole buffer
            // Times shorter than one frame truncate to 0 and mean the whole buffer too.
            if (e == 0) e = n;
            // The end lies at least one frame past the start and never past the buffer. With 1000
            // frames and a loopStart of 400, an end of 300 becomes 401 and one of 5000 becomes
            // 1000.
            uint32_t lower = b->loopStart + 1 < n ? b->loopStart + 1 : n;
            uint32_t end = e > lower ? e : lower;
            b->loopEnd = end < n ? end : n;
        }
    });
}

void zpalGetSourcef(int32_t name, uint32_t key, float* out) {
    ZPAL_GetNamed(out, ZPAL_FindSource, name, [&](ZPALSource* s) {
        double v = 0;
        // A key that only the integer getter answers is an error here, and *out is not written.
        if (SourceKey(s, key, &v) & kFloatGetter)
            *out = static_cast<float>(v);
        else
            ZPAL_SetError(AL_INVALID_ENUM);
    });
}

void zpalGetSourcei(int32_t name, uint32_t key, int32_t* out) {
    ZPAL_GetNamed(out, ZPAL_FindSource, name, [&](ZPALSource* s) {
        double v = 0;
        if (SourceKey(s, key, &v) & kIntegerGetter)
            *out = TruncateToInt(v);
        else
            ZPAL_SetError(AL_INVALID_ENUM);
    });
}

namespace {
// Leaves the current buffer and playPosition alone, so playing after a pause carries on from the
// same frame.
void PlaySourceTo(ZPALSource* s, uint32_t listenerMask) {
    s->state = AL_PLAYING;
    s->listenerMask = listenerMask;
    s->startTime = ZPAL_GetFrameTime();
    s->justStarted = true;
    s->framesInBlock = 0;
}
} // namespace

void zpalSourcePlay(int32_t name) {
    // The pending mask is read at this moment; a later ZPAL_SetPlayListenerMask does not reach a
    // source already started.
    WithSource(name, [](ZPALContext* c, ZPALSource* s) { PlaySourceTo(s, c->pendingListenerMask); });
}

void ZPAL_SourcePlayTo(int32_t name, uint32_t mask) {
    WithSource(name, [mask](ZPALContext*, ZPALSource* s) { PlaySourceTo(s, mask); });
}

void zpalSourcePause(int32_t name) {
    WithSource(name, [](ZPALContext*, ZPALSource* s) { s->state = AL_PAUSED; });
}

void zpalSourceStop(int32_t name) {
    WithSource(name, [](ZPALContext*, ZPALSource* s) {
        s->state = AL_STOPPED;
        // Counts the whole queue as played, so that zpalSourceUnqueueBuffers can take back every
        // buffer.
        s->buffersProcessed = s->buffersQueued;
    });
}

void zpalSourceQueueBuffers(int32_t name, int32_t count, const int32_t* buffers) {
    if (count > 0 && !buffers) {
        ZPAL_SetError(AL_INVALID_VALUE);
        return;
    }
    WithSource(name, [&](ZPALContext* c, ZPALSource* s) {
        for (int32_t i = 0; i < count; ++i) {
            ZPALBuffer* b = buffers[i] ? ZPAL_FindBuffer(c, buffers[i]) : nullptr;
            // Zero and unknown names are skipped without an error, and the rest of the array is
            // still queued.
            if (!b) continue;
            if (b->queueOwner) { // its links hold its place in one queue only
                ZPAL_SetError(AL_INVALID_VALUE);
                continue;
            }
            b->queueOwner = s;
            ZPALQueue::Append(s->queueHead, s->queueTail, b);
            s->buffersQueued++;
        }
        // A source that already has a buffer keeps it. Otherwise played entries are passed over:
        // if A and B were processed and C is appended, C becomes current.
        if (!s->current) {
            s->current = FirstUnprocessed(s);
            s->playPosition = 0;
            s->positionFraction = 0;
        }
    });
}

void zpalSourceUnqueueBuffers(int32_t name, int32_t count, int32_t* out) {
    if (count <= 0) return;
    if (!out) {
        ZPAL_SetError(AL_INVALID_VALUE);
        return;
    }
    WithSource(name, [&](ZPALContext*, ZPALSource* s) {
        // All or nothing: asking for three when two are processed removes none and leaves out
        // untouched.
        if (s->buffersProcessed < count) {
            ZPAL_SetError(AL_INVALID_VALUE);
            return;
        }
        for (int32_t i = 0; i < count && s->queueHead; ++i) {
            ZPALBuffer* b = s->queueHead;
            ZPALQueue::Unlink(s->queueHead, s->queueTail, b);
            // Without this the buffer could never be queued again, as zpalSourceQueueBuffers
            // refuses one that has an owner.
            b->queueOwner = nullptr;
            // A buffer that left the queue must not stay current; null lets the next
            // zpalSourceQueueBuffers choose a new one.
            if (s->current == b) {
                s->current = nullptr;
                s->playPosition = 0;
                s->positionFraction = 0;
            }
            out[i] = b->name;
        }
        // Both counts drop together, so the unplayed buffers stay the same ones: 3 processed of 5,
        // less 2, is 1 of 3.
        s->buffersQueued -= count;
        s->buffersProcessed -= count;
    });
}

void ZPAL_SetPlayListenerMask(uint32_t mask) {
    if (ZPALContext* c = zpalcGetCurrentContext()) {
        ZPALLockGuard lock(&c->lock);
        c->pendingListenerMask = mask;
    }
}

void ZPAL_SourceSetListenerMask(int32_t name, uint32_t mask) {
    // Lasts until the next play call, which writes the mask again.
    WithSource(name, [&](ZPALContext*, ZPALSource* s) { s->listenerMask = mask; });
}

void ZPAL_SourceSetBus(int32_t name, ZPALBus* bus) {
    // Only the pointer is kept, so the bus has to outlive its use here; zpalDeleteSources clears
    // it.
    WithSource(name, [&](ZPALContext*, ZPALSource* s) { s->bus = bus; });
}

float ZPAL_SourceGetSecOffset(const ZPALSource* s) {
    // Takes no lock itself, so the caller must hold the context's. The frequency test also guards
    // the division below.
    if (!s || !s->current || s->current->frequency <= 0) return 0.0f;
    if (s->state != AL_PLAYING && s->state != AL_PAUSED) return 0.0f;
    return static_cast<float>(s->playPosition) / static_cast<float>(s->current->frequency);
}
