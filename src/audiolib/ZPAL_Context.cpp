// Contexts, the error word, the listener, the device-change flags and the default open.
#include "audiolib/ZPAL_Context.h"
#include "audiolib/PlaybackEndTracker.h"
#include "audiolib/ZPAL_Device.h"
#include <cmath>
#include <new>

namespace {

// The last error of the whole library, kept apart from the context's lastError so that a failure
// is still recorded when no context is current.
std::atomic<uint32_t> g_Error{AL_NO_ERROR};
std::atomic<ZPALContext*> g_Current{nullptr};
std::atomic<bool> g_DeviceValid{true};
// Starts true and goes false at the first device change, with nothing here to set it back, unlike
// g_DeviceValid, which is rearmed each time it is taken.
std::atomic<bool> g_NeverChanged{true};
std::atomic<bool> g_OpenedDefault{false};
std::atomic<int64_t> g_FrameTime{0};
std::atomic<PlaybackEndTracker*> g_Tracker{nullptr};

// The record comes from ZPAL_Alloc, so it is taken apart by hand: the samples go first while the
// pointer to them is still readable, then the destructor releases the label string, then the
// memory itself.
void FreeBufferRecord(ZPALBuffer* b) {
    ZPAL_Free(b->samples);
    b->~ZPALBuffer();
    ZPAL_Free(b);
}

} // namespace

// Reads and clears in one atomic step, so an error is reported once and one stored by another
// thread in between is not lost. The context's lastError keeps its value.
uint32_t zpalGetError() {
    return g_Error.exchange(AL_NO_ERROR);
}

void ZPAL_SetError(uint32_t code) {
    if (ZPALContext* c = g_Current.load()) c->lastError = code;
    g_Error.store(code);
}

// Placement new on ZPAL_Alloc memory runs the member defaults, so ZPAL_ContextDestroy must undo it
// with an explicit destructor call and ZPAL_Free, not delete. On null the caller still has to
// close the device, as ZPAL_OpenDefault does.
ZPALContext* ZPAL_ContextCreate(ALCdevice_struct* device) {
    void* memory = ZPAL_Alloc(sizeof(ZPALContext));
    if (!memory) return nullptr;
    auto* c = new (memory) ZPALContext;
    c->device = device;
    ZPAL_MutexCreate(&c->lock);
    return c;
}

// Frees the context with its sources and buffers, but leaves the device open for the caller to
// close. The lock is not taken here, so no other thread may still be using the context.
void ZPAL_ContextDestroy(ZPALContext* c) {
    if (!c) return;
    // Cleared only when it points at this context, so destroying a different one leaves the
    // current one in place.
    if (g_Current.load() == c) g_Current.store(nullptr);
    auto freeSources = [](ZPALSource* s) { // the list and the free list both link through next
        while (s) {
            // The link is read before the record is freed, since next lives inside it.
            ZPALSource* next = s->next;
            s->~ZPALSource();
            ZPAL_Free(s);
            s = next;
        }
    };
    freeSources(c->sourceHead);
    freeSources(c->freeSources);
    for (ZPALBuffer* b = c->bufferHead; b;) {
        ZPALBuffer* next = b->next;
        FreeBufferRecord(b);
        b = next;
    }
    // The mutex is a member, so it is destroyed before the destructor and ZPAL_Free end the record
    // that holds it.
    ZPAL_MutexDestroy(&c->lock);
    c->~ZPALContext();
    ZPAL_Free(c);
}

bool zpalcMakeContextCurrent(ZPALContext* context) {
    g_Current.store(context);
    return true;
}
ZPALContext* zpalcGetCurrentContext() {
    return g_Current.load();
}
ALCdevice_struct* ZPAL_ContextGetDevice(ZPALContext* c) {
    return c ? c->device : nullptr;
}
void ZPAL_ContextSetDevice(ZPALContext* c, ALCdevice_struct* device) {
    if (c) c->device = device;
}

// Returns true only for the call that does the opening; once that has worked, later calls return
// false. The flag is set last, so a failed attempt can be repeated.
bool ZPAL_OpenDefault() {
    if (g_OpenedDefault.load()) return false;
    ALCdevice_struct* device = zpalcOpenDevice(nullptr);
    if (!device) return false;
    ZPALContext* context = ZPAL_ContextCreate(device);
    if (!context) {
        zpalcCloseDevice(device);
        return false;
    }
    zpalcMakeContextCurrent(context);
    g_OpenedDefault.store(true);
    return true;
}

void zpalDistanceModel(uint32_t model) {
    ZPALContext* c = g_Current.load();
    if (!c) return;
    // The models are accepted as one numeric range, with AL_NONE let in separately because it lies
    // outside it. A rejected value leaves the old model in force.
    if (model != AL_NONE && (model < AL_INVERSE_DISTANCE || model > ZPAL_EXPONENT_DISTANCE_SCALED)) {
        ZPAL_SetError(AL_INVALID_VALUE);
        return;
    }
    c->distanceModel = static_cast<int32_t>(model);
}

