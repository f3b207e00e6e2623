#include "Files/Motion/Motion_Linear.h"
#include <cmath>
#include "Files/Function/Function_Game_Collision.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Path/Path_Main.h"

float MP_PointDirection(float x1, float y1, float x2, float y2) {
    float dx = x2 - x1, dy = y2 - y1;
    if (dx == 0) return dy > 0 ? 270.0f : dy < 0 ? 90.0f : 0.0f;
    float a = std::atan2(dy, dx) * 180.0f / 3.1415927f;
    return a <= 0 ? -a : 360.0f - a;
}

bool MP_PlaceFree(CInstance* instance, int32_t target, bool checkAll, float x, float y) {
    if (target != MP_TARGET_ALL) return !Instance_PlaceMeeting(instance, target, x, y);
    if (checkAll) return Instance_PlaceEmpty(instance, x, y, MP_TARGET_ALL);
    return Instance_PlaceFree(instance, x, y);
}

namespace {

// One straight step toward the goal (the goal itself when it lies within the step, which `within`
// reports). True when the instance moved: a blocked step, or one too small to change a coordinate,
// leaves it where it was.
bool LinearMove(CInstance* i, float xg, float yg, float step, int32_t target, bool checkAll, bool* within) {
    float dx = xg - i->x, dy = yg - i->y;
    float d = std::sqrt(dx * dx + dy * dy);
    float tx = xg, ty = yg;
    *within = d <= step;
    if (!*within) {
        tx = i->x + dx / d * step;
        ty = i->y + dy / d * step;
    }
    if (!MP_PlaceFree(i, target, checkAll, tx, ty)) return false;
    float ox = i->x, oy = i->y;
    i->SetDirection(MP_PointDirection(ox, oy, tx, ty));
    i->SetPosition(tx, ty);
    return i->x != ox || i->y != oy;
}

} // namespace

bool MP_LinearStep(CInstance* i, float xg, float yg, float stepSize, int32_t target, bool checkAll) {
    if (i->x == xg && i->y == yg) return true;
    bool within = false;
    LinearMove(i, xg, yg, stepSize, target, checkAll, &within);
    return within;
}

bool MP_PlacesAreNumbers(const CInstance* i, float xg, float yg) {
    return std::isfinite(xg) && std::isfinite(yg) && std::isfinite(i->x) && std::isfinite(i->y);
}

bool MP_LinearPath(CInstance* i, CPath* path, float xg, float yg, float stepSize, int32_t target,
                   bool checkAll) {
    // Every step toward or from a place that is not a number is NaN, which differs from the last
    // place and so reads as a move: the path would grow for ever.
    if (!path || !(stepSize > 0) || !MP_PlacesAreNumbers(i, xg, yg)) return false;
    const float sx = i->x, sy = i->y, sdir = i->direction;
    path->Clear();
    path->SetKind(0);
    path->SetClosed(false);
    path->AddPoint(sx, sy, 100);
    bool reached = false;
    for (;;) {
        if (i->x == xg && i->y == yg) {
            path->AddPoint(xg, yg, 100);
            reached = true;
            break;
        }
        bool within = false;
        bool moved = LinearMove(i, xg, yg, stepSize, target, checkAll, &within);
        if (within) {
            path->AddPoint(xg, yg, 100);
            reached = true;
            break;
        }
        if (!moved) break;
        path->AddPoint(i->x, i->y, 100);
    }
    i->SetPosition(sx, sy);
    i->SetDirection(sdir);
    return reached;
}
