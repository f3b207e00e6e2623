// The shape tests' first step, inline for the walks that test many instances: whether an instance's box
// is current with nothing to prepare, and the point test's answer when such a box leaves the point out.
#pragma once
#include "Files/Object/Object_Collision.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"

// Nothing to prepare: the box is current and no skeleton can move it. Without a mask there is no mask
// skeleton to make (or one held to drop), and a sprite that does not collide by skeleton boxes poses
// none.
[[gnu::always_inline]] inline bool Instance_BoxSettled(const CInstance* i, CollisionWalk* walk) {
    if ((i->flags & INST_BBOX_STALE) || i->mask_index >= 0 || i->maskSkeleton) return false;
    int32_t k = i->sprite_index;
    if (walk && walk->count < 0) walk->Refresh();
    const CSprite* s = !walk                         ? Sprite_Get(k)
                       : (k >= 0 && k < walk->count) ? static_cast<const CSprite*>(walk->slots[k])
                                                     : nullptr;
    return !s || s->collisionKind != SPRITE_COLLISION_SKELETON;
}

// True when Instance_CollidesWithPoint would answer no without preparing anything: the instance is
// destroyed, or its box is settled and the point lies outside it. Most instances of a walk are far from
// the point, and this spares them the whole test's call.
[[gnu::always_inline]] inline bool Instance_PointMissesSettledBox(const CInstance* i, float px, float py,
                                                                  CollisionWalk* walk) {
    if (i->flags & (INST_DESTROYED | INST_DESTROY_PENDING)) return true;
    if (!Instance_BoxSettled(i, walk)) return false;
    if (g_CollisionIntegerMode)
        return px < i->bbox_left || px >= i->bbox_right + 1 || py < i->bbox_top || py >= i->bbox_bottom + 1;
    return px < i->bbox_left || px > i->bbox_right || py < i->bbox_top || py > i->bbox_bottom;
}
