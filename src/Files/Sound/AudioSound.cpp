/*
 * Holds the tables of sounds and resolves ids, names and data indexes to entries in them. The
 * chunk readers build the assets from the data file: SOND entries make the sounds, and AUDO
 * entries then hand audio bytes to those of group 0, so SOND has to be read first.
 * AudioSound_CreateLibraryData turns such bytes into a library buffer where the load kind asks for
 * one. Assets, buffer sounds, play queues and streams share one id scheme, in which the multiple
 * of kSoundSpace picks the table and the remainder is the slot.
 */
#include "Files/Sound/AudioSound.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sound/AudioGroup.h"
#include "Files/Sound/AudioVoice.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Host.h"
#include "Files/Sound/OggSound.h"
#include "audiolib/ZPAL.h"
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

AudioSoundTables g_AudioSounds;

namespace {

// The first asset number given to each name; a later asset with the same name can be reached by
// number only.
std::unordered_map<std::string, int32_t> s_AssetByName;
// Asset slots below this one are all taken (no slot is emptied but by freeing them all): a new asset
// looks for the first free slot from here, not from the first slot.
size_t s_TakenSlots = 0;

// Reads little-endian byte by byte, so p needs no alignment: the bytes 10 01 00 00 give 0x110, or
// 272. The top byte is made unsigned before its shift, which could otherwise run into the sign bit
// of an int.
uint32_t SoundReadU32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Null stands for two cases: an index outside the table, which prints a message, and an empty
// slot, which does not.
AudioSound* SlotOf(std::vector<AudioSound*>& table, int32_t index, const char* what) {
    if (index < 0 || static_cast<size_t>(index) >= table.size()) {
        AudioPrint("Audio: %s slot %d is outside the table of %d\n", what, index,
                   static_cast<int32_t>(table.size()));
        return nullptr;
    }
    return table[static_cast<size_t>(index)];
}

// A resource list's entry count, cut to what the payload holds (with a message when it lists more).
uint32_t ListCount(const char* tag, const uint8_t* payload, uint32_t length) {
    if (length < 4) return 0;
    const uint32_t count = SoundReadU32(payload);
    // The count takes the first 4 bytes and each entry 4 more. A payload of 14 bytes has room for
    // (14 - 4) / 4 = 2 entries, and the 2 bytes left over are ignored.
    const uint32_t room = (length - 4) / 4;
    if (count > room) {
        AudioPrint("%s: the chunk lists %u entries but has room for %u; the rest are skipped\n", tag, count,
                   room);
        return room;
    }
    return count;
}

// The placeholder of an empty or damaged SOND slot, so that asset numbers keep the file's order.
AudioSound* Placeholder() {
    auto* s = new AudioSound;
    s->name = "unused";
    s->compressed = true; // load kind 102
    s->group = -1;
    // AUDO entry numbers cannot get this high, since each entry takes 4 bytes of a chunk with a
    // 32-bit length. A placeholder therefore gets no data from AudioData_LoadChunk.
    s->dataIndex = 0xFFFFFFFFu;
    s->libraryBuffer = 0;
    s->length = -1.0f;
    return s;
}

// A streamed sound is marked compressed as well, while one decoded at load sets decodeAtLoad
// alone. Code that means either sort of compressed data has to test both flags, as
// AudioSound_CreateLibraryData does.
void SetLoadKind(AudioSound* s, int32_t kind) {
    if (kind >= 1 && kind <= kLoadStreamedFile) {
        s->streamed = s->compressed = true;
    } else if (kind == kLoadCompressed) {
        s->compressed = true;
    } else if (kind == kLoadDecodeAtLoad) {
        s->decodeAtLoad = true;
    } // 0 or less, 101 and from 104 on: a WAV image
}

} // namespace

// The library buffer belongs to the sound and goes with it. queueVoice is only a reference, so the
// voice itself is left alone.
AudioSound::~AudioSound() {
    AudioSound_DeleteLibraryBuffer(this);
    queueVoice = nullptr;
}

AudioSound* AudioEngine_FindSound(int32_t id) {
    if (id < 0) return nullptr;
    const int32_t index = id % kSoundSpace;
    // With 100000 ids to a table, id 200003 means table 2, the play queues, and slot 3.
    switch (id / kSoundSpace) {
    case 1:
        return SlotOf(g_AudioSounds.bufferSounds, index, "buffer sound");
    case 2:
        return SlotOf(g_AudioSounds.playQueues, index, "play queue");
    case 3: {
        AudioSound* s = SlotOf(g_AudioSounds.streams, index, "stream");
        // A stream marked destroyed may still fill its slot, but counts as not found.
        return s && !s->destroyed ? s : nullptr;
    }
    default:
        return SlotOf(g_AudioSounds.assets, index, "sound asset");
    }
}

