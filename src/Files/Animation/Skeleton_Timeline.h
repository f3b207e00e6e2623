// Animations: timelines of keyed values over time. Between two keys a value follows a straight
// line, holds the first key's value (stepped), or follows a cubic Bezier curve whose two inner
// control points are given in (time, value) space. A timeline is applied to a pose with a weight
// (alpha) and a blend: from the setup pose (SETUP), from the current pose when it is the first
// layer (FIRST), from the current pose (REPLACE), or added to it (ADD).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "Files/Animation/Skeleton_Data.h"

class SkeletonPose;

enum SkeletonMixBlend : int32_t {
    SKELETON_MIX_SETUP = 0,
    SKELETON_MIX_FIRST = 1,
    SKELETON_MIX_REPLACE = 2,
    SKELETON_MIX_ADD = 3,
};

// Mixing in (towards this animation) or out (away from it).
enum SkeletonMixDirection : int32_t { SKELETON_MIX_IN = 0, SKELETON_MIX_OUT = 1 };

struct SkeletonEvent {
    const SkeletonEventData* data = nullptr;
    float time = 0;
    int32_t intValue = 0;
    float floatValue = 0;
    std::string stringValue;
    bool hasString = false; // the key gave its own string
    float volume = 1, balance = 0;
};

enum class SkeletonTimelineKind : uint8_t {
    Rotate,
    Translate,
    TranslateX,
    TranslateY,
    Scale,
    ScaleX,
    ScaleY,
    Shear,
    ShearX,
    ShearY,
    Attachment,
    Rgba,
    Rgb,
    Alpha,
    Rgba2,
    Rgb2,
    Deform,
    DrawOrder,
    Event,
    IkConstraint,
    TransformConstraint,
};

// Curve types between a key and the next.
enum SkeletonCurveType : uint8_t {
    SKELETON_CURVE_LINEAR = 0,
    SKELETON_CURVE_STEPPED = 1,
    SKELETON_CURVE_BEZIER = 2
};

class SkeletonTimeline {
  public:
    SkeletonTimeline(SkeletonTimelineKind k, int32_t frameCount) : kind(k), times((size_t)frameCount, 0.0f) {}
    virtual ~SkeletonTimeline() = default;
    SkeletonTimeline(const SkeletonTimeline&) = delete;
    SkeletonTimeline& operator=(const SkeletonTimeline&) = delete;

    // Applies the value at `time`. Event timelines add the events keyed in (lastTime, time] to
    // `events` (when given).
    virtual void Apply(SkeletonPose* pose, float lastTime, float time,
                       std::vector<const SkeletonEvent*>* events, float alpha, SkeletonMixBlend blend,
                       SkeletonMixDirection direction) const = 0;

    SkeletonTimelineKind kind;
    std::vector<float> times; // one per key, ascending
    // What the timeline changes: one id per property (kind and index), so that mixing can tell
    // which animations key the same property.
    std::vector<uint64_t> propertyIds;

    int32_t FrameCount() const { return (int32_t)times.size(); }
    float Duration() const { return times.empty() ? 0 : times.back(); }
    // The last key at or before `time` (the caller knows time >= times[0]).
    int32_t Search(float time) const;
};

// Keys of `valueCount` numbers with a curve from each key to the next.
class SkeletonCurveTimeline : public SkeletonTimeline {
  public:
    SkeletonCurveTimeline(SkeletonTimelineKind k, int32_t frameCount, int32_t valueCount);

    int32_t valueCount;
    std::vector<float> values;   // frameCount x valueCount
    std::vector<uint8_t> curves; // per key: SkeletonCurveType
    std::vector<float> beziers;  // per key and value: cx1, cy1, cx2, cy2

    float& ValueAt(int32_t frame, int32_t v) { return values[(size_t)frame * valueCount + v]; }
    void SetBezier(int32_t frame, int32_t v, float cx1, float cy1, float cx2, float cy2);
    // Value v at `time` inside the curve that starts at key `frame`.
    float CurveValue(int32_t frame, int32_t v, float time) const;
    // Value v at `time` (time >= the first key).
    float ValueAtTime(int32_t v, float time) const;
};

class SkeletonBoneTimeline : public SkeletonCurveTimeline {
  public:
    SkeletonBoneTimeline(SkeletonTimelineKind k, int32_t frameCount, int32_t bone);
    void Apply(SkeletonPose* pose, float lastTime, float time, std::vector<const SkeletonEvent*>* events,
               float alpha, SkeletonMixBlend blend, SkeletonMixDirection direction) const override;
    int32_t bone;
};

