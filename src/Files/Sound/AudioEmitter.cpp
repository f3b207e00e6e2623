/*
 * Keeps a table of emitter records addressed by index and carries their settings to the sources of
 * the voices playing on them. Falloff, gain, pitch and listener mask are stored and sent to the
 * live voices at once, while position and velocity are only stored and reach the sources in
 * AudioEmitters_Update. A freed record stays in the table, routed to the main bus, and its index
 * waits in a heap for the next create. The listener's part hands the point of hearing and the
 * master gain to the library.
 */
#include "Files/Sound/AudioEmitter.h"
#include "Files/Sound/AudioPlayback.h"
#include "Files/Sound/AudioSound.h"
#include "Files/Sound/AudioVoice.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Host.h"
#include "audiolib/ZPALBusList.h"
#include "audiolib/ZPAL_Context.h"
#include <algorithm>
#include <functional>
#include <limits>
#include <queue>
#include <unordered_set>

// The index into this table is the id callers hold, so records are never taken out singly; only
// AudioEmitters_FreeAll shrinks it. Holding pointers keeps each record at its address when the
// table grows, which the voices' emitter links rely on.
std::vector<AudioEmitter*> g_AudioEmitters;
AudioListener* g_AudioListener = nullptr;

namespace {

// Voices of the emitter that settings reach at once: in use, not stopping, with a source.
template <class F> void ForLiveVoices(AudioEmitter* e, F f) {
    // Entries may be null, because RemoveVoice and the per-frame pass empty them in place.
    for (AudioVoice* v : e->voices)
        if (v && v->InUse() && !v->IsStopping() && v->Source() > 0) f(v);
}

// Without a bus list nothing happens, and the record keeps the bus it had.
void RouteToMain(AudioEmitter* e) {
    if (g_Audio.busList) g_Audio.busList->MoveEmitterToMainBus(e);
}

// The free slots of the table, lowest first: a new emitter takes the lowest without a walk over the
// slots in use, which made a room's thousands of emitters cost time growing with their square.
std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> s_FreeSlots;

} // namespace

// Leaves inUse and bus alone: AudioEngine_EmitterCreate sets both right after it.
void AudioEmitter::Reset() {
    x = y = z = vx = vy = vz = 0.0f;
    falloffRef = 100.0f;
    falloffMax = 100000.0f;
    falloffFactor = 1.0f;
    gain = 1.0f;
    pitch = 1.0f;
    listenerMask = g_Audio.defaultListenerMask;
    voices.clear();
}

// The list grows only when every entry holds a voice in use, so its length stays near the highest
// number of voices held at once.
void AudioEmitter::AddVoice(AudioVoice* voice) {
    for (AudioVoice*& slot : voices) {
        if (!slot || !slot->InUse()) {
            slot = voice;
            return;
        }
    }
    voices.push_back(voice);
}

// Entries are emptied, not erased, so a loop over the voices stays valid when a stop inside it
// removes one.
void AudioEmitter::RemoveVoice(AudioVoice* voice) {
    for (AudioVoice*& slot : voices)
        if (slot == voice) slot = nullptr;
    // A voice that has since been linked to another emitter keeps that link.
    if (voice && voice->emitter == this) voice->emitter = nullptr;
}

void AudioEmitter::SetBus(ZPALBus* target) {
    bus = target;
    for (AudioVoice* v : voices)
        if (v) ZPAL_SourceSetBus(v->Source(), target);
}

AudioEmitter* AudioEmitter_Find(int32_t index) {
    if (index == -1) return nullptr;
    if (index < 0 || static_cast<size_t>(index) >= g_AudioEmitters.size()) {
        AudioPrint("Warning: Invalid audio emitter index (%d)\n", index);
        return nullptr;
    }
    // A free record gives null without the warning, since its index is still a valid one.
    AudioEmitter* e = g_AudioEmitters[static_cast<size_t>(index)];
    return e->inUse ? e : nullptr;
}

// With indexes 5 and 2 free, the next two creates give 2, then 5. When no slot is free, the size
// taken before the push is the index of the new record.
int32_t AudioEngine_EmitterCreate() {
    size_t i = g_AudioEmitters.size();
    if (!s_FreeSlots.empty()) {
        i = s_FreeSlots.top();
        s_FreeSlots.pop();
    } else {
        g_AudioEmitters.push_back(new AudioEmitter);
    }
    AudioEmitter* e = g_AudioEmitters[i];
    e->Reset();
    RouteToMain(e);
    e->inUse = true;
    return static_cast<int32_t>(i);
}

