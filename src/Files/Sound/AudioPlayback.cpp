/*
 * Carries out play, stop, pause and the sound settings for ids that name either one playing voice
 * or a sound. Ids from kFirstVoiceId up select a single voice; lower ones select a sound, and
 * depending on the call that means its stored settings, its voices or both. A play checks the
 * request, takes a voice, sets it up, starts it and returns the voice id that later calls use.
 * Compressed voices are driven through the COggAudio functions, the others directly through their
 * library source.
 */
#include "Files/Sound/AudioPlayback.h"
#include "Files/Sound/AudioSound.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Host.h"
#include "Files/Code/Code_Error.h"
#include "Files/Sound/COggAudio.h"
#include "Files/Sound/OggSound.h"
#include "audiolib/PlaybackEndTracker.h"
#include "audiolib/ZPAL.h"
#include <algorithm>

namespace {

// The whole file rests on this split: sound ids, play queues among them, must stay below
// kFirstVoiceId.
bool IsVoiceId(int32_t id) {
    return id >= kFirstVoiceId;
}

// The voice with that id when it is in use and not stopping.
AudioVoice* ActiveVoice(int32_t id) {
    AudioVoice* v = AudioEngine_FindVoice(id);
    return v && v->InUse() && !v->IsStopping() ? v : nullptr;
}

// The first voice of a sound that is not stopping (a play queue's voice).
AudioVoice* FirstVoiceOf(int32_t sound) {
    for (AudioVoice* v : g_AudioVoices)
        if (v->soundId == static_cast<uint32_t>(sound) && !v->IsStopping()) return v;
    return nullptr;
}

// A setting of the voice of a voice id, or of a sound id's own settings; `missing` without either.
template <class T, class OfVoice, class OfSound>
T VoiceOrSound(int32_t id, T missing, OfVoice ofVoice, OfSound ofSound) {
    if (IsVoiceId(id)) {
        AudioVoice* v = AudioEngine_FindVoice(id);
        // A voice that is gone gives the missing value; there is no falling back to the settings
        // of the sound it played.
        return v ? ofVoice(v) : missing;
    }
    AudioSound* s = AudioEngine_FindSound(id);
    return s ? ofSound(s) : missing;
}

// Runs f on the voice of a voice id, or on every voice of a sound id.
template <class F> void ForVoices(int32_t id, F f) {
    if (IsVoiceId(id)) {
        if (AudioVoice* v = AudioEngine_FindVoice(id)) f(v);
        return;
    }
    // The match is on the sound id alone, so f must test InUse itself, as PauseVoice and
    // ResumeVoice do.
    for (AudioVoice* v : g_AudioVoices)
        if (v->soundId == static_cast<uint32_t>(id)) f(v);
}

// Sounding: in use, not stopping, its sound exists, and it plays through a channel or its
// source is playing or paused.
bool Sounding(AudioVoice* v) {
    if (!v->InUse() || v->IsStopping()) return false;
    AudioSound* s = v->Sound();
    if (!s) return false;
    // A channel voice counts without a look at its source, so one that is paused is sounding too.
    if (s->PlaysThroughChannel()) return true;
    const int32_t state = ZPAL_SourceState(v->Source());
    return state == AL_PLAYING || state == AL_PAUSED;
}

void PauseVoice(AudioVoice* v) {
    if (!v->InUse() || !v->Sound()) return;
    if (v->compressed) {
        COggAudio_PauseVoice(v);
        return;
    }
    // Only a playing source is paused, so one that has ended is not touched.
    if (ZPAL_SourceState(v->Source()) != AL_PLAYING) return;
    zpalSourcePause(v->Source());
    if (uint32_t e = zpalGetError())
        AudioPrint("Error pausing sound %d error code %d\n", static_cast<int32_t>(v->soundId),
                   static_cast<int32_t>(e));
}

void ResumeVoice(AudioVoice* v) {
    if (!v->InUse() || !v->Sound()) return;
    if (v->compressed) {
        COggAudio_ResumeVoice(v);
        return;
    }
    // In OpenAL, play starts a playing or stopped source from its beginning, so only a paused one
    // may go on to the call below.
    if (ZPAL_SourceState(v->Source()) != AL_PAUSED) return;
    // The mask is set for the play call that follows, so it has to come before it.
    ZPAL_SetPlayListenerMask(v->listenerMask);
    zpalSourcePlay(v->Source());
    if (uint32_t e = zpalGetError())
        AudioPrint("Error resuming sound %d error code %d\n", static_cast<int32_t>(v->soundId),
                   static_cast<int32_t>(e));
}

// Whether a gain change is written to the source now; a voice that fails this only has the value
// stored.
bool Applies(const AudioVoice* v) {
    return v->InUse() && !v->IsStopping() && v->Source() > 0;
}

} // namespace

