// The layer builtin tests' world: the rooms game running in its layers room, the layer family
// registered, results shown as short texts, and a draw target that records the tiles it is given.
#pragma once
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>
#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_GC.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Run/Run_Body.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Tilemap/Tilemap_Draw.h"
#include "room_fixture.h"
#include "support/call_builtin.h"
#include "support/console_capture.h"
#include "values/values_support.h"

namespace layer_builtins_test {

using namespace rooms_fixture;

// A result as text: numbers as %g, "true"/"false", "ref<type>:<index>", "[a,b]", "'text'", "undef".
inline std::string Show(const RValue& v) {
    char buf[64];
    switch (v.Kind()) {
    case KIND_NUMBER:
        // Whole numbers in full (tile words and colours), others as floats show them.
        if (std::fabs(v.val) < 9e15 && v.val == std::trunc(v.val))
            return std::to_string(static_cast<int64_t>(v.val));
        snprintf(buf, sizeof buf, "%.9g", v.val);
        return buf;
    case KIND_INT32:
    case KIND_INT64:
        return std::to_string(v.v64);
    case KIND_BOOL:
        return v.val != 0 ? "true" : "false";
    case KIND_REF:
        snprintf(buf, sizeof buf, "ref%x:%d", static_cast<unsigned>(RefValueType(&v)), RefValueIndex(&v));
        return buf;
    case KIND_STRING: {
        const char* t = ValueStringText(&v);
        return std::string("'") + (t ? t : "") + "'";
    }
    case KIND_ARRAY: {
        std::string s = "[";
        for (int32_t k = 0; v.pArray && k < v.pArray->length; ++k)
            s += (k ? "," : "") + Show(*v.pArray->Item(k));
        return s + "]";
    }
    case KIND_UNDEFINED:
        return "undef";
    default:
        return "kind" + std::to_string(v.Kind());
    }
}

// Calls a builtin and shows its result (the arguments are released).
inline std::string Call(const char* name, std::vector<RValue> args, CInstance* self = nullptr) {
    RValue r = CallBuiltinByName(name, args, self);
    for (RValue& a : args)
        FreeValue(&a);
    std::string s = Show(r);
    FreeValue(&r);
    return s;
}

// A layer reference and a tilemap handle.
inline RValue Ref(int32_t id) {
    RValue v{};
    InitRefValue(&v, kLayerRefType, id);
    return v;
}
inline RValue Handle(int32_t id) {
    RValue v{};
    InitRefValue(&v, kTilemapRefType, id);
    return v;
}

// A tileset of square tiles in two columns with a border of `border` pixels, drawn from texture
// `texture`, and its frame table (tile count x frames per tile entries).
inline CBackground* NewTileset(int32_t size, int32_t border, int32_t texture, int32_t framesPerTile,
                               std::vector<uint32_t> frames) {
    auto* b = new CBackground();
    b->tileWidth = b->tileHeight = size;
    b->hborder = b->vborder = border;
    b->columns = 2;
    b->framesPerTile = framesPerTile;
    b->tileCount = static_cast<int32_t>(frames.size()) / framesPerTile;
    b->frames = std::move(frames);
    b->texture = texture;
    return b;
}

// One recorded tile: a quad or a part, as text.
class RecordingTarget : public TileDrawTarget {
  public:
    void Quad(const TileQuad& q) override {
        char buf[256];
        snprintf(buf, sizeof buf, "Q%d (%g,%g)-(%g,%g) st %g,%g %g,%g %g,%g %g,%g d%g c%x a%g", q.texture,
                 q.x[0], q.y[0], q.x[3], q.y[3], q.s[0], q.t[0], q.s[1], q.t[1], q.s[2], q.t[2], q.s[3],
                 q.t[3], q.depth, q.colour, q.alpha);
        tiles.push_back(buf);
    }
    void Part(const TilePart& p) override {
        char buf[200];
        snprintf(buf, sizeof buf, "P%d [%d,%d %dx%d] at (%g,%g) s%g,%g r%g d%g", p.tileset, p.left, p.top,
                 p.width, p.height, p.x, p.y, p.xscale, p.yscale, p.angle, p.depth);
        tiles.push_back(buf);
    }
    uint32_t DrawColour() const override { return colour; }
    float DrawAlpha() const override { return alpha; }
    float DrawDepth() const override { return depth; }
    bool ViewRect(float* l, float* t, float* r, float* b) const override {
        if (!cull) return false;
        *l = view[0];
        *t = view[1];
        *r = view[2];
        *b = view[3];
        return true;
    }
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(tiles);
        return out;
    }
    std::vector<std::string> tiles;
    uint32_t colour = 0xFFFFFF;
    float alpha = 1, depth = 0;
    bool cull = false;
    float view[4] = {};
};

// The rooms game running in its layers room, with the layer family registered.
class LayerBuiltins : public RegisteredTest {
  protected:
    void SetUp() override {
        int32_t index = -1;
        if (!FindFunctionIndex("layer_get_id", &index)) RegisterLayerFunctions();
        static CompiledTable table;
        table.Install();
        ASSERT_TRUE(LoadGame(GameFile({}, -1, -1))) << GameData_LastError();
        Run_InstallFrameHooks();
        Run_InitSystems();
        Run_RoomSwitch(rLayers);
        room = Run_CurrentRoom;
        ASSERT_NE(room, nullptr);
        g_TileDrawTarget = &target;
    }
    void TearDown() override {
        g_TileDrawTarget = nullptr;
        LayerTargetRoom = -1;
        ForcedDrawDepth = ForcedDrawDepthState();
        GlobalTileMask = 0x7FFFFFFF;
        ResetWorld();
        Background_ResetAll();
        SequenceManager::Reset();
        Sprite_FreeAll();
        // The arrays and texts the builtins made go now, not in a later test's collection.
        bool headless = g_GCHeadless;
        g_GCHeadless = false;
        for (int i = 0; i < 3; ++i)
            GCCollectNow();
        g_GCHeadless = headless;
        Code_SetCompiledCodeLink(nullptr);
        ScriptError_Reset();
    }
    // The debug console text written since the last call.
    std::string NewConsole() {
        std::string all = console.Debug();
        std::string fresh = all.substr(m_seen);
        m_seen = all.size();
        return fresh;
    }
    CRoom* room = nullptr;
    RecordingTarget target;
    ErrorCapture errors;
    ConsoleCapture console;

  private:
    size_t m_seen = 0;
};

} // namespace layer_builtins_test
