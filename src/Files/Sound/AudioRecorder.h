// Recording: the capture devices are listed, one is opened as a recorder on request, and every
// frame whatever a recorder has gathered goes to the script as a new binary buffer in an "Audio
// Recording" event. Capture format: 16000 Hz, 16-bit signed mono, a two-second device buffer.
#pragma once
#include <cstdint>
#include <string>

int32_t AudioEngine_RecorderCount();
// 0 and the device's name, or 1 (with a message) for an index not in the list.
int32_t AudioEngine_RecorderName(int32_t device, std::string* name);
// The recorder id, or -1.
int32_t AudioEngine_StartRecording(int32_t device);
// 0, or -1.
int32_t AudioEngine_StopRecording(int32_t recorder);
// The frame update's step: a buffer and an event per recorder with new samples.
void AudioRecorders_FrameUpdate();
// Every capturing recorder's device stopped and closed; the table emptied.
void AudioRecorders_Shutdown();
