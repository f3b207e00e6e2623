// A builder-made game whose room shows a sequence on an asset layer, run by the runner process:
// a graphic track changes its sprite's frame at frame 10 (image_index), a second one is tinted
// blue (blend_multiply), an instance track creates and moves an instance (position, read back by
// frame), a text track draws "Hi" and an audio track plays a sound. Pixels are read back at frame
// 20; the screen goes to build/screenshots/sequence_process.png to look at. A second game builds
// its sequence in script through the builtins and the struct properties, plays it on a layer it
// makes (a sprite track holding a particle track), and gets the sequence's message as a Broadcast
// Message event.
#include "kiln_test_paths.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <map>
#include <sstream>
#include "Platform/FileOps.h"
#include "audio/wave_image.h"
#include "builder/Builder_Graphics.h"
#include "draw/asm_calls.h"
#include "sequences/sequence_asm.h"
#include "sequences/sequence_support.h"
#include "support/write_png.h"

namespace sequence_test {
namespace {

using draw_test::Args;
using draw_test::Discard;
using draw_test::Pixel;

// Sprite 0: two 8 x 8 frames, white then green.
void AddBlockSprite(kiln::GameDescription& g) {
    // Pixels are four bytes in the order red, green, blue, alpha. Filling every byte with 255
    // gives opaque white in one go, while green starts all zero and the loop raises only bytes 1
    // and 3 of each pixel, which reads back from the screen as 0x00FF00.
    kiln::Image white{8, 8, std::vector<uint8_t>(8 * 8 * 4, 255)};
    kiln::Image green{8, 8, std::vector<uint8_t>(8 * 8 * 4, 0)};
    for (size_t i = 0; i < green.rgba.size(); i += 4)
        green.rgba[i + 1] = green.rgba[i + 3] = 255;
    // The page starts out zeroed and nothing else here fills it, so it must be encoded after both
    // AddPageEntry calls. The frames sit side by side, at x 0 and x 8 of a 16 pixel wide page.
    kiln::Image page{16, 8, std::vector<uint8_t>(16 * 8 * 4)};
    uint32_t a = kiln::AddPageEntry(g.graphics, 0, 0, 0, white, false, false, page);
    uint32_t b = kiln::AddPageEntry(g.graphics, 0, 8, 0, green, false, false, page);
    kiln::TexturePage texture;
    texture.width = 16;
    texture.height = 8;
    texture.data = kiln::EncodePNG(page);
    g.graphics.pages.push_back(texture);
    kiln::SpriteDesc s;
    s.name = "sBlock";
    s.width = s.height = 8;
    s.collisionKind = 0;
    s.frameCount = 2;
    // The order here fixes the frame numbers the tests rely on: image index 0 is white and 1 is
    // green.
    s.frameEntries = {a, b};
    g.sprites.push_back(s);
}

// Font 0: every glyph a solid white 6 x 12 box standing on the baseline, 12 pixels below the top.
kiln::FontDesc BoxFont() {
    kiln::FontDesc f;
    f.name = "fntBox";
    f.lineHeight = f.ascender = 12;
    f.sheetWidth = 8;
    f.sheetHeight = 12;
    f.sheet.assign(8 * 12, 0xFFFFFFFFu);
    // The 95 printable ASCII characters each get a glyph with no sheet position of its own, so
    // they share the one solid box. A test can then sample inside a letter's box without caring
    // about the letter's shape.
    for (uint16_t c = 32; c < 127; ++c) {
        kiln::FontGlyphDesc glyph;
        glyph.character = c;
        glyph.w = 6;
        glyph.h = 12;
        // The advance is 2 pixels more than the width, which leaves a gap between letters: in "Hi"
        // drawn at x 100 the H covers 100 to 105 and the i starts at 108.
        glyph.shift = 8;
        f.glyphs.push_back(glyph);
    }
    return f;
}

// Builds a position track with x in channel 0 and y in channel 1. A negative x1, the default,
// means there is no second key and the track stays put; an x1 of 0 still counts as an end point.
// The second key sits at frame 40, so going from x 10 to x 90 moves 2 pixels a frame.
kiln::SequenceTrackDesc Position(float x0, float y0, float x1 = -1, float y1 = -1) {
    std::vector<kiln::SequenceKeyframeDesc> keys = {Frame(0, 1, {Real(x0, 0), Real(y0, 1)})};
    if (x1 >= 0) keys.push_back(Frame(40, 1, {Real(x1, 0), Real(y1, 1)}));
    return Track("RealTrack", "position", keys);
}

// Lays the five tracks out so that their pixels don't overlap when sampled. A key built with
// Key(0) or Key(1) carries an asset index whose meaning depends on the track type: sprite 0 for
// the graphics, object 1 for the instance track, sound 0 for the audio track.
kiln::SequenceDesc ShowSequence() {
    kiln::SequenceDesc s;
    s.name = "seqShow";
    s.playbackSpeed = 1;
    s.playbackSpeedType = 1; // one frame per game frame
    s.length = 60;
    // Two keys of one frame each: the value 0 has to last through the gap from frame 1 to frame 9,
    // and 1 has to last after frame 10 ends. The test samples the block on both sides of the
    // change.
    kiln::SequenceTrackDesc frameIndex =
        Track("RealTrack", "image_index", {Frame(0, 1, {Real(0)}), Frame(10, 1, {Real(1)})});
    frameIndex.interpolation = 0;
    kiln::SequenceKeyDesc blue;
    blue.colour = 0xFFFF0000; // alpha, blue; no green or red
    kiln::SequenceKeyDesc text;
    text.text = "Hi";
    text.index = 0;
    kiln::SequenceKeyDesc sound = Key(0);
    sound.mode = 0; // looping
    s.tracks = {
        Track("GraphicTrack", "block", {Frame(0, 60, {Key(0)})}, {Position(20, 20), frameIndex}),
        Track("GraphicTrack", "tint", {Frame(0, 60, {Key(0)})},
              {Position(60, 20), Track("ColourTrack", "blend_multiply", {Frame(0, 60, {blue})})}),
        Track("InstanceTrack", "mover", {Frame(0, 60, {Key(1)})}, {Position(10, 80, 90, 80)}),
        Track("TextTrack", "label", {Frame(0, 60, {text})}, {Position(100, 20)}),
        Track("AudioTrack", "sound", {Frame(0, 60, {sound})}),
    };
    return s;
}

// Assembles the scripts for both objects. Arguments go on the stack last one first, so the value
// pushed last is the first argument, and in a printed format {0} is the value pushed just before
// the format string. The .code blocks are also numbered by their order here, and the event tables
// in the test refer to those numbers, so adding or moving a block means renumbering the events.
std::string Source() {
    std::string s = ".code kwl_Object_oPainter_Create_0\n" + Discard("application_surface_enable", {0}) +
                    Args({0}) + "    pop.v.v global.n\n    exit\n";
    // The step event raises global.n before the draw event looks at it, so the first frame drawn
    // has a count of 1, not 0.
    s += ".code kwl_Object_oPainter_Step_0\n    push.v global.n\n    push.i 1\n    add.i.v\n"
         "    pop.v.v global.n\n    exit\n";
    // Frame 5: the block's first frame; frame 20: every track, then the screen is saved.
    s +=
        ".code kwl_Object_oPainter_Draw_73\n    push.v global.n\n    push.i 5\n    set.i.v eq\n    bf late\n";
    s +=
        Pixel(24, 24) + "    push.s \"early {0}\"\n    conv.s.v\n    call show_debug_message 2\n    popz.v\n";
    // After printing at count 5 the script runs on into this second check, which fails there and
    // jumps to done. On other counts the first check jumps straight here.
    s += "late: push.v global.n\n    push.i 20\n    set.i.v eq\n    bf done\n";
    s += "    push.s \"sequence.png\"\n    conv.s.v\n    call screen_save 1\n    popz.v\n";
    s += Args({0}) + "    call audio_is_playing 1\n";
    // These are pushed in reverse of the order the test reads them: (24, 24) goes last and comes
    // back as v[0], while the audio result pushed before them becomes v[5]. Each point lies inside
    // what it samples; the moving instance, for one, is at x 10 + 2 x 20 = 50 at count 20 and
    // covers 50 to 57, so 53 hits it.
    s += Pixel(150, 110) + Pixel(53, 83) + Pixel(102, 26) + Pixel(64, 24) + Pixel(24, 24);
    s += draw_test::PrintPixelsAndEnd(6) + "done: exit\n";
    // Pushed backwards so that the line reads count, x, y, image index, visible,
    // drawn_by_sequence, which is the order the test scans.
    s += ".code kwl_Object_oMover_Draw_73\n    push.v self.drawn_by_sequence\n    push.v self.visible\n    "
         "push.v self.image_index\n    push.v self.y\n    push.v self.x\n    push.v global.n\n"
         "    push.s \"mover {0} {1} {2} {3} {4} {5}\"\n    conv.s.v\n    call show_debug_message 7\n    "
         "popz.v\n    exit\n";
    return s;
}

TEST(SequenceProcess, ARoomSequenceMovesDrawsTintsWritesAndSounds) {
    kiln::GameDescription game = product_test::BaseGame("SequenceShow");
    game.version = 17; // fonts carry their ascender
    game.width = 160;
    game.height = 120;
    game.lastInstanceId = 100010; // made instances take ids after the room's
    AddBlockSprite(game);
    game.fonts = {BoxFont()};
    // One channel of 16-bit samples at 44100 Hz, two bytes a sample. Only the high byte is
    // written, giving +8192 or -8192, and the sign flips every 100 bytes, or 50 samples, which
    // makes a 441 Hz square wave.
    std::vector<uint8_t> tone(44100 * 2 * 3); // 3 s: the first step seeks 1 s in
    for (size_t i = 0; i < tone.size(); i += 2)
        tone[i + 1] = (i / 100) % 2 ? 0x20 : 0xE0;
    kiln::SoundDesc sound;
    sound.name = "sndTone";
    sound.data = MakeWave(1, 16, 44100, tone);
    game.sounds = {sound};
    game.sequences = {ShowSequence()};

    kiln::WorldDescription world;
    kiln::ObjectDesc painter, mover;
    painter.name = "oPainter";
    // Each event is a type, a subtype and the index of its .code block in Source: create is 0,
    // step 1 and the painter's draw 2. The mover's draw block comes fourth and so gets index 3.
    painter.events = {{0, 0, 0}, {3, 0, 1}, {8, 73, 2}};
    mover.name = "oMover";
    mover.sprite = 0;
    mover.events = {{8, 73, 3}};
    world.objects = {painter, mover};
    kiln::RoomDesc room;
    room.name = "rShow";
    room.width = 160;
    room.height = 120;
    room.colour = 0;
    room.version = 2;
    // Only the painter is placed in the room. An oMover that prints anything must therefore have
    // been made by the instance track.
    room.instances = {{0, 0, 0, 100001}};
    kiln::LayerDesc instances;
    instances.name = "Instances";
    instances.id = 1;
    instances.instances = {100001};
    kiln::LayerDesc assets;
    assets.name = "Assets";
    assets.id = 2;
    assets.kind = kiln::LayerKind::Assets;
    assets.depth = 100;
    // The placed asset is left at its default position, and the expected pixels use the track
    // positions as room coordinates directly.
    kiln::PlacedAssetDesc placed;
    placed.name = "show";
    placed.asset = 0;
    assets.sequences = {placed};
    room.layers = {instances, assets};
    world.rooms = {room};

    const std::string file =
        startup_test::WriteFile("sequence_show.win", product_test::AssembledGame(Source(), game, world));
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // string literal. Pointing XDG_DATA_HOME at the new directory keeps the game's save files out
    // of the user's own data and makes the screenshot's path predictable.
    char dir[] = "/tmp/kiln_sequence_XXXXXX";
    const std::string data = mkdtemp(dir);
    const test_support::ProcessResult r =
        product_test::RunRunner(file, {}, {"KILNWORKS_TEST_FRAME_LIMIT=60", "XDG_DATA_HOME=" + data});
    unlink(file.c_str());
    EXPECT_EQ(r.code, 4) << r.out;

    // The mover follows the instance track's position: x = 10 + 2 x the head, y 80.
    std::istringstream lines(r.out);
    int movers = 0;
    for (std::string line; std::getline(lines, line);) {
        int n = 0;
        double x = 0, y = 0;
        int visible = 0, drawnBySequence = 0;
        double frame = 0;
        // Lines that don't match the whole pattern are skipped, as are those with a count below 1.
        // The image index is scanned only to reach the two flags after it.
        if (std::sscanf(line.c_str(), "mover %d %lf %lf %lf %d %d", &n, &x, &y, &frame, &visible,
                        &drawnBySequence) != 6 ||
            n < 1)
            continue;
        EXPECT_EQ(visible, 1) << line;
        EXPECT_EQ(drawnBySequence, 1) << line;
        // The head is on frame n when the count is n: the first line should give x 12 and the one
        // at count 20 should give x 50.
        EXPECT_DOUBLE_EQ(x, 10 + 2 * n) << line;
        EXPECT_DOUBLE_EQ(y, 80) << line;
        ++movers;
    }
    // The painter ends the run at count 20, so 19 lines allow for a last frame in which the mover
    // did not get to print. Without this lower bound the loop's checks would pass on a run that
    // printed no mover line at all.
    EXPECT_GE(movers, 19) << r.out;
    const size_t early = r.out.find("early ");
    ASSERT_NE(early, std::string::npos) << r.out;
    // The prefix "early " is 6 characters long, and stod stops at the end of the number, so the
    // rest of the output does no harm.
    EXPECT_EQ(std::stod(r.out.substr(early + 6)), 0xFFFFFF) << "frame 0 of the block is white";
    const std::vector<double> v = draw_test::PrintedPixels(r.out);
    ASSERT_EQ(v.size(), 6u) << r.out;
    EXPECT_EQ(v[0], 0x00FF00) << "the block shows its green frame from frame 10";
    EXPECT_EQ(v[1], 0xFF0000) << "the tinted block is blue";
    EXPECT_EQ(v[2], 0xFFFFFF) << "the text's first glyph";
    // Either frame of the block would pass here, as white and green both differ from the black
    // background.
    EXPECT_NE(v[3], 0) << "the moved instance draws at (50, 80)";
    EXPECT_EQ(v[4], 0) << "the room's background";
    EXPECT_EQ(v[5], 1) << "the audio track's sound plays\n" << r.out;
    const std::string shot = test_support::ScreenshotDir() + "/sequence_process.png";
    // The game's name is the folder under the data directory. The picture has to be moved out
    // before the whole directory is deleted, and a failed rename also shows that screen_save wrote
    // nothing there.
    EXPECT_EQ(std::rename((data + "/SequenceShow/sequence.png").c_str(), shot.c_str()), 0) << r.out;
    DeleteDirectoryTree(data.c_str());
}

// Builds everything at run time, keeping each struct in a global so that later lines can reach it.
// Made creates a track, keyframe or key of a given type and SetProp assigns one of its properties.
// The parts are joined from the inside out: key into keyframe, keyframe into track, track into
// sequence.
std::string ScriptSource() {
    std::string s = ".code kwl_Object_oPainter_Create_0\n" + Discard("application_surface_enable", {0}) +
                    Args({0}) + "    pop.v.v global.n\n";
    s += "    call sequence_create 0\n    pop.v.v global.seq\n";
    s += SetProp("seq", "length", Args({60})) + SetProp("seq", "playbackSpeed", Args({1})) +
         SetProp("seq", "playbackSpeedType", Args({1}));
    // A sprite track: sprite 0 from frame 0 for 60 frames.
    s += Made("sequence_track_new", 1, "trk") + Made("sequence_keyframe_new", 1, "kf") +
         Made("sequence_keyframedata_new", 1, "key");
    s += SetProp("key", "channel", Args({0})) + SetProp("key", "spriteIndex", Args({0}));
    s += SetProp("kf", "length", Args({60})) + SetProp("kf", "channels", OneOf("key"));
    s += SetProp("trk", "keyframes", OneOf("kf")) + SetProp("seq", "tracks", OneOf("trk"));
    // Under it a particle track: particle system asset 0 for 60 frames.
    s += Made("sequence_track_new", 18, "ptrk") + Made("sequence_keyframe_new", 18, "pkf") +
         Made("sequence_keyframedata_new", 18, "pkey");
    s += SetProp("pkey", "channel", Args({0})) + SetProp("pkey", "particleSystemIndex", Args({0}));
    // The particle track goes into the sprite track's own tracks, not the sequence's, so its
    // position is relative to the sprite track.
    s += SetProp("pkf", "length", Args({60})) + SetProp("pkf", "channels", OneOf("pkey"));
    s += SetProp("ptrk", "keyframes", OneOf("pkf")) + SetProp("trk", "tracks", OneOf("ptrk"));
    // A message at frame 5 (of length 0: a keyframe is met while the head is on it or at its end).
    s += Made("sequence_keyframe_new", 15, "mkf") + Made("sequence_keyframedata_new", 15, "mkey");
    s += "    push.s \"hello\"\n    conv.s.v\n    pop.v.v global.text\n";
    // The array starts with "hello" and gets "again" pushed behind it, which puts two messages on
    // a single key. The test checks both that each is delivered and that they keep this order.
    s += OneOf("text") +
         "    pop.v.v global.msgs\n    push.s \"again\"\n    conv.s.v\n    push.v global.msgs\n"
         "    call array_push 2\n    popz.v\n";
    s += SetProp("mkey", "channel", Args({0})) + SetProp("mkey", "events", "    push.v global.msgs\n");
    s += SetProp("mkf", "frame", Args({5})) + SetProp("mkf", "channels", OneOf("mkey"));
    s += SetProp("seq", "messageEventKeyframes", OneOf("mkf"));
    s += Args({-100}) + "    call layer_create 1\n    pop.v.v global.lay\n";
    // The sequence is passed as a struct here, where the other tests pass asset index 0. With the
    // element at (40, 30), the sprite covers 40 to 47 by 30 to 37, so the sample at (44, 34) falls
    // on it, and the particles at (20, 20) of the track come out at (60, 50).
    s += "    push.v global.seq\n" + Args({40, 30}) +
         "    push.v global.lay\n    call layer_sequence_create 4\n    pop.v.v global.el\n    exit\n";
    s += ".code kwl_Object_oPainter_Step_0\n    push.v global.n\n    push.i 1\n    add.i.v\n"
         "    pop.v.v global.n\n    exit\n";
    // The message is looked up first and the count pushed after it, so a line reads "broadcast",
    // count, message. The count shows in which frame the event ran.
    s += ".code kwl_Object_oPainter_Other_76\n    push.s \"message\"\n    conv.s.v\n    push.v "
         "builtin.event_data\n"
         "    call ds_map_find_value 2\n    push.v global.n\n    push.s \"broadcast {0} {1}\"\n    conv.s.v\n"
         "    call show_debug_message 3\n    popz.v\n    exit\n";
    s += ".code kwl_Object_oPainter_Draw_73\n    push.v global.n\n    push.i 20\n    set.i.v eq\n    bf "
         "done\n";
    // A struct is pushed, then -9, then a name read from stack: this reads the property from the
    // value just pushed, not from self or global. The head position goes on the stack first and so
    // is printed last, as v[5].
    s += "    push.v global.el\n    call layer_sequence_get_instance 1\n    push.i -9\n    push.v "
         "stack.headPosition\n";
    s += "    push.v global.trk\n    push.i -9\n    push.v stack.type\n";
    // Outside a message event event_data should no longer be the map, so converting it to a number
    // here should give -1.
    s += "    push.v builtin.event_data\n    call real 1\n" + Pixel(60, 50) + Pixel(10, 10) + Pixel(44, 34);
    s += draw_test::PrintPixelsAndEnd(6) + "done: exit\n";
    return s;
}

TEST(SequenceProcess, AScriptBuildsPlaysAndHearsASequence) {
    kiln::GameDescription game = product_test::BaseGame("SequenceScript");
    game.width = 80;
    game.height = 60;
    AddBlockSprite(game);
    kiln::ParticleEmitterDesc red; // a stream of still 16-pixel squares at (20, 20) of the track
    red.name = "red";
    red.mode = 0;
    red.number = 1;
    red.centreX = red.centreY = 20;
    red.particleShape = 2;
    // Colours hold red in the low byte, so 0xFF0000FF is opaque red and reads back as 0x0000FF.
    red.colour[0] = red.colour[1] = red.colour[2] = 0xFF0000FFu;
    for (int k = 2; k < 6; ++k)
        red.floats[k] = 0.25f;
    red.lifeMin = red.lifeMax = 50;
    game.particleEmitters = {red};
    kiln::ParticleSystemDesc system;
    system.name = "psRed";
    // An index into particleEmitters. The system itself lands at index 0, which is the
    // particleSystemIndex the script puts on its key.
    system.emitters = {0};
    game.particleSystems = {system};
    // The third numbers follow the order of the blocks in ScriptSource, where the message event
    // comes before the draw event: create 0, step 1, message 2, draw 3.
    const test_support::ProcessResult r =
        draw_test::RunPainterGame(game, ScriptSource(), {{0, 0, 0}, {3, 0, 1}, {7, 76, 2}, {8, 73, 3}}, 0, 0,
                                  {"KILNWORKS_TEST_FRAME_LIMIT=60"});
    EXPECT_EQ(r.code, 4) << r.out;
    const std::vector<double> v = draw_test::PrintedPixels(r.out);
    ASSERT_EQ(v.size(), 6u) << r.out;
    EXPECT_EQ(v[0], 0xFFFFFF) << "the script's sprite track draws the block at the element's place";
    EXPECT_EQ(v[1], 0xC0C0C0) << "the room around it";
    EXPECT_EQ(v[2], 0x0000FF)
        << "the particle track's system, stepped and drawn at (20, 20) of the sprite track";
    EXPECT_EQ(v[3], -1) << "event_data is given back after the messages";
    EXPECT_EQ(v[4], 1) << "the track's type read through its struct";
    // The element was made in the create event and is read at count 20, so its head should be near
    // 20; the looser bound leaves room for a frame or two of delay at the start.
    EXPECT_GE(v[5], 18) << "the instance's head, read through layer_sequence_get_instance";
    // One round per message, in their order, both in the frame that crossed frame 5.
    std::vector<std::string> rounds;
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);)
        if (l.rfind("broadcast ", 0) == 0) rounds.push_back(l);
    ASSERT_EQ(rounds.size(), 2u) << r.out;
    // The last space splits the message from the count, which works because neither message has a
    // space in it. The parts before it must then be equal, which proves that both rounds ran at
    // the same count.
    EXPECT_EQ(rounds[0].substr(rounds[0].rfind(' ')), " hello");
    EXPECT_EQ(rounds[1].substr(rounds[1].rfind(' ')), " again");
    EXPECT_EQ(rounds[0].substr(0, rounds[0].rfind(' ')), rounds[1].substr(0, rounds[1].rfind(' ')));
}

