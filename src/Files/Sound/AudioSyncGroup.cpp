/*
 * Plays several compressed or streamed sounds in step: the tracks of a group are decoded and added
 * into one 16-bit mix, which goes out through one source whose two buffers take turns. Starting,
 * pausing, resuming and stopping only push commands; Pass carries them out and refills the
 * buffers, run by the group's own thread or by AudioSyncGroup_RunPasses. Commands, state and mix
 * position cross between the two sides under the group's lock. A group is created, given tracks,
 * then started, and its first track fixes the sample rate and channel count that later ones must
 * match. A pass that cannot open a track only marks the group failed; AudioSyncGroup_UpdateAll
 * destroys it afterwards.
 */
#include "Files/Sound/AudioSyncGroup.h"
#include "Files/Sound/AudioGroup.h"
#include "Files/Sound/AudioSound.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Host.h"
#include "Files/Sound/COggAudio.h"
#include <algorithm>
#include <cstring>
#include <deque>

namespace {

constexpr int kPeriodMs = 16;
// The 127 bytes beyond the two halves leave room to round the start up to the boundary, wherever
// the allocation begins.
constexpr size_t kMixMemoryBytes = 32895; // two 16384-byte halves from a 128-byte boundary

// Pass uses 0 for "no command waiting", so no command may have that value.
enum : int32_t { kSyncPlay = 1, kSyncStop = 8, kSyncPause = 16, kSyncResume = 32 };

} // namespace

// The decoders, the mix halves and the refilling of the source belong to whoever runs Pass, so
// they are worked on without the lock; callers reach them only through the locked fields and the
// command queue.
struct AudioSyncGroup {
    AudioSyncGroup() { ZPAL_MutexCreate(&lock); }
    ~AudioSyncGroup() { ZPAL_MutexDestroy(&lock); }

    bool Pass();
    bool OpenTracks();
    void CloseTrack(SOggChannel* t);
    void CloseTracks();
    int32_t MixChunk(SOggChannel* t, int16_t* destination);
    void MixRound(int16_t* destination);
    void Hand(int32_t buffer, const uint8_t* half);
    int32_t Channels() const { return format == static_cast<int32_t>(AL_FORMAT_STEREO16) ? 2 : 1; }

    ZPALMutex lock;
    OggErrorText errors{&lock};
    bool failed = false;
    bool stopFlag = false;
    bool started = false;
    std::vector<SOggChannel*> tracks;
    int32_t capacity = 0;
    // The first usedTracks entries of tracks are in use. The count only grows: there is no removal
    // of a single track.
    int32_t usedTracks = 0;
    int32_t index = 0;
    // How far the mix has been produced, in samples per channel. This runs ahead of what is heard
    // by the buffers still queued.
    int64_t mixPosition = 0;
    int32_t fails = 0;
    int32_t restarts = 0;
    // Rate and format stay 0 until a track sets them; AudioSyncGroup_AddTrack reads 0 as "not
    // fixed yet".
    int32_t sampleRate = 0;
    int32_t format = 0;
    ZPALThreadHandle thread;
    // The state as of the last command carried out; AudioSyncGroup_State also takes the waiting
    // commands into account.
    int32_t state = kSyncStopped;
    std::deque<int32_t> commands;
    bool loop = false;
    uint8_t* mixMemory = nullptr;
    uint8_t* halves[2] = {nullptr, nullptr};
    int32_t buffers[2] = {0, 0};
    int32_t source = 0;
    // The half that the next refill writes to.
    int32_t currentHalf = 0;
};

