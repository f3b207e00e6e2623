// The per-step update of a room's layers: scrolling, and the animation of background, sprite and
// tilemap elements.
#include <cmath>
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "Files/Tilemap/Tilemap_Element.h"
#include "Platform/Timing.h"

// A missing sprite counts 0 frames, with which WrapFrame adds or subtracts nothing. A skeleton
// sprite without valid data counts as a single frame.
int32_t SpriteFrameCount(int32_t spriteIndex) {
    const CSprite* s = Sprite_Get(spriteIndex);
    if (!s) return 0;
    if (s->kind != SPRITE_KIND_SKELETON) return s->frameCount;
    if (!s->skeleton || !s->skeleton->IsValid()) return 1;
    // The length of the first animation, from a pose made for the question.
    CSkeletonInstance pose(s->skeleton);
    pose.SetAnimation(nullptr, true, nullptr);
    return static_cast<int32_t>(pose.GetTrackDurationFrames(s, 0));
}

// AnimateSprite calls this first when it is set. A true return means the frame has been dealt
// with, and the normal advance is skipped.
bool (*g_LayerSpriteSequenceAnimate)(CLayerSpriteElement* element, const CSprite* sprite,
                                     double fps) = nullptr;

namespace {

// One wrap a step at most, either way.
void WrapFrame(float* index, int32_t frames) {
    // With 4 frames, 4.5 becomes 0.5 and -0.25 becomes 3.75, but 9 only drops to 5 and needs
    // another step to come back into range.
    float n = static_cast<float>(frames);
    if (*index >= n)
        *index -= n;
    else if (*index < 0)
        *index += n;
}

// Speed type 1 is frames per step. Otherwise the speed is per second: 15 at 60 fps adds 0.25 a
// step, and a rate of 0 adds nothing, which avoids the division.
void AnimateBackground(LayerBackgroundData* b, double fps) {
    if (b->speedType == 1)
        b->imageIndex += b->imageSpeed;
    else if (fps != 0)
        b->imageIndex += static_cast<float>(b->imageSpeed / fps);
    WrapFrame(&b->imageIndex, SpriteFrameCount(b->sprite));
}

void AnimateSprite(CLayerSpriteElement* e, double fps) {
    const CSprite* s = Sprite_Get(e->sprite);
    // The hook runs before the frame rate test, so it is called even when fps is 0.
    if (s && g_LayerSpriteSequenceAnimate && g_LayerSpriteSequenceAnimate(e, s, fps)) return;
    if (fps == 0 || !s) return;
    // A sprite speed of 30 per second at 60 fps with an element speed of 2 advances 30 / 60 * 2 =
    // 1 frame.
    double perStep = s->speedType != 0 ? 1.0 : fps;
    e->imageIndex += static_cast<float>(s->speed / perStep * e->imageSpeed);
    WrapFrame(&e->imageIndex, SpriteFrameCount(e->sprite));
}

void AnimateTilemap(CLayerTilemapElement* e, double fps) {
    const CBackground* ts = Background_Get(e->tileset);
    // A tileset without animation (no frames or no frame length) keeps every tilemap at frame 0.
    if (!ts || ts->frameLength <= 0 || ts->framesPerTile <= 0 || fps == 0) return;
    // The frame length is in microseconds: 100000 gives 10 frames a second, or about 0.167 of a
    // frame per step at 60 fps.
    e->frame += static_cast<float>((1000000.0 / static_cast<double>(ts->frameLength)) / fps);
    // Unlike WrapFrame, fmod brings the frame back into range however many cycles one step covers.
    e->frame = std::fmod(e->frame, static_cast<float>(ts->framesPerTile));
}

} // namespace

void CRoom::UpdateLayers() {
    for (CLayer* layer = layers.first; layer; layer = layer->next) {
        double fps = g_FrameRateTimer.GetFrameRate();
        layer->x += layer->hspeed;
        layer->y += layer->vspeed;
        for (CLayerElement* e = layer->firstElement; e; e = e->next) {
            switch (e->type) {
            case eLayerElementType_Background:
                if (auto* b = static_cast<CLayerBackgroundElement*>(e)->background) AnimateBackground(b, fps);
                break;
            case eLayerElementType_Sprite:
                AnimateSprite(static_cast<CLayerSpriteElement*>(e), fps);
                break;
            case eLayerElementType_Tilemap:
                AnimateTilemap(static_cast<CLayerTilemapElement*>(e), fps);
                break;
            case eLayerElementType_Instance: {
                // Deactivated instances' elements come last: nothing after them animates.
                CInstance* i = LayerElement_BoundInstance(static_cast<CLayerInstanceElement*>(e));
                // Jumping to the last element makes the loop's own e->next end the walk.
                if (i && (i->flags & INST_DEACTIVATED)) e = layer->lastElement;
                break;
            }
            default:
                break;
            }
        }
    }
}
