/*
 * Plays Ogg Vorbis sounds by streaming them from a decoder into the sources of the audio library.
 * Voices are dealt over groups by index modulo 4, and each group refills its channels from one
 * thread, or from passes run by hand. The main thread queues commands on a channel; the refill
 * pass runs them, decodes into two alternating buffers and clears active once the sound is over.
 * Update then releases the voice and deletes destroyed streams that nothing uses any more. The
 * group's lock guards the command queue, the loop points, the position records and the public
 * state shared by both sides.
 */
#include "Files/Sound/COggAudio.h"
#include "Files/Sound/AudioSound.h"
#include "Files/Sound/AudioSyncGroup.h"
#include "Files/Sound/AudioVoice.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Host.h"
#include "audiolib/PlaybackEndTracker.h"
#include <algorithm>
#include <cmath>

COggAudio g_OggAudio;

namespace {

// The length of a refill cycle, with the time of the pass taken off the sleep: a pass of 5 ms
// sleeps 11 ms, and one of 16 ms or more is followed by the next at once.
constexpr int kRefillPeriodMs = 16;

// A loop end of 0 or less stands for the end of the stream.
int64_t EffectiveLoopEnd(const SOggChannel* c) {
    return c->loopEnd > 0 ? c->loopEnd : c->totalSamples;
}

// Loop points from seconds (the caller holds the group's lock).
void SetChannelLoopEnd(SOggChannel* c, int32_t rate, double seconds) {
    // The rate is 0 while the channel has no sound or its rate is not known; seconds cannot become
    // frames then, so the point stays as it was.
    if (rate <= 0) return;
    const int64_t total = c->totalSamples;
    // Frames are rounded down: 1.5 s at 44100 Hz is frame 66150. A result of 0 means no end was
    // set and becomes the whole length.
    int64_t n = static_cast<int64_t>(std::floor(rate * seconds));
    if (n == 0) n = total;
    // The end stays at least one frame after the start, so the loop is never empty. With a start
    // of 66150, an asked end of 44100 becomes 66151. Taking the minimum with the total also keeps
    // the lower bound from exceeding the upper one, which std::clamp requires.
    const int64_t lower = std::min(c->loopStart + 1, total);
    c->loopEnd = std::clamp(n, lower, total);
}

void SetChannelLoopStart(SOggChannel* c, int32_t rate, double seconds) {
    if (rate <= 0) return;
    const int64_t n = std::max<int64_t>(static_cast<int64_t>(std::floor(rate * seconds)), 0);
    // The start is held below the current end, so the order of the two setters matters: with an
    // end at frame 1000, an asked start of 5000 becomes 999.
    const int64_t e = EffectiveLoopEnd(c);
    c->loopStart = e <= 1 ? 0 : std::min(n, e - 1);
}

// Seconds as whole milliseconds, held within what the count holds (NaN and negatives give 0): an
// offset past that is past the end of any stream.
int32_t OffsetMs(float seconds) {
    const float ms = seconds * 1000.0f;
    // Written as a negated test so that NaN, which fails every comparison, also lands here.
    if (!(ms > 0.0f)) return 0;
    // The constant rounds to 2147483648 as a float, so every value that the cast could not hold is
    // caught before it.
    return ms >= 2147483647.0f ? INT32_MAX : static_cast<int32_t>(ms);
}

// The decoder at the offset, or at the end of the data when the offset is not before the stream's
// total time (the decoder's raw total does not name the file's end).
void SeekDecoder(SOggChannel* c, int32_t offsetMs) {
    const int64_t total = ov_time_total(&c->decoder, -1);
    if (offsetMs < total)
        ov_time_seek(&c->decoder, offsetMs);
    else
        ov_pcm_seek(&c->decoder, ov_pcm_total(&c->decoder, -1));
}

// Whether the channel's thread may still play or open its sounds (the caller holds the group's
// lock). A stop clears active before the commands after it have run: a start queued behind it
// makes the channel active again, so until the queue has drained the channel is not over.
bool ChannelBusy(const SOggChannel* c) {
    return c->active || !c->commands.empty();
}

// Stops a channel that is not idle: its source stopped and emptied, its decoder cleared.
void StopChannel(COggThread* t, SOggChannel* c) {
    // Makes a repeated stop harmless. The active flag and the public state are left to the caller,
    // because a start that replaces a sound stops the channel without the voice being over.
    if (c->state == kChannelIdle) return;
    if (c->source > 0) {
        // The stop comes before the unqueue: on a stopped source all queued buffers count as
        // processed, and only processed buffers can be taken off.
        zpalSourceStop(c->source);
        ZPAL_SourceUnqueueCounted(c->source, AL_BUFFERS_QUEUED);
    }
    {
        ZPALLockGuard lock(&t->lock);
        c->positionRecords.clear();
    }
    c->CloseDecoder();
    c->state = kChannelIdle;
    c->buffersUsed = 0;
}

// Fills one half of the decode memory into the library buffer; the bytes filled (0: nothing).
int32_t FillBuffer(COggThread* t, SOggChannel* c, int32_t buffer) {
    // Bytes in one frame of 16-bit samples: 2 for mono, 4 for stereo.
    const int32_t f = c->Channels() * 2;
    uint8_t* half = c->halves[c->currentHalf];
    c->currentHalf ^= 1;
    if (f <= 0 || !half) return 0;
    const bool looping = c->state == kChannelLooping;
    int64_t p, s, e;
    {
        // The loop points are copied once for the whole fill, so that decoding runs without the
        // lock. A change made by the main thread meanwhile takes effect with the next buffer.
        ZPALLockGuard lock(&t->lock);
        p = c->decodePosition;
        s = c->loopStart;
        e = EffectiveLoopEnd(c);
    }
    // Maps frames of this buffer to frames of the stream. The first entry says that buffer frame 0
    // is stream frame p, and each jump back to the loop start adds another, which lets the track
    // position be worked out across a loop.
    OggPositionList list{{0, p}};
    int32_t filled = 0;
    bool seekedWithoutData = false; // a loop that yields nothing must not spin
    for (;;) {
        // A position at or past the loop end is outside the loop: the channel then plays on to the
        // end of the data and finishes without jumping back.
        const bool inLoop = looping && p >= s && p < e;
        const int64_t framesLeft = (kOggHalfBytes - filled) / f;
        // Inside the loop a read never crosses the loop end: with 4000 frames of room and 100
        // frames to the end, at most 100 are asked for. The decoder may return fewer, hence the
        // outer loop.
        const int64_t frames = inLoop ? std::min(framesLeft, e - p) : framesLeft;
        if (frames <= 0) break;
        int bitstream = 0;
        const long n = ov_read(&c->decoder, reinterpret_cast<char*>(half + filled),
                               static_cast<int>(frames * f), &bitstream);
        int64_t q = p;
        if (n > 0) {
            filled += static_cast<int32_t>(n);
            seekedWithoutData = false;
            q = ov_pcm_tell(&c->decoder);
            // The loop end is reached, so decoding goes on from the loop start within the same
            // buffer, which leaves no gap. With a loop from 1000 to 5000 reached after 400 frames
            // of the buffer, the entry added is 400 to 1000.
            if (inLoop && q >= e && p < e) {
                if (const int code = ov_pcm_seek(&c->decoder, s)) {
                    t->errors.Add("ov_pcm_seek returned %d -> %s\n", code, OggResultName(code));
                    break;
                }
                q = ov_pcm_tell(&c->decoder);
                list.push_back({filled / f, q});
            }
        } else if (n < 0) {
            t->errors.Add("ov_read returned %d -> %s\n", static_cast<int>(n),
                          OggResultName(static_cast<int>(n)));
            // A read error drops what this half already holds. The 0 makes Refill finish the
            // channel.
            return 0;
        } else {
            // The data ran out. Outside a loop that is the end of the sound; inside one the
            // decoder goes back to the loop start, but only once without getting data in between.
            if (!inLoop || seekedWithoutData) break;
            if (const int code = ov_pcm_seek(&c->decoder, s)) {
                t->errors.Add("ov_raw_seek returned %d -> %s\n", code, OggResultName(code));
                break;
            }
            seekedWithoutData = true;
            q = ov_pcm_tell(&c->decoder);
            list.push_back({filled / f, q});
        }
        if (filled > kOggHalfBytes - 1) break;
        p = q;
    }
    // A half that is only partly filled is still played, as the last piece of the sound.
    if (filled > 0) {
        ZPALLockGuard lock(&t->lock);
        zpalBufferData(buffer, c->Channels() == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, half, filled,
                       c->Rate());
        c->decodePosition = ov_pcm_tell(&c->decoder);
        // One list is added per filled buffer, in the order the buffers are queued. Refill drops
        // the front list as it unqueues a buffer, and that keeps the two in step.
        c->positionRecords.push_back(std::move(list));
    }
    return filled;
}

// Fills both buffers from the decoder's position and plays them; false when there was nothing.
bool QueueAndPlay(COggThread* t, SOggChannel* c) {
    c->currentHalf = 0;
    if (FillBuffer(t, c, c->buffers[0]) <= 0) return false;
    const int32_t second = FillBuffer(t, c, c->buffers[1]);
    // A sound that fits in the first half leaves nothing for the second buffer, which then stays
    // off the queue.
    zpalSourceQueueBuffers(c->source, second > 0 ? 2 : 1, c->buffers);
    ZPAL_SourcePlayTo(c->source, c->listenerMask);
    return true;
}

// Tells the main thread that the channel is over: once no command is waiting either, the next
// Update frees the voice.
void Deactivate(COggThread* t, SOggChannel* c) {
    ZPALLockGuard lock(&t->lock);
    c->active = false;
    c->publicState = 0;
}

// Plays the opened decoder from the start's offset, with the start's loop points.
void StartChannel(COggThread* t, SOggChannel* c) {
    {
        ZPALLockGuard lock(&t->lock);
        c->state = c->loop ? kChannelLooping : kChannelPlaying;
    }
    c->buffersUsed = 0;
    // Clears any earlier error, so that the checks below report only their own calls.
    zpalGetError();
    zpalSourcei(c->source, AL_BUFFER, 0);
    if (uint32_t e = zpalGetError()) t->errors.Add("AL Error %x detaching buffer", e);
    // Looping is done by seeking the decoder. A source that looped by itself would repeat its
    // queued buffers and never give them back for refilling.
    zpalSourcei(c->source, AL_LOOPING, 0);
    if (uint32_t e = zpalGetError()) t->errors.Add("AL Error %x set looping to false", e);
    if (c->startOffsetMs > 0) SeekDecoder(c, c->startOffsetMs);
    c->decodePosition = ov_pcm_tell(&c->decoder);
    const int64_t total = ov_pcm_total(&c->decoder, -1);
    {
        ZPALLockGuard lock(&t->lock); // the main thread sets loop points against the total
        c->totalSamples = total;
        c->loopStart = 0;
        // The end is reset to the total before the start is set, since the start is clamped
        // against it and a leftover end of an earlier sound would cut it short. The asked end
        // follows last, clamped against the new start.
        c->loopEnd = total;
        SetChannelLoopStart(c, c->Rate(), c->start.loopStart);
        SetChannelLoopEnd(c, c->Rate(), c->start.loopEnd);
    }
    if (!QueueAndPlay(t, c)) {
        StopChannel(t, c);
        Deactivate(t, c);
    }
}

// The start command: the decoder opened on the command's sound, then the channel started.
void OpenAndStart(COggThread* t, SOggChannel* c, const OggChannelCommand& command) {
    {
        ZPALLockGuard lock(&t->lock);
        c->state = kChannelOpening;
        // Until this line the sound is known only from the queued command, which stays in the
        // queue while it runs; Update looks at both before it deletes a stream.
        c->sound = command.sound;
        c->loop = (command.bits & kCommandLoop) != 0;
    }
    c->start = command;
    c->startOffsetMs = (command.bits & kCommandSeek) ? OffsetMs(command.offset) : 0;
    c->listenerMask = command.listenerMask;
    const int code = c->Open(c->sound);
    if (code != 0) {
        if (code == 1)
            t->errors.Add("Failed to open %s\n", c->sound ? c->sound->filePath.c_str() : "");
        else
            t->errors.Add("ov_open_callbacks returned %d -> %s\n", code, OggResultName(code));
        // The decoder's word names no sound: the player is told which one will not play (a
        // stream's name is its file's path).
        if (code != 1 && c->sound)
            t->errors.Add("Sound %s cannot play: its Ogg Vorbis data does not open\n",
                          c->sound->name.c_str());
        c->state = kChannelIdle;
        // A stream that cannot open is over: its voice is released by the next update.
        Deactivate(t, c);
        return;
    }
    c->state = kChannelOpened;
    StartChannel(t, c);
    // StartChannel leaves the channel idle when there was nothing to play, and it must not be made
    // active again then.
    if (c->state != kChannelIdle) {
        ZPALLockGuard lock(&t->lock);
        c->publicState = 1;
        c->active = true; // a stop that came before this start in the same pass cleared it
    }
}

void Seek(COggThread* t, SOggChannel* c) {
    // Remembered because QueueAndPlay always starts the source; a paused voice is paused again at
    // the end and so stays paused at its new position.
    const bool paused = ZPAL_SourceState(c->source) == AL_PAUSED;
    zpalSourceStop(c->source);
    ZPAL_SourceUnqueueCounted(c->source, AL_BUFFERS_QUEUED);
    {
        ZPALLockGuard lock(&t->lock);
        c->buffersUsed = 0;
        c->positionRecords.clear();
    }
    SeekDecoder(c, c->startOffsetMs); // past the end: the channel ends as a voice of a WAV would
    c->decodePosition = ov_pcm_tell(&c->decoder);
    if (!QueueAndPlay(t, c)) {
        StopChannel(t, c);
        Deactivate(t, c);
        return;
    }
    zpalSourcef(c->source, AL_SAMPLE_OFFSET, 0.0f);
    if (paused) zpalSourcePause(c->source);
}

void HandleCommand(COggThread* t, SOggChannel* c, const OggChannelCommand& command) {
    if (command.bits & (kCommandStart | kCommandStop)) {
        StopChannel(t, c);
        // Only a stop ends the voice. A start keeps the channel active, as the new sound takes
        // over at once.
        if (command.bits & kCommandStop) Deactivate(t, c);
    }
    if (command.bits & kCommandStart) {
        OpenAndStart(t, c, command);
    } else if ((command.bits & kCommandSeek) && c->state != kChannelIdle) {
        c->startOffsetMs = OffsetMs(command.offset);
        Seek(t, c);
    }
    // A pause asked for before the sound had begun arrives here behind its start, so the source is
    // normally playing by now.
    if (command.bits & kCommandPause) {
        if (ZPAL_SourceState(c->source) == AL_PLAYING) zpalSourcePause(c->source);
        ZPALLockGuard lock(&t->lock);
        c->publicState = 2;
    }
    if (command.bits & kCommandResume) {
        if (ZPAL_SourceState(c->source) == AL_PAUSED) {
            ZPAL_SourcePlayTo(c->source, c->listenerMask);
        }
        ZPALLockGuard lock(&t->lock);
        c->publicState = 1;
    }
}

void Refill(COggThread* t, SOggChannel* c) {
    int32_t processed = 0;
    zpalGetSourcei(c->source, AL_BUFFERS_PROCESSED, &processed);
    for (int32_t i = 0; i < processed; ++i) {
        int32_t buffer = 0;
        {
            // Unqueuing and dropping the record happen under one lock, so that
            // COggAudio_GetTrackPosition never sees a queue and records that disagree.
            ZPALLockGuard lock(&t->lock);
            zpalSourceUnqueueBuffers(c->source, 1, &buffer);
            if (!c->positionRecords.empty()) c->positionRecords.pop_front();
            c->buffersUsed++;
        }
        if (buffer <= 0) continue;
        // Once the decoder has nothing left, returned buffers are no longer refilled, and what is
        // still queued plays out.
        if (c->state == kChannelFinished || FillBuffer(t, c, buffer) == 0)
            c->state = kChannelFinished;
        else
            zpalSourceQueueBuffers(c->source, 1, &buffer);
    }
    if (ZPAL_SourceState(c->source) != AL_STOPPED) return;
    // Reached only when the source has also stopped, so the last buffers are heard before the
    // channel is closed.
    if (c->state == kChannelFinished) {
        StopChannel(t, c);
        Deactivate(t, c); // the main thread's update releases the voice
        return;
    }
    ZPAL_SourcePlayTo(c->source, c->listenerMask); // ran dry: go on with what is queued
}

void RefillThread(void* argument) {
    auto* t = static_cast<COggThread*>(argument);
    for (;;) {
        const int64_t start = ZPAL_NowNanos();
        if (t->RefillPass()) return;
        const int64_t elapsedMs = (ZPAL_NowNanos() - start) / 1000000;
        if (elapsedMs < kRefillPeriodMs) ZPAL_Sleep(static_cast<int>(kRefillPeriodMs - elapsedMs));
    }
}

} // namespace

