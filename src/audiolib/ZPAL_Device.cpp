// The device base, opening and closing the output device, the catch-up after a reopen, and the
// capture and query entry points.
#include "audiolib/ZPAL_Device.h"
#include "audiolib/ZPAL_Mixer.h"
#include <climits>
#include <cmath>

ALCdevice_struct* ZPAL_CreateSDLOutputDevice(); // SDL/ZPAL_OutputDeviceM.cpp

namespace {

std::atomic<ZPALOutputDeviceFactory> g_Factory{nullptr};

// The longest catch-up wait for a block to become due, in 1 ms sleeps.
constexpr int kCatchUpWaitLimit = 2000;

} // namespace

// A device made before any default-device change has nothing to make up; one made after a change
// starts with the catch-up pending.
ALCdevice_struct::ALCdevice_struct() : catchUp(!ZPAL_DeviceNeverChanged()) {}

// The thread is joined before the buffer is freed, so the block cannot go away while the mixing
// thread still runs.
ALCdevice_struct::~ALCdevice_struct() {
    ZPAL_ThreadJoin(&mixingThread);
    ZPAL_Free(mixBuffer);
}

void ALCdevice_struct::SetDefaultChannelOrder() {
    static constexpr int32_t kQuad[] = {kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerBackLeft,
                                        kSpeakerBackRight};
    static constexpr int32_t k51[] = {kSpeakerFrontLeft,    kSpeakerFrontRight, kSpeakerFrontCenter,
                                      kSpeakerLowFrequency, kSpeakerBackLeft,   kSpeakerBackRight};
    static constexpr int32_t k61[] = {kSpeakerFrontLeft,    kSpeakerFrontRight, kSpeakerFrontCenter,
                                      kSpeakerLowFrequency, kSpeakerBackCenter, kSpeakerSideLeft,
                                      kSpeakerSideRight};
    static constexpr int32_t k71[] = {kSpeakerFrontLeft,    kSpeakerFrontRight, kSpeakerFrontCenter,
                                      kSpeakerLowFrequency, kSpeakerBackLeft,   kSpeakerBackRight,
                                      kSpeakerSideLeft,     kSpeakerSideRight};
    // With no table chosen the count stays 0 and the copy loop leaves channelOrder alone. A chosen
    // table overwrites just its own entries: quad sets 0 to 3 and keeps 4 to 8.
    const int32_t* order = nullptr;
    int32_t count = 0;
    // Each test relies on the 8-bit to 32-bit variants of a layout having consecutive format
    // numbers.
    if (format >= AL_FORMAT_QUAD8 && format <= AL_FORMAT_QUAD32)
        order = kQuad, count = 4;
    else if (format >= AL_FORMAT_51CHN8 && format <= AL_FORMAT_51CHN32)
        order = k51, count = 6;
    else if (format >= AL_FORMAT_61CHN8 && format <= AL_FORMAT_61CHN32)
        order = k61, count = 7;
    else if (format >= AL_FORMAT_71CHN8 && format <= AL_FORMAT_71CHN32)
        order = k71, count = 8;
    for (int32_t i = 0; i < count; ++i)
        channelOrder[i] = order[i];
}

void ALCdevice_struct::CatchUpAfterReopen(int32_t frames) {
    if (!catchUp) return;
    // Cleared before anything else, so the wait and the skip happen at most once, for the first
    // block after the reopen.
    catchUp = false;
    if (ZPAL_GetLastMixTime() == 0) return; // nothing was ever mixed: no time to make up
    double x = 0.0;
    int64_t c = 0;
    for (int waited = 0;; ++waited) {
        // Frames that have passed since the next block was due, plus the fraction left over from
        // before. At 48000 Hz, 50 ms past due with 0.25 carried gives x = 2400.25 and c = 2400.
        x = static_cast<double>(ZPAL_NowNanos() - ZPAL_GetNextDueTime()) / 1e9 * frequency +
            ZPAL_GetCarriedFraction();
        // floor, not a plain cast, because x is negative before the due time: -0.25 becomes -1
        // with a fraction of 0.75, which keeps the carried part from going below 0.
        c = static_cast<int64_t>(std::floor(x));
        // Leaves once a whole block is due. The limit ends the wait after 2000 sleeps, so a due
        // time far ahead cannot hold the caller forever; c may then be less than frames.
        if (c >= frames || waited >= kCatchUpWaitLimit) break;
        ZPAL_Sleep(1);
    }
    ZPAL_SetCarriedFraction(x - static_cast<double>(c));
    // The block about to be mixed covers frames of the gap, and the sources jump over the rest:
    // 2400 due and a block of 1600 skip 800. After a wait that hit the limit this can be negative,
    // and nothing is skipped.
    const int64_t skipped = c - frames;
    if (skipped > 0)
        ZPAL_AdvanceSources(this, skipped > INT32_MAX ? INT32_MAX : static_cast<int32_t>(skipped));
}

