// The skeleton builtins through the runner's own registration: their order and argument counts,
// animations, frames and positions, slots, bounds and the sprite-data lists of an instance whose
// sprite is the arm skeleton.
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Register.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Registry.h"
#include "Platform/Timing.h"
#include "collision/collision_support.h"
#include "graphics/graphics_fixture.h"
#include "skeleton_support.h"
#include "support/call_builtin.h"
#include "support/console_capture.h"
#include "support/recording_sink.h"

using namespace collision_test;
using namespace skeleton_test;

void RegisterSkeletonFunctions();

namespace sprites_skeleton_builtins_test {

std::string Text(const RValue& v) {
    const char* t = ValueStringText(&v);
    return t ? t : "";
}

// The value under a text key of a map (null when missing).
const RValue* MapGet(int32_t map, const char* key) {
    RValue k;
    NewStringValue(&k, key);
    const DsMapEntry* e = DS_GetMap(map)->Find(&k);
    FreeValue(&k);
    return e ? &e->value : nullptr;
}

class SkeletonBuiltins : public World {
  protected:
    void SetUp() override {
        World::SetUp();
        // The runner's own registration (other tests of this program may have emptied the table).
        int32_t index = -1;
        if (!FindFunctionIndex("skeleton_animation_set", &index)) RegisterAllBuiltins();
        // A table already begun by another family's registration is not filled again.
        if (!FindFunctionIndex("skeleton_animation_set", &index)) RegisterSkeletonFunctions();
        g_FrameRateTimer.SetFrameRate(30);
        skel = Sprite_Add(SkeletonSpriteFrom(ArmJson()));
        plain = Sprite(4, 4);
        Object(0, skel);
        Object(1, plain);
    }
    void TearDown() override {
        for (RValue& r : results)
            FreeValue(&r);
        World::TearDown();
    }
    // Runs the builtin; the arguments are released after it, the result at the end of the test.
    RValue Call(const char* name, std::vector<RValue> args, CInstance* self) {
        RValue r = CallBuiltinByName(name, args, self);
        for (RValue& a : args)
            FreeValue(&a);
        results.push_back(r);
        return r;
    }
    std::vector<RValue> results;
    int32_t skel = -1, plain = -1;
};

// The graphics family's table fixes where the skeleton builtins sit; each is the skeleton area's own
// routine with its count.
TEST_F(SkeletonBuiltins, RegisteredWithTheirCounts) {
    static const std::pair<const char*, int32_t> rows[] = {
        {"skeleton_animation_set", 1},
        {"skeleton_animation_set_ext", 2},
        {"skeleton_animation_get", 0},
        {"skeleton_animation_get_ext", 1},
        {"skeleton_animation_mix", 3},
        {"skeleton_animation_clear", 1},
        {"skeleton_animation_get_duration", 1},
        {"skeleton_animation_get_frames", 1},
        {"skeleton_animation_get_frame", 1},
        {"skeleton_animation_set_frame", 2},
        {"skeleton_animation_get_position", 1},
        {"skeleton_animation_set_position", 2},
        {"skeleton_animation_is_looping", 1},
        {"skeleton_animation_is_finished", 1},
        {"skeleton_animation_get_event_frames", 2},
        {"skeleton_skin_set", 2},
        {"skeleton_skin_get", 2},
        {"skeleton_skin_create", 2},
        {"skeleton_attachment_create", 8},
        {"skeleton_attachment_create_colour", 10},
        {"skeleton_attachment_create_color", 10},
        {"skeleton_attachment_replace", 8},
        {"skeleton_attachment_replace_colour", 10},
        {"skeleton_attachment_replace_color", 10},
        {"skeleton_attachment_get", 2},
        {"skeleton_attachment_set", 2},
        {"skeleton_attachment_destroy", 1},
        {"skeleton_attachment_exists", 1},
        {"skeleton_collision_draw_set", 1},
        {"skeleton_bone_data_get", 2},
        {"skeleton_bone_data_set", 2},
        {"skeleton_bone_state_get", 2},
        {"skeleton_bone_state_set", 2},
        {"skeleton_slot_colour_set", 3},
        {"skeleton_slot_color_set", 3},
        {"skeleton_slot_colour_get", 1},
        {"skeleton_slot_color_get", 1},
        {"skeleton_slot_alpha_get", 1},
        {"skeleton_slot_data_instance", 1},
        {"skeleton_find_slot", 3},
        {"skeleton_animation_list", 2},
        {"skeleton_skin_list", 2},
        {"skeleton_bone_list", 2},
        {"skeleton_slot_list", 2},
        {"skeleton_slot_data", 2},
        {"skeleton_get_minmax", 0},
        {"skeleton_get_num_bounds", 0},
        {"skeleton_get_bounds", 1},
        {"draw_skeleton", 11},
        {"draw_skeleton_time", 11},
        {"draw_skeleton_instance", 4},
        {"draw_skeleton_collision", 9},
    };
    ExpectRegisteredWithCounts(rows, sizeof rows / sizeof rows[0]);
}

TEST_F(SkeletonBuiltins, AnimationsFramesAndPositions) {
    CInstance* a = Make(0, 100, 100);
    a->image_index = 12;
    // An unknown name still resets the frame counter and answers 1.
    EXPECT_EQ(Call("skeleton_animation_set", {Str("missing")}, a).val, 1);
    EXPECT_EQ(a->image_index, 0);
    EXPECT_EQ(Text(Call("skeleton_animation_get", {}, a)), "turn");
    EXPECT_EQ(Call("skeleton_animation_set", {Str("slide")}, a).val, 1);
    EXPECT_EQ(Text(Call("skeleton_animation_get_ext", {Num(0)}, a)), "slide");
    EXPECT_EQ(Call("skeleton_animation_get_frames", {Str("turn")}, a).val, 30);
    EXPECT_EQ(Call("skeleton_animation_get_duration", {Str("turn")}, a).val, 1);
    EXPECT_TRUE(Call("skeleton_animation_is_looping", {Num(0)}, a).val != 0);
    // Positions wrap into [0, 1): 1.25 and -0.75 both mean a quarter.
    for (double p : {1.25, -0.75}) {
        Call("skeleton_animation_set_position", {Num(0), Num(p)}, a);
        EXPECT_NEAR(Call("skeleton_animation_get_frame", {Num(0)}, a).val, 7, 1e-4) << p;
        EXPECT_NEAR(Call("skeleton_animation_get_position", {Num(0)}, a).val, 7.0 / 30, 1e-6) << p;
    }
    // Tracks with nothing on them.
    EXPECT_EQ(Call("skeleton_animation_get_frame", {Num(3)}, a).val, 0);
    EXPECT_EQ(Call("skeleton_animation_get_position", {Num(3)}, a).val, -1);
    RValue none = Call("skeleton_animation_get_event_frames", {Str("turn"), Str("x")}, a);
    ASSERT_EQ(none.Kind(), KIND_ARRAY);
    EXPECT_EQ(ArrayElementOrNull(&none, 0)->val, -1);
}

TEST_F(SkeletonBuiltins, SlotsBoundsAndLists) {
    CInstance* a = Make(0, 100, 100);
    CInstance* b = Make(1, 0, 0); // no skeleton state
    EXPECT_EQ(Call("skeleton_slot_colour_get", {Str("hit")}, a).val, 4294967295.0);
    EXPECT_EQ(Call("skeleton_slot_colour_get", {Str("nope")}, a).val, 4294967295.0);
    EXPECT_EQ(Call("skeleton_slot_colour_get", {Str("hit")}, b).val, -1);
    EXPECT_EQ(Call("skeleton_slot_colour_set", {Str("hit"), Num(0x0000FF), Num(0.5)}, a).val, 1);
    EXPECT_EQ(Call("skeleton_slot_colour_get", {Str("hit")}, a).val, (double)0xFF0000FFu);
    EXPECT_EQ(Call("skeleton_slot_alpha_get", {Str("hit")}, a).val, 0.5);
    EXPECT_EQ(Text(Call("skeleton_attachment_get", {Str("hit")}, a)), "box");
    // The box spans x 110..120, y 95..105 at frame 0.
    int32_t hits = DS_ExtListCreate();
    EXPECT_EQ(Call("skeleton_find_slot", {Num(115), Num(100), Num(hits)}, a).val, 1);
    ASSERT_EQ(DS_GetList(hits)->Size(), 1);
    EXPECT_EQ(Text(*DS_GetList(hits)->GetItem(0)), "hit");
    EXPECT_EQ(Call("skeleton_find_slot", {Num(105), Num(100), Num(hits)}, a).val, 0);
    EXPECT_EQ(DS_GetList(hits)->Size(), 0);
    DS_DestroyList(hits);

    EXPECT_EQ(Call("skeleton_get_num_bounds", {}, a).val, 1);
    RValue box = Call("skeleton_get_bounds", {Num(0)}, a);
    EXPECT_EQ(ArrayElementOrNull(&box, 0)->val, 4);
    EXPECT_EQ(Text(*ArrayElementOrNull(&box, 1)), "box");
    RValue past = Call("skeleton_get_bounds", {Num(1)}, a);
    EXPECT_EQ(ArrayElementOrNull(&past, 0)->val, 0);
    EXPECT_EQ(ArrayElementOrNull(&past, 2), nullptr);
    // Clearing the slot's attachment takes its polygon away.
    Call("skeleton_attachment_set", {Str("hit"), Num(-1)}, a);
    EXPECT_EQ(Call("skeleton_get_num_bounds", {}, a).val, 0);
    RValue mm = Call("skeleton_get_minmax", {}, b);
    EXPECT_EQ(ArrayElementOrNull(&mm, 3)->val, 0);

    int32_t list = DS_ExtListCreate();
    RValue sprite;
    InitRefValue(&sprite, 0x1000001, skel);
    Call("skeleton_animation_list", {sprite, Num(list)}, nullptr);
    Call("skeleton_bone_list", {sprite, Num(list)}, nullptr);
    CDS_List* l = DS_GetList(list);
    ASSERT_EQ(l->Size(), 4);
    EXPECT_EQ(Text(*l->GetItem(0)), "turn");
    EXPECT_EQ(Text(*l->GetItem(3)), "arm");
    DS_DestroyList(list);

    // The collision outline of the sprite posed at (50, 50): the extent's 4 sides, then the box's 4.
    test_support::RecordingSink sink;
    Call("draw_skeleton_collision",
         {sprite, Str("turn"), Num(0), Num(50), Num(50), Num(1), Num(1), Num(0), Num(0)}, nullptr);
    ASSERT_EQ(sink.primitives.size(), 8u);
    EXPECT_EQ(sink.primitives[0].v[0], 60);
    EXPECT_EQ(sink.primitives[0].v[1], 45);
    EXPECT_EQ(sink.primitives[1].v[3], 55);
}

TEST_F(SkeletonBuiltins, BoneDataAndStateThroughMaps) {
    CInstance* a = Make(0, 100, 100);
    CInstance* b = Make(1, 0, 0);                      // no skeleton state
    Call("skeleton_animation_get_frame", {Num(0)}, a); // posed at the instance: the arm at (110, 100)
    int32_t map = DS_CreateMapFromPairs(0);
    EXPECT_EQ(Call("skeleton_bone_data_get", {Str("arm"), Num(map)}, a).val, 1);
    EXPECT_EQ(MapGet(map, "x")->val, 10);
    EXPECT_EQ(MapGet(map, "xscale")->val, 1);
    EXPECT_EQ(Text(*MapGet(map, "parent")), "root");
    EXPECT_EQ(Call("skeleton_bone_data_get", {Str("root"), Num(map)}, a).val, 1);
    EXPECT_EQ(Text(*MapGet(map, "parent")), "");
    // Unknown bone or map: 0; no state: -1.
    EXPECT_EQ(Call("skeleton_bone_data_get", {Str("leg"), Num(map)}, a).val, 0);
    EXPECT_EQ(Call("skeleton_bone_state_get", {Str("arm"), Num(map + 1000)}, a).val, 0);
    EXPECT_EQ(Call("skeleton_bone_state_get", {Str("arm"), Num(map)}, b).val, -1);

    // Turned by image_angle 90 the arm, 10 right of the origin, shows 10 above it.
    a->image_angle = 90;
    EXPECT_EQ(Call("skeleton_bone_state_get", {Str("arm"), Num(map)}, a).val, 1);
    EXPECT_NEAR(MapGet(map, "worldX")->val, 100, 1e-4);
    EXPECT_NEAR(MapGet(map, "worldY")->val, 90, 1e-4);
    EXPECT_NEAR(MapGet(map, "worldAngleX")->val, -90, 1e-4);
    EXPECT_EQ(Text(*MapGet(map, "parent")), "root");
    // A shown world position 20 above the origin becomes the local x 20 (through the turn back).
    DS_ExtMapClear(map);
    DS_MapAddReal(map, "worldX", 100);
    DS_MapAddReal(map, "worldY", 80);
    DS_MapAddReal(map, "x", 99); // ignored: the world position moved
    EXPECT_EQ(Call("skeleton_bone_state_set", {Str("arm"), Num(map)}, a).val, 1);
    Call("skeleton_bone_state_get", {Str("arm"), Num(map)}, a);
    EXPECT_NEAR(MapGet(map, "x")->val, 20, 1e-4);
    EXPECT_NEAR(MapGet(map, "y")->val, 0, 1e-4);
    EXPECT_NEAR(MapGet(map, "worldY")->val, 80, 1e-4);
    // The same world position with "x" and "angle": the local values are taken as given.
    DS_ExtMapClear(map);
    DS_MapAddReal(map, "x", 25);
    DS_MapAddReal(map, "angle", 30);
    EXPECT_EQ(Call("skeleton_bone_state_set", {Str("arm"), Num(map)}, a).val, 1);
    Call("skeleton_bone_state_get", {Str("arm"), Num(map)}, a);
    EXPECT_NEAR(MapGet(map, "x")->val, 25, 1e-4);
    EXPECT_NEAR(MapGet(map, "angle")->val, 30, 1e-4);

    // Setup values change for the sprite's data; keys not in the map stay.
    DS_ExtMapClear(map);
    DS_MapAddReal(map, "length", 7);
    DS_MapAddReal(map, "yscale", 3);
    EXPECT_EQ(Call("skeleton_bone_data_set", {Str("arm"), Num(map)}, a).val, 1);
    Call("skeleton_bone_data_get", {Str("arm"), Num(map)}, a);
    EXPECT_EQ(MapGet(map, "length")->val, 7);
    EXPECT_EQ(MapGet(map, "yscale")->val, 3);
    EXPECT_EQ(MapGet(map, "x")->val, 10);
    DS_DestroyMap(map);
}

TEST_F(SkeletonBuiltins, DrawSkeletonInstanceNamesWhatIsMissing) {
    CInstance* a = Make(0, 100, 100);
    CInstance* b = Make(1, 0, 0); // no skeleton state
    ConsoleCapture capture;
    test_support::RecordingSink sink;
    EXPECT_EQ(Call("draw_skeleton_instance", {Num(999999), Str("turn"), Str("default"), Num(0)}, a).val, -1);
    EXPECT_EQ(Call("draw_skeleton_instance", {Num(b->id), Str("turn"), Str("default"), Num(0)}, a).val, -1);
    std::string log = capture.Debug();
    EXPECT_NE(log.find("skeleton_draw_instance: could not find specified instance 999999\n"),
              std::string::npos);
    EXPECT_NE(log.find("skeleton_draw_instance: specified instance " + std::to_string(b->id) +
                       " does not have skeleton data\n"),
              std::string::npos);
    // Four arguments given: the rest are not read; the source state is left as it was.
    Call("skeleton_animation_set", {Str("slide")}, a);
    EXPECT_EQ(Call("draw_skeleton_instance", {Num(a->id), Str("turn"), Str("default"), Num(0)}, a).val, -1);
    EXPECT_EQ(Text(Call("skeleton_animation_get", {}, a)), "slide");
    RValue sprite;
    InitRefValue(&sprite, 0x1000001, skel);
    EXPECT_EQ(Call("draw_skeleton_time",
                   {sprite, Str("turn"), Str("default"), Num(0.5), Num(0), Num(0), Num(1), Num(1), Num(0),
                    Num(0xFFFFFF), Num(1)},
                   nullptr)
                  .val,
              -1);
}

TEST_F(SkeletonBuiltins, CustomAttachmentsExistUntilDestroyed) {
    CInstance* a = Make(0, 100, 100);
    CSkeletonInstance* k = a->GetSkeletonInstance();
    ASSERT_NE(k, nullptr);
    ConsoleCapture capture;
    EXPECT_EQ(Call("skeleton_attachment_exists", {Str("patch")}, a).val, 0);
    ASSERT_TRUE(
        k->CreateAttachment("patch", "sheet", 3, 4, 4, 0, 0, 1, 1, 0, 0, 1, 1, 0, SkeletonColour{}, false));
    EXPECT_EQ(Call("skeleton_attachment_exists", {Str("patch")}, a).val, 1);
    EXPECT_EQ(Call("skeleton_attachment_exists", {Str("box")}, a).val, 0); // a skin's, not custom
    EXPECT_EQ(Call("skeleton_attachment_set", {Str("hit"), Str("patch")}, a).val, 1);
    EXPECT_EQ(Text(Call("skeleton_attachment_get", {Str("hit")}, a)), "patch");
    EXPECT_EQ(Call("skeleton_attachment_destroy", {Str("patch")}, a).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Text(Call("skeleton_attachment_get", {Str("hit")}, a)), "");
    EXPECT_EQ(Call("skeleton_attachment_exists", {Str("patch")}, a).val, 0);
    Call("skeleton_attachment_destroy", {Str("patch")}, a);
    EXPECT_NE(
        capture.Debug().find("skeleton_attachment_destroy: Attempted to destroy non-existant attachment "
                             "'patch'\n"),
        std::string::npos);
}

// A body slot and a hat slot whose boxes come only from the skins "small" and "tophat".
const char* OutfitJson() {
    return R"({
  "bones": [{"name": "root"}],
  "slots": [{"name": "body", "bone": "root", "attachment": "shape"}, {"name": "hat", "bone": "root", "attachment": "hat"}],
  "skins": [{"name": "default", "attachments": {}},
    {"name": "small", "attachments": {"body": {"shape": {"type": "boundingbox", "vertexCount": 4, "vertices": [0, 0, 4, 0, 4, 4, 0, 4]}}}},
    {"name": "tophat", "attachments": {"hat": {"hat": {"type": "boundingbox", "vertexCount": 4, "vertices": [0, -8, 4, -8, 4, -4, 0, -4]}}}}],
  "animations": {"idle": {}}
})";
}

