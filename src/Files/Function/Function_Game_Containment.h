// Pure geometry builtins: whether a point lies in a rectangle, circle or triangle and how a
// rectangle relates to another rectangle, a circle or a triangle. They read only their arguments.
#pragma once

bool PointInTriangle(double px, double py, double x1, double y1, double x2, double y2, double x3, double y3);
void ProjectPointsOnAxis(const float* points, int count, const float* axis, float* outMin, float* outMax);
void RegisterContainmentFunctions();
