// The small game the room fuzz targets and their seeds share: backgrounds, a room of every record
// version with every layer type, a persistent room, objects to place. Loaded and started the way
// the runner does it.
#pragma once
#include <cstring>
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_GC.h"
#include "Files/Run/Run_Body.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "builder/Builder_Objects.h"
#include "fuzz_teardown.h"

namespace fuzz_rooms {

inline std::vector<uint8_t> GameFile() {
    using K = kiln::LayerKind;
    kiln::GameDescription g;
    g.name = "FuzzRooms";
    g.roomOrder = {0, 1, 2};
    kiln::WorldDescription w;
    kiln::ObjectDesc a, b;
    a.name = "oA";
    b.name = "oB";
    b.persistent = true;
    w.objects = {a, b};
    kiln::BackgroundDesc tiles;
    tiles.name = "tsTiles";
    tiles.tileWidth = tiles.tileHeight = 4;
    tiles.framesPerTile = 2;
    tiles.tileCount = 2;
    tiles.frameLength = 100000;
    tiles.frames = {0, 0, 1, 1};
    kiln::BackgroundDesc old;
    old.name = "bgOld";
    old.version = 1;
    w.backgrounds = {tiles, old};
    kiln::RoomDesc r0, r1, r2;
    r0.name = "r0";
    r0.instances = {{1, 2, 0, 100001}};
    r1.name = "r1";
    r1.version = 2;
    r1.instances = {{3, 4, 0, 100002}, {5, 6, 1, 100003}};
    kiln::LayerDesc bg, inst, assets, map, fx;
    bg.id = 1, bg.name = "Bg", bg.kind = K::Background, bg.depth = 10;
    inst.id = 2, inst.name = "Inst", inst.kind = K::Instances, inst.instances = {100002, 100009};
    assets.id = 3, assets.named = false, assets.kind = K::Assets;
    assets.tiles = {kiln::TileAssetDesc{}};
    assets.sprites = {kiln::PlacedAssetDesc{"s", 0, 1, 1}};
    assets.sequences = {kiln::PlacedAssetDesc{"q", 0, 1, 1}};
    assets.particles = {kiln::PlacedAssetDesc{"p", 0, 1, 1}};
    map.id = 4, map.name = "Map", map.kind = K::Tilemap, map.depth = 10;
    map.tilemap = {0, 3, 2, {1, 1, 1, 0x10000002, 0, 2}, {}};
    fx.id = 5, fx.name = "Fx", fx.kind = K::Effect, fx.effectType = "e";
    fx.properties = {{0, "a", "1.5"}, {1, "b", "#80FF00FF"}, {2, "c", "spr"}};
    r1.layers = {bg, inst, assets, map, fx};
    r2.name = "r2";
    r2.version = 3;
    r2.persistent = true;
    r2.sequences = {0};
    r2.instances = {{7, 8, 1, 100004}};
    w.rooms = {r0, r1, r2};
    return kiln::BuildDataFile(g, w);
}

// Loads the game and starts it in the layers room, with a persistent room visited on the way.
inline bool StartGame() {
    MarkMainThread();
    g_ConsoleStdoutOff = true;
    g_ErrorDialogOff = true;
    g_GCHeadless = true;
    std::vector<uint8_t> bytes = GameFile();
    uint8_t* image = static_cast<uint8_t*>(MemAlloc(bytes.size() + 128, __FILE__, __LINE__, true));
    memcpy(image, bytes.data(), bytes.size());
    GameData_SetImage(image, bytes.size());
    if (!GameData_PreScan(image, bytes.size()) || !GameData_ProcessChunks(image, bytes.size())) return false;
    Run_InstallFrameHooks();
    Run_InitSystems();
    Run_RoomSwitch(2);
    Run_RoomSwitch(1);
    return true;
}

// Ends the game and releases it.
inline void StopGame() {
    Run_EndGame();
    FuzzReleaseGame();
}

} // namespace fuzz_rooms
