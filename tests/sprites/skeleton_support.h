// A small skeleton for the skeleton tests: a root bone and an "arm" bone 10 pixels right of it
// carrying a 10 x 10 square bounding box; the animation "turn" rotates the arm from 0 to 90 degrees
// over the first half second and holds it to 1 second; "slide" holds the arm in place for half a
// second (stepped), then moves it 10 to 20 pixels right, while its x scale grows from 1 to 2.
#pragma once
#include <cstring>
#include <string>
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Sprite/Sprite_Mask.h"

namespace skeleton_test {

inline const char* ArmJson() {
    return R"({
  "skeleton": {"spine": "4.0.64"},
  "bones": [{"name": "root"}, {"name": "arm", "parent": "root", "x": 10}],
  "slots": [{"name": "hit", "bone": "arm", "attachment": "box"}],
  "skins": [{"name": "default", "attachments": {"hit": {
    "box": {"type": "boundingbox", "vertexCount": 4, "vertices": [0, -5, 10, -5, 10, 5, 0, 5]}}}}],
  "animations": {"turn": {"bones": {"arm": {"rotate": [
    {"time": 0, "value": 0}, {"time": 0.5, "value": 90}, {"time": 1, "value": 90}]}}},
    "slide": {"bones": {"arm": {
      "translate": [{"time": 0, "curve": "stepped"}, {"time": 0.5, "x": 10}, {"time": 1, "x": 20}],
      "scale": [{"time": 0}, {"time": 1, "x": 2}]}}}}
})";
}

// A skeleton sprite (kind 2, collision kind 3, 30 frames a second) made from `json`.
inline CSprite* SkeletonSpriteFrom(const char* json) {
    auto* s = new CSprite();
    s->kind = SPRITE_KIND_SKELETON;
    s->collisionKind = SPRITE_COLLISION_SKELETON;
    s->frameCount = SPRITE_SKELETON_FRAMES;
    s->width = s->height = 32;
    s->speed = 30;
    s->speedType = 0;
    auto* k = new CSkeletonSprite();
    k->LoadFromJson(json, std::strlen(json));
    s->SetSkeleton(k);
    return s;
}

} // namespace skeleton_test
