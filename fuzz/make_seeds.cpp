// Writes seeds for the fuzz targets into <folder>/<target>/: builder-made data files for fuzz_load,
// the text the data structures write for fuzz_ds_read, saved values for fuzz_value_read and
// RIFF/WAVE images for fuzz_wav, and for fuzz_vm data files of assembled programs (each behind a 0
// byte) and instruction streams (behind a 1 byte), and for fuzz_sound data files with sounds and an
// audio-group file; the rooms game for fuzz_rooms and a saved game of it for fuzz_save.
#include "audio/wave_image.h"
#include "Files/Room/Room_GameSave.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Serialise.h"
#include "Files/Code/Code_Value.h"
#include "Files/Support/DS_Grid.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Priority.h"
#include "Files/Support/DS_Queue.h"
#include "Files/Support/DS_Stack.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "builder/Builder_Assembler.h"
#include "builder/Builder_Timelines.h"
#include "builder/GameData.h"
#include "rooms_game.h"
#include "vm/vm_programs.h"
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A file that can't be opened is skipped without a message, so the folder must exist beforehand.
// An existing file is replaced whole, which lets the tool run again over its own output.
void Write(const std::string& path, const void* bytes, size_t n) {
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(bytes, 1, n, f);
        fclose(f);
    }
}
void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    Write(path, bytes.data(), bytes.size());
}

// Programs that reach most of the interpreter: calls and recursion, locals and loops, with-loops,
// try and catch, array chains, keyed access, function values, conversions and string operators.
const std::string kPrograms[] = {
    std::string(R"(.code main
    push.i 12
    conv.i.v
    call fib 1
    ret.v
)") + vm_programs::kFib,
    R"(.code main
    push.i 0
    conv.i.v
    pop.v.v local.s
    push.i 0
    conv.i.v
    pop.v.v local.i
top: push.l s
    push.l i
    add.v.v
    pop.v.v local.s
    push.l i
    push.i 1
    add.i.v
    pop.v.v local.i
    push.l i
    push.i 100
    set.i.v lt
    bt top
    push.l i
    conv.v.i
    push.v local.a[]
    push.i 2
    push.i 3
    pushac
    push.i 4
    popaf
    push.l a
    ret.v
)",
    R"(.code main
    call @@NewKWLObject@@ 0
    pop.v.v local.s
    push.l s
    pushenv struct end
    push.i 5
    conv.i.v
    pop.v.v self.x
end: popenv top
    push.l s
    push.s "x"
    conv.s.v
    push.v keyed.x
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call @@try_hook@@ 2
    popz.v
    call @@throw@@ 1
    popz.v
    exit
catch: pop.v.v local.e
    call @@try_unhook@@ 0
    popz.v
    call @@finish_catch@@ 0
    popz.v
    push.l e
    ret.v
top: b end
)",
    R"(.code main
    push.i 3
    push.s "ab"
    mul.s.i
    conv.s.v
    push.d 1e300
    conv.d.i
    conv.i.v
    add.v.v 1
    push.d nan
    conv.d.l
    conv.l.v
    push.i 1
    conv.i.v
    push.i -1
    conv.i.v
    push.i 0
    conv.i.v
    call.v 1
    popz.v
    push.s "1"
    conv.s.v
    push.s "2"
    conv.s.v
    set.v.v 7
    conv.b.v
    ret.v
)",
};

