// Instance geometry and collision: bounding boxes from masks and sprites, oriented boxes, the shape
// tests, the room's collision tree with its stale-box and collision-check lists, and the per-frame
// collision-event pass.
#pragma once
#include <cstdint>
#include "Files/Object/Object_Tree.h"

class CInstance;
class CSprite;

// Integer collision mode (options flag): whole-pixel boxes whose right and bottom edges name the last
// pixel covered. Float mode otherwise.
extern bool g_CollisionIntegerMode;

struct OrientedBox {
    float x[4], y[4]; // top-left, top-right, bottom-right, bottom-left of the unrotated box

    bool Overlaps(const OrientedBox& other) const;
    bool OverlapsEllipse(float cx, float cy, float rx, float ry) const;
    bool OverlapsSegment(float x1, float y1, float x2, float y2) const;
    bool ContainsPoint(float px, float py) const;
};

// The mask sprite when mask_index names one, else the sprite; null when neither exists or it has no
// frames.
CSprite* Instance_CollisionSprite(CInstance* instance);

void Instance_ComputeBoundingBox(CInstance* instance, bool updateTree);
void Instance_PrepareCollision(CInstance* instance, bool updateTree);
void Instance_BuildOrientedBox(CInstance* instance, OrientedBox* out);

// The sprite table as a walk over many instances reads it: fetched once, and again after any
// instance whose preparation may run code (a skeleton's events) and so change the table.
struct CollisionWalk {
    void* const* slots;
    int32_t count; // negative: fetch before the next use
    CollisionWalk() { Refresh(); }
    void Refresh();
};

// The shape tests; a list walk passes its view of the sprite table.
bool Instance_CollidesWithPoint(CInstance* instance, float px, float py, bool precise,
                                CollisionWalk* walk = nullptr);
bool Instance_CollidesWithRectangle(CInstance* instance, float x1, float y1, float x2, float y2, bool precise,
                                    CollisionWalk* walk = nullptr);
bool Instance_CollidesWithLine(CInstance* instance, float x1, float y1, float x2, float y2, bool precise,
                               CollisionWalk* walk = nullptr);
bool Instance_CollidesWithEllipse(CInstance* instance, float x1, float y1, float x2, float y2, bool precise);
// An ellipse whose box rounds to no width or no height is tested as its box; a list walk decides this
// once and then calls the rectangle test or the round one for each instance.
bool Collision_EllipseIsFlat(float x1, float y1, float x2, float y2);
bool Instance_CollidesWithRoundEllipse(CInstance* instance, float x1, float y1, float x2, float y2,
                                       bool precise, CollisionWalk* walk = nullptr);
bool Instance_CollidesWithInstance(CInstance* instance, CInstance* other, bool refreshBoxes);

// The collision tree of the current room.
extern RTree<CInstance*>* g_CollisionTree;
extern uint32_t g_TreeSkipMask;
extern bool g_AllInTree;
// Non-zero while a tree search runs: boxes recomputed meanwhile do not move their entries (the walk
// would lose its place); they go on the stale-box list and move at the next flush.
extern int32_t g_CollisionTreeBusy;
struct CollisionTreeBusyScope {
    CollisionTreeBusyScope() { ++g_CollisionTreeBusy; }
    ~CollisionTreeBusyScope() { --g_CollisionTreeBusy; }
};
RTree<CInstance*>* CollisionTree_Get(); // made on first need
void CollisionTree_Reset();
void CollisionTree_AddInstance(CInstance* instance);
void CollisionTree_RemoveInstance(CInstance* instance);
void CollisionTree_FlushStale();
void CollisionTree_Rebuild(bool resetObjectMarks);
// The instance's box as the tree keeps it: its lesser and its greater corner.
void Instance_TreeBox(const CInstance* instance, float mn[2], float mx[2]);
// Inserts an instance (box made current) and sets in_collision_tree.
void CollisionTree_InsertInstance(CInstance* instance);
void Instance_UpdateTreeEntry(CInstance* instance, const float oldBox[4]);
void Instance_UpdateCollisionEntry(CInstance* instance);
void Instance_AddToCheckList(CInstance* instance);
bool Instance_OnCheckList(const CInstance* instance);

// Collision events.
void CreateColPairs();
void HandleCollisionEvents();
extern int32_t g_CollisionPass;

// Installs the tree's instance hooks and the collision-event phase into the frame body.
void Collision_InstallHooks();
