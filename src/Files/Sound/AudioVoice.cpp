/*
 * Turns a play request into sound on a library source and later takes that sound down again. A
 * caller resolves and validates a request, gets a record from AudioEngine_AllocVoice, fills it
 * with Setup and then calls AudioEngine_StartVoice; that order matters because each step reads
 * what the one before left in the record. Plain sounds are driven straight through their source,
 * while streamed and compressed ones are handed to COggAudio, whose thread may end the voice,
 * hence the atomic in-use flag. Soft stops begin here but are finished by the countdown in
 * Audio_Tick.
 */
#include "Files/Sound/AudioVoice.h"
#include "Files/Sound/AudioEmitter.h"
#include "Files/Sound/AudioGroup.h"
#include "Files/Sound/AudioPlayback.h"
#include "Files/Sound/AudioQueue.h"
#include "Files/Sound/AudioSound.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Host.h"
#include "Files/Sound/COggAudio.h"
#include "audiolib/PlaybackEndTracker.h"
#include "audiolib/ZPAL.h"
#include <algorithm>

// Owns its records. An entry's position equals its source index, and entries are never removed
// singly, so a voice pointer stays valid until AudioEngine_FreeVoices.
std::vector<AudioVoice*> g_AudioVoices;

namespace {

// Paused counts as live, so a paused play queue still blocks a second instance of itself.
bool SourceLive(int32_t source) {
    const int32_t state = ZPAL_SourceState(source);
    return state == AL_PLAYING || state == AL_PAUSED;
}

void MarkTrackerStopped(const AudioVoice* v) {
    if (g_Audio.tracker) g_Audio.tracker->MarkStopped(v->sourceIndex);
}

} // namespace

// ---- Requests -----------------------------------------------------------------------------------

AudioPlayRequest AudioPlayRequest::FromParams(const AudioPlayParams& p) {
    AudioPlayRequest r;
    r.kind = p.kind;
    r.x = p.x;
    r.y = p.y;
    r.z = p.z;
    r.falloffRef = p.falloffRef;
    r.falloffMax = p.falloffMax;
    r.falloffFactor = p.falloffFactor;
    r.soundId = p.sound;
    r.sound = AudioEngine_FindSound(p.sound);
    r.emitterIndex = p.emitter;
    // Index -1 means no emitter was asked for. The index is kept beside the pointer so that
    // Validate can name it when the lookup finds nothing.
    r.emitter = p.emitter == -1 ? nullptr : AudioEmitter_Find(p.emitter);
    r.priority = static_cast<float>(p.priority);
    r.loop = p.loop;
    r.gain = static_cast<float>(p.gain);
    r.offset = static_cast<float>(p.offset);
    r.pitch = static_cast<float>(p.pitch);
    r.listenerMask = p.listenerMask;
    return r;
}

AudioPlayRequest AudioPlayRequest::ForQueue(int32_t sound, float priority, bool loop) {
    AudioPlayRequest r;
    r.soundId = sound;
    r.sound = AudioEngine_FindSound(sound);
    r.priority = priority;
    r.loop = loop;
    return r;
}

// The order of the checks matters: the group test reads the sound, so a missing sound has to be
// refused first.
bool AudioPlayRequest::Validate() const {
    if (!sound) {
        AudioPrint("Error: No sound found for asset index %d\n", soundId);
        return true;
    }
    if (!AudioGroup_IsLoaded(sound->group)) {
        AudioPrint("Error: Audio group for %s (%d) is not loaded\n", sound->name.c_str(), sound->group);
        return true;
    }
    if (kind == 2 && !emitter) {
        AudioPrint("Error: No emitter found for index %d\n", emitterIndex);
        return true;
    }
    return false;
}

// ---- The record ---------------------------------------------------------------------------------

AudioVoice::AudioVoice() : listenerMask(g_Audio.defaultListenerMask) {}

int32_t AudioVoice::Source() const {
    if (sourceIndex < 0 || static_cast<size_t>(sourceIndex) >= g_Audio.sources.size()) return 0;
    return g_Audio.sources[static_cast<size_t>(sourceIndex)];
}

AudioSound* AudioVoice::Sound() const {
    return AudioEngine_FindSound(static_cast<int32_t>(soundId));
}

