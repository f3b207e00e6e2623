// The library's context, source and buffer records. The game thread changes them through the
// entry points of ZPAL.h; the mixer reads them on the output device's thread. Both hold the
// context's lock around every access.
#pragma once
#include "audiolib/ZPAL.h"
#include <cfloat>
#include <string>
#include <unordered_map>
#include <vector>

// Gains per output channel (device channel order) and the Doppler pitch factor of one block.
struct ZPALMixParams {
    float gains[9] = {};
    float pitchFactor = 0.0f;
};

struct ZPALBuffer {
    ZPALBuffer* prev = nullptr; // context's buffer list
    ZPALBuffer* next = nullptr;
    ZPALBuffer* queuePrev = nullptr; // queue of the one source that queued it
    ZPALBuffer* queueNext = nullptr;
    ZPALSource* queueOwner = nullptr; // that source, or none
    uint8_t* samples = nullptr;       // the buffer's own copy (allocator table)
    uint32_t size = 0;                // bytes
    uint32_t format = 0;
    int32_t frequency = 0;
    uint32_t frameSize = 0;
    uint32_t loopStart = 0; // frames
    uint32_t loopEnd = 0;
    uint32_t frameCount = 0;
    bool ownsSamples = false;
    const void* handedSamples = nullptr; // the caller's block of the last zpalBufferData
    int32_t name = 0;
    std::string label;
};

struct ZPALSource {
    ZPALSource* prev = nullptr; // context's source list, or the free list (next only)
    ZPALSource* next = nullptr;
    ZPALBuffer* queueHead = nullptr;
    ZPALBuffer* queueTail = nullptr;
    int32_t buffersQueued = 0;
    int32_t buffersProcessed = 0;
    uint32_t listenerMask = 1;
    int32_t name = 0;
    uint32_t state = AL_INITIAL;
    bool justStarted = false;
    bool is2D = false;
    ZPALMixParams previous;
    int64_t startTime = 0;
    int32_t framesInBlock = 0;
    float pitch = 1.0f;
    float currentGain = 1.0f;
    float targetGain = 1.0f;
    float coneOuterGain = 0.0f;
    float minGain = 0.0f;
    float maxGain = 1.0f;
    float coneInnerAngle = 360.0f;
    float coneOuterAngle = 360.0f;
    float referenceDistance = 1.0f;
    float maxDistance = FLT_MAX;
    float rolloffFactor = 1.0f;
    float position[3] = {};
    float velocity[3] = {};
    float direction[3] = {};
    bool headRelative = false;
    bool looping = false;
    uint32_t distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
    uint32_t playPosition = 0;     // frames in the current buffer
    uint32_t positionFraction = 0; // 1/16384 frame
    float dopplerFactor = 1.0f;
    ZPALBuffer* current = nullptr;
    uint32_t sourceType = AL_UNDETERMINED;
    float pitchFactor = 0.0f;
    ZPALBus* bus = nullptr;
};

struct ZPALContext {
    uint32_t lastError = 0;
    int32_t distanceModel = 0;
    float listenerPosition[3] = {0, 0, 0};
    float listenerVelocity[3] = {0, 0, 0};
    float listenerUp[3] = {0, 1, 0};
    float listenerAt[3] = {0, 0, -1};
    float listenerGain = 1.0f;
    float dopplerFactor = 1.0f;
    float dopplerVelocity = 1.0f;
    float speedOfSound = 343.3f;
    uint32_t pendingListenerMask = 1;
    ZPALMutex lock;
    ZPALSource* sourceHead = nullptr;
    ZPALSource* sourceTail = nullptr;
    int32_t nextSourceName = 1;
    ZPALSource* freeSources = nullptr;
    ZPALBuffer* bufferHead = nullptr;
    ZPALBuffer* bufferTail = nullptr;
    int32_t nextBufferName = 1;
    ALCdevice_struct* device = nullptr;
    // Lookups by name; the lists above keep the creation order.
    std::vector<ZPALSource*> sourcesByName; // index = name
    std::unordered_map<int32_t, ZPALBuffer*> buffersByName;
};

