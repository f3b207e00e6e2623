// Fuzz target: the sound chunks and the Ogg Vorbis path of the audio engine on arbitrary bytes.
// An input that begins "OggS" is an Ogg image: decoded whole, and played as a looping compressed
// sound through a stream channel with a seek. One with "AUDO" at offset 8 is an audio-group file,
// loaded for a group of three sounds. Anything else is a data file: its SOND, AUDO and AGRP chunks
// go to their readers and every sound is played. Every input must end cleanly: no read outside
// the bytes, no hang, nothing left behind once the engine shuts down.
#include "Files/Code/Code_Error.h"
#include "Files/Sound/AudioGroup.h"
#include "Files/Sound/AudioPlayback.h"
#include "Files/Sound/AudioSound.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Host.h"
#include "Files/Sound/COggAudio.h"
#include "Files/Sound/OggSound.h"
#include "Files/Support/DS_Registry.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "audiolib/ZPAL_Device.h"
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::vector<uint8_t> g_Input;

ALCdevice_struct* ManualDevice() {
    return new ALCdevice_manual(AL_FORMAT_STEREO16, 44100);
}
uint8_t* ReadInput(const char*, uint32_t* size) {
    auto* copy = static_cast<uint8_t*>(MemAlloc(g_Input.size() + 1, __FILE__, __LINE__, true));
    memcpy(copy, g_Input.data(), g_Input.size());
    *size = static_cast<uint32_t>(g_Input.size());
    return copy;
}
void DropEvent(int32_t map, int32_t buffer, int32_t) {
    DS_DestroyMap(map);
    if (buffer >= 0) g_AudioHost.bufferFree(buffer);
}

uint32_t U32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Plays every sound (looping, with loop points inside it), runs the stream passes around a few
// mixed blocks and a seek, then lets the frames release what ended.
void PlayEverything() {
    ALCdevice_manual* device =
        static_cast<ALCdevice_manual*>(ZPAL_ContextGetDevice(zpalcGetCurrentContext()));
    std::vector<int32_t> voices;
    for (int32_t id : AudioEngine_ListSounds()) {
        if (voices.size() >= 8) break;
        AudioEngine_SetLoopStart(id, 0.01);
        AudioEngine_SetLoopEnd(id, 0.05);
        AudioPlayParams p;
        p.sound = id;
        p.loop = true;
        voices.push_back(AudioEngine_PlaySound(p));
    }
    std::vector<int16_t> out(1024 * 2);
    for (int i = 0; i < 6; ++i) {
        COggAudio_RunPasses();
        device->Render(out.data(), 1024);
        if (i == 2)
            for (int32_t v : voices)
                AudioEngine_SetTrackPosition(v, 0.02f);
        Audio_FrameUpdate();
    }
}

void OggImage() {
    auto* s = new AudioSound;
    s->name = "fuzz";
    s->compressed = true;
    s->data = g_Input.data();
    s->dataLength = static_cast<uint32_t>(g_Input.size());
    AudioSound_CreateAsset(s);
    AudioSound_CreateLibraryData(s);
    AudioSound probe;
    probe.compressedData = s->compressedData;
    probe.compressedLength = s->compressedLength;
    if (const int32_t buffer = DecompressOgg(&probe)) zpalDeleteBuffers(1, &buffer);
    OggSound_QueryInfo(s);
    PlayEverything();
}

void GroupFile() {
    AudioGroup_Create("audiogroup_default");
    AudioGroup_Create("fuzzed");
    const int32_t kinds[] = {0, kLoadCompressed, kLoadDecodeAtLoad};
    for (uint32_t i = 0; i < 3; ++i) {
        auto* s = new AudioSound;
        s->name = "member";
        s->group = 1;
        s->dataIndex = i;
        s->libraryBuffer = 0;
        s->compressed = kinds[i] == kLoadCompressed;
        s->decodeAtLoad = kinds[i] == kLoadDecodeAtLoad;
        AudioSound_CreateAsset(s);
    }
    if (!AudioGroup_Load(1)) return;
    for (int i = 0; i < 10000 && AudioGroup_GetState(1) == kGroupLoading; ++i) {
        Audio_FrameUpdate();
        std::this_thread::yield();
    }
    PlayEverything();
    AudioGroup_Unload(1);
    for (int i = 0; i < 4; ++i)
        Audio_FrameUpdate();
}

void DataFile() {
    const uint8_t* image = g_Input.data();
    const uint64_t size = g_Input.size();
    for (uint64_t at = 8; at + 8 <= size;) {
        const uint32_t length = U32(image + at + 4);
        if (length > size - at - 8) break;
        const uint8_t* payload = image + at + 8;
        if (!memcmp(image + at, "SOND", 4)) Sound_LoadChunk(payload, length, image, size);
        if (!memcmp(image + at, "AUDO", 4)) AudioData_LoadChunk(payload, length, image, size);
        if (!memcmp(image + at, "AGRP", 4)) AudioGroup_LoadChunk(payload, length, image, size);
        at += 8ull + length;
    }
    AudioGroup_PrepareDefault();
    PlayEverything();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        MarkMainThread();
        MemManagerInit();
        if (!freopen("/dev/null", "w", stdout)) return false; // the engine's diagnostics
        g_ErrorDialogOff = true;
        ZPAL_SetOutputDeviceFactory(ManualDevice);
        g_OggAudio.manualPasses = true;
        return true;
    }();
    (void)ready;
    g_Input.assign(data, data + size);
    ScriptError_Reset();
    Audio_Startup();
    g_AudioHost.readBundleFile = ReadInput;
    g_AudioHost.postAsync = DropEvent;
    if (size >= 4 && !memcmp(data, "OggS", 4))
        OggImage();
    else if (size >= 12 && !memcmp(data + 8, "AUDO", 4))
        GroupFile();
    else
        DataFile();
    AudioEngine_Shutdown();
    Audio_ResetHostServices();
    return 0;
}