namespace {

std::vector<AudioSyncGroup*>& Groups() {
    return g_OggAudio.syncGroups;
}

// The tracks play to the first listener. The group's source is played straight to it, so a play the
// main thread is setting up (the library's next-start mask) neither lends it its listeners nor takes
// the group's.
constexpr uint32_t kSyncListenerMask = 1;

AudioSyncGroup* FindSyncGroup(int32_t index) {
    auto& list = Groups();
    return index >= 0 && static_cast<size_t>(index) < list.size() ? list[static_cast<size_t>(index)]
                                                                  : nullptr;
}

// The time a pass took is taken off the sleep, so passes start about 16 ms apart: after a 5 ms
// pass it sleeps 11 ms, after a 20 ms pass not at all. The thread ends when Pass answers true.
void SyncThread(void* argument) {
    auto* g = static_cast<AudioSyncGroup*>(argument);
    for (;;) {
        const int64_t start = ZPAL_NowNanos();
        if (g->Pass()) return;
        const int64_t elapsedMs = (ZPAL_NowNanos() - start) / 1000000;
        if (elapsedMs < kPeriodMs) ZPAL_Sleep(static_cast<int>(kPeriodMs - elapsedMs));
    }
}

// A range test, so it depends on the numeric order of the channel states from kChannelOpening to
// kChannelLooping.
bool IsOpen(const SOggChannel* t) {
    return t->state >= kChannelOpening && t->state <= kChannelLooping;
}

} // namespace

// The active flag falls last and under the lock, so whoever sees it cleared here knows that the
// decoder's closing is over.
void AudioSyncGroup::CloseTrack(SOggChannel* t) {
    t->CloseDecoder();
    t->state = kChannelIdle;
    ZPALLockGuard guard(&lock);
    t->active = false;
}

void AudioSyncGroup::CloseTracks() {
    for (int32_t i = 0; i < usedTracks; ++i)
        if (tracks[static_cast<size_t>(i)]->state != kChannelIdle) CloseTrack(tracks[static_cast<size_t>(i)]);
}

// Hands over a whole half even when the tracks filled only part of it; the remainder is silence
// because the callers zero the half before mixing.
void AudioSyncGroup::Hand(int32_t buffer, const uint8_t* half) {
    zpalBufferData(buffer, static_cast<uint32_t>(format), half, kOggHalfBytes, sampleRate);
}

// Adds up to one half's worth of a track onto the destination and returns the bytes decoded; 0
// means the track has ended or failed, and the callers then close it. The track's own halves[0]
// serves as scratch space for the decoded samples.
int32_t AudioSyncGroup::MixChunk(SOggChannel* t, int16_t* destination) {
    if (!t->decodeMemory) return 0;
    // trackPosition is the authority on where to read; the decoder is moved only when it
    // disagrees, for instance when a restart has set the position to 0. An unknown (negative)
    // length skips the seek.
    if (ov_pcm_tell(&t->decoder) != t->trackPosition && t->trackLength >= t->trackPosition)
        ov_pcm_seek(&t->decoder, t->trackPosition);
    auto* decoded = reinterpret_cast<char*>(t->halves[0]);
    int32_t filled = 0;
    bool seekedWithoutData = false;
    // ov_read usually gives less than asked for, so it is called until the half is full, the track
    // ends or an error comes.
    while (filled < kOggHalfBytes) {
        int bitstream = 0;
        const long n = ov_read(&t->decoder, decoded + filled, kOggHalfBytes - filled, &bitstream);
        if (n < 0) {
            errors.Add("ov_read returned %d -> %s\n", static_cast<int>(n),
                       OggResultName(static_cast<int>(n)));
            // An error also drops what this call had already decoded, since nothing has been added
            // to the mix yet.
            return 0;
        }
        if (n > 0) {
            filled += static_cast<int32_t>(n);
            seekedWithoutData = false;
            continue;
        }
        // ov_read gave 0, the end of the stream. A looping track goes back once; a second end with
        // no data in between leaves the loop, which would otherwise spin forever on a track that
        // yields nothing.
        if (!loop || seekedWithoutData || t->trackLength <= 0) break;
        // At the very end the position equals the length, so the remainder is the start: 48000 %
        // 48000 = 0.
        const int64_t back = ov_pcm_tell(&t->decoder) % t->trackLength;
        if (const int code = ov_pcm_seek(&t->decoder, back)) {
            errors.Add("ov_pcm_seek returned %d -> %s\n", code, OggResultName(code));
            break;
        }
        seekedWithoutData = true;
    }
    if (filled == 0) return 0;
    const float current = t->sound ? t->sound->gain.Get() : 1.0f;
    // Counts the samples of all channels together: 16384 bytes are 8192 samples, or 4096 per
    // channel in stereo.
    const int32_t samples = filled / 2;
    for (int32_t i = 0; i < samples; ++i) {
        int16_t s;
        memcpy(&s, decoded + 2 * i, 2);
        // The gain slides in a straight line from the last chunk's value to the present one, which
        // avoids a click at a volume change: from 1.0 to 0.5, the middle sample gets 0.75.
        const float gain = t->lastGain + (static_cast<float>(i) / samples) * (current - t->lastGain);
        const int32_t v = static_cast<int32_t>(static_cast<float>(s) * gain + destination[i]);
        // Clamped after each track, so a later track adds to the already limited value: 30000 in
        // the mix plus 10000 at gain 0.75 makes 37500, stored as 32767.
        destination[i] = static_cast<int16_t>(std::clamp(v, -32767, 32767));
    }
    t->lastGain = current;
    const int32_t channels = std::max(t->Channels(), 1);
    t->trackPosition += samples / channels;
    // Wraps as the decoder did above: at length 10000, position 8000 plus 4096 samples gives
    // 12096, hence 2096.
    if (loop && t->trackLength > 0) t->trackPosition %= t->trackLength;
    return filled;
}

