/*
 * Implements the script builtins that steer, step, bounce, snap, wrap and scatter an instance, and
 * that start or stop it on a path. Each routine reads its script arguments and either works
 * directly on the calling instance or hands over to a shared Instance_ function. Those step and
 * bounce functions probe a position through FreeAt, whose flag chooses between the solid and the
 * all variants. Moving with collision instead goes through PlaceValue, which borrows the
 * registered instance_place routine, so that builtin has to be registered before the first such
 * move. Position changes go through SetPosition, and angles are in degrees with y growing
 * downwards.
 */
#include "Files/Function/Function_Game_Motion.h"
#include <cmath>
#include <vector>
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Random.h"
#include "Files/Function/Function_Compare.h"
#include "Files/Function/Function_Game_Collision.h"
#include "Files/Object/Object_Collision.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Motion.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Mask.h"

namespace {

// Turns degrees into radians. Vertical parts use minus sine throughout, so direction 90 lowers y.
constexpr float DEG = 3.1415927f / 180.0f;

// Ties go to the even number under the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
float Nearest(float v) {
    return std::nearbyint(v);
}

bool FreeAt(CInstance* self, float x, float y, bool all) {
    return all ? Instance_PlaceEmpty(self, x, y, -3) : Instance_PlaceFree(self, x, y);
}

// A step that is not a number (a direction of NaN or infinity) leaves the instance at no place, from
// which every later step leads nowhere either: the walk ends there instead of repeating it up to
// maxdist times.
bool PlacedAnywhere(const CInstance* self) {
    return std::isfinite(self->x) && std::isfinite(self->y);
}

int32_t Steps(float maxdist) {
    return maxdist <= 0 ? 1000 : TruncToInt32(Nearest(maxdist));
}

} // namespace

// Raises the script error itself, so a caller just returns on false. Routines that should ignore a
// wrong self quietly test IsInstanceSelf instead.
bool RequireInstanceSelf(CInstance* self) {
    if (IsInstanceSelf(self)) return true;
    RaiseScriptError("current self is not an instance");
    return false;
}

// Adds the vector to the components directly, so speed and direction must be recomputed from them
// afterwards. Direction 90 with speed 4 lowers vspeed by 4.
void Instance_AddMotion(CInstance* i, float dir, float speed) {
    float r = dir * DEG;
    i->hspeed = i->hspeed + std::cos(r) * speed;
    i->vspeed = i->vspeed - std::sin(r) * speed;
    Instance_UpdateSpeedFromComponents(i);
}

// Walks in unit steps and probes each place before taking it, so the instance ends on the last
// free place before the obstacle. If it already overlaps something at the start, it does not move.
void Instance_MoveContact(CInstance* self, float dir, float maxdist, bool all) {
    if (!RequireInstanceSelf(self)) return;
    float r = dir * DEG, sx = std::cos(r), sy = -std::sin(r);
    if (!FreeAt(self, self->x, self->y, all)) return;
    for (int32_t k = 1, n = Steps(maxdist); k <= n; ++k) {
        float nx = self->x + sx, ny = self->y + sy;
        if (!FreeAt(self, nx, ny, all)) return;
        self->SetPosition(nx, ny);
    }
}

// The reverse of the contact walk: it steps first and probes afterwards, because the start is
// occupied. When the steps run out before a free place is found, the instance stays where the last
// step put it.
void Instance_MoveOutside(CInstance* self, float dir, float maxdist, bool all) {
    if (!RequireInstanceSelf(self)) return;
    float r = dir * DEG, sx = std::cos(r), sy = -std::sin(r);
    if (FreeAt(self, self->x, self->y, all)) return;
    for (int32_t k = 1, n = Steps(maxdist); k <= n; ++k) {
        self->SetPosition(self->x + sx, self->y + sy);
        if (FreeAt(self, self->x, self->y, all) || !PlacedAnywhere(self)) return;
    }
}