// ---- Thread groups ------------------------------------------------------------------------------

// The lock is made by Init and destroyed by Shutdown, through the lock table in force then.
COggThread::COggThread() = default;

COggThread::~COggThread() {
    for (SOggChannel* c : channels)
        delete c;
}

// Sets up the channels of one group, where row r serves voice index + 4 * r. Group 1 with 3 rows
// serves voices 1, 5 and 9, so source 9 must exist or the call fails before anything is made.
bool COggThread::Init(int32_t index, int32_t rows) {
    groupIndex = index;
    if (rows <= 0 || index + 4 * (rows - 1) >= static_cast<int32_t>(g_Audio.sources.size())) return false;
    ZPAL_MutexCreate(&lock);
    stopFlag = false;
    for (int32_t r = 0; r < rows; ++r) {
        auto* c = new SOggChannel;
        c->owner = &errors;
        c->voiceIndex = index + 4 * r;
        c->MakeBuffers(g_Audio.sources[static_cast<size_t>(c->voiceIndex)]);
        channels.push_back(c);
    }
    initialised = true;
    // The thread starts last because it walks the channel list without the lock; the list must not
    // change until Shutdown has joined it. With manualPasses set, COggAudio_RunPasses does the
    // work instead.
    if (!g_OggAudio.manualPasses) ZPAL_ThreadCreate(&thread, RefillThread, this);
    return true;
}

