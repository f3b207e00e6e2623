// A builder-made game with an asset of every kind the builder writes (objects, a sprite, rooms with
// layers and a tilemap, tilesets, a font, a shader, animation curves and tags), started through the
// runner's own start-up for the asset builtin tests.
#pragma once
#include <string>
#include <vector>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Register.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Code/Code_Variable.h"
#include "fonts/font_support.h"
#include "product/product_support.h"
#include "support/call_builtin.h"
#include "values/values_support.h"

namespace assets_test {

constexpr int32_t kRefObject = 0x1000000, kRefSprite = 0x1000001, kRefRoom = 0x1000003;
constexpr int32_t kRefTileset = 0x100000D, kRefCurve = 0x100000A;

inline kiln::CurveDesc Curves() {
    kiln::CurveDesc c;
    c.name = "acMove";
    kiln::CurveChannelDesc linear{"move", 0, 16, {{0, 0}, {1, 10}}};
    kiln::CurveChannelDesc offset{"offset", 0, 16, {{0.2f, 1}, {0.6f, 3}}};
    // Handles that lift the middle: at t = 1/2 the curve passes (0.5, 0.75).
    kiln::CurveChannelDesc bezier{"arch", 2, 16, {{0, 0, 0, 0, 0, 1}, {1, 0, 0, 1, 0, 0}}};
    kiln::CurveChannelDesc catmull{"hill", 1, 16, {{0, 0}, {0.5f, 1}, {1, 0}}};
    kiln::CurveChannelDesc single{"one", 0, 16, {{0.3f, 7}}};
    kiln::CurveChannelDesc lonely{"lonely", 2, 16, {{0.3f, 7}}};
    kiln::CurveChannelDesc twin{"move", 0, 16, {{0, 5}, {1, 5}}}; // a second "move": never found
    c.channels = {linear, offset, bezier, catmull, single, lonely, twin};
    return c;
}

inline kiln::GameDescription AssetGame(const std::string& name) {
    kiln::GameDescription g = product_test::BaseGame(name.c_str());
    g.version = 17;
    g.fonts = {fonts_support::MonoFont("fntMain", 7)};
    kiln::SpriteDesc sprite;
    sprite.name = "shared"; // also a room's name: the sprite comes first
    sprite.width = sprite.height = 4;
    g.sprites = {sprite};
    g.graphics.shaders = {{"shTint", 3, "void main(){}", "void main(){}", "", ""},
                          {"filter_tint_shader", 3, "void main(){}", "void main(){}", "", ""}};
    g.graphics.writeShaders = true;
    kiln::CurveDesc gap;
    gap.present = false;
    g.curves = {Curves(), gap, kiln::CurveDesc{"acSecond", {}, true}};
    // Tags: objects 1 and 2, the tileset, and a tag text shared by two assets.
    g.tags = {{0, 1, {"enemy", "small"}}, {0, 2, {"small"}}, {13, 1, {"ground"}}};
    return g;
}

inline kiln::WorldDescription AssetWorld() {
    kiln::WorldDescription w;
    for (const char* n : {"oPlayer", "oEnemy", "oBat"}) {
        kiln::ObjectDesc o;
        o.name = n;
        w.objects.push_back(o);
    }
    kiln::RoomDesc main;
    main.name = "rMain";
    main.version = 2;
    main.instances = {{8, 8, 0, 100001}};
    main.views.resize(8);
    main.views[1].visible = true;
    main.views[1].portX = 10;
    main.views[1].portWidth = 320;
    kiln::LayerDesc tiles;
    tiles.name = "Tiles";
    tiles.id = 7;
    tiles.kind = kiln::LayerKind::Tilemap;
    tiles.depth = 100;
    tiles.tilemap.tileset = 1;
    tiles.tilemap.width = 2;
    tiles.tilemap.height = 2;
    tiles.tilemap.stream = {0x83, 5, 0, 0, 0}; // one run: four cells of tile 5
    kiln::LayerDesc instances;
    instances.name = "Instances";
    instances.id = 8;
    instances.instances = {100001};
    main.layers = {instances, tiles};
    kiln::RoomDesc shared;
    shared.name = "shared";
    w.rooms = {main, shared};
    kiln::BackgroundDesc path; // a tileset whose name a path would share: tilesets come before paths
    path.name = "bgPlain";
    path.tileCount = 2;
    path.framesPerTile = 1;
    path.frames = {0, 1};
    kiln::BackgroundDesc anim;
    anim.name = "tsGround";
    anim.tileWidth = anim.tileHeight = 8;
    anim.columns = 4;
    anim.tileCount = 4;
    anim.framesPerTile = 3;
    anim.frameLength = 16666;
    anim.frames = {0, 0, 0, 1, 1, 1, 2, 3, 4, 3, 0, 0};
    w.backgrounds = {path, anim};
    return w;
}

// The game, started headless through the runner's start-up for each test.
class AssetGameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kiln::GameDescription g = AssetGame("Assets");
        std::string file = startup_test::WriteFile(
            "assets.win",
            product_test::AssembledGame(".code kwl_Object_oPlayer_Create_0\n    exit\n", g, AssetWorld()));
        runner = std::make_unique<product_test::StartedRunner>(file);
        ASSERT_TRUE(runner->started);
    }
    RValue Call(const char* name, std::vector<RValue> args = {}) {
        return keep(CallBuiltinByName(name, args));
    }
    double Number(const char* name, std::vector<RValue> args = {}) { return Call(name, std::move(args)).val; }
    static std::string Text(const RValue& v) {
        return v.Kind() == KIND_STRING ? ValueStringText(&v) : "<not text>";
    }
    static int32_t RefIndex(const RValue& v) { return static_cast<int32_t>(v.v64); }
    static int32_t RefType(const RValue& v) {
        return static_cast<int32_t>(static_cast<uint64_t>(v.v64) >> 32);
    }
    // A member of a struct value (undefined kind when absent).
    static RValue Member(const RValue& s, const char* name) {
        RValue out{};
        out.kind = KIND_UNDEFINED;
        if (s.Kind() != KIND_STRUCT || !s.pObj) return out;
        if (RValue* m = s.pObj->FindMember(Id(name))) out = *m;
        return out;
    }
    // The variable id of a member name (builtin variable names included).
    static int32_t Id(const char* name) { return Variable_FindForKind(name, 0); }
    // A property read or written the way scripts do it (native accessors included).
    RValue Get(const RValue& target, const char* name) {
        RValue out{};
        out.kind = KIND_UNDEFINED;
        GetVariableOfTarget(&target, Id(name), WholeValueIndex, &out, false, false);
        return keep(out);
    }
    void Set(const RValue& target, const char* name, RValue value) {
        SetVariableOfTargetValue(&target, Id(name), WholeValueIndex, &value);
    }
    static bool Has(const RValue& s, const char* name) {
        uint32_t k = Member(s, name).Kind();
        return k != KIND_UNDEFINED && k != KIND_UNSET;
    }
    static RValue Item(const RValue& a, int32_t i) { return a.pArray->pItems[i]; }

    std::unique_ptr<product_test::StartedRunner> runner; // shut down after the values below go
    ValueKeeper keep;
};

} // namespace assets_test