void AudioVoice::Setup(const AudioPlayRequest& r) {
    stopCountdown = 0;
    // Each set-up takes a fresh id, so an id handed out for an earlier playback no longer finds
    // this record once it is reused.
    voiceId = g_Audio.nextVoiceId++;
    soundId = static_cast<uint32_t>(r.soundId);
    priority = r.priority;
    // A play queue's loop flag is forced off here, whatever the request says.
    loop = r.loop && !(r.sound && r.sound->isPlayQueue);
    gain.Set(r.gain, 0);
    startOffset = r.offset;
    pitch = r.pitch;
    listenerMask = r.listenerMask;
    // A voice taken over while its stream channel still ends the last sound was not reset, so the
    // emitter of that sound may list it still: it would go on placing (and releasing) the voice.
    if (emitter) emitter->RemoveVoice(this);
    emitter = r.emitter;
    loopStart = r.sound ? r.sound->loopStart : 0.0;
    loopEnd = r.sound ? r.sound->loopEnd : 0.0;
    if (r.kind == 2 && r.emitter) r.emitter->AddVoice(this);
    // Comes last because the effective gain and pitch are computed from the sound id, gain, pitch
    // and emitter stored above.
    ApplySourceParams(r);
}

void AudioVoice::ApplySourceParams(const AudioPlayRequest& r) {
    const int32_t src = Source();
    AudioSound* s = r.sound;
    // A play queue outside the channel path takes neither branch: its buffers are queued on the
    // source, and attaching a single buffer would replace them.
    if (s && s->PlaysThroughChannel()) {
        zpalSourcei(src, AL_LOOPING, 0);
    } else if (s && !s->isPlayQueue) {
        zpalSourcei(src, AL_BUFFER, s->libraryBuffer > 0 ? s->libraryBuffer : 0);
        zpalSourcef(src, AL_SEC_OFFSET, GetStartOffset());
        zpalSourcei(src, AL_LOOPING, r.loop ? 1 : 0);
        zpalSourced(src, ZPAL_LOOP_START, loopStart);
        zpalSourced(src, ZPAL_LOOP_END, loopEnd);
    }
    zpalSourcef(src, AL_GAIN, GetEffectiveGain());
    zpalSourcef(src, AL_PITCH, GetEffectivePitch());
    ZPAL_SourceSetBus(src, emitter ? emitter->bus : Audio_MainBus());
    ZPAL_SetPlayListenerMask(listenerMask);
    auto spatial = [&](float maxDistance, const float* position, const float* velocity, float reference,
                       float rolloff) {
        zpalSourcef(src, AL_MAX_DISTANCE, maxDistance);
        zpalSourcei(src, AL_SOURCE_RELATIVE, 0);
        zpalSource3f(src, AL_POSITION, position[0], position[1], position[2]);
        zpalSource3f(src, AL_VELOCITY, velocity[0], velocity[1], velocity[2]);
        zpalSourcef(src, AL_REFERENCE_DISTANCE, reference);
        zpalSourcef(src, AL_ROLLOFF_FACTOR, rolloff);
        zpalSourcei(src, AL_DISTANCE_MODEL, AudioEngine_DistanceModelFor(g_Audio.falloffModel));
    };
    static constexpr float kStill[3] = {0, 0, 0};
    // Relative to the listener at offset zero, a plain sound has no distance to be attenuated by
    // and no direction.
    if (r.kind == 0) {
        zpalSourcef(src, AL_MAX_DISTANCE, kPlainMaxDistance);
        zpalSourcei(src, AL_SOURCE_RELATIVE, 1);
        zpalSource3f(src, AL_POSITION, 0, 0, 0);
        zpalSource3f(src, AL_VELOCITY, 0, 0, 0);
    } else if (r.kind == 1) {
        const float position[3] = {r.x, r.y, r.z};
        spatial(r.falloffMax, position, kStill, r.falloffRef, r.falloffFactor);
    } else if (r.kind == 2 && r.emitter) {
        const AudioEmitter* e = r.emitter;
        const float position[3] = {e->x, e->y, e->z}, velocity[3] = {e->vx, e->vy, e->vz};
        spatial(e->falloffMax, position, velocity, e->falloffRef, e->falloffFactor);
    }
}

// The factors multiply: voice 0.5, sound 0.8, emitter 0.5 and group 1.0 give 0.2. A missing sound
// or emitter counts as 1, so a zero anywhere silences the voice.
float AudioVoice::GetEffectiveGain() const {
    const AudioSound* s = Sound();
    return gain.Get() * (s ? s->gain.Get() : 1.0f) * (emitter ? emitter->gain : 1.0f) *
           AudioGroup_GetGain(s ? s->group : -1);
}

float AudioVoice::GetEffectivePitch() const {
    const AudioSound* s = Sound();
    return (s ? s->pitch : 1.0f) * pitch * (emitter ? emitter->pitch : 1.0f);
}

float AudioVoice::GetStartOffset() const {
    // An offset of 0 is a real request to start at the beginning, and overrides the sound's stored
    // start position.
    if (startOffset != -1.0f) return startOffset;
    const AudioSound* s = Sound();
    return s ? s->startPosition : 0.0f;
}

bool AudioVoice::Adjustable() const {
    return InUse() && !IsStopping() && Source() > 0;
}

