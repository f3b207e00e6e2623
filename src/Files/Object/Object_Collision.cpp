/*
 * Decides whether instances touch each other or a given shape, and runs the collision events of a
 * step. An instance that changes is queued on the stale list, and its box is recomputed at the
 * next flush or just before a test, which also moves its entry in the R-tree. The tests go from
 * cheap to costly: the upright box, then the turned box, then the pixel or skeleton test. The
 * event pass flushes stale boxes, searches the tree for the instances on the check list and
 * gathers the pairs; events run after the last search, because they can move, create or destroy
 * instances. CreateColPairs must have marked the objects first, since those marks decide who is
 * put in the tree and on the check list.
 */
#include "Files/Object/Object_Collision.h"
#include "Files/Object/Object_CollisionSettled.h"
#include "multiplayer/Rollback_Managed.h"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <unordered_set>
#include <vector>
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Motion.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Body.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "Files/Animation/SkeletonAnimation_Class.h"

// In this mode a box names the last pixel it covers instead of its far edge, so the tests add 1 to
// right and bottom. A 16 pixel wide sprite with its left side at 100 has right = 115 here and 116
// otherwise.
bool g_CollisionIntegerMode = false;
// Null until first use, a reset or a rebuild makes it; HandleCollisionEvents skips its search
// while it is null.
RTree<CInstance*>* g_CollisionTree = nullptr;
// An instance with one of these bits gets no box from CollisionTree_Rebuild. The in-tree bit is in
// the mask too, which is why the rebuild clears it before testing.
uint32_t g_TreeSkipMask = INST_DESTROYED | INST_DEACTIVATED | INST_IN_COLLISION_TREE | INST_DESTROY_PENDING;
// While true, Instance_UpdateTreeEntry also takes instances that TakesPart turns away.
bool g_AllInTree = false;
// While above zero a search is walking the tree, and Instance_ComputeBoundingBox puts off moving
// existing entries.
int32_t g_CollisionTreeBusy = 0;
// Number of the current event pass. An instance whose collisionPass equals it has already made its
// search in this pass.
int32_t g_CollisionPass = 0;

namespace {

constexpr float kCollisionDegToRad = 3.1415927f / 180.0f;
// Deactivated is deliberately a separate matter: the shape tests turn away only these two states,
// so callers that must skip deactivated instances check that flag themselves.
constexpr uint32_t DEAD = INST_DESTROYED | INST_DESTROY_PENDING;

// ---- Local boxes ---------------------------------------------------------------------------------

struct LocalBox {
    // Offsets from the instance's position, scaled but not turned. A negative scale leaves l > r
    // or t > b, so users must take the min and max themselves.
    float l, t, r, b;
};

// The 1 is added because bboxRight and bboxBottom name the last pixel inside. With bboxLeft 0,
// bboxRight 15, originX 8 and xs 2 the result is l = 2 * (0 - 8) = -16 and r = 2 * (15 - 8 + 1) =
// 16.
LocalBox SpriteLocalBox(const CSprite* s, float xs, float ys) {
    if (s->NineSliceEnabled()) {
        SpriteBox b;
        s->GetScaledBBox(&b, xs, ys);
        return {b.left, b.top, b.right, b.bottom};
    }
    float L = s->bboxLeft, R = s->bboxRight, T = s->bboxTop, B = s->bboxBottom;
    return {xs * (std::min(L, R) - (float)s->originX), ys * (std::min(T, B) - (float)s->originY),
            xs * (std::max(L, R) - (float)s->originX + 1), ys * (std::max(T, B) - (float)s->originY + 1)};
}

// ---- Intrusive lists ---------------------------------------------------------------------------

InstanceLink g_StaleList = {&g_StaleList, &g_StaleList, nullptr};
// The lists are circular with the list itself as a link: an empty list points at itself, so
// linking and unlinking need no null tests at the ends.
InstanceLink g_CheckList = {&g_CheckList, &g_CheckList, nullptr};
// Distance of each link from the start of its CInstance, -1 until NoteOffsets has seen an
// instance. FromLink needs them to get from a link back to its owner.
std::ptrdiff_t g_CheckOffset = -1, g_StaleOffset = -1;

// A null head means the link is in no list; nothing is done then, so callers need not know whether
// the instance was queued.
void Unlink(InstanceLink* link) {
    if (!link->head) return;
    link->prev->next = link->next;
    link->next->prev = link->prev;
    link->Reset();
}

// Takes the link out of its present list first, so queuing an instance twice moves it to the front
// instead of entering it twice. The lists are consumed from the front, so the last one linked is
// handled first.
void LinkAtHead(InstanceLink* list, InstanceLink* link) {
    Unlink(link);
    link->next = list->next;
    link->prev = list;
    list->next->prev = link;
    list->next = link;
    link->head = list;
}

CInstance* FromLink(InstanceLink* link, std::ptrdiff_t offset) {
    return reinterpret_cast<CInstance*>(reinterpret_cast<char*>(link) - offset);
}

// Must run before a link is queued for the first time, or FromLink would step back by -1. The
// distances are the same for every CInstance, so one measurement is enough.
void NoteOffsets(CInstance* i) {
    if (g_CheckOffset >= 0) return;
    g_CheckOffset = reinterpret_cast<char*>(&i->checkLink) - reinterpret_cast<char*>(i);
    g_StaleOffset = reinterpret_cast<char*>(&i->staleBoxLink) - reinterpret_cast<char*>(i);
}

void EmptyList(InstanceLink* list) {
    while (list->next != list)
        Unlink(list->next);
}

// Solidity is read from the instance, not from its object, so a solid instance belongs in the tree
// even when its object has no collision events.
bool TakesPart(const CInstance* i) {
    if (!i->object) return false;
    return (i->object->flags & (OBJDEF_HAS_COLLISION_EVENTS | OBJDEF_KEPT_IN_TREE)) ||
           (i->flags & INST_SOLID);
}

// The box given should be the one the entry was made with, because without Locating it steers the
// search. When the first Remove returns true, the search is repeated over the cover of the whole
// tree.
void RemoveEntry(CInstance* i, const float box[4]) {
    RTree<CInstance*>* tree = CollisionTree_Get();
    // Each instance is in the tree once, so its leaf is known and the box is not needed.
    if (tree->Locating()) {
        tree->RemoveData(i);
        return;
    }
    TreeRect r{std::min(box[0], box[2]), std::min(box[1], box[3]), std::max(box[0], box[2]),
               std::max(box[1], box[3])};
    // An entry made with an older box is still found through the root's cover.
    if (tree->Remove(r, i) && tree->Root()->count > 0) tree->Remove(tree->NodeCover(tree->Root()), i);
}

void SetBox(CInstance* i, float l, float t, float r, float b) {
    i->bbox_left = l;
    i->bbox_top = t;
    i->bbox_right = r;
    i->bbox_bottom = b;
}

// No shape to collide by: the box is the point (x, y) and no pixel test applies.
void SetPointBox(CInstance* i) {
    SetBox(i, i->x, i->y, i->x, i->y);
    i->flags &= ~INST_PRECISE_COLLISION;
}

// Order is left, top, right, bottom, the same as in RemoveEntry and the oldBox arguments.
void CurrentBox(const CInstance* i, float box[4]) {
    box[0] = i->bbox_left;
    box[1] = i->bbox_top;
    box[2] = i->bbox_right;
    box[3] = i->bbox_bottom;
}

// ---- Precise tests ------------------------------------------------------------------------------

// The instance as the sprite's precise tests see it.
PreciseShape ShapeOf(const CInstance* inst, const CSprite* s) {
    PreciseShape p{s,
                   TruncToInt32(inst->image_index),
                   {inst->bbox_left, inst->bbox_top, inst->bbox_right, inst->bbox_bottom},
                   inst->x,
                   inst->y,
                   inst->image_xscale,
                   inst->image_yscale,
                   inst->image_angle};
    return p;
}

bool Dead(const CInstance* i) {
    return (i->flags & DEAD) != 0;
}

// The dot product; with the unit axes from Axes it is the distance along the axis in pixels.
float Project(float ax, float ay, float px, float py) {
    return ax * px + ay * py;
}

// Gives the unit normals of the first two edges. Opposite sides are parallel, so these two stand
// for all four. The edge (0,0)-(10,0) gives the axis (0,1).
void Axes(const OrientedBox& b, float ax[2], float ay[2]) {
    for (int e = 0; e < 2; ++e) {
        float dx = b.x[e + 1] - b.x[e], dy = b.y[e + 1] - b.y[e];
        float len = std::sqrt(dx * dx + dy * dy);
        // An edge without length gives the axis (0,0), on which everything projects to 0. Such an
        // axis can never separate two shapes, and the division by zero is avoided.
        if (len == 0) len = 1;
        ax[e] = -dy / len;
        ay[e] = dx / len;
    }
}

void BoxRange(const OrientedBox& b, float ax, float ay, float* mn, float* mx) {
    *mn = *mx = Project(ax, ay, b.x[0], b.y[0]);
    for (int k = 1; k < 4; ++k) {
        float p = Project(ax, ay, b.x[k], b.y[k]);
        *mn = std::min(*mn, p);
        *mx = std::max(*mx, p);
    }
}

} // namespace

