/*
 * Cuts drawn triangles to a clipping polygon and rebuilds vertices, texture coordinates and
 * indices for what remains. ClipStart triangulates the polygon and keeps the usable triangles in
 * m_pieces, all wound counter-clockwise. ClipTriangles then intersects the input triangles with
 * those pieces, so it yields nothing unless a ClipStart has succeeded. Its output arrays are
 * refilled on each call and emptied by ClipEnd, so they must be consumed in between.
 */
#include "Files/Animation/Skeleton_Clipping.h"
#include <cmath>

namespace {

// Twice the signed area of a, b, c: positive when c lies left of the line a to b (y up), zero when
// the three are in line. For (0,0), (1,0), (0,1) it gives 1.
float Cross(float ax, float ay, float bx, float by, float cx, float cy) {
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// Shoelace sum, positive for counter-clockwise points. j trails i by one and starts at the last
// point, which closes the outline; for an empty list n - 1 wraps, but the loop does not run.
float SignedArea(const std::vector<float>& p) {
    size_t n = p.size() / 2;
    double area = 0;
    for (size_t i = 0, j = n - 1; i < n; j = i++)
        area += (double)p[j * 2] * p[i * 2 + 1] - (double)p[i * 2] * p[j * 2 + 1];
    return (float)(area / 2);
}

// Whether (px, py) lies inside or on the counter-clockwise triangle a, b, c.
bool InTriangle(float ax, float ay, float bx, float by, float cx, float cy, float px, float py) {
    return Cross(ax, ay, bx, by, px, py) >= 0 && Cross(bx, by, cx, cy, px, py) >= 0 &&
           Cross(cx, cy, ax, ay, px, py) >= 0;
}

// Sutherland-Hodgman: the part of `subject` inside the counter-clockwise convex `clip`.
std::vector<float> ClipPolygon(const std::vector<float>& subject, const std::vector<float>& clip) {
    std::vector<float> out = subject, in;
    size_t n = clip.size() / 2;
    // Each clip edge cuts what the previous edge left. Fewer than three points enclose nothing, so
    // the loop stops early and the caller has to check the size of the result.
    for (size_t e = 0; e < n && out.size() >= 6; ++e) {
        float ex1 = clip[e * 2], ey1 = clip[e * 2 + 1];
        float ex2 = clip[((e + 1) % n) * 2], ey2 = clip[((e + 1) % n) * 2 + 1];
        in.swap(out);
        out.clear();
        size_t m = in.size() / 2;
        for (size_t i = 0; i < m; ++i) {
            float x1 = in[i * 2], y1 = in[i * 2 + 1];
            float x2 = in[((i + 1) % m) * 2], y2 = in[((i + 1) % m) * 2 + 1];
            float s1 = Cross(ex1, ey1, ex2, ey2, x1, y1), s2 = Cross(ex1, ey1, ex2, ey2, x2, y2);
            if (s1 >= 0) {
                out.push_back(x1);
                out.push_back(y1);
            }
            // The side runs from inside to outside or back, so s1 and s2 differ in sign and the
            // divisor is not zero. With s1 = 3 and s2 = -1, t is 0.75: the crossing lies three
            // quarters of the way along.
            if ((s1 >= 0) != (s2 >= 0)) {
                float t = s1 / (s1 - s2);
                out.push_back(x1 + (x2 - x1) * t);
                out.push_back(y1 + (y2 - y1) * t);
            }
        }
    }
    return out;
}

} // namespace

// Gives n - 2 triangles for n points. A counter-clockwise square 0, 1, 2, 3 first loses corner 0
// as triangle 3, 0, 1, and the remaining 1, 2, 3 is the second.
std::vector<int32_t> SkeletonClipping_Triangulate(const std::vector<float>& polygon) {
    std::vector<int32_t> triangles;
    size_t n = polygon.size() / 2;
    if (n < 3) return triangles;
    std::vector<int32_t> left;
    // The ear test takes a positive Cross as a convex corner, so a clockwise polygon is walked
    // backwards. The indices still refer to the caller's vertex order.
    bool ccw = SignedArea(polygon) >= 0;
    for (size_t i = 0; i < n; ++i)
        left.push_back((int32_t)(ccw ? i : n - 1 - i));
    auto px = [&](int32_t i) { return polygon[(size_t)i * 2]; };
    auto py = [&](int32_t i) { return polygon[(size_t)i * 2 + 1]; };
    // Ear clipping; a pass that finds no ear (a polygon that crosses itself) cuts a corner anyway,
    // so every pass removes one vertex.
    while (left.size() > 3) {
        size_t m = left.size(), ear = m;
        // ear == m means none found yet; the first ear ends the search.
        for (size_t k = 0; k < m && ear == m; ++k) {
            int32_t a = left[(k + m - 1) % m], b = left[k], c = left[(k + 1) % m];
            if (Cross(px(a), py(a), px(b), py(b), px(c), py(c)) <= 0) continue; // reflex or flat corner
            bool empty = true;
            for (size_t q = 0; q < m && empty; ++q) {
                int32_t p = left[q];
                if (p == a || p == b || p == c) continue;
                if (InTriangle(px(a), py(a), px(b), py(b), px(c), py(c), px(p), py(p))) empty = false;
            }
            if (empty) ear = k;
        }
        if (ear == m) ear = 0;
        triangles.push_back(left[(ear + m - 1) % m]);
        triangles.push_back(left[ear]);
        triangles.push_back(left[(ear + 1) % m]);
        left.erase(left.begin() + (std::ptrdiff_t)ear);
    }
    triangles.insert(triangles.end(), left.begin(), left.end());
    return triangles;
}

int32_t SkeletonClipping::ClipStart(const SkeletonSlot& slot, const SkeletonClippingAttachment* clip) {
    // Clipping does not nest: a second start is ignored until the running one ends.
    if (m_clip || !clip) return 0;
    int32_t n = clip->worldVerticesLength;
    if (n < 6) return 0;
    std::vector<float> polygon((size_t)n);
    clip->ComputeWorldVertices(slot, 0, n, polygon.data(), 0, 2);
    std::vector<int32_t> tris = SkeletonClipping_Triangulate(polygon);
    m_pieces.clear();
    for (size_t t = 0; t + 2 < tris.size(); t += 3) {
        std::vector<float> piece;
        for (int k = 0; k < 3; ++k) {
            piece.push_back(polygon[(size_t)tris[t + k] * 2]);
            piece.push_back(polygon[(size_t)tris[t + k] * 2 + 1]);
        }
        // Corners cut from a polygon that crosses itself can be flat or clockwise. Flat ones are
        // dropped, and clockwise ones get their first and third points swapped, because
        // ClipPolygon takes the left of each edge as inside.
        float area = SignedArea(piece);
        if (area == 0 || !std::isfinite(area)) continue;
        if (area < 0) {
            std::swap(piece[0], piece[4]);
            std::swap(piece[1], piece[5]);
        }
        m_pieces.push_back(std::move(piece));
    }
    // m_clip is set only once a piece exists, so IsClipping stays false for a polygon without
    // area.
    if (m_pieces.empty()) return 0;
    m_clip = clip;
    return (int32_t)m_pieces.size();
}

void SkeletonClipping::ClipEnd(const SkeletonSlot& slot) {
    if (m_clip && m_clip->endSlot == slot.data->index) ClipEnd();
}

void SkeletonClipping::ClipEnd() {
    m_clip = nullptr;
    m_pieces.clear();
    clippedVertices.clear();
    clippedUVs.clear();
    clippedTriangles.clear();
}

void SkeletonClipping::ClipTriangles(const float* vertices, int32_t vertexCount, const int32_t* triangles,
                                     int32_t indexCount, const float* uvs) {
    clippedVertices.clear();
    clippedUVs.clear();
    clippedTriangles.clear();
    std::vector<float> subject(6);
    for (int32_t t = 0; t + 2 < indexCount; t += 3) {
        int32_t i0 = triangles[t], i1 = triangles[t + 1], i2 = triangles[t + 2];
        // A triangle with an index outside the vertices is skipped before anything is read through
        // it.
        if (i0 < 0 || i1 < 0 || i2 < 0 || i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount)
            continue;
        float x0 = vertices[i0 * 2], y0 = vertices[i0 * 2 + 1];
        float x1 = vertices[i1 * 2], y1 = vertices[i1 * 2 + 1];
        float x2 = vertices[i2 * 2], y2 = vertices[i2 * 2 + 1];
        // Twice the signed area of the triangle, and the divisor of the barycentric weights.
        float d = (y1 - y2) * (x0 - x2) + (x2 - x1) * (y0 - y2);
        if (d == 0 || !std::isfinite(d)) continue; // a triangle without area draws nothing
        subject = {x0, y0, x1, y1, x2, y2};
        if (d < 0) {
            // Clip a counter-clockwise copy; the barycentric weights below do not care.
            std::swap(subject[2], subject[4]);
            std::swap(subject[3], subject[5]);
        }
        for (const std::vector<float>& piece : m_pieces) {
            std::vector<float> out = ClipPolygon(subject, piece);
            size_t m = out.size() / 2;
            if (m < 3) continue;
            // Indices restart at 0 for each clipped polygon, so they are shifted by the vertices
            // already written.
            int32_t base = (int32_t)(clippedVertices.size() / 2);
            for (size_t k = 0; k < m; ++k) {
                float x = out[k * 2], y = out[k * 2 + 1];
                // Weights of the original corners at the new point, used to blend their texture
                // coordinates. For corners (0,0), (1,0), (0,1) and the point (0.5,0), a and b are
                // 0.5 and c is 0.
                float a = ((y1 - y2) * (x - x2) + (x2 - x1) * (y - y2)) / d;
                float b = ((y2 - y0) * (x - x2) + (x0 - x2) * (y - y2)) / d;
                float c = 1 - a - b;
                clippedVertices.push_back(x);
                clippedVertices.push_back(y);
                clippedUVs.push_back(uvs[i0 * 2] * a + uvs[i1 * 2] * b + uvs[i2 * 2] * c);
                clippedUVs.push_back(uvs[i0 * 2 + 1] * a + uvs[i1 * 2 + 1] * b + uvs[i2 * 2 + 1] * c);
            }
            // Two convex shapes intersect in a convex one, so a fan from its first vertex covers
            // it: five points give three triangles.
            for (size_t k = 1; k + 1 < m; ++k) {
                clippedTriangles.push_back(base);
                clippedTriangles.push_back(base + (int32_t)k);
                clippedTriangles.push_back(base + (int32_t)k + 1);
            }
        }
    }
}