int32_t AudioEngine_PlaySound(const AudioPlayParams& params) {
    AudioSound* sound = AudioEngine_FindSound(params.sound);
    // A sound with a file path is looked up in the bundle until it has been found once. A missing
    // file is not remembered, so each further play looks again and raises the error again.
    if (sound && !sound->filePath.empty() && !g_Audio.checkedStreamFiles.count(params.sound)) {
        if (g_AudioHost.fileExistsInBundle(sound->filePath.c_str()))
            g_Audio.checkedStreamFiles.insert(params.sound);
        else
            RaiseScriptError("Failed to find streamed sound with path '%s'\n", sound->filePath.c_str());
    }
    const AudioPlayRequest request = AudioPlayRequest::FromParams(params);
    // Validate answers true for a request to refuse. It runs before a voice is taken, so a bad
    // request costs no other sound its voice.
    if (request.Validate()) return -1;
    AudioVoice* v = AudioEngine_AllocVoice(params.sound, request.priority);
    if (!v) return -1;
    // Errors left by earlier calls are reported here, so that the check after the start speaks of
    // this play alone.
    Audio_CheckError("Before playing sound");
    v->Setup(request);
    if (!AudioEngine_StartVoice(v)) return -1;
    Audio_CheckError("After playing sound");
    // Plays of a play queue are not registered, and the tracker may be absent.
    if (!AudioSound_IsPlayQueueId(params.sound) && g_Audio.tracker)
        g_Audio.tracker->Register(v->sourceIndex, v->voiceId, static_cast<uint32_t>(params.sound));
    return static_cast<int32_t>(v->voiceId);
}

void AudioEngine_StopSound(int32_t id) {
    if (IsVoiceId(id)) {
        AudioEngine_StopVoice(AudioEngine_FindVoice(id), false);
        return;
    }
    // Voices already marked stopped are passed over, so a repeated call does not stop them twice.
    for (AudioVoice* v : g_AudioVoices)
        if (v->soundId == static_cast<uint32_t>(id) && !v->stopped) AudioEngine_StopVoice(v, false);
}

void Audio_StopAll(bool hard) {
    if (g_AudioOff) return;
    for (AudioVoice* v : g_AudioVoices)
        AudioEngine_StopVoice(v, hard);
}

void AudioEngine_PauseSound(int32_t id) {
    ForVoices(id, PauseVoice);
}

void AudioEngine_ResumeSound(int32_t id) {
    ForVoices(id, ResumeVoice);
}

void AudioEngine_PauseAll() {
    for (AudioVoice* v : g_AudioVoices)
        if (v->InUse()) PauseVoice(v);
}

// Resumes every paused voice, including those paused one by one before AudioEngine_PauseAll.
void AudioEngine_ResumeAll() {
    for (AudioVoice* v : g_AudioVoices)
        if (v->InUse()) ResumeVoice(v);
}

