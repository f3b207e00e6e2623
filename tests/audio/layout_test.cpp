// Speaker layouts: channel counts and orders by format, the panning table, and the "layout" text.
#include "audio_support.h"

namespace {

// Builds devices for various output formats and checks the tables their constructor fills: which
// speaker each channel feeds, and the gain of each speaker by direction. A panning table has 512
// rows around the listener, with row 0 ahead, 128 to the right and 384 to the left, and its
// columns are indexed by speaker, not by channel. The layout text edits a pair of parallel arrays,
// angles in radians and speakers, from which ZPAL_BuildPanningTable can then fill a device's
// table.
constexpr float kPi = 3.1415927f;

TEST(SpeakerLayout, ChannelsAndOrderByFormat) {
    struct Case {
        uint32_t format;
        int32_t channels;
        std::vector<int32_t> order;
    } cases[] = {
        {AL_FORMAT_MONO16, 1, {kSpeakerFrontCenter}},
        {AL_FORMAT_STEREO_FLOAT32, 2, {kSpeakerFrontLeft, kSpeakerFrontRight}},
        {AL_FORMAT_QUAD16, 4, {kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerBackLeft, kSpeakerBackRight}},
        {AL_FORMAT_51CHN16,
         6,
         {kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerFrontCenter, kSpeakerLowFrequency, kSpeakerBackLeft,
          kSpeakerBackRight}},
        {AL_FORMAT_61CHN32,
         7,
         {kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerFrontCenter, kSpeakerLowFrequency,
          kSpeakerBackCenter, kSpeakerSideLeft, kSpeakerSideRight}},
        {AL_FORMAT_71CHN8,
         8,
         {kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerFrontCenter, kSpeakerLowFrequency, kSpeakerBackLeft,
          kSpeakerBackRight, kSpeakerSideLeft, kSpeakerSideRight}},
    };
    for (const Case& c : cases) {
        ALCdevice_manual d(c.format, 48000);
        EXPECT_EQ(d.channelCount, c.channels) << std::hex << c.format;
        for (size_t i = 0; i < c.order.size(); ++i)
            EXPECT_EQ(d.channelOrder[i], c.order[i]) << std::hex << c.format << " channel " << i;
    }
    // Such a format still reports two channels, but its gains stay zero, where a stereo device has
    // about 0.707 in this cell.
    ALCdevice_manual odd(AL_FORMAT_MONO_DOUBLE_EXT, 48000); // no layout: nothing panned
    EXPECT_EQ(odd.channelCount, 2);
    EXPECT_EQ(odd.panning[0][kSpeakerFrontLeft], 0.0f);
}

TEST(SpeakerLayout, StereoPanningTable) {
    ALCdevice_manual d(AL_FORMAT_STEREO16, 48000);
    // Straight ahead lies midway between the speakers, so each gets cos 45 degrees, about 0.707,
    // and the squares add up to 0.5 + 0.5 = 1.
    EXPECT_NEAR(d.panning[0][kSpeakerFrontLeft], std::cos(kPi / 4), 1e-6);
    EXPECT_NEAR(d.panning[0][kSpeakerFrontRight], std::cos(kPi / 4), 1e-6);
    EXPECT_EQ(d.panning[128][kSpeakerFrontRight], 1.0f);
    EXPECT_EQ(d.panning[128][kSpeakerFrontLeft], 0.0f);
    EXPECT_EQ(d.panning[384][kSpeakerFrontLeft], 1.0f);
    EXPECT_EQ(d.panning[384][kSpeakerFrontRight], 0.0f);
    // Power stays constant across the arc.
    for (int row = 0; row < 512; row += 37) {
        // Steps of 37 visit 14 rows, from 0 to 481, and so test directions between the exact
        // speaker positions too.
        const float l = d.panning[row][kSpeakerFrontLeft], r = d.panning[row][kSpeakerFrontRight];
        EXPECT_NEAR(l * l + r * r, 1.0f, 1e-5) << row;
    }
}

TEST(SpeakerLayout, SurroundTableLeavesTheLowFrequencyColumnEmpty) {
    ALCdevice_manual d(AL_FORMAT_51CHN32, 48000);
    for (int row = 0; row < 512; ++row)
        ASSERT_EQ(d.panning[row][kSpeakerLowFrequency], 0.0f) << row;
    EXPECT_EQ(d.panning[0][kSpeakerFrontCenter], 1.0f); // straight ahead is the centre speaker
    // With one speaker, direction makes no difference: the centre column holds full gain in each
    // of the eight rows sampled.
    ALCdevice_manual mono(AL_FORMAT_MONO_FLOAT32, 48000);
    for (int row = 0; row < 512; row += 64)
        EXPECT_EQ(mono.panning[row][kSpeakerFrontCenter], 1.0f);
}

TEST(SpeakerLayout, LayoutTextMovesAndSortsSpeakers) {
    // Entry i of both arrays describes one speaker, so the parser has to move angle and speaker
    // together when it sorts.
    float angles[2] = {-kPi / 2, kPi / 2};
    int32_t speakers[2] = {kSpeakerFrontLeft, kSpeakerFrontRight};
    testing::internal::CaptureStdout();
    // Only the unknown name is reported. The blanks around names, the empty entry, the entry
    // without an equals sign and bl, a known speaker that is not in this pair, pass without a
    // message.
    ZPAL_ParseSpeakerAngleText("layout", "fl = -30,, fr=30, xx=5, bl=10, noequals", angles, speakers, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown speaker for layout: \"xx\"\n");
    EXPECT_FLOAT_EQ(angles[0], -30 * kPi / 180);
    EXPECT_FLOAT_EQ(angles[1], 30 * kPi / 180);

    testing::internal::CaptureStdout();
    // The refused 200 leaves the left speaker at -30 degrees from the call before, while the right
    // one moves to -100. Sorting by angle then puts the right speaker first.
    ZPAL_ParseSpeakerAngleText("layout", "front-left=200,front-right=-100", angles, speakers, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid angle for speaker \"front-left\": 200\n");
    // The right speaker now lies left of the left one: the two swap places.
    EXPECT_EQ(speakers[0], kSpeakerFrontRight);
    EXPECT_EQ(speakers[1], kSpeakerFrontLeft);
    EXPECT_FLOAT_EQ(angles[0], -100 * kPi / 180);

    ZPAL_ParseSpeakerAngleText("layout", "", angles, speakers, 2); // changes nothing, sorts nothing
    EXPECT_EQ(speakers[0], kSpeakerFrontRight);
    std::string longText(400, ' ');
    longText += "fl=0"; // beyond the 255 characters that are read
    ZPAL_ParseSpeakerAngleText("layout", longText.c_str(), angles, speakers, 2);
    EXPECT_FLOAT_EQ(angles[0], -100 * kPi / 180);

    // A panning table built from speakers at +-30 puts a source at 30 degrees fully right.
    float narrow[2] = {-30 * kPi / 180, 30 * kPi / 180};
    int32_t pair[2] = {kSpeakerFrontLeft, kSpeakerFrontRight};
    ALCdevice_manual d(AL_FORMAT_STEREO16, 48000);
    ZPAL_BuildPanningTable(&d, narrow, pair, 2);
    // A row covers a small range of directions, so 30 degrees need not match one exactly; hence
    // the tolerance of 0.02 below.
    const int32_t row30 = ZPAL_PanningRow(std::cos(30 * kPi / 180), std::sin(30 * kPi / 180));
    EXPECT_NEAR(d.panning[row30][kSpeakerFrontRight], 1.0f, 0.02);
    // Row 128 is 90 degrees to the right, outside the narrow pair, on the long arc that runs
    // behind the listener from one speaker to the other. The power must stay constant there as
    // well.
    EXPECT_NEAR(d.panning[128][kSpeakerFrontRight] * d.panning[128][kSpeakerFrontRight] +
                    d.panning[128][kSpeakerFrontLeft] * d.panning[128][kSpeakerFrontLeft],
                1.0f, 1e-5);
}

} // namespace
