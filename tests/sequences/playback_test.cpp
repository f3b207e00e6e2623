// Sequence instances stepped frame by frame: the head under each speed setting, parameter tracks
// moving a graphic track's node (and its child through the parent's colour), keyframes crossed
// queued in crossing order, and a sequence that nests itself stopping at depth 32 (and, through
// two keys, walked in bounded time).
#include <gtest/gtest.h>
#include "Files/Sequence/Sequence_Internal.h"
#include "Platform/Timing.h"
#include "sequences/sequence_support.h"

namespace sequence_test {
namespace {

// Each test loads its own sequences into the shared SequenceManager, and TearDown resets it so
// that nothing carries over to the next test.
class Instances : public ::testing::Test {
  protected:
    // Speeds given per second are divided by this rate: 30 per second moves the head by 0.5 a
    // step.
    void SetUp() override { g_FrameRateTimer.SetFrameRate(60); }
    void TearDown() override { SequenceManager::Reset(); }
    // A failed ASSERT here returns from Load only; the test that called it is marked as failed but
    // runs on.
    void Load(const std::vector<kiln::SequenceDesc>& sequences) {
        file = DataFile(sequences);
        ASSERT_TRUE(ReadSequences(file));
    }
    // A member, so the bytes outlive Load and are still there when TearDown resets the manager.
    std::vector<uint8_t> file;
};

TEST_F(Instances, TheHeadAdvancesBySpeedAndSpeedType) {
    kiln::SequenceDesc perSecond, perFrame;
    // perSecond keeps the default speed and speed type, so its head makes 3 * 30 / 60 = 1.5 in
    // three steps; perFrame makes 3 * 2 = 6 whatever the frame rate.
    perSecond.length = perFrame.length = 100;
    perFrame.playbackSpeed = 2;
    perFrame.playbackSpeedType = 1;
    Load({perSecond, perFrame});
    Placed a(0), b(1);
    for (int i = 0; i < 3; ++i) {
        a.Step();
        b.Step();
    }
    EXPECT_FLOAT_EQ(a.Instance()->headPosition, 1.5f) << "30 per second at 60 frames per second";
    EXPECT_FLOAT_EQ(b.Instance()->headPosition, 6);
    b.Instance()->speedScale = -1;
    b.Step();
    EXPECT_FLOAT_EQ(b.Instance()->headPosition, 4) << "a negative speed scale moves the head back";
    b.Instance()->paused = true;
    b.Step();
    EXPECT_FLOAT_EQ(b.Instance()->headPosition, 4);
    b.Instance()->paused = false;
    // One step of 2 from 99 would reach 101, past the length of 100, so the head is clamped to the
    // end and the instance finishes.
    b.Instance()->headPosition = 99;
    b.Instance()->speedScale = 1;
    b.Step();
    EXPECT_TRUE(b.Instance()->finished);
    EXPECT_FLOAT_EQ(b.Instance()->headPosition, 100);
    b.Step();
    EXPECT_FLOAT_EQ(b.Instance()->headPosition, 100) << "a finished instance stays";
}

TEST_F(Instances, ParameterTracksMoveTheNodeFrameByFrame) {
    kiln::SequenceDesc s;
    s.playbackSpeed = 1;
    s.playbackSpeedType = 1;
    s.length = 20;
    // Real takes a value and a channel, with x on 0 and y on 1. Over ten frames x climbs from 0 to
    // 50 and y falls from 100 to 0.
    kiln::SequenceTrackDesc position =
        Track("RealTrack", "position",
              {Frame(0, 1, {Real(0, 0), Real(100, 1)}), Frame(10, 1, {Real(50, 0), Real(0, 1)})});
    kiln::SequenceKeyDesc half;
    // Red sits in the lowest byte and alpha in the highest, so the two 80 bytes are blue and
    // green.
    half.colour = 0xFF8080FF; // red full, green and blue half
    kiln::SequenceTrackDesc multiply = Track("ColourTrack", "blend_multiply", {Frame(0, 20, {half})});
    kiln::SequenceKeyDesc blue;
    blue.colour = 0xFFFFFF80; // red half
    kiln::SequenceTrackDesc child = Track("GraphicTrack", "child", {Frame(0, 20, {Key(-1)})},
                                          {Track("ColourTrack", "blend_multiply", {Frame(0, 20, {blue})})});
    s.tracks = {Track("GraphicTrack", "parent", {Frame(0, 20, {Key(-1)})}, {position, multiply, child})};
    Load({s});
    Placed p(0);
    struct Expect {
        float x, y;
    } byFrame[] = {{10, 80}, {20, 60}, {30, 40}, {40, 20}, {50, 0}}; // two frames per row
    // Each row is two frames further on, so at head 2 x is 2 * 5 = 10 and y is 100 - 2 * 10 = 80.
    for (const Expect& e : byFrame) {
        p.Step();
        p.Step();
        ASSERT_EQ(p.Instance()->activeTracks.size(), 1u);
        const TrackEvalNode* n = p.Instance()->activeTracks[0].get();
        EXPECT_NEAR(n->posx, e.x, 1e-4) << "head " << p.Instance()->headPosition;
        EXPECT_NEAR(n->posy, e.y, 1e-4) << "head " << p.Instance()->headPosition;
        EXPECT_NEAR(n->matrix(3, 0), e.x, 1e-4);
    }
    const TrackEvalNode* parent = p.Instance()->activeTracks[0].get();
    ASSERT_EQ(parent->children.size(), 1u);
    const TrackEvalNode* c = parent->children[0].get();
    // Parent and child colours multiply channel by channel: red is 1 * 128 / 255, about 0.502,
    // hence the wide tolerance.
    EXPECT_NEAR(c->colormultiply[0], 0.5f, 0.01f) << "the child halves red";
    EXPECT_NEAR(c->colormultiply[1], 128 / 255.0f, 0.01f) << "the parent halves green";
    EXPECT_NEAR(c->colormultiply[3], 1, 0.01f);
    EXPECT_FLOAT_EQ(c->posx, 0) << "positions are not inherited";
}

TEST_F(Instances, CrossedMessagesQueueInCrossingOrder) {
    kiln::SequenceDesc s;
    // At 5 frames a step and a length of 10, two steps make one full loop.
    s.playbackSpeed = 5;
    s.playbackSpeedType = 1;
    s.length = 10;
    s.loopMode = 1;
    for (int f : {1, 2, 3, 8}) {
        kiln::SequenceKeyDesc k;
        // Each message carries its frame number in its name, so the joined string shows both which
        // were crossed and in what order.
        k.messages = {"m" + std::to_string(f)};
        s.messages.push_back(Frame(static_cast<float>(f), 0, {k}));
    }
    Load({s});
    Placed p(0);
    auto crossed = [&] {
        // Emptied before the step, so the string holds the messages of that one step alone.
        g_SequenceMessageQueue.clear();
        p.Step();
        std::string out;
        for (const SequenceMessageEntry& e : g_SequenceMessageQueue)
            out += e.keyframe->FirstKey()->events[0] + " ";
        return out;
    };
    EXPECT_EQ(crossed(), "m1 m2 m3 ") << "0 to 5";
    EXPECT_EQ(crossed(), "m8 ") << "5 to 10, wrapped to 0";
    p.Instance()->headDirection = -1;
    // Going back 5 from 4 gives -1, which wraps to 9 and passes 3, 2 and 1. The next step goes
    // from 9 to 4 and passes 8.
    p.Instance()->headPosition = 4;
    EXPECT_EQ(crossed(), "m3 m2 m1 ") << "backward, reversed";
    EXPECT_EQ(crossed(), "m8 ") << "backward across 0";
}

TEST_F(Instances, ASequenceThatHoldsItselfStopsAtDepth32) {
    kiln::SequenceDesc s;
    s.length = 10;
    // Key(0) names sequence 0, which is this sequence itself, so each level opens another one
    // inside it.
    s.tracks = {Track("SequenceTrack", "self", {Frame(0, 10, {Key(0)})},
                      {Track("RealTrack", "position", {Frame(0, 1, {Real(1, 0), Real(0, 1)})})})};
    Load({s});
    Placed p(0);
    p.Step();
    int depth = 0;
    // Follows the first child down from the top track. The outer sequence's own node comes on top
    // of the 32 nested ones, which makes 33.
    for (const TrackEvalNode* n = p.Instance()->activeTracks[0].get(); n;
         n = n->children.empty() ? nullptr : n->children[0].get())
        ++depth;
    EXPECT_EQ(depth, kMaxSequenceNesting + 1);
    EXPECT_TRUE(g_SequenceEvalStack.empty()) << "every push has its pop";
}

// Two keys (or two tracks) naming the sequence itself branch at each of its levels: the walks that
// bind the keys and list the objects, and each evaluation, enter a bounded number of nested
// sequences (2^32 walks would never end).
TEST_F(Instances, ASequenceThatHoldsItselfTwiceIsWalkedInBoundedTime) {
    kiln::SequenceDesc s;
    s.length = 10;
    // The two keys of the first track sit on separate channels of one keyframe, so both are active
    // at once; with the second track, three branches open at each level.
    s.tracks = {Track("SequenceTrack", "self", {Frame(0, 10, {Key(0, 0), Key(0, 1)})}),
                Track("SequenceTrack", "again", {Frame(0, 10, {Key(0)})}),
                Track("AudioTrack", "a", {Frame(0, 10, {Key(-1)})})};
    Load({s});
    // No track here holds an instance, so the list is empty. The point is that the call returns at
    // all: an unbounded walk would show as a hang, not as a failed check.
    EXPECT_TRUE(SequenceManager::CollectObjects(SequenceManager::GetSequence(0)).empty());
    Placed p(0);
    // The second step evaluates again from the state the first one left, so neither a first nor a
    // repeated evaluation may run away.
    p.Step();
    p.Step();
    EXPECT_GT(p.Instance()->headPosition, 0);
    EXPECT_TRUE(g_SequenceEvalStack.empty()) << "every push has its pop";
}

} // namespace
} // namespace sequence_test

