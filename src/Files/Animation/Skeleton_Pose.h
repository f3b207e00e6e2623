// One pose of skeleton data: each bone's local values and world transform, each slot's attachment,
// the skin shown and the skeleton's position and scale. Screen space is y-down: the data's y-up
// space is flipped when world transforms are made.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "Files/Animation/Skeleton_Data.h"

struct SkeletonBone {
    const SkeletonBoneData* data;
    int32_t parent;
    float x, y, rotation, scaleX, scaleY, shearX, shearY;     // local values
    float a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0; // world transform
};

struct SkeletonSlot {
    const SkeletonSlotData* data;
    const SkeletonAttachment* attachment = nullptr;
};

class SkeletonPose {
  public:
    explicit SkeletonPose(const SkeletonData* data);

    const SkeletonData* data;
    std::vector<SkeletonBone> bones;
    std::vector<SkeletonSlot> slots;
    const SkeletonSkin* skin = nullptr;
    float x = 0, y = 0, scaleX = 1, scaleY = 1;

    void SetBonesToSetupPose();
    // Each slot shows its setup attachment (looked up in the skin, then the default skin).
    void SetSlotsToSetupPose();
    // Shows the named skin; an unknown name leaves none. The slots are not changed.
    void SetSkinByName(const std::string& name);
    const SkeletonAttachment* GetAttachment(int32_t slot, const std::string& name) const;
    void UpdateWorldTransform();
    // World positions of a bounding-box attachment's vertices shown in `slot` (x, y pairs).
    void ComputeWorldVertices(const SkeletonSlot& slot, const SkeletonAttachment& a,
                              std::vector<float>* out) const;
};
