/*
 * Builds a two-room game in memory, writes it out as a data file, and supplies the native routines
 * that the file's events call. The helpers at the top each make one piece (picture, sprite,
 * tileset, layer, room), and WriteDataFile joins them by index, so the order in which sprites,
 * objects, code entries and rooms are added matters. The routines reach the runner separately,
 * through a static link record set by LinkCompiledCode and taken away by UnlinkCompiledCode. A
 * playback file of identical key records provides the input that moves the player.
 */
#include "demo_game.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"
#include "builder/Builder_Graphics.h"
#include "builder/Builder_Objects.h"
#include "builder/GameData.h"
#include "startup/fixture.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace demo {
namespace {

constexpr int32_t kTile = 16;

// An image of one colour (0xAABBGGRR words) with `fill` deciding each pixel.
template <typename F> kiln::Image Picture(int32_t w, int32_t h, F fill) {
    kiln::Image im;
    im.width = w;
    im.height = h;
    im.rgba.resize(static_cast<size_t>(w) * h * 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint32_t c = fill(x, y);
            // The lowest byte is stored first, giving R, G, B, A in memory: kWater, 0xFFC80000,
            // becomes 0, 0, 200, 255.
            for (int k = 0; k < 4; ++k)
                im.rgba[(static_cast<size_t>(y) * w + x) * 4 + k] = static_cast<uint8_t>(c >> (8 * k));
        }
    return im;
}

kiln::SpriteDesc Sprite(kiln::GameDescription& g, const char* name, const kiln::Image& im, int32_t ox,
                        int32_t oy) {
    kiln::SpriteDesc s;
    s.name = name;
    s.width = im.width;
    s.height = im.height;
    s.originX = ox;
    s.originY = oy;
    kiln::MakeMasks(s, {im.rgba});
    kiln::AddSpriteFrames(g.graphics, s, {im.rgba});
    return s;
}

// Tile 0 is empty, 1 stone, 2 water: one row of three tiles on texture page 0.
kiln::BackgroundDesc Tileset(kiln::GameDescription& g) {
    kiln::Image page = Picture(3 * kTile, kTile, [](int32_t x, int32_t) {
        return x < kTile ? 0u : x < 2 * kTile ? kStone : kWater;
    });
    // Inserting at the front makes this page 0 and moves any page already there up by one, so
    // WriteDataFile calls Tileset before it makes a sprite.
    g.graphics.pages.insert(g.graphics.pages.begin(),
                            kiln::TexturePage{kiln::EncodePNG(page), 3 * kTile, kTile, 0, 0, 0, false});
    kiln::BackgroundDesc b;
    b.name = "tsGround";
    // The 48 by 16 size of the strip is repeated here and must follow the page if tiles are added.
    const int16_t entry[11] = {0, 0, 3 * kTile, kTile, 0, 0, 3 * kTile, kTile, 3 * kTile, kTile, 0};
    std::copy(entry, entry + 11, b.entry);
    b.tileWidth = b.tileHeight = kTile;
    b.columns = 3;
    b.tileCount = 3;
    b.frames = {0, 1, 2};
    return b;
}

kiln::LayerDesc Layer(int32_t id, const char* name, kiln::LayerKind kind, int32_t depth) {
    kiln::LayerDesc l;
    l.id = id;
    l.name = name;
    l.kind = kind;
    l.depth = depth;
    return l;
}

// Ground in the bottom two rows, water in row 12 from column `waterFrom` for ten cells.
kiln::LayerDesc Ground(int32_t id, int32_t columns, int32_t waterFrom) {
    kiln::LayerDesc l = Layer(id, "Ground", kiln::LayerKind::Tilemap, 200);
    l.tilemap.tileset = 0;
    l.tilemap.width = columns;
    l.tilemap.height = kHeight / kTile;
    // Cells run row by row and start as tile 0, which is empty, so the sky shows wherever nothing
    // is set.
    l.tilemap.cells.assign(static_cast<size_t>(columns) * l.tilemap.height, 0);
    for (int32_t c = 0; c < columns; ++c) {
        // 240 / 16 gives 15 rows, so 13 and 14 are the last two and the ground starts at y 208.
        // The row numbers are fixed and would miss the bottom if kHeight or kTile changed.
        l.tilemap.cells[static_cast<size_t>(13 * columns + c)] = 1;
        l.tilemap.cells[static_cast<size_t>(14 * columns + c)] = 1;
        if (c >= waterFrom && c < waterFrom + 10) l.tilemap.cells[static_cast<size_t>(12 * columns + c)] = 2;
    }
    return l;
}

// Uses the four layer ids from firstId on and derives the instance ids from it: 10 gives 100101
// and 100102, 20 gives 100201 and 100202. Rooms need values of firstId at least 4 apart to keep
// their layer ids distinct, and the instance ids must stay below lastInstanceId in WriteDataFile.
kiln::RoomDesc Room(const char* name, uint32_t width, uint32_t sky, std::vector<int32_t> trees,
                    int32_t waterFrom, int32_t firstId) {
    kiln::RoomDesc r;
    r.name = name;
    r.version = 2;
    r.width = width;
    r.height = kHeight;
    r.showColour = false;
    kiln::LayerDesc back = Layer(firstId, "Sky", kiln::LayerKind::Background, 300);
    back.background.colour = 0xFF000000u | sky;
    kiln::LayerDesc props = Layer(firstId + 2, "Trees", kiln::LayerKind::Assets, 100);
    for (int32_t x : trees) {
        kiln::PlacedAssetDesc t;
        t.name = "tree";
        // Index of sTree, the second sprite WriteDataFile adds. It is 32 high with its origin at
        // the top, so y 176 stands it on the ground at 208.
        t.asset = 1;
        t.x = x;
        t.y = 176;
        props.sprites.push_back(t);
    }
    kiln::LayerDesc inst = Layer(firstId + 3, "Instances", kiln::LayerKind::Instances, 0);
    const int32_t player = 100000 + firstId * 10 + 1, hud = player + 1;
    r.instances = {{kPlayerStartX, kPlayerY, 0, player}, {0, 0, 1, hud}};
    // The layer names its instances by id, so these must be the ids given in r.instances.
    inst.instances = {player, hud};
    r.layers = {back, Ground(firstId + 1, static_cast<int32_t>(width) / kTile, waterFrom), props, inst};
    return r;
}

// --- The objects' events ------------------------------------------------------------------------

int32_t s_KeyboardCheck = -1, s_RoomGotoNext = -1;

// Looks each built-in up by name once and keeps its index; a failed lookup leaves -1 and is tried
// again next step.
void PlayerStep(CInstance* self, CInstance* other) {
    if (s_KeyboardCheck < 0) FindFunctionIndex("keyboard_check", &s_KeyboardCheck);
    if (s_RoomGotoNext < 0) FindFunctionIndex("room_goto_next", &s_RoomGotoNext);
    RValue key, held;
    InitReal(&key, 39); // the right arrow
    InitReal(&held, 0);
    CallBuiltin(self, other, held, s_KeyboardCheck, {&key});
    if (ValueToReal(&held) > 0.5) self->SetPosition(self->x + kStep, self->y);
    // Tested after the move: from x 32 at 4 a step, the 24th step reaches 128 and leaves. The room
    // check stops room B from asking for a next room.
    if (g_CurrentRoomIndex == 0 && self->x >= kRoomBAt) {
        RValue r;
        InitReal(&r, 0);
        CallBuiltin(self, other, r, s_RoomGotoNext, {});
    }
}

int32_t s_Font = -1;

void HudCreate(CInstance*, CInstance*) {
    // Each room has its own oHud, so this runs again in room B; the check reuses the font instead
    // of adding another.
    if (!Font_Exists(s_Font)) s_Font = Font_AddFromFile("DejaVuSans.ttf", 12, false, false, 32, 127);
}

void HudDrawGUI(CInstance*, CInstance*) {
    Font_SetCurrent(s_Font);
    Text_Draw(4, 4, g_CurrentRoomIndex == 0 ? "ROOM A" : "ROOM B", -1, -1, 0xFFFFFF, 1);
}

// The position in this table is the code index that the events in WriteDataFile refer to: 0 step,
// 1 create, 2 draw. Reordering it means changing those numbers too.
CompiledScriptEntry s_Table[] = {
    EventEntry("kwl_Object_oPlayer_Step_0", PlayerStep),
    EventEntry("kwl_Object_oHud_Create_0", HudCreate),
    EventEntry("kwl_Object_oHud_Draw_64", HudDrawGUI),
};
// One null entry serves as both record lists, as the routines above find their functions by name.
NameIdRecord* s_NoRecords[1] = {nullptr};
CompiledCodeLink s_Link;

} // namespace