// The records' doubly linked lists (the context's source and buffer lists, a source's queue):
// the list's head and tail, and which two link members of the record it runs through.
template <class T, T* T::*Prev, T* T::*Next> struct ZPALList {
    static void Append(T*& head, T*& tail, T* node) {
        node->*Prev = tail;
        node->*Next = nullptr;
        if (tail)
            tail->*Next = node;
        else
            head = node;
        tail = node;
    }
    static void Unlink(T*& head, T*& tail, T* node) {
        if (node->*Prev)
            (node->*Prev)->*Next = node->*Next;
        else
            head = node->*Next;
        if (node->*Next)
            (node->*Next)->*Prev = node->*Prev;
        else
            tail = node->*Prev;
        node->*Prev = node->*Next = nullptr;
    }
};
using ZPALSourceList = ZPALList<ZPALSource, &ZPALSource::prev, &ZPALSource::next>;
using ZPALBufferList = ZPALList<ZPALBuffer, &ZPALBuffer::prev, &ZPALBuffer::next>;
using ZPALQueue = ZPALList<ZPALBuffer, &ZPALBuffer::queuePrev, &ZPALBuffer::queueNext>;

// Lookups in a context (the caller holds its lock); none for a name no record has.
ZPALSource* ZPAL_FindSource(ZPALContext* context, int32_t name);
ZPALBuffer* ZPAL_FindBuffer(ZPALContext* context, int32_t name);
// The buffer after b in s's queue, or none when b is not in s's queue or is its last.
inline ZPALBuffer* ZPAL_NextQueued(const ZPALSource* s, const ZPALBuffer* b) {
    return b->queueOwner == s ? b->queueNext : nullptr;
}
// A getter's frame: f(record) runs under the current context's lock. Nothing happens without a
// context; a missing output gives AL_INVALID_VALUE and a name no record has AL_INVALID_NAME.
template <class Record, class F>
void ZPAL_GetNamed(const void* out, Record* (*find)(ZPALContext*, int32_t), int32_t name, F f) {
    ZPALContext* c = zpalcGetCurrentContext();
    if (!c) return;
    if (!out) {
        ZPAL_SetError(AL_INVALID_VALUE);
        return;
    }
    ZPALLockGuard lock(&c->lock);
    if (Record* r = find(c, name))
        f(r);
    else
        ZPAL_SetError(AL_INVALID_NAME);
}
// The frame of the name generators: make(context) gives each new record's name under the context's
// lock, or 0 when its memory could not be had, which ends the call with AL_INVALID_VALUE.
template <class F> void ZPAL_GenNames(int32_t count, int32_t* names, F make) {
    ZPALContext* c = zpalcGetCurrentContext();
    if (!c || count <= 0) return;
    if (!names) {
        ZPAL_SetError(AL_INVALID_VALUE);
        return;
    }
    ZPALLockGuard lock(&c->lock);
    for (int32_t i = 0; i < count; ++i) {
        names[i] = make(c);
        if (names[i] == 0) {
            ZPAL_SetError(AL_INVALID_VALUE);
            return;
        }
    }
}
// Stores a vector key's value; no target (a key the call does not take) gives AL_INVALID_ENUM.
inline void ZPAL_StoreVector(float* target, float x, float y, float z) {
    if (!target) {
        ZPAL_SetError(AL_INVALID_ENUM);
        return;
    }
    target[0] = x;
    target[1] = y;
    target[2] = z;
}
// Takes every buffer off s's queue (links and owner cleared) without touching the counts.
void ZPAL_ReleaseQueue(ZPALSource* s);
// Tells the playback-end tracker of sources that ended (call without the context lock).
void ZPAL_ReportEnded(const std::vector<int32_t>& names);
