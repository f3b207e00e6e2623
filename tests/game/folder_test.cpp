// Game folders through the builder's front end: what a bad folder is refused with (the file, the
// field and the reason), the manifest's fixed indices and the header made from them, and what the
// runner's loaders read back of objects, physics, collision pairs, rooms, timelines and scripts.
#include <gtest/gtest.h>
#include "Files/Graphics/Graphics_Resources.h"
#include "Files/Sprite/Sprite_Table.h"
#include <algorithm>
#include <cstring>
#include <ctime>
#include <iterator>
#include "Files/Object/Object_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Timeline/Timeline.h"
#include "Files/Background/Background_Main.h"
#include "game_support.h"

namespace game_test {
namespace game_folder_test {

// Two physics objects paired by Collision events, a child of one of them, one that pairs with
// nothing, a sprite and a room placing the ball.
const char* const kGood = R"({
  "manifest": "manifest.json",
  "sprites": [{"name": "sBall", "frames": ["ball.png"]}],
  "objects": [
    {"name": "oWall", "physics": {"density": 0, "friction": 0.8}, "events": ["Collision_oBall"]},
    {"name": "oBall", "sprite": "sBall", "depth": -3, "persistent": true,
     "physics": {"shape": "circle", "density": 1.5, "restitution": 0.25, "linear_damping": 0.3,
                 "angular_damping": 0.4, "group": -2, "sensor": true, "kinematic": true},
     "events": ["Create_0", "Collision_oWall", {"event": "Step_2", "code": "kwl_Script_shared_step"}],
     "scripts": ["kwl_Script_roll@kwl_Object_oBall_Create_0", "kwl_Script____struct___9@kwl_Object_oBall_Create_0"],
     "constructors": ["kwl_Script____struct___9@kwl_Object_oBall_Create_0"]},
    {"name": "oSmallBall", "parent": "oBall", "events": ["Collision_oWall"],
     "physics": {"shape": "polygon", "points": [[0, 0], [8, 0], [4, 6]]}},
    {"name": "oGhost", "physics": {"shape": "circle", "points": [[2, 2], [2, 2]]}}
  ],
  "backgrounds": [{"name": "tsGround", "image": "ball.png", "tile_width": 2, "tile_height": 2}],
  "rooms": [
    {"name": "rFirst", "width": 320, "height": 200, "creation_code": "kwl_Room_rFirst_Create",
     "views_enabled": true, "views": [{"width": 160, "height": 100, "object": "oBall"}],
     "physics": {"gravity": [0, 20], "pixels_to_metres": 0.05},
     "layers": [
       {"name": "Main", "instances": [{"object": "oBall", "x": 10, "y": 20},
                                      {"object": "oWall", "id": 100500, "creation_code": "kwl_Inst_wall"}]},
       {"name": "Ground", "kind": "tilemap", "depth": 100,
        "tilemap": {"tileset": "tsGround", "width": 2, "height": 1, "cells": [0, 1]}},
       {"name": "Tint", "kind": "effect", "depth": 50,
        "effect": {"type": "filter_tint", "enabled": false, "properties": [
          {"name": "g_Colour", "value": 0.5}, {"name": "g_Colour", "value": "0.25"},
          {"name": "g_Mask", "kind": "sprite", "value": "sBall"}]}}]}
  ],
  "timelines": [{"name": "tlIntro", "moments": [{"time": 0, "code": "kwl_Timeline_a"}, {"time": 30, "code": "kwl_Timeline_b"}]}],
  "scripts": [{"name": "Helpers", "routines": ["kwl_Script_help", "kwl_Script_anon@12@Helpers"],
               "constructors": ["kwl_Script_help"]}]
})";

const char* const kManifest = R"({"objects": {"oBall": 5, "oWall": 2}, "rooms": {"rFirst": 0},
                                   "scripts": {"Helpers": 3}})";

// What one load gave. A refused load leaves ok false and the reason in error, and folder then
// holds nothing a test may rely on. The folder is held by value because tests pass it to
// BuildGameFolder after the Folder that Build wrote has gone out of scope.
struct Built {
    bool ok = false;
    std::string error;
    kiln::GameFolder folder;
};

// Writes a game folder to disk and loads it through the same entry point for every test that uses
// it. It asserts nothing itself: a refusal is an ordinary result here, so the caller decides
// whether ok should be true or false. The manifest is written even when the json does not name it.
Built Build(const std::string& json, const std::string& manifest = kManifest,
            const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files = {}) {
    Folder f;
    f.Write("game.json", json);
    f.Write("manifest.json", manifest);
    // The picture's size is part of many expected messages. At 4x2 pixels with tiles of 2x2 it
    // holds 4 / 2 = 2 columns and 2 / 2 = 1 row, so 2 tiles. A tile_count of 3 would need a second
    // row, which is 4 pixels of height where the image has 2.
    f.WriteBytes("ball.png", Png(4, 2, 0xFF0000FF));
    // Extra files are written last, so an entry named like one of the three files above is written
    // after it. Names here are paths in the folder, and the json decides which of them are read.
    for (const auto& [name, bytes] : files)
        f.WriteBytes(name, bytes);
    Built b;
    b.ok = kiln::LoadGameFolder(f.path.string(), "", b.folder, b.error);
    return b;
}

// Replaces the first `from` of the good folder.
std::vector<uint8_t> Bytes(const std::string& text) {
    // Copies the characters and no terminating zero, so a file written from this ends exactly
    // where its text does. That matters for the included files and shaders whose refusal depends
    // on what stands at the very end.
    return {text.begin(), text.end()};
}

