#include "Files/Animation/SkeletonAnimation_Class.h"
#include <algorithm>
#include <cmath>
#include "Files/Code/Code_Console.h"
#include "Files/Function/Function_Compare.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "Files/Sprite/Sprite_WrapFloat.h"
#include "Platform/Timing.h"

SkeletonLoadErrorInfo SkeletonLoadErrors;
CInstance* g_SkeletonOwner = nullptr;

namespace {
constexpr double PI = 3.14159265358979323846;
constexpr int32_t EVENT_ANIMATION_UPDATE = 58;

// The sine and cosine of a turn by `angle` degrees, counter-clockwise on a y-down screen.
void TurnSinCos(float angle, float* s, float* c) {
    double a = -(double)angle * PI / 180.0;
    *s = (float)std::sin(a);
    *c = (float)std::cos(a);
}

float GameFrameRate() {
    return (float)g_FrameRateTimer.GetFrameRate();
}
} // namespace

float Skeleton_SpriteFrameRate(const CSprite* sprite) {
    if (sprite && sprite->speedType != 1) return sprite->speed;
    return GameFrameRate();
}

// ---- Skeleton sprite -----------------------------------------------------------------------------

CSkeletonSprite::~CSkeletonSprite() {
    delete data;
}

bool CSkeletonSprite::LoadFromJson(const char* text, size_t length) {
    delete data;
    std::string error;
    data = SkeletonData_ReadJson(text, length, &error);
    if (data) return true;
    ++SkeletonLoadErrors.count;
    SkeletonLoadErrors.last = error;
    DebugConsole->Output("Error: %s\n", error.c_str());
    return false;
}

// ---- Life ----------------------------------------------------------------------------------------

CSkeletonInstance::CSkeletonInstance(const CSkeletonSprite* sprite) {
    if (sprite && sprite->data) Init(sprite->data);
}

CSkeletonInstance::~CSkeletonInstance() = default;

void CSkeletonInstance::Release() {
    m_pose.reset();
    m_state = SkeletonAnimationState();
    m_bounds = SkeletonBounds();
    m_currentAnimation = nullptr;
}

void CSkeletonInstance::Init(const SkeletonData* data) {
    Release();
    m_data = data;
    if (!data) return;
    m_pose = std::make_unique<SkeletonPose>(data);
    if (!data->animations.empty()) {
        m_currentAnimation = &data->animations[0];
        m_state.SetAnimation(0, m_currentAnimation, true);
    }
    m_pose->SetSlotsToSetupPose();
    SetSkinByName(nullptr);
}

CSkeletonInstance::CSkeletonInstance(const CSkeletonInstance& source) {
    Init(source.m_data);
    if (!m_pose || !source.m_pose) return;
    for (int32_t t = 0; t < source.m_state.TrackCount(); ++t)
        if (source.m_currentAnimation) SetAnimation(source.m_currentAnimation->name.c_str(), true, nullptr);
    std::string skin = source.GetSkin();
    if (skin.empty() && m_data->defaultSkin >= 0) skin = m_data->skins[(size_t)m_data->defaultSkin].name;
    if (skin != GetSkin()) {
        m_pose->SetSkinByName(skin);
        m_pose->SetSlotsToSetupPose();
    }
    // The slots show what the source's slots show (both poses read the same data).
    for (size_t i = 0; i < m_pose->slots.size() && i < source.m_pose->slots.size(); ++i)
        if (source.m_pose->slots[i].attachment)
            m_pose->slots[i].attachment = source.m_pose->slots[i].attachment;
    drawCollision = source.drawCollision;
    // A position that differs from the source's makes the advance re-pose.
    m_pose->x = -source.m_pose->x;
    Advance(source.m_lastFrame, source.m_pose->x, source.m_pose->y, source.m_pose->scaleX,
            source.m_pose->scaleY, source.m_lastAngle, nullptr, nullptr);
    m_lastDirection = 0;
    m_dirty = false;
}

// ---- Animations and skins ------------------------------------------------------------------------