// Instance tracks of oMover (moved to (70, 50)) and of oOther; before the first step the script
// hands the oMover key an instance of its own (oHanded, id 100002) and swaps oOther for oThird.
std::string OverrideSource() {
    // Places the sequence and sets both overrides within the create event, so that the instance
    // tracks have made nothing yet when the overrides arrive. The results are read only at count
    // 10, after the tracks have had time to act.
    std::string s = ".code kwl_Object_oPainter_Create_0\n" + Args({0}) + "    pop.v.v global.n\n";
    s += Args({-100}) + "    call layer_create 1\n    pop.v.v global.lay\n";
    s += Args({40, 30, 0}) +
         "    push.v global.lay\n    call layer_sequence_create 4\n    pop.v.v global.el\n";
    s += "    push.v global.el\n    call layer_sequence_get_instance 1\n    pop.v.v global.inst\n";
    // The same call takes either an instance id or an object index as its replacement. Here object
    // 1 is given the existing instance 100002; the next call gives object 2 the object index 3, so
    // that a new instance of object 3 is made.
    s += Args({1, 100002}) +
         "    push.v global.inst\n    call sequence_instance_override_object 3\n    popz.v\n";
    s += Args({2, 3}) + "    push.v global.inst\n    call sequence_instance_override_object 3\n    popz.v\n";
    s += "    exit\n";
    s += ".code kwl_Object_oPainter_Step_0\n    push.v global.n\n    push.i 1\n    add.i.v\n"
         "    pop.v.v global.n\n    push.v global.n\n    push.i 10\n    set.i.v eq\n    bf done\n";
    // Reads x from the instance with id 100002. It is pushed before the counts, so it is printed
    // last, and the loop runs from object 4 down to 1 so that the counts read in rising order.
    s += Args({100002}) + "    push.i -9\n    push.v stack.x\n";
    for (int object : {4, 3, 2, 1})
        s += Args({static_cast<double>(object)}) + "    call instance_number 1\n";
    s += draw_test::PrintAndEnd("counts {0} {1} {2} {3} {4}", 5) + "done: exit\n";
    return s;
}