// The order matters: raise the flag, wait for the stop pass, and only then delete the channels and
// destroy the lock, which the pass still uses.
void COggThread::Shutdown() {
    if (!initialised) return;
    {
        ZPALLockGuard guard(&lock);
        stopFlag = true;
    }
    if (thread.handle.load())
        ZPAL_ThreadJoin(&thread);
    else
        RefillPass(); // no thread: the stop pass runs here
    for (SOggChannel* c : channels)
        delete c;
    channels.clear();
    initialised = false;
    stopFlag = false;
    errors.PrintAndClear(groupIndex);
    ZPAL_MutexDestroy(&lock);
}

SOggChannel* COggThread::ChannelOf(int32_t voiceIndex) {
    if (!initialised || voiceIndex < 0) return nullptr;
    // The inverse of the numbering in Init: voice 9 gives row 2. The caller must already have
    // picked the group by index modulo 4.
    const size_t row = static_cast<size_t>(voiceIndex / 4);
    return row < channels.size() ? channels[row] : nullptr;
}

// One round over the channels of the group; true means the stop flag was seen and the channels are
// stopped, so the thread can end.
bool COggThread::RefillPass() {
    bool stop;
    std::vector<size_t> counts(channels.size());
    {
        ZPALLockGuard guard(&lock);
        stop = stopFlag;
        for (size_t r = 0; r < channels.size(); ++r) {
            SOggChannel* c = channels[r];
            // Only the commands present now are run in this pass; later ones wait for the next, so
            // a steady flow of commands cannot keep the other channels from being refilled.
            counts[r] = c->commands.size();
            // A loop switched by the main thread since the last pass.
            if (c->state == kChannelPlaying || c->state == kChannelLooping)
                c->state = c->loop ? kChannelLooping : kChannelPlaying;
        }
    }
    if (stop) {
        for (SOggChannel* c : channels) {
            StopChannel(this, c);
            ZPALLockGuard guard(&lock);
            c->active = false;
        }
        return true;
    }
    for (size_t r = 0; r < channels.size(); ++r) {
        SOggChannel* c = channels[r];
        if (c->state == kChannelOpening) continue;
        if (c->state == kChannelOpened) {
            StartChannel(this, c);
        } else {
            for (size_t k = 0; k < counts[r]; ++k) {
                OggChannelCommand command;
                {
                    ZPALLockGuard guard(&lock);
                    if (c->commands.empty()) break;
                    // Copied out, because HandleCommand takes the lock itself and may spend long
                    // opening and decoding.
                    command = c->commands.front();
                }
                if (!(command.bits == 0 && c->state == kChannelIdle)) HandleCommand(this, c, command);
                ZPALLockGuard guard(&lock);
                // The command is removed only after it has run. Until then the channel counts as
                // busy, which keeps Update from freeing the voice or deleting the sound being
                // opened.
                if (!c->commands.empty()) c->commands.pop_front();
            }
        }
        if (c->state >= kChannelPlaying) Refill(this, c);
    }
    return false;
}