// ---- Oriented boxes ------------------------------------------------------------------------------

bool OrientedBox::Overlaps(const OrientedBox& other) const {
    // Separating axis test: two convex shapes are apart if their ranges are disjoint on a normal
    // of either one, so the normals of both boxes are tried. Touching counts as overlap: 0..5 and
    // 5..8 are not separated, because 5 < 5 is false.
    const OrientedBox* boxes[2] = {this, &other};
    for (const OrientedBox* owner : boxes) {
        float ax[2], ay[2];
        Axes(*owner, ax, ay);
        for (int e = 0; e < 2; ++e) {
            float a0, a1, b0, b1;
            BoxRange(*this, ax[e], ay[e], &a0, &a1);
            BoxRange(other, ax[e], ay[e], &b0, &b1);
            if (a1 < b0 || b1 < a0) return false;
        }
    }
    return true;
}

bool OrientedBox::OverlapsEllipse(float cx, float cy, float rx, float ry) const {
    // Stretches x so that the ellipse becomes a circle of radius |ry|. With rx 10 and ry 5, k is
    // 0.5 and both the corners and cx are halved. A turned box becomes a parallelogram by this, so
    // its axes must be taken after the scaling.
    float k = rx != 0 ? std::fabs(ry / rx) : 1;
    OrientedBox scaled = *this;
    for (float& v : scaled.x)
        v *= k;
    cx *= k;
    float r = std::fabs(ry);
    float ax[2], ay[2];
    Axes(scaled, ax, ay);
    for (int e = 0; e < 2; ++e) {
        float mn, mx;
        BoxRange(scaled, ax[e], ay[e], &mn, &mx);
        float c = Project(ax[e], ay[e], cx, cy);
        if (c - r > mx || c + r < mn) return false;
    }
    return true;
}

bool OrientedBox::OverlapsSegment(float x1, float y1, float x2, float y2) const {
    float ax[3], ay[3];
    Axes(*this, ax, ay);
    float dx = x2 - x1, dy = y2 - y1, len = std::sqrt(dx * dx + dy * dy);
    // The third axis is the normal of the segment, which the box's own two cannot replace for a
    // slanted line. A segment without length uses the axis (1,0), and the test is then that of a
    // point.
    ax[2] = len > 0 ? -dy / len : 1;
    ay[2] = len > 0 ? dx / len : 0;
    for (int e = 0; e < 3; ++e) {
        float mn, mx;
        BoxRange(*this, ax[e], ay[e], &mn, &mx);
        float p1 = Project(ax[e], ay[e], x1, y1), p2 = Project(ax[e], ay[e], x2, y2);
        if (std::max(p1, p2) < mn || std::min(p1, p2) > mx) return false;
    }
    return true;
}

// A point on an edge counts as inside, since only values beyond the range are refused.
bool OrientedBox::ContainsPoint(float px, float py) const {
    float ax[2], ay[2];
    Axes(*this, ax, ay);
    for (int e = 0; e < 2; ++e) {
        float mn, mx;
        BoxRange(*this, ax[e], ay[e], &mn, &mx);
        float p = Project(ax[e], ay[e], px, py);
        if (p > mx || p < mn) return false;
    }
    return true;
}

// ---- Boxes ---------------------------------------------------------------------------------------

CSprite* Instance_CollisionSprite(CInstance* i) {
    // A set mask replaces the sprite completely: when it has no usable frames the result is null,
    // without falling back on sprite_index. The shape tests take null as no collision.
    CSprite* s = Sprite_Get(i->mask_index >= 0 ? i->mask_index : i->sprite_index);
    return (s && s->frameCount > 0) ? s : nullptr;
}