namespace sequence_test {
namespace {

TEST(CollectObjects, DistinctObjectsFirstSeenFirstThroughNestedSequences) {
    kiln::SequenceDesc inner, outer;
    inner.tracks = {Track("InstanceTrack", "i", {Frame(0, 1, {Key(9)})})};
    // Read back to front: the 5-3-5 track is walked first, then the nested sequence, then 7.
    outer.tracks = {
        Track("InstanceTrack", "late", {Frame(0, 1, {Key(7)})}),
        Track("SequenceTrack", "nest", {Frame(0, 1, {Key(0)}), Frame(2, 1, {Key(1)})}),
        Track("InstanceTrack", "early", {Frame(0, 1, {Key(5), Key(3, 1)}), Frame(4, 1, {Key(5)})})};
    // The order in this list gives the indices: inner is 0 and outer is 1, the numbers that the
    // keys of the nest track refer to.
    std::vector<uint8_t> file = DataFile({inner, outer});
    ASSERT_TRUE(ReadSequences(file));
    // The early track gives 5 and 3, and its second 5 is dropped as a repeat. The inner sequence
    // then adds 9, and 7 comes last because its track is listed first.
    EXPECT_EQ(SequenceManager::CollectObjects(SequenceManager::GetSequence(1)),
              (std::vector<int32_t>{5, 3, 9, 7}))
        << "the outer sequence nests itself too: the walk ends at depth 32";
    EXPECT_TRUE(SequenceManager::CollectObjects(nullptr).empty());
    // This test has no fixture to clean up after it, so it resets the shared manager itself.
    SequenceManager::Reset();
}

} // namespace
} // namespace sequence_test