// Turns each program text into a complete data file and adds plain byte streams. The number n goes
// up only when a program assembles, so the file names stay consecutive even if one text is
// rejected.
void WriteVmSeeds(const std::string& dir) {
    int n = 0;
    for (const std::string& text : kPrograms) {
        kiln::AsmProgram program;
        std::string error;
        // A text that does not assemble is reported and left out. The loop goes on with the rest,
        // and the exit code does not show it.
        if (!kiln::Assemble(text, program, error)) {
            fprintf(stderr, "fuzz_seeds: %s\n", error.c_str());
            continue;
        }
        kiln::GameDescription game;
        game.name = "VmSeed";
        // The assembled code has to be in the game description before the file is built. The
        // string uses returned here are passed on to the build, which takes them as a separate
        // argument.
        std::vector<kiln::AsmSymbolUse> strings = kiln::AddAssembledCode(program, game);
        std::vector<uint8_t> file = kiln::BuildAssembledDataFile(game, strings);
        // The selector goes in front after the build, so the data file itself is unchanged and
        // simply starts at byte 1 of the seed.
        file.insert(file.begin(), 0);
        Write(dir + "/program" + std::to_string(n++) + ".bin", file);
    }
    // Instruction streams: a few byte patterns that walk different regions of the table.
    for (uint8_t start = 0; start < 48; start += 8) {
        // A vector of one element with the value 1, not a vector of size 1; the 64 pattern bytes
        // follow it, so each stream seed is 65 bytes long.
        std::vector<uint8_t> stream = {1};
        // The cast wraps at 256: with start 8 the bytes run 8, 15, 22 and so on, and i = 36 gives
        // 260, stored as 4. As 7 is odd, no value repeats within the 64 bytes.
        for (int i = 0; i < 64; ++i)
            stream.push_back(static_cast<uint8_t>(start + i * 7));
        Write(dir + "/stream" + std::to_string(start) + ".bin", stream);
    }
}

// One description is written, extended and then cut down, so the order of the steps decides what
// each file holds. A field set early stays in every later file built from g unless it is cleared.
void LoaderSeeds(const std::string& dir) {
    kiln::GameDescription g;
    g.name = "Seed";
    g.roomOrder = {0, 1, 2};
    g.code.push_back({"kwl_Script_a", {0x11000000, 0, 0x22000000, 0, 0x3300FFF5, 0}, 1, 2});
    g.code.push_back({"kwl_Script_b", {0x44000000, 0}, 0, 0});
    // Read as code unit and word index, the uses {0, 0}, {0, 4} and {1, 0} here and {0, 2} of the
    // variable below land on the four non-zero words of the two units, each of which has a zero
    // word after it. Changing the code words means moving these pairs too.
    g.functions.push_back({"parameter_count", {{0, 0}, {0, 4}, {1, 0}}});
    g.variables.push_back({"v", -1, -6, {{0, 2}}});
    g.globalVariables = 1;
    g.globalScripts = {1};
    g.gameEndScripts = {0};
    g.features = {"f"};
    g.chunks.push_back({"SPRT", {1, 0, 0, 0, 0, 0, 0, 0}});
    g.options.write = true;
    g.options.constants = {{"@@SleepMargin", "4"}, {"k", "v"}};
    Write(dir + "/bytecode15.win", kiln::BuildDataFile(g));
    // Objects, a room and timelines whose moments run code: the code units are owned by the moments.
    kiln::WorldDescription world;
    kiln::ObjectDesc o;
    o.name = "oSeed";
    o.events = {{0, 0, 0}, {3, 0, 1}};
    kiln::RoomDesc room;
    room.name = "rSeed";
    room.instances = {{8, 8, 0, 100001}};
    world.objects = {o};
    world.rooms = {room};
    // The first timeline refers to code units 0 and 1 and ends with a moment whose index, -1, is
    // neither of them. The second has a single moment marked as having no events.
    std::vector<kiln::TimelineDesc> timelines = {{"tlA", {{0, 0}, {5, 1}, {9, -1}}},
                                                 {"tlB", {{2, kiln::MomentDesc::kNoEvents}}}};
    Write(dir + "/timelines.win", kiln::BuildDataFile(g, world, timelines));
    // The version changes only after both earlier files are written. The function uses are
    // dropped, while the code, the variable and the options stay as they were.
    g.version = 14;
    g.functions.clear();
    Write(dir + "/bytecode14.win", kiln::BuildDataFile(g));
    // A fresh description with nothing set, not g, so that none of the content above gets into
    // this file.
    kiln::GameDescription plain;
    Write(dir + "/header_only.win", kiln::BuildDataFile(plain));
}

