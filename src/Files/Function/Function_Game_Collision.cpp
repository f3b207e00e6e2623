/*
 * Answers collision questions: which instance or tilemap lies at a point, in a rectangle or
 * ellipse, on a line, or where an instance would stand if moved. Most builtins pack their
 * arguments into a Query, and Dispatch unfolds target arrays and references and sends each target
 * to the tilemap tests or the instance tests. Points and ellipses walk the instance lists; for the
 * other shapes CollisionQuery_Prepare chooses between the lists and the shared collision tree,
 * adding instances to the tree when needed. The tree is brought up to date before each search, and
 * placement tests move the instance itself and put it back afterwards.
 */
#include "Files/Function/Function_Game_Collision.h"
#include <algorithm>
#include <cmath>
#include "Files/Code/Code_Args.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Collision.h"
#include "Files/Object/Object_CollisionSettled.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Iterator.h"
#include "Files/Object/Object_Motion.h"
#include "Files/Room/Room_Main.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Registry.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "Files/Tilemap/Tilemap_Collision.h"
#include "multiplayer/Rollback_Managed.h"

namespace {

// Target numbers share one range: -3 is everything, numbers from 100000 up are instance ids, and
// smaller ones are object indices.
constexpr int32_t TARGET_ALL = -3;
// Also what scripts get when a single query finds nothing.
constexpr int32_t TARGET_NOONE = -4;
constexpr int32_t FIRST_INSTANCE_ID = 100000;
// Returned when there is no distance to measure, so that it loses to a real one in a minimum.
constexpr float FAR_DISTANCE = 1000000.0f;

// One set bit from the mask is enough to keep an instance out of every query.
bool LiveCollider(const CInstance* i) {
    return (i->flags & INST_SKIP_MASK) == 0;
}

// The target filter of the tree visitors: all, this instance's id, or its object or an ancestor.
bool MatchesTarget(const CInstance* i, int32_t target) {
    if (target == TARGET_ALL) return true;
    // Target 100005 is compared with the id alone; target 12 matches instances of object 12 and of
    // objects that descend from it.
    if (target >= FIRST_INSTANCE_ID) return i->id == target;
    // An instance without an object matches no object target, and the test keeps IsDescendantOf
    // from being called on null.
    return i->object && (i->object_index == target || i->object->IsDescendantOf(target));
}

// Walks the instances a numeric target names (no tree), keeping those `test` accepts.
template <typename Test>
CInstance* ListWalk(CInstance* self, int32_t target, bool notme, std::vector<CInstance*>* list, Test test) {
    CRoom* room = Run_CurrentRoom;
    if (!room) return nullptr;
    // Returns true only in the single form, to stop the walk at the first hit. With a list it
    // stores the hit and returns false, so the walk goes on and ListWalk itself returns null:
    // callers of the list form must look at the list.
    auto consider = [&](CInstance* c) {
        if (!LiveCollider(c) || (notme && c == self) || !test(c)) return false;
        if (!list) return true;
        list->push_back(c);
        return false;
    };
    if (target == TARGET_ALL) {
        for (CInstance *c = room->active.first, *next; c; c = next) {
            // The link is read before the test runs, so the walk doesn't rely on it afterwards.
            next = c->roomNext;
            if (consider(c)) return c;
        }
        return nullptr;
    }
    if (target >= FIRST_INSTANCE_ID) {
        CInstance* c = FindInstanceById(target);
        // Here notme compares ids, before the candidate is tested at all; a self that isn't an
        // instance excludes nothing.
        if (!c || (notme && IsInstanceSelf(self) && c->id == self->id)) return nullptr;
        return consider(c) ? c : nullptr;
    }
    // Uses the same list that CollisionQuery_Prepare counts when it picks a plan, so a list walk
    // is as long as that count.
    CObjectDef* d = Object_Get(target);
    if (!d) return nullptr;
    for (InstanceListNode *n = d->allInstances.first, *next; n; n = next) {
        next = n->next;
        if (consider(n->instance)) return n->instance;
    }
    return nullptr;
}

// The search context shared by the tree visitors of one query (queries never nest).
struct SearchContext {
    int32_t target;
    CInstance* self;
    bool notme;
    // Null in the single form. When set, hits go here and `found` stays null.
    std::vector<CInstance*>* list;
    CInstance* found;
    // Starts true and is cleared by the visitors that only ask whether a place is occupied.
    bool free;
    // Used by ShapeVisitor alone; placement searches leave it null and the coordinates at zero.
    bool (*test)(CInstance* candidate, const SearchContext& ctx);
    float x1, y1, x2, y2;
    bool precise;
};

// Takes a hit: the list forms gather every hit and search on, the others stop at the first.
bool KeepHit(SearchContext* ctx, CInstance* c) {
    if (ctx->list) {
        ctx->list->push_back(c);
        // For a visitor, true means go on searching and false means stop.
        return true;
    }
    ctx->found = c;
    return false;
}

// A candidate that fails a filter returns true, since it says nothing about the others. The
// filters stand before the shape test, which is the costly step.
bool ShapeVisitor(CInstance* c, void* p) {
    auto* ctx = static_cast<SearchContext*>(p);
    if (!LiveCollider(c) || c->Kind() != OBJECT_KIND_INSTANCE) return true;
    if (!MatchesTarget(c, ctx->target)) return true;
    if (ctx->notme && c == ctx->self) return true;
    if (!ctx->test(c, *ctx)) return true;
    return KeepHit(ctx, c);
}

// Works only inside a TrialPlacement: the candidate is tested against self where self stands now.
// Self is skipped whatever notme says, as it would touch itself.
bool PlaceVisitor(CInstance* c, void* p) {
    auto* ctx = static_cast<SearchContext*>(p);
    if (!LiveCollider(c) || c->Kind() != OBJECT_KIND_INSTANCE || c == ctx->self) return true;
    if (!MatchesTarget(c, ctx->target)) return true;
    if (!Instance_CollidesWithInstance(c, ctx->self, false)) return true;
    return KeepHit(ctx, c);
}

// Same conditions as PlaceVisitor, but it only records that something is there and stops.
bool EmptyVisitor(CInstance* c, void* p) {
    auto* ctx = static_cast<SearchContext*>(p);
    if (!LiveCollider(c) || c->Kind() != OBJECT_KIND_INSTANCE || c->id == ctx->self->id) return true;
    if (!MatchesTarget(c, ctx->target)) return true;
    if (!Instance_CollidesWithInstance(c, ctx->self, false)) return true;
    ctx->free = false;
    return false;
}

bool FreeVisitor(CInstance* c, void* p) {
    auto* ctx = static_cast<SearchContext*>(p);
    if (!LiveCollider(c) || c->Kind() != OBJECT_KIND_INSTANCE || c->id == ctx->self->id) return true;
    // Takes no target: just solid instances can make a place not free.
    if (!(c->flags & INST_SOLID) || !Instance_CollidesWithInstance(c, ctx->self, false)) return true;
    ctx->free = false;
    return false;
}

// The box is taken from the instance as it stands, so a trial position must be set before the
// call. The busy scope covers the whole search.
void SearchBoxOf(const CInstance* i, SearchContext* ctx, RTree<CInstance*>::Callback visitor) {
    float mn[2], mx[2];
    Instance_TreeBox(i, mn, mx);
    CollisionTreeBusyScope busy;
    CollisionTree_Get()->SearchBox(mn, mx, visitor, ctx);
}

// Puts an instance at a trial position and back.
struct TrialPlacement {
    CInstance* self;
    float x, y;
    // The old position is saved by the initializers before SetPosition overwrites it, and the
    // collision data is then prepared for the new place.
    TrialPlacement(CInstance* s, float nx, float ny) : self(s), x(s->x), y(s->y) {
        self->SetPosition(nx, ny);
        Instance_PrepareCollision(self, false);
    }
    // Puts back the position only. The tree branch of Instance_InstancePlace restores the box as
    // well, and does so after this has run.
    ~TrialPlacement() { self->SetPosition(x, y); }
};

// Line search: the tree walked with the segment's own overlap test.
bool SegmentSearch(const RTree<CInstance*>::Node* node, float sx, float sy, float ex, float ey,
                   SearchContext* ctx) {
    // The start must not lie to the right of the end, as the overlap test expects. Branches whose
    // box the segment misses are skipped with everything below them.
    for (int k = 0; k < node->count; ++k) {
        const auto& b = node->branches[k];
        if (!CollisionTree_SegmentOverlapsBox(sx, sy, ex, ey, b.rect.minX, b.rect.minY, b.rect.maxX,
                                              b.rect.maxY))
            continue;
        if (node->IsLeaf()) {
            // The false of a single-form hit travels up through each level of the recursion, so no
            // further branch is visited.
            if (!ShapeVisitor(b.data, ctx)) return false;
        } else if (!SegmentSearch(b.child, sx, sy, ex, ey, ctx)) {
            return false;
        }
    }
    return true;
}

} // namespace