// Recomputes the box in one of five ways: by skeleton, as a point when there is no shape, turned,
// nine-slice or plain. It also sets the precise flag and clears the stale one. With updateTree
// false the tree is left alone, which CollisionTree_InsertInstance relies on.
void Instance_ComputeBoundingBox(CInstance* i, bool updateTree) {
    // Kept because the tree entry was made with this box, and RemoveEntry may need it to find the
    // entry.
    float old[4];
    CurrentBox(i, old);
    CSprite* raw = Sprite_Get(i->mask_index >= 0 ? i->mask_index : i->sprite_index);
    CSprite* s = (raw && raw->frameCount > 0) ? raw : nullptr;
    // Without a mask, only a sprite that collides by skeleton boxes has a skeleton to ask for.
    CSkeletonInstance* skeleton =
        (i->mask_index < 0 && (!raw || raw->collisionKind != SPRITE_COLLISION_SKELETON))
            ? nullptr
            : i->GetCollisionSkeleton();
    bool moveTree = updateTree;
    if (skeleton) {
        // The sprite's own skeleton poses at the instance's frame and sends its events to the
        // instance; a mask skeleton stays at frame 0 and sends none.
        bool own = skeleton == i->skeleton;
        // The receiver in force is put back after the call, so computing this box in the middle of
        // another skeleton's work does not redirect that one's events.
        CInstance* receiver = g_SkeletonOwner;
        g_SkeletonOwner = own ? i : nullptr;
        float frame = i->GetCollisionImageIndex(true);
        float box[4];
        bool has =
            skeleton->ComputeBBox(box, frame, i->x, i->y, i->image_xscale, i->image_yscale, i->image_angle);
        g_SkeletonOwner = receiver;
        if (has) {
            SetBox(i, box[0], box[1], box[2], box[3]);
            i->flags |= INST_PRECISE_COLLISION;
        } else {
            SetPointBox(i);
            // A point box is not carried into the tree; the entry, if there is one, stays as it
            // was.
            moveTree = false;
        }
    } else if (!s) {
        SetPointBox(i);
        moveTree = false;
    } else if (i->image_angle != 0) {
        LocalBox lb = SpriteLocalBox(s, i->image_xscale, i->image_yscale);
        if (s->NineSliceEnabled() && g_CollisionIntegerMode) {
            // The nine-slice box names its last pixel in this mode; the turn needs the far edge.
            lb.r += 1;
            lb.b += 1;
        }
        float a = i->image_angle * kCollisionDegToRad, c = std::cos(a), sn = std::sin(a);
        // With y growing downwards a corner turns to x' = c*x + sn*y and y' = c*y - sn*x. The two
        // terms vary independently over the corners, so their extremes can be added. For l 0, r
        // 10, t 0, b 4 at 90 degrees the box runs from x to x + 4 and from y - 10 to y.
        float l = i->x + std::min(c * lb.l, c * lb.r) + std::min(sn * lb.t, sn * lb.b);
        float r = i->x + std::max(c * lb.l, c * lb.r) + std::max(sn * lb.t, sn * lb.b);
        float t = i->y + std::min(c * lb.t, c * lb.b) - std::max(sn * lb.r, sn * lb.l);
        float b = i->y + std::max(c * lb.t, c * lb.b) - std::min(sn * lb.r, sn * lb.l);
        if (g_CollisionIntegerMode) {
            // Rounding comes before the 1 is taken off, which turns the far edge into the last
            // pixel. Under the default rounding mode halves go to the even number: 2.5 becomes 2
            // and 3.5 becomes 4.
            l = std::nearbyint(l);
            t = std::nearbyint(t);
            r = std::nearbyint(r) - 1;
            b = std::nearbyint(b) - 1;
        }
        SetBox(i, l, t, r, b);
    } else if (s->NineSliceEnabled()) {
        SpriteBox nb;
        s->GetScaledBBox(&nb, i->image_xscale, i->image_yscale);
        SetBox(i, nb.left + i->x, nb.top + i->y, nb.right + i->x, nb.bottom + i->y);
    } else {
        // The far side is measured from the near one, with 1 added for the inclusive bboxRight.
        // For bbox 0..15, origin 8, scale 2 and x 100: l = -16 + 100 = 84 and r = 2 * 16 + 84 =
        // 116.
        float l = (s->bboxLeft - (float)s->originX) * i->image_xscale + i->x;
        float r = i->image_xscale * (s->bboxRight - s->bboxLeft + 1) + l;
        float t = (s->bboxTop - (float)s->originY) * i->image_yscale + i->y;
        float b = i->image_yscale * (s->bboxBottom - s->bboxTop + 1) + t;
        if (g_CollisionIntegerMode) {
            l = std::nearbyint(l);
            r = std::nearbyint(r);
            t = std::nearbyint(t);
            b = std::nearbyint(b);
        }
        // A negative scale mirrors the sprite and exchanges the sides. The swap must precede the
        // step below, or the pixel would be taken off the near edge. With scale -1 in the example
        // above, 108 and 92 become 92..108, and 92..107 in integer mode.
        if (l > r) std::swap(l, r);
        if (t > b) std::swap(t, b);
        if (g_CollisionIntegerMode) {
            r -= 1;
            b -= 1;
        }
        SetBox(i, l, t, r, b);
    }
    // The skeleton branch has set or cleared the flag already, and without a sprite SetPointBox
    // has cleared it.
    if (s && !skeleton) {
        if (s->collisionKind == SPRITE_COLLISION_PRECISE)
            i->flags |= INST_PRECISE_COLLISION;
        else
            i->flags &= ~INST_PRECISE_COLLISION;
    }
    i->flags &= ~INST_BBOX_STALE;
    float box[4];
    CurrentBox(i, box);
    // An infinite or NaN side is reported and the return keeps it out of the tree, where
    // comparisons with it would spoil the search. The stale bit is already clear, so the same bad
    // box is not computed and reported again for that bit.
    for (float v : box)
        if (!std::isfinite(v)) {
            const char* name = i->object ? Object_GetName(i->object_index) : nullptr;
            if (name)
                RaiseScriptError(
                    "Attempting to set Instance id %d with Object Index %d (%s) with invalid bound top %f "
                    "bottom %f left %f right %f\n",
                    i->id, i->object_index, name, (double)i->bbox_top, (double)i->bbox_bottom,
                    (double)i->bbox_left, (double)i->bbox_right);
            else
                RaiseScriptError(
                    "Attempting to set Instance id %d with Object Index %d with invalid bound top %f bottom "
                    "%f left %f right %f\n",
                    i->id, i->object_index, (double)i->bbox_top, (double)i->bbox_bottom, (double)i->bbox_left,
                    (double)i->bbox_right);
            return;
        }
    // An entry cannot be moved while a search is walking the nodes, so the instance waits on the
    // stale list. By the time of the flush its box no longer matches the entry; the second attempt
    // in RemoveEntry covers that.
    if (moveTree && g_CollisionTreeBusy > 0 && (i->flags & INST_IN_COLLISION_TREE)) {
        NoteOffsets(i);
        LinkAtHead(&g_StaleList, &i->staleBoxLink);
        return;
    }
    if (moveTree) Instance_UpdateTreeEntry(i, old);
}

// Takes the sprite table once for a walk over many instances, so that Instance_BoxSettled can work
// from it. PrepareUnsettled invalidates it by setting count to -1.
void CollisionWalk::Refresh() {
    slots = Sprite_Slots();
    count = Sprite_Count();
}

static void PrepareUnsettled(CInstance* i, CollisionWalk* walk) {
    Instance_PrepareCollision(i, true);
    // The rest of this instance's test may run code too: the next instance fetches the table anew.
    if (walk) walk->count = -1;
}

// The shape tests' preparation of the instance tested: inline while there is nothing to do.
[[gnu::always_inline]] static inline void PrepareTested(CInstance* i, CollisionWalk* walk) {
    if (!Instance_BoxSettled(i, walk)) PrepareUnsettled(i, walk);
}

// Brings the box up to date and costs little when it is settled. Otherwise a stale box is
// recomputed, and an unstale one only if the skeleton's pose has moved on, since a pose can change
// the box without the instance having moved.
void Instance_PrepareCollision(CInstance* i, bool updateTree) {
    if (Instance_BoxSettled(i, nullptr)) return;
    i->GetMaskSkeletonInstance();
    if (i->flags & INST_BBOX_STALE) {
        Instance_ComputeBoundingBox(i, updateTree);
        return;
    }
    CSkeletonInstance* skeleton = i->GetCollisionSkeleton();
    if (!skeleton) return;
    // A pose that moved on (the frame counter advanced) changes the box.
    bool own = skeleton == i->skeleton;
    float frame = i->GetCollisionImageIndex(own);
    CSprite* sprite = own ? Sprite_Get(i->sprite_index) : nullptr;
    if (skeleton->Advance(frame, i->x, i->y, i->image_xscale, i->image_yscale, i->image_angle, nullptr,
                          sprite))
        Instance_ComputeBoundingBox(i, updateTree);
}

