// The null output device: a thread that mixes blocks of updateSize frames into a private buffer as
// the audio clock passes and throws them away, so that sources advance and end in real time when
// there is no sound card.
#include "audiolib/ZPAL_Device.h"
#include "audiolib/ZPAL_Mixer.h"

ALCdevice_null::~ALCdevice_null() {
    StopMixer();
}

void ALCdevice_null::StartMixer() {
    ZPAL_Free(mixBuffer);
    mixBuffer = ZPAL_Alloc(static_cast<size_t>(ZPAL_FormatBytesPerSample(format)) *
                           static_cast<size_t>(ZPAL_FormatChannels(format)) * updateSize);
    ZPAL_ThreadRestart(&mixingThread, MixThread, this);
}

void ALCdevice_null::StopMixer() {
    ZPAL_ThreadJoin(&mixingThread);
}

void ALCdevice_null::MixThread(void* argument) {
    auto* d = static_cast<ALCdevice_null*>(argument);
    if (d->frequency == 0 || d->updateSize == 0) return;
    int64_t start = ZPAL_NowNanos();
    const int64_t periodMicros = static_cast<int64_t>(d->updateSize) * 1000000 / d->frequency;
    const int64_t step = periodMicros * 1000;
    const int32_t block = static_cast<int32_t>(d->updateSize);
    while (!ZPAL_ThreadShouldStop(&d->mixingThread)) {
        int64_t due = static_cast<int64_t>(static_cast<double>(ZPAL_NowNanos() - start) / 1e9 * d->frequency);
        if (due < block) {
            ZPAL_Sleep(1);
            continue;
        }
        while (due >= block && !ZPAL_ThreadShouldStop(&d->mixingThread)) {
            ZPAL_MixData(d, d->mixBuffer, block, 1);
            ZPAL_AdvanceSources(d, block);
            due -= block;
            start += step;
        }
    }
}