std::string WriteDataFile() {
    kiln::GameDescription g;
    g.name = "Demo";
    g.width = kWidth;
    g.height = kHeight;
    g.lastInstanceId = 100300;
    // One code entry per routine, in table order and under the same name, with no bytecode.
    for (const CompiledScriptEntry& e : s_Table)
        g.code.push_back({e.name, {}, 0, 0});
    g.roomOrder = {0, 1};
    kiln::WorldDescription w;
    w.backgrounds = {Tileset(g)};
    g.sprites.push_back(
        Sprite(g, "sPlayer", Picture(16, 16, [](int32_t, int32_t) { return kPlayer; }), 8, 8));
    g.sprites.push_back(
        Sprite(g, "sTree",
               Picture(16, 32,
                       [](int32_t x, int32_t y) {
                           // Leaves fill rows 0 to 19; below them is a trunk four pixels wide, at
                           // x 6 to 9, with transparent pixels on both sides.
                           return y < 20 ? kLeaves : (x >= 6 && x < 10) ? Rgba(100, 60, 20) : 0u;
                       }),
               0, 0));
    kiln::ObjectDesc player, hud;
    player.name = "oPlayer";
    player.sprite = 0;
    player.events = {{EVENT_STEP, 0, 0}};
    hud.name = "oHud";
    hud.events = {{EVENT_CREATE, 0, 1}, {EVENT_DRAW, 64, 2}};
    w.objects = {player, hud};

    // Water from column 20 covers x 320 to 479, exactly the part view 1 shows.
    kiln::RoomDesc a = Room("rDemoA", 640, kSkyA & 0xFFFFFF, {64, 352}, 20, 10);
    a.viewsEnabled = true;
    // View 0 shows the room's left end in the window's left half; view 1 shows x 320..480.
    a.views = {kiln::RoomViewDesc{true, 0, 0, 160, 240, 0, 0, 160, 240, 0, 0, -1, -1, -1},
               kiln::RoomViewDesc{true, 320, 0, 160, 240, 160, 0, 160, 240, 0, 0, -1, -1, -1}};
    // The room has 20 columns, so water from column 100 never matches and room B has none.
    kiln::RoomDesc b = Room("rDemoB", 320, kSkyB & 0xFFFFFF, {240}, 100, 20);
    w.rooms = {a, b};
    return startup_test::WriteFile("demo.win", kiln::BuildDataFile(g, w));
}

void LinkCompiledCode() {
    // Starts from a fresh record so nothing carries over from an earlier run; it is static because
    // the runner is given its address.
    s_Link = CompiledCodeLink{};
    s_Link.table = s_Table;
    s_Link.compiledScriptCount = static_cast<int32_t>(sizeof s_Table / sizeof s_Table[0]);
    s_Link.variableRecords = s_NoRecords;
    s_Link.functionRecords = s_NoRecords;
    g_CompiledMode = true;
    Code_SetCompiledCodeLink(&s_Link);
}

void UnlinkCompiledCode() {
    Code_SetCompiledCodeLink(nullptr);
    g_CompiledMode = false;
}

std::string WriteRightArrowPlayback(int32_t frames) {
    // One record a frame: the key-held bytes start after the typed text and the last/current key.
    constexpr size_t kRecord = 5146, kHeld = 4 + 4100 + 4 + 4;
    std::vector<uint8_t> record(kRecord, 0);
    record[kHeld + 39] = 1;
    std::vector<uint8_t> bytes;
    for (int32_t i = 0; i < frames; ++i)
        bytes.insert(bytes.end(), record.begin(), record.end());
    return startup_test::WriteFile("right.rec", bytes);
}

} // namespace demo
