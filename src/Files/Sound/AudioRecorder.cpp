/*
 * Lists the capture devices, keeps one recorder per device name and passes captured samples on as
 * binary buffers. The device list is read again on each query and start, so a device index is good
 * only while that list stays the same; a recorder has its own id and is matched to its device by
 * name. AudioEngine_StartRecording opens the device, AudioRecorders_FrameUpdate drains the
 * capturing ones, and AudioEngine_StopRecording closes the device and frees the id for reuse.
 */
#include "Files/Sound/AudioRecorder.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Console.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Host.h"
#include "Files/Support/DS_Registry.h"
#include "audiolib/ZPAL_Device.h"
#include <algorithm>
#include <deque>
#include <map>
#include <vector>

namespace {

// capturing is set only once the capture has started, so an entry can hold an open device without
// capturing. A later start for the same device name reuses that entry instead of opening the
// device twice.
struct AudioRecorder {
    std::string deviceName;
    ALCdevice_struct* device = nullptr;
    bool capturing = false;
};

std::vector<std::string> s_Devices;
std::map<int32_t, AudioRecorder> s_Recorders;
// Ids of closed recorders, handed out again oldest first. Between calls, an id below
// s_NextRecorderId is either here or a key of s_Recorders, which AudioRecorders_FrameUpdate relies
// on.
std::deque<int32_t> s_FreedIds;
int32_t s_NextRecorderId = 0;

void RefreshDevices() {
    const char* list = zpalcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    if (!list || !*list) {
        s_Devices.clear();
        return;
    }
    std::vector<std::string> names;
    // The names lie one after another, each with its own terminator, and an empty name ends the
    // list. For "Mic" and "Line" the pointer moves by 4, then by 5, and stops on the final zero.
    for (const char* p = list; *p; p += names.back().size() + 1)
        names.emplace_back(p);
    if (names != s_Devices) s_Devices = std::move(names);
}

int32_t TakeId() {
    if (s_FreedIds.empty()) return s_NextRecorderId++;
    const int32_t id = s_FreedIds.front();
    s_FreedIds.pop_front();
    return id;
}

void GiveBack(int32_t id) {
    s_Recorders.erase(id);
    s_FreedIds.push_back(id);
}

} // namespace

int32_t AudioEngine_RecorderCount() {
    RefreshDevices();
    return static_cast<int32_t>(s_Devices.size());
}

int32_t AudioEngine_RecorderName(int32_t device, std::string* name) {
    RefreshDevices();
    if (device < 0 || static_cast<size_t>(device) >= s_Devices.size()) {
        AudioPrint("audio_get_recorder_info: device %d does not exist\n", device);
        return 1;
    }
    *name = s_Devices[static_cast<size_t>(device)];
    return 0;
}

int32_t AudioEngine_StartRecording(int32_t device) {
    RefreshDevices();
    if (device < 0 || static_cast<size_t>(device) >= s_Devices.size()) {
        AudioPrint("audio_start_recording: device %d does not exist\n", device);
        return -1;
    }
    const std::string& name = s_Devices[static_cast<size_t>(device)];
    int32_t id = -1;
    for (auto& [rid, r] : s_Recorders)
        if (r.deviceName == name) {
            id = rid;
            break;
        }
    if (id < 0) {
        id = TakeId();
        AudioRecorder& r = s_Recorders[id];
        r.deviceName = name;
        // Clears an older error, so that the check after the open concerns that call alone.
        zpalGetError();
        r.device = zpalcCaptureOpenDevice(name.c_str());
        if (zpalGetError() != AL_NO_ERROR)
            AudioPrint("Error: Unable to open audio input device '%s'\n", name.c_str());
        if (!r.device) {
            // Without a device the new entry is dropped and its id returned. An error reported
            // with a device in hand only prints the message.
            GiveBack(id);
            return -1;
        }
    }
    AudioRecorder& r = s_Recorders[id];
    if (r.capturing) AudioPrint("Error: Audio input device '%s' is already capturing\n", name.c_str());
    zpalcCaptureStart(r.device);
    if (r.device && zpalGetError() == AL_NO_ERROR) {
        r.capturing = true;
        return id;
    }
    AudioPrint("Error: Unable to capture from audio input device '%s'\n", name.c_str());
    return -1;
}

int32_t AudioEngine_StopRecording(int32_t recorder) {
    auto it = s_Recorders.find(recorder);
    if (it == s_Recorders.end()) return -1;
    AudioRecorder& r = it->second;
    if (!r.capturing) {
        AudioPrint("Error: Audio input device '%s' is not currently capturing\n", r.deviceName.c_str());
        return -1;
    }
    zpalGetError();
    zpalcCaptureCloseDevice(r.device);
    if (zpalGetError() != AL_NO_ERROR) return -1;
    r.device = nullptr;
    r.capturing = false;
    // Erases the entry r refers to, so r must not be used after this.
    GiveBack(recorder);
    return 0;
}

void AudioRecorders_FrameUpdate() {
    // Recorders and freed ids together make up the ids handed out: with 0 and 2 open and 1 freed
    // the sum is 3, and ids 0 to 2 are tried.
    const int32_t handedOut = static_cast<int32_t>(s_Recorders.size() + s_FreedIds.size());
    for (int32_t id = 0; id < handedOut; ++id) {
        auto it = s_Recorders.find(id);
        if (it == s_Recorders.end() || !it->second.capturing) continue;
        ALCdevice_struct* device = it->second.device;
        int32_t samples = 0;
        zpalcGetIntegerv(device, ALC_CAPTURE_SAMPLES, 1, &samples);
        // Each sample takes 2 bytes, so 800 samples need 1600. The upper bound keeps the doubling
        // from overflowing; a count outside the range is treated as nothing to read.
        const int32_t n = samples > 0 && samples <= INT32_MAX / 2 ? samples * 2 : 0;
        if (n <= 0) continue;
        const int32_t index = g_AudioHost.bufferCreate(n, BUFFER_FAST, 0);
        IBuffer* buffer = g_AudioHost.bufferGet(index);
        if (!buffer || !buffer->m_data) {
            if (index >= 0) g_AudioHost.bufferFree(index);
            continue;
        }
        zpalGetError();
        // The library counts in samples, so the bytes are halved again. Taking the smaller size
        // keeps the write inside the buffer.
        zpalcCaptureSamples(device, buffer->m_data, std::min(n, buffer->m_size) / 2);
        if (uint32_t error = zpalGetError()) {
            AudioPrint("OpenAL error: %d (%s)\n", static_cast<int32_t>(error), "ZPAL_InputGetData");
            DebugConsole->Output("Error: Failed to fetch data for audio input handle %d\n", id);
            g_AudioHost.bufferFree(index);
            return;
        }
        buffer->m_usedSize = std::min(n, buffer->m_size);
        const int32_t map = DS_CreateMapFromPairs(3, "buffer_id", static_cast<double>(index), nullptr,
                                                  "channel_index", static_cast<double>(id), nullptr,
                                                  "data_len", static_cast<double>(n), nullptr);
        g_AudioHost.postAsync(map, index, kAsyncAudioRecording);
    }
}

void AudioRecorders_Shutdown() {
    // A recorder whose start failed after its device opened holds the device too: closed as well.
    for (auto& [id, r] : s_Recorders) {
        if (r.device) zpalcCaptureCloseDevice(r.device);
        r.device = nullptr;
        r.capturing = false;
    }
    s_Recorders.clear();
    s_FreedIds.clear();
    // Numbering restarts together with the two emptied containers, or new ids would lie beyond the
    // range the frame update walks.
    s_NextRecorderId = 0;
}