// Mixes one chunk of every open track. The destination must be zeroed beforehand, as each track is
// added to what is there.
void AudioSyncGroup::MixRound(int16_t* destination) {
    int64_t longest = 0, furthest = 0;
    for (int32_t i = 0; i < usedTracks; ++i) {
        SOggChannel* t = tracks[static_cast<size_t>(i)];
        if (!IsOpen(t)) continue;
        // Only marked here; the second loop closes the track after its length and position have
        // been counted.
        if (MixChunk(t, destination) == 0) t->state = kChannelFinished;
    }
    for (int32_t i = 0; i < usedTracks; ++i) {
        SOggChannel* t = tracks[static_cast<size_t>(i)];
        // INT64_MAX stands for a length that is not known and would swamp the maximum.
        if (t->trackLength != INT64_MAX) longest = std::max(longest, t->trackLength);
        furthest = std::max(furthest, t->trackPosition);
        if (t->state == kChannelFinished) CloseTrack(t);
    }
    ZPALLockGuard guard(&lock);
    mixPosition = std::min(longest, furthest);
}

// Opens every used track and mixes its first chunk into the current half, so that half is ready to
// hand over on return. On failure the tracks opened so far stay open; the failed round of Pass
// closes them.
bool AudioSyncGroup::OpenTracks() {
    for (int32_t i = 0; i < usedTracks; ++i) {
        SOggChannel* t = tracks[static_cast<size_t>(i)];
        // Starting from the present gain keeps the first chunk from sliding in from an old value.
        t->lastGain = t->sound ? t->sound->gain.Get() : 1.0f;
        if (!t->decodeMemory) {
            t->decodeMemory = static_cast<uint8_t*>(ZPAL_Alloc(kOggDecodeBytes));
            t->halves[0] = t->decodeMemory;
            t->halves[1] = t->decodeMemory ? t->decodeMemory + kOggHalfBytes : nullptr;
        }
        if (!t->decodeMemory || t->Open(t->sound) != 0) {
            errors.Add("failed to open stream file!");
            // Which track it was: the message names no sound.
            if (t->sound) errors.Add("\nSound %s cannot play in the sync group\n", t->sound->name.c_str());
            return false;
        }
        {
            ZPALLockGuard guard(&lock);
            t->active = true;
        }
        t->state = loop ? kChannelLooping : kChannelPlaying;
        // Needs the opened decoder. For a stream that cannot be seeked this is a negative error
        // code, which MixChunk treats as "no looping, no seeking".
        t->trackLength = ov_pcm_total(&t->decoder, -1);
        t->currentHalf = 0;
        // A track without any data is closed at once, and the others play on.
        if (MixChunk(t, reinterpret_cast<int16_t*>(halves[currentHalf])) == 0) CloseTrack(t);
    }
    // Taken again from the first track now that its decoder is open, because opening can be what
    // makes a streamed sound's format known.
    if (usedTracks > 0 && tracks[0]->sound) {
        const AudioSound* s = tracks[0]->sound;
        ZPALLockGuard guard(&lock);
        format = static_cast<int32_t>(s->channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16);
        sampleRate = s->sampleRate;
    }
    int64_t longest = 0, furthest = 0;
    for (int32_t i = 0; i < usedTracks; ++i) {
        const SOggChannel* t = tracks[static_cast<size_t>(i)];
        if (t->trackLength != INT64_MAX) longest = std::max(longest, t->trackLength);
        furthest = std::max(furthest, t->trackPosition);
    }
    ZPALLockGuard guard(&lock);
    mixPosition = std::min(longest, furthest);
    return true;
}

