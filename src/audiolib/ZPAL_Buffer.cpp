// Buffers: names, sample data and the format table. A buffer keeps its own copy of the samples, so
// the caller may free or reuse its memory as soon as zpalBufferData returns, while the mixer reads
// the copy under the context's lock.
#include "audiolib/ZPAL_Context.h"
#include <cstring>
#include <new>

namespace {

// One row per known format. The bytes are for one sample of one channel, so a frame takes bytes *
// channels: 16-bit stereo is 2 * 2 = 4.
struct FormatRow {
    uint32_t format;
    int32_t bytes;
    int32_t channels;
    bool bufferData; // accepted by zpalBufferData
};

// Rows marked false still answer the size and channel queries, but zpalBufferData refuses them
// with AL_INVALID_ENUM.
constexpr FormatRow kFormats[] = {
    {AL_FORMAT_MONO8, 1, 1, true},           {AL_FORMAT_MONO16, 2, 1, true},
    {AL_FORMAT_STEREO8, 1, 2, true},         {AL_FORMAT_STEREO16, 2, 2, true},
    {AL_FORMAT_QUAD8, 1, 4, false},          {AL_FORMAT_QUAD16, 2, 4, false},
    {AL_FORMAT_QUAD32, 4, 4, false},         {AL_FORMAT_51CHN8, 1, 6, false},
    {AL_FORMAT_51CHN16, 2, 6, false},        {AL_FORMAT_51CHN32, 4, 6, false},
    {AL_FORMAT_61CHN8, 1, 7, false},         {AL_FORMAT_61CHN16, 2, 7, false},
    {AL_FORMAT_61CHN32, 4, 7, false},        {AL_FORMAT_71CHN8, 1, 8, false},
    {AL_FORMAT_71CHN16, 2, 8, false},        {AL_FORMAT_71CHN32, 4, 8, false},
    {AL_FORMAT_QUAD8_LOKI, 1, 4, false},     {AL_FORMAT_QUAD16_LOKI, 2, 4, false},
    {AL_FORMAT_MONO_FLOAT32, 4, 1, true},    {AL_FORMAT_STEREO_FLOAT32, 4, 2, true},
    {AL_FORMAT_MONO_DOUBLE_EXT, 8, 1, true}, {AL_FORMAT_STEREO_DOUBLE_EXT, 8, 2, true},
};

// Returns a row of the constant table, which stays valid for the whole run, or null for a format
// not listed.
const FormatRow* FindFormat(uint32_t format) {
    for (const FormatRow& row : kFormats)
        if (row.format == format) return &row;
    return nullptr;
}

// Takes b off its source's queue, keeping that source's counts and current buffer consistent, and
// returns that source.
ZPALSource* TakeOffQueue(ZPALBuffer* b) {
    // The caller has checked that b is on a queue, so the owner is not null.
    ZPALSource* s = b->queueOwner;
    int32_t index = 0;
    for (ZPALBuffer* q = s->queueHead; q && q != b; q = q->queueNext)
        ++index;
    // Processed buffers sit at the head of the queue, so only an index below the count lowers it.
    // With A, B, C queued and one processed, removing A (index 0) leaves 0 processed, while
    // removing C (index 2) leaves 1.
    if (index < s->buffersProcessed) s->buffersProcessed--;
    s->buffersQueued--;
    if (s->current == b) {
        // Must be read before Unlink takes b out of the chain. Playback goes on at the start of
        // the next buffer, or current becomes null when b was the last one.
        s->current = b->queueNext;
        s->playPosition = 0;
        s->positionFraction = 0;
    }
    ZPALQueue::Unlink(s->queueHead, s->queueTail, b);
    b->queueOwner = nullptr;
    return s;
}

// A source that lost the buffer it was playing stops, and counts as having ended.
void StopIfStranded(ZPALSource* s, std::vector<int32_t>& ended) {
    // A source that still has a buffer, or was neither playing nor paused, is left alone. Once
    // stopped it fails this test, so one source is not put in the list twice.
    if (s->current || (s->state != AL_PLAYING && s->state != AL_PAUSED)) return;
    s->state = AL_STOPPED;
    s->playPosition = 0;
    s->positionFraction = 0;
    ended.push_back(s->name);
}

// Detaches b from every source (its queue and every source playing it), under the caller's lock.
void DetachBuffer(ZPALContext* c, ZPALBuffer* b, std::vector<int32_t>& ended) {
    if (b->queueOwner) StopIfStranded(TakeOffQueue(b), ended);
    // The queue step reaches only the one owner. A source can also have b as its current buffer
    // without owning it in a queue, so every source is checked.
    for (ZPALSource* s = c->sourceHead; s; s = s->next) {
        if (s->current != b) continue;
        s->current = nullptr;
        s->playPosition = 0;
        s->positionFraction = 0;
        StopIfStranded(s, ended);
    }
}

} // namespace