// The text is taken by value, so kGood stays as it is and calls can be nested: the inner result
// goes in as s. Because the first match is replaced, `from` must be long enough to pick its place:
// "density": 1.5 finds oBall, while "density" alone would find oWall. Replacing "manifest" with
// its quotes hits the top-level key, since the value "manifest.json" does not match it, and the
// new text has to end in "manifest" again to keep that key.
std::string Edit(const std::string& from, const std::string& to, std::string s = kGood) {
    const size_t at = s.find(from);
    // A pattern that is no longer in the text fails the test here and names itself. Otherwise a
    // change to kGood would leave a row loading the unedited folder, and its failure would point
    // at the loader.
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

// The good folder with one extension package per function given (a second one only when given), each
// package's library named `file` ("" for none).
std::string Ext(const std::string& fn, const std::string& second = "", const std::string& file = "lib.so") {
    // Builds one package with one file and one function in it. For an empty file the "file" key is
    // left out altogether, which is how the row for a file entry without a file is made. Both
    // packages carry the name Pkg, so messages tell them apart by index, extensions[0] and
    // extensions[1].
    auto package = [&](const std::string& f) {
        return R"({"name": "Pkg", "files": [{)" +
               (file.empty() ? std::string() : "\"file\": \"" + file + "\", ") + R"("functions": [)" + f +
               "]}]}";
    };
    // With one function the list has one package; with two, the second becomes extensions[1]. Ids
    // and names repeated between the two therefore test the check across packages, not the one
    // inside a single package.
    return Edit(R"("manifest")", R"("extensions": [)" + package(fn) +
                                     (second.empty() ? "" : ", " + package(second)) + R"(], "manifest")");
}

// A table of folders that must be refused. A row is the good folder with a small edit, or the good
// folder with another manifest, so that the fault under test is the one thing the loader can
// object to. To add a row, edit kGood as narrowly as possible and give the part of the message
// that names the file, the field and the reason.
TEST(GameFolder, BadFoldersStopTheBuildNamingFileFieldAndReason) {
    // Nine bytes of text without a PNG signature. The file exists and can be opened, so the
    // refusal comes from reading it as a picture; the row asks only for the sprite and the file
    // name in front of the reason.
    const std::vector<uint8_t> notPng = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
    // One pixel past the limit of 16384, once in width and once in height. Two pictures are needed
    // because a check of just one side would still pass with either of them alone.
    const std::vector<uint8_t> wide = Png(16385, 1, 0xFF0000FF), tall = Png(1, 16385, 0xFF0000FF);
    std::string tooManyEmitters = "0"; // one past the most a particle system the runner reads holds
    // The text starts with one entry and the loop adds 65536 more, which makes 65537. They all
    // name emitter 0, so the row has to describe a single emitter, and the count is what gets
    // refused.
    for (int i = 0; i < 65536; ++i)
        tooManyEmitters += ", 0";
    // Several rows sit right beside a limit. Cell value 268435457 is 2^28 + 1, tile 1 with a flag
    // bit, and passes, so the message names cell 1 with tile 2. A map of 4097 x 4096 has 16781312
    // cells, just over 2^24 = 16777216. In the three-word unit kwl_Raw a use at word 1 has word 2
    // as its operand, while a use at word 2 has none. The row that inserts at position 1 puts its
    // "code" key right after the opening brace.
    struct Case {
        std::string json, manifest;
        const char* error;
    } cases[] = {
        // A missing field, a wrong type, unknown keys.
        {Edit(R"({"name": "oGhost", )", "{"), kManifest, "game.json: objects[3]: name: missing"},
        {Edit(R"("depth": -3)", R"("depth": "deep")"), kManifest,
         "game.json: objects[1] oBall: depth: expected a whole number"},
        {Edit(R"("persistent": true)", R"("persistent": 1)"), kManifest,
         "objects[1] oBall: persistent: expected true or false"},
        {Edit(R"("manifest")", R"("objets": [], "manifest")"), kManifest,
         "game.json: objets: unknown key in game.json"},
        {Edit(R"("manifest")", R"("name": "Ga\u0000me", "manifest")"), kManifest,
         "game.json: name: a text holds \\u0000, where it would end"},
        {Edit(R"("sprite": "sBall", )", R"("sprit": "sBall", )"), kManifest,
         "objects[1] oBall: sprit: unknown key in an object"},
        {Edit(R"("density": 1.5)", R"("density": 1.5, "mass": 2)"), kManifest,
         "objects[1] oBall: mass: unknown key in physics"},
        {Edit(R"("x": 10)", R"("x": 10, "z": 1)"), kManifest,
         "rooms[0] rFirst: z: unknown key in an instance"},
        {Edit(R"("frames")", R"("frame")"), kManifest, "frame: unknown key in a sprite"},
        {Edit(R"(["ball.png"])", "[]"), kManifest,
         "game.json: sprites[0] sBall: frames: a sprite needs at least one frame"},
        {Edit(R"("frames": ["ball.png"])", R"("origin": [0, 0])"), kManifest,
         "game.json: sprites[0] sBall: frames: a sprite needs at least one frame"},
        {Edit(R"("object": "oBall", "x")", R"("x")"), kManifest,
         "rooms[0] rFirst: object: an instance needs an object"},
        // Unknown names.
        {Edit(R"("sprite": "sBall")", R"("sprite": "sBal")"), kManifest,
         "objects[1] oBall: sprite: unknown sprite \"sBal\""},
        {Edit(R"("parent": "oBall")", R"("parent": "oBal")"), kManifest,
         "objects[2] oSmallBall: parent: unknown object \"oBal\""},
        {Edit(R"("Collision_oBall")", R"("Collision_oBal")"), kManifest,
         "objects[0] oWall: events: \"Collision_oBal\": unknown object"},
        {Edit(R"({"object": "oBall", "x")", R"({"object": "oBal", "x")"), kManifest,
         "rooms[0] rFirst: object: unknown object \"oBal\""},
        {Edit(R"("tileset": "tsGround")", R"("tileset": "tsGrund")"), kManifest,
         "tileset: unknown background \"tsGrund\""},
        {Edit(R"("Create_0")", R"("Create_zero")"), kManifest,
         "\"Create_zero\": the subtype is a whole number"},
        {Edit(R"("Create_0")", R"("Craete_0")"), kManifest, "\"Craete_0\" is not <Type>_<subtype>"},
        // Files: unreadable, missing, outside the folder.
        {Edit(R"(["ball.png"])", R"(["bad.png"])"), kManifest, "sprites[0] sBall: bad.png: "},
        {Edit(R"(["ball.png"])", R"(["none.png"])"), kManifest, "sprites[0] sBall: none.png: cannot be read"},
        {Edit(R"(["ball.png"])", R"(["../ball.png"])"), kManifest, "../ball.png: file names are relative"},
        {Edit(R"(["ball.png"])", R"(["."])"), kManifest, "sprites[0] sBall: .: cannot be read"},
        // Duplicates and loops.
        {Edit(R"({"name": "oGhost")", R"({"name": "oWall")"), kManifest, "objects[3] oWall: duplicate name"},
        // Names become constants of the asset header: a C++ keyword would not compile there.
        {Edit(R"({"name": "oGhost")", R"({"name": "class")"), kManifest,
         "objects[3] class: a name is a C++ identifier (letters, digits and _, not a keyword)"},
        // Tiles past the tileset's picture (4x2 pixels, tiles of 2x2).
        {Edit(R"("tile_height": 2})", R"("tile_height": 2, "tile_count": 3})"), kManifest,
         "tile_count: 3 tiles in 2 columns need 4 pixels of height; the image has 2"},
        {Edit(R"("tile_height": 2})", R"("tile_height": 2, "columns": 3})"), kManifest,
         "columns: 3 columns of 2 pixels do not fit the image's width of 4"},
        {kGood, R"({"objects": {"oBall": 1, "oWall": 1}})",
         "manifest.json: objects.oWall: index 1 is also oBall's"},
        {kGood, R"({"objects": {"oBat": 1}})", "manifest.json: objects.oBat: not described in game.json"},
        {kGood, R"({"object": {"oBall": 1}})", "manifest.json: object: unknown asset kind"},
        {kGood, "", "manifest.json: json: unexpected end of data"},
        {kGood, R"({"objects": {"oBall": 1)", "manifest.json: json: unexpected end of data"},
        {kGood, "5", "manifest.json: manifest: expected an object"},
        {kGood, R"({"objects": {"oBall": -1}})", "manifest.json: objects.oBall: expected an index"},
        {kGood, R"({"objects": {"oBall": 16777216}})", "manifest.json: objects.oBall: expected an index"},
        {Edit(R"("x": 10, "y": 20)", R"("x": 10, "y": 20, "id": 100500)"), kManifest,
         "id: instance id 100500 twice"},
        {Edit(R"("id": 100500)", R"("id": 100000)"), kManifest, "id: fixed instance ids are above 100000"},
        {Edit(R"("sprite": "sBall", "depth")", R"("sprite": "sBall", "parent": "oSmallBall", "depth")"),
         kManifest, "parent: the parent chain loops"},
        {Edit(R"("Create_0")", R"("Create_0", "Create_0")"), kManifest, "\"Create_0\" twice"},
        // A key given twice in one object: the parser would keep the last and drop the first in silence.
        {Edit(R"("persistent": true)", R"("persistent": true, "persistent": false)"), kManifest,
         "game.json: the key \"persistent\" (line "},
        // The same key spelt with an escape is still the same key to the parser.
        {Edit(R"("persistent": true)", R"("persistent": true, "persist\u0065nt": false)"), kManifest,
         "game.json: the key \"persistent\" (line "},
        {Edit(R"("manifest")", R"("rooms": [], "manifest")"), kManifest,
         "game.json: the key \"rooms\" (line "},
        {kGood, R"({"objects": {"oBall": 1}, "rooms": {"rFirst": 0}, "objects": {"oWall": 1}})",
         "manifest.json: json: the key \"objects\" (line 1) is given twice in one object"},
        {Edit(R"("manifest")", R"("include": ["inc_twice.json"], "manifest")"), kManifest,
         "inc_twice.json: the key \"name\" (line 2) is given twice in one object"},
        // Text after the value: the parser stops at the first value's end and would drop the rest.
        {std::string(kGood) + "\n{\"name\": \"Second\"}", kManifest,
         "game.json: text after the end of the JSON value (line "},
        {kGood, std::string(kManifest) + " {\"objects\": {\"oWall\": 4}}",
         "manifest.json: json: text after the end of the JSON value (line 2)"},
        {Edit(R"("manifest")", R"("include": ["inc_trail.json"], "manifest")"), kManifest,
         "inc_trail.json: text after the end of the JSON value (line 2)"},
        {Edit(R"({"name": "Ground")", R"({"name": "Main")"), kManifest, "layer \"Main\" twice"},
        {Edit(R"({"name": "Ground")", R"({"name": "Ground", "id": 0)"), kManifest,
         "rooms[0] rFirst: id: layer id 0 is also layer \"Main\"'s"},
        {Edit(R"("manifest")", R"("assembly": ["bad_call.asm"], "manifest")"), kManifest,
         "game.json: bad_call.asm: line 3: a call's argument count is 0 or more"},
        // Bytecode names scripts by their routines: a misspelt one, and a unit that is no script's.
        {Edit(R"("manifest")", R"("assembly": ["calls.asm"], "manifest")"), kManifest,
         "game.json: calls.asm: u: \"kwl_Script_hlep\" is the routine of no script"},
        {Edit(R"("manifest")", R"("assembly": ["refs.asm"], "manifest")"), kManifest,
         "game.json: refs.asm: u: \"kwl_Inst_wall\" is the routine of no script"},
        // Lists that name code units by index: units of the code list, uses at an instruction.
        {Edit(R"("manifest")", R"("global_scripts": [2, 500], "manifest")"), kManifest,
         "game.json: global_scripts: entry 1 names code unit 500, but the code list has 14"},
        {Edit(R"("manifest")", R"("game_end_scripts": [14], "manifest")"), kManifest,
         "game.json: game_end_scripts: entry 0 names code unit 14, but the code list has 14"},
        {Edit(R"("manifest")", R"("functions": [{"name": "f", "uses": [[3, 0]]}], "manifest")"), kManifest,
         "game.json: functions[0] f: uses[0]: names code unit 3, but the code list has 0"},
        {Edit(
             R"("manifest")",
             R"("code": [{"name": "kwl_Raw", "bytecode": [1, 2, 3]}], "variables": {"list": [{"name": "v", "kind": -1, "id": 0, "uses": [[0, 1], [0, 2]]}]}, "manifest")"),
         kManifest,
         "game.json: variables[0] v: uses[1]: word 2 of kwl_Raw is not an instruction with its operand word "
         "(the "
         "unit has 3 words)"},
        {Edit(R"("kind": "sprite")", R"("kind": "texture")"), kManifest,
         "kind: expected number, colour or sprite"},
        {Edit(R"("value": "sBall")", R"("value": "sBal")"), kManifest, "value: unknown sprite \"sBal\""},
        {Edit(R"("type": "filter_tint", )", ""), kManifest, "effect: a layer effect needs a type"},
        {Edit(R"("value": 0.5)", R"("value": [0.5])"), kManifest, "value: expected a number or a text"},
        {Edit(R"("constructors": ["kwl_Script_help"])", R"("constructors": ["kwl_Script_hlep"])"), kManifest,
         "scripts[0] Helpers: constructors: \"kwl_Script_hlep\" is not one of the file's routines"},
        // Scripts made in an object's events: methods and struct literals only, constructors among them.
        {Edit(R"("kwl_Script_roll@kwl_Object_oBall_Create_0")", R"("kwl_Script_roll")"), kManifest,
         "objects[1] oBall: scripts: \"kwl_Script_roll\" is not a method or struct literal"},
        {Edit(R"("constructors": ["kwl_Script____struct___9@kwl_Object_oBall_Create_0"])",
              R"("constructors": ["kwl_Script____struct___8@kwl_Object_oBall_Create_0"])"),
         kManifest,
         "constructors: \"kwl_Script____struct___8@kwl_Object_oBall_Create_0\" is not one of the object's"},
        {Edit(R"("kwl_Script_roll@kwl_Object_oBall_Create_0")", R"("kwl_Script_anon@12@Helpers")"), kManifest,
         "\"kwl_Script_anon@12@Helpers\" is named twice"},
        // A unit the code list (or an assembler file) gives may be one script's routine, once.
        {Edit(R"("routines": ["kwl_Script_help", )",
              R"("routines": ["kwl_Script_given", "kwl_Script_given", "kwl_Script_help", )")
             .insert(1, R"("code": ["kwl_Script_given"], )"),
         kManifest, "scripts[0] Helpers: routines: \"kwl_Script_given\" is named twice"},
        // A sprite's own sequence and the language table.
        {Edit(R"(["ball.png"])", R"(["ball.png"], "sequence": {"length": 2})"), kManifest,
         "sprites[0] sBall: sequence: a sprite's own sequence needs layout 2 or 3"},
        {Edit(R"(["ball.png"])", R"(["ball.png"], "layout": 2, "sequence": {"lenght": 2})"), kManifest,
         "sprites[0] sBall: sequence: lenght: unknown key in a sequence"},
        {Edit(R"("manifest")",
              R"("languages": {"entries": ["a", "b"], "languages": [{"texts": ["x"]}]}, "manifest")"),
         kManifest, "languages[0]: texts: 1 texts for 2 entries"},
        {Edit(R"("manifest")", R"("languages": {"entries": ["a", "a"]}, "manifest")"), kManifest,
         "languages: entries: \"a\" twice"},
        {Edit(R"("manifest")", R"("languages": {"entry": ["a"]}, "manifest")"), kManifest,
         "languages: entry: unknown key in languages"},
        {Edit(R"("manifest")", R"("languages": {"languages": [{"first": 1}]}, "manifest")"), kManifest,
         "languages[0]: first: expected text"},
        // A circle is its centre and radius, a box its four corners.
        {Edit(R"([[2, 2], [2, 2]])", R"([[2, 2], [2, 2], [1, 1]])"), kManifest, "a circle has 2 points"},
        {Edit(R"("physics": {"density": 0, "friction": 0.8})",
              R"("physics": {"density": 0, "friction": 0.8, "points": [[0, 0], [1, 0], [1, 1]]})"),
         kManifest, "a box has 4 points"},
        // Numbers past the range read as infinite: a double's (1e400) and a float's (1e39).
        {Edit(R"("density": 1.5)", R"("density": 1e400)"), kManifest,
         "objects[1] oBall: density: expected a finite number"},
        {Edit(R"("restitution": 0.25)", R"("restitution": -1e39)"), kManifest,
         "objects[1] oBall: restitution: expected a finite number"},
        // Shapes the physics library cannot use stop the build, not the game's first instance.
        {Edit(R"([[0, 0], [8, 0], [4, 6]])", R"([[0, 0], [4, 6], [8, 0]])"), kManifest,
         "objects[2] oSmallBall: points: the shape is concave or goes anti-clockwise on the screen"},
        {Edit(R"([[0, 0], [8, 0], [4, 6]])", R"([[0, 0], [4, 0], [8, 0]])"), kManifest,
         "points: the points are all in a line"},
        {Edit(R"([[0, 0], [8, 0], [4, 6]])", R"([[0, 0], [8, 0], [8, 0]])"), kManifest,
         "points: a point is given twice"},
        {Edit(R"([[0, 0], [8, 0], [4, 6]])", R"([[0, 0], [8, 0], [4, 1e400]])"), kManifest,
         "points: each point is [x, y], two finite numbers"},
        {Edit(R"([[2, 2], [2, 2]])", R"([[2, 2], [0, 0]])"), kManifest,
         "points: a circle's radius is above 0"},
        // Values past what they may name: a tile the tileset lacks (its flag bits aside), a collision
        // kind of none of the three, an origin past 32 bits.
        {Edit(R"("cells": [0, 1])", R"("cells": [268435457, 2])"), kManifest,
         "rooms[0] rFirst: cells: cell 1 names tile 2, but tsGround has 2 tiles"},
        {Edit(R"("manifest")", R"("speed": -30, "manifest")"), kManifest,
         "speed: a game speed is 0 (no target) or more"},
        {Edit(R"(["ball.png"])", R"(["wide.png"])"), kManifest,
         "sprites[0] sBall: wide.png: larger than 16384 pixels"},
        {Edit(R"(["ball.png"])", R"(["tall.png"])"), kManifest,
         "sprites[0] sBall: tall.png: larger than 16384 pixels"},
        {Edit(
             R"("manifest")",
             R"("textures": {"pages": [{"width": 16, "height": 16}, {"width": 0, "height": 4}]}, "manifest")"),
         kManifest, "game.json: pages: page 1: a blank page is at least 1 x 1"},
        {Edit(R"("manifest")", R"("textures": {"pages": [{"format": "raw"}]}, "manifest")"), kManifest,
         "game.json: pages: page 0: a blank page is at least 1 x 1"},
        {Edit(R"(["ball.png"])", R"(["ball.png"], "collision": 3)"), kManifest,
         "sprites[0] sBall: collision: expected 0, 1 or 2"},
        {Edit(R"(["ball.png"])", R"(["ball.png"], "origin": [2147483648, 0])"), kManifest,
         "sprites[0] sBall: origin: number out of range"},
        {Edit(R"(["ball.png"])", R"(["ball.png"], "bbox_mode": 2, "bbox": [3, 0, 1, 1])"), kManifest,
         "sprites[0] sBall: bbox: left and top may not pass right and bottom"},
        {Edit(R"(["ball.png"])", R"(["ball.png"], "layout": 3, "nineslice": {"left": -1})"), kManifest,
         "sprites[0] sBall: nineslice: borders are 0 or more"},
        {Edit(R"(["ball.png"])", R"(["ball.png"], "layout": 3, "nineslice": {"tilemodes": [0, 1, 2, 3, 5]})"),
         kManifest, "sprites[0] sBall: tilemodes: expected 0 (stretch)"},
        // A window, view or port without area shows nothing; a tileset's collision sprite needs the
        // precise masks that shape its tiles, a tile's size at least.
        {Edit(R"("manifest")", R"("window": {"width": 0, "height": 64}, "manifest")"), kManifest,
         "game.json: window: width: a window is at least 1 x 1"},
        {Edit(R"("manifest")", R"("window": {"width": 64, "height": 0}, "manifest")"), kManifest,
         "game.json: window: height: a window is at least 1 x 1"},
        {Edit(R"("manifest")", R"("window": {"width": "wide"}, "manifest")"), kManifest,
         "game.json: window: width: expected a whole number"},
        {Edit(R"("manifest")",
              R"("fonts": [{"name": "fA", "file": "none.ttf", "first": 64, "last": 40}], "manifest")"),
         kManifest,
         "game.json: fonts[0] fA: last: 40 is below first (64): the font would have no characters"},
        // A shader's messages name it.
        {Edit(R"("manifest")",
              R"("shaders": [{"name": "shA", "vertex": "none.glsl", "fragment": "none.glsl"}], "manifest")"),
         kManifest, "game.json: shaders[0] shA: none.glsl: cannot be read"},
        // Array counts and usage indices past 32 bits, and a block past the reflection's 32-bit offsets.
        {Edit(R"("manifest")",
              R"("shaders": [{"name": "shA", "vertex": "count.glsl", "fragment": "main.glsl"}], "manifest")"),
         kManifest,
         "shaders[0] shA: vertex: uniform u: 99999999999 elements are more than a uniform block holds"},
        {Edit(R"("manifest")",
              R"("shaders": [{"name": "shA", "vertex": "main.glsl", "fragment": "block.glsl"}], "manifest")"),
         kManifest, "shaders[0] shA: uniform big: the uniform block would pass 2^31 bytes"},
        {Edit(R"("manifest")",
              R"("shaders": [{"name": "shA", "vertex": "input.glsl", "fragment": "main.glsl"}], "manifest")"),
         kManifest, "shaders[0] shA: vertex input in_TexCoord4294967296: its usage index is past 2^31"},
        // An effect description the runner's JSON reader cannot read ends the game before its first room.
        {Edit(R"("manifest")", R"("effects": [{"name": "fx", "description": "{\"name\": "}], "manifest")"),
         kManifest, "game.json: effects[0] fx: description: not a JSON value the runner can read"},
        {Edit(R"("manifest")", R"("effects": [{"name": "fx", "description": null}], "manifest")"), kManifest,
         "game.json: effects[0] fx: description: not a JSON value the runner can read"},
        {Edit(R"("manifest")", R"("shaders": [{"name": "shA", "vertex": 3}], "manifest")"), kManifest,
         "game.json: shaders[0] shA: vertex: expected text"},
        {Edit(R"({"width": 160, "height": 100,)", R"({"width": -160, "height": 100,)"), kManifest,
         "rooms[0] rFirst: width: a view is at least 1 x 1"},
        {Edit(R"({"width": 160, "height": 100,)", R"({"width": 160, "height": 0,)"), kManifest,
         "rooms[0] rFirst: height: a view is at least 1 x 1"},
        {Edit(R"({"width": 160, "height": 100,)", R"({"width": 160, "height": 100, "port_width": -1,)"),
         kManifest, "rooms[0] rFirst: port_width: a view's port is at least 1 x 1"},
        {Edit(R"({"width": 160, "height": 100,)", R"({"width": 160, "height": 100, "port_height": 0,)"),
         kManifest, "rooms[0] rFirst: port_height: a view's port is at least 1 x 1"},
        {Edit(R"("tile_height": 2})", R"("tile_height": 2, "collision_sprite": "sBal"})"), kManifest,
         "backgrounds[0] tsGround: collision_sprite: unknown sprite \"sBal\""},
        {Edit(R"(["ball.png"])", R"(["ball.png"], "collision": 0)",
              Edit(R"("tile_height": 2})", R"("tile_height": 2, "collision_sprite": "sBall"})")),
         kManifest,
         "collision_sprite: sprite \"sBall\" has no precise masks (\"collision\": 1): no tile could collide"},
        {Edit(R"("tile_width": 2, "tile_height": 2})",
              R"("tile_width": 4, "tile_height": 4, "collision_sprite": "sBall"})"),
         kManifest, "collision_sprite: sprite \"sBall\" (4 x 2) is smaller than a tile"},
        // Limits: cells past 2^24, a polygon of 9 points.
        {Edit(R"("width": 2, "height": 1, "cells": [0, 1])", R"("width": 4097, "height": 4096)"), kManifest,
         "more than 16777216 cells"},
        {Edit(R"([[0, 0], [8, 0], [4, 6]])", R"([[0,0],[1,0],[2,0],[3,1],[4,2],[3,3],[2,4],[1,4],[0,3]])"),
         kManifest, "a polygon has 3 to 8 points"}, // Included files: lists only, inside the folder,
                                                    // readable, no names twice across files.
        {Edit(R"("manifest")", R"("include": ["inc_text.json"], "manifest")"), kManifest,
         "inc_text.json: name: an included file adds to game.json's lists only"},
        {Edit(R"("manifest")", R"("include": ["inc_nested.json"], "manifest")"), kManifest,
         "inc_nested.json: include: an included file adds to game.json's lists only"},
        {Edit(R"("manifest")", R"("include": ["inc_broken.json"], "manifest")"), kManifest,
         "inc_broken.json: "},
        {Edit(R"("manifest")", R"("include": ["../inc.json"], "manifest")"), kManifest,
         "../inc.json: file names are relative"},
        {Edit(R"("manifest")", R"("include": ["inc_none.json"], "manifest")"), kManifest,
         "inc_none.json: cannot be read"},
        {Edit(R"("manifest")", R"("include": ["."], "manifest")"), kManifest, ".: cannot be read"},
        {Edit(R"("manifest.json")", R"(".")"), kManifest, ".: cannot be read"},
        {Edit(R"("manifest")", R"("include": ["inc_dup.json"], "manifest")"), kManifest,
         "objects[4] oWall: duplicate name"},
        // Extension functions: scripts call them by name as 500000 + id, across every package.
        {Ext(R"({"name": "e_a", "id": 1})", R"({"name": "e_b", "id": 1})"), kManifest,
         "game.json: extensions[1] Pkg: id: function id 1 twice (\"e_b\")"},
        {Ext(R"({"name": "e_a", "id": 1})", R"({"name": "e_a", "id": 2})"), kManifest,
         "extensions[1] Pkg: name: \"e_a\" twice"},
        {Ext(R"({"name": "e_a", "extrnal": "a"})"), kManifest,
         "extensions[0] Pkg: extrnal: unknown key in an extension function"},
        {Ext(R"({"id": 3})"), kManifest, "extensions[0] Pkg: name: an extension function needs a name"},
        {Ext(R"({"name": "e_a", "args": [0, 7]})"), kManifest,
         "extensions[0] Pkg: args: an argument is 0 (a number) or 1 (a text)"},
        {Ext(R"({"name": "e_a", "args": [0, 0, 0, 0, 1]})"), kManifest,
         "args: \"e_a\": more than 4 arguments must all be numbers"},
        {Ext(R"({"name": "e_a"})", "", ""), kManifest,
         "extensions[0] Pkg: file: an extension file needs a file"},
        {Ext(R"({"name": "e_a"})", "", "/usr/lib/libm.so.6"), kManifest,
         "/usr/lib/libm.so.6: file names are relative to the game folder and stay inside it"},
        // Kinds and indices the runner would take as given and then emit, draw or run nothing for.
        {Edit(R"("manifest")", R"("particle_emitters": [{"sprit": 0}], "manifest")"), kManifest,
         "game.json: particle_emitters[0]: sprit: unknown key in an emitter"},
        {Edit(R"("manifest")", R"("particle_emitters": [{"name": "pe", "shape": 14}], "manifest")"),
         kManifest, "particle_emitters[0] pe: shape: expected a particle shape 0 to 13"},
        {Edit(R"("manifest")", R"("particle_emitters": [{"mode": 2}], "manifest")"), kManifest,
         "particle_emitters[0]: mode: expected 0 (stream) or 1 (burst)"},
        {Edit(R"("manifest")", R"("particle_emitters": [{"region_shape": -1}], "manifest")"), kManifest,
         "particle_emitters[0]: region_shape: expected 0 (rectangle)"},
        {Edit(R"("manifest")", R"("particle_emitters": [{"name": "pe", "sprite": 1}], "manifest")"),
         kManifest, "particle_emitters[0] pe: sprite: 1 is no sprite's index (-1 for a shape)"},
        {Edit(
             R"("manifest")",
             R"("particle_emitters": [null], "particle_systems": [{"name": "ps", "emitters": [0]}], "manifest")"),
         kManifest, "particle_systems[0] ps: emitters: 0 is an empty slot"},
        {Edit(
             R"("manifest")",
             R"("particle_emitters": [{}], "particle_systems": [{"name": "ps", "emiters": [0]}], "manifest")"),
         kManifest, "particle_systems[0] ps: emiters: unknown key in a particle system"},
        {Edit(R"("manifest")",
              R"("particle_emitters": [{}], "particle_systems": [{"name": "ps", "emitters": [)" +
                  tooManyEmitters + R"(]}], "manifest")"),
         kManifest,
         "particle_systems[0] ps: emitters: a particle system has at most 65536 emitters, not 65537"},
        {Edit(R"("manifest")",
              R"("sequences": [{"name": "sq", "tracks": [{"type": "PositionTrack"}]}], "manifest")"),
         kManifest, "sequences[0] sq: type: \"PositionTrack\" is no track type"},
        {Edit(R"("manifest")", R"("sequences": [{"name": "sq", "loop_mode": 3}], "manifest")"), kManifest,
         "sequences[0] sq: loop_mode: expected 0 (once), 1 (loop) or 2 (ping-pong)"},
        {Edit(R"("manifest")", R"("sequences": [{"name": "sq", "playback_speed_type": 2}], "manifest")"),
         kManifest, "sequences[0] sq: playback_speed_type: expected 0 (per second) or 1 (per game frame)"},
        {Edit(R"("manifest")",
              R"("sequences": [{"name": "sq", "events": [[9, "kwl_Script_help"]]}], "manifest")"),
         kManifest, "sequences[0] sq: events: 9 is no sequence event"},
        {Edit(
             R"("manifest")",
             R"("sequences": [{"name": "sq", "moments": [{"frame": 1, "keys": [{"text": "kwl_Script_hlep"}]}]}], "manifest")"),
         kManifest, "sequences[0] sq: moments: \"kwl_Script_hlep\" is the routine of no script"},
        {Edit(R"("manifest")",
              R"("sequences": [{"name": "sq", "events": [[3, "kwl_Timeline_a"]]}], "manifest")"),
         kManifest, "sequences[0] sq: events: \"kwl_Timeline_a\" is the routine of no script"},
        {Edit(R"({"name": "Main", )",
              R"({"name": "S", "kind": "assets", "sequences": [{"sequence": 0}]}, {"name": "Main", )"),
         kManifest, "rooms[0] rFirst: sequence: 0 is no sequence's index (there are 0)"},
        {Edit(
             R"("manifest")",
             R"("sequences": [{"name": "sq", "tracks": [{"type": "InstanceTrack", "name": "who", "keyframes": [{"frame": 0, "keys": [{"index": 40}]}]}]}], "manifest")"),
         kManifest, "sequences[0] sq: tracks: \"who\": 40 is no object's index (there are 6)"},
        {Edit(
             R"("manifest")",
             R"("sequences": [{"name": "sq", "tracks": [{"type": "GroupTrack", "tracks": [{"name": "pic", "keyframes": [{"frame": 0, "keys": [{"index": 1}]}]}]}]}], "manifest")"),
         kManifest, "sequences[0] sq: tracks: \"pic\": 1 is no sprite's index (there are 1)"},
        {Edit(
             R"("manifest")",
             R"("sequences": [{"name": "a", "tracks": [{"type": "SequenceTrack", "keyframes": [{"frame": 0, "keys": [{"index": 1}]}]}]}, {"name": "b", "tracks": [{"type": "SequenceTrack", "keyframes": [{"frame": 0, "keys": [{"index": 0}]}]}]}], "manifest")"),
         kManifest, "sequences[0] a: tracks: the sequence plays itself (through its sequence tracks)"},
        {Edit(R"("manifest")",
              R"("curves": [{"name": "c", "channels": [{"name": "x", "type": 3}]}], "manifest")"),
         kManifest, "curves[0] c: type: expected 0 (linear), 1 (Catmull-Rom) or 2 (Bezier)"},
        {Edit(R"("manifest")", R"("audio_groups": ["audiogroup_default", "music", "music"], "manifest")"),
         kManifest, "game.json: audio_groups: \"music\" twice"},
        {Edit(R"("manifest")", R"("audio_groups": ["audiogroup_default", ""], "manifest")"), kManifest,
         "game.json: audio_groups: a group needs a name"},
        {Edit(R"("manifest")", R"("effects": [{"name": "fx", "description": {}, "descr": 1}], "manifest")"),
         kManifest, "game.json: effects[0] fx: descr: unknown key in an effect"},
        {Edit(
             R"("manifest")",
             R"("effects": [{"name": "fx", "description": {}}, {"name": "fx", "description": "{}"}], "manifest")"),
         kManifest, "game.json: effects[1] fx: effects: \"fx\" twice"},
        {Edit(R"("Collision_oWall", {)", R"("Collision_oWall", "Alarm_12", {)"), kManifest,
         "objects[1] oBall: events: \"Alarm_12\": the subtype is an alarm 0 to 11"},
        {Edit(R"("Collision_oWall", {)", R"("Collision_oWall", "Step_3", {)"), kManifest,
         "objects[1] oBall: events: \"Step_3\": the subtype is 0 (Step), 1 (Begin Step) or 2 (End Step)"},
        {Edit(R"("Collision_oWall", {)", R"("Collision_oWall", "Draw_65", "Draw_78", {)"), kManifest,
         "objects[1] oBall: events: \"Draw_78\": the subtype is 0 (Draw) or 64 to 77"},
        {Edit(R"("Collision_oWall", {)", R"("Collision_oWall", "KeyPress_256", {)"), kManifest,
         "objects[1] oBall: events: \"KeyPress_256\": the subtype is a key code 0 to 255"},
        {Edit(R"("Collision_oWall", {)", R"("Collision_oWall", "Create_1", {)"), kManifest,
         "objects[1] oBall: events: \"Create_1\": the subtype is 0"},
        {Edit(R"("Collision_oWall", {)", R"("Collision_oWall", "Mouse_13", "Mouse_61", "Mouse_14", {)"),
         kManifest, "objects[1] oBall: events: \"Mouse_14\": the subtype is a mouse event: 0 to 13,"},
        {Edit(R"("Collision_oWall", {)", R"("Collision_oWall", "Mouse_20", {)"), kManifest,
         "objects[1] oBall: events: \"Mouse_20\": the subtype is a mouse event"},
        {Edit(R"("Collision_oWall", {)", R"("Collision_oWall", "Mouse_99", {)"), kManifest,
         "objects[1] oBall: events: \"Mouse_99\": the subtype is a mouse event"},
        {Edit(R"("manifest")", R"("tags": [{"type": 12, "index": 0, "tags": ["t"]}], "manifest")"), kManifest,
         "game.json: tags[0]: type: 12 (tilemaps) has no assets to tag"},
        {Edit(
             R"("manifest")",
             R"("tags": [{"type": 1, "index": 0, "tags": ["t"]}, {"type": 1, "index": 1, "tags": ["t"]}], "manifest")"),
         kManifest, "game.json: tags[1]: index: 1 is no asset of type 1 (there are 1)"},
        {Edit(R"("frames": ["ball.png"])", R"("frames": ["ball.png"], "speed_type": 2)"), kManifest,
         "sprites[0] sBall: speed_type: expected 0 (frames per second) or 1 (frames per game frame)"},
    };
    // The rows are independent: each gets a freshly written folder and a new load, so their order
    // does not matter and nothing carries over from a row that failed. The cost is one full load
    // for each row.
    for (const Case& c : cases) {
        // The same extra files go beside every row's game.json, and a row brings one in by naming
        // it. The shader numbers are chosen to overflow: in_TexCoord4294967296 is 2^32, which
        // would wrap to 0 in 32 bits. In block.glsl the float pushes the vec4 array to offset 16,
        // and 134217727 x 16 = 2147483632 bytes more end at 2^31. In the assembler files the first
        // use is good and the second is bad, so the check has to go past the first.
        Built b = Build(
            c.json, c.manifest,
            {{"bad.png", notPng},
             {"wide.png", wide},
             {"tall.png", tall},
             {"inc_text.json", Bytes(R"({"name": "Other"})")},
             {"inc_nested.json", Bytes(R"({"include": ["inc_dup.json"]})")},
             {"inc_broken.json", Bytes(R"({"objects": [)")},
             {"inc_trail.json", Bytes("{\"objects\": []}\n]")},
             {"main.glsl", Bytes("void main() {}\n")},
             {"count.glsl", Bytes("uniform mat4 u[99999999999];\nvoid main() {}\n")},
             {"block.glsl", Bytes("uniform float small;\nuniform vec4 big[134217727];\nvoid main() {}\n")},
             {"input.glsl", Bytes("in vec2 in_TexCoord4294967296;\nvoid main() {}\n")},
             {"inc_dup.json", Bytes(R"({"objects": [{"name": "oWall"}]})")},
             {"inc_twice.json", Bytes("{\"objects\": [{\"name\": \"oA\", \"events\": [\"Create_0\"],\n"
                                      "  \"name\": \"oB\"}]}")},
             {"bad_call.asm", Bytes(".code u\n  call show_debug_message 0\n  call show_debug_message -1\n")},
             {"calls.asm", Bytes(".code u\n  call kwl_Script_help 0\n  call kwl_Script_hlep 0\n")},
             {"refs.asm", Bytes(".code u\n  pushref kwl_Script_help\n  pushref kwl_Inst_wall\n")}});
        // EXPECT and not ASSERT, so that one wrong row does not hide those after it. Rows have no
        // number of their own, and the wanted message is printed to tell which one failed.
        EXPECT_FALSE(b.ok) << c.error;
        // Looks for the wanted text anywhere in the error, so a row may leave out what it does not
        // care about. The rows for repeated keys stop at "(line " because the number would change
        // whenever kGood gains or loses a line.
        EXPECT_NE(b.error.find(c.error), std::string::npos) << "wanted: " << c.error << "\n got: " << b.error;
    }
}

