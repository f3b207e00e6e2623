/*
 * Fills library buffers from regions of binary buffers and chains them on a play queue's voice,
 * with buffer sounds and queues kept in the slot tables of g_AudioSounds. A queued region becomes
 * a buffer sound of its own; once the voice's source has played it, AudioEngine_GiveBackBuffers
 * unqueues it, frees that sound and, for a notifying queue, adds to s_Notices.
 * Audio_PostQueueNotices later turns the notices into events and lowers the buffers' use counts.
 * Freeing a queue takes the same path, with its regions first forced to count as played.
 */
#include "Files/Sound/AudioQueue.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Console.h"
#include "Files/Sound/AudioSound.h"
#include "Files/Sound/AudioVoice.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Host.h"
#include "Files/Support/DS_Registry.h"
#include "audiolib/ZPAL.h"
#include <vector>

namespace {

// One region given back by a notifying queue, held until Audio_PostQueueNotices posts it. buffer
// is the binary buffer's index, not the library buffer, and is -1 when no buffer sound was found
// for the region. shutdown is 1 when AudioEngine_FreePlayQueue gave the region back.
struct QueueNotice {
    int32_t queue;
    int32_t buffer;
    uint8_t shutdown;
};
std::vector<QueueNotice> s_Notices;

// Any width but 1 counts as 16-bit and any channel mode but 1 as mono. A 3D sound (mode 2) needs
// the mono format, as OpenAL does not position multi-channel buffers.
uint32_t FormatFor(int32_t width, int32_t channelMode) {
    const bool stereo = channelMode == 1;
    if (width == 1) return stereo ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8;
    return stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
}

// The free slots of a table of this file.
SoundSlots& SlotsOf(const std::vector<AudioSound*>& table) {
    // The table is told by its address, so callers must pass the member of g_AudioSounds itself; a
    // copy of playQueues would be taken for the buffer sounds.
    return &table == &g_AudioSounds.playQueues ? g_AudioSounds.freePlayQueues
                                               : g_AudioSounds.freeBufferSounds;
}

int32_t TakeSlot(std::vector<AudioSound*>& table) {
    return SlotsOf(table).Take(table, &table == &g_AudioSounds.playQueues ? "audio_create_play_queue"
                                                                          : "audio_create_buffer_sound");
}

// Deletes the sound in a slot and offers the slot for reuse. A buffer sound's slot must not be
// empty, as its library buffer is read first to drop the lookup entry that leads back here; an
// entry that leads to another slot stays.
void Discard(std::vector<AudioSound*>& table, size_t slot) {
    if (&table == &g_AudioSounds.bufferSounds) {
        auto& slots = g_AudioSounds.bufferSoundSlots;
        const auto found = slots.find(table[slot]->libraryBuffer);
        if (found != slots.end() && found->second == slot) slots.erase(found);
    }
    delete table[slot];
    table[slot] = nullptr;
    SlotsOf(table).Emptied(slot);
}

// An id just below the base turns into a huge slot number when made unsigned (199999 gives -1,
// then 4294967295), so the one comparison with the size rejects it too. A freed queue's slot gives
// null as well.
AudioSound* QueueAt(int32_t id) {
    const uint32_t slot = static_cast<uint32_t>(id - kPlayQueueBase);
    auto& queues = g_AudioSounds.playQueues;
    return slot < queues.size() ? queues[slot] : nullptr;
}

// The queue's voice while it still belongs to the queue (a reset voice may since play another sound).
AudioVoice* QueueVoice(AudioSound* q, int32_t id) {
    AudioVoice* v = q->queueVoice;
    return v && v->soundId == static_cast<uint32_t>(id) ? v : nullptr;
}

} // namespace

