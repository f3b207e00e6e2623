// Lifecycle builtins (event order of create, destroy and change; counting and finding) and
// activation by object, region and all at once.
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Game_Instance.h"
#include "collision_support.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Body.h"
#include "support/call_builtin.h"
#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

using namespace collision_test;

namespace {

RValue Call(const char* name, CInstance* self, std::vector<RValue> args) {
    static bool registered = (RegisterInstanceFunctions(), true);
    (void)registered;
    return CallBuiltinByName(name, std::move(args), self);
}

void DestroySelf(CInstance* self, CInstance* other) {
    RecordEvent(self, other);
    Call("instance_destroy", self, {}); // again, from its own Destroy event: nothing more
}

class Lifecycle : public World {
  protected:
    void SetUp() override {
        World::SetUp();
        spr = Sprite(10, 10);
        a = Object(0, spr);
        b = Object(1, spr);
        b->parentIndex = 0;
        Object_LinkParents();
        for (CObjectDef* d : {a, b})
            for (int32_t type : {EVENT_PRECREATE, EVENT_CREATE, EVENT_CLEANUP})
                OnEvent(d, type, 0);
        OnEvent(a, EVENT_DESTROY, 0, DestroySelf);
        OnEvent(b, EVENT_DESTROY, 0);
    }
    std::string Events() {
        std::string s;
        for (const std::string& e : Log())
            s += e.substr(0, e.find(':')) + " ";
        Log().clear();
        return s;
    }
    int32_t spr = -1;
    CObjectDef *a = nullptr, *b = nullptr;
};

TEST_F(Lifecycle, EventOrderOfCreateDestroyAndChange) {
    RValue r = Call("instance_create_depth", nullptr, {Num(0), Num(0), Num(5.7), Num(0)});
    CInstance* i = FindInstanceById(RefValueIndex(&r));
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->depth, 5);
    EXPECT_EQ(Events(), "14.0 0.0 "); // PreCreate, Create
    EXPECT_TRUE(i->flags & INST_CREATED);
    Call("instance_change", i, {Num(0), Bool(1)}); // its own object: nothing
    EXPECT_EQ(Events(), "");
    Call("instance_destroy", i, {});
    EXPECT_EQ(Events(), "1.0 12.0 "); // Destroy (re-entry ignored), CleanUp
    EXPECT_TRUE(i->flags & INST_DESTROYED);

    CInstance* j = Make(0, 0, 0);
    Call("instance_destroy", nullptr, {Num(j->id), Bool(0)});
    EXPECT_EQ(Events(), "12.0 "); // CleanUp only
    CInstance* k = Make(0, 0, 0);
    k->flags |= INST_DESTROY_EVENT_RUN; // Destroy already ran
    Call("instance_change", k, {Num(1), Bool(1)});
    EXPECT_EQ(Events(), "14.0 0.0 ");
    EXPECT_EQ(k->object_index, 1);
    Call("instance_create_depth", nullptr, {Num(0), Num(0), Num(0), Num(99)});
    EXPECT_EQ(errors.Take(), "Creating instance for non-existing object: 99");
}

TEST_F(Lifecycle, CountingAndFinding) {
    CInstance* p = Make(0, 100, 0);
    CInstance* c1 = Make(1, 10, 0);
    CInstance* c2 = Make(1, 10, 0); // same distance as c1: the first in list order wins
    struct Case {
        const char* name;
        std::vector<RValue> args;
        double expected;
    } cases[] = {
        {"instance_number", {Num(0)}, 3},
        {"instance_number", {Num(1)}, 2},
        {"instance_number", {Num(-3)}, 3},
        {"instance_exists", {Num(1)}, 1},
        {"instance_exists", {Num(7)}, 0},
        {"instance_find", {Num(0), Num(1)}, (double)c1->id},
        {"instance_find", {Num(0), Num(3)}, -4},
        {"instance_nearest", {Num(0), Num(0), Num(0)}, (double)c1->id},
        {"instance_furthest", {Num(0), Num(0), Num(-3)}, (double)p->id},
        {"instance_nearest", {Num(0), Num(0), Num(p->id)}, -4}, // an id is no target here
        {"instance_id_get", {Num(2)}, (double)c2->id},
        {"instance_id_get", {Num(3)}, -4},
    };
    for (Case& c : cases) {
        RValue r = Call(c.name, p, c.args);
        double got = r.Kind() == KIND_REF ? RefValueIndex(&r) : r.val;
        EXPECT_EQ(got, c.expected) << c.name;
    }
    c1->flags |= INST_DESTROYED;
    EXPECT_EQ(Call("instance_number", p, {Num(1)}).val, 1);
    RValue second = Call("instance_find", p, {Num(1), Num(0)});
    EXPECT_EQ(RefValueIndex(&second), c2->id);
}

