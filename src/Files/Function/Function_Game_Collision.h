// Collision and position queries: which instances occupy a point, rectangle, ellipse, segment or the
// calling instance's mask placed elsewhere, with single-result and list forms, and distances.
#pragma once
#include <cstdint>
#include <vector>

class CInstance;

enum CollisionQueryPlan : int32_t { PLAN_NOTHING = -1, PLAN_TREE = 1, PLAN_LISTS = 2 };
int32_t CollisionQuery_Prepare(int32_t target);

// The query operations. With `list` every hit is appended and the result is null; without, the
// first hit is the result.
CInstance* Collision_Point(CInstance* self, float x, float y, int32_t target, bool precise, bool notme,
                           std::vector<CInstance*>* list);
CInstance* Collision_Rectangle(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                               bool precise, bool notme, std::vector<CInstance*>* list);
CInstance* Collision_Ellipse(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                             bool precise, bool notme, std::vector<CInstance*>* list);
CInstance* Collision_Line(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                          bool precise, bool notme, std::vector<CInstance*>* list);
CInstance* Instance_InstancePlace(CInstance* self, float x, float y, int32_t target,
                                  std::vector<CInstance*>* list);
bool Instance_PlaceEmpty(CInstance* self, float x, float y, int32_t target);
bool Instance_PlaceFree(CInstance* self, float x, float y);
// A rollback session keeps managed instances out of the collision tree; each rebuilds the tree with
// the object marks reset.
void CollisionTree_ExcludeManaged();
void CollisionTree_IncludeManaged();
bool Instance_PlaceMeeting(CInstance* self, int32_t target, float x, float y);
float Instance_BoxDistance(CInstance* a, CInstance* b);
// The segment from its left end (sx, sy) to its right end (ex >= sx, ey), given by its ends so that
// both stay exact however far apart they lie: whether it may reach the box (the box's right and
// bottom edges widened by 1).
bool CollisionTree_SegmentOverlapsBox(float sx, float sy, float ex, float ey, float minx, float miny,
                                      float maxx, float maxy);

// Whether self is an instance (not a struct or the global object).
bool IsInstanceSelf(const CInstance* self);

void RegisterCollisionFunctions();
