// The SEQN reader on builder-made chunks: every track kind with its keys, the orders the record
// gives, frame snapping of event keyframes, tags and curves; damaged chunks refused whole.
#include <gtest/gtest.h>
#include <climits>
#include "Files/Sequence/AnimCurve.h"
#include "sequences/sequence_support.h"

namespace sequence_test {
namespace {

// The managers reset here are static, so whatever one test reads would still be there for the
// next. Each test counts on indexes starting at 0, which holds only because both tables are
// emptied after it.
class Reader : public ::testing::Test {
  protected:
    void TearDown() override {
        SequenceManager::Reset();
        AnimCurveManager::Reset();
    }
};

// Builds one sequence that uses each track kind the reader test looks at. The test finds tracks by
// position, and the reader turns the record order round: of the ten tracks, the one at place i
// here is read at 9 - i. Adding or moving a track in this list shifts the indexes in the test.
kiln::SequenceDesc EveryKind() {
    kiln::SequenceDesc s;
    s.name = "seqAll";
    s.loopMode = 2;
    s.playbackSpeed = 15;
    s.playbackSpeedType = 1;
    s.length = 100;
    s.xorigin = -4;
    s.yorigin = 6;
    s.volume = 0.5f;
    kiln::SequenceKeyDesc hello;
    hello.messages = {"hello", "", "bye"};
    // The sequence is 100 long. 99.9999 is close enough to the end to become 100, while 99.9 and
    // 100.5 keep their values. The frames are given out of order, and three of the four are left,
    // sorted as 99.9, 100 and 100.5.
    s.messages = {Frame(99.9999f, 7, {hello}), Frame(99.9f, 1, {hello}), Frame(100.5f, 1, {hello}),
                  Frame(99.9f, 1, {hello})}; // the last one is at a frame already taken
    // Sound 3, emitter 2 and mode 1 all differ, so two fields read in the wrong order would show.
    kiln::SequenceKeyDesc audio = Key(3);
    audio.emitter = 2;
    audio.mode = 1;
    // The same key goes to the text track and to the string track, which takes only its text.
    kiln::SequenceKeyDesc text;
    text.text = "Hi";
    text.wrap = 2; // only exactly 1 wraps
    text.alignment = 0x0102;
    text.index = 4;
    // 256 is 0x100 and its low byte is 0, so the key reads back as false. A reader testing the
    // whole word would give true.
    kiln::SequenceKeyDesc flag = Key(256); // only the low byte counts
    kiln::SequenceKeyDesc colour;
    colour.colour = 0x80FF0000;
    colour.curve = 0;
    // This key follows Real(5) in the same keyframe and replaces it, so the track must end with
    // the value 2 and with the two-point curve embedded here.
    kiln::SequenceKeyDesc curved = Real(2);
    curved.hasEmbedded = true;
    curved.embedded.channels = {{"c", 0, 16, {{0, 0}, {1, 8}}}};
    kiln::SequenceTrackDesc graphic =
        Track("GraphicTrack", "g", {Frame(0, 10, {Key(1, 0), Key(2, 0)})}, // same channel: the second stays
              {Track("RealTrack", "POSITION", {Frame(0, 1, {Real(5), curved})}),
               Track("ColourTrack", "blend_multiply", {Frame(0, 1, {colour})})});
    // The tag of kind 5 stands between two others on purpose of position: if the reader stepped
    // over it by the wrong number of words, the tag of kind 2 behind it would be misread. No tag
    // of kind 0, the one that carries a link, is given.
    graphic.tags = {{1, -1}, {5, -1}, {2, -1}};
    kiln::SequenceTrackDesc group = Track("GroupTrack", "group", {});
    group.ownedCurves = {kiln::CurveDesc{"owned", {{"x", 0, 16, {{0, 1}}}}, true}};
    // The order is turned round inside a parent too, so the particle track is read at 0 and the
    // instance track at 1.
    group.tracks = {Track("InstanceTrack", "i", {Frame(0, 5, {Key(7)})}),
                    Track("ParticleTrack", "p", {Frame(0, 5, {Key(8)})})};
    s.tracks = {graphic,
                group,
                Track("AudioTrack", "a", {Frame(2, 5, {audio})}),
                Track("TextTrack", "t", {Frame(3, 5, {text})}),
                Track("BoolTrack", "b", {Frame(0, 5, {flag})}),
                Track("StringTrack", "s", {Frame(0, 5, {text})}),
                Track("SequenceTrack", "q", {Frame(0, 5, {Key(0)})}),
                Track("SpriteFramesTrack", "f", {Frame(0, 5, {Key(3)})}),
                Track("ClipMaskTrack", "c", {},
                      {Track("ClipMask_Mask", "m", {}), Track("ClipMask_Subject", "u", {})}),
                Track("AudioEffectTrack", "audioEffect_gain", {})};
    // Three entries give a count of 2 but only one stored name: event 3 is counted and stored,
    // event -1 is counted without being stored, and the entry with an empty name is neither.
    s.eventFunctions = {{3, "scrStep"}, {-1, "scrNone"}, {4, ""}};
    // A moment's function name travels in the description's text field and comes back as the key's
    // function.
    kiln::SequenceKeyDesc moment;
    moment.text = "scrMoment";
    s.moments = {Frame(10, 1, {moment})};
    return s;
}

TEST_F(Reader, EveryTrackKindAndItsKeys) {
    // A table entry without a record must still take up index 0. If the reader skipped it, seqAll
    // would move from 1 to 0, and every index that refers to a sequence would be off by one.
    kiln::SequenceDesc gap;
    gap.present = false;
    std::vector<uint8_t> file = DataFile({gap, EveryKind()});
    ASSERT_TRUE(ReadSequences(file));
    ASSERT_NE(SequenceManager::GetSequence(0), nullptr) << "an entry without a record keeps the defaults";
    EXPECT_FALSE(SequenceManager::GetSequence(0)->hasName);
    EXPECT_EQ(SequenceManager::GetSequence(0)->playbackSpeed, 30);
    CSequence* s = SequenceManager::GetSequence(1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->name, "seqAll");
    EXPECT_EQ(Sequence_FindByName("seqAll"), 1);
    EXPECT_TRUE(s->fromDataFile);
    EXPECT_EQ(s->loopMode, 2);
    EXPECT_EQ(s->playbackSpeed, 15);
    EXPECT_EQ(s->playbackSpeedType, 1);
    EXPECT_EQ(s->xOrigin, -4);
    EXPECT_EQ(s->yOrigin, 6);
    EXPECT_EQ(s->volume, 0.5f);
    // The reference points into the sequence the manager holds, so it is good only until the reset
    // in TearDown.
    const CSequenceContent& c = *s->content;

    // Event keyframes: 99.9999 snaps to the end, the others stay; the duplicate frame is dropped.
    ASSERT_EQ(c.messageEventKeyframes.GetKeyframeCount(), 3);
    // At gives a keyframe's place, its frame and length, while Get gives the keyframe with its
    // keys. Both go by the sorted position and not by the order in the file.
    EXPECT_EQ(c.messageEventKeyframes.At(0).frame, 99.9f);
    EXPECT_EQ(c.messageEventKeyframes.At(1).frame, 100);
    // The keyframe was written with length 7; after the snap to the end it has none.
    EXPECT_EQ(c.messageEventKeyframes.At(1).length, 0);
    EXPECT_EQ(c.messageEventKeyframes.At(2).frame, 100.5f);
    EXPECT_EQ(c.messageEventKeyframes.Get(1).FirstKey()->events,
              (std::vector<std::string>{"hello", "", "bye"}));
    ASSERT_EQ(c.momentKeyframes.GetKeyframeCount(), 1);
    EXPECT_EQ(c.momentKeyframes.Get(0).FirstKey()->function, "scrMoment");
    EXPECT_EQ(c.eventFunctionCount, 2) << "an empty name is not counted, event -1 is";
    EXPECT_EQ(c.eventFunctionNames.size(), 1u);
    EXPECT_EQ(c.eventFunctionNames.at(3), "scrStep");

    // The tracks come last record first.
    const char* order[] = {"audioEffect_gain", "c", "f", "q", "s", "b", "t", "a", "group", "g"};
    // The loop below and the fixed indexes after it reach up to 9, so a wrong count has to stop
    // the test here.
    ASSERT_EQ(c.tracks.size(), 10u);
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(c.tracks[i]->name, order[i]);
    const CSequenceBaseTrack* g = c.tracks[9].get();
    EXPECT_EQ(g->type, eSTT_Graphic);
    EXPECT_TRUE(g->invisible);
    EXPECT_TRUE(g->disabled) << "a tag of kind 5 is one word and makes nothing";
    EXPECT_FALSE(g->hasLink);
    // Both keys of the keyframe are on channel 0. The second, sprite 2, replaces the first, so
    // FirstKey does not give 1.
    EXPECT_EQ(g->Store<CGraphicTrackKey>()->Get(0).FirstKey()->spriteIndex, 2);
    ASSERT_EQ(g->tracks.size(), 2u);
    // The colour track was recorded after the position track, so it comes first. Its subtype 10 is
    // found from the name blend_multiply.
    EXPECT_EQ(g->tracks[0]->type, eSTT_Colour);
    EXPECT_EQ(g->tracks[0]->subType, 10);
    EXPECT_EQ(g->tracks[0]->parent, g);
    const CSequenceBaseTrack* pos = g->tracks[1].get();
    EXPECT_EQ(pos->subType, 14) << "names match without regard to case";
    // EveryKind asks for no interpolation itself, so 1 is what a track has when nothing else is
    // said.
    EXPECT_EQ(pos->interpolation, 1);
    const CParameterTrackKey* p = pos->Store<CParameterTrackKey>()->Get(0).FirstKey();
    EXPECT_EQ(p->value, 2);
    ASSERT_NE(p->embeddedCurve, nullptr);
    ASSERT_EQ(p->embeddedCurve->channels.size(), 1u);
    EXPECT_EQ(p->embeddedCurve->channels[0]->points.size(), 2u);
    const CParameterTrackKey* col = g->tracks[0]->Store<CParameterTrackKey>()->Get(0).FirstKey();
    // The colour comes back as the same 32-bit word, with no change in the order of its bytes.
    EXPECT_EQ(col->colour, 0x80FF0000u);
    EXPECT_EQ(col->curve, 0);

    const CSequenceBaseTrack* group = c.tracks[8].get();
    ASSERT_EQ(group->ownedCurves.size(), 1u);
    // A curve owned by a track is also known to the curve manager, which is why the fixture has to
    // reset that one as well.
    EXPECT_TRUE(AnimCurveManager::Exists(group->ownedCurves[0]));
    ASSERT_EQ(group->tracks.size(), 2u);
    EXPECT_EQ(group->tracks[0]->type, eSTT_Particle);
    EXPECT_EQ(group->tracks[1]->Store<CInstanceTrackKey>()->Get(0).FirstKey()->objectIndex, 7);
    // The audio track is third in the description, at place 2, so it is read at 9 - 2 = 7. The
    // lookups below count down from there in the same way.
    const CAudioTrackKey* a = c.tracks[7]->Store<CAudioTrackKey>()->Get(0).FirstKey();
    EXPECT_EQ(a->soundIndex, 3);
    EXPECT_EQ(a->emitterIndex, 2);
    EXPECT_EQ(a->playbackMode, 1);
    const CTextTrackKey* t = c.tracks[6]->Store<CTextTrackKey>()->Get(0).FirstKey();
    EXPECT_EQ(t->text, "Hi");
    EXPECT_FALSE(t->wrap);
    EXPECT_EQ(t->alignment, 0x0102);
    EXPECT_EQ(t->fontIndex, 4);
    EXPECT_FALSE(c.tracks[5]->Store<CBoolTrackKey>()->Get(0).FirstKey()->value);
    EXPECT_EQ(c.tracks[4]->Store<CStringTrackKey>()->Get(0).FirstKey()->value, "Hi");
    // Index 0 is the entry without a record, which is a valid sequence to refer to.
    EXPECT_EQ(c.tracks[3]->Store<CSequenceTrackKey>()->Get(0).FirstKey()->sequence, 0);
    EXPECT_EQ(c.tracks[2]->Store<CSpriteFramesTrackKey>()->Get(0).FirstKey()->imageIndex, 3);
    EXPECT_EQ(c.tracks[1]->tracks.size(), 2u);
    // The mask was recorded first, so after the turn the subject is at 0.
    EXPECT_EQ(c.tracks[1]->tracks[0]->type, eSTT_ClipMaskSubject);
    // A clip mask track has only sub-tracks here, and asking for its keyframe count must give 0
    // and not fail.
    EXPECT_EQ(SequenceTrack_GetKeyframeCount(c.tracks[1].get()), 0);
    EXPECT_EQ(c.tracks[0]->subType, 38);
}

TEST_F(Reader, LinkedTracksUseTheKeysAtTheEndOfTheChain) {
    kiln::SequenceDesc s;
    // The track with the key is recorded first and so is read at index 1, the empty one at index
    // 0.
    s.tracks = {Track("RealTrack", "position", {Frame(0, 1, {Real(7)})}), Track("RealTrack", "position", {})};
    std::vector<uint8_t> file = DataFile({s});
    ASSERT_TRUE(ReadSequences(file));
    const CSequenceContent& c = *SequenceManager::GetSequence(0)->content;
    CSequenceBaseTrack* keyed = c.tracks[1].get();
    CSequenceBaseTrack* linked = c.tracks[0].get();
    // The link is made by hand on the tracks already read. It goes by track id, with hasLink
    // saying that linkId is in use.
    linked->hasLink = true;
    linked->linkId = keyed->id;
    float v = 0;
    // The linked track has no keyframes of its own, so the 7 can only come from the track at the
    // end of the link.
    ASSERT_TRUE(SequenceTrack_Evaluate(linked, 0, 0, 10, &v));
    EXPECT_EQ(v, 7);
    // The two tracks now point at each other. The walk must stop and still give a store; which of
    // the two it gives is left open.
    keyed->hasLink = true; // a chain that comes back on itself ends
    keyed->linkId = linked->id;
    EXPECT_NE(SequenceTrack_GetEffectiveKeyframeStore(linked), nullptr);
}

// A link in the file to a track whose keys are of another kind is not followed: the reader keeps
// each track's keys in its own store, and no reader sees them as the other kind.
TEST_F(Reader, LinksToATrackOfAnotherKindAreNotFollowed) {
    // The track is made before the file because its id has to be written into the tag, and it is
    // held here so that the id still leads to a live track when the checks run.
    std::unique_ptr<CSequenceBaseTrack> real = SequenceTrack_Create(eSTT_Real);
    kiln::SequenceTrackDesc graphic = Track("GraphicTrack", "g", {Frame(0, 10, {Key(3)})});
    graphic.tags = {{0, real->id}};
    kiln::SequenceDesc s;
    s.tracks = {graphic};
    std::vector<uint8_t> file = DataFile({s});
    ASSERT_TRUE(ReadSequences(file));
    const CSequenceBaseTrack* g = SequenceManager::GetSequence(0)->content->tracks[0].get();
    // The link itself is kept and can be looked up; only the keys are not taken through it.
    // Reading graphic keys from a store of real keys would treat one key type as another.
    EXPECT_EQ(SequenceTrack_GetLinkedTrack(g), real.get());
    EXPECT_EQ(SequenceTrack_GetEffectiveKeyframeStore(g), g->store.get());
    ASSERT_EQ(SequenceTrack_GetKeyframeCount(g), 1);
    EXPECT_EQ(g->Store<CGraphicTrackKey>()->Get(0).FirstKey()->spriteIndex, 3);
    // The sprite key must not have been added to the linked track either.
    EXPECT_EQ(SequenceTrack_GetKeyframeCount(real.get()), 0);
}

// Words of the good file changed one at a time: each damage rejects the whole chunk.
TEST_F(Reader, DamagedChunksAreRefusedWhole) {
    kiln::SequenceDesc s;
    s.name = "seq";
    s.tracks = {Track("GraphicTrack", "g", {Frame(0, 10, {Key(0)})},
                      {Track("RealTrack", "position", {Frame(0, 1, {Real(1)})})})};
    // The file holds the same sequence twice and the record damage goes into the second. The first
    // one is good and read before it, so an empty manager afterwards shows that it was dropped
    // too.
    const std::vector<uint8_t> good = DataFile({s, s});
    uint32_t length = 0;
    const uint64_t chunk = FindChunk(good, "SEQN", &length);
    ASSERT_NE(chunk, 0u);
    uint32_t record;
    // The count is at chunk + 4 and the record offsets follow it, the first at chunk + 8 and the
    // second at chunk + 12. An offset counts from the start of the file, so it can be used
    // directly as a position in the bytes.
    memcpy(&record, good.data() + chunk + 12, 4); // the second sequence's record
    // Words from the record's start: 8 message keyframe count, 9 track count, 10 type name, 15 tag
    // count, 16 resource count, 17 sub-track count, 18 the sub-track's type name.
    struct Case {
        // The position is in bytes from the start of the file, four for each word: the tag count
        // is word 15, so it is at record + 60. Some counts are picked to upset size sums:
        // 0x40000000 entries of 4 bytes make 2^32, which is 0 in 32 bits.
        const char* what;
        uint64_t at;
        uint32_t value;
    } cases[] = {
        {"sequence count", chunk + 4, 0x7FFFFFFF},
        {"record offset past the end", chunk + 12, 0xFFFFFFF0},
        {"name offset past the end", record, 0xFFFFFFF0},
        {"message keyframes: INT_MAX", record + 32, INT_MAX},
        {"message keyframes: negative", record + 32, 0x80000000},
        {"tracks: INT_MAX", record + 36, INT_MAX},
        {"unknown track type", record + 40, 0},
        {"tag count", record + 60, 0x40000000},
        {"resource count", record + 64, 0x7FFFFFFF},
        {"sub-track count", record + 68, 0x10000000},
        {"a resource that is not a curve", record + 64, 1},
    };
    for (const Case& c : cases) {
        // Each case starts from the good bytes again, so only one word is wrong at a time.
        std::vector<uint8_t> file = good;
        memcpy(file.data() + c.at, &c.value, 4);
        EXPECT_FALSE(ReadSequences(file)) << c.what;
        // There is no reset inside the loop, so a sequence left by one case would also be seen by
        // the next.
        EXPECT_EQ(SequenceManager::Capacity(), 0) << c.what << ": no sequence is left behind";
    }
    // The unchanged bytes still load after eleven refusals. This shows that the changed words
    // caused them and that a refused file does not spoil a later read.
    std::vector<uint8_t> file = good;
    EXPECT_TRUE(ReadSequences(file));
    EXPECT_NE(SequenceManager::GetSequence(1), nullptr);
}

TEST_F(Reader, TracksNestedDeeperThan32AreRefused) {
    // 32 is the last depth accepted and 33 the first refused.
    for (int depth : {32, 33}) {
        kiln::SequenceTrackDesc t = Track("GroupTrack", "deep", {});
        // The starting track is depth 1 and each turn wraps it once more, so depth 32 takes 31
        // turns.
        for (int i = 1; i < depth; ++i)
            t = Track("GroupTrack", "deep", {}, {t});
        kiln::SequenceDesc s;
        s.tracks = {t};
        std::vector<uint8_t> file = DataFile({s});
        EXPECT_EQ(ReadSequences(file), depth == 32) << depth;
        // The accepted file leaves a sequence behind, which must be gone before the next depth is
        // read.
        SequenceManager::Reset();
    }
}

// A game description's "sequences" key, built and read back by the runner's reader.
TEST_F(Reader, TheGameDescriptionKeysDescribeSequences) {
    kiln::GameDescription g;
    std::string error;
    // The inner keyframe gives no length and the keys give no channel, so the parser has to fill
    // these in.
    ASSERT_TRUE(kiln::ParseGameDescription(
        R"({"sequences": [{"name": "seqJson", "loop_mode": 1, "playback_speed": 2, "playback_speed_type": 1,
              "length": 40, "volume": 0.5, "events": [[3, "scrStep"]],
              "messages": [{"frame": 5, "length": 0, "keys": [{"messages": ["hi", "there"]}]}],
              "tracks": [{"type": "GraphicTrack", "name": "body", "hidden": true,
                          "keyframes": [{"frame": 0, "length": 40, "keys": [{"index": 0}]}],
                          "tracks": [{"type": "RealTrack", "name": "rotation", "interpolation": 0,
                                      "keyframes": [{"frame": 0, "keys": [{"value": 90}]}]}]}]}]})",
        ".", g, error))
        << error;
    std::vector<uint8_t> file = kiln::BuildDataFile(g);
    ASSERT_TRUE(ReadSequences(file));
    CSequence* s = SequenceManager::GetSequence(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->name, "seqJson");
    EXPECT_EQ(s->loopMode, 1);
    EXPECT_EQ(s->playbackSpeedType, 1);
    EXPECT_EQ(s->length, 40);
    EXPECT_EQ(s->volume, 0.5f);
    EXPECT_EQ(s->content->eventFunctionNames.at(3), "scrStep");
    ASSERT_EQ(s->content->messageEventKeyframes.GetKeyframeCount(), 1);
    EXPECT_EQ(s->content->messageEventKeyframes.Get(0).FirstKey()->events,
              (std::vector<std::string>{"hi", "there"}));
    ASSERT_EQ(s->content->tracks.size(), 1u);
    const CSequenceBaseTrack& body = *s->content->tracks[0];
    EXPECT_EQ(body.type, eSTT_Graphic);
    // The JSON key for this is hidden.
    EXPECT_TRUE(body.invisible);
    ASSERT_EQ(body.tracks.size(), 1u);
    // The 0 is written in the JSON. The tracks of EveryKind read as 1 without asking, so this
    // shows that the key is used.
    EXPECT_EQ(body.tracks[0]->interpolation, 0);
    EXPECT_EQ(body.tracks[0]->Store<CParameterTrackKey>()->Get(0).FirstKey()->value, 90);

    // One track wrapped 33 times gives 34 levels of tracks. Each level adds an object and an array
    // to the JSON, so the text nests about twice as deep as the tracks.
    std::string deep = R"({"type": "GroupTrack"})";
    for (int i = 0; i < 33; ++i)
        deep = R"({"type": "GroupTrack", "tracks": [)" + deep + "]}";
    struct Case {
        std::string json;
        const char* error;
    } bad[] = {
        {R"({"sequences": [{"lenght": 4}]})", "unknown key in a sequence"},
        {R"({"sequences": [{"tracks": [{"keyframes": [{"keys": [{"value": "x"}]}]}]}]})",
         "expected a number"},
        {R"({"sequences": [{"events": [[3]]}]})", "each event is [event number, function name]"},
        {R"({"sequences": [{"tracks": [)" + deep + "]}]}", "deep"}, // the JSON reader stops first
    };
    // The error string is shared by the cases, but each expects different words, so a message left
    // from the case before cannot pass for the right one. The misspelt lenght shows that unknown
    // keys are errors and not skipped.
    for (const Case& c : bad) {
        kiln::GameDescription d;
        EXPECT_FALSE(kiln::ParseGameDescription(c.json, ".", d, error)) << c.json;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

} // namespace
} // namespace sequence_test
