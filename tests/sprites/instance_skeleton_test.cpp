// Instances that collide by skeleton boxes, through the collision builtins: the sprite's own
// skeleton following image_index, a mask skeleton held at frame 0, skeleton against box, mask and
// skeleton instances, image_index and image_number of skeleton sprites, copies of the states, and
// sprite drawing and file loading reaching the skeleton runtime through its installed hooks.
#include "../support/file_areas.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Function/Function_Game_Collision.h"
#include "collision/collision_support.h"
#include "Platform/Timing.h"
#include "skeleton_support.h"
#include "support/call_builtin.h"
#include "support/recording_sink.h"

using namespace collision_test;
using namespace skeleton_test;

namespace sprites_instance_skeleton_test {

RValue Call(const char* name, CInstance* self, std::vector<RValue> args) {
    return CallCollisionBuiltin(name, self, std::move(args));
}

class SkeletonInstances : public World {
  protected:
    void SetUp() override {
        World::SetUp();
        g_FrameRateTimer.SetFrameRate(30);
        skel = Sprite_Add(SkeletonSpriteFrom(ArmJson()));
        box4 = Sprite(4, 4);
        dot = Sprite(4, 4, SPRITE_COLLISION_PRECISE);
        // Only pixel (0, 0) of the precise sprite is solid.
        Sprite_Get(dot)->masks.assign(1, std::vector<uint8_t>(4, 0));
        Sprite_Get(dot)->masks[0][0] = 0x80;
        Object(0, skel);
        Object(1, box4);
        Object(2, dot);
    }
    int32_t skel = -1, box4 = -1, dot = -1;
};

TEST_F(SkeletonInstances, PointsFollowTheSpriteSkeletonFrame) {
    CInstance* a = Make(0, 100, 100);
    struct Case {
        float frame, px, py;
        bool hit;
    } cases[] = {
        {0, 115, 100, true}, {0, 109, 100, false}, {0, 112, 92, false},
        {5, 115, 100, true}, {20, 112, 92, true},  {20, 112, 102, false},
    };
    for (const Case& c : cases) {
        a->image_index = c.frame; // as the variable does: no stale mark, the pose moves the box
        RValue r = Call("collision_point", a, {Num(c.px), Num(c.py), Num(0), Bool(1), Bool(0)});
        EXPECT_EQ(HitId(r), c.hit ? a->id : -4) << c.frame << " " << c.px << "," << c.py;
    }
    EXPECT_TRUE(a->flags & INST_PRECISE_COLLISION);
    // Frame 20: the square covers 105..115 x 90..100.
    EXPECT_NEAR(a->bbox_left, 105, 1e-3);
    EXPECT_NEAR(a->bbox_top, 90, 1e-3);
    EXPECT_NEAR(a->bbox_right, 115, 1e-3);
    EXPECT_NEAR(a->bbox_bottom, 100, 1e-3);
    // The pending frame advance is consumed by the box.
    a->pendingImageDelta = 0.5f;
    a->flags |= INST_BBOX_STALE;
    Instance_ComputeBoundingBox(a, false);
    EXPECT_EQ(a->pendingImageDelta, 0);
}

TEST_F(SkeletonInstances, AMaskSkeletonStaysAtFrameZero) {
    CInstance* b = Make(1, 100, 100);
    b->SetMaskIndex(skel);
    b->image_index = 20;
    EXPECT_EQ(HitId(Call("collision_point", b, {Num(115), Num(100), Num(1), Bool(1), Bool(0)})), b->id);
    EXPECT_EQ(HitId(Call("collision_point", b, {Num(112), Num(92), Num(1), Bool(1), Bool(0)})), -4);
    ASSERT_NE(b->maskSkeleton, nullptr);
    EXPECT_EQ(b->skeleton, nullptr);
    // A plain mask drops the mask skeleton.
    b->SetMaskIndex(box4);
    Call("collision_point", b, {Num(101), Num(101), Num(1), Bool(1), Bool(0)});
    EXPECT_EQ(b->maskSkeleton, nullptr);
}

TEST_F(SkeletonInstances, PlaceMeetingAgainstBoxesMasksAndSkeletons) {
    CInstance* a = Make(0, 100, 100);
    CInstance* c = Make(1, 0, 0);
    CInstance* d = Make(2, 0, 0);
    CInstance* e = Make(0, 0, 0);
    struct Case {
        CInstance* self;
        float x, y;
        int32_t object;
        bool hit;
        const char* what;
    } cases[] = {
        {c, 112, 98, 0, true, "a box over the square"},
        {c, 121, 98, 0, false, "a box right of the square's box"},
        {d, 111, 96, 0, true, "the solid pixel inside the square"},
        {d, 108, 93, 0, false, "the solid pixel outside, the box overlapping"},
        {e, 105, 102, 0, true, "two squares whose edges cross"},
        {e, 150, 100, 0, false, "two squares apart"},
        {a, 112, 98, 1, false, "from the skeleton's side: c is at the origin"},
    };
    for (const Case& k : cases) {
        RValue r = Call("place_meeting", k.self, {Num(k.x), Num(k.y), Num(k.object)});
        EXPECT_EQ(r.val != 0, k.hit) << k.what;
    }
    c->SetPosition(112, 98);
    EXPECT_NE(Call("place_meeting", a, {Num(100), Num(100), Num(1)}).val, 0);
    EXPECT_TRUE(Instance_CollidesWithInstance(a, c, true));
    EXPECT_TRUE(Instance_CollidesWithInstance(c, a, true));
}

TEST_F(SkeletonInstances, ImageNumberCountsAnimationFrames) {
    CInstance* a = Make(0, 100, 100);
    EXPECT_FLOAT_EQ(a->GetImageNumber(), 30);
    a->image_index = 10;
    EXPECT_FLOAT_EQ(a->GetImageIndex(), 10);
    // Twice the playback speed: twice the frames, and image_index keeps its place in the animation.
    Sprite_Get(skel)->speed = 60;
    EXPECT_FLOAT_EQ(a->GetImageNumber(), 60);
    EXPECT_FLOAT_EQ(a->GetImageIndex(), 20);
    CInstance* c = Make(1, 0, 0);
    EXPECT_FLOAT_EQ(c->GetImageNumber(), 1);
    EXPECT_EQ(c->GetSkeletonInstance(), nullptr);
}

TEST_F(SkeletonInstances, CopiesOwnTheirStates) {
    CInstance* a = Make(0, 100, 100);
    a->SetMaskIndex(skel);
    a->image_index = 7.5f;
    ASSERT_NE(a->GetSkeletonInstance(), nullptr);
    a->skeleton->Advance(7.5f, 100, 100, 1, 1, 0, nullptr, Sprite_Get(skel));
    Instance_PrepareCollision(a, true);
    ASSERT_NE(a->maskSkeleton, nullptr);

    CInstance* copy = Make(1, 100, 100);
    copy->SetSpriteIndex(skel);
    copy->SetMaskIndex(skel);
    copy->CopySkeletonsFrom(a);
    ASSERT_NE(copy->skeleton, nullptr);
    ASSERT_NE(copy->maskSkeleton, nullptr);
    EXPECT_NE(copy->skeleton, a->skeleton);
    EXPECT_NE(copy->maskSkeleton, a->maskSkeleton);
    EXPECT_FLOAT_EQ(copy->skeleton->LastFrame(), 7.5f);
    // Copying again replaces (and frees) what the copy held; the source going away leaves the copy
    // whole (run under ASan).
    copy->CopySkeletonsFrom(a);
    room->DeleteInstance(a);
    EXPECT_EQ(HitId(Call("collision_point", copy, {Num(115), Num(100), Num(1), Bool(1), Bool(0)})), copy->id);
    // A new sprite frees the sprite skeleton.
    copy->SetSpriteIndex(box4);
    EXPECT_EQ(copy->skeleton, nullptr);
}

TEST_F(SkeletonInstances, AnInstanceGetsAnimationUpdateOnEveryAdvance) {
    OnEvent(Object_Get(0), EVENT_OTHER, 58);
    CInstance* a = Make(0, 100, 100);
    CSkeletonInstance* k = a->GetSkeletonInstance();
    ASSERT_NE(k, nullptr);
    Log().clear();
    EXPECT_TRUE(k->Advance(3, 100, 100, 1, 1, 0, a, nullptr));
    // Nothing changed: no re-pose, but the event still runs; without an instance nothing runs.
    EXPECT_FALSE(k->Advance(3, 100, 100, 1, 1, 0, a, nullptr));
    EXPECT_FALSE(k->Advance(3, 100, 100, 1, 1, 0, nullptr, nullptr));
    std::string self = std::to_string(a->id);
    EXPECT_EQ(Log(), (std::vector<std::string>{"7.58:" + self + ":" + self, "7.58:" + self + ":" + self}));
}

TEST_F(SkeletonInstances, StandingStillStillRefreshesASkeletonBox) {
    CInstance* a = Make(0, 100, 100);
    CInstance* c = Make(1, 0, 0);
    for (CInstance* i : {a, c}) {
        Instance_ComputeBoundingBox(i, false);
        i->SetPosition(i->x, i->y);
    }
    EXPECT_TRUE(a->flags & INST_BBOX_STALE);
    EXPECT_NE(a->skeleton, nullptr);
    EXPECT_FALSE(c->flags & INST_BBOX_STALE);
}

TEST_F(SkeletonInstances, SpriteDrawingAndLoadingGoThroughTheInstalledHooks) {
    Skeleton_Install();
    test_support::RecordingSink sink;
    CInstance* a = Make(0, 100, 100);
    CSkeletonInstance* k = a->GetSkeletonInstance();
    a->image_index = 15;
    // An instance drawing its sprite poses its own state at its frame, as the skeleton's owner.
    Sprite_Get(skel)->DrawInstance(a);
    EXPECT_EQ(k->LastFrame(), 15);
    EXPECT_EQ(g_SkeletonOwner, nullptr);
    // Drawn with no owner the sprite gets a pose of its own: the instance's stays where it was.
    Sprite_Get(skel)->Draw(3, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(k->LastFrame(), 15);

    // A ".json" file added as a sprite: a skeleton sprite sized by its attachments (a 16 x 16
    // square on the root and one 20 pixels right of it: 36 x 16).
    FileAreas areas;
    const std::string json = R"({"bones": [{"name": "root"}, {"name": "r", "parent": "root", "x": 20}],
      "slots": [{"name": "a", "bone": "root", "attachment": "sq"}, {"name": "b", "bone": "r", "attachment": "sq"}],
      "skins": [{"name": "default", "attachments": {"a": {"sq": {"width": 16, "height": 16}}, "b": {"sq": {"width": 16, "height": 16}}}}]})";
    const std::string atlas = "page.png\nsize: 8,8\nsq\n  bounds: 0,0,8,8\n";
    for (const auto& [name, text] : {std::pair{"hero.json", json}, std::pair{"hero.atlas", atlas}}) {
        FILE* f = fopen((areas.save + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    CSprite added;
    ASSERT_TRUE(added.LoadFromFile("hero.json", 1, 0, false, false, 0, 0, true));
    EXPECT_EQ(added.kind, SPRITE_KIND_SKELETON);
    EXPECT_EQ(added.frameCount, SPRITE_SKELETON_FRAMES);
    EXPECT_EQ(added.width, 36);
    EXPECT_EQ(added.height, 16);
    ASSERT_NE(added.skeleton, nullptr);
    EXPECT_TRUE(added.skeleton->IsValid());
    EXPECT_FALSE(added.LoadFromFile("nothing.json", 1, 0, false, false, 0, 0, true));
}

} // namespace sprites_instance_skeleton_test