// Accepts null and objects of other kinds and answers false, so callers can use it before they
// read an id or a box.
bool IsInstanceSelf(const CInstance* self) {
    return self && self->Kind() == OBJECT_KIND_INSTANCE;
}

// Picks the way to search and, for PLAN_TREE, makes sure that the target's instances are in the
// tree first. It therefore changes the tree and must run before the search starts, outside the
// busy scope.
int32_t CollisionQuery_Prepare(int32_t target) {
    // An id names one instance, and the lists find it by a lookup without any search.
    if (target >= FIRST_INSTANCE_ID) return PLAN_LISTS;
    if (target == TARGET_ALL) {
        // Filled by the first query for everything; later ones find the mark set and go straight
        // to the tree.
        if (!g_AllInTree) {
            g_AllInTree = true;
            for (int32_t k = 0, n = Object_Count(); k < n; ++k) {
                CObjectDef* d = Object_Get(k);
                // Objects with either flag are taken as being in the tree already; inserting them
                // again would duplicate their instances.
                if (!d || (d->flags & (OBJDEF_HAS_COLLISION_EVENTS | OBJDEF_KEPT_IN_TREE))) continue;
                // Set before the counts are looked at, so an object without instances is marked
                // too.
                d->flags |= OBJDEF_KEPT_IN_TREE;
                if (d->instances.count <= 0 || d->allInstances.count <= 0) continue;
                for (InstanceListNode* node = d->instances.first; node; node = node->next) {
                    CInstance* i = node->instance;
                    // The mask sprite is used when set, else the drawn sprite: with mask_index -1
                    // and sprite_index 4, sprite 4 must exist. An instance without either has no
                    // shape to put in the tree.
                    if ((i->flags & g_TreeSkipMask) ||
                        !Sprite_Exists(i->mask_index >= 0 ? i->mask_index : i->sprite_index))
                        continue;
                    CollisionTree_InsertInstance(i);
                }
            }
        }
        return PLAN_TREE;
    }
    CObjectDef* d = Object_Get(target);
    // Managed instances are not in the tree while a rollback session runs.
    if (d && ManagedObjectsActive && (d->flags & OBJDEF_MANAGED)) return PLAN_LISTS;
    if (!d || d->allInstances.count == 0) return PLAN_NOTHING;
    // With fewer instances than the tree has levels, walking them costs less than going down the
    // tree: at level 3, two instances are walked and three are searched for.
    if (d->allInstances.count < CollisionTree_Get()->Root()->level) return PLAN_LISTS;
    if ((d->flags & (OBJDEF_HAS_COLLISION_EVENTS | OBJDEF_KEPT_IN_TREE)) || g_AllInTree) return PLAN_TREE;
    // The first tree query for this object: the mark comes first, then its instances go in, and
    // later queries return at the line above.
    d->MarkKeptInTree();
    for (InstanceListNode* node = d->allInstances.first; node; node = node->next)
        if (!(node->instance->flags & g_TreeSkipMask)) CollisionTree_InsertInstance(node->instance);
    return PLAN_TREE;
}