// Slot colours: Rgba (4 values), Rgb (3), Alpha (1), Rgba2 (light r, g, b, a, dark r, g, b) and
// Rgb2 (light r, g, b, dark r, g, b).
class SkeletonColourTimeline : public SkeletonCurveTimeline {
  public:
    SkeletonColourTimeline(SkeletonTimelineKind k, int32_t frameCount, int32_t slot);
    void Apply(SkeletonPose* pose, float lastTime, float time, std::vector<const SkeletonEvent*>* events,
               float alpha, SkeletonMixBlend blend, SkeletonMixDirection direction) const override;
    int32_t slot;
};

// IK mixes: mix, softness, bend direction, compress (0/1), stretch (0/1) per key; the curves
// shape mix and softness.
class SkeletonIkTimeline : public SkeletonCurveTimeline {
  public:
    SkeletonIkTimeline(int32_t frameCount, int32_t constraint);
    void Apply(SkeletonPose* pose, float lastTime, float time, std::vector<const SkeletonEvent*>* events,
               float alpha, SkeletonMixBlend blend, SkeletonMixDirection direction) const override;
    int32_t constraint;
};

// Transform constraint mixes: rotate, x, y, scale x, scale y, shear y.
class SkeletonTransformTimeline : public SkeletonCurveTimeline {
  public:
    SkeletonTransformTimeline(int32_t frameCount, int32_t constraint);
    void Apply(SkeletonPose* pose, float lastTime, float time, std::vector<const SkeletonEvent*>* events,
               float alpha, SkeletonMixBlend blend, SkeletonMixDirection direction) const override;
    int32_t constraint;
};

// Vertex positions of one attachment of one slot per key (absolute for unweighted vertices,
// offsets for weighted ones); the curve (value 0 to 1) shapes the move between keys.
class SkeletonDeformTimeline : public SkeletonCurveTimeline {
  public:
    SkeletonDeformTimeline(int32_t frameCount, int32_t slot, SkeletonVertexAttachment* attachment);
    void Apply(SkeletonPose* pose, float lastTime, float time, std::vector<const SkeletonEvent*>* events,
               float alpha, SkeletonMixBlend blend, SkeletonMixDirection direction) const override;
    int32_t slot;
    SkeletonVertexAttachment* attachment; // held by a skin of the same data
    std::vector<std::vector<float>> frameVertices;
};

class SkeletonAttachmentTimeline : public SkeletonTimeline {
  public:
    SkeletonAttachmentTimeline(int32_t frameCount, int32_t slot);
    void Apply(SkeletonPose* pose, float lastTime, float time, std::vector<const SkeletonEvent*>* events,
               float alpha, SkeletonMixBlend blend, SkeletonMixDirection direction) const override;
    // Shows the named attachment of the timeline's slot (none for an empty name).
    void SetAttachment(SkeletonPose* pose, const std::string& name) const;
    int32_t slot;
    std::vector<std::string> names; // empty: no attachment
};

class SkeletonDrawOrderTimeline : public SkeletonTimeline {
  public:
    explicit SkeletonDrawOrderTimeline(int32_t frameCount);
    void Apply(SkeletonPose* pose, float lastTime, float time, std::vector<const SkeletonEvent*>* events,
               float alpha, SkeletonMixBlend blend, SkeletonMixDirection direction) const override;
    std::vector<std::vector<int32_t>> orders; // slot indices in drawing order; empty: setup order
};

class SkeletonEventTimeline : public SkeletonTimeline {
  public:
    explicit SkeletonEventTimeline(int32_t frameCount);
    void Apply(SkeletonPose* pose, float lastTime, float time, std::vector<const SkeletonEvent*>* events,
               float alpha, SkeletonMixBlend blend, SkeletonMixDirection direction) const override;
    std::vector<SkeletonEvent> events; // one per key
};

class SkeletonAnimation {
  public:
    std::string name;
    float duration = 0; // seconds
    std::vector<std::unique_ptr<SkeletonTimeline>> timelines;
    std::vector<uint64_t> propertyIds; // of every timeline, sorted

    // Gathers the timelines' property ids (after the timelines are in place).
    void IndexProperties();
    bool HasProperty(uint64_t id) const;
    bool HasTimeline(const std::vector<uint64_t>& ids) const;
    // Applies every timeline; with loop the times wrap by the duration.
    void Apply(SkeletonPose* pose, float lastTime, float time, bool loop,
               std::vector<const SkeletonEvent*>* events, float alpha, SkeletonMixBlend blend,
               SkeletonMixDirection direction) const;
};

// The animation that keys nothing (an empty track entry's).
const SkeletonAnimation* SkeletonAnimation_Empty();
// Deform timelines of an attachment get ids from this counter.
int32_t SkeletonAttachment_NextId();