int32_t Audio_CreateBufferSound(const uint8_t* samples, int32_t bufferIndex, int32_t width, int32_t rate,
                                int32_t offset, int32_t length, int32_t channelMode) {
    auto& table = g_AudioSounds.bufferSounds;
    const int32_t taken = TakeSlot(table);
    if (taken < 0) return -1;
    const size_t slot = static_cast<size_t>(taken);
    const int32_t id = kBufferSoundBase + taken;
    auto* s = new AudioSound;
    // Put in the table before the library is called, so that the failure paths can undo everything
    // through Discard.
    table[slot] = s;
    int32_t buffer = 0;
    zpalGenBuffers(1, &buffer);
    if (const uint32_t error = zpalGetError(); error != AL_NO_ERROR || buffer <= 0) {
        AudioPrint("OpenAL error: %d (%s)\n", static_cast<int32_t>(error), "Audio_CreateBufferSound(1)");
        Discard(table, slot);
        return -1;
    }
    const uint32_t format = FormatFor(width, channelMode);
    zpalBufferData(buffer, format, samples ? samples + offset : nullptr, length, rate);
    if (const uint32_t error = zpalGetError()) {
        AudioPrint("OpenAL error: %d (%s)\n", static_cast<int32_t>(error), "Audio_CreateBufferSound(2)");
        // Deleted by name here, as libraryBuffer is not set yet and the sound's destructor cannot
        // know of it.
        zpalDeleteBuffers(1, &buffer);
        Discard(table, slot);
        AudioPrint(
            "audio_create_buffer_sound: can't create buffer from this data - please check the parameters");
        return -1;
    }
    s->libraryBuffer = buffer;
    g_AudioSounds.bufferSoundSlots[buffer] = slot;
    s->channels = channelMode == 1 ? 2 : 1;
    // A frame is one sample for each channel. 16-bit stereo has 2 * 2 = 4 bytes a frame, so 88200
    // bytes are 22050 frames, which at 44100 Hz last 0.5 seconds.
    const int32_t frameBytes = (width == 1 ? 1 : 2) * s->channels;
    s->length = static_cast<float>(length / frameBytes) / static_cast<float>(rate);
    s->sampleRate = rate;
    s->sourceBuffer = bufferIndex;
    char name[64];
    snprintf(name, sizeof name, "buffer sound: %d", id);
    s->name = name;
    return id;
}

int32_t AudioEngine_FreeBufferSound(int32_t id) {
    auto& table = g_AudioSounds.bufferSounds;
    if (id < kBufferSoundBase) return -1;
    const uint32_t slot = static_cast<uint32_t>(id - kBufferSoundBase);
    if (slot >= table.size() || !table[slot]) return -1;
    // Stopped before the sound is deleted, since OpenAL refuses to delete a buffer that a source
    // still holds. A region on a queue's voice is not matched here, because that voice carries the
    // queue's id.
    for (AudioVoice* v : g_AudioVoices)
        if (v->soundId == static_cast<uint32_t>(id)) AudioEngine_StopVoice(v, true);
    // Taken out now, because Discard deletes the sound that holds it.
    const int32_t buffer = table[slot]->sourceBuffer;
    Discard(table, slot);
    return buffer;
}

int32_t AudioEngine_CreatePlayQueue(int32_t width, int32_t rate, int32_t channelMode, bool notify) {
    auto& table = g_AudioSounds.playQueues;
    const int32_t taken = TakeSlot(table);
    if (taken < 0) return -1;
    const size_t slot = static_cast<size_t>(taken);
    auto* q = new AudioSound;
    q->sampleWidth = static_cast<uint32_t>(width);
    q->sampleRate = rate;
    q->channelMode = static_cast<uint32_t>(channelMode);
    q->isPlayQueue = true;
    q->notify = notify;
    // A queue has no library buffer of its own, and -1 keeps its destructor from trying to delete
    // one.
    q->libraryBuffer = -1;
    q->channels = 1;
    q->length = 0.0f;
    table[slot] = q;
    const int32_t id = kPlayQueueBase + static_cast<int32_t>(slot);
    AudioPrint("create queue %d\n", id);
    return id;
}

int32_t AudioEngine_QueueBufferSound(int32_t id, const uint8_t* samples, int32_t bufferIndex, int32_t offset,
                                     int32_t length) {
    AudioSound* q = QueueAt(id);
    if (!q) {
        AudioPrint("audio_queue_buffer_sound: Invalid queue id: %d\n", id);
        return -1;
    }
    // The region takes the queue's width, rate and channel mode, as OpenAL wants the buffers
    // queued on one source to share a format. A failed creation gives -1, for which
    // AudioEngine_FindSound returns null.
    const int32_t region =
        Audio_CreateBufferSound(samples, bufferIndex, static_cast<int32_t>(q->sampleWidth), q->sampleRate,
                                offset, length, static_cast<int32_t>(q->channelMode));
    AudioSound* s = AudioEngine_FindSound(region);
    if (!s) {
        AudioPrint("audio_queue_buffer_sound: Invalid buffer sound id: %d\n", region);
        return -1;
    }
    AudioVoice* v = QueueVoice(q, id);
    // The first region, or one that arrives while the old voice is stopping or has passed to
    // another sound, gets a new voice. Otherwise the region joins the voice the queue already has.
    if (!v || v->IsStopping()) {
        v = AudioEngine_AllocVoice(id, 10.0f);
        if (!v) {
            AudioPrint("audio_queue_buffer_sound: Failed to find free voice\n");
            AudioEngine_FreeBufferSound(region); // the region never reached the queue
            return -1;
        }
        v->Setup(AudioPlayRequest::ForQueue(id, 10.0f, false));
        q->queueVoice = v;
    }
    zpalSourceQueueBuffers(v->Source(), 1, &s->libraryBuffer);
    Audio_CheckError("audio_queue_buffer_sound (queueing buffer)");
    // A looping source never reports its buffers as processed, so with looping on no region would
    // ever be given back.
    zpalSourcei(v->Source(), AL_LOOPING, 0);
    return static_cast<int32_t>(v->voiceId);
}

