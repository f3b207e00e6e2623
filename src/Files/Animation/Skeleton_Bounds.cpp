/*
 * Collects the world-space polygons of a pose's bounding boxes and tests points and segments
 * against them. Update rebuilds the list and its extent, so it must run again after the pose
 * moves; the queries see the last result. They try polygons in slot order and return the first
 * hit, as a pointer into the list that the next Update invalidates.
 */
#include "Files/Animation/Skeleton_Bounds.h"
#include <algorithm>

void SkeletonBounds::Update(const SkeletonPose& pose) {
    polygons.clear();
    for (const SkeletonSlot& slot : pose.slots) {
        const SkeletonAttachment* a = slot.attachment;
        if (!a || a->type != SkeletonAttachmentType::BoundingBox || !slot.bone->active) continue;
        const auto* box = static_cast<const SkeletonBoundingBoxAttachment*>(a);
        SkeletonPolygon p{a, std::vector<float>((size_t)box->worldVerticesLength)};
        // Stride 2 packs x and y tightly, so the vertices fill the buffer sized above exactly.
        box->ComputeWorldVertices(slot, 0, box->worldVerticesLength, p.vertices.data(), 0, 2);
        polygons.push_back(std::move(p));
    }
    ComputeExtent();
}

void SkeletonBounds::ComputeExtent() {
    bool first = true;
    minX = minY = maxX = maxY = 0;
    for (const SkeletonPolygon& p : polygons)
        for (size_t i = 0; i + 1 < p.vertices.size(); i += 2) {
            float x = p.vertices[i], y = p.vertices[i + 1];
            // The first vertex seeds the box; otherwise the starting zeros would pull the origin
            // into it. Without vertices the extent stays at zero.
            if (first) {
                minX = maxX = x;
                minY = maxY = y;
                first = false;
                continue;
            }
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
}

bool SkeletonPolygon_ContainsPoint(const SkeletonPolygon& p, float x, float y) {
    const std::vector<float>& v = p.vertices;
    size_t n = v.size() / 2;
    if (n < 3) return false;
    bool inside = false;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        float xi = v[i * 2], yi = v[i * 2 + 1], xj = v[j * 2], yj = v[j * 2 + 1];
        // Counting only one end of each edge keeps a vertex shared by two edges from being counted
        // twice. Horizontal edges never pass, so the division below cannot be by zero. An odd
        // number of crossings left of x means inside.
        if ((yi < y && yj >= y) || (yj < y && yi >= y))
            if (xi + (y - yi) / (yj - yi) * (xj - xi) < x) inside = !inside;
    }
    return inside;
}

bool SkeletonPolygon_IntersectsSegment(const SkeletonPolygon& p, float x1, float y1, float x2, float y2) {
    const std::vector<float>& v = p.vertices;
    size_t n = v.size() / 2;
    if (n < 2) return false;
    double dx = (double)x2 - x1, dy = (double)y2 - y1;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        double x3 = v[j * 2], y3 = v[j * 2 + 1], ex = v[i * 2] - x3, ey = v[i * 2 + 1] - y3;
        double det = dx * ey - dy * ex;
        if (det == 0) continue; // parallel edges do not cross
        // t is the place along the segment and u along the edge; both ends count, so touching is a
        // hit. Segment (0, 0)-(10, 0) against edge (5, -5)-(5, 5) has det 100 and gives t = u =
        // 0.5. A segment wholly inside crosses no edge and gives false.
        double t = ((x3 - x1) * ey - (y3 - y1) * ex) / det;
        double u = ((x3 - x1) * dy - (y3 - y1) * dx) / det;
        if (t >= 0 && t <= 1 && u >= 0 && u <= 1) return true;
    }
    return false;
}

const SkeletonPolygon* SkeletonBounds::ContainsPoint(float x, float y) const {
    for (const SkeletonPolygon& p : polygons)
        if (SkeletonPolygon_ContainsPoint(p, x, y)) return &p;
    return nullptr;
}

const SkeletonPolygon* SkeletonBounds::IntersectsSegment(float x1, float y1, float x2, float y2) const {
    for (const SkeletonPolygon& p : polygons)
        if (SkeletonPolygon_IntersectsSegment(p, x1, y1, x2, y2)) return &p;
    return nullptr;
}
