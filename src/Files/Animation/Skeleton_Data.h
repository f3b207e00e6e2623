// Skeleton data read from skeleton JSON: bones with their setup pose, slots, skins with their
// attachments, and animations made of bone timelines. Shared read-only by every pose made from it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SkeletonBoneData {
    std::string name;
    int32_t parent = -1; // index of the parent bone; -1 for a root
    float length = 0;
    float x = 0, y = 0, rotation = 0;
    float scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
};

struct SkeletonSlotData {
    std::string name;
    int32_t bone = 0;
    std::string attachment; // setup attachment name; empty for none
};

enum class SkeletonAttachmentType : int32_t {
    Region = 0,
    BoundingBox = 1,
    Mesh = 2,
    Clipping = 6,
    Other = 99
};

struct SkeletonAttachment {
    std::string name;
    SkeletonAttachmentType type = SkeletonAttachmentType::Region;
    int32_t vertexCount = 0;
    // Unweighted: x, y per vertex in the slot bone's space. Weighted (bones not empty): per vertex
    // a bone count n, then n x (bone index, x, y, weight) spread over `bones` and `vertices`.
    std::vector<int32_t> bones;
    std::vector<float> vertices;
};

struct SkeletonSkinEntry {
    int32_t slot;
    SkeletonAttachment attachment;
};

struct SkeletonSkin {
    std::string name;
    std::vector<SkeletonSkinEntry> entries;
    const SkeletonAttachment* Find(int32_t slot, const std::string& name) const;
};

enum class SkeletonTimelineKind : int32_t { Rotate, Translate, Scale, Shear };

struct SkeletonKey {
    float time;
    float value[2];
    bool stepped; // hold this key's value until the next key
};

struct SkeletonBoneTimeline {
    int32_t bone;
    SkeletonTimelineKind kind;
    std::vector<SkeletonKey> keys; // by time
};

struct SkeletonAnimation {
    std::string name;
    float duration = 0; // seconds: the time of the last key
    std::vector<SkeletonBoneTimeline> timelines;
};

struct SkeletonData {
    std::vector<SkeletonBoneData> bones;
    std::vector<SkeletonSlotData> slots;
    std::vector<SkeletonSkin> skins;
    int32_t defaultSkin = -1; // the skin named "default", when there is one
    std::vector<SkeletonAnimation> animations;

    int32_t FindBone(const std::string& name) const;
    int32_t FindSlot(const std::string& name) const;
    const SkeletonSkin* FindSkin(const std::string& name) const;
    const SkeletonAnimation* FindAnimation(const std::string& name) const;
};

// Reads skeleton JSON (the text need not end in a NUL: reading stops at the end of the value).
// Null on failure, with the reason in *error.
SkeletonData* SkeletonData_ReadJson(const char* text, size_t length, std::string* error);
