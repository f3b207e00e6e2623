// Skeleton sprites and their live poses. A CSkeletonSprite holds the skeleton data shared by every
// instance showing the sprite; a CSkeletonInstance is one pose of it, kept in step with an
// instance's frame counter, with the bounding-box polygons that collision tests read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include "Files/Animation/Skeleton_AnimationState.h"
#include "Files/Animation/Skeleton_Bounds.h"
#include "Files/Animation/Skeleton_Data.h"
#include "Files/Animation/Skeleton_Pose.h"

class CInstance;
class CSprite;

// Skeleton errors met while loading: reported once after start-up.
struct SkeletonLoadErrorInfo {
    int32_t count = 0;
    std::string last;
};
extern SkeletonLoadErrorInfo SkeletonLoadErrors;

// The instance whose own sprite is being drawn, bounded or brought up to date; it receives the
// skeleton's animation events (null otherwise).
extern CInstance* g_SkeletonOwner;

class CSkeletonSprite {
  public:
    CSkeletonSprite() = default;
    ~CSkeletonSprite();
    CSkeletonSprite(const CSkeletonSprite&) = delete;
    CSkeletonSprite& operator=(const CSkeletonSprite&) = delete;

    SkeletonData* data = nullptr; // owned
    bool premultiplied = false;

    bool IsValid() const { return data != nullptr; }
    // Reads skeleton JSON, replacing any data held. A failure logs "Error: %s\n" and is counted in
    // SkeletonLoadErrors.
    bool LoadFromJson(const char* text, size_t length);
};

class CSkeletonInstance {
  public:
    explicit CSkeletonInstance(const CSkeletonSprite* sprite);
    // A copy of another state (instance_copy).
    CSkeletonInstance(const CSkeletonInstance& source);
    CSkeletonInstance& operator=(const CSkeletonInstance&) = delete;
    ~CSkeletonInstance();

    void Init(const SkeletonData* data);
    const SkeletonData* Data() const { return m_data; }
    bool HasSkeleton() const { return m_pose != nullptr; }

    // Poses the skeleton at the frame and transform; true when it re-posed.
    bool Advance(float frame, float x, float y, float xscale, float yscale, float angle, CInstance* instance,
                 CSprite* sprite);
    void UpdateBounds();
    const SkeletonBounds& Bounds() const { return m_bounds; }
    const SkeletonPose* Pose() const { return m_pose.get(); }

    // Animations.
    bool SetAnimation(const char* name, bool loop, CInstance* instance);
    bool SetAnimationExt(const char* name, int32_t track, bool loop, CInstance* instance);
    // The shown skin by name; null shows the data's default skin.
    void SetSkinByName(const char* name);
    std::string GetSkin() const;
    std::string GetAnimationName(int32_t track) const;
    float GetTrackDurationFrames(const CSprite* sprite, int32_t track) const;
    float LastFrame() const { return m_lastFrame; }
    // The frame counter was rescaled (the animation's length in frames changed).
    void ScaleFrame(float k) { m_lastFrame *= k; }
    int32_t LastDirection() const { return m_lastDirection; }
    float TrackTime(int32_t track) const;

    // Collision against the bounding-box polygons, each first advancing to the frame and transform.
    bool ComputeBBox(float box[4], float frame, float x, float y, float xscale, float yscale, float angle);
    bool CollidePoint(float frame, float x, float y, float xscale, float yscale, float angle, float px,
                      float py);
    bool CollideLine(float frame, float x, float y, float xscale, float yscale, float angle, float x1,
                     float y1, float x2, float y2);
    bool CollideRect(float frame, float x, float y, float xscale, float yscale, float angle, float x1,
                     float y1, float x2, float y2);
    bool CollideEllipse(float frame, float x, float y, float xscale, float yscale, float angle,
                        const float box[4]);
    bool CollideInstanceBox(float frame, float x, float y, float xscale, float yscale, float angle,
                            CSkeletonInstance* other, float otherFrame, float ox, float oy, float oxscale,
                            float oyscale, float oangle);
    bool CollideInstancePrecise(float frame, float x, float y, float xscale, float yscale, float angle,
                                const CSprite* other, const float otherBox[4], int32_t otherFrame, float ox,
                                float oy, float oxscale, float oyscale, float oangle);

    bool drawCollision = false;

  private:
    void Release();
    void SlotsToSetupPose();

    float m_lastFrame = 0;
    int32_t m_lastDirection = 0;
    bool m_dirty = false;
    float m_lastAngle = 0;
    std::unique_ptr<SkeletonPose> m_pose;
    SkeletonBounds m_bounds;
    const SkeletonAnimation* m_currentAnimation = nullptr;
    SkeletonAnimationState m_state;
    const SkeletonData* m_data = nullptr;
};

// Frames per second of a sprite's skeleton animation: its playback speed when that is per second,
// else the game frame rate.
float Skeleton_SpriteFrameRate(const CSprite* sprite);