bool CSkeletonInstance::SetAnimationExt(const char* name, int32_t track, bool loop, CInstance* instance) {
    if (!m_pose || track < 0) return false;
    const SkeletonAnimation* anim = nullptr;
    if (name)
        anim = m_data->FindAnimation(name);
    else if (track == 0 && !m_data->animations.empty())
        anim = &m_data->animations[0];
    if (!anim) return false;
    // No mixes between animations: the current entry is replaced at once.
    if (m_state.GetCurrent(track)) {
        m_state.SetEmptyAnimation(track);
        if (instance && instance->image_speed == 0) m_state.Update(0.001f);
    }
    m_state.SetAnimation(track, anim, loop);
    if (track != 0) return false;
    m_currentAnimation = anim;
    m_lastFrame = 0;
    m_dirty = true;
    return false;
}

bool CSkeletonInstance::SetAnimation(const char* name, bool loop, CInstance* instance) {
    return SetAnimationExt(name, 0, loop, instance);
}

void CSkeletonInstance::SetSkinByName(const char* name) {
    if (!m_pose) return;
    std::string wanted;
    if (name) {
        wanted = name;
    } else {
        if (m_data->defaultSkin < 0) return;
        wanted = m_data->skins[(size_t)m_data->defaultSkin].name;
    }
    if (m_pose->skin && m_pose->skin->name == wanted) return;
    m_pose->SetSkinByName(wanted);
    m_pose->SetSlotsToSetupPose();
}

std::string CSkeletonInstance::GetSkin() const {
    return (m_pose && m_pose->skin) ? m_pose->skin->name : std::string();
}

std::string CSkeletonInstance::GetAnimationName(int32_t track) const {
    SkeletonTrackEntry* e = m_state.GetCurrent(track);
    return (e && e->animation) ? e->animation->name : std::string();
}

float CSkeletonInstance::TrackTime(int32_t track) const {
    SkeletonTrackEntry* e = m_state.GetCurrent(track);
    return e ? e->trackTime : 0;
}

float CSkeletonInstance::GetTrackDurationFrames(const CSprite* sprite, int32_t track) const {
    SkeletonTrackEntry* e = m_state.GetCurrent(track);
    if (!e || !e->animation) return 0;
    return e->animation->duration * Skeleton_SpriteFrameRate(sprite);
}

// ---- Time ----------------------------------------------------------------------------------------

bool CSkeletonInstance::Advance(float frame, float x, float y, float xscale, float yscale, float angle,
                                CInstance* instance, CSprite* sprite) {
    if (!m_pose) return false;
    bool changed = std::fabs((double)m_lastFrame - (double)frame) > g_CompareEpsilon;
    bool reposed = false;
    if (m_dirty || changed || x != m_pose->x || y != m_pose->y || xscale != m_pose->scaleX ||
        yscale != m_pose->scaleY || angle != m_lastAngle) {
        if (!sprite && instance) sprite = Sprite_Get(instance->sprite_index);
        float rate = Skeleton_SpriteFrameRate(sprite);
        SkeletonTrackEntry* t0 = m_state.GetCurrent(0);
        float L = (t0 && t0->animation) ? t0->animation->duration * rate : 0;
        if (m_dirty && L == 0) {
            m_state.Update(1.0f);
        } else if (changed && frame != m_lastFrame) {
            int32_t direction = 0;
            if (0.5f * L > std::fabs(frame - m_lastFrame)) direction = frame > m_lastFrame ? 1 : -1;
            float target = frame, start = m_lastFrame;
            if (m_lastDirection > 0 && m_lastFrame > frame)
                target = frame + L;
            else if (m_lastDirection < 0 && frame > m_lastFrame)
                start = m_lastFrame + L;
            float step = rate > 0 ? (target - start) / rate : 0;
            if (step < 0) {
                // Going back: the track times are moved by hand, a looping track wrapping to its end.
                for (int32_t k = 0; k < m_state.TrackCount(); ++k) {
                    SkeletonTrackEntry* e = m_state.GetCurrent(k);
                    if (!e) continue;
                    e->trackTime += step;
                    if (e->trackTime < 0) {
                        float d = e->animation ? e->animation->duration : 0;
                        e->trackTime = (e->loop && d > 0) ? d - std::fmod(-e->trackTime, d) : 0;
                    }
                }
                step = 0;
            }
            m_state.Update(step);
            m_lastFrame = WrapFloat(frame, L);
            m_lastDirection = direction;
        } else if (m_dirty && frame == m_lastFrame) {
            m_state.Update(0);
        }
        m_state.Apply(m_pose.get());
        m_pose->x = x;
        m_pose->y = y;
        m_pose->scaleX = xscale;
        m_pose->scaleY = yscale;
        m_lastAngle = angle;
        m_dirty = false;
        reposed = true;
    } else if (!instance) {
        return false;
    }
    // Scripts may move bones in Animation Update; it runs before the world transform is made.
    if (instance) PerformInstanceEvent(instance, instance, EVENT_OTHER, EVENT_ANIMATION_UPDATE);
    UpdateBounds();
    return reposed;
}