void AudioEngine_SetGain(int32_t id, float gain, int32_t ms) {
    // Written as a negated comparison so that NaN becomes 0 as negative values do.
    if (!(gain > 0.0f)) gain = 0.0f;
    if (IsVoiceId(id)) {
        AudioVoice* v = AudioEngine_FindVoice(id);
        if (!v) return;
        v->gain.Set(gain, ms);
        // Only an immediate change is written here. With ms at 500, say, the ramp is set up and
        // the source keeps its present gain for now.
        if (ms == 0 && Applies(v)) zpalSourcef(v->Source(), AL_GAIN, v->GetEffectiveGain());
        return;
    }
    AudioSound* s = AudioEngine_FindSound(id);
    if (!s) return;
    // The sound's gain is kept apart from each voice's own; the voices below are only asked for
    // their effective gain anew.
    s->gain.Set(gain, ms);
    if (ms != 0) return;
    for (AudioVoice* v : g_AudioVoices)
        if (v->soundId == static_cast<uint32_t>(id) && Applies(v))
            zpalSourcef(v->Source(), AL_GAIN, v->GetEffectiveGain());
}

// Gives the gain set on the voice or the sound itself, not the effective gain sent to the source.
float AudioEngine_GetGain(int32_t id) {
    return VoiceOrSound(
        id, 0.0f, [](AudioVoice* v) { return v->gain.Get(); }, [](AudioSound* s) { return s->gain.Get(); });
}

void AudioEngine_SetPitch(int32_t id, float pitch) {
    // The bounds lie about 256 times below and above normal pitch, so 0 becomes 0.0039 and 1000
    // becomes 256.
    pitch = std::clamp(pitch, 0.0039f, 256.0f);
    if (!(pitch == pitch)) pitch = 1.0f; // NaN passes the clamp
    if (IsVoiceId(id)) {
        AudioVoice* v = AudioEngine_FindVoice(id);
        if (!v) return;
        v->pitch = pitch;
        if (v->Source() > 0) zpalSourcef(v->Source(), AL_PITCH, v->GetEffectivePitch());
        return;
    }
    AudioSound* s = AudioEngine_FindSound(id);
    if (!s) return;
    // Stored on the sound without overwriting the pitch of its voices, whose effective pitch is
    // then sent again.
    s->pitch = pitch;
    for (AudioVoice* v : g_AudioVoices)
        if (v->soundId == static_cast<uint32_t>(id) && v->InUse() && !v->IsStopping())
            zpalSourcef(v->Source(), AL_PITCH, v->GetEffectivePitch());
}

float AudioEngine_GetPitch(int32_t id) {
    return VoiceOrSound(
        id, 1.0f, [](AudioVoice* v) { return v->pitch; }, [](AudioSound* s) { return s->pitch; });
}

void AudioEngine_SetListenerMask(int32_t id, uint32_t mask) {
    // Masks belong to voices only; a sound id ends here without effect.
    AudioVoice* v = IsVoiceId(id) ? AudioEngine_FindVoice(id) : nullptr;
    if (!v) return;
    v->listenerMask = mask;
    ZPAL_SourceSetListenerMask(v->Source(), mask);
}

uint32_t AudioEngine_GetListenerMask(int32_t id) {
    AudioVoice* v = IsVoiceId(id) ? AudioEngine_FindVoice(id) : nullptr;
    return v ? v->listenerMask : 1u;
}

void AudioEngine_SetTrackPosition(int32_t id, float seconds) {
    if (!(seconds > 0.0f)) seconds = 0.0f;
    if (AudioSound_IsPlayQueueId(id)) {
        AudioPrint("Error: audio_sound_set_track_position not supported on sound queues.\n");
        return;
    }
    if (!IsVoiceId(id)) {
        AudioSound* s = AudioEngine_FindSound(id);
        // For a sound this stores a start position and moves no voice already playing. It must lie
        // inside the sound: with a length of 10 seconds, 4 is taken and 12 ignored. An unknown
        // length of -1 refuses every position, 0 included.
        if (s && AudioEngine_SoundLength(id) > seconds) s->startPosition = seconds;
        return;
    }
    AudioVoice* v = AudioEngine_FindVoice(id);
    if (!v || !v->Sound()) return;
    if (v->compressed) {
        COggAudio_SeekVoice(v, seconds);
        return;
    }
    const int32_t state = ZPAL_SourceState(v->Source());
    // OpenAL would keep an offset given to a source that is neither playing nor paused for its
    // next start, so such a source is left alone.
    if (state != AL_PLAYING && state != AL_PAUSED) return;
    zpalSourcef(v->Source(), AL_SEC_OFFSET, seconds);
    Audio_CheckError("Set track position failed");
}