// The braces clear the whole value first, so no field is left undefined beside the kind and the
// number.
RValue Number(double d) {
    RValue v{};
    v.kind = KIND_NUMBER;
    v.val = d;
    return v;
}

// The text a structure writes, behind the selector byte the fuzz target reads.
template <typename T> void Text(const std::string& path, uint8_t selector, const T& ds) {
    // The structure hands back an allocated string that this function must release. It is copied
    // into bytes first, since the pointer is dead after MemFree.
    char* text = ds.WriteToString();
    std::string bytes(1, static_cast<char>(selector));
    // A null result counts as no text, and the seed is then the selector byte alone.
    bytes += text ? text : "";
    MemFree(text);
    Write(path, bytes.data(), bytes.size());
}

// Builds one small instance of each structure and writes it through Text. The selectors 0 to 5 are
// the first byte the target sees, so they must keep matching the order it expects.
void DataStructureSeeds(const std::string& dir) {
    RValue s{};
    SetStringValue(&s, "text");
    RValue n = Number(2.5), m = Number(-7);
    CDS_List l;
    l.Add(&n);
    l.Add(&s);
    Text(dir + "/list", 0, l);
    CDS_Map map;
    // The string and numbers are crossed between the two entries, so that a string appears in the
    // first position of one and in the second position of the other.
    map.Add(&s, &n);
    map.Add(&m, &s);
    Text(dir + "/map", 1, map);
    CDS_Grid grid(2, 3);
    // Sets only the last cell of the 2 by 3 grid, column 1 and row 2, counted from 0. The other
    // five keep what the constructor gave them.
    grid.ApplyOpAt(DS_GRID_SET, 1, 2, &s);
    Text(dir + "/grid", 2, grid);
    CDS_Queue q;
    q.Enqueue(&n);
    Text(dir + "/queue", 3, q);
    CDS_Stack st;
    st.Push(&s);
    Text(dir + "/stack", 4, st);
    CDS_Priority p;
    p.Add(&s, &n);
    Text(dir + "/priority", 5, p);
    // The string is released only after the last Text call that writes it.
    FreeValue(&s);
}

// Saves the same three values, a real, a string and a 32-bit integer, under three buffer
// alignments, so that the seeds differ in the layout of the bytes and not in their content.
void ValueSeeds(const std::string& dir) {
    RValue s{};
    SetStringValue(&s, "saved");
    RValue i{};
    i.kind = KIND_INT32;
    i.v32 = 9;
    RValue values[] = {Number(1.5), s, i};
    for (int alignment : {1, 4, 8}) {
        // A new buffer for each alignment, so every seed starts at position 0 and holds nothing of
        // the one before.
        IBuffer b(0, BUFFER_GROW, alignment);
        for (const RValue& v : values)
            WriteValueToBuffer(&v, &b);
        // The selector is the power of two of the alignment: 1 gives 0, 4 gives 2 and 8 gives 3.
        // The value 1 would stand for an alignment of 2, which has no seed here.
        std::vector<uint8_t> bytes{static_cast<uint8_t>(alignment == 1 ? 0 : alignment == 4 ? 2 : 3)};
        // Copies up to the used size and not the allocated one, as a growing buffer may hold spare
        // bytes beyond its content.
        bytes.insert(bytes.end(), b.m_data, b.m_data + b.m_usedSize);
        Write(dir + "/values" + std::to_string(alignment), bytes);
    }
    FreeValue(&s);
}

// The same 64 bytes, 0 to 252 in steps of 4, serve every format: 64 samples as 8-bit mono, 32 as
// 16-bit mono, 32 frames as 8-bit stereo and 16 frames as 16-bit stereo.
void WaveSeeds(const std::string& wav) {
    std::vector<uint8_t> ramp;
    for (int i = 0; i < 64; ++i)
        ramp.push_back(static_cast<uint8_t>(i * 4));
    Write(wav + "/mono8.wav", MakeWave(1, 8, 8000, ramp));
    Write(wav + "/mono16.wav", MakeWave(1, 16, 22050, ramp));
    Write(wav + "/stereo16.wav", MakeWave(2, 16, 44100, ramp));
    // An extra RIFF chunk with an odd length. The size field, little-endian, says 3 for the text
    // "abc"; the last 0 is the pad byte that RIFF puts after an odd chunk and does not count in
    // its size.
    const std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    Write(wav + "/stereo8_list.wav", MakeWave(2, 8, 48000, ramp, list));
}