TEST(SequenceProcess, OverridingAnInstanceTracksObjectHandsInOrSwapsItsInstance) {
    kiln::GameDescription game = product_test::BaseGame("SequenceOverride");
    game.width = game.height = 64;
    game.lastInstanceId = 100010;
    kiln::SequenceDesc seq;
    seq.name = "seqActors";
    seq.playbackSpeed = 1;
    seq.playbackSpeedType = 1;
    seq.length = 60;
    seq.tracks = {Track("InstanceTrack", "mover", {Frame(0, 60, {Key(1)})}, {Position(70, 50)}),
                  Track("InstanceTrack", "other", {Frame(0, 60, {Key(2)})})};
    game.sequences = {seq};
    kiln::WorldDescription world;
    world.objects.resize(5);
    // The position in this list is the object index used by the track keys, the room's instances
    // and the script, so the names must stay in this order.
    const char* names[] = {"oPainter", "oMover", "oOther", "oThird", "oHanded"};
    for (int i = 0; i < 5; ++i)
        world.objects[i].name = names[i];
    world.objects[0].events = {{0, 0, 0}, {3, 0, 1}};
    kiln::RoomDesc room;
    room.name = "rActors";
    room.width = room.height = 64;
    room.version = 2;
    // An entry is x, y, object index and id. The handed-in instance starts at (5, 5), well away
    // from the place the track gives it, so an x of 110 can't be left over from the room.
    room.instances = {{0, 0, 0, 100001}, {5, 5, 4, 100002}};
    kiln::LayerDesc instances;
    instances.name = "Instances";
    instances.id = 1;
    instances.instances = {100001, 100002};
    room.layers = {instances};
    world.rooms = {room};
    const std::string file = startup_test::WriteFile(
        "sequence_override.win", product_test::AssembledGame(OverrideSource(), game, world));
    const test_support::ProcessResult r =
        product_test::RunRunner(file, {}, {"KILNWORKS_TEST_FRAME_LIMIT=60"});
    unlink(file.c_str());
    EXPECT_EQ(r.code, 4) << r.out;
    const size_t at = r.out.find("counts ");
    ASSERT_NE(at, std::string::npos) << r.out;
    double movers = -1, others = -1, thirds = -1, handed = -1, x = 0;
    ASSERT_EQ(
        std::sscanf(r.out.c_str() + at, "counts %lf %lf %lf %lf %lf", &movers, &others, &thirds, &handed, &x),
        5)
        << r.out;
    EXPECT_EQ(movers, 0) << "the handed-in instance stands for the oMover key";
    EXPECT_EQ(others, 0) << "oOther was swapped out before anything was made";
    EXPECT_EQ(thirds, 1) << "oThird made in its place at the first step";
    // Still just the one from the room: handing it in neither destroyed nor copied it.
    EXPECT_EQ(handed, 1);
    EXPECT_EQ(x, 40 + 70) << "the handed-in instance follows the track";
}

