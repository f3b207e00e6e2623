/*
 * Answers point-in-shape and rectangle-against-shape questions for scripts. The handlers convert
 * their arguments by position, run the geometry and store one real in the result: 0 or 1 for
 * points; 0 apart, 1 inside or 2 overlapping for rectangles. Nothing is kept between calls. The
 * rectangle and triangle pairing uses both public helpers: PointInTriangle classifies the corners
 * in double, then ProjectPointsOnAxis settles the remaining cases in float.
 */
#include "Files/Function/Function_Game_Containment.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include <algorithm>
#include <cmath>

bool PointInTriangle(double px, double py, double x1, double y1, double x2, double y2, double x3, double y3) {
    // Barycentric coordinates from the first vertex: its two edges count as inside, the far edge not.
    double e1x = x2 - x1, e1y = y2 - y1, e2x = x3 - x1, e2y = y3 - y1, qx = px - x1, qy = py - y1;
    double d11 = e1x * e1x + e1y * e1y, d12 = e1x * e2x + e1y * e2y, d22 = e2x * e2x + e2y * e2y;
    double q1 = qx * e1x + qy * e1y, q2 = qx * e2x + qy * e2y;
    // For (0,0), (4,0), (0,4) and point (1,1) the determinant is 256, so u = v = 64/256 = 0.25 and
    // the point is inside; (2,2) gives 0.5 + 0.5 = 1 and is out. With a determinant of exactly 0
    // (collinear vertices) u and v come out infinite or NaN and the test fails.
    double k = 1.0 / (d11 * d22 - d12 * d12);
    double u = (d11 * q2 - q1 * d12) * k;
    double v = (q1 * d22 - q2 * d12) * k;
    return u >= 0 && v >= 0 && u + v < 1;
}

// Needs count >= 1, since the first x, y pair seeds both limits. The axis is not normalised, so a
// range is scaled by its length and compares only with ranges on the same axis.
void ProjectPointsOnAxis(const float* points, int count, const float* axis, float* outMin, float* outMax) {
    float lo = points[0] * axis[0] + points[1] * axis[1], hi = lo;
    for (int i = 1; i < count; ++i) {
        float d = points[2 * i] * axis[0] + points[2 * i + 1] * axis[1];
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    *outMin = lo;
    *outMax = hi;
}

namespace {

// Edges count as inside. The corners must be in ascending order: with x1 > x2 or y1 > y2 no point
// passes.
bool InClosedRect(float x, float y, float x1, float y1, float x2, float y2) {
    return x >= x1 && x <= x2 && y >= y1 && y <= y2;
}

void F_PointInRectangle(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    float px = ArgFloat(args, 0), py = ArgFloat(args, 1), x1 = ArgFloat(args, 2), y1 = ArgFloat(args, 3),
          x2 = ArgFloat(args, 4), y2 = ArgFloat(args, 5);
    InitReal(&result, InClosedRect(px, py, x1, y1, x2, y2) ? 1.0 : 0.0);
}

void F_PointInCircle(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    float px = ArgFloat(args, 0), py = ArgFloat(args, 1), cx = ArgFloat(args, 2), cy = ArgFloat(args, 3),
          r = ArgFloat(args, 4);
    float dx = px - cx, dy = py - cy;
    // The distance itself is compared, not its square, so a negative radius contains nothing, not
    // even the centre.
    InitReal(&result, std::sqrt(dx * dx + dy * dy) <= r ? 1.0 : 0.0);
}

void F_PointInTriangle(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    double v[8];
    for (int i = 0; i < 8; ++i)
        v[i] = ArgReal(args, i);
    InitReal(&result, PointInTriangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]) ? 1.0 : 0.0);
}

// 0 apart, 1 source wholly inside the destination, 2 overlapping (closed rectangles).
int RectangleInRectangle(float sx1, float sy1, float sx2, float sy2, float dx1, float dy1, float dx2,
                         float dy2) {
    // InClosedRect needs ordered corners, so both rectangles are sorted first.
    if (sx1 > sx2) std::swap(sx1, sx2);
    if (sy1 > sy2) std::swap(sy1, sy2);
    if (dx1 > dx2) std::swap(dx1, dx2);
    if (dy1 > dy2) std::swap(dy1, dy2);
    const float sc[4][2] = {{sx1, sy1}, {sx2, sy1}, {sx2, sy2}, {sx1, sy2}};
    int inside = 0;
    for (auto& c : sc)
        inside += InClosedRect(c[0], c[1], dx1, dy1, dx2, dy2);
    if (inside == 4) return 1;
    if (inside > 0) return 2;
    // With no source corner inside, the destination may still lie wholly within the source; that
    // counts as 2, not 1.
    const float dc[4][2] = {{dx1, dy1}, {dx2, dy1}, {dx2, dy2}, {dx1, dy2}};
    for (auto& c : dc)
        if (InClosedRect(c[0], c[1], sx1, sy1, sx2, sy2)) return 2;
    // Crossing edges: a vertical edge of one meets a horizontal edge of the other.
    for (float x : {dx1, dx2})
        for (float y : {sy1, sy2})
            if (InClosedRect(x, y, sx1, sy1, sx2, sy2) && InClosedRect(x, y, dx1, dy1, dx2, dy2)) return 2;
    // The mirrored cross: source (4,0)-(6,10) and destination (0,4)-(10,6) hold none of each
    // other's corners but share (4,4).
    for (float x : {sx1, sx2})
        for (float y : {dy1, dy2})
            if (InClosedRect(x, y, sx1, sy1, sx2, sy2) && InClosedRect(x, y, dx1, dy1, dx2, dy2)) return 2;
    return 0;
}

