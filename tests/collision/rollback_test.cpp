// What a rollback session changes for instances: managed instances leave the collision tree yet
// still collide, the managed-object lock guards creation, change, destruction and variable writes,
// deferred destruction, and the frame-body override.
#include "collision_support.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Function/Function_Game_Collision.h"
#include "Files/Function/Function_Game_Instance.h"
#include "Files/Run/Run_Body.h"
#include "Files/Variable/Variable_Builtin.h"
#include "multiplayer/Rollback_Managed.h"

using namespace collision_test;

namespace {

// Runs managed and unmanaged instances side by side in a small room and checks what a rollback
// session changes for each. Every test makes its instances, switches on only the state it needs
// (tree exclusion, the lock, or the running flag and frame number), then reads instance flags, the
// event log or the captured error text. That state is global, so TearDown undoes what a test
// leaves switched on.
class Rollback : public World {
  protected:
    // Object 0 managed (collides with 1), object 1 unmanaged; 16x16 sprites.
    void SetUp() override {
        World::SetUp();
        int32_t spr = Sprite(16, 16);
        managed = Object(0, spr);
        managed->flags |= OBJDEF_MANAGED;
        managed->name = DuplicateString("oManaged");
        plain = Object(1, spr);
        plain->name = DuplicateString("oPlain");
        // Registered before the pairs are built, so the collision pass has a managed-against-plain
        // pair to fire.
        OnEvent(managed, EVENT_COLLISION, 1);
        CreateColPairs();
    }
    void TearDown() override {
        // A failed ASSERT can end a test with the session still on; the flag is cleared first,
        // then the managed instances go back.
        if (ManagedObjectsActive) {
            ManagedObjectsActive = false;
            CollisionTree_IncludeManaged();
        }
        // Loops until the lock is free, because the creation test enters it and never leaves.
        while (ManagedObjectLock_Held())
            ManagedObjectLock_Leave();
        // While this is set, destroying a managed instance only marks it, so it is cleared before
        // the base class tears down.
        SetRollbackRunning(false);
        World::TearDown();
    }
    void StartSession() {
        ManagedObjectsActive = true;
        CollisionTree_ExcludeManaged();
    }
    CObjectDef* managed = nullptr;
    CObjectDef* plain = nullptr;
};

TEST_F(Rollback, ManagedInstancesLeaveTheTreeButStillCollide) {
    CInstance* m = Make(0, 0, 0);
    // Sprites 16 wide at x 0 and 8 overlap, and still do after the move to 2.
    CInstance* p = Make(1, 8, 0);
    EXPECT_TRUE(m->flags & INST_MANAGED);
    EXPECT_TRUE(m->flags & INST_IN_COLLISION_TREE);
    StartSession();
    EXPECT_FALSE(m->flags & INST_IN_COLLISION_TREE);
    EXPECT_TRUE(p->flags & INST_IN_COLLISION_TREE);
    m->SetPosition(2, 0); // a box update must not put it back
    HandleCollisionEvents();
    EXPECT_FALSE(m->flags & INST_IN_COLLISION_TREE);
    // The pair fires through the object lists.
    ASSERT_FALSE(Log().empty());
    // An entry reads event type, subtype (the other object's index), own id, other id.
    EXPECT_EQ(Log().back(), "4.1:" + std::to_string(m->id) + ":" + std::to_string(p->id));
    // Queries for the managed object walk its list; "all" does not see it in the tree.
    EXPECT_EQ(Collision_Rectangle(nullptr, 0, 0, 4, 4, 0, false, false, nullptr), m);
    // place_free walks the room: a solid managed instance blocks.
    m->flags |= INST_SOLID;
    // At x 2 the plain instance would cover the managed one exactly; at 100 it is well clear.
    EXPECT_FALSE(Instance_PlaceFree(p, 2, 0));
    EXPECT_TRUE(Instance_PlaceFree(p, 100, 0));
    ManagedObjectsActive = false;
    CollisionTree_IncludeManaged();
    EXPECT_TRUE(m->flags & INST_IN_COLLISION_TREE);
}

TEST_F(Rollback, LockGuardsManagedVariablesAndReferences) {
    CInstance* m = Make(0, 0, 0);
    CInstance* p = Make(1, 50, 0);
    int32_t var = Variable_FindOrAdd("hp_rollback_test");
    RValue v;
    InitReal(&v, 5);
    // Without a session nothing is checked.
    EXPECT_TRUE(SetVariableOnTarget(m, var, WholeValueIndex, &v));
    StartSession();
    ManagedObjectLock_Enter("Managed object can't be changed during the draw event");
    InitReal(&v, 7);
    // The call returns true even for a refused write, so the refusal shows only in the error text
    // and the value read back.
    EXPECT_TRUE(SetVariableOnTarget(m, var, WholeValueIndex, &v));
    EXPECT_EQ(errors.Take(), "Writing to variable 'hp_rollback_test' in managed object 'oManaged' which is "
                             "read-only. Managed object can't be changed during the draw event");
    RValue out;
    ASSERT_TRUE(GetVariableOfObject(m, var, WholeValueIndex, &out, false, false));
    EXPECT_EQ(out.val, 5);                                         // unchanged
    EXPECT_TRUE(SetVariableOnTarget(p, var, WholeValueIndex, &v)); // unmanaged: written
    EXPECT_EQ(errors.Take(), "");
    ManagedObjectLock_Leave();
    EXPECT_STREQ(ManagedObjectLock.reason, "No error");
    RValue ref;
    InitRefValue(&ref, REF_INSTANCE, p->id);
    // The lock is already released here: the reference check depends on the session, not on the
    // lock.
    EXPECT_TRUE(SetVariableOnTarget(m, var, WholeValueIndex, &ref));
    EXPECT_EQ(errors.Take(),
              "Writing reference to unmanaged object 'oPlain' to variable 'hp_rollback_test' in "
              "managed object 'oManaged'.");
    InitRefValue(&ref, REF_INSTANCE, m->id); // a managed target is fine
    EXPECT_TRUE(SetVariableOnTarget(m, var, WholeValueIndex, &ref));
    EXPECT_EQ(errors.Take(), "");
}

TEST_F(Rollback, LockReportsCreateChangeAndDestroyButGoesOn) {
    ManagedObjectLock_Enter("Managed object can't be changed before the game has started");
    // StartSession is not called; holding the lock is enough for the report, and the instance is
    // still created.
    CInstance* m = room->CreateInstanceAtDepth(0, 0, 0, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(errors.Take(),
              "Unable to create managed object during draw or destroy event and before the "
              "rollback start event. Managed object can't be changed before the game has started");
    room->CreateInstanceAtDepth(0, 0, 0, 1);
    EXPECT_EQ(errors.Take(), "");
    DestroyInstancesOfTarget(m, m, m->id, true);
    EXPECT_EQ(errors.Take(), "Unable to destroy managed object during draw or destroy event and before the "
                             "rollback start event.");
    // The running flag is off, so the destruction takes effect at once despite the error.
    EXPECT_TRUE(m->flags & INST_DESTROYED);
}

TEST_F(Rollback, DestructionOfManagedInstancesIsDeferredWhileTheSessionRuns) {
    CInstance* m = Make(0, 0, 0);
    CInstance* p = Make(1, 40, 0);
    SetRollbackRunning(true);
    SetRollbackFrame(17);
    int32_t pendingBefore = g_PendingDestroyCount;
    for (int k = 0; k < 2; ++k) // a second request changes nothing
        DestroyInstancesOfTarget(m, m, m->id, false);
    // Comparing all three bits also proves that the other two stayed clear.
    EXPECT_EQ(m->flags & (INST_DESTROY_PENDING | INST_DESTROYED | INST_DESTROY_RUNS_EVENT),
              INST_DESTROY_PENDING);
    EXPECT_EQ(m->rollbackDestroyFrame, 17);
    // The count is global, so the test compares growth: two requests add one.
    EXPECT_EQ(g_PendingDestroyCount, pendingBefore + 1);
    DestroyInstancesOfTarget(p, p, p->id, true); // unmanaged: destroyed at once
    EXPECT_TRUE(p->flags & INST_DESTROYED);
    CInstance* m2 = Make(0, 60, 0);
    DestroyInstancesOfTarget(m2, m2, m2->id, true, true); // the session's own restore: immediate
    EXPECT_TRUE(m2->flags & INST_DESTROYED);
    // Searching back from position 0 can match only at the start, making this a prefix test for
    // collision events.
    EXPECT_TRUE(Log().empty() || Log().back().rfind("4.", 0) != 0);
}

// The override receives nothing but the step pointer, so it reports through globals.
int g_OverrideCalls = 0;
uint8_t* g_OverrideByte = nullptr;
void CountingOverride(uint8_t* step) {
    ++g_OverrideCalls;
    g_OverrideByte = step;
}

TEST_F(Rollback, FrameBodyOverrideRunsInsteadOfTheBody) {
    int32_t drawn = g_DrawFrameCount;
    SetFrameBodyOverride(CountingOverride);
    Run_Frame();
    // Reset here because TearDown does not do it.
    SetFrameBodyOverride(nullptr);
    EXPECT_EQ(g_OverrideCalls, 1);
    // Compares addresses: the override must receive the session's own step byte, not a copy.
    EXPECT_EQ(g_OverrideByte, RollbackStepByte());
    EXPECT_EQ(g_DrawFrameCount, drawn); // the body's own draw step did not run
}

} // namespace