// An audio track whose sound plays through its own bus: an "audioEffect_gain" sub-track puts a gain
// effect in the bus's top slot and sets its gain to 0.25, an "audioEffect_bus" sub-track sets the
// bus's gain to 0.5. The script reaches the bus through the track node's emitter.
std::string AudioEffectSource() {
    // Emits code that reads one property of a struct held in a global and leaves the value on the
    // stack.
    auto prop = [](const std::string& from, const std::string& name) {
        return "    push.v global." + from + "\n    push.i -9\n    push.v stack." + name + "\n";
    };
    // Emits an array_get call. The index is pushed first, as the array is the call's first
    // argument.
    auto item = [](const std::string& array, int index) {
        return Args({static_cast<double>(index)}) + "    push.v global." + array + "\n    call array_get 2\n";
    };
    std::string s = ".code kwl_Object_oPainter_Create_0\n" + Args({0}) + "    pop.v.v global.n\n";
    s += Args({-100}) + "    call layer_create 1\n    pop.v.v global.lay\n";
    s += Args({10, 10, 0}) +
         "    push.v global.lay\n    call layer_sequence_create 4\n    pop.v.v global.el\n";
    s += "    exit\n.code kwl_Object_oPainter_Step_0\n    push.v global.n\n    push.i 1\n    add.i.v\n"
         "    pop.v.v global.n\n    push.v global.n\n    push.i 10\n    set.i.v eq\n    bf done\n";
    // From here the script walks from the layer element to its sequence instance, on to the first
    // active track's node, then to the node's emitter and that emitter's bus. Each step is stored
    // in a global because the next one reads from it.
    s += "    push.v global.el\n    call layer_sequence_get_instance 1\n    pop.v.v global.inst\n";
    s += prop("inst", "activeTracks") + "    pop.v.v global.tracks\n";
    s += item("tracks", 0) + "    pop.v.v global.node\n";
    s += prop("node", "emitterIndex") + "    call audio_emitter_get_bus 1\n    pop.v.v global.bus\n";
    s += prop("bus", "effects") + "    pop.v.v global.fx\n";
    s += item("fx", 7) + "    pop.v.v global.top\n";
    // Four results stay on the stack, in reverse of the printed order: bus gain, effect gain,
    // whether slot 6 is undefined, and whether the sound plays.
    s += prop("node", "soundIndex") + "    call audio_is_playing 1\n";
    s += item("fx", 6) + "    call is_undefined 1\n";
    s += prop("top", "gain") + prop("bus", "gain");
    s += draw_test::PrintAndEnd("bus {0} {1} {2} {3}", 4) + "done: exit\n";
    return s;
}

