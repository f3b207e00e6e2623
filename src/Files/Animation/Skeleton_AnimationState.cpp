#include "Files/Animation/Skeleton_AnimationState.h"
#include <algorithm>
#include <cmath>
#include "Files/Animation/Skeleton_Pose.h"

float SkeletonTrackEntry::AnimationTime() const {
    if (!animation) return 0;
    float d = animation->duration;
    if (loop) return d > 0 ? std::fmod(trackTime, d) : 0;
    return std::min(trackTime, d);
}

SkeletonTrackEntry* SkeletonAnimationState::SetAnimation(int32_t track, const SkeletonAnimation* animation,
                                                         bool loop) {
    if (track < 0) return nullptr;
    if ((size_t)track >= m_tracks.size()) m_tracks.resize((size_t)track + 1);
    m_tracks[(size_t)track] = std::make_unique<SkeletonTrackEntry>();
    m_tracks[(size_t)track]->animation = animation;
    m_tracks[(size_t)track]->loop = loop;
    return m_tracks[(size_t)track].get();
}

void SkeletonAnimationState::SetEmptyAnimation(int32_t track) {
    SetAnimation(track, nullptr, false);
}

void SkeletonAnimationState::ClearTrack(int32_t track) {
    if (track >= 0 && (size_t)track < m_tracks.size()) m_tracks[(size_t)track].reset();
}

SkeletonTrackEntry* SkeletonAnimationState::GetCurrent(int32_t track) const {
    if (track < 0 || (size_t)track >= m_tracks.size()) return nullptr;
    return m_tracks[(size_t)track].get();
}

void SkeletonAnimationState::Update(float seconds) {
    for (auto& e : m_tracks)
        if (e) e->trackTime += seconds * e->timeScale;
}

void SkeletonAnimationState::Apply(SkeletonPose* pose) const {
    pose->SetBonesToSetupPose();
    for (const auto& e : m_tracks)
        if (e && e->animation) SkeletonAnimation_Apply(*e->animation, e->AnimationTime(), pose);
}

void SkeletonAnimationState::CopyFrom(const SkeletonAnimationState& other) {
    m_tracks.clear();
    for (const auto& e : other.m_tracks)
        m_tracks.push_back(e ? std::make_unique<SkeletonTrackEntry>(*e) : nullptr);
}

namespace {

// The timeline's values at `time`; false before its first key (the setup pose stays).
bool ValueAt(const SkeletonBoneTimeline& tl, float time, float out[2]) {
    const std::vector<SkeletonKey>& k = tl.keys;
    if (k.empty() || time < k[0].time) return false;
    size_t i = 0;
    while (i + 1 < k.size() && k[i + 1].time <= time)
        ++i;
    if (i + 1 == k.size() || k[i].stepped) {
        out[0] = k[i].value[0];
        out[1] = k[i].value[1];
        return true;
    }
    float span = k[i + 1].time - k[i].time;
    float f = span > 0 ? (time - k[i].time) / span : 0;
    for (int j = 0; j < 2; ++j)
        out[j] = k[i].value[j] + (k[i + 1].value[j] - k[i].value[j]) * f;
    return true;
}

} // namespace

void SkeletonAnimation_Apply(const SkeletonAnimation& animation, float time, SkeletonPose* pose) {
    for (const SkeletonBoneTimeline& tl : animation.timelines) {
        float v[2];
        if (tl.bone < 0 || (size_t)tl.bone >= pose->bones.size() || !ValueAt(tl, time, v)) continue;
        SkeletonBone& b = pose->bones[(size_t)tl.bone];
        const SkeletonBoneData& d = *b.data;
        switch (tl.kind) {
        case SkeletonTimelineKind::Rotate:
            b.rotation = d.rotation + v[0];
            break;
        case SkeletonTimelineKind::Translate:
            b.x = d.x + v[0];
            b.y = d.y + v[1];
            break;
        case SkeletonTimelineKind::Scale:
            b.scaleX = d.scaleX * v[0];
            b.scaleY = d.scaleY * v[1];
            break;
        case SkeletonTimelineKind::Shear:
            b.shearX = d.shearX + v[0];
            b.shearY = d.shearY + v[1];
            break;
        }
    }
}