// Data files whose SPRT chunk holds a sprite of every layout, masks per frame and shared, and a
// nine-slice record.
void SpriteSeeds(const std::string& dir) {
    kiln::GameDescription g;
    std::vector<uint8_t> frame(8 * 8 * 4, 0);
    // Sets the fourth byte of every third pixel: i = 3, 15, 27 belong to pixels 0, 3, 6. A row has
    // 8 pixels, which 3 does not divide, so the pattern shifts from row to row and the mask is not
    // made of plain columns.
    for (size_t i = 3; i < frame.size(); i += 12)
        frame[i] = 255;
    for (int32_t layout = -1; layout <= 3; ++layout) {
        kiln::SpriteDesc s;
        // Layouts start at -1, so the names run from spr0 for layout -1 to spr4 for layout 3.
        s.name = "spr" + std::to_string(layout + 1);
        s.width = s.height = 8;
        s.layout = layout;
        // Only layout 1 shares one mask between its frames. The nine-slice values are filled in
        // for each sprite, but only layout 3 sets the flag that goes with them.
        s.separateMasks = layout != 1;
        s.hasNineSlice = layout == 3;
        s.nineSlice = {1, 2, 3, 4, true, {0, 1, 2, 3, 4}};
        // Comes after the size and the mask mode are set, because it receives the sprite along
        // with the frames. Two identical frames make the difference between shared and separate
        // masks show in the file.
        kiln::MakeMasks(s, {frame, frame});
        g.sprites.push_back(s);
    }
    // A skeleton sprite: its block after the atlas page list.
    kiln::SpriteDesc skeleton;
    skeleton.name = "skel";
    skeleton.kind = 2;
    skeleton.width = skeleton.height = 8;
    // The names have to agree across the texts: the slot hangs on bone "root" and shows attachment
    // "r", the default skin defines "r" for slot "s", and the atlas has a region "r". The page is
    // 8 by 8 in the atlas text and in the page list.
    skeleton.skeletonBlock = kiln::SkeletonBlock(
        R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "root", "attachment": "r"}],
           "skins": [{"name": "default", "attachments": {"s": {"r": {"width": 8, "height": 8}}}}]})",
        "page.png\nsize: 8,8\nr\n  bounds: 0,0,8,8\n", {{8, 8}});
    g.sprites.push_back(skeleton);
    Write(dir + "/layouts.win", kiln::BuildDataFile(g));
    // A vector sprite: solid and gradient fills, a line, a rim, a mask object and embedded bitmaps.
    kiln::VectorDesc v;
    kiln::VectorShapeDesc shape;
    // Fill 0 keeps its defaults; fill 1 becomes the gradient, with stops at both ends of the 0 to
    // 255 range.
    shape.fills.resize(2);
    shape.fills[1].type = 2;
    shape.fills[1].stops = {{0, 0xFF0000FFu}, {255, 0xFFFF0000u}};
    shape.lineColours = {0xFF00FF00u};
    kiln::VectorMeshDesc mesh;
    // These are indices into the shape's own lists: the second fill, which is the gradient, and
    // the only line colour.
    mesh.fill = 1, mesh.line = 0;
    // Three points as x, y pairs, (0, 0), (200, 0) and (200, 200), joined by one triangle of point
    // indices. The line part reuses both lists.
    mesh.fillPoints = {0, 0, 200, 0, 200, 200};
    mesh.fillTriangles = {0, 1, 2};
    mesh.linePoints = mesh.fillPoints;
    mesh.lineTriangles = mesh.fillTriangles;
    // The edges are pairs of point indices, 0 to 1 and 1 to 2. The offsets hold one x, y pair for
    // each of the three points, so the list must grow with the points.
    mesh.fillRimEdges = {0, 1, 1, 2};
    mesh.fillRimOffsets = {-1, -1, 1, -1, 1, 1};
    shape.meshes = {mesh};
    v.shapes = {shape};
    v.bitmaps.resize(2);
    v.bitmaps[0].id = 7, v.bitmaps[0].width = v.bitmaps[0].height = 2;
    // 16 bytes are 2 by 2 pixels of 4 bytes each; a change of the bitmap's size has to change this
    // count too.
    v.bitmaps[0].blocks[0].assign(16, 0x80);
    v.bitmaps[1].id = 8, v.bitmaps[1].kind = 5, v.bitmaps[1].width = v.bitmaps[1].height = 2;
    v.bitmaps[1].blocks[0] = {0, 1, 0, 0, 1, 0};
    v.bitmaps[1].blocks[2].assign(8, 0xC0);
    kiln::VectorObjectDesc mask;
    // The clip depth of 3 lies above the depth 2 of the other object, which puts that object in
    // the mask's range. The second frame lists the same object without the mask.
    mask.clipDepth = 3;
    kiln::VectorObjectDesc clipped;
    clipped.depth = 2;
    v.frames = {{mask, clipped}, {clipped}};
    // Matches the largest coordinate of the mesh points, so that the box encloses the triangle.
    v.box[1] = v.box[3] = 200;
    kiln::GameDescription vg;
    kiln::SpriteDesc vs;
    vs.name = "sprVector";
    vs.collisionKind = 0;
    vs.vectorRecord = kiln::VectorRecord(v);
    vg.sprites.push_back(vs);
    Write(dir + "/vector.win", kiln::BuildDataFile(vg));
}

