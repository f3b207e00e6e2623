/*
 * Moves the room's active instances once per frame: friction and gravity first, then the path
 * step, then the remaining velocity is added to the position. Velocity is held both as speed and
 * direction and as hspeed and vspeed, so code that writes one form directly must call the matching
 * update for the other. Path progress lives in the PathTimelineState that Instance_StartPath fills
 * and Instance_AdvancePath moves on; a path_index of -1 means no path.
 */
#include "Files/Object/Object_Motion.h"
#include <algorithm>
#include <cmath>
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Body.h"

namespace {
constexpr float DEG = 3.1415927f / 180.0f;
} // namespace

// The velocity setters live with the instance; these are the motion area's names for them.
void Instance_UpdateSpeedFromComponents(CInstance* i) {
    i->UpdateSpeedFromComponents();
}
void Instance_UpdateComponentsFromSpeed(CInstance* i) {
    i->UpdateComponentsFromSpeed();
}
void Instance_SetHSpeed(CInstance* i, float value) {
    i->SetHSpeed(value);
}
void Instance_SetVSpeed(CInstance* i, float value) {
    i->SetVSpeed(value);
}
void Instance_SetSpeed(CInstance* i, float value) {
    i->SetSpeed(value);
}
void Instance_SetDirection(CInstance* i, float value) {
    i->SetDirection(value);
}

void Instance_ApplyFrictionGravity(CInstance* i) {
    if (i->friction != 0) {
        float s = i->speed;
        float n = s > 0 ? s - i->friction : s + i->friction;
        // Friction pulls towards 0 from either side and must not push past it. With friction 0.5,
        // speed 3 becomes 2.5 and -3 becomes -2.5, while 0.3 would become -0.2 and is set to 0. A
        // resting instance has s == 0 and takes neither branch.
        if ((s > 0 && n < 0) || (s < 0 && n > 0)) {
            i->speed = 0;
            Instance_UpdateComponentsFromSpeed(i);
        } else if (s != 0 && n != s) {
            i->speed = n;
            Instance_UpdateComponentsFromSpeed(i);
        }
    }
    if (i->gravity != 0) {
        float a = i->gravity_direction * DEG;
        i->hspeed += std::cos(a) * i->gravity;
        // The sine is subtracted, so direction 90 lowers vspeed: gravity 0.5 at direction 270 adds
        // 0.5 to it.
        i->vspeed -= std::sin(a) * i->gravity;
        Instance_UpdateSpeedFromComponents(i);
    }
}

void Instance_StartPath(CInstance* i, int path, float speed, float scale, float orientation, bool relative,
                        int endAction) {
    PathTimelineState* st = i->PathState();
    st->path_index = path;
    if (path < 0) return;
    CPath* p = Path_Get(path);
    // Instance_AdvancePath divides by the length, so a path without a positive one is not started.
    if (!p || !(p->GetLength() > 0)) {
        st->path_index = -1;
        return;
    }
    st->path_speed = speed;
    st->path_position = speed >= 0 ? 0.0f : 1.0f;
    st->path_positionprevious = st->path_position;
    st->path_scale = scale;
    if (scale < 0) {
        st->path_index = -1;
        return;
    }
    st->path_orientation = orientation;
    st->path_endaction = endAction;
    if (relative) {
        st->pathOriginX = i->x;
        st->pathOriginY = i->y;
    } else {
        // A negative speed starts the instance at the far end, but the origin is still the path's
        // point 0, because Instance_AdvancePath measures its offsets from there.
        float t = st->path_speed < 0 ? 1.0f : 0.0f;
        i->SetPosition(p->GetX(t), p->GetY(t));
        st->pathOriginX = p->GetX(0);
        st->pathOriginY = p->GetY(0);
    }
}

namespace {
// Ends the path with the position pinned at the end it reached.
void StopPath(PathTimelineState* st, float* p, float at) {
    *p = at;
    // The running step still holds the path pointer, so the instance is placed at the pinned end
    // before the path stops.
    st->path_index = -1;
}
} // namespace

