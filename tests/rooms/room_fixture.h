// A game of four room slots built with the builder: every room record version, every layer type
// (background, instances, assets, tilemaps with run-length data, an effect layer), equal depths, a
// nameless layer, a persistent room with a sequence list, an empty slot, and backgrounds and
// tilesets. Loaded through the runner's own two passes (objects_support.h).
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Register.h"
#include "Files/Function/Function_Game.h"
#include "Files/Room/Room_GameSave.h"
#include "Files/Tilemap/Tilemap_Element.h"
#include "objects/objects_support.h"

namespace rooms_fixture {

using namespace objects_test;

enum { oRec, oCtrl, oKeep };

// The game family (its builtins and the ROOM, BGND and OBJT readers), whichever families other tests
// of this binary registered first.
// The runner's error hooks that registration installs (an error then ends the game) are put back as
// they were, so that the other tests of this binary see errors as they expect.
inline void RegisterGameFamily() {
    ScriptErrorHooks saved = g_ScriptErrorHooks;
    RegisterAllBuiltins();
    int32_t index = -1;
    if (!FindFunctionIndex("game_save", &index)) RegisterGameFunctions();
    g_ScriptErrorHooks = saved;
}

// Registration comes before the fixture's members: registering builtins installs hooks that an
// error capture member replaces while the test runs.
class RegisteredTest : public ::testing::Test {
  protected:
    RegisteredTest() {
        QuietRunner();
        RegisterGameFamily();
        g_NewRoomRequest = -1;
    }
};
enum { rOld, rLayers, rKeep, rEmpty };

// Tile words of the tilemaps (a 4 x 2 map of tileset 2, and the 4 x 2 map of a raw stream).
inline const std::vector<uint32_t>& GroundCells() {
    static const std::vector<uint32_t> cells = {1, 1, 1, 2 | 0x10000000, 0, 2, 1, 1};
    return cells;
}
constexpr uint32_t kRawValue = 0x2000001;

inline std::vector<kiln::BackgroundDesc> Backgrounds() {
    kiln::BackgroundDesc sky;
    sky.name = "bgSky";
    sky.version = 1;
    sky.entry[8] = 64; // original width and height
    sky.entry[9] = 32;
    kiln::BackgroundDesc hole;
    hole.present = false;
    kiln::BackgroundDesc ground;
    ground.name = "tsGround";
    ground.tileWidth = ground.tileHeight = 8;
    ground.columns = 2;
    ground.framesPerTile = 2;
    ground.tileCount = 3;
    ground.frameLength = 250000; // four frames a second
    ground.frames = {0, 0, 1, 2, 2, 1};
    ground.entry[8] = 16;
    ground.entry[9] = 16;
    return {sky, hole, ground};
}

inline kiln::LayerDesc Layer(int32_t id, const char* name, kiln::LayerKind kind, int32_t depth) {
    kiln::LayerDesc l;
    l.id = id;
    l.name = name ? name : "";
    l.named = name != nullptr;
    l.kind = kind;
    l.depth = depth;
    return l;
}

inline kiln::PlacedAssetDesc Asset(const char* name, int32_t asset, int32_t x, int32_t y) {
    kiln::PlacedAssetDesc a;
    a.name = name;
    a.asset = asset;
    a.x = x;
    a.y = y;
    return a;
}

// The rooms; `ctrl` puts an oCtrl instance (ids 100001 + 10 x room) into every room.
inline std::vector<kiln::RoomDesc> Rooms() {
    using K = kiln::LayerKind;
    kiln::RoomDesc old;
    old.name = "rOld";
    old.caption = "Old times";
    old.instances = {{16, 16, oCtrl, 100001}, {32, 16, oRec, 100002}};

    kiln::RoomDesc layers;
    layers.name = "rLayers";
    layers.version = 2;
    layers.width = 320;
    layers.instances = {
        {0, 0, oCtrl, 100011}, {10, 10, oRec, 100012}, {20, 20, oRec, 100013}, {30, 30, oRec, 100014}};
    kiln::LayerDesc back = Layer(1, "Back", K::Background, 100);
    back.background.colour = 0x80112233;
    back.background.imageSpeed = 15;
    back.hspeed = 2;
    kiln::LayerDesc inst = Layer(2, "Instances", K::Instances, 0);
    inst.instances = {100012, 100013, 100015}; // 100015 has no record: dropped at room start
    kiln::LayerDesc assets = Layer(3, "Assets", K::Assets, 0);
    kiln::TileAssetDesc tile;
    tile.x = 4;
    tile.width = tile.height = 8;
    tile.colour = 0x7F00FF00;
    assets.tiles = {tile};
    assets.sprites = {Asset("sprA", 0, 1, 2), Asset("sprB", 0, 3, 4)};
    assets.sequences = {Asset("seqA", 0, 5, 6)};
    assets.particles = {Asset("psA", 0, 7, 8)};
    kiln::LayerDesc ground = Layer(4, nullptr, K::Tilemap, 50);
    ground.tilemap.tileset = 2;
    ground.tilemap.width = 4;
    ground.tilemap.height = 2;
    ground.tilemap.cells = GroundCells();
    kiln::LayerDesc raw = Layer(7, "Raw", K::Tilemap, 50);
    raw.tilemap.tileset = 2;
    raw.tilemap.width = 4;
    raw.tilemap.height = 2;
    // Three repeats, then five cells as they stand: eight cells.
    raw.tilemap.stream = {0x82, 1, 0, 0, 2, 0x05};
    for (int k = 0; k < 5; ++k)
        for (uint8_t b : {uint8_t(k + 1), uint8_t(0), uint8_t(0), uint8_t(0)})
            raw.tilemap.stream.push_back(b);
    kiln::LayerDesc glow = Layer(5, "Glow", K::Effect, -10);
    glow.effectType = "kwe_glow";
    glow.properties = {{0, "A", "0.5"},     {1, "B", "#FF0000FF"}, {1, "B", "#00FF00FF"},
                       {0, "D", "tex.png"}, {2, "C", "sGlow"},     {0, "A", "2"}};
    kiln::LayerDesc tinted = Layer(6, "Tinted", K::Background, 100);
    tinted.effectType = "kwe_tint";
    tinted.background.visible = false;
    layers.layers = {back, inst, assets, ground, raw, glow, tinted};

    kiln::RoomDesc keep;
    keep.name = "rKeep";
    keep.version = 3;
    keep.persistent = true;
    keep.instances = {{0, 0, oCtrl, 100021}, {40, 40, oKeep, 100022}};
    keep.layers = {Layer(12, "Top", K::Instances, -100)};
    keep.layers[0].instances = {100021};
    keep.sequences = {0, 5};
    keep.views = {kiln::RoomViewDesc{true, 8, 16, 200, 100, 0, 0, 400, 200, 10, 10, 2, 2, -1}};

    kiln::RoomDesc empty;
    empty.present = false;
    return {old, layers, keep, empty};
}

// The whole game: three objects (whose events are the table's code units), four room slots in the
// order 0, 1, 2, and the backgrounds.
inline std::vector<uint8_t> GameFile(const std::vector<std::string>& code, int32_t ctrlStep,
                                     int32_t ctrlRoomStart) {
    kiln::GameDescription g = GameWithCode(code);
    g.name = "RoomsFixture";
    g.roomOrder = {0, 1, 2};
    g.globalVariables = 1;
    kiln::WorldDescription w;
    kiln::ObjectDesc rec, ctrl, keeper;
    rec.name = "oRec";
    ctrl.name = "oCtrl";
    if (ctrlStep >= 0) ctrl.events.push_back({3, 0, ctrlStep});
    if (ctrlRoomStart >= 0) ctrl.events.push_back({7, 4, ctrlRoomStart});
    keeper.name = "oKeep";
    keeper.persistent = true;
    w.objects = {rec, ctrl, keeper};
    w.rooms = Rooms();
    w.backgrounds = Backgrounds();
    return kiln::BuildDataFile(g, w);
}

// The room's layers in list order: "<id>:<depth>[:<name>][d]".
inline std::string Layers(CRoom* room) {
    std::string s;
    for (CLayer* l = room->layers.first; l; l = l->next) {
        if (!s.empty()) s += ' ';
        s += std::to_string(l->id) + ":" + std::to_string(l->depth);
        if (l->name) s += std::string(":") + l->name;
        if (l->dynamic) s += "d";
    }
    return s;
}

// A layer's elements: "i<instance id>" (with "*" while bound), else "<type><name or #id>".
inline std::string Elements(CLayer* layer) {
    std::string s;
    for (CLayerElement* e = layer->firstElement; e; e = e->next) {
        if (!s.empty()) s += ' ';
        if (e->type == eLayerElementType_Instance) {
            auto* ie = static_cast<CLayerInstanceElement*>(e);
            s += "i" + std::to_string(ie->instanceId) + (ie->instance ? "*" : "");
        } else {
            s += std::to_string(e->type) + (e->name ? std::string(e->name) : "#");
        }
    }
    return s;
}

// Every layer's elements, "|"-separated, and the room's active instances in list order.
inline std::string RoomState(CRoom* room) {
    std::string s = Layers(room) + " /";
    for (CLayer* l = room->layers.first; l; l = l->next)
        s += " " + Elements(l) + " |";
    s += " inst";
    for (CInstance* i = room->active.first; i; i = i->roomNext)
        s += " " + std::to_string(i->id) + "@" + std::to_string(i->layer);
    return s;
}

} // namespace rooms_fixture