// The counterpart of the rows refused for text after the JSON value: white space and both comment
// styles do not count as text. Without it, a check that refused everything after the closing brace
// would pass the table above.
TEST(GameFolder, SpacesAndCommentsMayFollowTheJsonValue) {
    // The two endings differ on purpose. game.json finishes with a tab and a line break after a
    // block comment, while the manifest finishes inside a line comment that no line break closes,
    // so the end of the file has to end that comment.
    Built b = Build(std::string(kGood) + "\n// the end\n/* of the game */\n\t\r\n",
                    std::string(kManifest) + "  /* fixed */ // indices");
    EXPECT_TRUE(b.ok) << b.error;
}

// A room's layers are checked for names and ids given twice as they are read: a room of many
// layers (a level editor's output) is read in processor time that grows with them, not with their
// square.
TEST(GameFolder, ARoomOfManyLayersIsReadQuickly) {
    // Large enough to tell the two growth rates apart. Comparing every pair of 50000 layers takes
    // about 1.25 billion comparisons, whereas a lookup for each layer takes 50000.
    constexpr int kLayers = 50000;
    std::string layers;
    for (int i = 0; i < kLayers; ++i)
        layers += R"({"name": "Extra)" + std::to_string(i) + R"(", "depth": 200},)";
    // Each generated layer ends in a comma because the text goes in front of the folder's own
    // first layer, which keeps the array valid. The names differ by their number, so no layer is
    // refused as a duplicate and the reading runs to the end.
    const std::string json = Edit(R"("layers": [)", R"("layers": [)" + layers);
    timespec start{}, end{};
    // The clock counts the processor time of this thread, not the time on the wall, so other work
    // on the machine or waiting for the disk does not fail the test. The span covers all of Build,
    // including the writing of the files.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    Built b = Build(json);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    // A refused folder stops the test here. It could have been refused early and so have been
    // fast, and the time would then say nothing.
    ASSERT_TRUE(b.ok) << b.error;
    // Guards the rooms[0] below, which would read past the end of an empty list.
    ASSERT_EQ(b.folder.world.rooms.size(), 1u);
    // The 3 are the folder's own layers Main, Ground and Tint. The count shows that the generated
    // layers were really read and kept, so the time measured is for the full work.
    EXPECT_EQ(b.folder.world.rooms[0].layers.size(), kLayers + 3u);
    // The nanosecond part may be negative and still add up. From 1 s 900000000 ns to 2 s 100000000
    // ns gives 1 + (-0.8) = 0.2 s.
    const double seconds = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) * 1e-9;
    EXPECT_LT(seconds, 3.0) << kLayers << " layers took " << seconds << " s of processor time";
}