// One round: obey a stop or failure, else carry out the oldest command, then refill the buffers
// that have played. Returns true when the group is finished with and its thread must end.
bool AudioSyncGroup::Pass() {
    bool stop, hasFailed;
    int32_t command;
    {
        ZPALLockGuard guard(&lock);
        stop = stopFlag;
        hasFailed = failed;
        // The command is only looked at here and leaves the queue after it has been carried out,
        // so AudioSyncGroup_State does not report the old state in between.
        command = commands.empty() ? 0 : commands.front();
    }
    const int32_t sourceState = ZPAL_SourceState(source);
    if (stop || hasFailed) {
        if (sourceState == AL_PLAYING || sourceState == AL_PAUSED) zpalSourceStop(source);
        ZPAL_SourceUnqueueCounted(source, AL_BUFFERS_PROCESSED);
        CloseTracks();
        return true;
    }
    if (command == kSyncPlay && (sourceState == AL_INITIAL || sourceState == AL_STOPPED)) {
        // MixChunk adds to the halves, so leftovers of an earlier play would be heard again.
        memset(halves[0], 0, kOggHalfBytes);
        memset(halves[1], 0, kOggHalfBytes);
        {
            ZPALLockGuard guard(&lock);
            for (int32_t i = 0; i < usedTracks; ++i) {
                SOggChannel* t = tracks[static_cast<size_t>(i)];
                // Sounds added since the last play take effect here, under the lock that
                // AudioSyncGroup_AddTrack writes them with. pendingSound is kept, so a replay uses
                // it again.
                if (t->pendingSound) t->sound = t->pendingSound;
                t->trackPosition = 0;
            }
            mixPosition = 0;
        }
        currentHalf = 0;
        restarts = 0;
        if (!OpenTracks()) {
            {
                ZPALLockGuard guard(&lock);
                failed = true;
            }
            return Pass(); // the failed round ends the thread at once
        }
        // OpenTracks has filled half 0. Half 1 is mixed before anything plays, so the source
        // starts with both buffers queued; the first to run out is buffer 0, hence currentHalf
        // goes back to 0.
        Hand(buffers[0], halves[0]);
        currentHalf = 1;
        MixRound(reinterpret_cast<int16_t*>(halves[1]));
        Hand(buffers[1], halves[1]);
        zpalSourceQueueBuffers(source, 2, buffers);
        zpalSourcef(source, AL_GAIN, 1.0f);
        ZPAL_SourcePlayTo(source, kSyncListenerMask);
        currentHalf = 0;
        ZPALLockGuard guard(&lock);
        state = kSyncPlaying;
    } else if (command == kSyncStop) {
        // Stopping a source turns its queued buffers into processed ones, so the unqueueing that
        // follows empties the queue for the next play.
        zpalSourceStop(source);
        ZPAL_SourceUnqueueCounted(source, AL_BUFFERS_PROCESSED);
        CloseTracks();
        ZPALLockGuard guard(&lock);
        for (int32_t i = 0; i < usedTracks; ++i)
            tracks[static_cast<size_t>(i)]->trackPosition = 0;
        mixPosition = 0;
        state = kSyncStopped;
    } else if (command == kSyncPause) {
        if (sourceState == AL_PLAYING) zpalSourcePause(source);
        ZPALLockGuard guard(&lock);
        state = kSyncPaused;
    } else if (command == kSyncResume) {
        if (sourceState == AL_PAUSED) ZPAL_SourcePlayTo(source, kSyncListenerMask);
        ZPALLockGuard guard(&lock);
        state = kSyncPlaying;
    }
    bool more = false;
    int32_t current;
    {
        ZPALLockGuard guard(&lock);
        if (command != 0 && !commands.empty()) commands.pop_front();
        more = !commands.empty();
        current = state;
    }
    // Further commands are carried out at once instead of one per period: a stop followed by a
    // start both happen in this pass, and the refill below comes after the last of them.
    if (more) return Pass();
    if (current != kSyncPlaying) return false;
    bool anyOpen = false;
    for (int32_t i = 0; i < usedTracks; ++i)
        anyOpen = anyOpen || IsOpen(tracks[static_cast<size_t>(i)]);
    // Every track has ended, but the buffers mixed last may still be sounding. The group counts as
    // playing until the queue has drained.
    if (!anyOpen) {
        ZPAL_SourceUnqueueCounted(source, AL_BUFFERS_PROCESSED);
        int32_t queued = 0;
        zpalGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
        if (queued == 0) {
            ZPALLockGuard guard(&lock);
            state = kSyncStopped;
        }
        return false;
    }
    int32_t processed = 0;
    zpalGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    // Each buffer that has played is filled with the next chunk and queued again, the two halves
    // alternating with the two buffers.
    for (int32_t i = 0; i < processed; ++i) {
        int32_t b = 0;
        zpalSourceUnqueueBuffers(source, 1, &b);
        if (b <= 0) continue;
        uint8_t* half = halves[currentHalf];
        memset(half, 0, kOggHalfBytes);
        MixRound(reinterpret_cast<int16_t*>(half));
        Hand(b, half);
        zpalSourceQueueBuffers(source, 1, &b);
        currentHalf ^= 1;
    }
    // Both buffers ran out before this pass refilled them, and a source that has stopped does not
    // resume by itself. The first restart after a play is not counted as a fail, the second and
    // later ones are.
    if (ZPAL_SourceState(source) != AL_PLAYING) {
        ZPAL_SourcePlayTo(source, kSyncListenerMask);
        if (++restarts >= 2) ++fails;
    }
    return false;
}