// Works from position, scale and angle, not from the stored box. The corners go round the box in
// order, so neighbours form edges as Axes requires. The angle is negated because y grows
// downwards: (10, 0) at 90 degrees lands at (x, y - 10). Without a sprite all four corners are (x,
// y).
void Instance_BuildOrientedBox(CInstance* i, OrientedBox* out) {
    CSprite* s = Instance_CollisionSprite(i);
    LocalBox lb = s ? SpriteLocalBox(s, i->image_xscale, i->image_yscale) : LocalBox{0, 0, 0, 0};
    float a = -i->image_angle * kCollisionDegToRad, c = std::cos(a), sn = std::sin(a);
    const float px[4] = {lb.l, lb.r, lb.r, lb.l}, py[4] = {lb.t, lb.t, lb.b, lb.b};
    for (int k = 0; k < 4; ++k) {
        out->x[k] = i->x + c * px[k] - sn * py[k];
        out->y[k] = i->y + sn * px[k] + c * py[k];
    }
}

// Uses the same corner order as Instance_BuildOrientedBox. The corners may come in either order,
// since BoxRange takes the min and max.
static OrientedBox AxisBox(float x1, float y1, float x2, float y2) {
    return {{x1, x2, x2, x1}, {y1, y1, y2, y2}};
}

// ---- Shape tests ---------------------------------------------------------------------------------

// The skeleton an instance collides by, with the frame to test it at (the pending frame advance is
// consumed); null when it collides by its sprite.
static CSkeletonInstance* ShapeTestSkeleton(CInstance* i, float* frame) {
    CSkeletonInstance* k = i->GetCollisionSkeleton();
    if (k) *frame = i->GetCollisionImageIndex(true);
    return k;
}

// The box must be prepared before it is compared, and the dearer tests run only on points inside
// it. `precise` merely allows the pixel or skeleton test; the instance must also carry the precise
// flag, otherwise the box decides.
bool Instance_CollidesWithPoint(CInstance* i, float px, float py, bool precise, CollisionWalk* walk) {
    if (Dead(i)) return false;
    PrepareTested(i, walk);
    if (g_CollisionIntegerMode) {
        // The last pixel counts over its full width: a box with right = 115 holds 115.9 but not
        // 116.
        if (px < i->bbox_left || px >= i->bbox_right + 1 || py < i->bbox_top || py >= i->bbox_bottom + 1)
            return false;
    } else if (px < i->bbox_left || px > i->bbox_right || py < i->bbox_top || py > i->bbox_bottom) {
        return false;
    }
    CSprite* s = Instance_CollisionSprite(i);
    // An instance without a shape has a point box that could match exactly, so it is refused here.
    if (!s) return false;
    // The upright box around a turned sprite also covers its empty corners, so the turned box is
    // tested as well.
    if (s->collisionKind == SPRITE_COLLISION_ROTATED_RECT) {
        OrientedBox ob;
        Instance_BuildOrientedBox(i, &ob);
        if (!ob.ContainsPoint(px, py)) return false;
    }
    if (!precise || !(i->flags & INST_PRECISE_COLLISION)) return true;
    float frame;
    if (CSkeletonInstance* k = ShapeTestSkeleton(i, &frame))
        return k->CollidePoint(frame, i->x, i->y, i->image_xscale, i->image_yscale, i->image_angle, px, py);
    const PreciseShape shape = ShapeOf(i, s);
    return g_CollisionIntegerMode ? s->CollidePointGrid(shape, px, py) : s->CollidePoint(shape, px, py);
}

bool Instance_CollidesWithRectangle(CInstance* i, float x1, float y1, float x2, float y2, bool precise,
                                    CollisionWalk* walk) {
    if (Dead(i)) return false;
    PrepareTested(i, walk);
    float X1 = std::min(x1, x2), X2 = std::max(x1, x2), Y1 = std::min(y1, y2), Y2 = std::max(y1, y2);
    float E = g_CollisionIntegerMode ? 1 : 0;
    // The far sides are exclusive and the near ones inclusive. With a box of 100..116 outside
    // integer mode, a rectangle starting at 116 misses, while one ending at 100 gets past this
    // test and is judged by the later ones.
    if (X1 >= i->bbox_right + E || i->bbox_left > X2 || Y1 >= i->bbox_bottom + E || i->bbox_top > Y2)
        return false;
    CSprite* s = Instance_CollisionSprite(i);
    if (!s) return false;
    if (s->collisionKind == SPRITE_COLLISION_ROTATED_RECT) {
        OrientedBox ob;
        Instance_BuildOrientedBox(i, &ob);
        if (!ob.Overlaps(AxisBox(x1, y1, x2, y2))) return false;
    }
    if (precise && (i->flags & INST_PRECISE_COLLISION)) {
        float frame;
        if (CSkeletonInstance* k = ShapeTestSkeleton(i, &frame))
            return k->CollideRect(frame, i->x, i->y, i->image_xscale, i->image_yscale, i->image_angle, x1, y1,
                                  x2, y2);
        const PreciseShape shape = ShapeOf(i, s);
        return g_CollisionIntegerMode ? s->CollideRectGrid(shape, X1, Y1, X2, Y2)
                                      : s->CollideRect(shape, X1, Y1, X2, Y2);
    }
    if (g_CollisionIntegerMode) return true;
    // The common area must span a pixel centre both ways. A common range of 10.4..10.6 gives
    // floor(10.9) = 10 and floor(11.1) = 11, a hit; 10.6..11.4 gives 11 and 11, a miss. A
    // rectangle that merely touches the box fails here too.
    return std::floor(std::max(X1, i->bbox_left) + 0.5f) != std::floor(std::min(X2, i->bbox_right) + 0.5f) &&
           std::floor(std::max(Y1, i->bbox_top) + 0.5f) != std::floor(std::min(Y2, i->bbox_bottom) + 0.5f);
}