double AudioVoice::GetLoopStart() const {
    return Adjustable() ? loopStart : 0.0;
}

double AudioVoice::GetLoopEnd() const {
    return Adjustable() ? loopEnd : 0.0;
}

// With loop start 4 in a 10 second sound, 2 becomes 4, 12 becomes 10, and 0 or less is stored as
// 0, which SetLoopStart reads as the sound's full length. An unknown length (0) sets no upper
// limit.
void AudioVoice::SetLoopEnd(double x) {
    if (!Adjustable()) return;
    double v = x > 0.0 ? std::max(x, loopStart) : 0.0;
    const double length = AudioEngine_SoundLength(static_cast<int32_t>(soundId));
    if (length > 0.0) v = std::min(v, length);
    loopEnd = v;
    if (compressed)
        COggAudio_SetLoopEnd(this, v);
    else
        zpalSourced(Source(), ZPAL_LOOP_END, v);
}

// Clamped against the current end, so the order of calls counts: moving a loop from 2-4 to 6-8
// needs the end set first, or the start sticks at 4.
void AudioVoice::SetLoopStart(double x) {
    if (!Adjustable()) return;
    const double end = loopEnd > 0.0 ? loopEnd : AudioEngine_SoundLength(static_cast<int32_t>(soundId));
    double v = std::max(x, 0.0);
    if (end > 0.0) v = std::min(v, end);
    loopStart = v;
    if (compressed)
        COggAudio_SetLoopStart(this, v);
    else
        zpalSourced(Source(), ZPAL_LOOP_START, v);
}

void AudioVoice::SetLoop(bool l) {
    if (!Adjustable()) return;
    loop = l;
    if (compressed)
        COggAudio_SetLoop(this, l);
    else
        zpalSourcei(Source(), AL_LOOPING, l ? 1 : 0);
}

// ---- The table ----------------------------------------------------------------------------------

AudioVoice* AudioEngine_FindVoice(int32_t voiceId) {
    // A voice that has ended keeps its id until the next Setup, so a found voice is not
    // necessarily in use.
    if (voiceId < kFirstVoiceId) return nullptr;
    for (AudioVoice* v : g_AudioVoices)
        if (v->voiceId == static_cast<uint32_t>(voiceId)) return v;
    return nullptr;
}

// Tries in turn the play queue's own voice, an idle or finished voice, a new record while under
// the limit, and last the theft of a less important voice. Returns null when none of these works.
AudioVoice* AudioEngine_AllocVoice(int32_t soundId, float p) {
    AudioSound* sound = AudioEngine_FindSound(soundId);
    if (!sound) return nullptr;
    const bool newCompressed = sound->PlaysThroughChannel();
    if (AudioSound_IsPlayQueueId(soundId)) {
        for (AudioVoice* v : g_AudioVoices) {
            if (v->soundId != static_cast<uint32_t>(soundId) || v->IsStopping()) continue;
            AudioSound* s = v->Sound();
            if (!v->InUse() || !s || (!s->PlaysThroughChannel() && !SourceLive(v->Source()))) return v;
            AudioPrint("Warning: Can only play one instance of each audio queue.\n");
            return nullptr;
        }
    }
    for (AudioVoice* v : g_AudioVoices) {
        if (AudioSound_IsPlayQueueId(static_cast<int32_t>(v->soundId))) {
            int32_t queued = 0;
            zpalGetSourcei(v->Source(), AL_BUFFERS_QUEUED, &queued);
            // Buffers of a play queue still sit on this source, so it can't be handed out as empty
            // even if the voice is idle.
            if (queued >= 1) continue;
        }
        if (!v->InUse() && v->stopCountdown == 0) return v;
        // A plain voice can still be marked in use after its source ran out; it is reclaimed here.
        // Compressed voices are left out, since their end is settled by their channel rather than
        // the source state.
        if (!v->compressed) {
            const int32_t state = ZPAL_SourceState(v->Source());
            if (state == AL_STOPPED || state == AL_INITIAL) {
                AudioEngine_ResetVoice(v);
                return v;
            }
        }
    }
    if (static_cast<int32_t>(g_AudioVoices.size()) < g_Audio.voiceLimit) {
        auto* v = new AudioVoice;
        // Taken before the push, so the first voice gets index 0 and matches the first source.
        v->sourceIndex = static_cast<int32_t>(g_AudioVoices.size());
        g_AudioVoices.push_back(v);
        return v;
    }
    AudioVoice* best = nullptr;
    float limit = p;
    for (AudioVoice* v : g_AudioVoices) {
        if (!v->InUse()) {
            best = v;
            break;
        }
        // The comparison is strict, so equal priority never steals. For a request of 5 against 7,
        // 3 and 1, the limit drops to 3, then 1, and the last voice goes. A compressed voice gives
        // way only to another channel sound.
        if (v->priority < limit && (!v->compressed || newCompressed)) {
            best = v;
            limit = v->priority;
        }
    }
    if (best) AudioEngine_StopVoice(best, true);
    return best;
}