RValue Strings(std::vector<RValue> items) {
    RValue a;
    a.kind = KIND_ARRAY;
    a.flags = 0;
    a.pArray = NewArrayRecord();
    for (size_t i = 0; i < items.size(); ++i) {
        SetArrayElement(&a, &items[i], nullptr, (int32_t)i);
        FreeValue(&items[i]);
    }
    return a;
}

TEST_F(SkeletonBuiltins, SkinStructsAreMadeShownAndSharedByCopies) {
    int32_t outfit = Sprite_Add(SkeletonSpriteFrom(OutfitJson()));
    Object(2, outfit);
    CInstance* a = Make(2, 0, 0);
    CInstance* other = Make(0, 0, 0); // the arm skeleton: another skeleton's data
    ConsoleCapture capture;
    RValue skin =
        Call("skeleton_skin_create", {Str("outfit"), Strings({Str("small"), Str("tophat"), Str("nope")})}, a);
    ASSERT_EQ(skin.Kind(), KIND_STRUCT);
    CSkeletonSkin* held = SkeletonSkin_FromValue(&skin);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->m_kind, 23);
    EXPECT_NE(capture.Debug().find("Skin nope not found in skeleton\n"), std::string::npos);
    EXPECT_EQ(held->useCount, 0);

    // Shown by struct: the result stays -1, yet the skin's attachments are shown.
    EXPECT_EQ(Call("skeleton_skin_set", {skin}, a).val, -1);
    EXPECT_EQ(Text(Call("skeleton_skin_get", {}, a)), "outfit");
    EXPECT_EQ(Text(Call("skeleton_attachment_get", {Str("hat")}, a)), "hat");
    EXPECT_EQ(held->useCount, 1);
    EXPECT_EQ(Call("skeleton_get_num_bounds", {}, a).val, 2);
    {
        CSkeletonInstance copy(*a->GetSkeletonInstance());
        EXPECT_EQ(copy.HeldSkin(), held);
        EXPECT_EQ(copy.GetSkin(), "outfit");
        EXPECT_EQ(held->useCount, 2);
    }
    EXPECT_EQ(held->useCount, 1);
    // A skin of another skeleton's data is not shown there.
    Call("skeleton_skin_set", {skin}, other);
    EXPECT_EQ(Text(Call("skeleton_skin_get", {}, other)), "default");
    EXPECT_EQ(held->useCount, 1);
    // A name lets the struct go.
    EXPECT_EQ(Call("skeleton_skin_set", {Str("small")}, a).val, 1);
    EXPECT_EQ(held->useCount, 0);
    EXPECT_EQ(Call("skeleton_get_num_bounds", {}, a).val, 1);

    // Wrong argument kinds: not an array makes nothing; a non-string element is skipped.
    ScriptError_Reset();
    EXPECT_EQ(Call("skeleton_skin_create", {Str("x"), Num(5)}, a).Kind(), KIND_UNDEFINED);
    EXPECT_NE(std::string(capture.output.Text())
                  .find("skeleton_skin_create argument 2 incorrect type (number) expecting an Array"),
              std::string::npos)
        << std::string(capture.output.Text());
    ScriptError_Reset();
    RValue partial = Call("skeleton_skin_create", {Str("y"), Strings({Str("tophat"), Num(1)})}, a);
    EXPECT_NE(std::string(capture.output.Text())
                  .find("skeleton_skin_create argument 2 [array element 1] incorrect type "
                        "(number) expecting a String"),
              std::string::npos);
    ASSERT_NE(SkeletonSkin_FromValue(&partial), nullptr);
    EXPECT_EQ(SkeletonSkin_FromValue(&partial)->skin->Entries().size(), 1u);
    ScriptError_Reset();
}

