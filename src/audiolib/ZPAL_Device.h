// Devices: the library's link to the sound hardware. ALCdevice_struct holds the output format, the
// speaker layout and the panning table that the mixer reads; the concrete devices fill its virtual
// calls. Output: the SDL device (SDL/), the null device that keeps time without sound, and the
// manual device that mixes only when asked. Capture: the SDL capture device.
#pragma once
#include "audiolib/ZPAL.h"

enum ZPALSpeaker : int32_t {
    kSpeakerFrontLeft = 0,
    kSpeakerFrontRight = 1,
    kSpeakerFrontCenter = 2,
    kSpeakerLowFrequency = 3,
    kSpeakerBackLeft = 4,
    kSpeakerBackRight = 5,
    kSpeakerBackCenter = 6,
    kSpeakerSideLeft = 7,
    kSpeakerSideRight = 8,
};

struct ALCdevice_struct {
    static constexpr int32_t kPanningRows = 512;

    ALCdevice_struct();
    virtual ~ALCdevice_struct();
    ALCdevice_struct(const ALCdevice_struct&) = delete;
    ALCdevice_struct& operator=(const ALCdevice_struct&) = delete;

    // The speaker of each output channel for the multichannel formats; other formats keep the
    // order the speaker layout set.
    virtual void SetDefaultChannelOrder();
    virtual void OpenPlayback(const char* name) {}
    virtual void StopPlayback() {}
    virtual void StartPlayback() {}
    virtual void StartMixer() {}
    virtual void StopMixer() {}
    virtual void OpenCapture(int32_t rate, int32_t bytes) {}
    virtual void CloseCapture() {}
    virtual void StartCapture() {}
    virtual void StopCapture() {}
    // Copies up to samples 16-bit samples; returns the bytes copied.
    virtual int32_t ReadCapture(void* buffer, int32_t samples) { return 0; }
    virtual int32_t CaptureAvailable() { return 0; }

    // Before a block of frames: a device made after a default-device change waits until that
    // block is due and lets the sources skip the time during which nothing was played.
    void CatchUpAfterReopen(int32_t frames);

    uint32_t format = AL_FORMAT_STEREO16;
    uint32_t frequency = 48000;
    uint32_t updateSize = 1600;
    uint32_t listenerMask = 1;
    int32_t channelCount = 2;
    int32_t channelOrder[9] = {};
    float panning[kPanningRows][9] = {};
    bool catchUp = false;
    ZPALThreadHandle mixingThread;
    void* mixBuffer = nullptr;
};

// A silent output device: its own thread mixes blocks of updateSize frames as the clock passes, so
// sources advance and end in real time without a sound card.
struct ALCdevice_null : ALCdevice_struct {
    ALCdevice_null() = default;
    ~ALCdevice_null() override;
    void StartMixer() override;
    void StopMixer() override;

  private:
    static void MixThread(void* device);
};

// An output device without a thread: Render mixes and advances one block when the caller asks,
// so tests and tools get exact samples without waiting for real time.
struct ALCdevice_manual : ALCdevice_struct {
    // Sets up the speaker layout for the format. The catch-up is off unless the caller sets it.
    ALCdevice_manual(uint32_t format, uint32_t frequency);
    // Catch-up, mix and advance, as an output thread does for each block.
    void Render(void* out, int32_t frames);
};

// --- Device entry points ------------------------------------------------------------------------

// The output device, ready and mixing; the null device when the platform device cannot be had.
// Never none.
ALCdevice_struct* zpalcOpenDevice(const char* name);
bool zpalcCloseDevice(ALCdevice_struct* device);
ALCdevice_struct* zpalcCaptureOpenDevice(const char* name);
// Stops, closes and destroys the capture device.
bool zpalcCaptureCloseDevice(ALCdevice_struct* device);
void zpalcCaptureStart(ALCdevice_struct* device);
int32_t zpalcCaptureSamples(ALCdevice_struct* device, void* buffer, int32_t samples);
void zpalcGetIntegerv(ALCdevice_struct* device, uint32_t parameter, int32_t size, int32_t* out);
const char* zpalcGetString(ALCdevice_struct* device, uint32_t parameter);

// The platform's output device, not yet opened (the SDL device unless a factory is set). Tests and
// tools may set a factory of their own; nullptr restores the platform's.
using ZPALOutputDeviceFactory = ALCdevice_struct* (*)();
void ZPAL_SetOutputDeviceFactory(ZPALOutputDeviceFactory factory);
ALCdevice_struct* ZPAL_CreateOutputDevice();

// Capture devices: the names of the input endpoints (one library-wide block of names each ended
// by a zero byte, the list ended by an empty name), and one opened by its exact name.
const char* ZPAL_ListCaptureDevices();
ALCdevice_struct* ZPAL_FindCaptureDevice(const char* name);

// Speaker layout and panning table for the device's format, then its default channel order.
void ZPAL_SetupSpeakerLayout(ALCdevice_struct* device);
// Applies the configuration key's "name = angle, ..." text to the listed speakers and sorts them
// by angle. ZPAL_ParseSpeakerAngleText does the same for a given text.
void ZPAL_ParseSpeakerAngles(const char* key, float* angles, int32_t* speakers, int32_t count);
void ZPAL_ParseSpeakerAngleText(const char* key, const char* text, float* angles, int32_t* speakers,
                                int32_t count);
// Fills the panning table from panned speakers sorted by angle (radians).
void ZPAL_BuildPanningTable(ALCdevice_struct* device, const float* angles, const int32_t* speakers,
                            int32_t panned);