bool AudioEngine_StartVoice(AudioVoice* v) {
    AudioSound* s = v->Sound();
    bool ok = false;
    if (s && s->isPlayQueue) {
        ZPAL_SetPlayListenerMask(v->listenerMask);
        zpalSourcePlay(v->Source());
        ok = true;
    } else if (s && s->PlaysThroughChannel()) {
        // The refill thread may end the voice as soon as it has the command: the flags go first.
        v->compressed = true;
        v->inUse.store(1, std::memory_order_release);
        ok = COggAudio_PlaySound(s, v) != -1;
        // The channel refused the sound, so the flag raised in advance is taken back.
        if (!ok) v->inUse.store(0, std::memory_order_release);
    } else if (s && s->libraryBuffer > 0) {
        ZPAL_BufferSetName(s->libraryBuffer, s->name.c_str());
        zpalSourcePlay(v->Source());
        ok = true;
    }
    if (ok) {
        v->stopped = false;
        v->compressed = s->PlaysThroughChannel();
        v->inUse.exchange(1);
    } else if (v->emitter) {
        // Undoes the listing made by Setup, or the emitter would keep a voice that never started.
        v->emitter->RemoveVoice(v);
    }
    return ok;
}

void AudioEngine_StopVoice(AudioVoice* v, bool hard) {
    if (!v) return;
    const bool queue = AudioSound_IsPlayQueueId(static_cast<int32_t>(v->soundId));
    // A play queue goes on even when idle, because its queued buffers still have to be given back.
    if (!v->InUse() && !queue) return;
    const int32_t src = v->Source();
    if (hard) {
        // A soft stop has already marked the tracker, so the hard stop that follows it from
        // Audio_Tick must not mark it again.
        if (!queue && v->stopCountdown <= 0) MarkTrackerStopped(v);
        v->stopped = true;
        if (v->compressed && v->InUse()) {
            COggAudio_StopVoice(v); // reset when its channel has ended
            return;
        }
        zpalSourceStop(src);
        if (uint32_t error = zpalGetError())
            AudioPrint("Error stopping sound %d error code %d\n", static_cast<int32_t>(v->soundId),
                       static_cast<int32_t>(error));
        AudioEngine_ResetVoice(v);
        return;
    }
    // A soft stop silences the voice now and leaves it in use: the first tick moves the countdown
    // from 1 to 2, the second stops it hard. Repeating the call doesn't restart the count.
    if (v->stopCountdown != 0) return;
    v->stopCountdown = 1;
    v->gain.Set(0.0f, 0);
    // Puts the dying voice first in line to be stolen.
    v->priority = -1e9f;
    // Written here because Audio_Tick skips the gain of voices that have a countdown running.
    zpalSourcef(src, AL_GAIN, v->GetEffectiveGain());
    if (!queue) MarkTrackerStopped(v);
}

void AudioEngine_ResetVoice(AudioVoice* v) {
    v->inUse.store(0, std::memory_order_release);
    if (v->emitter) v->emitter->RemoveVoice(v);
    v->stopCountdown = 0;
    v->stopped = false;
    // The queue's buffers are returned before the detach below, which empties the source.
    if (AudioSound_IsPlayQueueId(static_cast<int32_t>(v->soundId)))
        AudioEngine_GiveBackBuffers(v, static_cast<int32_t>(v->soundId), true);
    zpalSourcei(v->Source(), AL_BUFFER, 0);
}

// Unlike AudioEngine_ResetVoice, this leaves the source and its buffer untouched and also forgets
// the emitter.
void AudioEngine_ReleaseVoice(AudioVoice* v) {
    v->inUse.store(0, std::memory_order_release);
    v->stopCountdown = 0;
    v->stopped = false;
    if (v->emitter) v->emitter->RemoveVoice(v);
    v->emitter = nullptr;
}

// Only deletes the records. Playback must be stopped and the emitter lists and queue pointers
// cleared beforehand, as FreeVoiceRecords and its callers do.
void AudioEngine_FreeVoices() {
    for (AudioVoice* v : g_AudioVoices)
        delete v;
    g_AudioVoices.clear();
}

int32_t AudioEngine_DistanceModelFor(int32_t model) {
    if (model == 0) return 0;
    // The library's models follow AL_DISTANCE_MODEL in order, so model 1 gives
    // AL_INVERSE_DISTANCE.
    if (model >= 1 && model <= 8) return static_cast<int32_t>(AL_DISTANCE_MODEL) + model;
    AudioPrint("Audio falloff is an unknown model\n");
    return -1;
}