// An overlapping instance is first put back at its previous position, and the new course is worked
// out from there. The simple form flips speed components; the advanced form searches for free
// directions on both sides of the current one.
void Instance_Bounce(CInstance* self, bool advanced, bool all) {
    if (!RequireInstanceSelf(self)) return;
    bool collided = false;
    if (!FreeAt(self, self->x, self->y, all)) {
        self->SetPosition(self->xprevious, self->yprevious);
        collided = true;
    }
    float x = self->x, y = self->y;
    if (!advanced) {
        // All three probes are taken before any component is flipped, since they depend on the
        // incoming speed.
        bool h = FreeAt(self, x + self->hspeed, y, all);
        bool v = FreeAt(self, x, y + self->vspeed, all);
        bool d = FreeAt(self, x + self->hspeed, y + self->vspeed, all);
        if (!h) {
            Instance_SetHSpeed(self, -self->hspeed);
            if (!v) Instance_SetVSpeed(self, -self->vspeed);
        } else if (v) {
            // Each axis is free alone but the diagonal is not, which is a corner hit, so both
            // components turn round.
            if (!d) {
                Instance_SetHSpeed(self, -self->hspeed);
                Instance_SetVSpeed(self, -self->vspeed);
            }
        } else {
            Instance_SetVSpeed(self, -self->vspeed);
        }
        return;
    }
    // The search runs in steps of 10 degrees from the rounded direction. The starting values of a
    // and b stand when a side has no free direction; if both sides have none, the result is f +
    // 180, straight back.
    float f = Nearest(self->direction / 10) * 10, s = self->speed;
    float a = f - 350, b = f + 350;
    for (int k = 1; k <= 35; ++k) {
        float t = f - 10.0f * (float)k, rt = t * DEG;
        if (FreeAt(self, x + std::cos(rt) * s, y - std::sin(rt) * s, all)) {
            a = t;
            break;
        }
        collided = true;
    }
    for (int k = 1; k <= 35; ++k) {
        float t = f + 10.0f * (float)k, rt = t * DEG;
        if (FreeAt(self, x + std::cos(rt) * s, y - std::sin(rt) * s, all)) {
            // Nothing was blocked on either side and there was no overlap at the start, so the
            // course is kept.
            if (!collided) return;
            b = t;
            break;
        }
        collided = true;
    }
    // Mirrors the direction on the surface whose edges are a and b. With f = 30, a = -90 and b =
    // 90 (an upright wall), the result is 150.
    Instance_SetDirection(self, a + b + 180 - f);
}

