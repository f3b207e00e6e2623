// Instance motion: the polar (speed, direction) and Cartesian (hspeed, vspeed) velocity kept in step,
// friction and gravity, path following and the per-frame motion step.
#pragma once

class CInstance;

void Instance_SetHSpeed(CInstance* instance, float value);
void Instance_SetVSpeed(CInstance* instance, float value);
void Instance_SetSpeed(CInstance* instance, float value);
void Instance_SetDirection(CInstance* instance, float value);
void Instance_UpdateSpeedFromComponents(CInstance* instance);
void Instance_UpdateComponentsFromSpeed(CInstance* instance);
void Instance_ApplyFrictionGravity(CInstance* instance);
// Starts (or, with a negative path, stops) the instance following a path; relative paths start at the
// instance, absolute ones move the instance onto the path.
void Instance_StartPath(CInstance* instance, int path, float speed, float scale, float orientation,
                        bool relative, int endAction);
// One step along the instance's path; true when the path reached an end while its speed was not 0.
// Without path state or an existing path it does nothing.
bool Instance_AdvancePath(CInstance* instance);

// The motion step of a room without a physics world: friction and gravity, path, then position.
void HandleMotion();
void Motion_InstallHooks();