TEST_F(Lifecycle, ActivationByObjectRegionAndAll) {
    CInstance* self = Make(0, 0, 0);
    CInstance* edge = Make(1, 100, 0); // box 100..110
    CInstance* far = Make(1, 300, 0);
    Call("instance_deactivate_region", self, {Num(50), Num(0), Num(50), Num(50), Bool(1), Bool(1)});
    EXPECT_TRUE(edge->flags & INST_DEACTIVATED); // touching the region's edge counts as inside
    EXPECT_FALSE(far->flags & INST_DEACTIVATED);
    EXPECT_FALSE(self->flags & INST_DEACTIVATED);
    Call("instance_deactivate_all", self, {Bool(1)});
    EXPECT_TRUE(far->flags & INST_DEACTIVATED);
    EXPECT_FALSE(self->flags & INST_DEACTIVATED); // notme keeps the caller
    Call("instance_activate_region", self, {Num(250), Num(0), Num(100), Num(100), Bool(1)});
    EXPECT_FALSE(far->flags & INST_DEACTIVATED);
    EXPECT_TRUE(edge->flags & INST_DEACTIVATED);
    far->flags |= INST_DESTROYED;
    far->flags |= INST_DEACTIVATED;
    Call("instance_activate_object", self, {Num(far->id)}); // destroyed: stays as it is
    EXPECT_TRUE(far->flags & INST_DEACTIVATED);
    Call("instance_activate_object", self, {Num(0)}); // the parent names the child too
    EXPECT_FALSE(edge->flags & INST_DEACTIVATED);
    Call("instance_deactivate_object", self, {Num(-3)});
    Call("instance_activate_all", self, {});
    EXPECT_FALSE(self->flags & INST_DEACTIVATED);
    EXPECT_FALSE(edge->flags & INST_DEACTIVATED);
}

// The pending-activation and object-change lists answer each addition as a scan of the list does,
// through a long list's index too: the same index for an item already held, the item appended
// otherwise, across appends without the check, removals, and the users' emptying of the list by its
// count (after which the items the index knew are replaced).
TEST(PtrList, AddUniqueAnswersAsAScanOfTheList) {
    std::vector<uint64_t> pool(400); // distinct addresses: the list never reads through them
    PtrList list;
    list.Init(4);
    std::vector<CInstance*> model;
    std::mt19937 rng(5);
    for (int step = 0; step < 60000; ++step) {
        CInstance* p = reinterpret_cast<CInstance*>(&pool[rng() % (step < 30000 ? pool.size() : 90)]);
        const unsigned op = rng() % 100;
        if (op < 80) {
            const auto at = std::find(model.begin(), model.end(), p);
            const int32_t expected = (int32_t)(at - model.begin());
            if (at == model.end()) model.push_back(p);
            ASSERT_EQ(list.AddUnique(p), expected) << "step " << step;
        } else if (op < 90) {
            list.Add(p);
            model.push_back(p);
        } else if (op < 98) {
            const bool held = std::find(model.begin(), model.end(), p) != model.end();
            model.erase(std::remove(model.begin(), model.end(), p), model.end());
            EXPECT_EQ(list.Remove(p), held);
        } else if (rng() % 8 == 0) {
            list.count = 0; // as the frame's list updates empty them
            model.clear();
        }
        ASSERT_EQ(std::vector<CInstance*>(list.items, list.items + list.count), model) << "step " << step;
    }
    list.Free();
}

// Every instance of a large room switched off and on, and changed into another object, in one step:
// each instance joins the pending lists once, without a search of all joined before it (100,000
// deactivated in one step took seconds).
TEST_F(Lifecycle, AHundredThousandInstancesDeactivatedAndChangedInOneStep) {
    Object(2, spr);
    Object(3, spr);
    CInstance* self = Make(0, 0, 0);
    std::vector<CInstance*> made;
    for (int k = 0; k < 100000; ++k)
        made.push_back(Make(2, (float)(k % 1000), (float)(k / 1000)));
    const auto start = std::chrono::steady_clock::now();
    Call("instance_deactivate_all", self, {Bool(1)});
    EXPECT_EQ(Call("instance_number", self, {Num(2)}).val, 0);
    Call("instance_activate_all", self, {});
    EXPECT_EQ(Call("instance_number", self, {Num(2)}).val, 100000);
    for (CInstance* i : made)
        Call("instance_change", i, {Num(3), Bool(0)});
    EXPECT_EQ(Call("instance_number", self, {Num(3)}).val, 100000);
    EXPECT_EQ(Call("instance_number", self, {Num(2)}).val, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 2.0);
    Run_ProcessDeferred();
    EXPECT_EQ(Call("instance_number", self, {Num(3)}).val, 100000);
}

