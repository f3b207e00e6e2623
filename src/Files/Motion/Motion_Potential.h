// Local motion planners, potential-field part: step toward a goal, trying directions that turn ever
// further from the goal direction within a limited turn per step and looking ahead before moving;
// or simulate those steps into a path.
#pragma once
#include <cstdint>

class CInstance;
class CPath;

// The settings shared by every instance.
struct MPPotentialSettings {
    float maxRotation = 30;  // largest turn in one step, degrees
    float rotationStep = 10; // added to the deviation from the goal direction between tries
    float lookAhead = 3;     // the free test is made this many steps ahead first
    bool turnOnSpot = true;  // with no direction free, turn by the maximum rotation
};
extern MPPotentialSettings g_MPPotential;

// Each number is stored as at least 1.
void MP_PotentialSettings(float maxRotation, float rotationStep, float lookAhead, bool turnOnSpot);
// True when the instance moved one step in direction `direction`.
bool MP_PotentialTryDirections(float direction, CInstance* instance, float stepSize, int32_t target,
                               bool checkAll);
// True when the goal is reached or within this step.
bool MP_PotentialStep(CInstance* instance, float xg, float yg, float stepSize, int32_t target, bool checkAll);
// Simulated steps into the path, at most `factor` times the straight distance long; the instance is
// put back. True when the path reaches the goal.
bool MP_PotentialPath(CInstance* instance, CPath* path, float xg, float yg, float stepSize, float factor,
                      int32_t target, bool checkAll);