bool Instance_AdvancePath(CInstance* i) {
    PathTimelineState* st = i->pathTimeline;
    if (!st) return false;
    CPath* path = Path_Get(st->path_index);
    if (!path || !(path->GetLength() > 0)) return false;
    float theta = st->path_orientation * DEG, k = st->path_scale;
    float cs = std::cos(theta), sn = std::sin(theta);
    float sigma = path->GetSpeed(st->path_position);
    // Position is a fraction of the length. Speed 4, sigma 100, scale 1 and length 200 give a step
    // of 0.02; scale 2 halves it to 0.01, as the drawn-out path is twice as long.
    float p = st->path_position + st->path_speed * sigma / (k * 100) / path->GetLength();
    // Overshoot is dropped: 0.99 plus 0.02 becomes 1, and a wrap then lands exactly on 0.
    p = std::clamp(p, 0.0f, 1.0f);
    bool ended = false;
    if (p >= 1 || p <= 0) {
        ended = st->path_speed != 0;
        // The sign of the speed decides which end counts, so a path standing at 0 with forward
        // speed has not reached its start.
        bool atStart = p < 0 || (p == 0 && st->path_speed < 0);
        bool atEnd = p > 1 || (p == 1 && st->path_speed > 0);
        switch (st->path_endaction) {
        case 0:
            if (atStart)
                StopPath(st, &p, 0);
            else if (atEnd)
                StopPath(st, &p, 1);
            break;
        case 1:
            if (atStart)
                p += 1;
            else if (atEnd)
                p -= 1;
            break;
        case 2: {
            float dx = path->GetX(1) - path->GetX(0), dy = path->GetY(1) - path->GetY(0);
            // Shifts the origin by the scaled and turned vector from first to last point, so the
            // next lap begins where this one stopped. A path from (0,0) to (100,0) at scale 1 and
            // orientation 0 moves it by 100 in x.
            float ox = k * (dx * cs + dy * sn), oy = k * (dy * cs - dx * sn);
            if (atStart) {
                st->pathOriginX -= ox;
                st->pathOriginY -= oy;
                p += 1;
            } else if (atEnd) {
                st->pathOriginX += ox;
                st->pathOriginY += oy;
                p -= 1;
            }
            break;
        }
        case 3:
            if (atStart) {
                p = -p;
                st->path_speed = std::fabs(st->path_speed);
            } else if (atEnd) {
                st->path_speed = -std::fabs(st->path_speed);
                p = 2 - p;
            }
            break;
        default:
            StopPath(st, &p, 1);
            break;
        }
    }
    st->path_position = p;
    float dx = path->GetX(p) - path->GetX(0), dy = path->GetY(p) - path->GetY(0);
    float tx = st->pathOriginX + k * (dx * cs + dy * sn);
    float ty = st->pathOriginY + k * (dy * cs - dx * sn);
    // The displacement passes through hspeed and vspeed so that the polar form is rebuilt from it.
    if (i->hspeed != tx - i->x) {
        i->hspeed = tx - i->x;
        Instance_UpdateSpeedFromComponents(i);
    }
    if (i->vspeed != ty - i->y) {
        i->vspeed = ty - i->y;
        Instance_UpdateSpeedFromComponents(i);
    }
    // The speed is cleared again because SetPosition below makes the whole move; HandleMotion
    // would otherwise add the displacement a second time.
    if (i->speed != 0) {
        i->speed = 0;
        Instance_UpdateComponentsFromSpeed(i);
    }
    i->SetPosition(tx, ty);
    return ended;
}

void HandleMotion() {
    CRoom* room = Run_CurrentRoom;
    if (!room) return;
    int64_t pass = TakeEventPass();
    for (CInstance *i = room->active.first, *next; i; i = next) {
        // Read before the event below runs, since its code may change the list.
        next = i->roomNext;
        if (i->flags & INST_SKIP_MASK) continue;
        bool existed = static_cast<int64_t>(i->creationPass) <= pass;
        Instance_ApplyFrictionGravity(i);
        // The path step is the left operand, so an instance created after this pass began still
        // moves along its path and only misses the event.
        if (Instance_AdvancePath(i) && existed) PerformInstanceEvent(i, i, EVENT_OTHER, OTHER_END_OF_PATH);
        // Comes after the event, so a velocity set there already counts in this frame.
        i->SetPosition(i->x + i->hspeed, i->y + i->vspeed);
    }
}

void Motion_InstallHooks() {
    g_FrameBodyHooks.motion = HandleMotion;
}