// A sprite change keeps the animation frame while the new sprite has it, and restarts it otherwise.
TEST_F(Lifecycle, SpriteChangeKeepsTheFrameWhileTheNewSpriteHasIt) {
    auto frames = [&](int32_t n) {
        int32_t s = Sprite(8, 8);
        Sprite_Get(s)->frameCount = n;
        return s;
    };
    int32_t four = frames(4), three = frames(3), two = frames(2);
    struct Case {
        int32_t to;
        float from, expected;
    } cases[] = {
        {three, 2.5f, 2.5f}, // frame 2 exists in a 3-frame sprite
        {two, 2.5f, 0},      // it does not in a 2-frame sprite
        {-1, 0.5f, 0},       // no sprite: no frames
        {two, -1, -1},       // a negative frame is below any count
    };
    for (const Case& c : cases) {
        CInstance* i = Make(0, 0, 0);
        i->SetSpriteIndex(four);
        i->image_index = c.from;
        i->pendingImageDelta = 0.25f;
        i->SetSpriteIndex(c.to);
        EXPECT_EQ(i->image_index, c.expected) << c.to << " from " << c.from;
        EXPECT_EQ(i->pendingImageDelta, 0);
        EXPECT_TRUE(i->flags & INST_BBOX_STALE);
    }
}

// The animation step: frames per game frame or per second, one wrap a step with Animation End.
TEST_F(Lifecycle, AnimationStepWrapsOnceWithAnimationEnd) {
    OnEvent(a, EVENT_OTHER, OTHER_ANIMATION_END);
    CSprite* s = Sprite_Get(spr);
    s->frameCount = 3;
    struct Case {
        int32_t speedType;
        float spriteSpeed, imageSpeed, start;
        float after[3];
        int ends; // Animation End events over the three steps
    } cases[] = {
        {1, 1, 1, 1, {2, 0, 1}, 1},              // per game frame: 2, then 3 wraps to 0
        {1, 2, 1, 0, {2, 1, 0}, 2},              // two frames a step: 4 wraps to 1, 3 wraps to 0
        {0, 30, 1, 2, {2.5f, 0, 0.5f}, 1},       // 30 a second at 60 frames a second: half a frame a step
        {1, 1, -1, 0.5f, {2.5f, 1.5f, 0.5f}, 1}, // backwards: below 0 wraps up by the count
    };
    int32_t savedRate = g_FrameTiming.targetFrameRate;
    g_FrameTiming.targetFrameRate = 60;
    for (const Case& c : cases) {
        s->speedType = c.speedType;
        s->speed = c.spriteSpeed;
        CInstance* i = Make(0, 0, 0);
        i->sprite_index = spr;
        i->image_speed = c.imageSpeed;
        i->image_index = c.start;
        Log().clear();
        for (int k = 0; k < 3; ++k) {
            AdvanceAnimation(i);
            EXPECT_FLOAT_EQ(i->image_index, c.after[k]) << "step " << k << " type " << c.speedType;
        }
        EXPECT_EQ((int)Log().size(), c.ends);
    }
    g_FrameTiming.targetFrameRate = 0; // no rate: per-second sprites stand still
    s->speedType = 0;
    CInstance* i = Make(0, 0, 0);
    i->sprite_index = spr;
    AdvanceAnimation(i);
    EXPECT_EQ(i->image_index, 0);
    g_FrameTiming.targetFrameRate = savedRate;
}

// instance_exists of an instance id, as a number or a reference, is true only for a live instance: not
// for a destroyed, a deactivated or an unknown one.
TEST_F(Lifecycle, InstanceExistsOfAnIdOnlyForALiveInstance) {
    CInstance* live = Make(0, 0, 0);
    CInstance* destroyed = Make(0, 0, 0);
    CInstance* deactivated = Make(1, 0, 0);
    const int32_t destroyedId = destroyed->id;
    Call("instance_destroy", nullptr, {Num(destroyedId), Bool(0)});
    deactivated->Deactivate();
    RValue liveRef;
    InitRefValue(&liveRef, REF_INSTANCE, live->id);
    const struct {
        const char* what;
        RValue target;
        double exists;
    } cases[] = {
        {"live id", Num(live->id), 1},        {"live reference", liveRef, 1},
        {"destroyed", Num(destroyedId), 0},   {"deactivated", Num(deactivated->id), 0},
        {"unknown", Num(live->id + 1000), 0}, {"object of the deactivated only", Num(1), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Call("instance_exists", nullptr, {c.target}).val, c.exists) << c.what;
}

} // namespace