void F_RectangleInRectangle(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    float v[8];
    for (int i = 0; i < 8; ++i)
        v[i] = ArgFloat(args, i);
    InitReal(&result, RectangleInRectangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]));
}

void F_RectangleInCircle(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    float sx1 = ArgFloat(args, 0), sy1 = ArgFloat(args, 1), sx2 = ArgFloat(args, 2), sy2 = ArgFloat(args, 3),
          cx = ArgFloat(args, 4), cy = ArgFloat(args, 5), r = ArgFloat(args, 6);
    float r2 = r * r;
    // Clamping the centre gives the rectangle's nearest point, provided sx1 <= sx2 and sy1 <= sy2.
    // Rectangle (0,0)-(4,4) with centre (7,4) and radius 3 gives nx = -3, ny = 0; 9 > 9 fails, so
    // touching counts as contact.
    float nx = std::min(sx2, std::max(sx1, cx)) - cx, ny = std::min(sy2, std::max(sy1, cy)) - cy;
    if (nx * nx + ny * ny > r2) {
        InitReal(&result, 0);
        return;
    }
    // A circle is convex, so four corners within it put the whole rectangle inside.
    bool all = true;
    for (float x : {sx1, sx2})
        for (float y : {sy1, sy2})
            all = all && (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r2;
    InitReal(&result, all ? 1 : 2);
}

void F_RectangleInTriangle(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    double v[10];
    for (int i = 0; i < 10; ++i)
        v[i] = ArgReal(args, i);
    double sx1 = v[0], sy1 = v[1], sx2 = v[2], sy2 = v[3];
    const double corners[4][2] = {{sx1, sy1}, {sx2, sy1}, {sx2, sy2}, {sx1, sy2}};
    int inside = 0;
    for (auto& c : corners)
        inside += PointInTriangle(c[0], c[1], v[4], v[5], v[6], v[7], v[8], v[9]);
    // PointInTriangle leaves out the edge opposite the first vertex, so an otherwise inside
    // rectangle with a corner on that edge gets 2.
    if (inside > 0) {
        InitReal(&result, inside == 4 ? 1 : 2);
        return;
    }
    // Separating axes in single precision: the two rectangle axes, then each triangle edge normal.
    float tri[6] = {(float)v[4], (float)v[5], (float)v[6], (float)v[7], (float)v[8], (float)v[9]};
    float rect[8] = {(float)sx1, (float)sy1, (float)sx2, (float)sy1,
                     (float)sx2, (float)sy2, (float)sx1, (float)sy2};
    float axes[5][2] = {{0, 1}, {1, 0}};
    for (int i = 0; i < 3; ++i) {
        int j = (i + 1) % 3;
        float dx = tri[2 * j] - tri[2 * i], dy = tri[2 * j + 1] - tri[2 * i + 1];
        axes[2 + i][0] = -dy;
        axes[2 + i][1] = dx;
    }
    for (auto& axis : axes) {
        float tmin, tmax, rmin, rmax;
        ProjectPointsOnAxis(tri, 3, axis, &tmin, &tmax);
        ProjectPointsOnAxis(rect, 4, axis, &rmin, &rmax);
        // Ranges that only touch count as apart here. A repeated vertex makes a zero axis, where
        // both ranges are 0 to 0, so that answers 0 as well.
        if (tmin >= rmax || rmin >= tmax) {
            InitReal(&result, 0);
            return;
        }
    }
    // Reached with no rectangle corner inside, for example when the triangle lies wholly within
    // the rectangle.
    InitReal(&result, 2);
}

} // namespace

void RegisterContainmentFunctions() {
    AddBuiltinFunction("point_in_rectangle", F_PointInRectangle, 6, true);
    AddBuiltinFunction("point_in_circle", F_PointInCircle, 5, true);
    AddBuiltinFunction("point_in_triangle", F_PointInTriangle, 8, true);
    AddBuiltinFunction("rectangle_in_rectangle", F_RectangleInRectangle, 8, true);
    AddBuiltinFunction("rectangle_in_circle", F_RectangleInCircle, 7, true);
    AddBuiltinFunction("rectangle_in_triangle", F_RectangleInTriangle, 10, true);
}