// Writes a data file and the group file that belongs to it from one description, so that the sound
// entries and the group's contents agree.
void SoundSeeds(const std::string& sound) {
    std::vector<uint8_t> samples;
    for (int i = 0; i < 512; ++i)
        samples.push_back(static_cast<uint8_t>(i * 7));
    kiln::GameDescription game;
    game.audioGroups = {"audiogroup_default", "music"};
    kiln::SoundDesc wave;
    wave.name = "snd_a";
    wave.data = MakeWave(1, 16, 22050, samples);
    // Copies the finished sound, data included, and then changes only the name and the group.
    // Group 1 is "music", the second name in the list above.
    kiln::SoundDesc grouped = wave;
    grouped.name = "snd_b";
    grouped.group = 1;
    kiln::SoundDesc streamed;
    streamed.name = "snd_c";
    streamed.loadKind = 100;
    streamed.file = "c.ogg";
    kiln::SoundDesc empty;
    empty.empty = true;
    // The first sound is listed again at the end, so two entries share a name and data, and the
    // empty slot sits between used ones.
    game.sounds = {wave, grouped, streamed, empty, wave};
    Write(sound + "/sounds.win", kiln::BuildDataFile(game));
    Write(sound + "/audiogroup1.dat", kiln::BuildAudioGroupFile(game, 1));
}

// The rooms game, and a saved game of it once started.
bool RoomSeeds(const std::string& rooms, const std::string& save) {
    Write(rooms + "/rooms.win", fuzz_rooms::GameFile());
    // The data file is already on disk here. If the game does not start, only the saved game is
    // missing, and the false result becomes the tool's exit code.
    if (!fuzz_rooms::StartGame()) {
        fprintf(stderr, "fuzz_seeds: the rooms game did not start\n");
        return false;
    }
    IBuffer saved(0, BUFFER_GROW, 1);
    GameSave_Write(&saved);
    // The position after writing marks the end of the save. The bytes are copied out and written
    // while the game is still running; it is stopped only afterwards.
    Write(save + "/rooms.sav", std::vector<uint8_t>(saved.m_data, saved.m_data + saved.m_position));
    fuzz_rooms::StopGame();
    return true;
}