CInstance* Collision_Point(CInstance* self, float x, float y, int32_t target, bool precise, bool notme,
                           std::vector<CInstance*>* list) {
    // One walk object serves all candidates of this query.
    CollisionWalk walk;
    return ListWalk(self, target, notme, list, [&](CInstance* c) {
        // The box test comes first, and candidates it rules out never reach the shape test.
        return !Instance_PointMissesSettledBox(c, x, y, &walk) &&
               Instance_CollidesWithPoint(c, x, y, precise, &walk);
    });
}

CInstance* Collision_Ellipse(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                             bool precise, bool notme, std::vector<CInstance*>* list) {
    CollisionWalk walk;
    // Decided once for the whole query: a flat ellipse has no round shape to test, so its bounds
    // are tested as a rectangle.
    if (Collision_EllipseIsFlat(x1, y1, x2, y2))
        return ListWalk(self, target, notme, list, [&](CInstance* c) {
            return Instance_CollidesWithRectangle(c, x1, y1, x2, y2, precise, &walk);
        });
    return ListWalk(self, target, notme, list, [&](CInstance* c) {
        return Instance_CollidesWithRoundEllipse(c, x1, y1, x2, y2, precise, &walk);
    });
}

namespace {
using ShapeTest = bool (*)(CInstance*, float, float, float, float, bool, CollisionWalk*);

// A rectangle or a line: the lists' walk where the plan says so, else a search of the tree (`search`
// visits the nodes the shape may touch).
template <ShapeTest Collides, typename Search>
CInstance* ShapeQuery(CInstance* self, float x1, float y1, float x2, float y2, int32_t target, bool precise,
                      bool notme, std::vector<CInstance*>* list, Search search) {
    // The target is prepared only when there is a room, so a call without one leaves the tree
    // unchanged.
    if (!Run_CurrentRoom) return nullptr;
    int32_t plan = CollisionQuery_Prepare(target);
    if (plan == PLAN_NOTHING) return nullptr;
    if (plan == PLAN_LISTS) {
        // The list plan hands the same walk object to each test; the tree plan passes null
        // instead.
        CollisionWalk walk;
        return ListWalk(self, target, notme, list,
                        [&](CInstance* c) { return Collides(c, x1, y1, x2, y2, precise, &walk); });
    }
    // Has to come before the search, which would otherwise compare against boxes that no longer
    // match where instances are.
    CollisionTree_FlushStale();
    SearchContext ctx{target, self, notme, list, nullptr, true, nullptr, x1, y1, x2, y2, precise};
    // A lambda without captures, because ctx.test is a plain function pointer. That works since
    // Collides is a template argument, and the coordinates come in through the context.
    ctx.test = [](CInstance* c, const SearchContext& q) {
        return Collides(c, q.x1, q.y1, q.x2, q.y2, q.precise, nullptr);
    };
    CollisionTreeBusyScope busy;
    search(&ctx);
    // Null in the list form even when there were hits.
    return ctx.found;
}
} // namespace

CInstance* Collision_Rectangle(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                               bool precise, bool notme, std::vector<CInstance*>* list) {
    return ShapeQuery<Instance_CollidesWithRectangle>(
        self, x1, y1, x2, y2, target, precise, notme, list, [&](SearchContext* ctx) {
            // The tree needs ordered corners, while scripts may give them in any order: (10, 20)
            // to (4, 8) searches from (4, 8) to (10, 20).
            float mn[2] = {std::min(x1, x2), std::min(y1, y2)}, mx[2] = {std::max(x1, x2), std::max(y1, y2)};
            CollisionTree_Get()->SearchBox(mn, mx, ShapeVisitor, ctx);
        });
}