// Effect descriptions likewise: their names are checked against a set as they are read.
TEST(GameFolder, ManyEffectDescriptionsAreReadQuickly) {
    // The same size and the same bound as the layer test, for the same reason: a check of each
    // name against all earlier ones would need over a billion comparisons.
    constexpr int kEffects = 50000;
    std::string effects;
    // This list stands alone between its brackets, so the comma goes before every entry but the
    // first; a trailing one would not be valid JSON. The names are distinct, which makes the set
    // of known names grow to its full size instead of ending the load at a duplicate.
    for (int i = 0; i < kEffects; ++i)
        effects += std::string(i ? "," : "") + R"({"name": "fx)" + std::to_string(i) +
                   R"(", "description": {"name": "fx)" + std::to_string(i) + R"("}})";
    timespec start{}, end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    Built b = Build(Edit(R"("manifest")", R"("effects": [)" + effects + R"(], "manifest")"));
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    // As with the layers, the time is judged only once the load has succeeded.
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(b.folder.game.effects.size(), static_cast<size_t>(kEffects));
    const double seconds = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) * 1e-9;
    EXPECT_LT(seconds, 3.0) << kEffects << " effects took " << seconds << " s of processor time";
}

// A page entry names its page in 16 signed bits, and each sprite takes a page of its own: the
// sprite whose page would wrap is refused, naming it, instead of a build that fails later on an
// entry "naming a page that does not exist".
TEST(GameFolder, SpritesPastTheTexturePagesAnEntryCanNameAreRefused) {
    // The extra sprites go in front of sBall and take indices 0 to 32767, with pages 0 to 32767.
    // That moves the unchanged sBall to index 32768 and page 32768, which is 2^15 and one more
    // than 16 signed bits hold. The last page that fits is therefore used, and the first that does
    // not is the one refused.
    std::string sprites;
    for (int i = 0; i < 32768; ++i)
        sprites += R"({"name": "sExtra)" + std::to_string(i) + R"(", "frames": ["ball.png"]}, )";
    Built b = Build(Edit(R"("sprites": [)", R"("sprites": [)" + sprites));
    EXPECT_FALSE(b.ok);
    // The sprite index and the page in the message must both be 32768. A limit that is off by one
    // would name the last extra sprite instead, or would not refuse at all.
    EXPECT_NE(b.error.find("sprites[32768] sBall: sprites: texture page 32768: a data file names at most "
                           "32768 pages"),
              std::string::npos)
        << b.error;
}