void CSkeletonInstance::UpdateBounds() {
    if (!m_pose) return;
    m_pose->UpdateWorldTransform();
    m_bounds.Update(*m_pose);
    float s, c, cx = m_pose->x, cy = m_pose->y;
    TurnSinCos(m_lastAngle, &s, &c);
    for (SkeletonPolygon& p : m_bounds.polygons)
        for (size_t i = 0; i + 1 < p.vertices.size(); i += 2) {
            float dx = p.vertices[i] - cx, dy = p.vertices[i + 1] - cy;
            p.vertices[i] = c * dx - s * dy + cx;
            p.vertices[i + 1] = s * dx + c * dy + cy;
        }
    m_bounds.ComputeExtent();
}

// ---- Collision -----------------------------------------------------------------------------------

bool CSkeletonInstance::ComputeBBox(float box[4], float frame, float x, float y, float xscale, float yscale,
                                    float angle) {
    CSprite* sprite = g_SkeletonOwner ? Sprite_Get(g_SkeletonOwner->sprite_index) : nullptr;
    Advance(frame, x, y, xscale, yscale, angle, nullptr, sprite);
    if (m_bounds.polygons.empty()) return false;
    box[0] = m_bounds.minX;
    box[1] = m_bounds.minY;
    box[2] = m_bounds.maxX;
    box[3] = m_bounds.maxY;
    return true;
}