// ---- Operations ---------------------------------------------------------------------------------

int32_t AudioSyncGroup_Create(bool loop) {
    auto* g = new AudioSyncGroup;
    g->loop = loop;
    // With 128 channels, for example, a group can take 32 tracks.
    g->capacity = g_OggAudio.channelCount / 4;
    for (int32_t i = 0; i < g->capacity; ++i) {
        auto* t = new SOggChannel;
        t->owner = &g->errors;
        g->tracks.push_back(t);
    }
    zpalGenSources(1, &g->source);
    zpalGenBuffers(2, g->buffers);
    Audio_CheckError("ZPAL_SyncGroupCreate");
    // Silent until Pass raises the gain to 1 at the first play; the tracks' own gains are applied
    // in the mix, not on the source.
    zpalSourcef(g->source, AL_GAIN, 0.0f);
    zpalSourcei(g->source, AL_DISTANCE_MODEL, 0);
    zpalSourcei(g->source, ZPAL_SOURCE_2D, 1);
    g->mixMemory = static_cast<uint8_t*>(ZPAL_Alloc(kMixMemoryBytes));
    if (g->mixMemory) {
        // Rounds up to the next multiple of 128: address 1001 becomes (1001 + 127) with the low
        // seven bits cleared, which is 1024.
        const uintptr_t at = (reinterpret_cast<uintptr_t>(g->mixMemory) + 127) & ~static_cast<uintptr_t>(127);
        g->halves[0] = reinterpret_cast<uint8_t*>(at);
        g->halves[1] = g->halves[0] + kOggHalfBytes;
    }
    auto& list = Groups();
    size_t slot = list.size();
    // Searches from the end, so the highest empty slot is reused: with slots 1 and 3 empty, 3 is
    // taken.
    for (size_t i = list.size(); i-- > 0;)
        if (!list[i]) {
            slot = i;
            break;
        }
    if (slot == list.size()) list.push_back(nullptr);
    list[slot] = g;
    g->index = static_cast<int32_t>(slot);
    // The group is entered in the list before this test because AudioSyncGroup_Destroy finds it by
    // its index.
    if (!g->mixMemory || g->source <= 0) {
        AudioSyncGroup_Destroy(g->index);
        return -1;
    }
    // Comes last: the thread may run a pass immediately and needs the source, buffers and halves
    // in place. With manualPasses set, AudioSyncGroup_RunPasses does the work instead.
    if (!g_OggAudio.manualPasses) g->started = ZPAL_ThreadCreate(&g->thread, SyncThread, g);
    return static_cast<int32_t>(slot);
}