namespace {

void F_MotionSet(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    if (!IsInstanceSelf(self)) return;
    Instance_SetDirection(self, ArgFloat(a, 0));
    Instance_SetSpeed(self, ArgFloat(a, 1));
}
void F_MotionAdd(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    if (IsInstanceSelf(self)) Instance_AddMotion(self, ArgFloat(a, 0), ArgFloat(a, 1));
}
void F_MoveTowardsPoint(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    if (!IsInstanceSelf(self)) return;
    // The offset to the point serves as a temporary speed to fix the direction, and the speed set
    // last gives it its length. An offset of (3, 4) with speed 10 should end as (6, 8), so the
    // order matters.
    Instance_SetHSpeed(self, ArgFloat(a, 0) - self->x);
    Instance_SetVSpeed(self, ArgFloat(a, 1) - self->y);
    Instance_SetSpeed(self, ArgFloat(a, 2));
}
void F_MoveContactSolid(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    Instance_MoveContact(self, ArgFloat(a, 0), ArgFloat(a, 1), false);
}
void F_MoveContactAll(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    Instance_MoveContact(self, ArgFloat(a, 0), ArgFloat(a, 1), true);
}
void F_MoveOutsideSolid(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    Instance_MoveOutside(self, ArgFloat(a, 0), ArgFloat(a, 1), false);
}
void F_MoveOutsideAll(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    Instance_MoveOutside(self, ArgFloat(a, 0), ArgFloat(a, 1), true);
}
void F_MoveBounceSolid(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    Instance_Bounce(self, ArgBool(a, 0), false);
}
void F_MoveBounceAll(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    Instance_Bounce(self, ArgBool(a, 0), true);
}
void F_MoveSnap(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    if (!RequireInstanceSelf(self)) return;
    float hs = ArgFloat(a, 0), vs = ArgFloat(a, 1), x = self->x, y = self->y;
    // A grid size of zero or less leaves that axis alone, which also avoids dividing by zero. With
    // a grid of 32, x = 50 goes to 64.
    if (hs > 0) x = Nearest(x / hs) * hs;
    if (vs > 0) y = Nearest(y / vs) * vs;
    self->SetPosition(x, y);
}
void F_PlaceSnapped(RValue& r, CInstance* self, CInstance*, int, RValue* a) {
    double hs = ArgReal(a, 0), vs = ArgReal(a, 1);
    bool ok = true;
    if (IsInstanceSelf(self)) {
        // The 0.001 tolerance absorbs float error in the position. An axis without a positive grid
        // size counts as snapped, and so does a self that is not an instance.
        if (hs > 0 && std::fabs(self->x - std::nearbyint(self->x / hs) * hs) >= 0.001) ok = false;
        if (vs > 0 && std::fabs(self->y - std::nearbyint(self->y / vs) * vs) >= 0.001) ok = false;
    }
    InitBoolValue(&r, ok ? 1 : 0);
}
void F_MoveWrap(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    CRoom* room = Run_CurrentRoom;
    if (!room || !IsInstanceSelf(self)) return;
    bool hor = ArgBool(a, 0), vert = ArgBool(a, 1);
    float m = ArgFloat(a, 2), x = self->x, y = self->y, w = (float)room->width, h = (float)room->height;
    if (hor) {
        // The jump is the room size plus the margin on both sides: with width 100 and margin 10, x
        // = -11 becomes 109. It is a single jump, not a loop, so a position several rooms away is
        // not brought all the way back.
        if (x < -m) x = x + w + 2 * m;
        if (x > w + m) x = x - w - 2 * m;
    }
    if (vert) {
        if (y < -m) y = y + h + 2 * m;
        if (y > h + m) y = y - h - 2 * m;
    }
    self->SetPosition(x, y);
}
void F_MoveRandom(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    CRoom* room = Run_CurrentRoom;
    if (!room || !IsInstanceSelf(self)) return;
    int32_t hs = ArgInt32(a, 0), vs = ArgInt32(a, 1);
    int32_t xmin = 0, ymin = 0, xmax = room->width, ymax = room->height;
    if (Sprite_Exists(self->sprite_index) || Sprite_Exists(self->mask_index)) {
        Instance_PrepareCollision(self, true);
        // Limits for the origin that keep the bounding box inside the room. With the origin at 16,
        // a box from 0 to 31 and a room 640 wide, x runs from 16 to 625.
        xmin = TruncToInt32(Nearest(self->x - self->bbox_left));
        xmax = TruncToInt32(Nearest((float)room->width + self->x - self->bbox_right));
        ymin = TruncToInt32(Nearest(self->y - self->bbox_top));
        ymax = TruncToInt32(Nearest((float)room->height + self->y - self->bbox_bottom));
    }
    // A position past the integer range (or NaN) spans nothing rather than a wrapped width.
    auto span = [](int32_t lo, int32_t hi) {
        // The difference is taken in 64 bits because it may not fit in 32: from -2000000000 to
        // 2000000000 is 4000000000, which is then capped.
        int64_t n = (int64_t)hi - lo;
        return n > INT32_MAX ? INT32_MAX : (int32_t)n;
    };
    // Tries up to 100 random places and takes the first free one; if none is free, the instance
    // stays where it was.
    for (int k = 0; k < 100; ++k) {
        // An empty range (the box as wide as the room) gives its low end rather than a division by 0.
        float nx = (float)xmin + (float)RandomIntBelow(span(xmin, xmax));
        float ny = (float)ymin + (float)RandomIntBelow(span(ymin, ymax));
        if (hs > 0) nx = (float)hs * std::floor(nx / (float)hs);
        if (vs > 0) ny = (float)vs * std::floor(ny / (float)vs);
        if (Instance_PlaceFree(self, nx, ny)) {
            self->SetPosition(nx, ny);
            return;
        }
    }
}

// Where self would hit something of `target` at (x, y): the hit's reference, or -1.
int64_t PlaceValue(CInstance* self, CInstance* other, float x, float y, RValue* target) {
    // Caches the index across calls: -2 means not looked up yet, -1 means the lookup failed. A
    // failure is remembered too, and every later probe then reports no hit.
    static int32_t placeIndex = -2;
    if (placeIndex == -2 && !FindFunctionIndex("instance_place", &placeIndex)) placeIndex = -1;
    if (placeIndex < 0) return -1;
    RValue args[3];
    InitReal(&args[0], x);
    InitReal(&args[1], y);
    args[2] = *target;
    RValue r;
    InitUnsetValue(&r);
    g_BuiltinFunctions[placeIndex].routine(r, self, other, 3, args);
    if (r.Kind() == KIND_REF) return r.v64;
    return -1;
}

constexpr int32_t kMoveAndCollideMaxIterations = 65536;

// Splits the move into equal steps and, when one is blocked, tries to slide round the obstacle.
// The result is an array of the distinct instances hit, in the order they were first met.
void F_MoveAndCollide(RValue& result, CInstance* self, CInstance* other, int argc, RValue* a) {
    if (!IsInstanceSelf(self)) {
        RaiseScriptError("Error:: move_and_collide::current self is not an instance");
        return;
    }
    // The result becomes an array before the early returns below, so those hand the script an
    // empty array.
    result.kind = KIND_ARRAY;
    result.flags = 0;
    result.pArray = NewArrayRecord();
    std::vector<int64_t> hits;
    auto addHit = [&](int64_t h) {
        // Several probes often hit the same instance, so repeats are dropped. The list and the
        // script array grow together, which makes the list size give the next array index.
        for (int64_t k : hits)
            if (k == h) return;
        hits.push_back(h);
        RValue v;
        v.kind = KIND_REF;
        v.v64 = h;
        SetArrayElement(&result, &v, nullptr, (int32_t)hits.size() - 1);
    };
    // An optional argument passed as undefined counts as left out and takes its default.
    auto given = [&](int i) { return argc > i && a[i].Kind() != KIND_UNDEFINED; };
    float dx = ArgFloat(a, 0), dy = ArgFloat(a, 1);
    int32_t iterations = given(3) ? ArgInt32(a, 3) : 4;
    float xoff = given(4) ? ArgFloat(a, 4) : 0, yoff = given(5) ? ArgFloat(a, 5) : 0;
    float maxX = given(6) ? ArgFloat(a, 6) : -1, maxY = given(7) ? ArgFloat(a, 7) : -1;
    RValue* target = &a[2];
    if (target->Kind() == KIND_NUMBER) {
        int32_t t = ValueToInt32(target);
        // Self and other are replaced by real instance ids in the argument slot, which every later
        // probe reads. Target -4 ends the call without moving.
        if (t == -1) InitReal(target, self->id);
        if (t == -2 && IsInstanceSelf(other)) InitReal(target, other->id);
        if (t == -4) return;
    }
    // An instance that already overlaps the target does not move, and that overlap is not listed
    // in the result.
    if (PlaceValue(self, other, self->x, self->y, target) != -1) return;
    const float x0 = self->x, y0 = self->y;
    // Holds the total travel from the starting point on one axis; a negative maximum means no
    // limit. From 100 with a maximum of 5, 108 becomes 105.
    auto clamp = [&](float v, float origin, float max) {
        if (max < 0) return v;
        if (v < origin - max) return origin - max;
        return std::min(v, origin + max);
    };
    // Must come before the division by len further down, which a zero move would turn into 0 / 0.
    if (std::fabs(dx) < g_CompareEpsilon && std::fabs(dy) < g_CompareEpsilon) return;
    bool perpendicular = xoff == 0 && yoff == 0;
    float sx = 0, sy = 0;
    if (!perpendicular) {
        float l = std::sqrt(xoff * xoff + yoff * yoff);
        sx = xoff / l;
        sy = yoff / l;
    }
    if (iterations <= 0) return;
    // The work grows with the count (every step and slide probes the room), so a count from game
    // code is held to a bound at which steps are already far below a pixel for any sensible move.
    iterations = std::min(iterations, kMoveAndCollideMaxIterations);
    float len = std::sqrt(dx * dx + dy * dy), ux = dx / len, uy = dy / len;
    float step = len / (float)iterations, remaining = len;
    // One more than the steps left, and it falls with each pass. With 4 iterations the first
    // blocked step tries k from 1 to 4, the last one just k = 1.
    int64_t m = static_cast<int64_t>(iterations) + 1;
    // One over the square root of 2: it brings the first perpendicular slide, forward plus
    // sideways, back to the length of a normal step. Larger k reaches further and more sideways.
    const float c = 0.70710677f;
    // Moves there when nothing is hit; otherwise notes what was hit.
    auto tryMove = [&](float px, float py) {
        px = clamp(px, x0, maxX);
        py = clamp(py, y0, maxY);
        int64_t h = PlaceValue(self, other, px, py, target);
        if (h == -1) {
            self->SetPosition(px, py);
            return true;
        }
        addHit(h);
        return false;
    };
    for (int32_t it = 0; it < iterations; ++it, --m) {
        if (remaining <= 0) return;
        // The step is cut to what remains, so the walk does not overshoot the requested length.
        float s = step > remaining ? remaining : step;
        if (tryMove(self->x + s * ux, self->y + s * uy)) {
            remaining -= s;
            continue;
        }
        bool moved = false;
        for (int64_t k = 1; k < m && !moved; ++k) {
            float fk = (float)k;
            if (perpendicular) {
                // Both sides are tried at the same k before a wider slide. For a move to the right
                // the upward side comes first, so it wins when both are free.
                if (tryMove(self->x + c * s * (ux + fk * uy), self->y + c * s * (uy - fk * ux)) ||
                    tryMove(self->x + c * s * (ux - fk * uy), self->y + c * s * (uy + fk * ux)))
                    moved = true;
            } else if (tryMove(self->x + c * s * (ux + fk * sx), self->y + c * s * (uy + fk * sy))) {
                moved = true;
            }
            // A wider slide uses up more of the move: with steps of 2, success at k = 2 costs 4.
            if (moved) remaining -= fk * s;
        }
        // No slide fitted, so the rest of the move is given up; the instances hit so far are
        // already in the result.
        if (!moved) return;
    }
}

void F_PathStart(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    if (!IsInstanceSelf(self)) {
        RaiseScriptError("path_start :: function cannot be called from outside the scope of an instance");
        return;
    }
    int32_t path = ArgRefChecked(a, 0, REF_PATH, Path_Count(), reinterpret_cast<void* const*>(Path_Table()),
                                 false, false);
    // The last two script arguments are passed in swapped order and the fourth is inverted. Bool
    // and integer convert silently, so a mix-up here would still compile.
    Instance_StartPath(self, path, static_cast<float>(ArgReal(a, 1)), 1.0f, 0.0f, !ArgBool(a, 3),
                       ArgInt32(a, 2));
}
void F_PathEnd(RValue&, CInstance* self, CInstance*, int, RValue*) {
    if (!IsInstanceSelf(self)) {
        RaiseScriptError("path_end :: function cannot be called from outside the scope of an instance");
        return;
    }
    // Ending a path is the same call with path -1 and speed 0.
    Instance_StartPath(self, -1, 0, 1, 0, false, 0);
}

} // namespace