// Rejects by the box around the line first, then cuts the line to the box's width and checks
// whether the remaining piece passes above or below. The later tests get only this piece, (x1, y1)
// to (farX, farY).
bool Instance_CollidesWithLine(CInstance* i, float x1, float y1, float x2, float y2, bool precise,
                               CollisionWalk* walk) {
    if (Dead(i)) return false;
    PrepareTested(i, walk);
    float X1 = std::min(x1, x2), X2 = std::max(x1, x2), Y1 = std::min(y1, y2), Y2 = std::max(y1, y2);
    if (g_CollisionIntegerMode) {
        if (X1 >= i->bbox_right + 1 || i->bbox_left > X2 || Y1 >= i->bbox_bottom + 1 || i->bbox_top > Y2)
            return false;
    } else if (X1 > i->bbox_right || i->bbox_left > X2 || Y1 > i->bbox_bottom || i->bbox_top > Y2) {
        return false;
    }
    CSprite* s = Instance_CollisionSprite(i);
    if (!s) return false;
    float M = g_CollisionIntegerMode ? 1.0f : -0.00001f;
    // The cutting below needs the left end first. Both coordinates are exchanged, so it is still
    // the same line.
    if (x1 > x2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    // The line is cut at the box's edges in double, from whichever end lies nearer the cut: a ray
    // aimed far past the room has one end so far away that in single precision, or measured from that
    // end, its distance swamps the box's edge and the cut with it.
    const double dx = (double)x2 - x1, slope = dx != 0 ? ((double)y2 - y1) / dx : 0;
    const float ax = x1, ay = y1, bx = x2, by = y2;
    auto yAt = [&](double x) {
        return (float)(std::fabs(x - ax) <= std::fabs(x - bx) ? ay + (x - ax) * slope
                                                              : by + (x - bx) * slope);
    };
    // For the line (0,0)-(100,50) and a box from 40 to 60, the left cut gives y = 0 + 40 * 0.5 =
    // 20. The right cut is nearer to the far end and gives about 50 - 40 * 0.5 = 30.
    if (i->bbox_left > x1 && dx != 0) {
        y1 = yAt(i->bbox_left);
        x1 = i->bbox_left;
    }
    float G = i->bbox_right + M;
    // A vertical segment has nothing to clip: its far y is its own end.
    float farY = (x2 > G && dx != 0) ? yAt(G) : y2;
    float farX = std::min(x2, G);
    // A miss is certain only if both ends of the piece lie on the same side; with one above and
    // one below it crosses the box. In the example above a box with its top at 35 is missed, as 20
    // and 30 are both smaller.
    if (i->bbox_top > y1 && i->bbox_top > farY) return false;
    if (g_CollisionIntegerMode) {
        if (y1 >= i->bbox_bottom + M && i->bbox_bottom + M <= farY) return false;
    } else if (i->bbox_bottom < y1 && i->bbox_bottom < farY) {
        return false;
    }
    if (s->collisionKind == SPRITE_COLLISION_ROTATED_RECT) {
        OrientedBox ob;
        Instance_BuildOrientedBox(i, &ob);
        if (!ob.OverlapsSegment(x1, y1, farX, farY)) return false;
    }
    if (!precise || !(i->flags & INST_PRECISE_COLLISION)) return true;
    float frame;
    if (CSkeletonInstance* k = ShapeTestSkeleton(i, &frame))
        return k->CollideLine(frame, i->x, i->y, i->image_xscale, i->image_yscale, i->image_angle, x1, y1,
                              farX, farY);
    const PreciseShape shape = ShapeOf(i, s);
    return g_CollisionIntegerMode ? s->CollideLineGrid(shape, x1, y1, farX, farY)
                                  : s->CollideLine(shape, x1, y1, farX, farY);
}

// Rounds to whole pixels, as the round test does, because that test divides by half the rounded
// width and height. With x from 10.2 to 10.4 both sides become 10 and the width 0, so such an
// ellipse must be tested as a rectangle.
bool Collision_EllipseIsFlat(float x1, float y1, float x2, float y2) {
    return std::nearbyint(x1) == std::nearbyint(x2) || std::nearbyint(y1) == std::nearbyint(y2);
}

bool Instance_CollidesWithEllipse(CInstance* i, float x1, float y1, float x2, float y2, bool precise) {
    if (Collision_EllipseIsFlat(x1, y1, x2, y2))
        return Instance_CollidesWithRectangle(i, x1, y1, x2, y2, precise);
    return Instance_CollidesWithRoundEllipse(i, x1, y1, x2, y2, precise);
}

// The caller must have ruled out flat ellipses with Collision_EllipseIsFlat, otherwise B or D can
// be zero in the corner test.
bool Instance_CollidesWithRoundEllipse(CInstance* i, float x1, float y1, float x2, float y2, bool precise,
                                       CollisionWalk* walk) {
    if (Dead(i)) return false;
    PrepareTested(i, walk);
    float X1 = std::min(x1, x2), X2 = std::max(x1, x2), Y1 = std::min(y1, y2), Y2 = std::max(y1, y2);
    float E = g_CollisionIntegerMode ? 1.0f : -0.00001f;
    if (X1 >= i->bbox_right + E || i->bbox_left > X2 || Y1 >= i->bbox_bottom + E || i->bbox_top > Y2)
        return false;
    CSprite* s = Instance_CollisionSprite(i);
    if (!s) return false;
    // A and C are the centre and B and D the half sizes of the rounded ellipse; cx and cy keep the
    // unrounded centre.
    double g = std::nearbyint(X1), o = std::nearbyint(Y1), l = std::nearbyint(X2), u = std::nearbyint(Y2);
    double A = (l + g) / 2, C = (u + o) / 2, B = (l - g) / 2, D = (u - o) / 2;
    double cx = (x1 + x2) / 2.0, cy = (y1 + y2) / 2.0;
    // The bounds already overlap. If the centre also lies within the box's columns or rows, the
    // box reaches the ellipse along that direction. Otherwise the box sits diagonally, and it
    // touches only if one of its corners is inside.
    bool reaches = (cx >= i->bbox_left && cx <= i->bbox_right) || (cy >= i->bbox_top && cy <= i->bbox_bottom);
    if (!reaches) {
        const double corners[4][2] = {{i->bbox_left, i->bbox_top},
                                      {i->bbox_left, i->bbox_bottom},
                                      {i->bbox_right, i->bbox_top},
                                      {i->bbox_right, i->bbox_bottom}};
        for (const auto& c : corners) {
            // A corner is inside when the scaled distances squared add up to at most 1. For an
            // ellipse in 0..10 both ways, the corner (8,8) gives 0.36 + 0.36 = 0.72, a hit, and
            // (9,9) gives 0.64 + 0.64 = 1.28, a miss.
            double ex = (c[0] - A) / B, ey = (c[1] - C) / D;
            if (ex * ex + ey * ey <= 1) {
                reaches = true;
                break;
            }
        }
        if (!reaches) return false;
    }
    if (s->collisionKind == SPRITE_COLLISION_ROTATED_RECT) {
        OrientedBox ob;
        Instance_BuildOrientedBox(i, &ob);
        if (!ob.OverlapsEllipse((float)cx, (float)cy, std::fabs(x1 - x2) / 2, std::fabs(y2 - y1) / 2))
            return false;
    }
    if (!precise || !(i->flags & INST_PRECISE_COLLISION)) return true;
    float frame;
    if (CSkeletonInstance* k = ShapeTestSkeleton(i, &frame)) {
        // The skeleton is tested in whole pixels: the bounds are the rounded ones and the position
        // is rounded as well.
        const float bounds[4] = {(float)g, (float)o, (float)l, (float)u};
        return k->CollideEllipse(frame, std::nearbyint(i->x), std::nearbyint(i->y), i->image_xscale,
                                 i->image_yscale, i->image_angle, bounds);
    }
    return s->CollideEllipse(ShapeOf(i, s), (float)g, (float)o, (float)l, (float)u);
}

// `a` collides by skeleton `ka`: its boxes against the other's skeleton boxes, or the other's mask.
static bool CollidesWithInstanceBySkeleton(CInstance* a, CSkeletonInstance* ka, CInstance* b) {
    // Both boxes are refreshed whatever refreshBoxes said in the caller. The caller may also have
    // exchanged the two instances, so that `a` is the one with the skeleton.
    Instance_PrepareCollision(a, true);
    Instance_PrepareCollision(b, true);
    float E = g_CollisionIntegerMode ? 1.0f : -0.00001f;
    if (b->bbox_left >= a->bbox_right + E || a->bbox_left >= b->bbox_right + 1 ||
        b->bbox_top >= a->bbox_bottom + E || a->bbox_top >= b->bbox_bottom + 1)
        return false;
    CSprite* sb = Instance_CollisionSprite(b);
    if (!sb) return false;
    CSkeletonInstance* kb = b->GetCollisionSkeleton();
    float fa = a->GetCollisionImageIndex(true);
    if (kb) {
        float fb = b->GetCollisionImageIndex(true);
        return ka->CollideInstanceBox(fa, a->x, a->y, a->image_xscale, a->image_yscale, a->image_angle, kb,
                                      fb, b->x, b->y, b->image_xscale, b->image_yscale, b->image_angle);
    }
    // Against a sprite that is not precise the overlap of the two boxes is enough, and the
    // skeleton's own boxes are not asked.
    if (sb->collisionKind != SPRITE_COLLISION_PRECISE) return true;
    const float box[4] = {b->bbox_left, b->bbox_top, b->bbox_right, b->bbox_bottom};
    return ka->CollideInstancePrecise(fa, a->x, a->y, a->image_xscale, a->image_yscale, a->image_angle, sb,
                                      box, (int32_t)b->GetCollisionImageIndex(false), b->x, b->y,
                                      b->image_xscale, b->image_yscale, b->image_angle);
}

// An instance never collides with itself or with a dead one. A skeleton on either side takes over
// the whole test. With refreshBoxes false, sprite boxes are used as they stand, which suits a
// caller that has just flushed them.
bool Instance_CollidesWithInstance(CInstance* a, CInstance* b, bool refreshBoxes) {
    if (a == b || Dead(a) || Dead(b)) return false;
    if (CSkeletonInstance* ka = a->GetCollisionSkeleton()) return CollidesWithInstanceBySkeleton(a, ka, b);
    if (CSkeletonInstance* kb = b->GetCollisionSkeleton()) return CollidesWithInstanceBySkeleton(b, kb, a);
    if (refreshBoxes) {
        Instance_PrepareCollision(b, true);
        Instance_PrepareCollision(a, true);
    }
    float E = g_CollisionIntegerMode ? 1 : 0;
    // Boxes that only share an edge do not collide. In integer mode, with a ending at 115, b
    // starting at 116 misses (116 >= 116) and b starting at 115 goes on.
    if (b->bbox_left >= a->bbox_right + E || a->bbox_left >= b->bbox_right + E ||
        b->bbox_top >= a->bbox_bottom + E || a->bbox_top >= b->bbox_bottom + E)
        return false;
    CSprite* sa = Instance_CollisionSprite(a);
    CSprite* sb = Instance_CollisionSprite(b);
    if (!sa || !sb) return false;
    int k1 = sa->collisionKind, k2 = sb->collisionKind;
    bool precise1 = k1 == SPRITE_COLLISION_PRECISE, precise2 = k2 == SPRITE_COLLISION_PRECISE;
    // Pixel tests are costly, so a turned pair with a precise sprite must pass the turned boxes
    // first. For a rotated-rectangle sprite this is the test of its real shape.
    if (k1 == SPRITE_COLLISION_ROTATED_RECT || k2 == SPRITE_COLLISION_ROTATED_RECT ||
        ((precise1 || precise2) && (a->image_angle != 0 || b->image_angle != 0))) {
        OrientedBox oa, ob;
        Instance_BuildOrientedBox(a, &oa);
        Instance_BuildOrientedBox(b, &ob);
        if (!oa.Overlaps(ob)) return false;
    }
    // One precise sprite is enough to call for the pixel test; the other may be of any kind.
    if (precise1 || precise2) {
        const PreciseShape pa = ShapeOf(a, sa), pb = ShapeOf(b, sb);
        return g_CollisionIntegerMode ? sa->CollideInstanceGrid(pa, pb) : sa->CollideInstance(pa, pb);
    }
    if (g_CollisionIntegerMode) return true;
    // As in the rectangle test, the common area must span a pixel centre, but the smaller constant
    // lets an area starting exactly on a centre count. For 10.5..11 it gives floor(10.99999) = 10
    // against floor(11.5) = 11, a hit; with 0.5 both would be 11.
    return std::floor(std::max(a->bbox_left, b->bbox_left) + 0.49999f) !=
               std::floor(std::min(a->bbox_right, b->bbox_right) + 0.5f) &&
           std::floor(std::max(a->bbox_top, b->bbox_top) + 0.49999f) !=
               std::floor(std::min(a->bbox_bottom, b->bbox_bottom) + 0.5f);
}

// ---- The collision tree --------------------------------------------------------------------------

RTree<CInstance*>* CollisionTree_Get() {
    if (!g_CollisionTree) g_CollisionTree = new RTree<CInstance*>(1024, true);
    return g_CollisionTree;
}

// The lists are emptied along with the tree so that no link is left to be followed later. The
// in-tree flags of the instances are not touched here.
void CollisionTree_Reset() {
    delete g_CollisionTree;
    g_CollisionTree = new RTree<CInstance*>(1024, true);
    EmptyList(&g_StaleList);
    EmptyList(&g_CheckList);
}

// The tree needs min <= max, which is not guaranteed for a stored box, so the sides are sorted.
void Instance_TreeBox(const CInstance* i, float mn[2], float mx[2]) {
    mn[0] = std::min(i->bbox_left, i->bbox_right);
    mn[1] = std::min(i->bbox_top, i->bbox_bottom);
    mx[0] = std::max(i->bbox_left, i->bbox_right);
    mx[1] = std::max(i->bbox_top, i->bbox_bottom);
}

// Does not look for an existing entry: the caller must have removed it, or the instance would be
// in the tree twice.
void CollisionTree_InsertInstance(CInstance* i) {
    NoteOffsets(i);
    if (i->flags & INST_BBOX_STALE) {
        i->flags &= ~INST_BBOX_STALE;
        // updateTree must be false here. With true the box computation would come back through
        // Instance_UpdateTreeEntry and insert the instance a second time.
        Instance_ComputeBoundingBox(i, false);
    }
    float mn[2], mx[2];
    Instance_TreeBox(i, mn, mx);
    CollisionTree_Get()->Insert(mn, mx, i);
    i->flags |= INST_IN_COLLISION_TREE;
}

// The box computation with updateTree set is what inserts the instance, provided it has a shape
// and takes part. The check list then makes the next event pass search around it.
void CollisionTree_AddInstance(CInstance* i) {
    NoteOffsets(i);
    CollisionTree_Get();
    Instance_ComputeBoundingBox(i, true);
    Instance_AddToCheckList(i);
}

// Must run while the instance is still valid. It leaves the tree and both lists, because any link
// left behind would later lead to freed memory.
void CollisionTree_RemoveInstance(CInstance* i) {
    if (g_CollisionTree && (i->flags & INST_IN_COLLISION_TREE)) {
        float box[4];
        CurrentBox(i, box);
        RemoveEntry(i, box);
    }
    i->flags &= ~INST_IN_COLLISION_TREE;
    Unlink(&i->checkLink);
    Unlink(&i->staleBoxLink);
}

void Instance_UpdateTreeEntry(CInstance* i, const float oldBox[4]) {
    bool has = (i->flags & INST_IN_COLLISION_TREE) != 0;
    // A destroyed or deactivated instance gets no new entry, but one that is still in the tree has
    // its entry kept up to date.
    if (!has && (i->flags & (INST_DESTROYED | INST_DEACTIVATED | INST_DESTROY_PENDING))) return;
    if (!i->object) return;
    if (!g_AllInTree && !TakesPart(i)) return;
    // Managed instances stay out of the tree while a rollback session runs: the pass below and
    // the queries search them through their object lists.
    if ((i->flags & INST_MANAGED) && ManagedObjectsActive) return;
    // The old entry goes first and with the old box; the insertion then reads the new box from the
    // instance itself.
    if (has) RemoveEntry(i, oldBox);
    i->flags &= ~INST_IN_COLLISION_TREE;
    CollisionTree_InsertInstance(i);
}

// Only queues the work. Several changes before the next flush cost one box computation, because
// LinkAtHead moves the same link instead of adding another.
void Instance_UpdateCollisionEntry(CInstance* i) {
    if (!i->object || !TakesPart(i)) return;
    NoteOffsets(i);
    LinkAtHead(&g_StaleList, &i->staleBoxLink);
    Instance_AddToCheckList(i);
}

// The object flag is set for the object with the handler and for the one it names, so either side
// of a pair can start the search. A solid instance without it is in the tree to be found but does
// not search.
void Instance_AddToCheckList(CInstance* i) {
    if (!i->object || !(i->object->flags & OBJDEF_HAS_COLLISION_EVENTS)) return;
    NoteOffsets(i);
    LinkAtHead(&g_CheckList, &i->checkLink);
}

bool Instance_OnCheckList(const CInstance* i) {
    return i->checkLink.head == &g_CheckList;
}

// Each link is taken out before the box is computed, because that computation may queue the
// instance again. For the same reason this must not run while the tree is busy: an instance
// already in the tree would be requeued each time and the loop would not end.
void CollisionTree_FlushStale() {
    while (g_StaleList.next != &g_StaleList) {
        InstanceLink* link = g_StaleList.next;
        Unlink(link);
        CInstance* i = FromLink(link, g_StaleOffset);
        if (!(i->flags & INST_SKIP_MASK)) Instance_ComputeBoundingBox(i, true);
    }
}

// Starts from an empty tree instead of removing entries one by one. Without a current room it
// stops there, leaving object marks and instance flags as they were.
void CollisionTree_Rebuild(bool resetObjectMarks) {
    delete g_CollisionTree;
    g_CollisionTree = new RTree<CInstance*>(1024, true);
    CRoom* room = Run_CurrentRoom;
    if (!room) return;
    if (resetObjectMarks) {
        for (int32_t k = 0, n = Object_Count(); k < n; ++k)
            if (CObjectDef* d = Object_Get(k)) d->flags &= ~OBJDEF_KEPT_IN_TREE;
        g_AllInTree = false;
    }
    for (CInstance* i = room->active.first; i; i = i->roomNext) {
        // Has to happen before the boxes are computed: the new tree holds no entry to remove, and
        // with the bit set g_TreeSkipMask would pass the instance over.
        i->flags &= ~INST_IN_COLLISION_TREE;
        i->flags |= INST_BBOX_STALE;
        if (TakesPart(i)) {
            NoteOffsets(i);
            LinkAtHead(&g_StaleList, &i->staleBoxLink);
            Instance_AddToCheckList(i);
        }
        if (!(i->flags & g_TreeSkipMask) && i->object) Instance_ComputeBoundingBox(i, true);
    }
    // Deactivated instances have no entry in the new tree, so the flag may not go on claiming one.
    for (CInstance* i = room->deactivated.first; i; i = i->roomNext)
        i->flags &= ~INST_IN_COLLISION_TREE;
}

// ---- Collision events ----------------------------------------------------------------------------

namespace {

// Pairs of object indexes with a collision handler on at least one side, read by
// DispatchManagedPairs.
std::unordered_set<uint64_t> g_ColPairs;

struct Candidate {
    CInstance* searcher;
    CInstance* found;
};
std::vector<Candidate> g_Candidates;

struct SearchContext {
    CInstance* searcher;
};

// A handler on either side is enough. The subtype of a collision handler is the index of the other
// object, which is why each side is asked for the other's index.
bool WantsPair(const CInstance* a, const CInstance* b) {
    return (a->object && a->object->HasEvent(EVENT_COLLISION, b->object_index)) ||
           (b->object && b->object->HasEvent(EVENT_COLLISION, a->object_index));
}

// Runs inside the tree search, so it only notes the pair and runs no events. Instances that made
// their search earlier in this pass are skipped, because they have already met this one from their
// side; that keeps a pair from being gathered twice.
bool CollisionCandidate(CInstance* found, void* context) {
    CInstance* s = static_cast<SearchContext*>(context)->searcher;
    if (found != s && found->collisionPass != g_CollisionPass && WantsPair(s, found))
        g_Candidates.push_back({s, found});
    return true;
}

// The path position steps back together with x and y, or the instance would stand at its old place
// with its path already ahead.
void ReturnToPrevious(CInstance* i) {
    i->SetPosition(i->xprevious, i->yprevious);
    if (i->pathTimeline) i->pathTimeline->path_position = i->pathTimeline->path_positionprevious;
}

bool Solid(const CInstance* i) {
    return (i->flags & INST_SOLID) != 0;
}

// The events of a colliding pair with the solid rule; `refresh` selects the box-refreshing test for
// the final overlap check.
void ApplyCollisionPair(CInstance* s, CInstance* f, bool refresh) {
    // Both go back before the events, so the handlers of a solid pair see the positions from
    // before the move, where the two usually did not overlap yet.
    if (Solid(s) || Solid(f)) {
        ReturnToPrevious(s);
        ReturnToPrevious(f);
    }
    PerformInstanceEvent(s, f, EVENT_COLLISION, f->object_index);
    PerformInstanceEvent(f, s, EVENT_COLLISION, s->object_index);
    // Asked anew because the events may have changed the solid flag. The move is then made again
    // with the speeds the handlers left. From xprevious 96 with hspeed 4 the instance goes to 100,
    // and back to 96 if the pair still overlaps; a handler that set hspeed to 0 leaves it at 96.
    if (Solid(s) || Solid(f)) {
        Instance_AdvancePath(s);
        Instance_AdvancePath(f);
        s->SetPosition(s->x + s->hspeed, s->y + s->vspeed);
        f->SetPosition(f->x + f->hspeed, f->y + f->vspeed);
        if (Instance_CollidesWithInstance(s, f, refresh)) {
            ReturnToPrevious(s);
            ReturnToPrevious(f);
        }
    }
}

void DispatchCollisionPair(CInstance* s, CInstance* f) {
    // The pair was found by its boxes alone, and events of earlier pairs may have moved or
    // destroyed either one, so the real test is made here. It refuses dead instances, while
    // deactivated ones need the next check.
    if (!Instance_CollidesWithInstance(s, f, false)) return;
    if ((s->flags | f->flags) & INST_DEACTIVATED) return;
    // The check list was emptied before the dispatch, so this makes the found instance search
    // again in the next pass even if it does not move.
    Instance_AddToCheckList(f);
    ApplyCollisionPair(s, f, true);
}

// Managed instances are not in the tree during a rollback session: every pair of object lists
// that involves a managed object is tested directly.
void DispatchManagedPairs() {
    constexpr uint32_t gone = INST_DESTROYED | INST_DEACTIVATED | INST_DESTROY_PENDING;
    // Events run inside these loops, so the keys and both instance lists are copied first; changes
    // made by a handler cannot disturb the iteration.
    std::vector<uint64_t> keys(g_ColPairs.begin(), g_ColPairs.end());
    for (uint64_t key : keys) {
        // The smaller object index is in the low half of the key and the larger in the high half.
        // Pairs without a managed object are left to the tree search.
        CObjectDef* A = Object_Get((int32_t)(uint32_t)key);
        CObjectDef* B = Object_Get((int32_t)(key >> 32));
        if (!A || !B || !((A->flags | B->flags) & OBJDEF_MANAGED)) continue;
        std::vector<CInstance*> as, bs;
        for (InstanceListNode* n = A->instances.first; n; n = n->next)
            as.push_back(n->instance);
        for (InstanceListNode* n = B->instances.first; n; n = n->next)
            bs.push_back(n->instance);
        for (CInstance* a : as) {
            for (CInstance* b : bs) {
                // Checked for each pair, not when the lists are copied, because an event of an
                // earlier pair can destroy or deactivate either one. For a pair of the same object
                // both lists are equal, hence a == b.
                if ((a->flags & gone) || (b->flags & gone) || a == b) continue;
                if (Instance_CollidesWithInstance(a, b, true)) ApplyCollisionPair(a, b, true);
            }
        }
    }
}

} // namespace

namespace {
bool g_ColPairsCreated = false;
}

// Reads the collision handlers of all objects and marks both sides of each pair. Object flags are
// only added, never cleared, while the pair set is built afresh.
void CreateColPairs() {
    g_ColPairsCreated = true;
    auto start = std::chrono::steady_clock::now();
    g_ColPairs.clear();
    int32_t count = Object_Count(), withHandlers = 0;
    for (int32_t i = 0; i < count; ++i) {
        CObjectDef* d = Object_Get(i);
        if (!d) continue;
        bool any = false;
        for (int32_t k = 0; k < d->events.capacity; ++k) {
            const EventMapSlot& slot = d->events.slots[k];
            // The high half of the key is the event type and the low half the subtype; a hash of 0
            // marks an empty slot.
            if (slot.hash == 0 || (int32_t)(slot.key >> 32) != EVENT_COLLISION) continue;
            int32_t j = (int32_t)(uint32_t)slot.key;
            any = true;
            d->flags |= OBJDEF_HAS_COLLISION_EVENTS;
            // The handler may name an object that does not exist. Its own object is marked all the
            // same, but no pair is made.
            if (CObjectDef* other = Object_Get(j)) {
                other->flags |= OBJDEF_HAS_COLLISION_EVENTS;
                uint64_t a = (uint32_t)i, b = (uint32_t)j;
                // The larger index goes in the high half, so a pair is stored once whichever side
                // has the handler: objects 3 and 7 give (7 << 32) | 3 both ways.
                g_ColPairs.insert((std::max(a, b) << 32) | std::min(a, b));
            }
        }
        if (any) ++withHandlers;
    }
    long long us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
            .count();
    OutputConsole->Output("CreateColPairs took %lfs %lld usecs for %d object types obj_col_numb=%d "
                          "physobjcount=%d resizes %d final size "
                          "%d\n",
                          (double)(us / 1000) / 1000.0, us, count, 0, withHandlers, 0,
                          (int)g_ColPairs.size());
}

void HandleCollisionEvents() {
    // The pairs are made at the first game start; a game start that did not make them still gets
    // them, with the tree rebuilt for the objects they mark.
    if (!g_ColPairsCreated) {
        CreateColPairs();
        CollisionTree_Rebuild(false);
    }
    g_Candidates.clear();
    std::vector<CInstance*> keep;
    if (g_CollisionTree) {
        // Must precede the searches, which use the stored boxes both of the searcher and of the
        // entries in the tree.
        CollisionTree_FlushStale();
        while (g_CheckList.next != &g_CheckList) {
            InstanceLink* link = g_CheckList.next;
            CInstance* s = FromLink(link, g_CheckOffset);
            if (s->flags & INST_SKIP_MASK) {
                Unlink(link);
                continue;
            }
            float mn[2], mx[2];
            Instance_TreeBox(s, mn, mx);
            SearchContext ctx{s};
            // Marks the tree as busy for the search, so that a box computed meanwhile queues its
            // instance instead of moving the entry.
            CollisionTreeBusyScope busy;
            g_CollisionTree->SearchBox(mn, mx, CollisionCandidate, &ctx);
            Unlink(link);
            // A precise sprite with several frames can change its shape without moving, so its
            // instance is put back on the list for the next pass.
            if (s->flags & INST_PRECISE_COLLISION)
                if (CSprite* sp = Instance_CollisionSprite(s); sp && sp->frameCount > 1) keep.push_back(s);
            // Set after the instance's own search: later searchers of this pass then leave it out,
            // since it has already noted their pair.
            s->collisionPass = g_CollisionPass;
        }
    }
    // Makes the stamps of the finished pass out of date at once, without visiting the instances.
    ++g_CollisionPass;
    // The animated instances are linked after this, or they would be lost again. The list can
    // still hold entries here when there was no tree to search.
    EmptyList(&g_CheckList);
    for (CInstance* i : keep)
        LinkAtHead(&g_CheckList, &i->checkLink);
    // Candidates were all collected before any event runs; an instance destroyed by an earlier pair's
    // event is freed only at the room's removal point, so the pointers stay valid for this loop.
    std::vector<Candidate> pairs;
    // Moving the pairs into a local vector means nothing that events do to g_Candidates can change
    // the list being walked.
    pairs.swap(g_Candidates);
    for (const Candidate& c : pairs)
        DispatchCollisionPair(c.searcher, c.found);
    if (ManagedObjectsActive && !g_ColPairs.empty()) DispatchManagedPairs();
}

namespace {
// The event phases' view of an instance's shape: mouse events test the pointer precisely, and the
// boundary events use the box of an instance whose sprite or mask exists.
bool EventCollidesWithPoint(CInstance* i, float x, float y) {
    return Instance_CollidesWithPoint(i, x, y, true);
}
// On false the outputs are not written, so the caller must not read them.
bool EventShapeBox(CInstance* i, float* l, float* t, float* r, float* b) {
    if (!Sprite_Exists(i->sprite_index) && !Sprite_Exists(i->mask_index)) return false;
    Instance_PrepareCollision(i, true);
    *l = i->bbox_left;
    *t = i->bbox_top;
    *r = i->bbox_right;
    *b = i->bbox_bottom;
    return true;
}
} // namespace

// Connects the collision code with the event phases, the instance code and the frame body, which
// reach it through these hooks. It has to run before the first instance is added or moved, or that
// change would not reach the tree and the lists.
void Collision_InstallHooks() {
    g_EventPhaseHooks.collidesWithPoint = EventCollidesWithPoint;
    g_EventPhaseHooks.shapeBox = EventShapeBox;
    g_InstanceCollisionHooks.updateEntry = Instance_UpdateCollisionEntry;
    g_InstanceCollisionHooks.removeInstance = CollisionTree_RemoveInstance;
    g_InstanceCollisionHooks.addInstance = CollisionTree_AddInstance;
    g_FrameBodyHooks.collisionEvents = HandleCollisionEvents;
}