// Ends playback first and frees afterwards: the stop pass, on the thread or here, closes the
// decoders and takes the buffers off the source, and joining ensures that no pass still uses the
// memory being freed.
void AudioSyncGroup_Destroy(int32_t index) {
    AudioSyncGroup* g = FindSyncGroup(index);
    if (!g) return;
    {
        ZPALLockGuard guard(&g->lock);
        g->stopFlag = true;
    }
    if (g->thread.handle.load())
        ZPAL_ThreadJoin(&g->thread);
    else if (g->mixMemory)
        g->Pass(); // no thread: the stop pass runs here
    // Printed after the last pass, so messages from that pass are included.
    g->errors.PrintAndClear(index);
    zpalDeleteBuffers(2, g->buffers);
    zpalDeleteSources(1, &g->source);
    for (SOggChannel* t : g->tracks)
        delete t;
    ZPAL_Free(g->mixMemory);
    delete g;
    // The slot is emptied, not erased, so the indices of the other groups stay valid.
    Groups()[static_cast<size_t>(index)] = nullptr;
    if (g_OggAudio.debugSyncGroup == index) g_OggAudio.debugSyncGroup = -1;
}

// Returns the new track's number, or -1 with a message (none when the group does not exist). The
// sound is only noted as pending: a group that is already playing takes it up at its next play.
int32_t AudioSyncGroup_AddTrack(int32_t index, int32_t soundId) {
    AudioSound* s = AudioEngine_FindSound(soundId);
    if (!s) {
        AudioPrint("Error: no sound exists for soundid %d\n", soundId);
        return -1;
    }
    if (!s->PlaysThroughChannel()) {
        AudioPrint("Error: cannot play uncompressed sounds in a sync group\n");
        return -1;
    }
    if (!AudioGroup_IsLoaded(s->group)) {
        AudioPrint("%s: Audio Group %d is not loaded\n", s->name.c_str(), s->group);
        return -1;
    }
    // A streamed sound may not have had its format read yet, and the comparisons below need it.
    if (s->sampleRate <= 0) OggSound_QueryInfo(s);
    AudioSyncGroup* g = FindSyncGroup(index);
    if (!g) return -1; // a group index that names none adds nothing
    int32_t rate, channels;
    {
        ZPALLockGuard guard(&g->lock);
        rate = g->sampleRate;
        // 0 when no track has fixed the format, which lets the first sound through whatever its
        // channel count.
        channels = g->format ? g->Channels() : 0;
    }
    if (rate > 0 && rate != s->sampleRate) {
        AudioPrint(
            "Error: Cannot mix assets of differing sample rates in a sync group.\nNote: Sync group %d uses "
            "assets with a sample rate of %dHz, but asset %s has a sample rate of %dHz\n",
            index, rate, s->name.c_str(), s->sampleRate.load());
        return -1;
    }
    if (channels > 0 && channels != s->channels) {
        AudioPrint(
            "Error: Cannot mix assets of differing channel formats in a sync group.\nNote: Sync group %d "
            "uses assets with %d channel(s), but asset %s has %d channel(s)\n",
            index, channels, s->name.c_str(), s->channels.load());
        return -1;
    }
    ZPALLockGuard guard(&g->lock);
    if (g->usedTracks >= g->capacity) {
        AudioPrint("Warning: Audio sync groups cannot contain more than %d tracks.\n", g->capacity);
        return -1;
    }
    const int32_t track = g->usedTracks++;
    SOggChannel* t = g->tracks[static_cast<size_t>(track)];
    t->pendingSound = s;
    t->listenerMask = kSyncListenerMask;
    t->pendingStartOffset = 0.0f;
    t->active = true;
    if (g->sampleRate == 0) g->sampleRate = s->sampleRate;
    if (g->format == 0)
        g->format = static_cast<int32_t>(s->channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16);
    return track;
}