// Follows the pins of kManifest into the object table, the generated header and the code list.
// Game code is compiled against the header's constants, so a pinned index that moved would make it
// use another asset.
TEST(GameFolder, TheManifestFixesIndicesAndTheHeaderCarriesThem) {
    Built b = Build(kGood);
    ASSERT_TRUE(b.ok) << b.error;
    const kiln::GameFolder& f = b.folder;
    // Pinned objects at their indices, the others in the lowest free slots in list order.
    ASSERT_EQ(f.world.objects.size(), 6u);
    EXPECT_EQ(f.world.objects[5].name, "oBall");
    EXPECT_EQ(f.world.objects[2].name, "oWall");
    // oSmallBall is the first unpinned object in the list and takes 0, then oGhost takes 1. Slot 2
    // belongs to oWall, so a further object would get 3.
    EXPECT_EQ(f.world.objects[0].name, "oSmallBall");
    EXPECT_EQ(f.world.objects[1].name, "oGhost");
    // Four objects cannot fill a table that reaches up to index 5. The gaps stay as entries marked
    // not present, because closing them would shift oBall away from its pin.
    EXPECT_FALSE(f.world.objects[3].present);
    EXPECT_FALSE(f.world.objects[4].present);
    // The lines are looked for one by one and anywhere in the header, so the order of the
    // namespaces is free. sBall has no pin and gets 0 as the only sprite, which shows that the
    // header carries assigned indices as well as fixed ones.
    const std::string header = kiln::AssetIndexHeader(f);
    for (const char* line : {"namespace object {", "inline constexpr int32_t oBall = 5;",
                             "inline constexpr int32_t oWall = 2;", "inline constexpr int32_t sBall = 0;",
                             "inline constexpr int32_t Helpers = 3;", "inline constexpr int32_t rFirst = 0;"})
        EXPECT_NE(header.find(line), std::string::npos) << line << "\n" << header;
    // Events name their code units as the object's routines are named, and code units named twice are
    // one unit.
    std::vector<std::string> code;
    // Keeps the order of the code list, so an index into it also finds the name here. The folder
    // yields 14 units: four for events, two for oBall's scripts, one for oSmallBall's event, one
    // each for the room and the instance, two for timeline moments, and three for Helpers with its
    // two routines. The refusal table quotes that 14 as the first index out of range.
    for (const kiln::CodeUnit& c : f.game.code)
        code.push_back(c.name);
    // A count of exactly 1 catches a missing unit as well as one entered twice. "Create_0" on
    // oBall becomes kwl_Object_oBall_Create_0, while an event written with its own "code" keeps
    // that name, as kwl_Script_shared_step does. kwl_GlobalScript_Helpers does not appear in the
    // json; it is made from the script's name.
    for (const char* name : {"kwl_Object_oBall_Create_0", "kwl_Object_oBall_Collision_oWall",
                             "kwl_Object_oWall_Collision_oBall", "kwl_Script_shared_step", "kwl_Inst_wall",
                             "kwl_Room_rFirst_Create", "kwl_GlobalScript_Helpers", "kwl_Script_help"})
        EXPECT_EQ(std::count(code.begin(), code.end(), name), 1) << name;
    // The script file's initialiser runs at start-up.
    ASSERT_EQ(f.game.globalScripts.size(), 1u);
    // globalScripts holds indices into the code list, not script indices: the entry is looked up
    // in the names gathered above. Helpers' pinned index 3 plays no part here.
    EXPECT_EQ(code[f.game.globalScripts[0]], "kwl_GlobalScript_Helpers");
}

