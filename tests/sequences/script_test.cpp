// Sequences built and changed by scripts through their struct properties, in a game started by the
// runner's start-up: a script-made sequence plays what its tracks say, refused writes leave the
// parts as they were, keyframes and keys of another type are refused, and the evaluation nodes of a
// playing instance are read and steered.
#include <gtest/gtest.h>
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_GCThread.h"
#include "Files/Sequence/Sequence_Object.h"
#include "Files/Sequence/Sequence_Script.h"
#include "Platform/Timing.h"
#include "assets/assets_support.h"
#include "sequences/sequence_support.h"
#include "support/console_capture.h"

namespace sequence_test {
namespace {

// The helpers build tracks, keyframes and keys through the same builtins a script calls, and
// change them through property writes. Tests then compare what a script reads with the native
// objects behind it. One type number serves for a track, its keyframes and their keys; they must
// agree or the write is refused.
class ScriptSequences : public assets_test::AssetGameTest {
  protected:
    // The base set-up starts the game, so the frame rate is set after it and is the one the steps
    // use.
    void SetUp() override {
        AssetGameTest::SetUp();
        g_FrameRateTimer.SetFrameRate(60);
    }
    // Type numbers used below: 1 sprite, 3 real, 4 colour, 5 bool, 8 clip mask, 9 mask, 10
    // subject, 11 group, 15 message and 17 text.
    RValue New(const char* builtin, int32_t type) { return Call(builtin, {Num(type)}); }
    // A keyframe of a type at a frame holding the keys.
    RValue KeyframeAt(int32_t type, double frame, std::vector<RValue> keys, double length = 1) {
        RValue k = New("sequence_keyframe_new", type);
        Set(k, "frame", Num(frame));
        Set(k, "length", Num(length));
        RValue a = keep(Arr({}));
        // The place in this array does not choose the channel. Each key carries its own channel
        // number, and the keyframe sorts by that.
        for (size_t i = 0; i < keys.size(); ++i)
            SetArrayElement(&a, &keys[i], nullptr, static_cast<int32_t>(i));
        Set(k, "channels", a);
        return k;
    }
    // The channel is 0 unless given, so two keys made without one collide when put in the same
    // keyframe.
    RValue KeyWith(int32_t type, const char* field, RValue value, int32_t channel = 0) {
        RValue d = New("sequence_keyframedata_new", type);
        Set(d, "channel", Num(channel));
        Set(d, field, value);
        return d;
    }
    static CSequence* Native(const RValue& s) { return Sequence_FromValue(&s); }
    // Gives -1 for anything that is not an array, so a property that reads as a plain number is
    // not taken for an empty array. The kind is checked first because pArray means something only
    // for an array.
    int32_t Length(const RValue& a) { return a.Kind() == KIND_ARRAY && a.pArray ? a.pArray->length : -1; }
};

// A sprite track at x 40 moved by a real track, its sprite swapped at frame 10 by a second keyframe;
// the sequence length, speed and tracks all come from property writes.
TEST_F(ScriptSequences, AScriptMadeSequencePlaysWhatItsPropertiesSay) {
    // Take returns the errors gathered so far and empties the capture, so each check sees only
    // what came since the last one.
    ErrorCapture errors;
    RValue seq = Call("sequence_create");
    Set(seq, "length", Num(20));
    // With speed 1 and speed type 1 the head moves one frame for each step, which the step counts
    // below rely on.
    Set(seq, "playbackSpeed", Num(1));
    Set(seq, "playbackSpeedType", Num(1));
    RValue sprite = New("sequence_track_new", 1);
    Set(sprite, "name", keep(Str("body")));
    // The first keyframe covers frames 0 to 9 and the second starts at 10, so together they fill
    // the length of 20. Sprite 7 is not in the game and sprite 0 is, which makes it visible which
    // keyframe is playing.
    Set(sprite, "keyframes",
        keep(Arr({KeyframeAt(1, 0, {KeyWith(1, "spriteIndex", Num(7))}, 10),
                  KeyframeAt(1, 10, {KeyWith(1, "spriteIndex", Num(0))}, 10)})));
    RValue position = New("sequence_track_new", 3);
    Set(position, "name", keep(Str("Position")));
    EXPECT_EQ(Get(position, "subType").val, 14) << "the name picks the parameter, case ignored";
    // Channel 0 of a position is x and channel 1 is y, so this key pair puts the sprite at 40, 7.
    Set(position, "keyframes",
        keep(Arr({KeyframeAt(3, 0, {KeyWith(3, "value", Num(40), 0), KeyWith(3, "value", Num(7), 1)})})));
    Set(sprite, "tracks", keep(Arr({position})));
    Set(seq, "tracks", keep(Arr({sprite})));
    EXPECT_EQ(errors.Take(), "");

    CSequence* s = Native(seq);
    ASSERT_EQ(s->content->tracks.size(), 1u);
    EXPECT_EQ(s->content->tracks[0]->tracks.size(), 1u);
    // The parent is set by the write to the tracks property; a script does not give it.
    EXPECT_EQ(s->content->tracks[0]->tracks[0]->parent, s->content->tracks[0].get());
    EXPECT_EQ(Get(Item(Get(seq, "tracks"), 0), "name").Kind(), KIND_STRING);
    EXPECT_EQ(Text(Get(Item(Get(seq, "tracks"), 0), "name")), "body");
    EXPECT_EQ(Length(Get(sprite, "keyframes")), 2);

    Placed placed(s->index);
    placed.Step();
    EXPECT_EQ(placed.Instance()->activeTracks.at(0)->spriteIndex, -1) << "sprite 7 does not exist";
    // One step was taken above and eleven follow, twelve in all. The head is then at 12, inside
    // the second keyframe.
    for (int i = 1; i < 12; ++i)
        placed.Step();
    CSequenceInstance* si = placed.Instance();
    RValue instance{};
    SequenceInstance_MakeValue(&instance, si);
    EXPECT_EQ(Get(instance, "headPosition").val, 12);
    RValue node = Item(Get(instance, "activeTracks"), 0);
    EXPECT_EQ(Get(node, "spriteIndex").val, 0) << "the second keyframe's sprite from frame 10";
    EXPECT_EQ(Get(node, "posx").val, 40);
    EXPECT_EQ(Get(node, "posy").val, 7);
    // A sprite track gives no sound and no instance, so these two read as their values for none.
    EXPECT_EQ(Get(node, "soundIndex").val, -1);
    EXPECT_EQ(Get(node, "instanceID").val, -4);
    EXPECT_EQ(Get(Get(node, "track"), "type").val, 1);

    // A key changed by a script is what the next step plays.
    RValue key = Item(Get(Item(Get(position, "keyframes"), 0), "channels"), 0);
    // The write reaches the key through the arrays read back from the properties, so those must
    // hold the real parts and not copies. The node was fetched before the change and is not
    // fetched again: it reads the live state.
    Set(key, "value", Num(90));
    placed.Step();
    EXPECT_EQ(Get(node, "posx").val, 90);
    // Taking the sprite track away leaves the instance no node of it; the script's struct still works.
    Set(seq, "tracks", keep(Arr({})));
    placed.Step();
    EXPECT_EQ(si->activeTracks.size(), 0u);
    EXPECT_EQ(Text(Get(sprite, "name")), "body");
    // The same struct goes back in, so a track taken out of a sequence must stay whole for as long
    // as a script has it.
    Set(seq, "tracks", keep(Arr({sprite})));
    EXPECT_EQ(s->content->tracks.size(), 1u);
    EXPECT_EQ(errors.Take(), "");
}

// Each write that a property refuses: the message, and the part unchanged.
TEST_F(ScriptSequences, RefusedWritesSayWhyAndChangeNothing) {
    ErrorCapture errors;
    // Refusals come out in two ways. A wrong kind of value or a bad index raises an error, while a
    // number out of range only writes a line to the debug console and leaves the property alone.
    ConsoleCapture console;
    RValue seq = Call("sequence_create");
    RValue a = New("sequence_track_new", 1), b = New("sequence_track_new", 5);
    Set(seq, "tracks", keep(Arr({a, b})));
    CSequence* s = Native(seq);

    RValue out{};
    // An index on a property that is a plain value is refused, even index 0.
    GetVariableOfTarget(&seq, Id("name"), 0, &out, false, false);
    EXPECT_EQ(errors.Take(), "trying to index a property which is not an array");
    GetVariableOfTarget(&seq, Id("tracks"), 5, &out, false, false);
    EXPECT_EQ(errors.Take(), "trying to access index 5 from an array with 2 elements");

    Set(seq, "loopmode", Num(3));
    EXPECT_EQ(Get(seq, "loopmode").val, 0);
    Set(seq, "length", Num(-5));
    EXPECT_EQ(Get(seq, "length").val, 0);
    // The first entry is a good track and the second is not. The list still has both old tracks
    // afterwards, so the entries have to be checked before the old list is replaced.
    Set(seq, "tracks", keep(Arr({a, Num(1)})));
    EXPECT_EQ(errors.Take(), "Entry 1 in array passed to tracks property is not a track");
    EXPECT_EQ(s->content->tracks.size(), 2u);
    Set(a, "tracks", keep(Arr({a})));
    EXPECT_EQ(errors.Take(), "Entry 0 in array passed to tracks property is not a track")
        << "a track cannot hold itself";
    // The array read from the property names the tracks that are about to be replaced. Dropping
    // the old list before taking the new one would lose them.
    Set(seq, "tracks", Get(seq, "tracks"));
    ASSERT_EQ(s->content->tracks.size(), 2u);
    EXPECT_EQ(s->content->tracks[0]->type, 1) << "its own array back keeps the order";

    Set(seq, "momentKeyframes", keep(Arr({a})));
    EXPECT_EQ(errors.Take(), "Invalid value found in keyframe array passed to keyframes property");
    Set(a, "keyframes", keep(Arr({KeyframeAt(5, 0, {})})));
    EXPECT_EQ(errors.Take(), "Invalid value found in keyframe array passed to keyframes property")
        << "a bool keyframe on a sprite track";
    RValue group = New("sequence_track_new", 11);
    // A group track holds no keyframes. Reading gives -1, and even an empty array is refused on
    // writing.
    EXPECT_EQ(Get(group, "keyframes").val, -1);
    Set(group, "keyframes", keep(Arr({})));
    EXPECT_EQ(errors.Take(), "Track data is corrupted");

    RValue real = New("sequence_track_new", 3);
    Set(real, "interpolation", Num(1));
    // 1 is accepted and 2 is out of range, so the 1 must remain.
    Set(real, "interpolation", Num(2));
    EXPECT_EQ(Get(real, "interpolation").val, 1);
    RValue clip = New("sequence_track_new", 8);
    RValue subject = New("sequence_track_new", 10), mask = New("sequence_track_new", 9);
    // A subject offered as the mask is refused, and the clip track still has no mask.
    Set(clip, "mask", subject);
    EXPECT_EQ(errors.Take(), "Attempting to set mask track to an invalid value");
    EXPECT_EQ(Get(clip, "mask").val, -1);
    // The subject is set first, yet the mask written after it ends up at place 0. The subject is
    // then still found, although its place has moved.
    Set(clip, "subject", subject);
    Set(clip, "mask", mask);
    EXPECT_EQ(Get(Item(Get(clip, "tracks"), 0), "type").val, 9) << "a new mask goes first";
    EXPECT_EQ(Get(Get(clip, "subject"), "type").val, 10);

    Set(b, "visible", Num(0));
    // The same value is written twice because visible is stored as its opposite, invisible: a
    // write that flipped the flag would show the track again. The enabled property must not change
    // with it.
    Set(b, "visible", Num(0));
    EXPECT_EQ(Get(b, "visible").val, 0);
    EXPECT_EQ(Get(b, "enabled").val, 1);
    Set(b, "visible", Num(1));
    EXPECT_EQ(Get(b, "visible").val, 1);
    EXPECT_EQ(errors.Take(), "");
    const std::string debug = console.Debug();
    // The number in the message is printed with six decimals, so the text has 3.000000 and not 3.
    EXPECT_NE(debug.find("Trying to set loopmode property of sequence to out-of-bounds value 3.000000"),
              std::string::npos)
        << debug;
    EXPECT_NE(debug.find("Trying to set interpolation property of track to out-of-bounds value 2.000000"),
              std::string::npos);
}

TEST_F(ScriptSequences, KeyframeChannelsAndKeyValues) {
    ErrorCapture errors;
    // The keys are given on channels 3, 1 and 2, each with its channel as its value, and must come
    // back as 1, 2, 3.
    RValue k = KeyframeAt(
        3, 0,
        {KeyWith(3, "value", Num(3), 3), KeyWith(3, "value", Num(1), 1), KeyWith(3, "value", Num(2), 2)});
    RValue channels = Get(k, "channels");
    ASSERT_EQ(Length(channels), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Get(Item(channels, i), "channel").val, i + 1) << "by channel";
    // Both keys are on channel 0, so the keyframe keeps one of them, the later.
    RValue first = KeyWith(3, "value", Num(5)), second = KeyWith(3, "value", Num(6));
    Set(k, "channels", keep(Arr({first, second})));
    ASSERT_EQ(Length(Get(k, "channels")), 1);
    EXPECT_EQ(Get(Item(Get(k, "channels"), 0), "value").val, 6) << "the later key of a channel stays";
    // A sprite key does not fit a real keyframe. The refused write leaves the one key that was
    // there.
    Set(k, "channels", keep(Arr({KeyWith(1, "spriteIndex", Num(0))})));
    EXPECT_EQ(errors.Take(), "Entry 0 in array passed to channels property is not an keyframe channel");
    EXPECT_EQ(Length(Get(k, "channels")), 1);

    // Curves: a free-standing one is the key's own; a table curve is kept by index.
    RValue curve = Call("animcurve_create");
    Set(second, "curve", curve);
    // The property gives back the very object that was set, not a copy of the curve.
    EXPECT_EQ(Get(second, "curve").pObj, curve.pObj);
    Set(second, "value", Num(1));
    EXPECT_EQ(Get(second, "curve").val, -1) << "a value replaces the curve";
    Set(second, "curve", Num(999));
    EXPECT_EQ(errors.Take(), "Invalid curve passed to curve property of keyframe channel");

    RValue colour = New("sequence_keyframedata_new", 4);
    // The entries are alpha, red, green and blue. The property is written as color and read as
    // colour, two names for one value.
    Set(colour, "color", keep(Arr({Num(1), Num(1), Num(0), Num(0)})));
    EXPECT_EQ(Get(colour, "colour").pArray->pItems[1].val, 1);
    // A red of 2 becomes 2 * 255 = 510, which is 0x1FE. Only the low 8 bits, 0xFE or 254, are
    // kept, so the value wraps and is not held at 1.
    Set(colour, "color", keep(Arr({Num(1), Num(2), Num(0), Num(0)})));
    EXPECT_NEAR(Item(Get(colour, "color"), 1).val, 254 / 255.0, 1e-9) << "510 cut to 8 bits";
    Set(colour, "color", keep(Arr({Num(1), Num(0), Num(0)})));
    EXPECT_EQ(errors.Take(), "Invalid array passed to color property");
    RValue out{};
    GetVariableOfTarget(&colour, Id("color"), 4, &out, false, false);
    EXPECT_EQ(errors.Take(), "trying to access index 4 from an array with 4 elements");

    RValue text = New("sequence_keyframedata_new", 17);
    // The native key has a single alignment field for both directions, so writing the vertical
    // part must leave the horizontal part as it was.
    Set(text, "alignmentH", Num(2));
    Set(text, "alignmentV", Num(1));
    EXPECT_EQ(Get(text, "alignmentH").v32, 2);
    EXPECT_EQ(Get(text, "alignmentV").v32, 1);
    RValue message = New("sequence_keyframedata_new", 15);
    // The first entry is a string and the second is not. Nothing is stored, not even the good
    // first entry.
    Set(message, "events", keep(Arr({keep(Str("a")), Num(2)})));
    EXPECT_EQ(errors.Take(), "Entry 1 in array passed to events property is not a string");
    EXPECT_EQ(Length(Get(message, "events")), 0);
    EXPECT_EQ(errors.Take(), "");
}

TEST_F(ScriptSequences, EvaluationNodesAreReadAndSteered) {
    ErrorCapture errors;
    RValue seq = Call("sequence_create");
    Set(seq, "length", Num(10));
    RValue sprite = New("sequence_track_new", 1), text = New("sequence_track_new", 17);
    Set(sprite, "keyframes", keep(Arr({KeyframeAt(1, 0, {KeyWith(1, "spriteIndex", Num(0))}, 10)})));
    Set(text, "keyframes", keep(Arr({KeyframeAt(17, 0, {KeyWith(17, "text", keep(Str("hi")))}, 10)})));
    // The nodes below are found by place: the sprite track's is 0 and the text track's is 1.
    Set(seq, "tracks", keep(Arr({sprite, text})));
    Placed placed(Native(seq)->index);
    placed.Step();
    RValue instance{};
    SequenceInstance_MakeValue(&instance, placed.Instance());
    RValue nodes = Get(instance, "activeTracks");
    ASSERT_EQ(Length(nodes), 2);
    RValue node = Item(nodes, 0), textNode = Item(nodes, 1);
    // The instance owns the node and this is only a plain pointer. No step is taken after this, so
    // the node stays where it is.
    TrackEvalNode* n = placed.Instance()->activeTracks[0].get();

    // The mask is cleared before each write so that the check sees only the bits set by that
    // write, not those left by the evaluation.
    n->paramMask = 0;
    Set(node, "posx", Num(30));
    // The bit number is the parameter's subtype: position is 14, as on the track.
    EXPECT_EQ(n->paramMask, uint64_t{1} << 14);
    EXPECT_EQ(n->matrix(3, 0), 30);
    n->paramMask = 0;
    // The 16 numbers go row by row, so entries 12 and 13, here 5 and 6, are the x and y of the
    // move. One write sets several parameters and marks three bits.
    Set(node, "matrix",
        keep(Arr({Num(1), Num(0), Num(0), Num(0), Num(0), Num(1), Num(0), Num(0), Num(0), Num(0), Num(1),
                  Num(0), Num(5), Num(6), Num(0), Num(1)})));
    EXPECT_EQ(n->paramMask, (uint64_t{1} << 8) | (uint64_t{1} << 14) | (uint64_t{1} << 15));
    RValue out{};
    GetVariableOfTarget(&node, Id("matrix"), 16, &out, false, false);
    EXPECT_EQ(errors.Take(), "trying to access index 16 from an array with 16 elements");

    n->paramMask = 0;
    RValue one = Num(1);
    // A script counts alpha first, but the node stores red first, so script index 1 lands in
    // native place 0.
    SetVariableOfTargetValue(&node, Id("coloradd"), 1, &one);
    EXPECT_EQ(n->coloradd[0], 1) << "index 1 is red";
    EXPECT_EQ(n->paramMask, 0u) << "an indexed write marks nothing";
    // The whole colour is given as one number. The top byte 0x40 is 64, so alpha reads 64 / 255;
    // the next byte 0xFF gives red 1, and the lowest gives blue 0.
    Set(node, "coloradd", Num(static_cast<double>(0x40FF0000u)));
    EXPECT_NEAR(Item(Get(node, "coloradd"), 0).val, 64 / 255.0, 1e-6);
    EXPECT_EQ(Item(Get(node, "coloradd"), 1).val, 1);
    EXPECT_EQ(Item(Get(node, "coloradd"), 3).val, 0);

    // On a sprite node the write does nothing and raises no error, as the last check of this test
    // shows.
    Set(node, "coreColour", keep(Arr({Num(1), Num(1), Num(1), Num(1)})));
    EXPECT_EQ(n->textEffects, nullptr) << "text effects only on text nodes";
    // The first write to an effect property makes the whole set of effects for the node, so the
    // properties not written read as their initial values.
    Set(textNode, "glowEnd", Num(9));
    TrackEvalNode* t = placed.Instance()->activeTracks[1].get();
    ASSERT_NE(t->textEffects, nullptr);
    EXPECT_EQ(t->textEffects->glowEnd, 9);
    EXPECT_EQ(Get(textNode, "glowStart").val, 0);
    EXPECT_EQ(Get(textNode, "outlineDist").val, 1) << "made with the initial settings";
    // The top byte 0x7F is dropped and the other three are turned round: 10 20 30 becomes 30 20
    // 10.
    Set(textNode, "shadowColour", Num(static_cast<double>(0x7F102030u)));
    EXPECT_EQ(t->textEffects->shadowColour, 0x302010u);
    EXPECT_EQ(errors.Take(), "");
}

// Nothing holds a playing instance's face between two handlers: the collector finds it dead while
// the game still asks for it by its instance. Once a sweep has handed it to the collector thread
// (stopped here, so the batch waits), the next handler's self must be a live face, not the one about
// to be deleted under it.
TEST_F(ScriptSequences, AFaceTheCollectorFoundDeadIsNotHandedOutAgain) {
    // Remembered so that the collector thread is started again at the end only if it was running
    // before.
    const bool threaded = GCThreadRunning();
    GCStopThread();
    RValue seq = Call("sequence_create");
    Set(seq, "length", Num(10));
    Placed placed(Native(seq)->index);
    // Looks an object up by address alone. The pointer is compared and never followed, so it may
    // belong to an object already found dead.
    const auto inTable = [](const ZPObjectBase* o) {
        for (int32_t i = 0; i < GCObjectTable::Capacity(); ++i)
            if (GCObjectTable::Get(i) == o) return true;
        return false;
    };
    // Only the bare pointer leaves the function. It does not keep the face alive, which is what
    // the test needs.
    const auto faceOfInstance = [&] {
        RValue face{};
        SequenceInstance_MakeValue(&face, placed.Instance());
        return face.pObj;
    };
    const ZPObjectBase* first = faceOfInstance();
    // The face may have moved to an older generation, so the sweeps go on through the generations
    // until it has left the table, one sweep for each at most.
    for (int32_t generation = 0; generation < GC_GENERATIONS && inTable(first); ++generation)
        GCFrameStep(generation);
    ASSERT_FALSE(inTable(first)) << "the face was found dead and taken out of the table";
    ASSERT_FALSE(GCThreadIdle()) << "its deletion waits in the collector thread's batch";
    ZPObjectBase* again = faceOfInstance();
    // The first face is still waiting to be deleted, so its memory is not free yet and a new face
    // cannot have the same address. Different pointers therefore mean different faces.
    EXPECT_NE(again, first);
    EXPECT_TRUE(inTable(again)) << "a handler would run with a self the collector is deleting";
    RValue self{};
    InitObjectValue(&self, again);
    // The value is written on the native side and read through the new face, which shows that the
    // face is tied to the same instance.
    placed.Instance()->headPosition = 3;
    EXPECT_EQ(Get(self, "headPosition").val, 3);
    // The waiting deletion is now carried through. The old face belonged to the same instance, so
    // its end must not take the new one out of the table.
    GCWaitForThread();
    GCProcessDecrefList();
    EXPECT_TRUE(inTable(again));
    if (threaded) GCStartThread();
}

} // namespace
} // namespace sequence_test