// Answers with the state the group will have once its waiting commands are done, so the last one
// decides. Start followed directly by pause therefore works: the pause sees "playing" although no
// pass has run yet.
int32_t AudioSyncGroup_State(int32_t index) {
    AudioSyncGroup* g = FindSyncGroup(index);
    if (!g) return kSyncStopped;
    ZPALLockGuard guard(&g->lock);
    if (g->commands.empty()) return g->state;
    switch (g->commands.back()) {
    case kSyncPlay:
    case kSyncResume:
        return kSyncPlaying;
    case kSyncPause:
        return kSyncPaused;
    default:
        return kSyncStopped;
    }
}

namespace {
// The index must name an existing group; the callers check that first.
void Queue(int32_t index, int32_t command) {
    AudioSyncGroup* g = FindSyncGroup(index);
    ZPALLockGuard guard(&g->lock);
    g->commands.push_back(command);
}
} // namespace

// Does nothing for a group without tracks or one that is playing or paused; a paused group
// continues through AudioSyncGroup_Resume. The state test also keeps a repeated call from queueing
// a second play.
void AudioSyncGroup_Start(int32_t index) {
    AudioSyncGroup* g = FindSyncGroup(index);
    if (!g) return;
    int32_t used;
    {
        ZPALLockGuard guard(&g->lock);
        used = g->usedTracks;
    }
    if (used > 0 && AudioSyncGroup_State(index) == kSyncStopped) Queue(index, kSyncPlay);
}

void AudioSyncGroup_Pause(int32_t index) {
    if (FindSyncGroup(index) && AudioSyncGroup_State(index) == kSyncPlaying) Queue(index, kSyncPause);
}

void AudioSyncGroup_Resume(int32_t index) {
    if (FindSyncGroup(index) && AudioSyncGroup_State(index) == kSyncPaused) Queue(index, kSyncResume);
}

void AudioSyncGroup_Stop(int32_t index) {
    if (FindSyncGroup(index) && AudioSyncGroup_State(index) != kSyncStopped) Queue(index, kSyncStop);
}

// The position being heard, in seconds; -1 without a group, 0 while no rate is known. It steps
// back from the mix position by the buffers not yet played and adds the offset within them. In
// stereo a buffer holds 4096 samples per channel, so mix position 20480 with two waiting buffers
// and offset 1000 gives 20480 - 8192 + 1000 = 13288, about 0.3 s at 44100 Hz.
double AudioSyncGroup_GetTrackPosition(int32_t index) {
    AudioSyncGroup* g = FindSyncGroup(index);
    if (!g) return -1.0;
    ZPALLockGuard guard(&g->lock);
    if (g->sampleRate <= 0) return 0.0;
    int32_t queued = 0, processed = 0, offset = 0;
    zpalGetSourcei(g->source, AL_BUFFERS_QUEUED, &queued);
    zpalGetSourcei(g->source, AL_BUFFERS_PROCESSED, &processed);
    zpalGetSourcei(g->source, AL_SAMPLE_OFFSET, &offset);
    const int64_t perBuffer = kOggHalfBytes / 2 / g->Channels();
    int64_t p = g->mixPosition - perBuffer * std::max(queued - processed, 0) + offset;
    // The mix has wrapped but the sound heard has not: with position 2096 the same sum gives
    // -5096, and a longest track of 100000 makes it 94904.
    if (g->loop && p < 0) {
        int64_t longest = 0;
        for (int32_t i = 0; i < g->usedTracks; ++i)
            if (g->tracks[static_cast<size_t>(i)]->trackLength != INT64_MAX)
                longest = std::max(longest, g->tracks[static_cast<size_t>(i)]->trackLength);
        p += longest;
    }
    return static_cast<double>(p) / g->sampleRate;
}

int32_t AudioSyncGroup_Capacity(int32_t index) {
    AudioSyncGroup* g = FindSyncGroup(index);
    return g ? g->capacity : 0;
}

