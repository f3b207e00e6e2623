// Capture: the byte ring, the packet converter, and the SDL capture device on the dummy driver.
#include "audio_support.h"
#include "audiolib/ZPAL_Capture.h"

namespace {

TEST(CaptureRing, HoldsOneByteLessThanItsSize) {
    ZPALCaptureRing ring;
    ASSERT_TRUE(ring.Create(64000));
    std::vector<uint8_t> chunk(10000, 7);
    int32_t written = 0;
    for (int i = 0; i < 8; ++i)
        written += ring.Write(chunk.data(), 10000);
    EXPECT_EQ(written, 63999);
    EXPECT_EQ(ring.Available(), 63999);
    EXPECT_EQ(ring.Write(chunk.data(), 1), 0); // full: the newest bytes are dropped
    std::vector<uint8_t> out(70000);
    EXPECT_EQ(ring.Read(out.data(), 100), 100);
    EXPECT_EQ(ring.Write(chunk.data(), 1000), 100);
    EXPECT_EQ(ring.Read(out.data(), 70000), 63999);
    EXPECT_EQ(ring.Available(), 0);
    EXPECT_EQ(ring.Read(out.data(), -1), 0);
}

TEST(CaptureRing, WrapsAroundTheEnd) {
    ZPALCaptureRing ring;
    ring.Create(10);
    uint8_t in[7] = {1, 2, 3, 4, 5, 6, 7}, out[10] = {};
    ring.Write(in, 7);
    ring.Read(out, 5);
    EXPECT_EQ(ring.Write(in, 7), 7); // wraps
    EXPECT_EQ(ring.Read(out, 10), 9);
    const uint8_t expected[9] = {6, 7, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(memcmp(out, expected, 9), 0);
}

struct ConverterCase {
    int32_t rate, channels, bits, frames;
    int32_t expectedSamples;
};

TEST(CaptureConverter, SampleCountsByFormat) {
    const ConverterCase cases[] = {
        {48000, 1, 32, 480, 160}, // a 10 ms packet: every third sample
        {48000, 2, 32, 480, 160},     {16000, 1, 32, 160, 160},
        {44100, 1, 32, 4410, 1601},   // carries the fraction from piece to piece
        {8000, 1, 32, 8000, 16000},   // upsampled: more output than the output block holds
        {16000, 1, 16, 5000, 5000},   // passes through, in pieces of the staging block
        {48000, 1, 32, 48000, 16000}, // one second in one packet: cut, not overflowed
    };
    for (const ConverterCase& c : cases) {
        ZPALCaptureRing ring;
        ring.Create(1 << 20);
        ZPALCaptureConverter converter;
        converter.SetFormat(c.rate, c.channels, c.bits);
        std::vector<uint8_t> packet(static_cast<size_t>(c.frames) * c.channels * c.bits / 8);
        EXPECT_EQ(converter.Convert(packet.data(), c.frames, false, &ring), c.expectedSamples)
            << c.rate << " Hz " << c.channels << "x" << c.bits;
        EXPECT_EQ(ring.Available(), c.expectedSamples * 2);
    }
}

TEST(CaptureConverter, ConvertsAndSilences) {
    ZPALCaptureRing ring;
    ring.Create(4096);
    ZPALCaptureConverter mono;
    mono.SetFormat(48000, 1, 32);
    const float samples[6] = {0.5f, 9.0f, 9.0f, -1.0f, 9.0f, 9.0f};
    EXPECT_EQ(mono.Convert(samples, 6, false, &ring), 2);
    int16_t out[4] = {};
    ring.Read(out, 8);
    EXPECT_EQ(out[0], 16383); // whole part of 0.5 x 32767
    EXPECT_EQ(out[1], -32767);
    EXPECT_EQ(mono.Convert(samples, 6, true, &ring), 2); // silent: zeros, as many as otherwise
    ring.Read(out, 8);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    const float loud[3] = {4.0f, 0, 0};
    mono.Convert(loud, 3, false, &ring); // beyond full scale is held at the limit
    ring.Read(out, 2);
    EXPECT_EQ(out[0], 32767);

    ZPALCaptureConverter stereo;
    stereo.SetFormat(16000, 2, 32);
    const float frames[4] = {0.5f, 0.25f, -0.5f, -0.5f};
    EXPECT_EQ(stereo.Convert(frames, 2, false, &ring), 2);
    ring.Read(out, 4);
    EXPECT_EQ(out[0], static_cast<int16_t>((0.5f * 32767.0f + 0.25f * 32767.0f) * 0.5f));
    EXPECT_EQ(out[1], static_cast<int16_t>((-0.5f * 32767.0f - 0.5f * 32767.0f) * 0.5f));

    ZPALCaptureConverter odd;
    odd.SetFormat(16000, 2, 16);
    testing::internal::CaptureStdout();
    EXPECT_EQ(odd.Convert(frames, 2, false, &ring), 0); // written: nothing
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Unhandled input format : 2 channels, 16 bits per sample\n");
    EXPECT_EQ(ring.Available(), 0);
}

TEST(CaptureDevice, SdlCaptureDeliversIntoTheRing) {
    ASSERT_TRUE(kDummyAudioDriver);
    const char* list = zpalcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list[0], '\0'); // the dummy driver has one input
    const std::string name = list;
    EXPECT_EQ(list[name.size() + 1], '\0'); // the list ends with an empty name

    testing::internal::CaptureStdout();
    EXPECT_EQ(zpalcCaptureOpenDevice("no such input"), nullptr);
    ALCdevice_struct* device = zpalcCaptureOpenDevice(name.c_str());
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("could not find device no such input\n"), std::string::npos);
    EXPECT_NE(printed.find("Using audio input with stream format: "), std::string::npos);
    ASSERT_NE(device, nullptr);
    zpalcCaptureStart(device);
    int32_t available = 0;
    ASSERT_TRUE(WaitFor([&] {
        zpalcGetIntegerv(device, ALC_CAPTURE_SAMPLES, 1, &available);
        return available >= 100;
    }));
    std::vector<int16_t> samples(100, 99);
    EXPECT_EQ(zpalcCaptureSamples(device, samples.data(), 100), 200);
    EXPECT_EQ(samples[50], 0);                    // the dummy input is silent
    EXPECT_TRUE(zpalcCaptureCloseDevice(device)); // closes and frees the device (ASan: no leak)
}

} // namespace
