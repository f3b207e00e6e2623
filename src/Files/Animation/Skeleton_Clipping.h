// Clipping of drawn triangles by a clipping attachment: from the slot that shows it until its end
// slot (or the end of the draw order), every triangle drawn is cut to the clipping polygon. The
// polygon is split into triangles (it may be concave); each piece clips the triangles on its own.
#pragma once
#include <cstdint>
#include <vector>
#include "Files/Animation/Skeleton_Pose.h"

class SkeletonClipping {
  public:
    // Starts clipping with the attachment shown by the slot; the number of convex pieces (0 when
    // already clipping or the polygon has no area).
    int32_t ClipStart(const SkeletonSlot& slot, const SkeletonClippingAttachment* clip);
    // Ends clipping when this slot is the clipping attachment's end slot.
    void ClipEnd(const SkeletonSlot& slot);
    // Ends clipping whatever the slot.
    void ClipEnd();
    bool IsClipping() const { return m_clip != nullptr; }

    // Clips the triangles (vertex indices, `indexCount` of them) of the vertices (x, y pairs) with
    // their texture coordinates (u, v pairs) into clippedVertices, clippedUVs and clippedTriangles.
    void ClipTriangles(const float* vertices, int32_t vertexCount, const int32_t* triangles,
                       int32_t indexCount, const float* uvs);

    std::vector<float> clippedVertices, clippedUVs;
    std::vector<int32_t> clippedTriangles;

  private:
    const SkeletonClippingAttachment* m_clip = nullptr;
    std::vector<std::vector<float>> m_pieces; // triangles of the clipping polygon, counter-clockwise
};

// Splits a simple polygon (x, y pairs) into triangles: index triples into its vertices.
std::vector<int32_t> SkeletonClipping_Triangulate(const std::vector<float>& polygon);
