// Collision tests against a tilemap layer element (named by its element id). The room layers that
// hold tilemaps are not built yet: until they are, no element id names a tilemap and every test
// answers false.
#pragma once
#include <cstdint>

class CInstance;

bool Tilemap_PointPlace(int32_t elementId, float x, float y, bool precise);
bool Tilemap_CollisionRect(int32_t elementId, float x1, float y1, float x2, float y2, bool precise);
bool Tilemap_CollisionEllipse(int32_t elementId, float x1, float y1, float x2, float y2, bool precise);
bool Tilemap_CollisionLine(int32_t elementId, float x1, float y1, float x2, float y2, bool precise);
bool Tilemap_InstancePlace(int32_t elementId, CInstance* instance, float x, float y, bool precise);
