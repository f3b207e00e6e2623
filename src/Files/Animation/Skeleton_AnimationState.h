// The animation state: tracks of animations applied to a pose in track order, each track playing
// one entry with a queue of entries to follow. A new entry crossfades from the one it replaces
// over the mix duration the state data gives for that pair (0: no fade). Listeners hear when an
// entry starts, is interrupted, ends, completes a loop, is disposed, and of keyed events.
#pragma once
#include <cfloat>
#include <cstdint>
#include <map>
#include <unordered_set>
#include <utility>
#include <vector>
#include "Files/Animation/Skeleton_Timeline.h"

class SkeletonAnimationState;
struct SkeletonTrackEntry;

enum SkeletonEventType : int32_t {
    SKELETON_EVENT_START = 0,
    SKELETON_EVENT_INTERRUPT = 1,
    SKELETON_EVENT_END = 2,
    SKELETON_EVENT_COMPLETE = 3,
    SKELETON_EVENT_DISPOSE = 4,
    SKELETON_EVENT_EVENT = 5, // a keyed event
};

using SkeletonStateListener = void (*)(SkeletonAnimationState* state, int32_t type, SkeletonTrackEntry* entry,
                                       const SkeletonEvent* event);

struct SkeletonTrackEntry {
    const SkeletonAnimation* animation = nullptr;
    SkeletonTrackEntry* previous = nullptr;   // the entry queued before this one
    SkeletonTrackEntry* next = nullptr;       // queued to play after this one
    SkeletonTrackEntry* mixingFrom = nullptr; // fading out while this one fades in
    SkeletonTrackEntry* mixingTo = nullptr;
    SkeletonStateListener listener = nullptr;
    int32_t trackIndex = 0;
    bool loop = false, holdPrevious = false, reverse = false;
    float eventThreshold = 0, attachmentThreshold = 0, drawOrderThreshold = 0;
    float animationStart = 0, animationEnd = 0, animationLast = -1, nextAnimationLast = -1;
    float delay = 0, trackTime = 0, trackLast = -1, nextTrackLast = -1, trackEnd = FLT_MAX;
    float timeScale = 1, alpha = 1, mixTime = 0, mixDuration = 0, interruptAlpha = 1, totalAlpha = 0;
    SkeletonMixBlend mixBlend = SKELETON_MIX_REPLACE;
    std::vector<uint8_t> timelineMode;
    std::vector<SkeletonTrackEntry*> timelineHoldMix;
    std::vector<float> timelinesRotation;

    // The animation time: the track time wrapped by the duration when looping, else held at the end.
    float AnimationTime() const;
    // The track time at which the animation completes (the end of the current loop).
    float TrackComplete() const;
    void ResetRotationDirections() { timelinesRotation.clear(); }
};

class SkeletonAnimationStateData {
  public:
    explicit SkeletonAnimationStateData(const SkeletonData* d) : data(d) {}
    const SkeletonData* data;
    float defaultMix = 0;

    void SetMix(const SkeletonAnimation* from, const SkeletonAnimation* to, float duration);
    // False when either name is unknown.
    bool SetMixByName(const std::string& from, const std::string& to, float duration);
    // The mix duration between two animations; the default when none was set.
    float GetMix(const SkeletonAnimation* from, const SkeletonAnimation* to) const;
    const std::map<std::pair<const SkeletonAnimation*, const SkeletonAnimation*>, float>& Mixes() const {
        return m_mixes;
    }

  private:
    std::map<std::pair<const SkeletonAnimation*, const SkeletonAnimation*>, float> m_mixes;
};

class SkeletonAnimationState {
  public:
    explicit SkeletonAnimationState(const SkeletonAnimationStateData* data);
    ~SkeletonAnimationState();
    SkeletonAnimationState(const SkeletonAnimationState&) = delete;
    SkeletonAnimationState& operator=(const SkeletonAnimationState&) = delete;

    const SkeletonAnimationStateData* data;
    float timeScale = 1;
    SkeletonStateListener listener = nullptr;
    void* owner = nullptr;

    // Plays the animation on a track at once, replacing what plays there (and crossfading from it).
    SkeletonTrackEntry* SetAnimation(int32_t track, const SkeletonAnimation* animation, bool loop);
    // Queues the animation after the last entry of the track, starting `delay` seconds after that
    // one starts (a delay of 0 or less: when it completes, less the mix duration, plus the delay).
    SkeletonTrackEntry* AddAnimation(int32_t track, const SkeletonAnimation* animation, bool loop,
                                     float delay);
    // Fades what plays on the track out to the setup pose over the mix duration.
    SkeletonTrackEntry* SetEmptyAnimation(int32_t track, float mixDuration);
    SkeletonTrackEntry* AddEmptyAnimation(int32_t track, float mixDuration, float delay);
    void SetEmptyAnimations(float mixDuration);
    // Stops the track at once (the pose keeps what was applied last).
    void ClearTrack(int32_t track);
    void ClearTracks();
    SkeletonTrackEntry* GetCurrent(int32_t track) const;
    // Tracks above this are refused (a script's track number sizes the track table).
    static constexpr int32_t kMaxTracks = 1024;
    int32_t TrackCount() const { return (int32_t)m_tracks.size(); }

    // Moves every track on by the seconds.
    void Update(float seconds);
    // Poses the skeleton: every track applied in order. False when nothing was applied.
    bool Apply(SkeletonPose* pose);

  private:
    enum QueueKind : uint8_t { Q_START, Q_INTERRUPT, Q_END, Q_COMPLETE, Q_DISPOSE, Q_EVENT };
    struct Queued {
        QueueKind kind;
        SkeletonTrackEntry* entry;
        const SkeletonEvent* event;
    };

    SkeletonTrackEntry* ExpandToIndex(int32_t track);
    SkeletonTrackEntry* NewEntry(int32_t track, const SkeletonAnimation* animation, bool loop,
                                 SkeletonTrackEntry* last);
    void SetCurrent(int32_t track, SkeletonTrackEntry* entry, bool interrupt);
    void DisposeNext(SkeletonTrackEntry* entry);
    bool UpdateMixingFrom(SkeletonTrackEntry* to, float delta);
    float ApplyMixingFrom(SkeletonTrackEntry* to, SkeletonPose* pose, SkeletonMixBlend blend);
    void ApplyAttachmentTimeline(const SkeletonAttachmentTimeline* t, SkeletonPose* pose, float time,
                                 SkeletonMixBlend blend, bool attachments);
    void ApplyRotateTimeline(const SkeletonBoneTimeline* t, SkeletonPose* pose, float time, float alpha,
                             SkeletonMixBlend blend, std::vector<float>& rotations, size_t i,
                             bool firstFrame);
    void QueueEvents(SkeletonTrackEntry* entry, float animationTime);
    void AnimationsChanged();
    void ComputeHold(SkeletonTrackEntry* entry);
    void Enqueue(QueueKind kind, SkeletonTrackEntry* entry, const SkeletonEvent* event = nullptr);
    void Drain();

    std::vector<SkeletonTrackEntry*> m_tracks;
    std::vector<const SkeletonEvent*> m_events;
    std::vector<Queued> m_queue;
    std::unordered_set<uint64_t> m_propertyIds; // what earlier entries already key
    bool m_draining = false;
    bool m_animationsChanged = false;
    int64_t m_unkeyedState = 0;
};