TEST(SequenceProcess, AudioEffectTracksPutTheirEffectsOnTheTracksBus) {
    kiln::GameDescription game = product_test::BaseGame("SequenceAudioEffects");
    game.width = game.height = 32;
    // Two seconds of 16-bit mono sound, with the same square wave as in the first test.
    std::vector<uint8_t> tone(44100 * 2 * 2);
    for (size_t i = 0; i < tone.size(); i += 2)
        tone[i + 1] = (i / 100) % 2 ? 0x20 : 0xE0;
    kiln::SoundDesc sound;
    sound.name = "sndTone";
    sound.data = MakeWave(1, 16, 44100, tone);
    game.sounds = {sound};
    kiln::SequenceDesc seq;
    seq.name = "seqSound";
    seq.playbackSpeed = 1;
    seq.playbackSpeedType = 1;
    seq.length = 60;
    kiln::SequenceKeyDesc key = Key(0);
    key.mode = 0;
    // Both effect tracks are children of the audio track, so they act on that track's bus. The
    // value that comes back as the gain is the one in channel 1, while channel 0 holds 0 in both.
    seq.tracks = {
        Track("AudioTrack", "music", {Frame(0, 60, {key})},
              {Track("AudioEffectTrack", "audioEffect_gain", {Frame(0, 60, {Real(0, 0), Real(0.25f, 1)})}),
               Track("AudioEffectTrack", "audioEffect_bus", {Frame(0, 60, {Real(0, 0), Real(0.5f, 1)})})})};
    game.sequences = {seq};
    const test_support::ProcessResult r = draw_test::RunPainterGame(
        game, AudioEffectSource(), {{0, 0, 0}, {3, 0, 1}}, 0, 0, {"KILNWORKS_TEST_FRAME_LIMIT=60"});
    EXPECT_EQ(r.code, 4) << r.out;
    const size_t at = r.out.find("bus ");
    ASSERT_NE(at, std::string::npos) << r.out;
    double busGain = 0, effectGain = 0, emptyBelow = 0, playing = 0;
    ASSERT_EQ(
        std::sscanf(r.out.c_str() + at, "bus %lf %lf %lf %lf", &busGain, &effectGain, &emptyBelow, &playing),
        4)
        << r.out.substr(at, 80);
    // 0.5 and 0.25 are exact in binary floating point, so they can go through a float key and
    // still be compared as doubles.
    EXPECT_DOUBLE_EQ(busGain, 0.5) << "the bus track's gain";
    EXPECT_DOUBLE_EQ(effectGain, 0.25) << "the gain effect in slot 7";
    EXPECT_EQ(emptyBelow, 1) << "the slots below it stay empty";
    EXPECT_EQ(playing, 1) << "the node's sound plays";
}