bool AudioSound_IsPlayQueueId(int32_t id) {
    return id >= 0 && id / kSoundSpace == 2;
}

int32_t AudioSound_CreateAsset(AudioSound* sound) {
    auto& assets = g_AudioSounds.assets;
    size_t slot = std::min(s_TakenSlots, assets.size());
    while (slot < assets.size() && assets[slot])
        ++slot;
    s_TakenSlots = slot + 1;
    if (slot == assets.size()) {
        assets.push_back(nullptr);
        // assetNames grows together with assets, because the same slot number indexes both.
        g_AudioSounds.assetNames.emplace_back();
    }
    assets[slot] = sound;
    g_AudioSounds.assetNames[slot] = sound->name;
    s_AssetByName.emplace(sound->name, static_cast<int32_t>(slot)); // the first number stays
    AudioGroup_AddSound(sound->group, sound);
    return static_cast<int32_t>(slot);
}

bool Sound_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t size) {
    if (g_AudioOff) return false;
    FormReader r(image, size);
    const uint32_t count = ListCount("SOND", payload, length);
    for (uint32_t i = 0; i < count; ++i) {
        // The list holds offsets from the start of the image, not of the chunk, and entry i sits
        // behind the 4-byte count at 4 + 4 * i. An offset of 0 marks an empty slot, which still
        // uses up an asset number.
        const uint32_t at = SoundReadU32(payload + 4 + 4ull * i);
        if (at == 0) {
            AudioSound_CreateAsset(Placeholder());
            continue;
        }
        // 36 bytes reach to the end of the last field read below, the data index at 32. No field
        // is read until that range is known to lie inside the image.
        const char* name = r.Contains(at, 36) ? r.Text(SoundReadU32(image + at), "sound name") : nullptr;
        const int32_t kind = name ? static_cast<int32_t>(SoundReadU32(image + at + 4)) : 0;
        // Only kLoadStreamedFile needs the file name. The other kinds get an empty string, so that
        // a null file means a damaged entry.
        const char* file =
            name && kind == kLoadStreamedFile ? r.Text(SoundReadU32(image + at + 12), "sound file") : "";
        if (!name || !file) {
            AudioPrint("SOND: entry %u at offset %u is damaged; it is kept as an unused sound\n", i, at);
            AudioSound_CreateAsset(Placeholder());
            continue;
        }
        auto* s = new AudioSound;
        s->name = name;
        if (kind == kLoadStreamedFile) {
            char path[1024];
            g_AudioHost.resolveBundlePath(path, sizeof path, file);
            s->filePath = path;
        }
        uint32_t gainBits = SoundReadU32(image + at + 20);
        float gain;
        // The four bytes are the bit pattern of a float; memcpy carries them over without breaking
        // the aliasing rules, where a numeric conversion would change the value.
        memcpy(&gain, &gainBits, 4);
        s->gain.Set(gain, 0);
        s->group = static_cast<int32_t>(SoundReadU32(image + at + 28));
        s->dataIndex = SoundReadU32(image + at + 32);
        s->libraryBuffer = 0;
        s->length = -1.0f;
        SetLoadKind(s, kind);
        AudioSound_CreateAsset(s);
    }
    return true;
}

bool AudioData_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t size) {
    if (g_AudioOff) return false;
    FormReader r(image, size);
    const uint32_t count = ListCount("AUDO", payload, length);
    // Each image goes to the first sound of group 0 with its index (AudioSound_SetData's choice), found
    // once for all of them.
    std::vector<AudioSound*> byIndex(count, nullptr);
    // The first match in slot order wins. The bound on dataIndex keeps placeholders, and indexes
    // beyond the list, from reaching outside the array.
    for (AudioSound* s : g_AudioSounds.assets)
        if (s && s->group == 0 && s->dataIndex < count && !byIndex[s->dataIndex]) byIndex[s->dataIndex] = s;
    auto set = [&](uint32_t i, const uint8_t* bytes, uint32_t n) {
        AudioSound* s = byIndex[i];
        if (!s) return;
        // The old library buffer goes before the data changes, so that it cannot outlast the bytes
        // it stood for. The sound then keeps a pointer into the image, not a copy, so the image
        // must stay in memory for as long as the sound uses it.
        AudioSound_DeleteLibraryBuffer(s);
        s->data = bytes;
        s->dataLength = bytes ? n : 0;
    };
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = SoundReadU32(payload + 4 + 4ull * i);
        if (at == 0) {
            set(i, nullptr, 0);
            continue;
        }
        // The length is read only if its own 4 bytes lie in the image. The data behind it is then
        // checked from a 64-bit start, so that an offset near the 32-bit limit cannot wrap round
        // to the front.
        const uint32_t bytes = r.Contains(at, 4) ? SoundReadU32(image + at) : 0;
        if (!r.Contains(at, 4) || !r.Contains(at + 4ull, bytes)) {
            AudioPrint("AUDO: entry %u at offset %u runs past the end of the data file; skipped\n", i, at);
            set(i, nullptr, 0);
            continue;
        }
        set(i, image + at + 4, bytes);
    }
    return true;
}