bool CollisionTree_SegmentOverlapsBox(float sx, float sy, float ex, float ey, float minx, float miny,
                                      float maxx, float maxy) {
    // Needs sx <= ex. The box's far edges reach one unit further, so a box ending at x 10 still
    // meets a segment that starts at 10.5, but not one that starts at 11.
    const double dx = (double)ex - sx, right = (double)maxx + 1, bottom = (double)maxy + 1;
    // Rejects a segment whose own bounds miss the box. Passing here isn't enough, as a diagonal
    // can go round a corner.
    if (sx >= right || ex < minx || std::min(sy, ey) >= bottom || miny > std::max(sy, ey)) return false;
    // The segment's y at x from the end nearer x: a ray aimed far past the room has an end so far away
    // that measured from it (or in single precision) the box's edge is lost, and with it the nodes the
    // ray crosses.
    auto yAt = [&](double x) {
        if (dx == 0) return (double)sy;
        const double slope = ((double)ey - sy) / dx;
        return std::fabs(x - sx) <= std::fabs(x - ex) ? sy + (x - sx) * slope : ey + (x - ex) * slope;
    };
    // The segment is cut to the box's x range and its y compared at both ends. From (0, 0) to
    // (100, 100) against x 40 to 50 and y 0 to 10, the cuts at 40 and 51 give y 40 and 51; both
    // lie past 11, so it misses.
    const double y0 = sx >= minx ? sy : yAt(minx);
    const double y1 = ex <= right ? ey : yAt(right);
    // Only both ends on the same side mean a miss. With one end above and the other below, the
    // segment crosses the box.
    if (y0 < miny && y1 < miny) return false;
    if (y0 >= bottom && y1 >= bottom) return false;
    return true;
}

CInstance* Collision_Line(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                          bool precise, bool notme, std::vector<CInstance*>* list) {
    return ShapeQuery<Instance_CollidesWithLine>(
        self, x1, y1, x2, y2, target, precise, notme, list, [&](SearchContext* ctx) {
            // The ends are swapped as whole points, which keeps the slope and gives the tree walk
            // its left-to-right order. The exact test still gets them as the caller gave them.
            const bool ordered = x1 < x2;
            SegmentSearch(CollisionTree_Get()->Root(), ordered ? x1 : x2, ordered ? y1 : y2,
                          ordered ? x2 : x1, ordered ? y2 : y1, ctx);
        });
}

CInstance* Instance_InstancePlace(CInstance* self, float x, float y, int32_t target,
                                  std::vector<CInstance*>* list) {
    if (!Run_CurrentRoom) return nullptr;
    // A placement test uses self's own shape, so there must be a real instance to move.
    if (!IsInstanceSelf(self)) {
        RaiseScriptError("current self is not an instance");
        return nullptr;
    }
    int32_t plan = CollisionQuery_Prepare(target);
    if (plan == PLAN_NOTHING) return nullptr;
    if (plan == PLAN_TREE) {
        CollisionTree_FlushStale();
        // Brings the box up to date at the original position before it is copied below.
        Instance_PrepareCollision(self, true);
        float box[4] = {self->bbox_left, self->bbox_top, self->bbox_right, self->bbox_bottom};
        // Read after the preparation, so it matches the box saved with it.
        uint32_t staleBit = self->flags & INST_BBOX_STALE;
        SearchContext ctx{target, self, true, list, nullptr, true, nullptr, 0, 0, 0, 0, false};
        {
            // The inner block ends the trial before the box is restored. Otherwise the
            // destructor's move would come after the restore and could disturb the box or its
            // stale bit.
            TrialPlacement trial(self, x, y);
            SearchBoxOf(self, &ctx, PlaceVisitor);
        }
        // Back where it was, with the box it had.
        self->bbox_left = box[0];
        self->bbox_top = box[1];
        self->bbox_right = box[2];
        self->bbox_bottom = box[3];
        // Replaces just this bit; other flags keep the values they have after the search.
        self->flags = (self->flags & ~INST_BBOX_STALE) | staleBit;
        return ctx.found;
    }
    // Stays alive until the walk in the return statement has finished, so each candidate meets
    // self at (x, y).
    TrialPlacement trial(self, x, y);
    return ListWalk(self, target, true, list,
                    [&](CInstance* c) { return Instance_CollidesWithInstance(c, self, true); });
}

bool Instance_PlaceMeeting(CInstance* self, int32_t target, float x, float y) {
    if (!IsInstanceSelf(self)) {
        RaiseScriptError("current self is not an instance");
        return false;
    }
    // No list is passed, so the search ends at the first instance met.
    return Instance_InstancePlace(self, x, y, target, nullptr) != nullptr;
}

bool Instance_PlaceEmpty(CInstance* self, float x, float y, int32_t target) {
    // Without a room there is nothing to hit, so the place counts as empty before self is even
    // checked.
    if (!Run_CurrentRoom) return true;
    if (!IsInstanceSelf(self)) {
        RaiseScriptError("current self is not an instance");
        return true;
    }
    if (CollisionQuery_Prepare(target) == PLAN_TREE) {
        CollisionTree_FlushStale();
        SearchContext ctx{target, self, true, nullptr, nullptr, true, nullptr, 0, 0, 0, 0, false};
        TrialPlacement trial(self, x, y);
        SearchBoxOf(self, &ctx, EmptyVisitor);
        return ctx.free;
    }
    TrialPlacement trial(self, x, y);
    // Also handles PLAN_NOTHING: a target without instances gives an empty walk, and so true.
    return ListWalk(self, target, true, nullptr,
                    [&](CInstance* c) { return Instance_CollidesWithInstance(c, self, true); }) == nullptr;
}

bool Instance_PlaceFree(CInstance* self, float x, float y) {
    if (!IsInstanceSelf(self)) {
        RaiseScriptError("current self is not an instance");
        return true;
    }
    if (!Run_CurrentRoom) return true;
    CollisionTree_FlushStale();
    SearchContext ctx{TARGET_ALL, self, true, nullptr, nullptr, true, nullptr, 0, 0, 0, 0, false};
    TrialPlacement trial(self, x, y);
    // The same visitor does the testing in both branches, so only the source of candidates
    // differs.
    if (ManagedObjectsActive) {
        // Managed instances are out of the tree during a rollback session: walk the room instead.
        for (CInstance* c = Run_CurrentRoom->active.first; c; c = c->roomNext)
            if (!FreeVisitor(c, &ctx)) break;
        return ctx.free;
    }
    SearchBoxOf(self, &ctx, FreeVisitor);
    return ctx.free;
}

