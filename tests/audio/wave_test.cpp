// The RIFF/WAVE reader: accepted images, and every way an image is refused.
#include "audio_support.h"

namespace {

class WaveTest : public ZPALFixture {};

// Writes the tag, the little-endian size and the body, but no pad byte. A caller with an odd body
// adds the pad itself, or leaves it out to test that case.
std::vector<uint8_t> Chunk(const char* tag, std::vector<uint8_t> body) {
    std::vector<uint8_t> c(tag, tag + 4);
    const uint32_t n = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i)
        c.push_back(static_cast<uint8_t>(n >> (8 * i)));
    c.insert(c.end(), body.begin(), body.end());
    return c;
}

// The 5-byte case is odd, so MakeWave pads the image. The buffer still has to hold 5 bytes,
// without the pad.
TEST_F(WaveTest, ReadsTheFormatAndTheData) {
    struct Case {
        int channels, bits, rate;
        size_t bytes;
        uint32_t format;
    } cases[] = {
        {1, 8, 8000, 5, AL_FORMAT_MONO8},
        {1, 16, 22050, 8, AL_FORMAT_MONO16},
        {2, 8, 44100, 6, AL_FORMAT_STEREO8},
        {2, 16, 48000, 16, AL_FORMAT_STEREO16},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> wave =
            MakeWave(c.channels, c.bits, c.rate, std::vector<uint8_t>(c.bytes, 0x80));
        const int32_t b = ZPAL_CreateBufferFromWave(wave.data(), wave.size());
        ASSERT_NE(b, 0) << c.channels << "x" << c.bits;
        ZPALBuffer* buffer = ZPAL_FindBuffer(context, b);
        EXPECT_EQ(buffer->format, c.format);
        EXPECT_EQ(buffer->frequency, c.rate);
        EXPECT_EQ(buffer->size, c.bytes);
    }
}

TEST_F(WaveTest, SkipsOtherChunksWithTheirPadByte) {
    // An odd "LIST" chunk, its pad byte, and a longer "fmt " whose extra bytes are skipped.
    std::vector<uint8_t> before = Chunk("LIST", {1, 2, 3});
    // The size field says 3 and leaves the pad out. A reader that ignored the pad would look for
    // the next tag one byte too early.
    before.push_back(0);
    std::vector<uint8_t> wave = MakeWave(1, 16, 11025, {1, 0, 2, 0}, before);
    ZPALWaveInfo info;
    ASSERT_TRUE(ZPAL_ParseWave(wave.data(), wave.size(), &info));
    EXPECT_EQ(info.size, 4u);
    EXPECT_EQ(info.frequency, 11025);
    EXPECT_EQ(info.data[0], 1);

    // An 18-byte body: PCM, 2 channels, 0x0000AC44 = 44100 Hz, byte rate 0, frame size 4, 16 bits,
    // then two extra bytes. The byte rate of 0 is accepted.
    std::vector<uint8_t> fmt = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0, 0, 0, 0, 4, 0, 16, 0, 0xEE, 0xEE};
    // The RIFF size stays 0, and the image is accepted all the same.
    std::vector<uint8_t> image = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (auto part : {Chunk("fmt ", fmt), Chunk("data", {9, 9, 9, 9})})
        image.insert(image.end(), part.begin(), part.end());
    ASSERT_TRUE(ZPAL_ParseWave(image.data(), image.size(), &info));
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frequency, 44100);
    EXPECT_EQ(info.data[0], 9);
}

TEST_F(WaveTest, RefusesBrokenImages) {
    const std::vector<uint8_t> good = MakeWave(1, 16, 22050, {1, 0, 2, 0});
    // Overwrites bytes of the good image in place, so at + bytes.size() must stay within its 48
    // bytes. The offsets follow MakeWave's layout: fmt size at 16, format tag 20, channels 22,
    // rate 24, bits 34, data size 40.
    auto with = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> w = good;
        memcpy(w.data() + at, bytes.data(), bytes.size());
        return w;
    };
    std::vector<uint8_t> noData(good.begin(), good.begin() + 36); // ends after "fmt "
    // Holds a data chunk only, so the reader meets the data before it knows the format.
    std::vector<uint8_t> dataFirst = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    const std::vector<uint8_t> data = Chunk("data", {0, 0});
    dataFirst.insert(dataFirst.end(), data.begin(), data.end());
    std::vector<uint8_t> oddLast = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    const std::vector<uint8_t> odd = Chunk("junk", {7});
    oddLast.insert(oddLast.end(), odd.begin(), odd.end()); // its pad byte is missing
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
    } cases[] = {
        {"empty", {}},
        {"three bytes", {'R', 'I', 'F'}},
        {"not RIFF", with(0, {'R', 'I', 'F', 'X'})},
        {"not WAVE", with(8, {'W', 'A', 'V', 'X'})},
        {"fmt too short", with(16, {15, 0, 0, 0})},
        {"not PCM", with(20, {3, 0})},
        {"chunk larger than the image", with(40, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"no data chunk", noData},
        {"data before fmt", dataFirst},
        {"odd chunk at the end", oddLast},
        {"three channels", with(22, {3, 0})},
        {"24 bits", with(34, {24, 0})},
        {"rate of 0", with(24, {0, 0, 0, 0})},
        {"rate above 2^31", with(24, {0, 0, 0, 0x80})},
        {"data not whole frames", MakeWave(2, 16, 22050, {1, 2, 3})},
        {"empty data", MakeWave(1, 16, 22050, {})},
    };
    for (const Case& c : cases) {
        // Goes through buffer creation, not just the parser, so that a refusal is also checked for
        // leaving no buffer behind. The rate bytes 00 00 00 80 are 2^31, which a signed 32-bit
        // frequency can't hold.
        EXPECT_EQ(ZPAL_CreateBufferFromWave(c.image.data(), c.image.size()), 0) << c.what;
        // Reading the error clears it, so no case starts with the error of the one before.
        zpalGetError();
    }
    EXPECT_EQ(context->bufferHead, nullptr); // nothing left behind by a refusal
    // A null image has to be refused even when its size claims 100 bytes.
    EXPECT_EQ(ZPAL_CreateBufferFromWave(nullptr, 100), 0);
}

} // namespace