// Links of the folder: one to a file of the folder reads that file; one to a file outside, or a
// folder link leading outside, is refused as a name with ".." is, and nothing outside is read.
TEST(GameFolder, LinksLeadingOutOfTheFolderAreRefused) {
    // The target outside really exists and can be read, so a refusal is due to where the link
    // leads and not to a missing file. It is made before the loop and outlives the folders whose
    // links point to it.
    Folder outside;
    outside.Write("secret.bin", "not the game's");
    struct Case {
        const char* name;  // the chunk's file, a link or under one
        const char* error; // empty: the chunk holds the folder's own file
    } cases[] = {
        {"inner.bin", ""},
        {"sub_inner/own.bin", ""},
        {"leak.bin", "leak.bin: a link leads out of the game folder"},
        {"sub_out/secret.bin", "sub_out/secret.bin: a link leads out of the game folder"},
    };
    // Every folder gets all four links, but its description names just one. The two rows that
    // succeed thereby also show that a link leading out does not stop a load as long as nothing
    // refers to it.
    for (const Case& k : cases) {
        Folder f;
        // A description with nothing but a chunk, and no manifest, is enough to load. It keeps the
        // file name under test as the only one the loader has to resolve from game.json.
        f.Write("game.json", std::string(R"({"chunks": [{"tag": "XTRA", "file": ")") + k.name + R"("}]})");
        f.Write("own.bin", "the game's");
        std::filesystem::create_symlink(f.path / "own.bin", f.path / "inner.bin");
        // A link to the folder itself, so sub_inner/own.bin leads back to own.bin. The path passes
        // through a link and still ends inside, which must be allowed; refusing links as such
        // would fail this row.
        std::filesystem::create_directory_symlink(f.path, f.path / "sub_inner");
        std::filesystem::create_symlink(outside.path / "secret.bin", f.path / "leak.bin");
        // Here the last part of sub_out/secret.bin is an ordinary file and the link is the
        // directory before it. Checking just the final name for being a link would let this one
        // through.
        std::filesystem::create_directory_symlink(outside.path, f.path / "sub_out");
        kiln::GameFolder folder;
        std::string error;
        // Calls the loader directly instead of going through Build, which can write files but no
        // links.
        const bool ok = kiln::LoadGameFolder(f.path.string(), "", folder, error);
        if (*k.error) {
            // Both the result and the message are checked, as a load that fails for another
            // reason, such as an unreadable file, would also give false.
            EXPECT_FALSE(ok) << k.name;
            EXPECT_NE(error.find(k.error), std::string::npos) << k.name << ": " << error;
            continue;
        }
        ASSERT_TRUE(ok) << k.name << ": " << error;
        // Ends the test before chunks[0] is read from an empty list.
        ASSERT_EQ(folder.game.chunks.size(), 1u) << k.name;
        // Comparing the content shows that the link was followed to the right file, not merely
        // accepted.
        EXPECT_EQ(std::string(folder.game.chunks[0].bytes.begin(), folder.game.chunks[0].bytes.end()),
                  "the game's")
            << k.name;
    }
}

// A chunk given as it stands beside one the build writes from the description (the objects, the header,
// the string table) or beside an earlier entry of the same tag: the runner would read one of the two in
// place of the other, so the build stops. A chunk of a tag nothing else writes goes in as given.
TEST(GameFolder, GivenChunksOfATagWrittenAlreadyStopTheBuild) {
    // The last entry is a piece of JSON and not just a tag. Put between the quotes below, it
    // closes one XTRA chunk and opens a second, so the list becomes XTRA with "01" followed by
    // XTRA with the eight bytes. That gives the case of two given chunks of one tag without a
    // separate test.
    const char* refused[] = {"OBJT", "GEN8", "STRG", "XTRA\", \"hex\": \"01\"}, {\"tag\": \"XTRA"};
    for (const char* tag : refused) {
        Built b = Build(Edit(R"("manifest")", std::string(R"("chunks": [{"tag": ")") + tag +
                                                  R"(", "hex": "0100000000000000"}], "manifest")"));
        // Loading succeeds even with the clash. The refusal comes from BuildGameFolder, as an
        // exception and not through an error text, so the two steps are checked apart.
        ASSERT_TRUE(b.ok) << tag << ": " << b.error;
        // Tags are four characters long, so this leaves the plain tags as they are and cuts the
        // spliced entry down to XTRA, the name the message must give.
        const std::string name = std::string(tag).substr(0, 4);
        try {
            kiln::BuildGameFolder(b.folder);
            // Reached only when BuildGameFolder did not throw. Without this line a build that
            // quietly took both chunks would pass.
            ADD_FAILURE() << tag << ": built";
        } catch (const std::exception& e) {
            // rfind with position 0 can match at the start and nowhere else, so the message has to
            // begin with this text. Its end stays open.
            EXPECT_EQ(std::string(e.what()).rfind("chunks: " + name + " is written already", 0), 0u)
                << e.what();
        }
    }
    Built b = Build(Edit(R"("manifest")", R"("chunks": [{"tag": "XTRA", "hex": "c0ffee00"}], "manifest")"));
    ASSERT_TRUE(b.ok) << b.error;
    const std::vector<uint8_t> file = kiln::BuildGameFolder(b.folder);
    // The chunk as it must stand in the file: the four tag characters, the length 4 as 32 bits
    // with the low byte first, then the bytes of "c0ffee00". The length counts the data without
    // the 8 bytes in front of it. The trailing zero is part of the data and must not be lost.
    const uint8_t chunk[] = {'X', 'T', 'R', 'A', 4, 0, 0, 0, 0xC0, 0xFF, 0xEE, 0};
    EXPECT_NE(std::search(file.begin(), file.end(), std::begin(chunk), std::end(chunk)), file.end());
}

