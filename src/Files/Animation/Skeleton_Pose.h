// One pose of skeleton data (a skeleton): each bone's local values and world transform, each
// slot's colours, attachment and vertex deform, the draw order, the constraints' live mixes, the
// skin shown and the skeleton's position, scale and colour.
//
// World space is y-up as the data is drawn, or y-down (screen) while Skeleton_SetYDown(true): the
// y scale of the skeleton is then negated when world transforms are made. The root bone's parent
// is the skeleton itself: a transform of scale (scaleX, scaleY) at (x, y).
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "Files/Animation/Skeleton_Data.h"

class SkeletonPose;

void Skeleton_SetYDown(bool yDown);
bool Skeleton_IsYDown();

struct SkeletonBone {
    const SkeletonBoneData* data = nullptr;
    SkeletonPose* skeleton = nullptr;
    SkeletonBone* parent = nullptr;
    std::vector<SkeletonBone*> children;
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0; // local
    // The local values the world transform was made from (constraints change these).
    float ax = 0, ay = 0, arotation = 0, ascaleX = 1, ascaleY = 1, ashearX = 0, ashearY = 0;
    float a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0; // world transform
    bool sorted = false, active = true;

    void SetToSetupPose();
    // The world transform from the local values.
    void UpdateWorldTransform();
    void UpdateWorldTransformWith(float x, float y, float rotation, float scaleX, float scaleY, float shearX,
                                  float shearY);
    // The local values that give the current world transform (after a constraint moved it).
    void UpdateAppliedTransform();
    // The parent's world transform (the skeleton's for the root).
    void ParentTransform(float* pa, float* pb, float* pc, float* pd, float* px, float* py) const;
    void WorldToLocal(float worldX, float worldY, float* localX, float* localY) const;
    void LocalToWorld(float localX, float localY, float* worldX, float* worldY) const;
    float WorldRotationX() const; // degrees
    float WorldRotationY() const;
    float WorldScaleX() const;
    float WorldScaleY() const;
};

struct SkeletonSlot {
    const SkeletonSlotData* data = nullptr;
    SkeletonBone* bone = nullptr;
    SkeletonColour colour;
    bool hasDark = false;
    SkeletonColour dark{0, 0, 0, 1};
    SkeletonAttachment* attachment = nullptr; // held by a skin or by the pose's owner
    int64_t attachmentState = 0;              // bookkeeping of the animation state
    std::vector<float> deform;                // vertex positions or offsets keyed by deform timelines

    // Shows an attachment; the deform goes unless the new one shares its deform keys.
    void SetAttachment(SkeletonAttachment* a);
    void SetToSetupPose();
};

struct SkeletonIkConstraint {
    const SkeletonIkConstraintData* data = nullptr;
    std::vector<SkeletonBone*> bones;
    SkeletonBone* target = nullptr;
    int32_t bendDirection = 1;
    bool compress = false, stretch = false, active = true;
    float mix = 1, softness = 0;

    void SetToSetupPose();
    void Update();
};

struct SkeletonTransformConstraint {
    const SkeletonTransformConstraintData* data = nullptr;
    std::vector<SkeletonBone*> bones;
    SkeletonBone* target = nullptr;
    float mixRotate = 1, mixX = 1, mixY = 1, mixScaleX = 1, mixScaleY = 1, mixShearY = 1;
    bool active = true;

    void SetToSetupPose();
    void Update();
};

// One bone aimed at a target (world position), and two bones bent to reach it.
void SkeletonIk_Apply1(SkeletonBone* bone, float targetX, float targetY, bool compress, bool stretch,
                       bool uniform, float alpha);
void SkeletonIk_Apply2(SkeletonBone* parent, SkeletonBone* child, float targetX, float targetY,
                       int32_t bendDirection, bool stretch, bool uniform, float softness, float alpha);

class SkeletonPose {
  public:
    explicit SkeletonPose(const SkeletonData* data);
    SkeletonPose(const SkeletonPose&) = delete;
    SkeletonPose& operator=(const SkeletonPose&) = delete;

    const SkeletonData* data;
    std::vector<SkeletonBone> bones;
    std::vector<SkeletonSlot> slots;
    std::vector<SkeletonSlot*> drawOrder;
    std::vector<SkeletonIkConstraint> ikConstraints;
    std::vector<SkeletonTransformConstraint> transformConstraints;
    const SkeletonSkin* skin = nullptr;
    SkeletonColour colour;
    float x = 0, y = 0, scaleX = 1, scaleY = 1;

    // The order bones and constraints are updated in (after the skin changes).
    void UpdateCache();
    void UpdateWorldTransform();
    void SetToSetupPose();
    void SetBonesToSetupPose();
    // Draw order, colours and setup attachments (skin first, then the default skin).
    void SetSlotsToSetupPose();

    SkeletonBone* FindBone(const std::string& name);
    SkeletonSlot* FindSlot(const std::string& name);
    int32_t FindSlotIndex(const std::string& name) const;
    SkeletonIkConstraint* FindIkConstraint(const std::string& name);
    SkeletonTransformConstraint* FindTransformConstraint(const std::string& name);

    // Shows a skin: slots showing the old skin's attachments take the new skin's of the same
    // names; with no old skin, slots take the new skin's setup attachments. Null shows none.
    void SetSkin(const SkeletonSkin* newSkin);
    // False (nothing changed) for an unknown name.
    bool SetSkinByName(const std::string& name);
    // The named attachment for a slot: the skin's, else the default skin's.
    SkeletonAttachment* GetAttachment(int32_t slot, const std::string& name) const;
    // False for an unknown slot or attachment; an empty name clears the slot.
    bool SetAttachment(const std::string& slot, const std::string& name);

  private:
    struct CacheItem {
        int32_t kind; // 0 bone, 1 IK, 2 transform
        void* item;
    };
    void SortBone(SkeletonBone* bone);
    void SortReset(std::vector<SkeletonBone*>& bones);
    std::vector<CacheItem> m_cache;
};