// Data files with fonts of both entry layouts, kerning pairs and an empty slot; texts for the
// layout half.
void FontSeeds(const std::string& dir) {
    for (uint8_t version : {15, 17}) {
        kiln::GameDescription g;
        g.version = version;
        kiln::FontDesc f;
        f.name = "fnt";
        f.sdfSpread = 4;
        // Characters 32 to 126, the printable ASCII range, which makes 95 glyphs of equal size.
        for (uint16_t c = 32; c < 127; ++c) {
            kiln::FontGlyphDesc gl;
            gl.character = c;
            gl.w = 6;
            gl.h = 12;
            gl.shift = 7;
            // Only V has kerning pairs. The one with A is met by the first text below, which ends
            // in "AV".
            if (c == 'V') gl.kerning = {{'A', -2}, {'L', -1}};
            f.glyphs.push_back(gl);
        }
        kiln::FontDesc empty;
        empty.empty = true;
        g.fonts = {f, empty};
        Write(dir + "/fonts" + std::to_string(version) + ".win", kiln::BuildDataFile(g));
    }
    // The first text mixes both kinds of line break, a double space and an empty line. The second
    // ends with a three-byte and a four-byte UTF-8 character, neither of which has a glyph in the
    // fonts above.
    const std::string texts[] = {"\x20hello world\r\nsecond  line\n\nAV",
                                 "\x05a b c\xe2\x96\xaf\xf0\x9f\x98\x80"};
    for (size_t i = 0; i < 2; ++i)
        Write(dir + "/text" + std::to_string(i), texts[i].data(), texts[i].size());
}

// Data files with curves of every channel type (one with an empty slot and a channel of one point)
// and tags on assets of two types.
void CurveTagSeeds(const std::string& dir) {
    kiln::GameDescription g;
    kiln::CurveDesc c;
    c.name = "curve";
    for (int32_t type : {0, 1, 2}) {
        kiln::CurveChannelDesc ch;
        ch.name = "ch" + std::to_string(type);
        ch.type = type;
        ch.iterations = 4;
        // The first number of each point rises from 0 over 0.5 to 1. Keep the points in that order
        // when adding more.
        ch.points = {{0, 0, 0, 0, 0.1f, 0.2f}, {0.5f, 3, -0.1f, 0, 0.1f, 0}, {1, 1, -0.2f, 0.1f, 0, 0}};
        c.channels.push_back(ch);
    }
    kiln::CurveChannelDesc single;
    single.type = 2;
    single.points = {{0.5f, 2}};
    c.channels.push_back(single);
    kiln::CurveDesc empty;
    empty.present = false;
    // The same curve stands on both sides of the empty slot, so a reader has to keep its place
    // across an absent entry.
    g.curves = {c, empty, c};
    // The tag "small" is used by two assets, so that one tag leads to more than one entry.
    g.tags = {{1, 0, {"enemy", "small"}}, {0, 2, {"small"}}, {13, 1, {"ground"}}};
    Write(dir + "/curves_tags.win", kiln::BuildDataFile(g));
}

// Data files with particle assets: a stream and a burst emitter (with death and step spawns), an
// empty slot, and a system listing all three; the first with two effect descriptions (FEDS) too.
void ParticleSeeds(const std::string& dir) {
    kiln::GameDescription g;
    kiln::ParticleEmitterDesc stream;
    stream.name = "stream";
    // A fraction here and a negative number for the burst, so that both go through the reader as
    // well as plain counts.
    stream.number = 2.5f;
    stream.width = stream.height = 20;
    stream.shape = 1;
    stream.distribution = 2;
    stream.lifeMin = 2;
    stream.lifeMax = 4;
    // This 1 and the step type 0 below match the positions of burst and stream in the emitter
    // list, so the references run both ways.
    stream.deathType = 1;
    stream.deathNumber = 2;
    kiln::ParticleEmitterDesc burst;
    burst.mode = 1;
    burst.number = -3;
    burst.stepType = 0;
    burst.stepNumber = 1;
    kiln::ParticleEmitterDesc empty;
    empty.present = false;
    g.particleEmitters = {stream, burst, empty};
    kiln::ParticleSystemDesc sys;
    sys.name = "ps";
    // Index 2 is the empty slot, so the system names an emitter that is not present.
    sys.emitters = {0, 1, 2};
    sys.globalSpace = true;
    g.particleSystems = {sys};
    g.effects = {
        {"filter_tint", R"({"name": "filter_tint", "type": "filter", "parameters": [{"name": "g_Colour",
                 "type": "float", "elements": 4, "defaults": [1, 0, 0, 1]}, {"name": "tex", "type": "sampler",
                 "elements": 1, "default": "spr", "options": "filter|repeat"}]})"},
        {"effect_rain", R"({"name": "effect_rain", "type": "effect"})"}};
    Write(dir + "/particles.win", kiln::BuildDataFile(g));
    // The emitters stay in the description, so the second file has emitters with neither a system
    // nor an effect that goes with them.
    g.effects.clear();
    g.particleSystems.clear();
    Write(dir + "/emitters_only.win", kiln::BuildDataFile(g));
}