TEST(GameFolder, IncludedFilesAddTheirRecordsAfterGameJsonsOwn) {
    // The included file is tied to game.json by name: its object uses sBall, which only game.json
    // describes. Names therefore have to be resolved after the lists are joined, not file by file.
    Built b = Build(Edit(R"("manifest")", R"("include": ["world.json"], "manifest")"), kManifest,
                    {{"world.json", Bytes(R"({"objects": [{"name": "oRock", "sprite": "sBall"}],
                                               "rooms": [{"name": "rSecond", "width": 64, "height": 64,
                                                 "layers": [{"name": "Main", "instances": [
                                                   {"object": "oRock", "x": 1, "y": 2}]}]}],
                                               "sprites": [{"name": "sPebble", "frames": ["ball.png"]}]})")}});
    ASSERT_TRUE(b.ok) << b.error;
    const kiln::GameFolder& f = b.folder;
    std::vector<std::string> objects, rooms;
    for (const auto& o : f.world.objects)
        objects.push_back(o.name);
    for (const auto& r : f.world.rooms)
        rooms.push_back(r.name);
    // Asks that the object is there once and leaves its index open, since unpinned objects go into
    // whatever slots the pins leave free.
    EXPECT_EQ(std::count(objects.begin(), objects.end(), "oRock"), 1);
    // The first room stays game.json's: an included room comes after it.
    EXPECT_EQ(rooms, (std::vector<std::string>{"rFirst", "rSecond"}));
    // sBall of game.json keeps 0 and the included sprite follows with 1. Were the included records
    // put first, the unpinned indices of game.json's own assets would change with each include.
    EXPECT_NE(kiln::AssetIndexHeader(f).find("inline constexpr int32_t sPebble = 1;"), std::string::npos);
}

// For tests that load a built file into the runner. The runner keeps what it loaded in state
// shared by the whole process, so each test has to unload it or the next one starts on top of it.
class LoadedFolder : public ::testing::Test {
  protected:
    // GoogleTest runs this even when an ASSERT has ended the test early, for example because
    // LoadGame failed. The unloading must therefore cope with a game that was loaded in part or
    // not at all.
    void TearDown() override {
        Object_FreeAll();
        FreeLoadedAudio();
        // Sprites and textures point into the data image: they go before it, as at the runner's shutdown,
        // or the next start in this process frees them against another image.
        Sprite_FreeAll();
        GraphicsResources_Shutdown();
        // Last, since it ends the data image that the sprites and textures freed above still point
        // into.
        GameData_Shutdown();
    }
};

// Takes the good folder the whole way, from description through the built file to the runner's
// loaders, and compares what arrives with the json. A field that the builder writes in one place
// and the runner reads from another shows up here as a wrong value.
TEST_F(LoadedFolder, ObjectsRoomsTimelinesAndScriptsReadBackThroughTheRunner) {
    Built b = Build(kGood);
    ASSERT_TRUE(b.ok) << b.error;
    // Made from the loaded description before the game is loaded, and alive until the end of the
    // test body. It is gone by the time TearDown runs.
    NoopTable table(b.folder.game);
    ASSERT_TRUE(LoadGame(kiln::BuildGameFolder(b.folder))) << GameData_LastError();
    const CObjectDef* ball = Object_Get(5);
    ASSERT_NE(ball, nullptr);
    EXPECT_STREQ(ball->name, "oBall");
    // The json gives the sprite by name; the file stores its index, and sBall is sprite 0.
    EXPECT_EQ(ball->sprite, 0);
    EXPECT_EQ(ball->depth, -3);
    EXPECT_TRUE(ball->flags & OBJDEF_PERSISTENT);
    EXPECT_TRUE(ball->usesPhysics);
    EXPECT_TRUE(ball->sensor);
    EXPECT_TRUE(ball->kinematic);
    // The shape is stored as a number: the circle here is 0, and the polygon of oSmallBall below
    // is 2.
    EXPECT_EQ(ball->shape, 0);
    EXPECT_FLOAT_EQ(ball->density, 1.5f);
    EXPECT_FLOAT_EQ(ball->restitution, 0.25f);
    // 0.3 and 0.4 have no exact binary form, so the values are compared with the tolerance of
    // EXPECT_FLOAT_EQ and not bit for bit.
    EXPECT_FLOAT_EQ(ball->linearDamping, 0.3f);
    EXPECT_FLOAT_EQ(ball->angularDamping, 0.4f);
    EXPECT_EQ(ball->group, -2);
    const CObjectDef* small = Object_Get(0);
    ASSERT_NE(small, nullptr);
    // The parent is written as oBall's pinned index 5, although oSmallBall itself sits at 0. A
    // child may come before its parent in the table, so the index may refer to an entry further
    // on.
    EXPECT_EQ(small->parentIndex, 5);
    EXPECT_EQ(small->shape, 2);
    ASSERT_EQ(small->pointCount, 3);
    // Points are stored flat as x, y, x, y. The third point [4, 6] therefore starts at 2 x 2 = 4,
    // with its y at 5; the count above is in points, not in floats.
    EXPECT_FLOAT_EQ(small->shapePoints[4], 4.0f);
    EXPECT_FLOAT_EQ(small->shapePoints[5], 6.0f);
    EXPECT_FLOAT_EQ(Object_Get(2)->physicsFriction, 0.8f);
    // oGhost's physics has no "kinematic" key, so it must read as false. This catches a value
    // carried over from oBall, where it is true.
    EXPECT_FALSE(Object_Get(1)->kinematic);
    ASSERT_EQ(Object_Get(1)->pointCount, 2); // the circle: its centre, then its radius
    EXPECT_FLOAT_EQ(Object_Get(1)->shapePoints[2], 2.0f);
    // Slot 3 is one of the gaps the pins leave. Callers have to expect null for an index that lies
    // inside the table.
    EXPECT_EQ(Object_Get(3), nullptr);

    EXPECT_STREQ(Room_GetName(0), "rFirst");
    // The effect layer's stored effect: a range filter, two values of one parameter, a sprite name.
    const CLayer* tint = Layer_FindByName(Room_Get(0), "Tint");
    ASSERT_NE(tint, nullptr);
    ASSERT_NE(tint->effectInfo, nullptr);
    EXPECT_EQ(tint->effectInfo->type, "filter_tint");
    EXPECT_FALSE(tint->effectInfo->affectsSingleLayer);
    EXPECT_FALSE(tint->effectEnabledThisFrame);
    // Three properties in the json become two parameters: both entries named g_Colour are joined
    // into one with two words, in the order given, and g_Mask is the second.
    ASSERT_EQ(tint->effectInfo->params.size(), 2u);
    ASSERT_EQ(tint->effectInfo->params[0].words.size(), 2u);
    float second;
    // The words hold the bits of a float, so they are copied into one; converting the integer
    // would give a wrong number. This second value was written in the json as the text "0.25" and
    // must arrive as the same number as an unquoted one.
    memcpy(&second, &tint->effectInfo->params[0].words[1], 4);
    EXPECT_FLOAT_EQ(second, 0.25f);
    // A sprite property keeps the sprite's name as text and is not turned into an index, unlike
    // the sprite of an object.
    EXPECT_EQ(tint->effectInfo->params[1].texts, std::vector<std::string>{"sBall"});
    EXPECT_STREQ(TimeLine_GetName(0), "tlIntro");
    EXPECT_STREQ(Background_GetName(0), "tsGround");
    EXPECT_STREQ(Script_GetName(3), "Helpers");
    EXPECT_STREQ(Script_GetName(0), "help"); // the lowest free index, shown without the prefix
    // Methods are scripts after the assets, so a routine finds its script; constructors carry bit 31.
    const int32_t anon = Script_FindByName("kwl_Script_anon@12@Helpers");
    // Index 3 is the highest that a script asset or pin takes here, so a method has to come after
    // it. The check also stops the test before a bad index is used in Script_Get.
    ASSERT_GT(anon, 3);
    // The cast to unsigned lets bit 31 be masked without working on a negative number. Index 0 is
    // kwl_Script_help, which the json lists under "constructors", so it has the bit; the anonymous
    // method and Helpers itself do not.
    EXPECT_EQ(static_cast<uint32_t>(Script_Get(anon)->m_codeIndex) & 0x80000000u, 0u);
    EXPECT_NE(static_cast<uint32_t>(Script_Get(0)->m_codeIndex) & 0x80000000u, 0u);
    EXPECT_EQ(static_cast<uint32_t>(Script_Get(3)->m_codeIndex) & 0x80000000u, 0u);
    // So are the methods and struct literals made in an object's events.
    const int32_t roll = Script_FindByName("kwl_Script_roll@kwl_Object_oBall_Create_0");
    const int32_t literal = Script_FindByName("kwl_Script____struct___9@kwl_Object_oBall_Create_0");
    ASSERT_GT(roll, 3);
    ASSERT_GT(literal, 3);
    EXPECT_EQ(static_cast<uint32_t>(Script_Get(roll)->m_codeIndex) & 0x80000000u, 0u);
    EXPECT_NE(static_cast<uint32_t>(Script_Get(literal)->m_codeIndex) & 0x80000000u, 0u);
}

// Bodies collide only with objects their Collision events pair them with, a child's events included;
// the world gives each pairing object one of its 32 categories and each partner's bit in its mask.
TEST_F(LoadedFolder, CollisionEventsMakeTheCategoryMatrix) {
    Built b = Build(kGood);
    ASSERT_TRUE(b.ok) << b.error;
    NoopTable table(b.folder.game);
    ASSERT_TRUE(LoadGame(kiln::BuildGameFolder(b.folder))) << GameData_LastError();
    CPhysicsWorld* world = CPhysicsWorld::Create(0.1f, 60);
    // The indices follow from kManifest: two are pinned and two fill the lowest free slots. A
    // change to the pins has to be repeated here.
    const int32_t wall = 2, ball = 5, small = 0, ghost = 1;
    std::map<int32_t, int32_t> category;
    // Categories are asked for in this order, and all of them before any masks are compared. The
    // order decides which number an object gets, so the checks below compare pairs and never
    // expect a certain number, apart from -1.
    for (int32_t o : {wall, ball, small, ghost})
        category[o] = world->AssignCollisionCategory(o);
    EXPECT_EQ(category[ghost], -1) << "an object without Collision events pairs with nothing";
    // Two bodies collide when each one's mask has the other's category bit; one direction is not
    // enough. The test for a negative category has to come first, because -1 would otherwise be
    // used as an index into the categories.
    auto collide = [&](int32_t a, int32_t b) {
        if (category[a] < 0 || category[b] < 0) return false;
        const PhysicsCollisionCategory &ca = world->categories[category[a]],
                                       &cb = world->categories[category[b]];
        return (ca.maskBits & cb.categoryBits) != 0 && (cb.maskBits & ca.categoryBits) != 0;
    };
    const int32_t objects[] = {wall, ball, small, ghost};
    // wall, ball, small ball, ghost
    const bool expected[4][4] = {{false, true, true, false},
                                 {true, false, false, false},
                                 {true, false, false, false},
                                 {false, false, false, false}};
    // Goes through all 16 ordered pairs, so each pair is tried both ways round and each object
    // with itself.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(collide(objects[i], objects[j]), expected[i][j]) << i << " with " << j;
    // Sharing saves categories, of which there are only 32: an object whose pairs equal those of
    // another needs none of its own.
    EXPECT_EQ(category[small], category[ball]) << "a child with its parent's pairs shares its category";
    // The test owns the world that Create returned. Nothing after its creation is an ASSERT, so a
    // failed check cannot skip this line, and the world is gone before TearDown frees the objects.
    delete world;
}

} // namespace game_folder_test
} // namespace game_test
