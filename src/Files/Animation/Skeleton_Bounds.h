// The bounding-box polygons a pose shows, in world space, with their extent, and the point and
// segment tests against them.
#pragma once
#include <vector>
#include "Files/Animation/Skeleton_Pose.h"

struct SkeletonPolygon {
    const SkeletonAttachment* attachment;
    std::vector<float> vertices; // x, y pairs
};

class SkeletonBounds {
  public:
    std::vector<SkeletonPolygon> polygons;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;

    // The polygons of every bounding-box attachment shown by a slot of an active bone.
    void Update(const SkeletonPose& pose);
    // Recomputes the extent from the vertices (zero without polygons).
    void ComputeExtent();
    bool ExtentContainsPoint(float x, float y) const {
        return x >= minX && x <= maxX && y >= minY && y <= maxY;
    }
    // The first polygon holding the point (even-odd rule), or null.
    const SkeletonPolygon* ContainsPoint(float x, float y) const;
    // The first polygon with an edge that the segment crosses, or null.
    const SkeletonPolygon* IntersectsSegment(float x1, float y1, float x2, float y2) const;
};

bool SkeletonPolygon_ContainsPoint(const SkeletonPolygon& p, float x, float y);
bool SkeletonPolygon_IntersectsSegment(const SkeletonPolygon& p, float x1, float y1, float x2, float y2);
