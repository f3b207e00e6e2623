// Fuzz target: the audio library's RIFF/WAVE reader on arbitrary bytes, and a block of mixing of
// whatever buffer it makes. Every input must end in a buffer or a clean refusal: no read outside
// the image, nothing left behind.
#include "audiolib/ZPALBusList.h"
#include "audiolib/ZPAL_Context.h"
#include "audiolib/ZPAL_Device.h"
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ALCdevice_manual device(AL_FORMAT_STEREO16, 48000);
    static int32_t source = [] {
        static ZPALBusList buses;
        buses.Init();
        zpalcMakeContextCurrent(ZPAL_ContextCreate(&device));
        int32_t name = 0;
        zpalGenSources(1, &name);
        return name;
    }();
    // A copy of exactly the input's size, so that any read past the image is caught.
    std::vector<uint8_t> image(data, data + size);
    int32_t buffer = ZPAL_CreateBufferFromWave(image.data(), image.size());
    zpalGetError();
    if (buffer == 0) return 0;
    image.clear(); // the buffer keeps its own copy of the samples
    image.shrink_to_fit();
    zpalSourcei(source, AL_BUFFER, buffer);
    zpalSourcePlay(source);
    std::vector<int16_t> out(256 * 2);
    device.Render(out.data(), 256);
    zpalSourceStop(source);
    zpalSourcei(source, AL_BUFFER, 0);
    zpalDeleteBuffers(1, &buffer);
    return 0;
}