// ---- COggAudio ----------------------------------------------------------------------------------

void COggAudio::Init(int32_t count, int32_t voiceCount) {
    threadGroupCount = std::clamp(count, 1, kThreadGroups);
    // Rounded down to a multiple of 4 so that all groups have equally many rows: 130 voices give
    // 128 channels. COggAudio_PlaySound refuses voices beyond that.
    channelCount = voiceCount / 4 * 4;
    for (int32_t g = 0; g < kThreadGroups; ++g)
        groups[g].groupIndex = g;
}

void COggAudio::Shutdown() {
    for (COggThread& t : groups)
        t.Shutdown();
    for (size_t i = 0; i < syncGroups.size(); ++i)
        AudioSyncGroup_Destroy(static_cast<int32_t>(i));
    syncGroups.clear();
    channelCount = 0;
}

namespace {
// Whether a start of the sound is queued on the channel (the caller holds the group's lock).
bool QueuedStartOf(const SOggChannel* c, const AudioSound* s) {
    return std::any_of(c->commands.begin(), c->commands.end(),
                       [s](const OggChannelCommand& k) { return (k.bits & kCommandStart) && k.sound == s; });
}
} // namespace

void COggAudio::Update() {
    for (COggThread& t : groups) {
        if (!t.initialised) continue;
        t.errors.PrintAndClear(t.groupIndex);
        for (SOggChannel* c : t.channels) {
            if (c->voiceIndex < 0 || static_cast<size_t>(c->voiceIndex) >= g_AudioVoices.size()) continue;
            AudioVoice* v = g_AudioVoices[static_cast<size_t>(c->voiceIndex)];
            if (!v->InUse() || !v->compressed) continue;
            bool busy;
            {
                ZPALLockGuard guard(&t.lock);
                busy = ChannelBusy(c);
            }
            if (busy) continue;
            // The channel is over: the voice is free again, and its end is told once.
            if (g_Audio.tracker) {
                const int32_t name = v->Source();
                g_Audio.tracker->SourcesEnded(&name, 1);
            }
            AudioEngine_ResetVoice(v);
        }
    }
    auto& streams = g_AudioSounds.streams;
    for (size_t i = streams.size(); i-- > 0;) {
        AudioSound* s = streams[i];
        if (!s || !s->destroyed) continue;
        bool playing = false;
        for (COggThread& t : groups) {
            ZPALLockGuard guard(&t.lock);
            for (SOggChannel* c : t.channels) {
                // A channel can still hold one sound while a start for another waits in its queue,
                // so both are checked.
                playing = playing || (ChannelBusy(c) && (c->sound == s || QueuedStartOf(c, s)));
            }
        }
        // A sync group's track keeps the record too: its thread opens and reads the sound.
        if (playing || AudioSyncGroup_HoldsSound(s)) continue;
        for (COggThread& t : groups) {
            ZPALLockGuard guard(&t.lock);
            // Idle channels keep a pointer to their last sound, and WithChannelLocked reads its
            // rate; the pointer is cleared before the record goes away.
            for (SOggChannel* c : t.channels)
                if (c->sound == s) c->sound = nullptr;
        }
        delete s;
        // The slot is emptied rather than erased, because a stream's id is its position in this
        // list.
        streams[i] = nullptr;
        g_AudioSounds.freeStreams.Emptied(i);
    }
    AudioSyncGroup_UpdateAll();
}