namespace {
// Whether f holds for the sound of one of the group's tracks (the caller holds the group's lock).
template <class F> bool AnyTrackSound(const AudioSyncGroup* g, F f) {
    for (int32_t i = 0; i < g->usedTracks; ++i) {
        const SOggChannel* t = g->tracks[static_cast<size_t>(i)];
        // Both are tested because a pending sound replaces the current one only at the next play;
        // until then the track refers to both.
        if ((t->sound && f(t->sound)) || (t->pendingSound && f(t->pendingSound))) return true;
    }
    return false;
}
} // namespace

// Stopped groups count too, since their tracks keep the sound and would open it again at the next
// play.
bool AudioSyncGroup_HoldsSound(const AudioSound* sound) {
    for (AudioSyncGroup* g : Groups()) {
        if (!g) continue;
        ZPALLockGuard guard(&g->lock);
        if (AnyTrackSound(g, [sound](const AudioSound* s) { return s == sound; })) return true;
    }
    return false;
}

bool AudioSyncGroup_ReadsAudioGroup(int32_t audioGroup) {
    for (AudioSyncGroup* g : Groups()) {
        if (!g) continue;
        ZPALLockGuard guard(&g->lock);
        // A stopped group with no command waiting has closed its tracks' decoders.
        if (g->state == kSyncStopped && g->commands.empty()) continue;
        if (AnyTrackSound(g, [audioGroup](const AudioSound* s) { return s->group == audioGroup; }))
            return true;
    }
    return false;
}

// Prints the messages gathered by the passes and removes failed groups. The failed flag is copied
// in its own scope because AudioSyncGroup_Destroy takes the same lock. Destroying empties a slot
// without shortening the list, so the loop can go on.
void AudioSyncGroup_UpdateAll() {
    auto& list = Groups();
    for (size_t i = 0; i < list.size(); ++i) {
        AudioSyncGroup* g = list[i];
        if (!g) continue;
        g->errors.PrintAndClear(static_cast<int32_t>(i));
        bool hasFailed;
        {
            ZPALLockGuard guard(&g->lock);
            hasFailed = g->failed;
        }
        if (hasFailed) AudioSyncGroup_Destroy(static_cast<int32_t>(i));
    }
}

// Groups that have a thread are skipped; two passes at once would share decoders and halves.
void AudioSyncGroup_RunPasses() {
    for (AudioSyncGroup* g : Groups())
        if (g && !g->thread.handle.load()) g->Pass();
}

std::vector<std::string> AudioSyncGroup_DebugLines() {
    std::vector<std::string> lines;
    char text[512];
    const int32_t slots = static_cast<int32_t>(Groups().size());
    AudioSyncGroup* g = FindSyncGroup(g_OggAudio.debugSyncGroup);
    if (!g) {
        snprintf(text, sizeof text, "Audio Sync Count %d", slots);
        lines.emplace_back(text);
        return lines;
    }
    ZPALLockGuard guard(&g->lock);
    snprintf(text, sizeof text, "Audio Sync Count %d Debug %d, %d channels, %d fails", slots, g->index,
             g->usedTracks, g->fails);
    lines.emplace_back(text);
    int32_t queued = 0;
    zpalGetSourcei(g->source, AL_BUFFERS_QUEUED, &queued);
    snprintf(text, sizeof text, "%d buffers queued", queued);
    lines.emplace_back(text);
    const int32_t state = ZPAL_SourceState(g->source);
    // Before the first play the source is in its initial state, and the lines then show 0 for the
    // sound's total.
    const bool known = state == AL_PLAYING || state == AL_PAUSED || state == AL_STOPPED;
    for (int32_t i = 0; i < g->usedTracks; ++i) {
        const SOggChannel* t = g->tracks[static_cast<size_t>(i)];
        // Before the first play only the pending sound is set.
        const AudioSound* s = t->sound ? t->sound : t->pendingSound;
        snprintf(text, sizeof text, "Channel %d : %s : %lld bytes %d channels %d hz synclen %lld (%lld)", i,
                 s ? s->name.c_str() : "NULL",
                 static_cast<long long>(known && s ? s->totalSamples.load() : 0), s ? s->channels.load() : 1,
                 s ? s->sampleRate.load() : 44100, static_cast<long long>(t->trackLength),
                 static_cast<long long>(g->mixPosition));
        lines.emplace_back(text);
    }
    return lines;
}