// Gives 0 for an unlisted format, so AL_BITS reports 0 for it too.
int32_t ZPAL_FormatBytesPerSample(uint32_t format) {
    const FormatRow* row = FindFormat(format);
    return row ? row->bytes : 0;
}

int32_t ZPAL_FormatChannels(uint32_t format) {
    const FormatRow* row = FindFormat(format);
    return row ? row->channels : 0;
}

void zpalGenBuffers(int32_t count, int32_t* names) {
    ZPAL_GenNames(count, names, [](ZPALContext* c) {
        void* memory = ZPAL_Alloc(sizeof(ZPALBuffer));
        // A name of 0 stands for failure; ZPAL_CreateBufferFromPCM relies on that.
        if (!memory) return 0;
        // Built in place in memory from ZPAL_Alloc, which is why deletion calls the destructor by
        // hand and then ZPAL_Free instead of using delete.
        auto* b = new (memory) ZPALBuffer;
        b->name = c->nextBufferName++;
        // A buffer is in both the linked list and the name map, and deletion has to take it out of
        // both.
        ZPALBufferList::Append(c->bufferHead, c->bufferTail, b);
        c->buffersByName[b->name] = b;
        return b->name;
    });
}

void zpalDeleteBuffers(int32_t count, const int32_t* names) {
    ZPALContext* c = zpalcGetCurrentContext();
    if (!c || count <= 0 || !names) return;
    // Collects the names of sources that lost their buffer, so they can be reported once the lock
    // is released.
    std::vector<int32_t> ended;
    {
        ZPALLockGuard lock(&c->lock);
        for (int32_t i = 0; i < count; ++i) {
            ZPALBuffer* b = ZPAL_FindBuffer(c, names[i]);
            // A name without a buffer is skipped and the remaining names are still handled.
            if (!b) continue;
            // Sources must let go of the buffer before its samples and record are freed, or the
            // mixer would read freed memory.
            DetachBuffer(c, b, ended);
            ZPALBufferList::Unlink(c->bufferHead, c->bufferTail, b);
            c->buffersByName.erase(b->name);
            ZPAL_Free(b->samples);
            b->~ZPALBuffer();
            ZPAL_Free(b);
        }
    }
    ZPAL_ReportEnded(ended);
}

// Checks and copies first, then swaps the new data in under the lock. A failed call leaves the
// buffer's old samples and format as they were.
void zpalBufferData(int32_t name, uint32_t format, const void* samples, int32_t size, int32_t frequency) {
    ZPALContext* c = zpalcGetCurrentContext();
    if (!c) return;
    const FormatRow* row = FindFormat(format);
    const int32_t frameSize = row ? row->bytes * row->channels : 0;
    // Checked outside the lock: none of it reads the context.
    uint32_t error = AL_NO_ERROR;
    // The order decides which error is reported: a size of 0 with an unknown format gives
    // AL_INVALID_VALUE. The format test also has to come before the modulo, since frameSize is 0
    // without a row. For 16-bit stereo, 4096 bytes pass, but 4098 leave a remainder of 2 and are
    // refused.
    if (size <= 0)
        error = AL_INVALID_VALUE;
    else if (!row || !row->bufferData)
        error = AL_INVALID_ENUM;
    else if (size % frameSize != 0 || !samples || frequency <= 0)
        error = AL_INVALID_VALUE;
    uint8_t* copy = nullptr;
    if (error == AL_NO_ERROR) {
        // Allocated and filled before locking, so a long copy does not keep the mixer waiting.
        copy = static_cast<uint8_t*>(ZPAL_Alloc(static_cast<size_t>(size)));
        if (!copy)
            error = AL_INVALID_VALUE;
        else
            memcpy(copy, samples, static_cast<size_t>(size));
    }
    ZPALLockGuard lock(&c->lock);
    ZPALBuffer* b = ZPAL_FindBuffer(c, name);
    // A missing buffer replaces whatever error was found earlier.
    if (!b) error = AL_INVALID_VALUE;
    if (error != AL_NO_ERROR) {
        ZPAL_Free(copy);
        ZPAL_SetError(error);
        return;
    }
    ZPAL_Free(b->samples);
    b->samples = copy;
    // Only remembered so that ZPAL_BufferOwnData can free it later; playback uses the copy.
    b->handedSamples = samples;
    b->format = format;
    b->size = static_cast<uint32_t>(size);
    b->frequency = frequency;
    b->frameSize = static_cast<uint32_t>(frameSize);
    // 4096 bytes at 4 bytes a frame give 1024 frames, and the loop range starts out as the whole
    // buffer, 0 to 1024.
    b->frameCount = b->size / b->frameSize;
    b->loopStart = 0;
    b->loopEnd = b->frameCount;
}