void CollisionTree_ExcludeManaged() {
    // The mask is changed before the rebuild, which then leaves managed instances out.
    // CollisionQuery_Prepare sends managed objects to the lists while a session runs.
    g_TreeSkipMask |= INST_MANAGED;
    CollisionTree_Rebuild(true);
}

void CollisionTree_IncludeManaged() {
    g_TreeSkipMask &= ~INST_MANAGED;
    CollisionTree_Rebuild(true);
}

float Instance_BoxDistance(CInstance* a, CInstance* b) {
    // An instance has no distance to itself, so it gives the far value and not 0. Callers that
    // look for the nearest can include self without special care.
    if (!a || a == b || !LiveCollider(a) || !b) return FAR_DISTANCE;
    // Both boxes are read below and have to match the current positions.
    Instance_PrepareCollision(a, true);
    Instance_PrepareCollision(b, true);
    // The space between two ranges, or 0 when they overlap: 0 to 10 and 14 to 20 leave 4. With a
    // vertical gap of 3 the result is 5, the distance between the nearest corners.
    auto gap = [](float amin, float amax, float bmin, float bmax) {
        if (amax < bmin) return bmin - amax;
        if (bmax < amin) return amin - bmax;
        return 0.0f;
    };
    float gx = gap(a->bbox_left, a->bbox_right, b->bbox_left, b->bbox_right);
    float gy = gap(a->bbox_top, a->bbox_bottom, b->bbox_top, b->bbox_bottom);
    return std::sqrt(gx * gx + gy * gy);
}

// ---- Builtins ----------------------------------------------------------------------------------

