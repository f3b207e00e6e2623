// Motion and movement builtins: motion vectors, stepping into and out of contact, bouncing, grid
// snapping, wrapping, random placement and move_and_collide.
#pragma once

class CInstance;

// Whether self is an instance (not a struct or the global object); raises "current self is not an
// instance" when not. Builtins that move self start with it.
bool RequireInstanceSelf(CInstance* self);

void Instance_AddMotion(CInstance* instance, float dir, float speed);
// `all`: every live instance blocks; otherwise only solid ones.
void Instance_MoveContact(CInstance* self, float dir, float maxdist, bool all);
void Instance_MoveOutside(CInstance* self, float dir, float maxdist, bool all);
void Instance_Bounce(CInstance* self, bool advanced, bool all);

void RegisterMotionFunctions();
