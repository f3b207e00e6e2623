// Skeleton data: bones with their setup pose, slots, skins with their attachments, constraints,
// events and animations, as read from skeleton JSON. Shared read-only by every pose made from it
// (skins made at run time are the one exception: see SkeletonSkin).
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include "Files/Animation/Skeleton_Attachment.h"

class SkeletonAnimation;

// How a bone takes its parent's transform.
enum class SkeletonTransformMode : uint8_t {
    Normal,
    OnlyTranslation,
    NoRotationOrReflection,
    NoScale,
    NoScaleOrReflection,
};

// Slot blend modes (their codes are what the renderer switches on).
enum SkeletonBlendMode : int32_t {
    SKELETON_BLEND_NORMAL = 0,
    SKELETON_BLEND_ADDITIVE = 1,
    SKELETON_BLEND_MULTIPLY = 2,
    SKELETON_BLEND_SCREEN = 3,
};

struct SkeletonBoneData {
    int32_t index = 0;
    std::string name;
    int32_t parent = -1; // index of the parent bone; -1 for a root. Parents come first.
    float length = 0;
    float x = 0, y = 0, rotation = 0;
    float scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
    SkeletonTransformMode transformMode = SkeletonTransformMode::Normal;
    bool skinRequired = false; // the bone is active only while the skin shown holds it
};

struct SkeletonSlotData {
    int32_t index = 0;
    std::string name;
    int32_t bone = 0;
    SkeletonColour colour;
    bool hasDark = false;
    SkeletonColour dark{0, 0, 0, 1};
    std::string attachment; // setup attachment name; empty for none
    int32_t blendMode = SKELETON_BLEND_NORMAL;
};

struct SkeletonEventData {
    std::string name;
    int32_t intValue = 0;
    float floatValue = 0;
    std::string stringValue;
    std::string audioPath;
    float volume = 1, balance = 0;
};

struct SkeletonIkConstraintData {
    std::string name;
    int32_t order = 0;
    bool skinRequired = false;
    std::vector<int32_t> bones; // one or two: parent then child
    int32_t target = 0;
    int32_t bendDirection = 1;
    bool compress = false, stretch = false, uniform = false;
    float mix = 1, softness = 0;
};

struct SkeletonTransformConstraintData {
    std::string name;
    int32_t order = 0;
    bool skinRequired = false;
    std::vector<int32_t> bones;
    int32_t target = 0;
    float mixRotate = 1, mixX = 1, mixY = 1, mixScaleX = 1, mixScaleY = 1, mixShearY = 1;
    float offsetRotation = 0, offsetX = 0, offsetY = 0, offsetScaleX = 0, offsetScaleY = 0, offsetShearY = 0;
    bool relative = false, local = false;
};

// A skin: attachments by (slot index, name), plus the skin-required bones and constraints it
// switches on. Entries hold a count on their attachments.
class SkeletonSkin {
  public:
    struct Entry {
        int32_t slot;
        std::string name;
        SkeletonAttachment* attachment;
    };

    explicit SkeletonSkin(const std::string& n) : name(n) {}
    ~SkeletonSkin();
    SkeletonSkin(const SkeletonSkin&) = delete;
    SkeletonSkin& operator=(const SkeletonSkin&) = delete;

    std::string name;
    std::vector<int32_t> bones;
    std::vector<int32_t> ikConstraints;
    std::vector<int32_t> transformConstraints;

    // Holds the attachment under (slot, name), releasing what it replaces.
    void SetAttachment(int32_t slot, const std::string& name, SkeletonAttachment* attachment);
    SkeletonAttachment* GetAttachment(int32_t slot, const std::string& name) const;
    void RemoveAttachment(int32_t slot, const std::string& name);
    // Every bone, constraint and attachment of the other skin (attachments shared).
    void AddSkin(const SkeletonSkin& other);
    // Entries in the order they were added.
    const std::vector<Entry>& Entries() const { return m_entries; }

  private:
    std::vector<Entry> m_entries;
    std::map<std::pair<int32_t, std::string>, size_t> m_index;
};

class SkeletonData {
  public:
    SkeletonData();
    ~SkeletonData();
    SkeletonData(const SkeletonData&) = delete;
    SkeletonData& operator=(const SkeletonData&) = delete;

    std::string version, hash;
    float x = 0, y = 0, width = 0, height = 0;
    std::vector<SkeletonBoneData> bones;
    std::vector<SkeletonSlotData> slots;
    std::vector<std::unique_ptr<SkeletonSkin>> skins;
    SkeletonSkin* defaultSkin = nullptr; // the skin named "default", when there is one
    std::vector<SkeletonEventData> events;
    std::vector<std::unique_ptr<SkeletonAnimation>> animations;
    std::vector<SkeletonIkConstraintData> ikConstraints;
    std::vector<SkeletonTransformConstraintData> transformConstraints;
    int32_t pathConstraintCount = 0; // read and skipped (they move no bones here)

    int32_t FindBone(const std::string& name) const;
    int32_t FindSlot(const std::string& name) const;
    SkeletonSkin* FindSkin(const std::string& name) const;
    const SkeletonAnimation* FindAnimation(const std::string& name) const;
    const SkeletonEventData* FindEvent(const std::string& name) const;
    int32_t FindIkConstraint(const std::string& name) const;
    int32_t FindTransformConstraint(const std::string& name) const;
};