// Apart from move_and_collide, the routines read their arguments without checking argc, and the
// count given here matches what each one reads; change both together.
void RegisterMotionFunctions() {
    AddBuiltinFunction("motion_set", F_MotionSet, 2, false);
    AddBuiltinFunction("motion_add", F_MotionAdd, 2, false);
    AddBuiltinFunction("move_towards_point", F_MoveTowardsPoint, 3, false);
    AddBuiltinFunction("move_contact_solid", F_MoveContactSolid, 2, false);
    AddBuiltinFunction("move_contact_all", F_MoveContactAll, 2, false);
    AddBuiltinFunction("move_outside_solid", F_MoveOutsideSolid, 2, false);
    AddBuiltinFunction("move_outside_all", F_MoveOutsideAll, 2, false);
    AddBuiltinFunction("move_bounce_solid", F_MoveBounceSolid, 1, false);
    AddBuiltinFunction("move_bounce_all", F_MoveBounceAll, 1, false);
    AddBuiltinFunction("move_snap", F_MoveSnap, 2, false);
    AddBuiltinFunction("place_snapped", F_PlaceSnapped, 2, false);
    AddBuiltinFunction("move_wrap", F_MoveWrap, 3, false);
    AddBuiltinFunction("move_random", F_MoveRandom, 2, false);
    AddBuiltinFunction("move_and_collide", F_MoveAndCollide, 5, false);
    AddBuiltinFunction("path_start", F_PathStart, 4, false);
    AddBuiltinFunction("path_end", F_PathEnd, 0, false);
}