// With four records of which 0 and 2 are in use, the result is 2, maxIndex is 2 and allocated is
// 4.
int32_t AudioEmitters_Count(int32_t* maxIndex, int32_t* allocated) {
    int32_t n = 0;
    *maxIndex = -1;
    *allocated = static_cast<int32_t>(g_AudioEmitters.size());
    for (size_t i = 0; i < g_AudioEmitters.size(); ++i)
        if (g_AudioEmitters[i]->inUse) {
            ++n;
            *maxIndex = static_cast<int32_t>(i);
        }
    return n;
}

// Does its own range check instead of calling AudioEmitter_Find, so that asking about an unknown
// index prints no warning.
bool AudioEngine_EmitterExists(int32_t index) {
    return index >= 0 && static_cast<size_t>(index) < g_AudioEmitters.size() &&
           g_AudioEmitters[static_cast<size_t>(index)]->inUse;
}

bool AudioEngine_EmitterFree(int32_t index) {
    AudioEmitter* e = AudioEmitter_Find(index);
    if (!e) return true;
    ForLiveVoices(e, [](AudioVoice* v) { AudioEngine_StopSound(static_cast<int32_t>(v->voiceId)); });
    RouteToMain(e);
    // Once this is false AudioEmitter_Find refuses the index, so a second free cannot push it
    // again and no two creates can share a record.
    e->inUse = false;
    s_FreeSlots.push(static_cast<size_t>(index));
    return false;
}

bool AudioEngine_EmitterSetPosition(int32_t index, float x, float y, float z) {
    AudioEmitter* e = AudioEmitter_Find(index);
    if (!e) return true;
    // No source is touched here; several moves within a frame cost one update in the per-frame
    // pass.
    e->x = x, e->y = y, e->z = z;
    return false;
}

bool AudioEngine_EmitterSetVelocity(int32_t index, float vx, float vy, float vz) {
    AudioEmitter* e = AudioEmitter_Find(index);
    if (!e) return true;
    e->vx = vx, e->vy = vy, e->vz = vz;
    return false;
}

bool AudioEngine_EmitterSetFalloff(int32_t index, float reference, float maximum, float factor) {
    AudioEmitter* e = AudioEmitter_Find(index);
    if (!e) return true;
    e->falloffRef = reference, e->falloffMax = maximum, e->falloffFactor = factor;
    ForLiveVoices(e, [&](AudioVoice* v) {
        zpalSourcef(v->Source(), AL_REFERENCE_DISTANCE, reference);
        zpalSourcef(v->Source(), AL_MAX_DISTANCE, maximum);
        zpalSourcef(v->Source(), AL_ROLLOFF_FACTOR, factor);
    });
    return false;
}

bool AudioEngine_EmitterSetGain(int32_t index, float gain) {
    AudioEmitter* e = AudioEmitter_Find(index);
    if (!e) return true;
    // A negative gain and NaN both fail the comparison and become 0. The record is written before
    // the voices are asked for their effective gain, so that they can take the new value into
    // account.
    e->gain = gain > 0.0f ? gain : 0.0f;
    ForLiveVoices(e, [](AudioVoice* v) { zpalSourcef(v->Source(), AL_GAIN, v->GetEffectiveGain()); });
    return false;
}

bool AudioEngine_EmitterSetPitch(int32_t index, float pitch) {
    AudioEmitter* e = AudioEmitter_Find(index);
    if (!e) return true;
    e->pitch = pitch > 0.0f ? pitch : 0.0f;
    ForLiveVoices(e, [](AudioVoice* v) { zpalSourcef(v->Source(), AL_PITCH, v->GetEffectivePitch()); });
    return false;
}

bool AudioEngine_EmitterSetListenerMask(int32_t index, uint32_t mask) {
    AudioEmitter* e = AudioEmitter_Find(index);
    if (!e) return true;
    e->listenerMask = mask;
    ForLiveVoices(e, [&](AudioVoice* v) {
        // The voice keeps its own copy because resuming it hands that copy to the library again.
        v->listenerMask = mask;
        ZPAL_SourceSetListenerMask(v->Source(), mask);
    });
    return false;
}

bool AudioEngine_EmitterSetBus(int32_t index, int32_t busId) {
    AudioEmitter* e = AudioEmitter_Find(index);
    // A missing emitter, a missing bus list and an unknown bus id all end as a null bus and share
    // the one refusal below.
    ZPALBus* bus = e && g_Audio.busList ? g_Audio.busList->FindBus(busId) : nullptr;
    if (!bus) return true;
    g_Audio.busList->MoveEmitterToBus(e, bus);
    return false;
}

const AudioEmitter* AudioEngine_EmitterGet(int32_t index) {
    return AudioEmitter_Find(index);
}

