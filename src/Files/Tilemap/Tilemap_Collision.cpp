#include "Files/Tilemap/Tilemap_Collision.h"

// No layer element is a tilemap while the room layers do not exist.
static bool FindTilemap(int32_t) {
    return false;
}

bool Tilemap_PointPlace(int32_t elementId, float, float, bool) {
    return FindTilemap(elementId);
}
bool Tilemap_CollisionRect(int32_t elementId, float, float, float, float, bool) {
    return FindTilemap(elementId);
}
bool Tilemap_CollisionEllipse(int32_t elementId, float, float, float, float, bool) {
    return FindTilemap(elementId);
}
bool Tilemap_CollisionLine(int32_t elementId, float, float, float, float, bool) {
    return FindTilemap(elementId);
}
bool Tilemap_InstancePlace(int32_t elementId, CInstance*, float, float, bool) {
    return FindTilemap(elementId);
}