bool AudioGroup_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t size) {
    if (g_AudioOff) return false;
    FormReader r(image, size);
    const uint32_t count = ListCount("AGRP", payload, length);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = SoundReadU32(payload + 4 + 4ull * i);
        if (at == 0) continue; // an empty slot takes no group number
        const char* name = r.Contains(at, 4) ? r.Text(SoundReadU32(image + at), "audio group name") : nullptr;
        if (!name) {
            AudioPrint("AGRP: entry %u at offset %u is damaged; the group gets an empty name\n", i, at);
            // A damaged entry still creates a group; without it the groups that follow would get
            // lower numbers than the sounds' group fields refer to.
            name = "";
        }
        AudioGroup_Create(name);
    }
    return true;
}

namespace {
// The loader treats a false reader as a damaged chunk; a reader that read nothing (audio off) is
// not one, and the sound readers skip damaged entries themselves.
template <bool (*Load)(const uint8_t*, uint32_t, const uint8_t*, uint64_t)>
bool ReadSkippingDamage(const uint8_t* p, uint32_t n, const uint8_t* image, uint64_t size) {
    Load(p, n, image, size);
    return true;
}
} // namespace

void AudioSound_RegisterChunkReaders() {
    GameData_SetChunkReader("SOND", ReadSkippingDamage<Sound_LoadChunk>);
    GameData_SetChunkReader("AUDO", ReadSkippingDamage<AudioData_LoadChunk>);
    GameData_SetChunkReader("AGRP", ReadSkippingDamage<AudioGroup_LoadChunk>);
}

// Hands the bytes to the first asset with this group and index, and does nothing when there is
// none. Null bytes take the data away, and the length is then stored as 0 whatever was passed. As
// with the chunk reader, only the pointer is kept.
void AudioSound_SetData(int32_t group, uint32_t dataIndex, const uint8_t* bytes, uint32_t length) {
    for (AudioSound* s : g_AudioSounds.assets) {
        if (!s || s->group != group || s->dataIndex != dataIndex) continue;
        AudioSound_DeleteLibraryBuffer(s);
        s->data = bytes;
        s->dataLength = bytes ? length : 0;
        return;
    }
}

// The load kind decides what becomes of the bytes. A streamed sound is left alone and a compressed
// one only notes where its data lies. The rest get a library buffer here, decoded by DecompressOgg
// for decodeAtLoad or built from the WAV image.
void AudioSound_CreateLibraryData(AudioSound* s) {
    if (!s || !s->data || s->streamed) return;
    if (s->decodeAtLoad || s->compressed) {
        s->compressedData = s->data;
        s->compressedLength = s->dataLength;
        if (s->decodeAtLoad) s->libraryBuffer = DecompressOgg(s);
        return;
    }
    const int32_t buffer = ZPAL_CreateBufferFromWave(s->data, s->dataLength);
    if (zpalGetError() != AL_NO_ERROR || buffer == 0)
        AudioPrint("Error: Failed to create AL buffer from file image\n");
    s->libraryBuffer = buffer;
}

// Can be called repeatedly: libraryBuffer ends as -1, and the test for a positive value skips both
// that and the 0 of a sound not loaded yet.
void AudioSound_DeleteLibraryBuffer(AudioSound* s) {
    if (s->libraryBuffer > 0 && zpalIsBuffer(s->libraryBuffer)) zpalDeleteBuffers(1, &s->libraryBuffer);
    s->libraryBuffer = -1;
}

// Prefers a freed slot to growing the table. The slot returned is still null and no longer listed
// as free, so the caller has to fill it or report it emptied.
int32_t SoundSlots::Take(std::vector<AudioSound*>& table, const char* what) {
    while (!m_free.empty()) {
        const size_t slot = m_free.top();
        m_free.pop();
        if (slot < table.size() && !table[slot])
            return static_cast<int32_t>(slot); // else taken again or gone
    }
    // A slot number must stay below kSoundSpace, or base plus slot would run into the next table's
    // ids: buffer sound slot 100000 would get id 200000, which is play queue 0.
    if (table.size() >= static_cast<size_t>(kSoundSpace)) {
        AudioPrint("%s: no more than %d can exist at once\n", what, kSoundSpace);
        return -1;
    }
    table.push_back(nullptr);
    return static_cast<int32_t>(table.size() - 1);
}

