// The query builtins: tree-planned queries against a brute-force scan on moving randomised scenes,
// the list forms with ordered delivery and duplicates, place and position answers, distances.
#include <algorithm>
#include <random>
#include <set>
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Game_Collision.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Registry.h"
#include "collision_support.h"
#include "support/call_builtin.h"

using namespace collision_test;

namespace {

RValue Call(const char* name, CInstance* self, std::vector<RValue> args) {
    return CallCollisionBuiltin(name, self, std::move(args));
}

std::vector<int32_t> ListIds(int32_t list) {
    std::vector<int32_t> ids;
    CDS_List* l = DS_GetList(list);
    for (int32_t k = 0; k < l->Size(); ++k)
        ids.push_back(RefValueIndex(l->GetItem(k)));
    return ids;
}

class Queries : public World {
  protected:
    void SetUp() override {
        World::SetUp();
        spr = Sprite(10, 10);
        parent = Object(0, spr);
        child = Object(1, spr);
        child->parentIndex = 0;
        other = Object(2, spr, true);
        Object_LinkParents();
    }
    void TearDown() override {
        DS_FreeAll();
        World::TearDown();
    }
    int32_t spr = -1;
    CObjectDef *parent = nullptr, *child = nullptr, *other = nullptr;
};

// A ray aimed far past the room finds, through the tree, what the instance test finds along it: the
// walk's cut of the ray at each node's box is measured from the ray's nearer end (from the far end,
// or in single precision, the box's edge was lost and a ray of 1e8 pixels passed over nodes it
// crosses).
TEST_F(Queries, LongRaysFindThroughTheTreeWhatTheInstanceTestFinds) {
    std::vector<CInstance*> all;
    for (int k = 0; k < 400; ++k)
        all.push_back(Make(k % 3, (float)(k * 37 % 500), (float)(k * 91 % 500)));
    CInstance* self = all[0];
    struct Ray {
        float x, y, dx, dy;
    };
    for (const Ray& r :
         {Ray{500, 500, -1, -1}, Ray{0, 0, 1, 1}, Ray{500, 120, -1, 0.2f}, Ray{20, 480, 1, -0.9f}})
        for (float far : {1e6f, 1e8f, 1e10f, 1e30f}) {
            const float x2 = r.x + far * r.dx, y2 = r.y + far * r.dy;
            std::multiset<int32_t> expected;
            for (CInstance* i : all)
                if (Instance_CollidesWithLine(i, r.x, r.y, x2, y2, false)) expected.insert(i->id);
            const int32_t list = DS_ExtListCreate();
            Call("collision_line_list", self,
                 {Num(r.x), Num(r.y), Num(x2), Num(y2), Num(-3), Bool(0), Bool(0), Num(list), Bool(0)});
            const std::vector<int32_t> ids = ListIds(list);
            EXPECT_EQ(std::multiset<int32_t>(ids.begin(), ids.end()), expected)
                << "from " << r.x << ", " << r.y << " reaching " << far;
            EXPECT_GT(expected.size(), 5u);
        }
}

TEST_F(Queries, TreeAnswersMatchBruteForceOnMovingScenes) {
    std::mt19937 rng(777);
    std::uniform_real_distribution<float> pos(0, 400), step(-15, 15);
    std::vector<CInstance*> all;
    for (int k = 0; k < 300; ++k)
        all.push_back(Make((int32_t)(rng() % 3), pos(rng), pos(rng)));
    CInstance* self = all[0];
    for (int frame = 0; frame < 30; ++frame) {
        for (CInstance* i : all)
            i->SetPosition(i->x + step(rng), i->y + step(rng));
        if (frame % 7 == 3) all[(size_t)frame]->flags |= INST_DEACTIVATED; // no longer live
        for (int q = 0; q < 10; ++q) {
            float x1 = pos(rng), y1 = pos(rng), x2 = x1 + step(rng) * 4, y2 = y1 + step(rng) * 4;
            for (int32_t target : {-3, 0, 1, 2}) {
                auto brute = [&](auto test) {
                    std::multiset<int32_t> ids;
                    for (CInstance* i : all)
                        if (i->IsLive() &&
                            (target == -3 || i->object_index == target ||
                             (target == 0 && i->object_index == 1)) &&
                            test(i))
                            ids.insert(i->id);
                    return ids;
                };
                auto listOf = [&](const char* name, std::vector<RValue> args) {
                    int32_t list = DS_ExtListCreate();
                    args.push_back(Num(list));
                    args.push_back(Bool(0));
                    RValue n = Call(name, self, args);
                    std::vector<int32_t> ids = ListIds(list);
                    EXPECT_EQ((size_t)n.val, ids.size());
                    return std::multiset<int32_t>(ids.begin(), ids.end());
                };
                EXPECT_EQ(listOf("collision_rectangle_list",
                                 {Num(x1), Num(y1), Num(x2), Num(y2), Num(target), Bool(0), Bool(0)}),
                          brute([&](CInstance* i) {
                              return Instance_CollidesWithRectangle(i, x1, y1, x2, y2, false);
                          }))
                    << "rect frame " << frame;
                EXPECT_EQ(
                    listOf("collision_line_list",
                           {Num(x1), Num(y1), Num(x2), Num(y2), Num(target), Bool(0), Bool(0)}),
                    brute([&](CInstance* i) { return Instance_CollidesWithLine(i, x1, y1, x2, y2, false); }))
                    << "line frame " << frame;
                const float sx = self->x, sy = self->y;
                self->SetPosition(x1, y1);
                std::multiset<int32_t> placed = brute(
                    [&](CInstance* i) { return i != self && Instance_CollidesWithInstance(i, self, true); });
                self->SetPosition(sx, sy);
                EXPECT_EQ(listOf("instance_place_list", {Num(x1), Num(y1), Num(target)}), placed)
                    << "place frame " << frame;
                EXPECT_EQ(self->x, sx); // put back
            }
        }
    }
}

// Boxes made stale behind the setters' back are recomputed while a search walks the tree: the walk
// must not be disturbed, and later answers must still be right.
TEST_F(Queries, BoxesRecomputedDuringASearchKeepTheTreeWhole) {
    std::vector<CInstance*> all;
    for (int k = 0; k < 60; ++k)
        all.push_back(Make(0, (float)(k % 10) * 12, (float)(k / 10) * 12));
    auto count = [&](float x1, float y1, float x2, float y2) {
        int32_t list = DS_ExtListCreate();
        return Call("collision_rectangle_list", nullptr,
                    {Num(x1), Num(y1), Num(x2), Num(y2), Num(0), Bool(0), Bool(0), Num(list), Bool(0)})
            .val;
    };
    EXPECT_EQ(count(-5, -5, 200, 200), 60); // the object enters the tree
    for (CInstance* i : all) {
        i->y += 500; // moved without a setter
        i->flags |= INST_BBOX_STALE;
    }
    EXPECT_EQ(count(-5, -5, 200, 200), 0);
    EXPECT_EQ(count(-5, 495, 200, 700), 60);
}

TEST_F(Queries, ListFormsOrderAndKeepDuplicates) {
    CInstance* near = Make(0, 20, 0);
    CInstance* far = Make(1, 60, 0);
    CInstance* mid = Make(0, 40, 0);
    int32_t list = DS_ExtListCreate();
    RValue n = Call("collision_circle_list", nullptr,
                    {Num(0), Num(5), Num(100), Num(0), Bool(0), Bool(0), Num(list), Bool(1)});
    EXPECT_EQ(n.val, 3);
    EXPECT_EQ(ListIds(list), (std::vector<int32_t>{near->id, mid->id, far->id}));
    // An object named twice delivers its instances twice.
    int32_t twice = DS_ExtListCreate();
    RValue targets = Arr({Num(1), Num(1)});
    n = Call("collision_rectangle_list", nullptr,
             {Num(0), Num(0), Num(100), Num(10), targets, Bool(0), Bool(0), Num(twice), Bool(0)});
    EXPECT_EQ(n.val, 2);
    EXPECT_EQ(ListIds(twice), (std::vector<int32_t>{far->id, far->id}));
    FreeValue(&targets);
    // A list that does not exist: the data-structure error, the result left as it was.
    errors.messages.clear();
    n = Call("collision_point_list", nullptr,
             {Num(25), Num(5), Num(-3), Bool(0), Bool(0), Num(999), Bool(0)});
    EXPECT_EQ(n.Kind(), (uint32_t)KIND_UNDEFINED);
    EXPECT_EQ(errors.Take(), "Data structure with index does not exist.");
}

// The list walks test each instance with the box it has now: moved, masked, scaled, turned and
// resprited after their boxes were made, each probed just inside and just outside its box's edges,
// by the walk over the room and by the walk over one object's instances.
TEST_F(Queries, ListWalksTestEachInstanceWithItsCurrentBox) {
    int32_t big = Sprite(20, 20), bar = Sprite(10, 4, SPRITE_COLLISION_ROTATED_RECT);
    CInstance* moved = Make(0, 0, 0);
    CInstance* masked = Make(0, 0, 50);
    CInstance* scaled = Make(0, 0, 100);
    CInstance* turned = Make(0, 100, 100);
    CInstance* swapped = Make(0, 200, 0);
    int32_t list = DS_ExtListCreate();
    auto hits = [&](const char* name, std::vector<RValue> args) {
        DS_GetList(list)->Clear();
        Call(name, nullptr, std::move(args));
        std::vector<int32_t> ids = ListIds(list);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    EXPECT_EQ(hits("instance_position_list", {Num(5), Num(5), Num(-3), Num(list)}),
              std::vector<int32_t>{moved->id}); // every box made where the instances were made
    moved->SetPosition(100, 0);
    masked->SetMaskIndex(big);
    scaled->SetImageXScale(2);
    turned->SetSpriteIndex(bar);
    turned->SetImageAngle(90); // the 10 x 4 bar stands up: x 100..104, y 90..100
    swapped->SetSpriteIndex(big);
    struct Case {
        float x, y;
        CInstance* hit; // null: none
    } cases[] = {
        {5, 5, nullptr},        {100, 10, moved},   {99.9f, 5, nullptr},   {19.9f, 69.9f, masked},
        {20.1f, 60, nullptr},   {20, 105, scaled},  {20.1f, 105, nullptr}, {103.9f, 90.1f, turned},
        {102, 100.1f, nullptr}, {219, 19, swapped}, {220.1f, 5, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> expected;
        if (c.hit) expected.push_back(c.hit->id);
        EXPECT_EQ(hits("instance_position_list", {Num(c.x), Num(c.y), Num(-3), Num(list)}), expected)
            << c.x << "," << c.y;
        EXPECT_EQ(
            hits("collision_point_list", {Num(c.x), Num(c.y), Num(0), Bool(0), Bool(0), Num(list), Bool(0)}),
            expected)
            << c.x << "," << c.y;
    }
}

TEST_F(Queries, SingleResultsPlaceAndPosition) {
    CInstance* a = Make(0, 0, 0);
    CInstance* b = Make(2, 30, 0); // solid
    struct Case {
        const char* name;
        CInstance* self;
        std::vector<RValue> args;
        int32_t expected; // an id, -4 for noone, 0/1 for yes/no
    } cases[] = {
        {"collision_point", a, {Num(5), Num(5), Num(-1), Bool(0), Bool(0)}, -4}, // -1 names nothing here
        {"collision_point", a, {Num(5), Num(5), Num(-3), Bool(0), Bool(1)}, -4}, // notme
        {"collision_point",
         nullptr,
         {Num(5), Num(5), Num(-3), Bool(0), Bool(1)},
         a->id}, // notme needs an instance
        {"collision_rectangle", a, {Num(40), Num(9), Num(25), Num(2), Num(2), Bool(0), Bool(0)}, b->id},
        {"instance_position", a, {Num(35), Num(5), Num(-3)}, b->id},
        {"instance_position", a, {Num(95), Num(5), Num(-3)}, -4},
        {"instance_place", a, {Num(25), Num(0), Num(-3)}, b->id},
        {"place_meeting", a, {Num(0), Num(0), Num(-1)}, 0}, // itself: never
        {"place_meeting", a, {Num(25), Num(0), Num(2)}, 1},
        {"place_free", a, {Num(25), Num(0)}, 0},
        {"place_free", a, {Num(100), Num(0)}, 1},
        {"place_empty", a, {Num(25), Num(0)}, 0},
        {"place_empty", a, {Num(25), Num(0), Num(0)}, 1},
        {"position_empty", a, {Num(15), Num(5)}, 1},
        {"position_meeting", a, {Num(5), Num(5), Num(-1)}, 1}, // -1 is self here
        {"distance_to_object", a, {Num(2)}, 20},
        {"distance_to_object", a, {Num(1)}, 1000000},
        {"distance_to_point", a, {Num(13), Num(14)}, 5},
    };
    for (Case& c : cases) {
        RValue r = Call(c.name, c.self, c.args);
        EXPECT_EQ(HitId(r), c.expected) << c.name;
        EXPECT_EQ(a->x, 0) << c.name;
    }
    // A reference of another type: the handle error, then used as a number.
    Call("collision_point", a, {Num(0), Num(0), Ref(0x1000002, 0), Bool(0), Bool(0)});
    EXPECT_EQ(errors.Take(),
              "collision_point being called with handle that isn't a tilemap, instance or object "
              "16777218\n");
    // Without a room: place_empty answers true, queries find nothing.
    Run_CurrentRoom = nullptr;
    EXPECT_EQ(HitId(Call("place_empty", a, {Num(25), Num(0)})), 1);
    EXPECT_EQ(
        HitId(Call("collision_rectangle", a, {Num(0), Num(0), Num(99), Num(99), Num(-3), Bool(0), Bool(0)})),
        -4);
    Run_CurrentRoom = room;
}

} // namespace