// ---- Voice operations ---------------------------------------------------------------------------

namespace {
COggThread* GroupOf(const AudioVoice* v) {
    return v && v->sourceIndex >= 0 ? &g_OggAudio.groups[v->sourceIndex % 4] : nullptr;
}
} // namespace

SOggChannel* COggAudio_ChannelOf(AudioVoice* v) {
    COggThread* t = GroupOf(v);
    return t ? t->ChannelOf(v->sourceIndex) : nullptr;
}

// Returns 0 once the start is queued, and -1 when it cannot be. The file is opened later by the
// refill pass, so a failure there shows up only as a printed error and a released voice.
int32_t COggAudio_PlaySound(AudioSound* s, AudioVoice* v) {
    if (s->streamed && s->filePath.empty()) {
        AudioPrint("COggAudio::PlaySound- could not find audio file for sound %s\n", s->name.c_str());
        return -1;
    }
    const int32_t rows = g_OggAudio.channelCount / 4;
    if (!v || v->sourceIndex < 0 || v->sourceIndex / 4 >= rows) return -1;
    COggThread* t = GroupOf(v);
    // A group is set up, and its thread started, by the first sound that plays on it.
    if (!t->initialised && !t->Init(v->sourceIndex % 4, rows)) return -1;
    SOggChannel* c = t->ChannelOf(v->sourceIndex);
    if (!c) return -1;
    // The start carries what it needs: the voice may be taken over for another sound while the
    // channel's thread still runs it.
    OggChannelCommand start;
    start.offset = v->GetStartOffset();
    start.bits = static_cast<uint8_t>(kCommandStart | (v->loop ? kCommandLoop : 0) |
                                      (start.offset > 0.0f ? kCommandSeek : 0));
    start.sound = s;
    start.loopStart = v->loopStart;
    start.loopEnd = v->loopEnd;
    start.listenerMask = v->listenerMask;
    {
        ZPALLockGuard guard(&t->lock);
        c->active = true;
        c->commands.push_back(start);
    }
    ZPAL_BufferSetName(c->buffers[0], s->name.c_str());
    ZPAL_BufferSetName(c->buffers[1], s->name.c_str());
    return 0;
}