float AudioEngine_GetTrackPosition(int32_t id) {
    AudioVoice* v = nullptr;
    if (IsVoiceId(id)) {
        // A voice that is stopping is treated as gone and gives 0.
        v = ActiveVoice(id);
    } else if (AudioSound_IsPlayQueueId(id)) {
        v = FirstVoiceOf(id);
    } else {
        AudioSound* s = AudioEngine_FindSound(id);
        // A sound id gives the stored start position, not the position of one of its voices.
        return s ? s->startPosition : 0.0f;
    }
    if (!v || !v->Sound()) return 0.0f;
    if (v->compressed) return COggAudio_GetTrackPosition(v);
    float position = 0.0f;
    zpalGetSourcef(v->Source(), AL_SEC_OFFSET, &position);
    // Reads away the error of a failed query so that a later check does not report it; the
    // position is then still 0.
    zpalGetError();
    return position;
}

namespace {
// The sound-level loop point, clamped against the sound's length, then handed to every voice.
void SetSoundLoopPoint(int32_t id, double x, bool end) {
    // Not a number names no point of the sound, as 0 does: NaN would pass the clamps below and the
    // library's and the stream channel's conversions to samples would put the loop at one sample.
    if (!(x == x)) x = 0.0;
    if (IsVoiceId(id)) {
        AudioVoice* v = AudioEngine_FindVoice(id);
        if (!v || AudioSound_IsPlayQueueId(static_cast<int32_t>(v->soundId))) return;
        // Changes this one voice and leaves the sound's stored loop points as they are.
        end ? v->SetLoopEnd(x) : v->SetLoopStart(x);
        return;
    }
    AudioSound* s = AudioEngine_FindSound(id);
    if (!s || s->isPlayQueue) return;
    const double length = AudioEngine_SoundLength(id);
    // A sound whose length cannot be learnt keeps the value within the other bound only.
    if (end) {
        // A loop end of 0 means none is set, so 0 is not lifted to the loop start. With a start of
        // 2 and a length of 10, an end of 1 becomes 2, 15 becomes 10, and 0 stays 0.
        const double lower = x > 0.0 ? s->loopStart : 0.0;
        s->loopEnd = std::max(x, lower);
        if (length > 0.0) s->loopEnd = std::min(s->loopEnd, length);
    } else {
        // Without a loop end the length is the bound. With an end of 6 a start of 8 becomes 6;
        // with no end and a length of 10 it stays 8.
        const double upper = s->loopEnd > 0.0 ? s->loopEnd : length;
        s->loopStart = std::max(x, 0.0);
        if (upper > 0.0) s->loopStart = std::min(s->loopStart, upper);
    }
    for (AudioVoice* v : g_AudioVoices) {
        if (v->soundId != static_cast<uint32_t>(id)) continue;
        // The voices get the clamped value, not the one passed in, so they agree with the sound.
        end ? v->SetLoopEnd(s->loopEnd) : v->SetLoopStart(s->loopStart);
    }
}
} // namespace

void AudioEngine_SetLoopStart(int32_t id, double seconds) {
    SetSoundLoopPoint(id, seconds, false);
}

void AudioEngine_SetLoopEnd(int32_t id, double seconds) {
    SetSoundLoopPoint(id, seconds, true);
}

// Looping can be switched for single voices only; sound ids and voices of a play queue are
// ignored.
void AudioEngine_SetLoop(int32_t id, bool loop) {
    if (!IsVoiceId(id)) return;
    AudioVoice* v = AudioEngine_FindVoice(id);
    if (v && !AudioSound_IsPlayQueueId(static_cast<int32_t>(v->soundId))) v->SetLoop(loop);
}

double AudioEngine_GetLoopStart(int32_t id) {
    return VoiceOrSound(
        id, 0.0, [](AudioVoice* v) { return v->GetLoopStart(); }, [](AudioSound* s) { return s->loopStart; });
}