// Two clip masks on the application surface (which has a stencil buffer): white blocks at (20, 20)
// and at (8, 8) let through a green and a white block scaled to cover the whole room, each only
// where its own mask drew. A mask that left the stencil raised would let the later subject show in
// the earlier mask's place too. Masks write no colour.
TEST(SequenceProcess, AClipMaskShowsItsSubjectOnlyWhereTheMaskDrew) {
    kiln::GameDescription game = product_test::BaseGame("SequenceClip");
    game.width = game.height = 48;
    AddBlockSprite(game);
    kiln::SequenceDesc seq;
    seq.name = "seqClip";
    seq.playbackSpeed = 1;
    seq.playbackSpeedType = 1;
    seq.length = 60;
    // A scale of 6 turns the 8 pixel block into 48 pixels, the full size of the room. Without the
    // clip the subject would cover each sampled point, so room colour showing anywhere proves that
    // the mask works.
    auto cover = [](const char* name, float frame) {
        return Track("GraphicTrack", name, {Frame(0, 60, {Key(0)})},
                     {Track("RealTrack", "scale", {Frame(0, 60, {Real(6, 0), Real(6, 1)})}),
                      Track("RealTrack", "image_index", {Frame(0, 60, {Real(frame)})})});
    };
    // Neither the clip track nor its mask and subject groups have keys of their own; the drawing
    // comes from the tracks nested in them. The mask is one 8 x 8 block with its top left corner
    // at (at, at).
    auto clip = [](float at, kiln::SequenceTrackDesc subject) {
        return Track(
            "ClipMaskTrack", "clip", {},
            {Track("ClipMask_Mask", "mask", {},
                   {Track("GraphicTrack", "maskBlock", {Frame(0, 60, {Key(0)})}, {Position(at, at)})}),
             Track("ClipMask_Subject", "subject", {}, {subject})});
    };
    // The masks cover 20 to 27 and 8 to 15 on both axes and don't overlap. Green is in the first
    // clip and white in the second, so white leaking into the first mask's place would show at
    // (22, 22).
    seq.tracks = {clip(20, cover("green", 1)), clip(8, cover("white", 0))};
    game.sequences = {seq};
    std::string s = ".code kwl_Object_oPainter_Create_0\n" + Args({0}) + "    pop.v.v global.n\n";
    // This script leaves the application surface on, unlike the first two tests, because the clip
    // needs its stencil buffer.
    s += Args({100}) + "    call layer_create 1\n    pop.v.v global.lay\n";
    s += Args({0, 0, 0}) + "    push.v global.lay\n    call layer_sequence_create 4\n    popz.v\n    exit\n";
    s += ".code kwl_Object_oPainter_Step_0\n    push.v global.n\n    push.i 1\n    add.i.v\n"
         "    pop.v.v global.n\n    exit\n";
    s +=
        ".code kwl_Object_oPainter_Draw_73\n    push.v global.n\n    push.i 5\n    set.i.v eq\n    bf done\n";
    // Read back in reverse: (22, 22) is in the green mask, (12, 12) in the white one, and (30, 30)
    // and (2, 2) lie beyond the masks on either side.
    s += Pixel(2, 2) + Pixel(30, 30) + Pixel(12, 12) + Pixel(22, 22);
    s += draw_test::PrintPixelsAndEnd(4) + "done: exit\n";
    const test_support::ProcessResult r = draw_test::RunPainterGame(
        game, s, {{0, 0, 0}, {3, 0, 1}, {8, 73, 2}}, 0, 0, {"KILNWORKS_TEST_FRAME_LIMIT=60"});
    EXPECT_EQ(r.code, 4) << r.out;
    const std::vector<double> v = draw_test::PrintedPixels(r.out);
    ASSERT_EQ(v.size(), 4u) << r.out;
    EXPECT_EQ(v[0], 0x00FF00) << "the green subject inside its mask";
    EXPECT_EQ(v[1], 0xFFFFFF) << "the white subject inside its mask";
    EXPECT_EQ(v[2], 0xC0C0C0) << "outside both masks";
    EXPECT_EQ(v[3], 0xC0C0C0) << "outside both masks";
}

