// wavegen: writes a 16-bit PCM RIFF/WAVE file of sine tones, the source of the audio fixtures
// (the build encodes them to Ogg Vorbis with oggenc).
//   wavegen <out.wav> <channels> <rate> <frames> <frequency> [<amplitude 0..1>]
// Channel c plays frequency x (c + 1).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Appends the low bytes of v, lowest first, as RIFF requires: 48000 in four bytes becomes 80 BB 00
// 00. A negative sample arrives sign-extended, and its low two bytes are its 16-bit form.
static void Put(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

int main(int argc, char** argv) {
    if (argc < 6) {
        fprintf(stderr, "usage: wavegen <out.wav> <channels> <rate> <frames> <frequency> [<amplitude>]\n");
        return 2;
    }
    const int channels = atoi(argv[2]);
    const int rate = atoi(argv[3]);
    const long frames = atol(argv[4]);
    const double frequency = atof(argv[5]);
    const double amplitude = argc > 6 ? atof(argv[6]) : 0.5;
    // The frame limit also keeps the sizes within their 32-bit fields: 100000000 stereo frames
    // make 400000000 bytes.
    if (channels < 1 || channels > 2 || rate < 1 || frames < 0 || frames > 100000000) {
        fprintf(stderr, "wavegen: bad parameters\n");
        return 2;
    }
    const uint32_t dataBytes = static_cast<uint32_t>(frames * channels * 2);
    std::vector<uint8_t> out;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data chunk's head make 36.
    Put(out, 36 + dataBytes, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put(out, 16, 4);
    Put(out, 1, 2);
    Put(out, static_cast<uint32_t>(channels), 2);
    Put(out, static_cast<uint32_t>(rate), 4);
    Put(out, static_cast<uint32_t>(rate * channels * 2), 4);
    Put(out, static_cast<uint32_t>(channels * 2), 2);
    Put(out, 16, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    Put(out, dataBytes, 4);
    const double pi2 = 6.283185307179586;
    for (long t = 0; t < frames; ++t)
        for (int c = 0; c < channels; ++c) {
            // With the default amplitude the peak is 0.5 x 32767, rounded to 16384. Samples of one
            // frame lie side by side, channel 0 first.
            const double v = amplitude * std::sin(pi2 * frequency * (c + 1) * static_cast<double>(t) / rate);
            Put(out, static_cast<uint32_t>(static_cast<int16_t>(std::lround(v * 32767.0))), 2);
        }
    // Opened only once the whole file is built in memory, so bad parameters leave an existing file
    // untouched.
    FILE* f = fopen(argv[1], "wb");
    if (!f || fwrite(out.data(), 1, out.size(), f) != out.size()) {
        fprintf(stderr, "wavegen: cannot write %s\n", argv[1]);
        if (f) fclose(f);
        return 1;
    }
    fclose(f);
    return 0;
}
