// The manual output device: mixes one block whenever the caller asks, with no thread and no real
// time, so tests and tools get exact samples.
#include "audiolib/ZPAL_Device.h"
#include "audiolib/ZPAL_Mixer.h"

ALCdevice_manual::ALCdevice_manual(uint32_t deviceFormat, uint32_t deviceFrequency) {
    format = deviceFormat;
    frequency = deviceFrequency;
    catchUp = false;
    ZPAL_SetupSpeakerLayout(this);
}

void ALCdevice_manual::Render(void* out, int32_t frames) {
    CatchUpAfterReopen(frames);
    ZPAL_MixData(this, out, frames, 1);
    ZPAL_AdvanceSources(this, frames);
}
