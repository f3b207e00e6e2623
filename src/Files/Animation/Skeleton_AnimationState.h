// Tracks of animations playing on a pose: each track holds one entry with its animation, loop flag,
// track time and time scale. Changing a track's animation replaces the entry at once (no blending
// between animations).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>
#include "Files/Animation/Skeleton_Data.h"

class SkeletonPose;

struct SkeletonTrackEntry {
    const SkeletonAnimation* animation = nullptr; // null: the empty animation
    bool loop = false;
    float trackTime = 0;
    float timeScale = 1;
    // The animation time the entry shows: the track time wrapped by the duration when looping,
    // else held at the end.
    float AnimationTime() const;
};

class SkeletonAnimationState {
  public:
    SkeletonTrackEntry* SetAnimation(int32_t track, const SkeletonAnimation* animation, bool loop);
    void SetEmptyAnimation(int32_t track);
    void ClearTrack(int32_t track);
    SkeletonTrackEntry* GetCurrent(int32_t track) const;
    int32_t TrackCount() const { return (int32_t)m_tracks.size(); }
    void Update(float seconds);
    // Sets the bones to the setup pose, then applies every track in order.
    void Apply(SkeletonPose* pose) const;
    void CopyFrom(const SkeletonAnimationState& other);

  private:
    std::vector<std::unique_ptr<SkeletonTrackEntry>> m_tracks;
};

// Applies one animation at a time to the bones (values relative to the setup pose).
void SkeletonAnimation_Apply(const SkeletonAnimation& animation, float time, SkeletonPose* pose);