void AudioEmitters_Update() {
    for (size_t i = 0; i < g_AudioEmitters.size(); ++i) {
        AudioEmitter* e = g_AudioEmitters[i];
        if (!e->inUse) continue;
        for (AudioVoice*& slot : e->voices) {
            AudioVoice* v = slot;
            if (!v) continue;
            // A voice no longer in use yields no sound, so it is dropped below without asking its
            // source.
            AudioSound* s = v->InUse() ? v->Sound() : nullptr;
            bool sounding = s && s->PlaysThroughChannel();
            if (s && !sounding) {
                // If the query writes nothing, the voice counts as ended.
                int32_t state = AL_INITIAL;
                zpalGetSourcei(v->Source(), AL_SOURCE_STATE, &state);
                sounding = state == AL_PLAYING || state == AL_PAUSED;
            }
            if (!sounding) {
                // The local copy of the pointer stays good even if the release empties this entry
                // itself.
                AudioEngine_ReleaseVoice(v);
                slot = nullptr;
                continue;
            }
            zpalSource3f(v->Source(), AL_POSITION, e->x, e->y, e->z);
            zpalSource3f(v->Source(), AL_VELOCITY, e->vx, e->vy, e->vz);
            if (uint32_t error = zpalGetError())
                AudioPrint("Error updating audio emitter %d\n", static_cast<int32_t>(error));
        }
    }
}

void AudioEmitters_FreeAll() {
    // Every bus lets go of the emitters at once (an emitter is listed by its own bus alone): taking
    // them out one by one walked the main bus's list once for each.
    if (ZPALBusList* list = g_Audio.busList) {
        std::unordered_set<ZPALBus*> buses;
        for (AudioEmitter* e : g_AudioEmitters)
            if (e->bus) buses.insert(e->bus);
        // The main bus is added even if no record points to it, and the set makes sure each bus is
        // swept once.
        if (ZPALBus* main = list->GetMainBus()) buses.insert(main);
        const std::unordered_set<AudioEmitter*> going(g_AudioEmitters.begin(), g_AudioEmitters.end());
        for (ZPALBus* bus : buses) {
            auto& routed = bus->GetEmitters();
            routed.erase(std::remove_if(routed.begin(), routed.end(),
                                        [&](AudioEmitter* e) { return going.count(e) != 0; }),
                         routed.end());
        }
    }
    for (AudioEmitter* e : g_AudioEmitters)
        delete e;
    g_AudioEmitters.clear();
    // Must be emptied along with the table: an index left over would make the next create read
    // past its end.
    s_FreeSlots = {};
}

// The inUse test matters because freed records stay routed to the main bus and would otherwise be
// listed there.
std::vector<int32_t> AudioEngine_BusEmitters(ZPALBus* bus) {
    std::vector<int32_t> out;
    for (size_t i = 0; i < g_AudioEmitters.size(); ++i)
        if (g_AudioEmitters[i]->inUse && g_AudioEmitters[i]->bus == bus)
            out.push_back(static_cast<int32_t>(i));
    return out;
}

// Walks the emitter table, which the moves leave unchanged, not the bus's own list, which they
// alter.
void AudioEngine_BusClearEmitters(ZPALBus* bus) {
    for (AudioEmitter* e : g_AudioEmitters)
        if (e->bus == bus) RouteToMain(e);
}

// ---- Listener -----------------------------------------------------------------------------------

void AudioListener::Apply() {
    // Without a context changed stays set, as nothing was sent.
    if (!zpalcGetCurrentContext()) return;
    zpalListener3f(AL_POSITION, position[0], position[1], position[2]);
    // The error is read after each call so that the message names the setting that failed.
    if (uint32_t e = zpalGetError())
        AudioPrint("Error setting listener position %d\n", static_cast<int32_t>(e));
    zpalListener3f(AL_VELOCITY, velocity[0], velocity[1], velocity[2]);
    if (uint32_t e = zpalGetError())
        AudioPrint("Error setting listener velocity %d\n", static_cast<int32_t>(e));
    // The library takes both vectors in one array, the looking direction first and the up
    // direction after it.
    const float orientation[6] = {lookAt[0], lookAt[1], lookAt[2], up[0], up[1], up[2]};
    zpalListenerfv(AL_ORIENTATION, orientation);
    if (uint32_t e = zpalGetError())
        AudioPrint("Error setting listener orientation %d\n", static_cast<int32_t>(e));
    changed = false;
}

// Sent to the library at once, because Apply does not carry the gain. NaN and negative values
// become 0.
void AudioListener::SetGain(float g) {
    // The library multiplies every mixed sample by this gain: an infinite one would turn the silent
    // samples into NaN, which the float output hands on to the sound device.
    gain = g > 0.0f ? std::min(g, std::numeric_limits<float>::max()) : 0.0f;
    zpalListenerf(AL_GAIN, gain);
}