// Data files with sequences of every track kind: keys of each kind, a sub-track of every
// parameter, tags, owned and embedded curves, a nested sequence (itself), events and moments.
void SequenceSeeds(const std::string& dir) {
    // Fills in an index, a number, a text and messages at once, so that the same key can be put in
    // a track of whatever type.
    auto key = [](int32_t index) {
        kiln::SequenceKeyDesc k;
        k.index = index;
        k.value = 3;
        k.text = "text";
        k.messages = {"a", "b"};
        return k;
    };
    // Returns two keyframes: one key at the default frame, then a stretched one at frame 5 with
    // two keys, the second of them on channel 1.
    auto frames = [&](int32_t index) {
        std::vector<kiln::SequenceKeyframeDesc> f(2);
        f[0].keys = {key(index)};
        f[1].frame = 5;
        f[1].stretch = true;
        f[1].keys = {key(index), key(index)};
        f[1].keys[1].channel = 1;
        return f;
    };
    kiln::CurveDesc curve{"c", {{"x", 1, 4, {{0, 0}, {0.5f, 2}, {1, 1}}}}, true};
    kiln::SequenceDesc s;
    s.name = "seq";
    s.loopMode = 2;
    s.length = 12;
    s.messages = frames(0);
    s.moments = frames(0);
    s.eventFunctions = {{3, "step"}, {-1, "none"}};
    const char* params[] = {"position",    "scale",     "rotation", "origin",   "image_index",
                            "image_speed", "blend_add", "gain",     "frameSize"};
    std::vector<kiln::SequenceTrackDesc> subs;
    for (const char* p : params) {
        kiln::SequenceTrackDesc t;
        // The comparison is made through std::string because p is a pointer, and == on two
        // pointers would compare addresses. Only "blend_add" becomes a colour track; the other
        // eight are real tracks.
        t.type = std::string(p) == "blend_add" ? "ColourTrack" : "RealTrack";
        t.name = p;
        t.keyframes = frames(0);
        // Only the first key of the first keyframe carries the embedded curve, so each sub-track
        // has keys with and without one.
        t.keyframes[0].keys[0].hasEmbedded = true;
        t.keyframes[0].keys[0].embedded = curve;
        subs.push_back(t);
    }
    for (const char* type : {"GraphicTrack", "InstanceTrack", "ParticleTrack", "SequenceTrack", "AudioTrack",
                             "TextTrack", "SpriteFramesTrack", "BoolTrack", "StringTrack", "GroupTrack",
                             "ClipMaskTrack", "AudioEffectTrack"}) {
        kiln::SequenceTrackDesc t;
        t.type = type;
        t.name = type;
        // The index 0 is what makes the sequence track refer to s itself, the first entry of the
        // list below. For kinds such as sprites or sounds, this function adds no assets for the
        // index to find.
        t.keyframes = frames(0);
        // Each of the twelve tracks gets its own copy of the nine sub-tracks, which makes 108 in
        // one sequence. subs has to be complete before this loop.
        t.tracks = subs;
        t.tags = {{1, -1}, {0, 3}};
        t.ownedCurves = {curve};
        s.tracks.push_back(t);
    }
    kiln::GameDescription g;
    g.curves = {curve};
    g.sequences = {s, s};
    Write(dir + "/sequences.win", kiln::BuildDataFile(g));
}

