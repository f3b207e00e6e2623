// Keyframe stores (insertion, the keyframe under a head, effective lengths, the keyframes a moving
// head crosses under each play mode), the loop modes applied to a head, and parameter channels
// (baking, step and linear sampling, colour packing, integration).
#include <gtest/gtest.h>
#include <cmath>
#include <climits>
#include <memory>
#include <string>
#include <vector>
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Play.h"
#include "Files/Sequence/Sequence_Track.h"

namespace {

using Store = CKeyFrameStore<CGraphicTrackKey>;

// A keyframe's place, its own length and its stretch flag, in the order of AddKeyframe's first
// three arguments. The brace lists in the tests below fill it by position.
struct K {
    float frame, length;
    bool stretch;
};

// Adds the keys in the order given, which need not be sorted. The result of AddKeyframe is
// dropped, so a key on a frame already taken would vanish without failing the test.
Store Make(std::initializer_list<K> keys) {
    Store s;
    for (const K& k : keys)
        s.AddKeyframe(k.frame, k.length, k.stretch, false, {});
    return s;
}

TEST(KeyframeStore, InsertionSortsByFrameAndRefusesATakenFrame) {
    // Given as 10, 0, 5, so one key must go in at the front and one in the middle; appending alone
    // would fail.
    Store s = Make({{10, 1, false}, {0, 1, false}, {5, 1, false}});
    ASSERT_EQ(s.GetKeyframeCount(), 3);
    EXPECT_EQ(s.At(0).frame, 0);
    EXPECT_EQ(s.At(1).frame, 5);
    EXPECT_EQ(s.At(2).frame, 10);
    // Read before the refused insertion: a refusal must leave the version as it was, since nothing
    // in the store changed.
    uint32_t version = s.version;
    // Length and stretch differ from the key already at 5, so replacing that key instead of
    // refusing the new one would show in its length.
    EXPECT_FALSE(s.AddKeyframe(5, 3, true, false, {}));
    EXPECT_EQ(s.GetKeyframeCount(), 3);
    EXPECT_EQ(s.At(1).length, 1) << "the refused keyframe changed nothing";
    EXPECT_EQ(s.version, version);
}

// A record's keyframes loaded together end as the same store as added one by one, into an empty store
// or one holding keyframes: the same frames in the same order, a frame taken earlier refusing the
// later keyframe (its length tells which was kept), NaN frames where the one-by-one insertion leaves them.
TEST(KeyframeStore, KeyframesLoadedTogetherEndAsAddedOneByOne) {
    const float nan = std::nanf("");
    // The third store holds a NaN between its numbers. NaN compares false with everything, so that
    // store has no proper order, and the batch load must still place keys as single insertions do.
    const std::vector<std::vector<float>> held = {{}, {4, 8}, {4, nan, 2}};
    // Covers an empty batch, unsorted frames, repeats inside the batch, and clashes with held
    // frames 4 and 8. -0.0f equals 0, so it counts as a taken frame when 0 came before it.
    const std::vector<std::vector<float>> batches = {
        {}, {3, 1, 2}, {5, 5, 0, -0.0f, 0}, {9, 8, 7, 6, 4, 8, 1}, {2, nan, 1, nan, 3}, {nan}, {8, 4, 2}};
    for (const auto& h : held)
        for (const auto& b : batches) {
            Store one, together;
            // The length doubles as a serial number. It goes up by one per keyframe, so of two
            // keys on the same frame the length tells which one was kept.
            float length = 1;
            for (float frame : h) {
                // Only the second of the two calls increments the length, so both stores get the
                // same number for the same keyframe.
                one.AddKeyframe(frame, length, false, false, {});
                together.AddKeyframe(frame, length++, false, false, {});
            }
            std::vector<std::unique_ptr<Keyframe<CGraphicTrackKey>>> batch;
            for (float frame : b) {
                one.AddKeyframe(frame, length, false, false, {});
                batch.push_back(Store::MakeKeyframe(frame, length++, false, false, {}));
            }
            // Gives up ownership of the keyframes. The label below therefore takes its size from
            // b, not from the moved batch.
            together.LoadKeyframes(std::move(batch));
            std::string label = "held " + std::to_string(h.size()) + ", batch of " + std::to_string(b.size());
            ASSERT_EQ(together.GetKeyframeCount(), one.GetKeyframeCount()) << label;
            for (int32_t i = 0; i < one.GetKeyframeCount(); ++i) {
                const float a = one.At(i).frame, c = together.At(i).frame;
                // Plain equality isn't enough: 0 and -0.0f compare equal, hence the sign check,
                // and NaN never equals itself, hence the isnan pair.
                EXPECT_TRUE(a == c ? std::signbit(a) == std::signbit(c) : std::isnan(a) && std::isnan(c))
                    << label << ", keyframe " << i;
                EXPECT_EQ(together.At(i).length, one.At(i).length) << label << ", keyframe " << i;
            }
            // A batch must leave the version where the single insertions leave it, with refused
            // keys counted alike by both.
            EXPECT_EQ(together.version, one.version) << label;
        }
}

// FindKeyAt gives the index of the covering keyframe, or -1 if there is none. A plain keyframe
// covers its frame up to, but not including, frame plus length: {4, 2} covers 5 but not 6. A
// stretched one ignores its own length and runs to the next keyframe, or without limit if it is
// the last.
TEST(KeyframeStore, TheKeyframeUnderAHead) {
    Store empty;
    EXPECT_EQ(empty.FindKeyAt(0, 10), -1);
    Store one = Make({{0, 10, false}});
    Store stretched = Make({{0, 1, true}, {10, 1, true}});
    Store three = Make({{0, 2, false}, {4, 2, false}, {8, 2, false}});
    struct Case {
        const Store* store;
        float head, end;
        int32_t expected;
    } cases[] = {
        {&one, 0, 100, 0},         {&one, 9.5f, 100, 0},      {&one, 10, 100, -1},
        {&one, 10, 10, 0}, // a keyframe that ends exactly at the end covers the end
        {&one, -1, 100, -1},       {&stretched, 9.9f, 20, 0}, {&stretched, 10, 20, 1},
        {&stretched, 1e9f, 20, 1}, {&three, 5, 20, 1},        {&three, 3, 20, -1}, // a gap
        {&three, 9.99f, 20, 2},    {&three, 10, 20, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.store->FindKeyAt(c.head, c.end), c.expected) << "head " << c.head << " end " << c.end;
}

TEST(KeyframeStore, EffectiveLengths) {
    // The stretched key at 4 has its next key at 10, so its length is 10 - 4 - 1 = 5. Without a
    // next key the end takes that place: 20 - 4 - 1 = 15. The unstretched key keeps its own 3.
    Store s = Make({{4, 2, true}, {10, 3, false}});
    Store last = Make({{4, 2, true}});
    EXPECT_EQ(s.GetKeyframeLength(0, 20), 5) << "to the next keyframe, less one";
    EXPECT_EQ(s.GetKeyframeLength(1, 20), 3);
    EXPECT_EQ(last.GetKeyframeLength(0, 20), 15) << "the last stretched keyframe runs to the end";
    EXPECT_EQ(s.GetKeyframeLength(2, 20), 0) << "an index equal to the count";
    EXPECT_EQ(s.GetKeyframeLength(-1, 20), 0);
    // The largest index must be refused as well; a bounds check that added one to the index would
    // overflow here.
    EXPECT_EQ(s.GetKeyframeLength(INT_MAX, 20), 0);
}

// The crossed keyframes come back as up to two index ranges, the second for the stretch after a
// wrap or bounce. A range of -1, -1 is empty, and a first index above the last means the keyframes
// are met in descending order.
TEST(KeyframeStore, KeyframesACrossingHeadMeets) {
    Store at5 = Make({{5, 0, false}});
    Store back = Make({{0, 1, false}, {2, 1, false}, {4, 1, false}});
    Store zeroAt0 = Make({{0, 0, false}, {2, 1, false}});
    Store loop = Make({{1, 0, false}, {9, 0, false}});
    Store pp = Make({{0.5f, 0, false}});
    struct Case {
        const char* what;
        const Store* store;
        int32_t mode;
        // The head moves between from and to. In the ping-pong rows, steps is the full travel to
        // compare with: 0.3 to 0.7 is only 0.4 of 1, so the head went down to 0 and back up (0.3 +
        // 0.7 = 1) and met the key at 0.5 on the second leg.
        float steps, length, from, to, direction;
        // For the wrapped rows, the head at 8 moving forward to 2 in a length of 10 meets 9 before
        // the end and 1 after it, so the key with index 1 is in the first range and index 0 in the
        // second.
        bool inclusive, wrapped;
        int32_t first0, last0, first1, last1;
    } cases[] = {
        {"high end exclusive", &at5, 0, 1, 100, 0, 5, 1, false, false, -1, -1, -1, -1},
        {"high end at the length, inclusive", &at5, 0, 1, 5, 0, 5, 1, true, false, 0, 0, -1, -1},
        {"backward: reversed order", &back, 0, 1, 10, 5, 0, -1, false, false, 2, 0, -1, -1},
        {"a zero-length keyframe at 0 left out", &zeroAt0, 0, 1, 10, 5, 0, -1, false, false, 1, 1, -1, -1},
        {"... unless inclusive", &zeroAt0, 0, 1, 10, 5, 0, -1, true, false, 1, 0, -1, -1},
        {"loop forward across the end", &loop, 1, 1, 10, 8, 2, 1, true, true, 1, 1, 0, 0},
        {"loop backward across 0", &loop, 1, 1, 10, 2, 8, -1, false, true, 0, 0, 1, 1},
        {"ping-pong step below 99%: a bounce at 0", &pp, 2, 1, 10, 0.3f, 0.7f, 1, false, false, -1, -1, 0, 0},
        {"ping-pong full step: one range", &pp, 2, 1, 10, 0.0f, 1.0f, 1, false, false, 0, 0, -1, -1},
    };
    for (const Case& c : cases) {
        // Left uninitialised on purpose of the checks below: all four values are compared in each
        // case, so the call has to write the -1 entries too.
        int32_t first[2], last[2];
        c.store->FindKeyframesInRange(c.mode, c.steps, c.length, c.from, c.to, c.direction, first, last,
                                      c.inclusive, c.wrapped);
        EXPECT_EQ(first[0], c.first0) << c.what;
        EXPECT_EQ(last[0], c.last0) << c.what;
        EXPECT_EQ(first[1], c.first1) << c.what;
        EXPECT_EQ(last[1], c.last1) << c.what;
    }
    int32_t first[2], last[2];
    // Only the return value counts here; the arrays are not read after a failed call.
    EXPECT_FALSE(at5.FindKeyframesInRange(7, 1, 10, 0, 10, 1, first, last, true, false)) << "unknown mode";
}

// Mode 0 clamps the head and finishes, 1 wraps it, 2 reflects it and turns the direction, and an
// unknown mode such as 5 leaves it alone. In mode 1, -23 in a length of 10 leaves remainder -3,
// and adding 10 gives 7. In mode 2, 12 is 2 past the end and comes back to 8, while 25 bounces
// twice and so keeps its direction.
TEST(Playback, LoopModesOnTheHead) {
    struct Case {
        int32_t mode;
        float length, head, direction;
        float head2, direction2;
        // In mode 0 the head finishes only when it leaves in its direction of travel: at 105
        // moving backward it is clamped to 100 but goes on playing.
        bool finished, looped;
    } cases[] = {
        {0, 100, 105, 1, 100, 1, true, true},
        {0, 100, 105, -1, 100, -1, false, false},
        {0, 100, -3, -1, 0, -1, true, true},
        {0, 0, 0, 1, 0, 1, false, false},
        {0, 0, 1, 1, 0, 1, true, true}, // length 0 finishes at once
        {1, 10, -0.5f, -1, 9.5f, -1, false, true},
        {1, 10, 23, 1, 3, 1, false, true},
        {1, 10, -23, 1, 7, 1, false, true}, // far below 0: the remainder comes back positive
        {2, 10, 12, 1, 8, -1, false, true},
        {2, 10, -3, -1, 3, 1, false, true},
        {2, 10, 25, 1, 5, 1, false, true},
        {2, 0, 4, 1, 0, 1, false, true}, // nothing to bounce in
        {5, 10, 40, 1, 40, 1, false, false},
    };
    for (const Case& c : cases) {
        CSequence s;
        s.loopMode = c.mode;
        s.length = c.length;
        float head = c.head, dir = c.direction;
        // Both flags start true, so the rows expecting false pass only if the call clears them
        // itself.
        bool finished = true, looped = true;
        Sequence_WrapHeadPosition(&s, &head, &dir, &finished, &looped);
        EXPECT_FLOAT_EQ(head, c.head2) << "mode " << c.mode << " head " << c.head;
        EXPECT_EQ(dir, c.direction2) << "mode " << c.mode << " head " << c.head;
        EXPECT_EQ(finished, c.finished) << "mode " << c.mode << " head " << c.head;
        EXPECT_EQ(looped, c.looped) << "mode " << c.mode << " head " << c.head;
    }
}

// A real or colour track with keys {frame, length, value or colour}.
std::unique_ptr<CSequenceBaseTrack> ParameterTrack(int32_t type, int32_t interpolation,
                                                   std::initializer_list<std::pair<K, float>> keys) {
    auto t = SequenceTrack_Create(type);
    t->interpolation = interpolation;
    for (const auto& [k, v] : keys) {
        std::map<int32_t, CParameterTrackKey> channels;
        CParameterTrackKey key;
        key.channel = 0;
        key.value = v;
        // The value must lie within 0 to 255, since the shift keeps just eight bits of it. The low
        // 24 bits stay full, so the other three channels are at their maximum.
        key.colour = static_cast<uint32_t>(v) << 24 | 0x00FFFFFF; // alpha carries the value
        channels.emplace(0, std::move(key));
        // Each keyframe takes over its own map of channels, here with channel 0 alone.
        t->Store<CParameterTrackKey>()->AddKeyframe(k.frame, k.length, k.stretch, false, std::move(channels));
    }
    return t;
}

TEST(Channels, RealAndColourTracksInterpolateAsBaked) {
    // The first key holds 0 over its length of 10, then the line climbs to 100 at frame 20, so
    // frame 15 gives 50.
    auto real = ParameterTrack(eSTT_Real, 1, {{{0, 10, false}, 0}, {{20, 1, false}, 100}});
    auto step = ParameterTrack(eSTT_Real, 0, {{{0, 10, false}, 0}, {{20, 1, false}, 100}});
    // The colour hold ends at 9 rather than 10, so halfway up the line is (9 + 20) / 2 = 14.5.
    // Channels are scaled to 0 to 1, which makes 255 read as 1.
    auto colour = ParameterTrack(eSTT_Colour, 1, {{{0, 10, false}, 0}, {{20, 1, false}, 255}});
    // The stretched key has an effective length of 1 - 0 - 1 = 0, so the line starts at once and
    // frame 0.5 gives 6, midway between 4 and 8.
    auto stretched = ParameterTrack(eSTT_Real, 1, {{{0, 1, true}, 4}, {{1, 1, false}, 8}});
    struct Case {
        CSequenceBaseTrack* track;
        float at, expected;
    } cases[] = {
        {real.get(), 15, 50},       {real.get(), 25, 100}, {real.get(), 5, 0},   {real.get(), -3, 0},
        {step.get(), 15, 0},        {step.get(), 20, 100}, {colour.get(), 9, 0}, {colour.get(), 14.5f, 0.5f},
        {colour.get(), 25, 1}, // a stretch key one frame before the next gets no hold sample
        {stretched.get(), 0.5f, 6},
    };
    for (const Case& c : cases) {
        // No case expects -1, so a call that returned true without writing a value would be
        // noticed.
        float v = -1;
        ASSERT_TRUE(SequenceTrack_EvaluateChannel(c.track, 0, c.at, 100, &v));
        EXPECT_NEAR(v, c.expected, 1e-5) << "type " << c.track->type << " at " << c.at;
    }
    // The evaluations above have baked the samples: the first key, the end of its hold and the
    // second key.
    EXPECT_EQ(real->baked[0].size(), 3u);
    EXPECT_EQ(colour->baked[0].size(), 3u);
    EXPECT_EQ(colour->baked[0][1].frame, 9) << "colour holds end a frame early";
    EXPECT_EQ(stretched->baked[0].size(), 2u);

    // A key added later is seen: the samples are baked again.
    std::map<int32_t, CParameterTrackKey> more;
    more.emplace(0, CParameterTrackKey{});
    more[0].value = 300;
    // The key at 20 has length 1 and gets no hold sample, so the new line runs from 100 at frame
    // 20 to 300 at frame 40 and passes 200 at frame 30.
    real->Store<CParameterTrackKey>()->AddKeyframe(40, 1, false, false, std::move(more));
    float v = 0;
    ASSERT_TRUE(SequenceTrack_EvaluateChannel(real.get(), 0, 30, 100, &v));
    EXPECT_NEAR(v, 200, 1e-4);

    auto empty = SequenceTrack_Create(eSTT_Real);
    EXPECT_FALSE(SequenceTrack_Evaluate(empty.get(), 0, 1, 10, &v));
    real->disabled = true;
    EXPECT_FALSE(SequenceTrack_Evaluate(real.get(), 0, 1, 10, &v)) << "a disabled track gives nothing";
}

TEST(Channels, AudioEffectChannelsStartFromTheParametersDefault) {
    // Keys at 10 and 20 on channels 0 (bypass) and 1, the same values on both; a real track of the
    // same keys gives what plain interpolation makes between them.
    auto track = [](int32_t type, int32_t interpolation) {
        auto t = SequenceTrack_Create(type);
        t->interpolation = interpolation;
        for (auto [frame, value] : {std::pair<float, float>{10, 4}, {20, 9}}) {
            std::map<int32_t, CParameterTrackKey> channels;
            for (int32_t c = 0; c < 2; ++c) {
                channels[c].channel = c;
                channels[c].value = value;
            }
            t->Store<CParameterTrackKey>()->AddKeyframe(frame, 1, false, false, std::move(channels));
        }
        return t;
    };
    auto effect = track(eSTT_AudioEffect, 1), stepped = track(eSTT_AudioEffect, 0),
         real = track(eSTT_Real, 1);
    float plain = 0;
    // The reference comes from a real track with the same keys: 4 + (9 - 4) * 0.55 = 6.75 at frame
    // 15.5, which an integral parameter rounds down to 6.
    ASSERT_TRUE(SequenceTrack_EvaluateChannel(real.get(), 1, 15.5f, 100, &plain));
    struct Case {
        CSequenceBaseTrack* track;
        int32_t channel;
        float at;
        bool integral;
        float expected;
    } cases[] = {
        {effect.get(), 1, 5, false, 2 + (4 - 2) * 0.5f}, // from the default 2 at frame 0 to the first key
        {effect.get(), 0, 5, false, 2},                  // bypass: never interpolated
        {stepped.get(), 1, 5, false, 2},                 // not interpolated: the default
        {effect.get(), 1, -1, false, 2},
        {effect.get(), 1, 15.5f, false, plain},
        {effect.get(), 1, 15.5f, true, std::floor(plain)}, // integral parameters round down
        {effect.get(), 0, 15.5f, false, 4},                // bypass holds the earlier key
        {effect.get(), 1, 30, false, 9},
    };
    for (const Case& c : cases) {
        float v = -100;
        // The 2 is the parameter's default, used as if it were a key at frame 0 when the channel
        // interpolates. At frame 5, halfway to the key of 4 at frame 10, that gives 3.
        ASSERT_TRUE(
            SequenceTrack_EvaluateAudioEffectChannel(c.track, c.channel, c.at, 100, 2, c.integral, &v));
        EXPECT_FLOAT_EQ(v, c.expected) << "channel " << c.channel << " at " << c.at;
    }
    EXPECT_NE(plain, std::floor(plain)) << "the case must tell rounding apart";
    float untouched = 7;
    auto empty = SequenceTrack_Create(eSTT_AudioEffect);
    // With no keys the call fails and leaves the output alone; it does not fall back to the
    // default.
    EXPECT_FALSE(SequenceTrack_EvaluateAudioEffectChannel(empty.get(), 1, 5, 100, 2, false, &untouched));
    EXPECT_EQ(untouched, 7);
}

TEST(Channels, ColourPackingAndIntegration) {
    struct Case {
        float alpha;
        // Any alpha outside 0 to 1 packs as 255, even a negative one. Within the range the
        // fraction is dropped: 0.5 * 255 = 127.5 becomes 127.
        uint32_t packed;
    } cases[] = {{-0.1f, 255}, {1.2f, 255}, {0.5f, 127}, {0, 0}};
    for (const Case& c : cases) {
        auto t = SequenceTrack_Create(eSTT_Colour);
        std::map<int32_t, CParameterTrackKey> ch;
        ch.emplace(0, CParameterTrackKey{});
        ch[0].curve = -1;
        t->Store<CParameterTrackKey>()->AddKeyframe(0, 1, false, false, std::move(ch));
        // Channel 0 is alpha: put the value straight into its baked samples.
        float ignored;
        // All four channels are evaluated, and so baked, before channel 0 is replaced; baking
        // afterwards would overwrite the planted sample.
        SequenceTrack_EvaluateChannel(t.get(), 0, 0, 10, &ignored);
        for (int32_t c2 = 1; c2 < 4; ++c2)
            SequenceTrack_EvaluateChannel(t.get(), c2, 0, 10, &ignored);
        t->baked[0] = {{0, c.alpha}};
        // Marks the planted sample as valid, so the colour is read from it and not from a fresh
        // bake of the key.
        t->bakedValid[0] = true;
        uint32_t out = 0;
        ASSERT_TRUE(SequenceTrack_EvaluateColour(t.get(), 0, 10, &out));
        EXPECT_EQ(out >> 24, c.packed) << c.alpha;
        EXPECT_EQ(out & 0xFFFFFF, 0xFFFFFFu) << "white comes through";
    }
    auto speed = ParameterTrack(eSTT_Real, 1, {{{0, 20, false}, 0.5f}});
    float v = 0, area = 0;
    ASSERT_TRUE(SequenceTrack_EvaluateChannel(speed.get(), 0, 0, 100, &v));
    // A constant 0.5 over the 4 frames from 10 to 14 gives an area of 2.
    ASSERT_TRUE(SequenceTrack_IntegrateChannel(speed.get(), 0, 10, 14, &area));
    EXPECT_FLOAT_EQ(area, 2);
    auto ramp = ParameterTrack(eSTT_Real, 1, {{{0, 1, false}, 0}, {{10, 1, false}, 10}});
    ASSERT_TRUE(SequenceTrack_EvaluateChannel(ramp.get(), 0, 0, 100, &v));
    // The ramp averages 5 over 10 frames, which gives 50.
    ASSERT_TRUE(SequenceTrack_IntegrateChannel(ramp.get(), 0, 0, 10, &area));
    EXPECT_FLOAT_EQ(area, 50) << "the line integrates exactly";
    // The area still holds 50 from the call before, so an empty span has to write its 0.
    ASSERT_TRUE(SequenceTrack_IntegrateChannel(ramp.get(), 0, 5, 5, &area));
    EXPECT_EQ(area, 0);
}

} // namespace