// Gives 1 for playing, 2 for paused and 0 for stopped. Waiting commands count ahead of the stored
// state: a start with a pause behind it already reads as 2 before either has run.
int32_t COggAudio_PublicState(AudioVoice* v) {
    SOggChannel* c = COggAudio_ChannelOf(v);
    if (!c) return 0;
    ZPALLockGuard guard(&GroupOf(v)->lock);
    if (c->commands.empty()) return c->publicState;
    const uint8_t last = c->commands.back().bits;
    if (last & (kCommandStart | kCommandResume)) return 1;
    return (last & kCommandPause) ? 2 : 0;
}

namespace {
void QueueVoiceCommand(AudioVoice* v, uint8_t command) {
    SOggChannel* c = COggAudio_ChannelOf(v);
    if (!c) return;
    ZPALLockGuard guard(&GroupOf(v)->lock);
    c->commands.push_back(OggChannelCommand{.bits = command});
}
// The voice must have a channel; the callers test that first.
void SetPublicState(AudioVoice* v, int32_t state) {
    SOggChannel* c = COggAudio_ChannelOf(v);
    ZPALLockGuard guard(&GroupOf(v)->lock);
    c->publicState = state;
}
} // namespace

void COggAudio_PauseVoice(AudioVoice* v) {
    if (!COggAudio_ChannelOf(v)) return;
    const int32_t state = ZPAL_SourceState(v->Source());
    if (state == AL_PLAYING) {
        zpalSourcePause(v->Source());
        SetPublicState(v, 2);
    } else if (state != AL_PAUSED && COggAudio_PublicState(v) == 1) {
        QueueVoiceCommand(v, kCommandPause);
    }
}