bool CSkeletonInstance::CollidePoint(float frame, float x, float y, float xscale, float yscale, float angle,
                                     float px, float py) {
    Advance(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    return m_bounds.ContainsPoint(px, py) != nullptr;
}

bool CSkeletonInstance::CollideLine(float frame, float x, float y, float xscale, float yscale, float angle,
                                    float x1, float y1, float x2, float y2) {
    Advance(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    return m_bounds.IntersectsSegment(x1, y1, x2, y2) != nullptr;
}

bool CSkeletonInstance::CollideRect(float frame, float x, float y, float xscale, float yscale, float angle,
                                    float x1, float y1, float x2, float y2) {
    Advance(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    // The diagonal, then the edges top, right, bottom, left: a polygon wholly inside the rectangle
    // that none of them crosses does not count.
    const float seg[5][4] = {
        {x1, y1, x2, y2}, {x1, y1, x2, y1}, {x2, y1, x2, y2}, {x2, y2, x1, y2}, {x1, y2, x1, y1}};
    for (const auto& s : seg)
        if (m_bounds.IntersectsSegment(s[0], s[1], s[2], s[3])) return true;
    return false;
}

bool CSkeletonInstance::CollideEllipse(float frame, float x, float y, float xscale, float yscale, float angle,
                                       const float box[4]) {
    Advance(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    if (m_bounds.polygons.empty()) return false;
    const SkeletonBounds& b = m_bounds;
    float cx = (box[0] + box[2]) / 2, cy = (box[1] + box[3]) / 2;
    float rx = (box[2] - box[0]) / 2, ry = (box[3] - box[1]) / 2;
    int32_t i0 = (int32_t)std::max(box[0], b.minX), i1 = (int32_t)std::min(box[2], b.maxX);
    int32_t j0 = (int32_t)std::max(box[1], b.minY), j1 = (int32_t)std::min(box[3], b.maxY);
    bool plain = xscale == 1 && yscale == 1 && std::fabs(angle) < 0.0001f;
    float s, c;
    TurnSinCos(angle, &s, &c);
    float w = b.maxX - b.minX, h = b.maxY - b.minY;
    int32_t baseX = (int32_t)(b.minX - 0.5f), baseY = (int32_t)(b.minY - 0.5f);
    for (int32_t i = i0; i <= i1; ++i)
        for (int32_t j = j0; j <= j1; ++j) {
            float ex = ((float)i - cx) / rx, ey = ((float)j - cy) / ry;
            if (ex * ex + ey * ey > 1) continue;
            if (plain) {
                if ((float)(i - baseX) < 0 || (float)(i - baseX) >= w || (float)(j - baseY) < 0 ||
                    (float)(j - baseY) >= h)
                    continue;
            } else {
                float di = (float)i - x, dj = (float)j - y;
                float u = std::floor((dj * s + di * c) / xscale + (m_pose->x - b.minX));
                float v = std::floor((dj * c - di * s) / yscale + (m_pose->y - b.minY));
                if (!(u >= 0 && u < w && v >= 0 && v < h)) continue;
            }
            if (b.ContainsPoint((float)i, (float)j)) return true;
        }
    return false;
}

bool CSkeletonInstance::CollideInstanceBox(float frame, float x, float y, float xscale, float yscale,
                                           float angle, CSkeletonInstance* other, float otherFrame, float ox,
                                           float oy, float oxscale, float oyscale, float oangle) {
    if (!other) return false;
    Advance(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    other->Advance(otherFrame, ox, oy, oxscale, oyscale, oangle, nullptr, nullptr);
    for (const SkeletonPolygon& p : other->m_bounds.polygons) {
        size_t n = p.vertices.size() / 2;
        for (size_t k = 0; k < n; ++k) {
            size_t e = (k + 1) % n;
            if (m_bounds.IntersectsSegment(p.vertices[k * 2], p.vertices[k * 2 + 1], p.vertices[e * 2],
                                           p.vertices[e * 2 + 1]))
                return true;
        }
    }
    return false;
}

bool CSkeletonInstance::CollideInstancePrecise(float frame, float x, float y, float xscale, float yscale,
                                               float angle, const CSprite* other, const float otherBox[4],
                                               int32_t otherFrame, float ox, float oy, float oxscale,
                                               float oyscale, float oangle) {
    Advance(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    // A zero scale maps nothing into the mask (and would divide by zero).
    if (!other || other->frameCount <= 0 || m_bounds.polygons.empty() || oxscale == 0 || oyscale == 0)
        return false;
    const SkeletonBounds& b = m_bounds;
    int32_t i0 = (int32_t)std::max(b.minX, otherBox[0]), i1 = (int32_t)std::min(b.maxX, otherBox[2]);
    int32_t j0 = (int32_t)std::max(b.minY, otherBox[1]), j1 = (int32_t)std::min(b.maxY, otherBox[3]);
    float s, c;
    TurnSinCos(oangle, &s, &c);
    const uint8_t* bits = other->GetMaskBits(otherFrame);
    for (int32_t i = i0; i <= i1; ++i)
        for (int32_t j = j0; j <= j1; ++j) {
            float di = (float)i - ox, dj = (float)j - oy;
            float mx = (dj * s + di * c) / oxscale + (float)other->originX;
            float my = (dj * c - di * s) / oyscale + (float)other->originY;
            // Far-off points cannot be in the mask; keep the conversion to integers defined.
            if (!(std::fabs(mx) < 1e9f && std::fabs(my) < 1e9f)) continue;
            if (other->MaskPointSet((int32_t)mx, (int32_t)my, bits) && b.ContainsPoint((float)i, (float)j))
                return true;
        }
    return false;
}