namespace {

constexpr int32_t REF_TILEMAP = 0x100000C;

// One hit of a query: an instance, or a tilemap reference.
struct Hit {
    // Null marks a tilemap hit, and only then does `tilemap` hold the reference.
    CInstance* instance;
    RValue tilemap;
};

// SHAPE_POINT and SHAPE_POSITION run the same tests; their builtins differ in the flags they set.
enum ShapeKind { SHAPE_POINT, SHAPE_RECT, SHAPE_ELLIPSE, SHAPE_LINE, SHAPE_PLACE, SHAPE_POSITION };

struct Query {
    ShapeKind shape;
    CInstance* self;
    CInstance* other;
    // Points use the first pair alone. For SHAPE_PLACE that pair is the trial position.
    float x1, y1, x2, y2;
    // For SHAPE_PLACE the instance search uses neither: it always leaves self out.
    bool precise, notme;
    const char* handleName; // who the handle error names: the builtin, or "Collision test"
    bool resolveSelfOther;  // -1 and -2 stand for self's and other's ids
};

void InstanceQuery(const Query& q, int32_t target, std::vector<CInstance*>* list, CInstance** found) {
    // Without the flag, -1 and -2 go on as ordinary target numbers. With it, they still do when
    // self or other isn't an instance.
    if (q.resolveSelfOther) {
        if (target == -1 && IsInstanceSelf(q.self)) target = q.self->id;
        if (target == -2 && IsInstanceSelf(q.other)) target = q.other->id;
    }
    switch (q.shape) {
    case SHAPE_POINT:
    case SHAPE_POSITION:
        *found = Collision_Point(q.self, q.x1, q.y1, target, q.precise, q.notme, list);
        break;
    case SHAPE_RECT:
        *found = Collision_Rectangle(q.self, q.x1, q.y1, q.x2, q.y2, target, q.precise, q.notme, list);
        break;
    case SHAPE_ELLIPSE:
        *found = Collision_Ellipse(q.self, q.x1, q.y1, q.x2, q.y2, target, q.precise, q.notme, list);
        break;
    case SHAPE_LINE:
        *found = Collision_Line(q.self, q.x1, q.y1, q.x2, q.y2, target, q.precise, q.notme, list);
        break;
    case SHAPE_PLACE:
        *found = Instance_InstancePlace(q.self, q.x1, q.y1, target, list);
        break;
    }
}

bool TilemapQuery(const Query& q, const RValue* ref) {
    // Tilemaps are only tested for a hit or a miss, so notme plays no part and one tilemap gives
    // at most one hit.
    int32_t element = RefValueIndex(ref);
    switch (q.shape) {
    case SHAPE_POINT:
    case SHAPE_POSITION:
        return Tilemap_PointPlace(element, q.x1, q.y1, q.precise);
    case SHAPE_RECT:
        return Tilemap_CollisionRect(element, q.x1, q.y1, q.x2, q.y2, q.precise);
    case SHAPE_ELLIPSE:
        return Tilemap_CollisionEllipse(element, q.x1, q.y1, q.x2, q.y2, q.precise);
    case SHAPE_LINE:
        return Tilemap_CollisionLine(element, q.x1, q.y1, q.x2, q.y2, q.precise);
    case SHAPE_PLACE:
        return Tilemap_InstancePlace(element, q.self, q.x1, q.y1, true);
    }
    return false;
}

// The target-value dispatch. Single form: true at the first hit, written to `first`. List form:
// every hit appended to `hits`. Arrays of targets may nest; an array met again inside itself (a
// script can store an array in itself) adds nothing, so the walk ends.
struct ArrayPath {
    // A chain kept on the call stack, with one link for each array being unfolded.
    const RValueArray* array;
    const ArrayPath* outer;
    bool Holds(const RValueArray* a) const { return array == a || (outer && outer->Holds(a)); }
};
bool Dispatch(const Query& q, const RValue* target, std::vector<Hit>* hits, Hit* first,
              const ArrayPath* path = nullptr) {
    // For targets [[5], 7] the inner array is unfolded first, then 7 is tested. The single form
    // returns the first hit in that order, not the nearest one.
    if (target->Kind() == KIND_ARRAY) {
        RValueArray* a = target->pArray;
        bool any = false;
        // Only arrays that are still open are refused: if A holds B and B holds A, the second A
        // adds nothing, while the same array listed twice side by side is searched twice.
        if (path && path->Holds(a)) return false;
        const ArrayPath inner{a, path};
        // A null array makes no pass and counts as a miss.
        for (int32_t k = 0; a && k < a->length; ++k) {
            if (Dispatch(q, &a->pItems[k], hits, first, &inner)) {
                any = true;
                if (!hits) return true;
            }
        }
        return any;
    }
    int32_t numeric;
    if (target->Kind() == KIND_REF) {
        int32_t type = RefValueType(target);
        if (type == REF_TILEMAP) {
            if (!TilemapQuery(q, target)) return false;
            // Keeps the script's own reference, which ReturnHit and DeliverList hand back.
            Hit h{nullptr, *target};
            if (hits)
                hits->push_back(h);
            else
                *first = h;
            return true;
        }
        if (type != REF_OBJECT && type != REF_INSTANCE)
            RaiseScriptError("%s being called with handle that isn't a tilemap, instance or object %d\n",
                             q.handleName, type);
        // From here references and plain numbers go the same way: the index of an instance
        // reference is its id.
        numeric = RefValueIndex(target);
    } else {
        numeric = ValueToInt32(target);
    }
    // Collects the hits of this one target, so the return value tells whether this target added
    // something. An instance that two targets match appears twice in the result.
    std::vector<CInstance*> found;
    CInstance* one = nullptr;
    InstanceQuery(q, numeric, hits ? &found : nullptr, &one);
    if (!hits) {
        if (!one) return false;
        *first = {one, {}};
        return true;
    }
    for (CInstance* i : found)
        hits->push_back({i, {}});
    return !found.empty();
}

// A miss gives -4, an instance a fresh reference to its id, and a tilemap the reference it was
// asked for with.
void ReturnHit(RValue& result, bool hit, const Hit& h) {
    if (!hit) {
        InitReal(&result, TARGET_NOONE);
    } else if (h.instance) {
        InitRefValue(&result, REF_INSTANCE, h.instance->id);
    } else {
        result = h.tilemap;
    }
}

// The list forms: the caller's list, every hit, the count as the result, ordered delivery.
void DeliverList(RValue& result, const Query& q, const RValue* target, int32_t listIndex, bool ordered,
                 float ox, float oy) {
    CDS_List* list = DS_GetList(listIndex);
    // A list that doesn't exist ends the call before any search, with the result untouched.
    if (!list) return;
    InitReal(&result, TARGET_NOONE);
    std::vector<Hit> hits;
    Dispatch(q, target, &hits, nullptr);
    // Replaces the -4 above, so a query without hits returns 0 and leaves the list as it was.
    InitReal(&result, (double)hits.size());
    if (hits.empty()) return;
    std::vector<std::pair<float, RValue>> out;
    for (const Hit& h : hits) {
        RValue v;
        // Tilemaps keep 0 and so come first in an ordered list.
        float d = 0;
        if (h.instance) {
            InitRefValue(&v, REF_INSTANCE, h.instance->id);
            // The squared distance is enough for sorting and saves a root: from (0, 0), an
            // instance at (3, 4) gets 25. It is measured to the instance's position, not to its
            // box.
            d = (ox - h.instance->x) * (ox - h.instance->x) + (oy - h.instance->y) * (oy - h.instance->y);
        } else {
            v = h.tilemap;
        }
        out.push_back({d, v});
    }
    // A stable sort keeps hits at equal distance in the order they were found. Without `ordered`,
    // that order is used for all.
    if (ordered)
        std::stable_sort(out.begin(), out.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& p : out)
        list->Add(&p.second);
}

// With a self that isn't an instance there is nobody to leave out, and the argument isn't read.
bool NotMe(CInstance* self, RValue* args, int i) {
    return IsInstanceSelf(self) && ArgBool(args, i);
}

const char* const GENERIC_HANDLE = "Collision test";

// The query of a builtin whose arguments are the box or segment (x1, y1, x2, y2), the target, the
// precise flag and notme.
Query BoxQuery(ShapeKind shape, CInstance* self, CInstance* other, RValue* a, const char* handleName) {
    // Index 4 is left out here because it is the target, which the builtins pass on separately.
    return {shape,          self,           other,         ArgFloat(a, 0),    ArgFloat(a, 1),
            ArgFloat(a, 2), ArgFloat(a, 3), ArgBool(a, 5), NotMe(self, a, 6), handleName,
            false};
}

void Single(RValue& result, const Query& q, RValue* target) {
    // Starts with a null instance, which a tilemap hit keeps.
    Hit h{};
    bool hit = Dispatch(q, target, nullptr, &h);
    ReturnHit(result, hit, h);
}

void F_CollisionPoint(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    Query q{SHAPE_POINT, self, other,         ArgFloat(a, 0),    ArgFloat(a, 1),
            0,           0,    ArgBool(a, 3), NotMe(self, a, 4), "collision_point",
            false};
    Single(r, q, &a[2]);
}
void F_CollisionPointList(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    Query q{SHAPE_POINT, self, other,         ArgFloat(a, 0),    ArgFloat(a, 1),
            0,           0,    ArgBool(a, 3), NotMe(self, a, 4), "collision_point_list",
            false};
    // Ordered results are sorted by distance from the tested point.
    DeliverList(r, q, &a[2], ArgInt32(a, 5), ArgBool(a, 6), q.x1, q.y1);
}
void F_CollisionRectangle(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    Query q = BoxQuery(SHAPE_RECT, self, other, a, "collision_rectangle");
    Single(r, q, &a[4]);
}
void F_CollisionRectangleList(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    Query q = BoxQuery(SHAPE_RECT, self, other, a, "collision_rectangle_list");
    // Ordered from the middle of the box: corners (0, 0) and (10, 20) measure from (5, 10).
    DeliverList(r, q, &a[4], ArgInt32(a, 7), ArgBool(a, 8), (q.x1 + q.x2) / 2, (q.y1 + q.y2) / 2);
}
void F_CollisionCircle(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    // A circle is an ellipse given by its bounds: centre (50, 40) with radius 10 becomes (40, 30)
    // to (60, 50).
    float x = ArgFloat(a, 0), y = ArgFloat(a, 1), rad = ArgFloat(a, 2);
    Query q{SHAPE_ELLIPSE,     self,           other, x - rad, y - rad, x + rad, y + rad, ArgBool(a, 4),
            NotMe(self, a, 5), GENERIC_HANDLE, false};
    Single(r, q, &a[3]);
}
void F_CollisionCircleList(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    float x = ArgFloat(a, 0), y = ArgFloat(a, 1), rad = ArgFloat(a, 2);
    Query q{SHAPE_ELLIPSE,     self,           other, x - rad, y - rad, x + rad, y + rad, ArgBool(a, 4),
            NotMe(self, a, 5), GENERIC_HANDLE, false};
    // The centre is taken straight from the arguments.
    DeliverList(r, q, &a[3], ArgInt32(a, 6), ArgBool(a, 7), x, y);
}
void F_CollisionEllipse(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    Query q = BoxQuery(SHAPE_ELLIPSE, self, other, a, GENERIC_HANDLE);
    Single(r, q, &a[4]);
}
void F_CollisionEllipseList(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    Query q = BoxQuery(SHAPE_ELLIPSE, self, other, a, GENERIC_HANDLE);
    DeliverList(r, q, &a[4], ArgInt32(a, 7), ArgBool(a, 8), (q.x1 + q.x2) / 2, (q.y1 + q.y2) / 2);
}
void F_CollisionLine(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    Query q = BoxQuery(SHAPE_LINE, self, other, a, "collision_line");
    Single(r, q, &a[4]);
}
void F_CollisionLineList(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    Query q = BoxQuery(SHAPE_LINE, self, other, a, "collision_line_list");
    // Ordered from the start of the line, so hits near its first point come first.
    DeliverList(r, q, &a[4], ArgInt32(a, 7), ArgBool(a, 8), q.x1, q.y1);
}
void F_InstancePosition(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    // Precise, and with notme false, so self can be found at the position as well.
    Query q{SHAPE_POSITION,      self, other, ArgFloat(a, 0), ArgFloat(a, 1), 0, 0, true, false,
            "instance_position", false};
    Single(r, q, &a[2]);
}
void F_InstancePositionList(RValue& r, CInstance* self, CInstance* other, int argc, RValue* a) {
    Query q{SHAPE_POSITION,           self, other, ArgFloat(a, 0), ArgFloat(a, 1), 0, 0, true, false,
            "instance_position_list", false};
    // The ordering flag is read only when the script passed it; without it the hits stay in search
    // order.
    DeliverList(r, q, &a[2], ArgInt32(a, 3), argc > 4 && ArgBool(a, 4), q.x1, q.y1);
}
void F_InstancePlace(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    Query q{SHAPE_PLACE, self, other, ArgFloat(a, 0), ArgFloat(a, 1), 0,
            0,           true, true,  GENERIC_HANDLE, false};
    Single(r, q, &a[2]);
}
void F_InstancePlaceList(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    Query q{SHAPE_PLACE, self, other, ArgFloat(a, 0),        ArgFloat(a, 1), 0,
            0,           true, true,  "instance_place_list", false};
    DeliverList(r, q, &a[2], ArgInt32(a, 3), ArgBool(a, 4), q.x1, q.y1);
}
void F_PlaceMeeting(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    Query q{SHAPE_PLACE, self, other, ArgFloat(a, 0), ArgFloat(a, 1), 0,
            0,           true, true,  GENERIC_HANDLE, false};
    // Writes the real id over -1 or -2 in the argument itself. This reaches a plain number only:
    // entries inside an array go to Dispatch as they are.
    if (a[2].Kind() == KIND_NUMBER) {
        int32_t t = ValueToInt32(&a[2]);
        if (t == -1 && IsInstanceSelf(self)) InitReal(&a[2], self->id);
        if (t == -2 && IsInstanceSelf(other)) InitReal(&a[2], other->id);
    }
    Hit h{};
    InitBoolValue(&r, Dispatch(q, &a[2], nullptr, &h) ? 1 : 0);
}
void F_PlaceEmpty(RValue& r, CInstance* self, CInstance* other, int argc, RValue* args) {
    PaddedArgs a(argc, args, 2);
    float x = ArgFloat(a, 0), y = ArgFloat(a, 1);
    // With a target the call goes through Dispatch, so arrays and tilemaps work and the answer is
    // turned round. With two arguments it asks about all instances, and tilemaps don't count.
    if (argc >= 3) {
        Query q{SHAPE_PLACE, self, other, x, y, 0, 0, true, true, GENERIC_HANDLE, false};
        Hit h{};
        InitBoolValue(&r, Dispatch(q, &a[2], nullptr, &h) ? 0 : 1);
        return;
    }
    InitBoolValue(&r, Instance_PlaceEmpty(self, x, y, TARGET_ALL) ? 1 : 0);
}
void F_PlaceFree(RValue& r, CInstance* self, CInstance*, int, RValue* a) {
    InitBoolValue(&r, Instance_PlaceFree(self, ArgFloat(a, 0), ArgFloat(a, 1)) ? 1 : 0);
}
void F_PositionEmpty(RValue& r, CInstance* self, CInstance*, int, RValue* a) {
    // Self counts too, since notme is false, so a position covered by the caller isn't empty.
    bool has =
        Collision_Point(self, ArgFloat(a, 0), ArgFloat(a, 1), TARGET_ALL, true, false, nullptr) != nullptr;
    InitBoolValue(&r, has ? 0 : 1);
}
void F_PositionMeeting(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    // The one builtin that sets resolveSelfOther, so -1 and -2 inside an array of targets are
    // replaced too.
    Query q{SHAPE_POSITION,     self, other, ArgFloat(a, 0), ArgFloat(a, 1), 0, 0, true, false,
            "position_meeting", true};
    Hit h{};
    InitBoolValue(&r, Dispatch(q, &a[2], nullptr, &h) ? 1 : 0);
}
void F_DistanceToPoint(RValue& r, CInstance* self, CInstance*, int, RValue* a) {
    double x = ArgReal(a, 0), y = ArgReal(a, 1);
    if (!IsInstanceSelf(self)) {
        InitReal(&r, 0);
        return;
    }
    Instance_PrepareCollision(self, true);
    // Zero while x lies between the sides, else the signed distance to the nearer one: with sides
    // at 10 and 20, x 25 gives 5 and x 4 gives -6. The sign disappears when squared.
    double dx = x < self->bbox_left ? x - self->bbox_left : x > self->bbox_right ? x - self->bbox_right : 0;
    double dy = y < self->bbox_top ? y - self->bbox_top : y > self->bbox_bottom ? y - self->bbox_bottom : 0;
    InitReal(&r, std::sqrt(dx * dx + dy * dy));
}
void F_DistanceToObject(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    // Remains the answer when the target has no live instance to measure.
    float best = FAR_DISTANCE;
    if (!IsInstanceSelf(self)) { // no box to measure from
        RaiseScriptError("current self is not an instance");
        InitReal(&r, best);
        return;
    }
    int32_t target = a[0].Kind() == KIND_REF ? RefValueIndex(&a[0]) : ValueToInt32(&a[0]);
    InstanceIterator it;
    for (it.Begin(target, self, other, false); CInstance* i = it.Current(); it.Next()) {
        if (!LiveCollider(i)) continue;
        // When self is among the instances it yields the far value, so it never becomes the
        // nearest.
        best = std::min(best, Instance_BoxDistance(i, self));
    }
    InitReal(&r, best);
}

} // namespace