void AudioSound_FreeAll() {
    for (auto* table : {&g_AudioSounds.assets, &g_AudioSounds.bufferSounds, &g_AudioSounds.playQueues,
                        &g_AudioSounds.streams}) {
        for (AudioSound* s : *table)
            delete s;
        table->clear();
    }
    for (SoundSlots* slots :
         {&g_AudioSounds.freeBufferSounds, &g_AudioSounds.freePlayQueues, &g_AudioSounds.freeStreams})
        slots->Clear();
    g_AudioSounds.bufferSoundSlots.clear();
    g_AudioSounds.assetNames.clear();
    // Has to be emptied with the assets. AudioSound_CreateAsset keeps the number already stored
    // for a name, so a leftover entry would win over the new asset's.
    s_AssetByName.clear();
    s_TakenSlots = 0;
}

// ---- Queries ------------------------------------------------------------------------------------

namespace {
// A voice id stands for its voice's sound id (none: -1).
int32_t SoundIdOf(int32_t id) {
    if (id < kFirstVoiceId) return id;
    AudioVoice* v = AudioEngine_FindVoice(id);
    return v ? static_cast<int32_t>(v->soundId) : -1;
}
} // namespace

// The result points into assetNames and holds only until that table changes. An empty name is
// reported as null, like an id that names no asset.
const char* AudioEngine_GetSoundName(int32_t id) {
    id = SoundIdOf(id);
    const auto& names = g_AudioSounds.assetNames;
    if (id < 0 || static_cast<size_t>(id) >= names.size() || names[static_cast<size_t>(id)].empty())
        return nullptr;
    return names[static_cast<size_t>(id)].c_str();
}

int32_t AudioEngine_FindSoundByName(const char* name) {
    if (!name) return -1;
    auto it = s_AssetByName.find(name);
    return it == s_AssetByName.end() ? -1 : it->second;
}

// 1 for a streamed sound, 0 for one that is not, and -1 when the id finds no sound.
int32_t AudioEngine_GetSoundType(int32_t id) {
    AudioSound* s = AudioEngine_FindSound(id);
    if (!s) return -1;
    return s->streamed ? 1 : 0;
}

int32_t AudioEngine_GetSoundGroup(int32_t id) {
    AudioSound* s = AudioEngine_FindSound(SoundIdOf(id));
    return s ? s->group : -1;
}

const char* AudioEngine_GetSoundFilePath(int32_t id) {
    AudioSound* s = AudioEngine_FindSound(id);
    return s && !s->filePath.empty() ? s->filePath.c_str() : nullptr;
}

namespace {
// Fills sample rate and channels of a sound that does not know them yet; false when it cannot.
bool LearnFormat(AudioSound* s) {
    // A positive rate means the format is known, so it is asked for only once. A sound that has no
    // library buffer yet, and does not play through a channel, stays unknown and is tried again on
    // the next call.
    if (s->sampleRate > 0) return true;
    if (s->PlaysThroughChannel()) {
        OggSound_QueryInfo(s);
    } else if (s->libraryBuffer > 0) {
        int32_t rate = 0, channels = 0;
        zpalGetBufferi(s->libraryBuffer, AL_FREQUENCY, &rate);
        zpalGetBufferi(s->libraryBuffer, AL_CHANNELS, &channels);
        // Clears an error the two queries may have left, so that a later check does not take it
        // for its own.
        zpalGetError();
        s->sampleRate = rate;
        if (channels > 0) s->channels = channels;
    }
    return s->sampleRate > 0;
}
} // namespace

int32_t AudioEngine_GetSampleRate(int32_t id) {
    AudioSound* s = AudioEngine_FindSound(id);
    return s && LearnFormat(s) ? s->sampleRate.load() : 0;
}

int32_t AudioEngine_GetChannels(int32_t id) {
    AudioSound* s = AudioEngine_FindSound(id);
    return s && LearnFormat(s) ? s->channels.load() : 0;
}

std::vector<int32_t> AudioEngine_ListSounds() {
    std::vector<int32_t> ids;
    const std::vector<AudioSound*>* tables[] = {&g_AudioSounds.assets, &g_AudioSounds.bufferSounds,
                                                &g_AudioSounds.playQueues, &g_AudioSounds.streams};
    // The order of the tables must match the cases in AudioEngine_FindSound, because t becomes the
    // id's range: slot 7 of table 1 is listed as 100007.
    for (int32_t t = 0; t < 4; ++t)
        for (size_t i = 0; i < tables[t]->size(); ++i)
            if ((*tables[t])[i]) ids.push_back(t * kSoundSpace + static_cast<int32_t>(i));
    return ids;
}

int32_t AudioEngine_CountSounds() {
    return static_cast<int32_t>(AudioEngine_ListSounds().size());
}