void ZPAL_SetFrameTime(int64_t nanos) {
    g_FrameTime.store(nanos);
}
int64_t ZPAL_GetFrameTime() {
    return g_FrameTime.load();
}

// Names index the vector directly, so the bounds check must come first. A slot holding null gives
// the same answer as a name out of range.
ZPALSource* ZPAL_FindSource(ZPALContext* c, int32_t name) {
    if (!c || name <= 0 || static_cast<size_t>(name) >= c->sourcesByName.size()) return nullptr;
    return c->sourcesByName[static_cast<size_t>(name)];
}

ZPALBuffer* ZPAL_FindBuffer(ZPALContext* c, int32_t name) {
    if (!c || name <= 0) return nullptr;
    auto it = c->buffersByName.find(name);
    return it == c->buffersByName.end() ? nullptr : it->second;
}

void ZPAL_ReleaseQueue(ZPALSource* s) {
    for (ZPALBuffer* b = s->queueHead; b;) {
        // Saved before the links are cleared, or the walk would stop after the first buffer.
        ZPALBuffer* next = b->queueNext;
        b->queuePrev = b->queueNext = nullptr;
        b->queueOwner = nullptr;
        b = next;
    }
    s->queueHead = s->queueTail = nullptr;
}

void ZPAL_ReportEnded(const std::vector<int32_t>& names) {
    if (names.empty()) return;
    // Loaded once into a local, so the tracker tested is the one called even if another is set
    // meanwhile.
    if (PlaybackEndTracker* t = g_Tracker.load())
        t->SourcesEnded(names.data(), static_cast<int32_t>(names.size()));
}

void ZPAL_SetPlaybackEndTracker(PlaybackEndTracker* tracker) {
    g_Tracker.store(tracker);
}
PlaybackEndTracker* ZPAL_GetPlaybackEndTracker() {
    return g_Tracker.load();
}

// --- Listener -----------------------------------------------------------------------------------

void zpalListener3f(uint32_t key, float x, float y, float z) {
    ZPALContext* c = g_Current.load();
    if (!c) return;
    ZPALLockGuard lock(&c->lock);
    // Any other key, AL_ORIENTATION included, selects no target, which ZPAL_StoreVector turns into
    // AL_INVALID_ENUM.
    ZPAL_StoreVector(key == AL_POSITION   ? c->listenerPosition
                     : key == AL_VELOCITY ? c->listenerVelocity
                                          : nullptr,
                     x, y, z);
}

void zpalListenerf(uint32_t key, float value) {
    ZPALContext* c = g_Current.load();
    if (!c) return;
    ZPALLockGuard lock(&c->lock);
    if (key != AL_GAIN) {
        ZPAL_SetError(AL_INVALID_ENUM);
        return;
    }
    // Written as a negated comparison so that NaN is refused along with negative gains; value < 0
    // would let NaN through.
    if (!(value >= 0.0f)) {
        ZPAL_SetError(AL_INVALID_VALUE);
        return;
    }
    c->listenerGain = value;
}

void zpalListenerfv(uint32_t key, const float* v) {
    ZPALContext* c = g_Current.load();
    if (!c) return;
    if (!v) {
        ZPAL_SetError(AL_INVALID_VALUE);
        return;
    }
    ZPALLockGuard lock(&c->lock);
    switch (key) {
    case AL_POSITION:
    case AL_VELOCITY:
        zpalListener3f(key, v[0], v[1], v[2]); // takes the lock again
        break;
    case AL_GAIN:
        zpalListenerf(key, v[0]);
        break;
    case AL_ORIENTATION:
        // Orientation takes six floats, the "at" vector and then the "up" vector, so v must hold
        // that many. Both change under one hold of the lock, which keeps the mixer from seeing a
        // new "at" with an old "up".
        for (int i = 0; i < 3; ++i) {
            c->listenerAt[i] = v[i];
            c->listenerUp[i] = v[i + 3];
        }
        break;
    default:
        ZPAL_SetError(AL_INVALID_ENUM);
    }
}

// --- Device-change flags ------------------------------------------------------------------------

void ZPAL_NotifyDefaultDeviceChanged() {
    g_DeviceValid.store(false);
    g_NeverChanged.store(false);
}
// True once after a change: the exchange sets the flag valid again, so several notifications
// before one call count as a single change.
bool ZPAL_TakeDeviceChanged() {
    return !g_DeviceValid.exchange(true);
}
bool ZPAL_DeviceNeverChanged() {
    return g_NeverChanged.load();
}