void AudioEngine_GiveBackBuffers(AudioVoice* v, int32_t queue, bool shutdown) {
    if (!v) return;
    AudioSound* sound = v->Sound();
    const bool notify = sound && sound->notify;
    int32_t processed = 0;
    zpalGetSourcei(v->Source(), AL_BUFFERS_PROCESSED, &processed);
    for (int32_t i = 0; i < processed; ++i) {
        int32_t name = 0;
        zpalSourceUnqueueBuffers(v->Source(), 1, &name);
        int32_t buffer = -1;
        // The library buffer's name leads to its buffer sound through bufferSoundSlots. Slot and
        // name are checked again before the sound is freed, so a stale entry cannot free a
        // different sound; without a match, buffer stays -1.
        const auto& table = g_AudioSounds.bufferSounds;
        const auto found = g_AudioSounds.bufferSoundSlots.find(name);
        if (found != g_AudioSounds.bufferSoundSlots.end() && found->second < table.size() &&
            table[found->second] && table[found->second]->libraryBuffer == name)
            buffer = AudioEngine_FreeBufferSound(kBufferSoundBase + static_cast<int32_t>(found->second));
        if (AudioSound_IsPlayQueueId(static_cast<int32_t>(v->soundId)) && notify)
            s_Notices.push_back({queue, buffer, static_cast<uint8_t>(shutdown ? 1 : 0)});
    }
}

bool AudioEngine_FreePlayQueue(int32_t id) {
    if (id < kPlayQueueBase) return false;
    AudioSound* q = QueueAt(id);
    if (!q) return false;
    // The queue's voice, an earlier one still fading out with regions of the queue (a region queued
    // while the voice was stopping went to a new voice), and one that plays the queue without ever
    // having had a region: once the queue is gone no notice could be told for their regions, their
    // buffers would stay in use, and a new queue in the slot could not be played.
    AudioVoice* current = QueueVoice(q, id);
    for (AudioVoice* v : g_AudioVoices) {
        if (v->soundId != static_cast<uint32_t>(id)) continue;
        int32_t queued = 0;
        zpalGetSourcei(v->Source(), AL_BUFFERS_QUEUED, &queued);
        // A voice that merely kept the queue's id, with nothing queued and not in use, needs no
        // work.
        if (v != current && queued <= 0 && !v->InUse()) continue;
        zpalSourcePlay(v->Source()); // played and stopped: every queued region counts as processed
        zpalSourceStop(v->Source());
        // Has to come before the queue is discarded, because notify is read from the voice's
        // sound.
        AudioEngine_GiveBackBuffers(v, id, true);
        AudioEngine_StopVoice(v, true);
    }
    auto& table = g_AudioSounds.playQueues;
    Discard(table, static_cast<size_t>(id - kPlayQueueBase));
    return true;
}

void Audio_PostQueueNotices() {
    if (g_AudioOff || s_Notices.empty()) return;
    // Swapped out first, so that a notice added during posting waits for the next call and cannot
    // upset the loop. With audio off the notices stay where they are.
    std::vector<QueueNotice> notices;
    notices.swap(s_Notices);
    for (const QueueNotice& n : notices) {
        // The use count drops as the event is posted, not when the region finished playing.
        if (IBuffer* b = g_AudioHost.bufferGet(n.buffer)) {
            if (--b->m_refCount < 0)
                DebugConsole->Output("Decrementing buffer ref count to less than zero\n");
        }
        const int32_t map = DS_CreateMapFromPairs(3, "queue_id", static_cast<double>(n.queue), nullptr,
                                                  "buffer_id", static_cast<double>(n.buffer), nullptr,
                                                  "queue_shutdown", static_cast<double>(n.shutdown), nullptr);
        g_AudioHost.postAsync(map, -1, kAsyncAudioPlayback);
    }
}

void Audio_ClearQueueNotices() {
    s_Notices.clear();
}
