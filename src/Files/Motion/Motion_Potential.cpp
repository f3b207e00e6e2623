/*
 * Walks an instance toward a goal around obstacles by fanning out from the straight heading and
 * taking the first one that passes the turn limit and both free tests. MP_PotentialStep does this
 * once for a live instance. MP_PotentialPath repeats the same steering on the instance itself,
 * records each place, then puts place and direction back. Both read the shared g_MPPotential.
 */
#include "Files/Motion/Motion_Potential.h"
#include <algorithm>
#include <cmath>
#include "Files/Motion/Motion_Linear.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Path/Path_Main.h"

MPPotentialSettings g_MPPotential;

namespace {

constexpr float DEG_TO_RAD = 3.1415927f / 180.0f;

// fmod keeps the sign of its input, so -30 stays -30 and needs the added turn to become 330.
float Wrap360(float a) {
    a = std::fmod(a, 360.0f);
    return a < 0 ? a + 360.0f : a;
}

float DistanceTo(const CInstance* i, float x, float y) {
    float dx = x - i->x, dy = y - i->y;
    return std::sqrt(dx * dx + dy * dy);
}

// Tries directions ever further from the goal direction, each side in turn; with none free, turns on
// the spot when that is on.
void SteerTowards(CInstance* i, float xg, float yg, float step, int32_t target, bool checkAll) {
    float g = MP_PointDirection(i->x, i->y, xg, yg);
    // With a goal direction of 90 and a rotation step of 10 the tries run 90, 80, 100, 70, 110 and
    // on to 170 degrees off; the first success ends the search.
    for (float m = 0; m < 180.0f; m += g_MPPotential.rotationStep)
        if (MP_PotentialTryDirections(g - m, i, step, target, checkAll) ||
            MP_PotentialTryDirections(g + m, i, step, target, checkAll))
            return;
    if (g_MPPotential.turnOnSpot) i->SetDirection(i->direction + g_MPPotential.maxRotation);
}

} // namespace

void MP_PotentialSettings(float maxRotation, float rotationStep, float lookAhead, bool turnOnSpot) {
    // A rotation step of 0 would never leave the search loop; NaN reads as 1 too.
    g_MPPotential.maxRotation = std::max(1.0f, maxRotation);
    // The constant must come first: std::max returns its first argument when the comparison is
    // false, as it is with NaN.
    g_MPPotential.rotationStep = std::max(1.0f, rotationStep);
    g_MPPotential.lookAhead = std::max(1.0f, lookAhead);
    g_MPPotential.turnOnSpot = turnOnSpot;
}

bool MP_PotentialTryDirections(float a, CInstance* i, float step, int32_t target, bool checkAll) {
    float l = std::fabs(Wrap360(i->direction) - Wrap360(a));
    // Takes the shorter way round: 350 against 20 differs by 330, which becomes 30.
    if (l > 180.0f) l = 360.0f - l;
    if (l > g_MPPotential.maxRotation) return false;
    float r = a * DEG_TO_RAD, c = std::cos(r), s = std::sin(r);
    // Room y grows downward while 90 points up, hence the minus. With a step of 4 and a look-ahead
    // of 3 the place 12 away is tested, then the landing place 4 away.
    if (!MP_PlaceFree(i, target, checkAll, i->x + c * step * g_MPPotential.lookAhead,
                      i->y - s * step * g_MPPotential.lookAhead))
        return false;
    float nx = i->x + c * step, ny = i->y - s * step;
    if (!MP_PlaceFree(i, target, checkAll, nx, ny)) return false;
    i->SetDirection(a);
    i->SetPosition(nx, ny);
    return true;
}

bool MP_PotentialStep(CInstance* i, float xg, float yg, float stepSize, int32_t target, bool checkAll) {
    if (i->x == xg && i->y == yg) return true;
    if (DistanceTo(i, xg, yg) <= stepSize) {
        if (MP_PlaceFree(i, target, checkAll, xg, yg)) {
            i->SetDirection(MP_PointDirection(i->x, i->y, xg, yg));
            i->SetPosition(xg, yg);
        }
        // A blocked goal also gives true, with the instance left where it was.
        return true;
    }
    SteerTowards(i, xg, yg, stepSize, target, checkAll);
    return false;
}

bool MP_PotentialPath(CInstance* i, CPath* path, float xg, float yg, float stepSize, float factor,
                      int32_t target, bool checkAll) {
    // An endless factor would let a path circling an unreachable goal grow without end.
    // A goal or start that is not a number gives NaN lengths, which never equal the last and so read
    // as progress for ever.
    if (!path || !(factor >= 1) || !std::isfinite(factor) || !(stepSize > 0) ||
        !MP_PlacesAreNumbers(i, xg, yg))
        return false;
    const float sx = i->x, sy = i->y, sdir = i->direction;
    const float longest = DistanceTo(i, xg, yg) * factor;
    path->Clear();
    path->SetKind(0);
    path->SetClosed(false);
    path->AddPoint(sx, sy, 100);
    bool reached = false;
    float before = path->GetLength();
    int32_t stalled = 0;
    for (;;) {
        if (i->x == xg && i->y == yg) {
            path->AddPoint(xg, yg, 100);
            reached = true;
            break;
        }
        if (DistanceTo(i, xg, yg) <= stepSize) {
            if (MP_PlaceFree(i, target, checkAll, xg, yg)) i->SetPosition(xg, yg);
            path->AddPoint(xg, yg, 100);
            reached = true;
            break;
        }
        SteerTowards(i, xg, yg, stepSize, target, checkAll);
        path->AddPoint(i->x, i->y, 100);
        float length = path->GetLength();
        // Tested after the point is added, so the last point may lie beyond the limit.
        if (length > longest) break;
        // Turning on the spot adds a point but no length, and may open a way later; the 101st such
        // step in a row gives up.
        if (length == before) {
            if (++stalled > 100) break;
        } else {
            stalled = 0;
        }
        before = length;
    }
    i->SetPosition(sx, sy);
    i->SetDirection(sdir);
    return reached;
}
