// The collision-event pass: which pairs fire, once per pair per frame, from either side, in search
// order; the solid rule; the check list that keeps still instances quiet.
#include "collision_support.h"

using namespace collision_test;

namespace {

class CollisionEvents : public World {
  protected:
    // Objects 0 (A, collides with B) and 1 (B, no handler), 16x16 sprites.
    void SetUp() override {
        World::SetUp();
        int32_t spr = Sprite(16, 16);
        a = Object(0, spr);
        b = Object(1, spr);
        OnEvent(a, EVENT_COLLISION, 1);
        CreateColPairs();
    }
    // The motion step's part that collision relies on: previous positions, then the speeds.
    void Frame() {
        for (CInstance* i = room->active.first; i; i = i->roomNext) {
            i->xprevious = i->x;
            i->yprevious = i->y;
        }
        HandleMotion();
        HandleCollisionEvents();
    }
    CObjectDef* a = nullptr;
    CObjectDef* b = nullptr;
};

TEST_F(CollisionEvents, PairFiresOncePerFrameFromEitherSide) {
    EXPECT_TRUE(b->flags & OBJDEF_HAS_COLLISION_EVENTS); // the partner object takes part too
    CInstance* ia = Make(0, 0, 0);
    CInstance* ib = Make(1, 8, 0);
    CInstance* far = Make(1, 100, 0);
    HandleCollisionEvents();
    EXPECT_EQ(Log(),
              (std::vector<std::string>{"4.1:" + std::to_string(ia->id) + ":" + std::to_string(ib->id)}));
    // Nobody moved; only the found partner (A: B searched first, being newer at the list's head) is
    // put back on the check list, searches again and fires the pair again.
    Log().clear();
    EXPECT_TRUE(Instance_OnCheckList(ia));
    EXPECT_FALSE(Instance_OnCheckList(ib));
    HandleCollisionEvents();
    EXPECT_EQ(Log().size(), 1u);
    Log().clear();
    // B found from its own side only: A is off the check list, B moves onto A.
    far->SetPosition(4, 4);
    ib->SetPosition(200, 0);
    HandleCollisionEvents();
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0], "4.1:" + std::to_string(ia->id) + ":" + std::to_string(far->id));
}

TEST_F(CollisionEvents, StillInstancesStayQuietAfterTheirEventsSettle) {
    Make(0, 0, 0);
    Make(1, 40, 0);
    HandleCollisionEvents();
    HandleCollisionEvents();
    EXPECT_TRUE(Log().empty());
}

TEST_F(CollisionEvents, SolidPairReturnsMovesAgainAndReturnsOnceMore) {
    b->flags |= OBJDEF_SOLID;
    CInstance* ia = Make(0, 0, 0);
    CInstance* ib = Make(1, 30, 0);
    EXPECT_TRUE(ib->flags & INST_SOLID);
    HandleCollisionEvents(); // settle the creation searches
    Instance_SetHSpeed(ia, 10);
    Frame(); // 10: touching-free
    Frame(); // 20: overlaps B, returns to 10, moves to 20 again, still overlaps, returns to 10
    EXPECT_EQ(Log().size(), 1u);
    EXPECT_EQ(ia->x, 10);
    EXPECT_EQ(ib->x, 30);
}

// A handler that destroys its partner: later pairs with that partner get nothing.
void DestroyOther(CInstance* self, CInstance* other) {
    RecordEvent(self, other);
    other->flags |= INST_DESTROYED;
}

TEST_F(CollisionEvents, PartnerGoneBeforeDispatchGetsNoEvent) {
    OnEvent(a, EVENT_COLLISION, 1, DestroyOther);
    CInstance* ia = Make(0, 0, 0);
    Make(1, 4, 0);
    Make(0, 6, 0); // a second A overlapping the same B
    HandleCollisionEvents();
    EXPECT_EQ(Log().size(), 1u);
    (void)ia;
}

} // namespace