void zpalGetBufferi(int32_t name, uint32_t key, int32_t* out) {
    ZPAL_GetNamed(out, ZPAL_FindBuffer, name, [&](ZPALBuffer* b) {
        switch (key) {
        case AL_FREQUENCY:
            *out = b->frequency;
            break;
        case AL_BITS:
            *out = ZPAL_FormatBytesPerSample(b->format) * 8;
            break;
        case AL_CHANNELS:
            *out = ZPAL_FormatChannels(b->format);
            break;
        case AL_SIZE:
            *out = static_cast<int32_t>(b->size);
            break;
        default:
            // An unknown key raises the error and leaves *out untouched.
            ZPAL_SetError(AL_INVALID_ENUM);
        }
    });
}

bool zpalIsBuffer(int32_t name) {
    ZPALContext* c = zpalcGetCurrentContext();
    if (!c) return false;
    ZPALLockGuard lock(&c->lock);
    return ZPAL_FindBuffer(c, name) != nullptr;
}

// Hands the caller's block over to the library, which frees it at once. The block must therefore
// be one that ZPAL_Free can release, and the caller must not use it afterwards.
void ZPAL_BufferOwnData(int32_t name) {
    ZPALContext* c = zpalcGetCurrentContext();
    if (!c) return;
    ZPALLockGuard lock(&c->lock);
    ZPALBuffer* b = ZPAL_FindBuffer(c, name);
    if (!b) return;
    b->ownsSamples = true;
    // The buffer plays from its own copy, so the handed-over block is not needed any more.
    ZPAL_Free(const_cast<void*>(b->handedSamples));
    // Cleared so that a second call does not free the same block again.
    b->handedSamples = nullptr;
}

void ZPAL_BufferSetName(int32_t name, const char* label) {
    ZPALContext* c = zpalcGetCurrentContext();
    if (!c) return;
    ZPALLockGuard lock(&c->lock);
    if (ZPALBuffer* b = ZPAL_FindBuffer(c, name)) b->label = label ? label : "";
}

int32_t ZPAL_CreateBufferFromPCM(const void* samples, uint32_t size, int32_t channels, int32_t bits,
                                 int32_t frequency) {
    if (!ZPAL_WaveShapeSupported(channels, bits)) return 0;
    // zpalBufferData takes a signed size, so a larger value would turn negative in the cast.
    if (size > static_cast<uint32_t>(INT32_MAX)) {
        ZPAL_SetError(AL_INVALID_VALUE);
        return 0;
    }
    int32_t name = 0;
    zpalGenBuffers(1, &name);
    if (name == 0) return 0;
    // Indexed by channels - 1 and bits / 8 - 1, so 2 channels at 16 bits pick [1][1],
    // AL_FORMAT_STEREO16. The shape check above has to keep the indexes within 0 and 1.
    static constexpr uint32_t kFormatsByShape[2][2] = {{AL_FORMAT_MONO8, AL_FORMAT_MONO16},
                                                       {AL_FORMAT_STEREO8, AL_FORMAT_STEREO16}};
    zpalBufferData(name, kFormatsByShape[channels - 1][bits / 8 - 1], samples, static_cast<int32_t>(size),
                   frequency);
    ZPALContext* c = zpalcGetCurrentContext();
    bool filled = false;
    {
        ZPALLockGuard lock(&c->lock);
        ZPALBuffer* b = ZPAL_FindBuffer(c, name);
        // zpalBufferData returns nothing, so success is read from whether the new buffer now holds
        // samples.
        filled = b && b->samples;
    }
    if (filled) return name;
    zpalDeleteBuffers(1, &name); // a refused buffer is not left behind
    return 0;
}
