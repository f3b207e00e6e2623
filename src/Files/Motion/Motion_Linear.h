// Local motion planners, linear part: move an instance straight at a goal one step at a time, or
// simulate those steps into a path. Also the direction and free-place tests both local planners use.
// Positions and directions go through the instance's own setters; arithmetic is single precision.
#pragma once
#include <cstdint>

class CInstance;
class CPath;

// Target meaning every instance.
constexpr int32_t MP_TARGET_ALL = -3;

// Direction from the first point to the second in degrees 0..360: 0 right, 90 up the screen.
float MP_PointDirection(float x1, float y1, float x2, float y2);
// Whether the instance moved to (x, y) would be free: of `target` for any target but all; of every
// instance for all with checkAll; of solid instances for all without it.
bool MP_PlaceFree(CInstance* instance, int32_t target, bool checkAll, float x, float y);
// Whether the goal and the instance's place are finite numbers, as the path planners need them.
bool MP_PlacesAreNumbers(const CInstance* instance, float xg, float yg);

// One step toward the goal; true when the goal is reached or within this step (even when blocked).
bool MP_LinearStep(CInstance* instance, float xg, float yg, float stepSize, int32_t target, bool checkAll);
// Writes the steps from the instance's place to the goal into the path (straight, open) and puts the
// instance back; true when the path reaches the goal.
bool MP_LinearPath(CInstance* instance, CPath* path, float xg, float yg, float stepSize, int32_t target,
                   bool checkAll);