void COggAudio_ResumeVoice(AudioVoice* v) {
    if (!COggAudio_ChannelOf(v)) return;
    const int32_t state = ZPAL_SourceState(v->Source());
    if (state == AL_PAUSED) {
        // The mask has to be in place before the play call that follows.
        ZPAL_SetPlayListenerMask(v->listenerMask);
        zpalSourcePlay(v->Source());
        SetPublicState(v, 1);
    } else if (state != AL_PLAYING && COggAudio_PublicState(v) == 2) {
        QueueVoiceCommand(v, kCommandResume);
    }
}

void COggAudio_StopVoice(AudioVoice* v) {
    // Only queued, so that the decoder is closed by the same thread that reads from it.
    if (COggAudio_PublicState(v) != 0) QueueVoiceCommand(v, kCommandStop);
}

void COggAudio_SeekVoice(AudioVoice* v, float seconds) {
    SOggChannel* c = COggAudio_ChannelOf(v);
    if (!c || COggAudio_PublicState(v) == 0) return;
    ZPALLockGuard guard(&GroupOf(v)->lock);
    c->commands.push_back(OggChannelCommand{.bits = kCommandSeek, .offset = seconds});
}

namespace {
template <class F> void WithChannelLocked(AudioVoice* v, F f) {
    SOggChannel* c = COggAudio_ChannelOf(v);
    if (!c) return;
    ZPALLockGuard guard(&GroupOf(v)->lock);
    const int32_t rate = c->sound ? c->sound->sampleRate.load() : 0;
    // The voice's own start when it has not run yet (any start queued after it is another voice's).
    auto last = std::find_if(c->commands.rbegin(), c->commands.rend(),
                             [](const OggChannelCommand& k) { return (k.bits & kCommandStart) != 0; });
    // The pointer leads into the queue and is valid only while the lock is held, so f must not
    // keep it.
    f(c, rate, last == c->commands.rend() ? nullptr : &*last);
}
} // namespace

void COggAudio_SetLoopStart(AudioVoice* v, double seconds) {
    WithChannelLocked(v, [&](SOggChannel* c, int32_t rate, OggChannelCommand* start) {
        SetChannelLoopStart(c, rate, seconds);
        // The waiting start is changed too, because StartChannel sets the channel's loop points
        // afresh from it.
        if (start) start->loopStart = seconds;
    });
}