// A wrapped text in a 14 x 12 frame at (8, 8): "Hi Hi Hi" makes three lines, so the block overflows
// the frame and is clipped to its first line. Its glow start and shadow offset turn glow and drop
// shadow on; an outline distance of 0 leaves the outline off.
TEST(SequenceProcess, TextTracksClipToTheirFrameAndTurnTheirEffectsOn) {
    kiln::GameDescription game = product_test::BaseGame("SequenceText");
    game.version = 17;
    game.width = game.height = 48;
    game.fonts = {BoxFont()};
    kiln::SequenceDesc seq;
    seq.name = "seqText";
    seq.playbackSpeed = 1;
    seq.playbackSpeedType = 1;
    seq.length = 60;
    kiln::SequenceKeyDesc text;
    text.text = "Hi Hi Hi";
    text.index = 0;
    // Letters advance 8 pixels, so "Hi Hi" needs far more than the frame's 14 and each "Hi" has to
    // go on its own line.
    text.wrap = 1;
    // Fills two channels each time. For a property with a single value the second is just 0.
    auto real = [](const char* name, float a, float b = 0) {
        return Track("RealTrack", name, {Frame(0, 60, {Real(a, 0), Real(b, 1)})});
    };
    // The shadow offset is 0 across and 3 down, so one axis other than zero has to be enough to
    // turn the shadow on.
    seq.tracks = {Track("TextTrack", "label", {Frame(0, 60, {text})},
                        {Position(8, 8), real("frameSize", 14, 12), real("texteffect_glowStart", 2),
                         real("texteffect_outlineDist", 0), real("textEffect_shadowOffset", 0, 3)})};
    game.sequences = {seq};
    auto prop = [](const std::string& from, const std::string& name) {
        return "    push.v global." + from + "\n    push.i -9\n    push.v stack." + name + "\n";
    };
    std::string s = ".code kwl_Object_oPainter_Create_0\n" + Args({0}) + "    pop.v.v global.n\n";
    s += Args({100}) + "    call layer_create 1\n    pop.v.v global.lay\n";
    s += Args({0, 0, 0}) +
         "    push.v global.lay\n    call layer_sequence_create 4\n    pop.v.v global.el\n    exit\n";
    s += ".code kwl_Object_oPainter_Step_0\n    push.v global.n\n    push.i 1\n    add.i.v\n"
         "    pop.v.v global.n\n    exit\n";
    s +=
        ".code kwl_Object_oPainter_Draw_73\n    push.v global.n\n    push.i 5\n    set.i.v eq\n    bf done\n";
    s += "    push.v global.el\n    call layer_sequence_get_instance 1\n    pop.v.v global.inst\n";
    s += prop("inst", "activeTracks") + "    pop.v.v global.tracks\n";
    s += Args({0}) + "    push.v global.tracks\n    call array_get 2\n    pop.v.v global.node\n";
    // These flags are set by the effect tracks and not by the script, which only reads them.
    // Pushed last, effectsEnabled is the first of the four to be printed.
    s += prop("node", "dropShadowEnabled") + prop("node", "outlineEnabled") + prop("node", "glowEnabled") +
         prop("node", "effectsEnabled");
    // The frame runs from y 8 to y 19. (10, 10) is inside the first letter, which covers x 8 to
    // 13, while (10, 30) is below the frame, where the wrapped text would go on if it were not
    // clipped.
    s += Pixel(10, 30) + Pixel(10, 10);
    s += draw_test::PrintPixelsAndEnd(6) + "done: exit\n";
    const test_support::ProcessResult r = draw_test::RunPainterGame(
        game, s, {{0, 0, 0}, {3, 0, 1}, {8, 73, 2}}, 0, 0, {"KILNWORKS_TEST_FRAME_LIMIT=60"});
    EXPECT_EQ(r.code, 4) << r.out;
    const std::vector<double> v = draw_test::PrintedPixels(r.out);
    ASSERT_EQ(v.size(), 6u) << r.out;
    EXPECT_EQ(v[0], 0xFFFFFF) << "the first line inside the frame";
    EXPECT_EQ(v[1], 0xC0C0C0) << "the third line is clipped away";
    EXPECT_EQ(v[2], 1) << "effects on";
    EXPECT_EQ(v[3], 1) << "glow on";
    EXPECT_EQ(v[4], 0) << "outline off at distance 0";
    EXPECT_EQ(v[5], 1) << "drop shadow on";
}