// The graphics back end on a recording device (textures live in memory) for one test.
class RecordingGraphics : public graphics_test::GraphicsTest {
  public:
    RecordingGraphics() { SetUp(); }
    ~RecordingGraphics() override {
        GR_Texture_FreeAll();
        TearDown();
    }
    void TestBody() override {}
};

TEST_F(SkeletonBuiltins, SpriteFramesBecomeAttachments) {
    RecordingGraphics graphics;
    // A 4 x 4 frame at (8, 4) of a 16 x 16 texture, trimmed from 6 x 6 with offsets (1, 2).
    std::vector<uint32_t> pixels(256, 0xFFFFFFFFu);
    int32_t texture = GR_Texture_CreateFromData(16, 16, reinterpret_cast<const uint8_t*>(pixels.data()), 1024,
                                                SURFACE_RGBA8UNORM);
    ASSERT_GE(texture, 0);
    TPAGEntry entry = {8, 4, 4, 4, 1, 2, 4, 4, 6, 6, 0};
    TPAGEntry_SetTexture(&entry, texture);
    int32_t patch = Sprite(6, 6);
    CSprite* s = Sprite_Get(patch);
    const std::string name = s->name, skeletonName = Sprite_Get(skel)->name;
    s->pageEntries = {&entry};
    s->originX = 3;
    CInstance* a = Make(0, 0, 0);
    CSkeletonInstance* k = a->GetSkeletonInstance();
    RValue sprite;
    InitRefValue(&sprite, 0x1000001, patch);
    RValue skeleton;
    InitRefValue(&skeleton, 0x1000001, skel);
    ConsoleCapture capture;

    EXPECT_EQ(
        Call("skeleton_attachment_create_colour",
             {Str("p"), sprite, Num(5), Num(10), Num(20), Num(2), Num(3), Num(45), Num(0x0000FF), Num(0.5)},
             a)
            .val,
        1);
    EXPECT_NE(capture.Debug().find("WARNING: Sprite '" + name +
                                   "' is cropped, sprites used by Spine must be uncropped\n"),
              std::string::npos);
    ASSERT_EQ(k->CustomAttachmentCount(), 1);
    Call("skeleton_attachment_set", {Str("hit"), Str("p")}, a);
    auto* made = static_cast<SkeletonRegionAttachment*>(k->Pose()->FindSlot("hit")->attachment);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->name, "p");
    EXPECT_EQ(made->x, 9); // less the offsets
    EXPECT_EQ(made->y, 18);
    EXPECT_EQ(made->scaleX, 2);
    EXPECT_EQ(made->rotation, 45);
    EXPECT_EQ(made->colour.r, 1);
    EXPECT_EQ(made->colour.b, 0);
    EXPECT_EQ(made->colour.a, 0.5f);
    EXPECT_EQ(made->width, 4);
    EXPECT_FLOAT_EQ(made->region->u, 0.5f); // texel coordinates of the source rectangle
    EXPECT_FLOAT_EQ(made->region->v, 0.25f);
    EXPECT_FLOAT_EQ(made->region->u2, 0.75f);
    EXPECT_FLOAT_EQ(made->region->v2, 0.5f);
    // Replacing puts the new one in the slot that shows the old.
    EXPECT_EQ(Call("skeleton_attachment_replace",
                   {Str("p"), sprite, Num(0), Num(0), Num(0), Num(1), Num(1), Num(0)}, a)
                  .val,
              1);
    EXPECT_EQ(k->CustomAttachmentCount(), 1);
    EXPECT_NE(k->Pose()->FindSlot("hit")->attachment, made);
    EXPECT_EQ(Text(Call("skeleton_attachment_get", {Str("hit")}, a)), "p");

    // A sprite set on a slot: made once from frame 0 at the sprite's origin, then shown by name.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Call("skeleton_attachment_set", {Str("hit"), sprite}, a).val, 1);
    EXPECT_EQ(k->CustomAttachmentCount(), 2);
    EXPECT_EQ(Text(Call("skeleton_attachment_get", {Str("hit")}, a)), name);
    EXPECT_EQ(static_cast<SkeletonRegionAttachment*>(k->Pose()->FindSlot("hit")->attachment)->x, 2);

    // Refused: a skeleton sprite, a negative frame, a missing sprite, a sprite without page entries.
    ScriptError_Reset();
    auto create = [&](RValue which, double frame) {
        return Call("skeleton_attachment_create",
                    {Str("q"), which, Num(frame), Num(0), Num(0), Num(1), Num(1), Num(0)}, a)
            .val;
    };
    EXPECT_EQ(create(skeleton, 0), -1);
    EXPECT_NE(std::string(capture.output.Text())
                  .find("ERROR: Sprite '" + skeletonName +
                        "' is not valid for use as an attachment (must be a bitmap)\n"),
              std::string::npos)
        << std::string(capture.output.Text());
    EXPECT_EQ(create(sprite, -1), -1);
    RValue missing;
    InitRefValue(&missing, 0x1000001, 999);
    EXPECT_EQ(create(missing, 0), -1);
    s->pageEntries.clear();
    EXPECT_EQ(create(sprite, 0), 1);
    EXPECT_NE(std::string(capture.output.Text())
                  .find("ERROR: Sprite '" + name + "' is not valid for use as an attachment\n"),
              std::string::npos);
    EXPECT_EQ(k->CustomAttachmentCount(), 2);
    ScriptError_Reset();
    TPAGEntry_Forget(&entry);
    delete a->skeleton; // its attachments borrow the texture
    a->skeleton = nullptr;
}

} // namespace sprites_skeleton_builtins_test