// A data file with a language table of two languages and three entries.
void LanguageSeeds(const std::string& dir) {
    kiln::GameDescription g;
    g.languages.entries = {"title", "start", "quit"};
    // Texts belong to entries by position: the second, "Start" and "Los", goes with "start". Each
    // language needs as many texts as there are entries.
    g.languages.languages = {{"English", "en", {"Worms", "Start", "Quit"}},
                             {"Deutsch", "de", {"Wurm", "Los", ""}}};
    Write(dir + "/lang.win", kiln::BuildDataFile(g));
}

// A data file with two extension packages: a library, a script file and options of every type.
void ExtensionSeeds(const std::string& dir) {
    kiln::GameDescription g;
    kiln::ExtensionPackageDesc p;
    p.name = "Store";
    p.version = "1.0.0";
    kiln::ExtensionFileDesc lib;
    lib.fileName = "libachievements.so";
    lib.initName = "steam_init";
    kiln::ExtensionFunctionDesc f;
    f.name = "steam_init";
    // push_back stores a copy, so f can be changed and pushed again. Fields not set anew carry
    // over to the next function.
    lib.functions.push_back(f);
    f.name = "steam_set_achievement";
    f.id = 3;
    f.argTypes = {1};
    lib.functions.push_back(f);
    kiln::ExtensionFileDesc script;
    script.fileName = "helpers.kwl";
    f.name = "helper";
    f.id = 9;
    // 18 argument types, against one and the default list in the library's functions, to take the
    // reader through a long list.
    f.argTypes = std::vector<uint32_t>(18, 0);
    script.functions.push_back(f);
    p.files = {lib, script};
    // The last number is the option's type. 0, 1 and 2 come with a matching text; 9 stands apart
    // from that run.
    p.options = {{"enabled", "True", 0}, {"ratio", "0.25", 1}, {"title", "Worm", 2}, {"odd", "?", 9}};
    // Copied once p is complete, so both packages list the same files and functions with the same
    // ids. Only the name and the emptied options differ.
    kiln::ExtensionPackageDesc q = p;
    q.name = "Second";
    q.options.clear();
    g.extensions = {p, q};
    Write(dir + "/extn.win", kiln::BuildDataFile(g));
}

} // namespace

// Exits with 2 on wrong usage, 1 if the rooms game did not start and 0 otherwise. Each seed
// function writes to a folder of its own, which has to be made first.
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_seeds <folder>\n");
        return 2;
    }
    MarkMainThread();
    std::string dir = argv[1];
    // mkdir makes one level only, so the folder given must exist. For a subfolder that is already
    // there it fails, which does no harm as the result is not used.
    for (const char* sub : {"load", "ds_read", "value_read", "wav", "vm", "sound", "rooms", "save", "fonts",
                            "sprt", "curves_tags", "particles", "sequences", "lang", "extn"})
        mkdir((dir + "/" + sub).c_str(), 0755);
    LoaderSeeds(dir + "/load");
    DataStructureSeeds(dir + "/ds_read");
    ValueSeeds(dir + "/value_read");
    WaveSeeds(dir + "/wav");
    WriteVmSeeds(dir + "/vm");
    SoundSeeds(dir + "/sound");
    FontSeeds(dir + "/fonts");
    SpriteSeeds(dir + "/sprt");
    CurveTagSeeds(dir + "/curves_tags");
    ParticleSeeds(dir + "/particles");
    SequenceSeeds(dir + "/sequences");
    LanguageSeeds(dir + "/lang");
    ExtensionSeeds(dir + "/extn");
    // Runs last, being the one step that starts a game, and the only one whose failure reaches the
    // exit code.
    return RoomSeeds(dir + "/rooms", dir + "/save") ? 0 : 1;
}