// A sprite whose frames follow its own sequence: two keys showing frame 1 then frame 0, one game
// frame each, looping, with a message at frame 1 and its origin at (3, 2). The instance's image index
// follows the keys (not the sprite's own 15 frames a second), Animation End comes with each loop,
// the message arrives as a "sprite event" from the instance, and the sprite reports the sequence's
// speed and origin.
TEST(SequenceProcess, ASpritesOwnSequenceDrivesItsFramesMessagesAndSpeed) {
    kiln::GameDescription game = product_test::BaseGame("SpriteSequence");
    game.width = game.height = 32;
    AddBlockSprite(game);
    auto own = std::make_shared<kiln::SequenceDesc>();
    own->name = "sBlockFrames";
    own->playbackSpeed = 1;
    own->playbackSpeedType = 1;
    own->loopMode = 1;
    own->length = 2;
    own->xorigin = 3;
    own->yorigin = 2;
    // The keys show the frames in swapped order, 1 and then 0, so plain frame counting from 0
    // could not be mistaken for the sequence at work.
    own->tracks = {Track("SpriteFramesTrack", "frames", {Frame(0, 1, {Key(1)}), Frame(1, 1, {Key(0)})})};
    kiln::SequenceKeyDesc tick;
    tick.messages = {"tick"};
    own->messages = {Frame(1, 1, {tick})};
    game.sprites[0].layout = 2;
    game.sprites[0].sequence = own;
    std::string s = ".code kwl_Object_oBlinker_Create_0\n" + Args({0}) + "    pop.v.v global.n\n    exit\n";
    s += ".code kwl_Object_oBlinker_Step_0\n    push.v global.n\n    push.i 1\n    add.i.v\n    pop.v.v "
         "global.n\n";
    s += "    push.v self.image_index\n    push.v global.n\n    push.s \"anim {0} {1}\"\n    conv.s.v\n"
         "    call show_debug_message 3\n    popz.v\n";
    s += "    push.v global.n\n    push.i 6\n    set.i.v eq\n    bf done\n";
    // Printed as speed, speed type, x origin, y origin. The origins 3 and 2 differ from each
    // other, so a swapped pair would show up.
    s += Args({0}) + "    call sprite_get_yoffset 1\n" + Args({0}) + "    call sprite_get_xoffset 1\n" +
         Args({0}) + "    call sprite_get_speed_type 1\n" + Args({0}) + "    call sprite_get_speed 1\n";
    s += draw_test::PrintAndEnd("sprite {0} {1} {2} {3}", 4) + "done: exit\n";
    s += ".code kwl_Object_oBlinker_Other_7\n    push.v global.n\n    push.s \"end {0}\"\n    conv.s.v\n"
         "    call show_debug_message 2\n    popz.v\n    exit\n";
    s += ".code kwl_Object_oBlinker_Other_76\n";
    // Pushes three lookups from the event's map. The last key comes out first, so the line reads
    // event type, message, element id.
    for (const char* key : {"element_id", "message", "event_type"})
        s += std::string("    push.s \"") + key +
             "\"\n    conv.s.v\n    push.v builtin.event_data\n"
             "    call ds_map_find_value 2\n";
    s += "    push.s \"heard {0} {1} {2}\"\n    conv.s.v\n    call show_debug_message 4\n    popz.v\n    "
         "exit\n";
    // Block 2 is Animation End and block 3 the message event, in the order the script defines
    // them. The instance's id, 100001, is what the message should later report as its element_id.
    kiln::WorldDescription world = product_test::OneObjectWorld(
        "oBlinker", {{0, 0, 0}, {3, 0, 1}, {7, 7, 2}, {7, 76, 3}}, {{8, 8, 0, 100001}});
    world.objects[0].sprite = 0;
    world.rooms[0].width = world.rooms[0].height = 32;
    const std::string file =
        startup_test::WriteFile("sprite_sequence.win", product_test::AssembledGame(s, game, world));
    const test_support::ProcessResult r =
        product_test::RunRunner(file, {}, {"KILNWORKS_TEST_FRAME_LIMIT=60"});
    unlink(file.c_str());
    EXPECT_EQ(r.code, 4) << r.out;
    std::vector<double> frames;
    int ends = 0;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        int n = 0;
        double index = 0;
        if (std::sscanf(line.c_str(), "anim %d %lf", &n, &index) == 2) frames.push_back(index);
        if (line.rfind("end ", 0) == 0) ++ends;
    }
    // The head alternates between its two frames: at count 1 it is on frame 1, whose key shows
    // image 0, and at count 2 it has wrapped to frame 0, which shows image 1. The list must match
    // exactly, so it also checks that the run ended at count 6.
    EXPECT_EQ(frames, (std::vector<double>{0, 1, 0, 1, 0, 1})) << r.out;
    EXPECT_EQ(ends, 3) << "one Animation End a loop, in frames 2, 4 and 6: " << r.out;
    // Including the newline in the search keeps a longer id that merely starts with 100001 from
    // matching.
    EXPECT_NE(r.out.find("heard sprite event tick 100001\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("sprite 1 1 3 2\n"), std::string::npos) << "speed, type and origin: " << r.out;
}

} // namespace
} // namespace sequence_test