void ZPAL_SetOutputDeviceFactory(ZPALOutputDeviceFactory factory) {
    g_Factory.store(factory);
}

// A factory's result is passed on as it is, null included; zpalcOpenDevice treats null as a failed
// open.
ALCdevice_struct* ZPAL_CreateOutputDevice() {
    ZPALOutputDeviceFactory factory = g_Factory.load();
    return factory ? factory() : ZPAL_CreateSDLOutputDevice();
}

// The name is ignored. The steps run in order and each needs the one before it to have succeeded,
// so the first failure leads straight to the null device.
ALCdevice_struct* zpalcOpenDevice(const char*) {
    ALCdevice_struct* device = ZPAL_CreateOutputDevice();
    // Each step counts as failed when the error word is set afterwards (also by an earlier call).
    bool ok = device != nullptr;
    if (ok) device->OpenPlayback("null"), ok = zpalGetError() == AL_NO_ERROR;
    // Comes after OpenPlayback because the layout is built from the device's format, which opening
    // may change, and before StartMixer because the mixer reads the panning table.
    if (ok) ZPAL_SetupSpeakerLayout(device), ok = zpalGetError() == AL_NO_ERROR;
    if (ok) device->StartPlayback(), ok = zpalGetError() == AL_NO_ERROR;
    if (ok) device->StartMixer(), ok = zpalGetError() == AL_NO_ERROR;
    if (ok) return device;
    // Deleting null does nothing, so this also covers the case where no device was created.
    delete device;
    ZPAL_Printf("Could not initialize audio output device.  Falling back to use dummy output.\n");
    // The null device keeps the base's empty OpenPlayback and StartPlayback, so the layout and
    // StartMixer do the work here. The error word is not checked again.
    auto* fallback = new ALCdevice_null;
    fallback->OpenPlayback("null");
    ZPAL_SetupSpeakerLayout(fallback);
    fallback->StartPlayback();
    fallback->StartMixer();
    return fallback;
}

bool zpalcCloseDevice(ALCdevice_struct* device) {
    if (!device) return true;
    // The stops are called here, not left to the base destructor, because by then the derived part
    // is gone and a virtual call would no longer reach its override.
    device->StopMixer();
    device->StopPlayback();
    delete device;
    return true;
}

ALCdevice_struct* zpalcCaptureOpenDevice(const char* name) {
    return ZPAL_FindCaptureDevice(name);
}

bool zpalcCaptureCloseDevice(ALCdevice_struct* device) {
    if (!device) return true;
    device->StopCapture();
    device->CloseCapture();
    delete device; // nothing else holds the record after its close
    return true;
}

void zpalcCaptureStart(ALCdevice_struct* device) {
    if (device) device->StartCapture();
}

// The request counts 16-bit samples, but the result is what ReadCapture returns, which is bytes:
// 160 samples read in full give 320.
int32_t zpalcCaptureSamples(ALCdevice_struct* device, void* buffer, int32_t samples) {
    if (!device || !buffer || samples <= 0) return 0;
    return device->ReadCapture(buffer, samples);
}

// An unsupported parameter is only printed: *out keeps its old value and the error word is not
// set, so the caller should initialise *out.
void zpalcGetIntegerv(ALCdevice_struct* device, uint32_t parameter, int32_t size, int32_t* out) {
    if (parameter != ALC_CAPTURE_SAMPLES) {
        ZPAL_Printf("ZPOpenAl zpalcGetIntegerv currently does not support parameter %d\n",
                    static_cast<int>(parameter));
        return;
    }
    if (device && out && size > 0) *out = device->CaptureAvailable();
}

const char* zpalcGetString(ALCdevice_struct* device, uint32_t parameter) {
    if (parameter == ALC_CAPTURE_DEVICE_SPECIFIER) {
        // Without a device the answer is the list of all capture names, a block the library owns
        // and the caller must not free.
        if (!device) return ZPAL_ListCaptureDevices();
        ZPAL_Printf("ZPOpenAl zpalcGetString currently does not support getting the name of a device\n");
        return nullptr;
    }
    if (parameter == ALC_DEVICE_SPECIFIER) return device ? "ZPOpenAL Device" : nullptr;
    ZPAL_Printf("ZPOpenAl zpalcGetIntegerv currently does not support parameter %d\n",
                static_cast<int>(parameter));
    return nullptr;
}