void COggAudio_SetLoopEnd(AudioVoice* v, double seconds) {
    WithChannelLocked(v, [&](SOggChannel* c, int32_t rate, OggChannelCommand* start) {
        SetChannelLoopEnd(c, rate, seconds);
        if (start) start->loopEnd = seconds;
    });
}

// The thread switches a playing channel at its next pass; a start not run yet loops as asked.
void COggAudio_SetLoop(AudioVoice* v, bool loop) {
    WithChannelLocked(v, [&](SOggChannel* c, int32_t, OggChannelCommand* start) {
        c->loop = loop;
        if (start)
            start->bits =
                static_cast<uint8_t>(loop ? start->bits | kCommandLoop : start->bits & ~kCommandLoop);
    });
}

float COggAudio_GetTrackPosition(AudioVoice* v) {
    SOggChannel* c = COggAudio_ChannelOf(v);
    AudioSound* s = v ? v->Sound() : nullptr;
    if (!v || v->stopped || !c || !s) return 0.0f;
    if (s->sampleRate <= 0) OggSound_QueryInfo(s);
    const int32_t rate = s->sampleRate;
    if (rate <= 0) return 0.0f;
    std::deque<OggPositionList> records;
    int32_t offset = 0, queued = 0, processed = 0;
    {
        ZPALLockGuard guard(&GroupOf(v)->lock);
        // The records are copied under the same lock as the source is read, so that no refill can
        // shift the queue between the two.
        records = c->positionRecords;
        zpalGetSourcei(v->Source(), AL_SAMPLE_OFFSET, &offset);
        zpalGetSourcei(v->Source(), AL_BUFFERS_QUEUED, &queued);
        zpalGetSourcei(v->Source(), AL_BUFFERS_PROCESSED, &processed);
    }
    if (records.empty()) return 0.0f;
    // Buffers already played but not yet unqueued still have their lists at the front, so the
    // processed count is the index of the one playing now.
    const OggPositionList& list =
        records[std::min<size_t>(static_cast<size_t>(std::max(processed, 0)), records.size() - 1)];
    const OggPositionRecord* found = &list.front();
    for (const OggPositionRecord& r : list)
        if (r.bufferOffset <= offset) found = &r;
    // Counts on from the last jump at or before the offset. With entries 0 to 4000 and 1000 to
    // 500, offset 1200 gives 500 + 1200 - 1000 = 700 frames, about 0.016 s at 44100 Hz.
    return static_cast<float>(static_cast<double>(found->position + offset - found->bufferOffset) / rate);
}

void COggAudio_RunPasses() {
    for (COggThread& t : g_OggAudio.groups)
        if (t.initialised) t.RefillPass();
    AudioSyncGroup_RunPasses();
}

// ---- Streams ------------------------------------------------------------------------------------

int32_t AudioEngine_CreateStream(const char* path) {
    auto& streams = g_AudioSounds.streams;
    const int32_t taken = g_AudioSounds.freeStreams.Take(streams, "audio_create_stream");
    if (taken < 0) return -1;
    const size_t slot = static_cast<size_t>(taken);
    auto* s = new AudioSound;
    s->name = path;
    s->filePath = path;
    s->streamed = s->compressed = true;
    s->channels = 1;
    s->length = 0.0f;
    s->libraryBuffer = -1;
    streams[slot] = s;
    const int32_t id = kStreamBase + static_cast<int32_t>(slot);
    g_Audio.checkedStreamFiles.insert(id);
    return id;
}

int32_t AudioEngine_DestroyStream(int32_t id) {
    if (id < kStreamBase || id >= kFirstVoiceId) {
        AudioPrint("audio_destroy_stream : Invalid stream id: %d\n", id);
        return -1;
    }
    auto& streams = g_AudioSounds.streams;
    const size_t slot = static_cast<size_t>(id - kStreamBase);
    if (slot >= streams.size() || !streams[slot] || streams[slot]->destroyed) return -1;
    for (AudioVoice* v : g_AudioVoices)
        if (v->soundId == static_cast<uint32_t>(id)) AudioEngine_StopVoice(v, true);
    // Only marked here: the stops above may still be waiting in their queues while a thread reads
    // the sound. Update deletes the record once nothing uses it, and until then a second destroy
    // returns -1.
    streams[slot]->destroyed = true;
    g_Audio.checkedStreamFiles.erase(id);
    return 1;
}