// place_empty has a count of -1 because its target is optional. The two calls at the end install
// the hooks of the collision and motion code.
void RegisterCollisionFunctions() {
    AddBuiltinFunction("collision_point", F_CollisionPoint, 5, false);
    AddBuiltinFunction("collision_point_list", F_CollisionPointList, 7, false);
    AddBuiltinFunction("collision_rectangle", F_CollisionRectangle, 7, false);
    AddBuiltinFunction("collision_rectangle_list", F_CollisionRectangleList, 9, false);
    AddBuiltinFunction("collision_circle", F_CollisionCircle, 6, false);
    AddBuiltinFunction("collision_circle_list", F_CollisionCircleList, 8, false);
    AddBuiltinFunction("collision_ellipse", F_CollisionEllipse, 7, false);
    AddBuiltinFunction("collision_ellipse_list", F_CollisionEllipseList, 9, false);
    AddBuiltinFunction("collision_line", F_CollisionLine, 7, false);
    AddBuiltinFunction("collision_line_list", F_CollisionLineList, 9, false);
    AddBuiltinFunction("instance_position", F_InstancePosition, 3, false);
    AddBuiltinFunction("instance_position_list", F_InstancePositionList, 4, false);
    AddBuiltinFunction("instance_place", F_InstancePlace, 3, false);
    AddBuiltinFunction("instance_place_list", F_InstancePlaceList, 5, false);
    AddBuiltinFunction("place_free", F_PlaceFree, 2, false);
    AddBuiltinFunction("place_empty", F_PlaceEmpty, -1, false);
    AddBuiltinFunction("place_meeting", F_PlaceMeeting, 3, false);
    AddBuiltinFunction("position_empty", F_PositionEmpty, 2, false);
    AddBuiltinFunction("position_meeting", F_PositionMeeting, 3, false);
    AddBuiltinFunction("distance_to_point", F_DistanceToPoint, 2, false);
    AddBuiltinFunction("distance_to_object", F_DistanceToObject, 1, false);
    Collision_InstallHooks();
    Motion_InstallHooks();
}