double AudioEngine_GetLoopEnd(int32_t id) {
    return VoiceOrSound(
        id, 0.0, [](AudioVoice* v) { return v->GetLoopEnd(); }, [](AudioSound* s) { return s->loopEnd; });
}

bool AudioEngine_GetLoop(int32_t id) {
    if (!IsVoiceId(id)) return false;
    AudioVoice* v = AudioEngine_FindVoice(id);
    return v && v->GetLoop();
}

// A paused voice still counts as playing, because Sounding accepts the paused state.
bool AudioEngine_IsPlaying(int32_t id) {
    if (IsVoiceId(id)) {
        AudioVoice* v = AudioEngine_FindVoice(id);
        return v && Sounding(v);
    }
    for (AudioVoice* v : g_AudioVoices)
        if (v->soundId == static_cast<uint32_t>(id) && Sounding(v)) return true;
    return false;
}

bool AudioEngine_IsPaused(int32_t id) {
    auto paused = [](AudioVoice* v) {
        if (!v->InUse()) return false;
        if (v->compressed) return COggAudio_PublicState(v) == 2;
        return ZPAL_SourceState(v->Source()) == AL_PAUSED;
    };
    if (IsVoiceId(id)) {
        AudioVoice* v = AudioEngine_FindVoice(id);
        // A stopping voice is not reported as paused when asked for by its voice id.
        return v && !v->IsStopping() && paused(v);
    }
    for (AudioVoice* v : g_AudioVoices)
        if (v->soundId == static_cast<uint32_t>(id) && paused(v)) return true;
    return false;
}

// A sound id exists as long as the sound does, playing or not; a voice id only while its voice is
// sounding.
bool AudioEngine_Exists(int32_t id) {
    if (!IsVoiceId(id)) return AudioEngine_FindSound(id) != nullptr;
    AudioVoice* v = AudioEngine_FindVoice(id);
    return v && Sounding(v);
}

// Answers in seconds, or -1 when the voice or sound is unknown. A length once worked out is kept
// on the sound, so the library is queried only until that succeeds.
float AudioEngine_SoundLength(int32_t id) {
    if (IsVoiceId(id)) {
        AudioVoice* v = AudioEngine_FindVoice(id);
        if (!v) return -1.0f;
        // From here on a voice id is handled as the sound it plays.
        id = static_cast<int32_t>(v->soundId);
    }
    AudioSound* s = AudioEngine_FindSound(id);
    if (!s) return -1.0f;
    if (s->length > 0.0f) return s->length;
    if (s->PlaysThroughChannel()) {
        OggSound_QueryInfo(s);
        return s->length;
    }
    // Without a library buffer there is nothing to measure, and the stored value, not above 0
    // here, is returned.
    if (s->libraryBuffer <= 0) return s->length;
    int32_t size = 0, channels = 0, bits = 0, frequency = 0;
    zpalGetBufferi(s->libraryBuffer, AL_SIZE, &size);
    zpalGetBufferi(s->libraryBuffer, AL_CHANNELS, &channels);
    zpalGetBufferi(s->libraryBuffer, AL_BITS, &bits);
    zpalGetBufferi(s->libraryBuffer, AL_FREQUENCY, &frequency);
    // Guards the divisions below: fewer than 8 bits would make bits / 8 zero. The failure is not
    // stored, so a later call tries again.
    if (zpalGetError() != AL_NO_ERROR || channels <= 0 || bits < 8 || frequency <= 0) return -1.0f;
    // For example 176400 bytes with 2 channels of 16 bits are 44100 frames, which last 1 second at
    // 44100 Hz.
    const int32_t frames = size / channels / (bits / 8);
    s->length = static_cast<float>(frames) / static_cast<float>(frequency);
    return s->length;
}

// Called when an audio group is unloaded. The group's data is released only after none of its
// voices is in use, so these voices may take time to stop.
void AudioEngine_StopGroup(int32_t group) {
    for (AudioVoice* v : g_AudioVoices) {
        if (!v->InUse()) continue;
        AudioSound* s = v->Sound();
        if (s && s->group == group) AudioEngine_StopVoice(v, false);
    }
}
