// Drawing the evaluated tracks of a placed sequence: sprites of graphic tracks, texts of text
// tracks and nested sequences, each with its node's transform on the world matrix.
#include <algorithm>
#include <cmath>
#include <functional>
#include "Files/Font/Font_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Primitives.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_LayerElement.h"
#include "Files/Room/Room_SequenceDraw.h"
#include "Files/Sequence/Sequence_Internal.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Play.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"

namespace {

using TrackList = std::vector<std::unique_ptr<CSequenceBaseTrack>>;
using NodeList = std::vector<std::unique_ptr<TrackEvalNode>>;

struct DrawContext {
    CLayer* layer;
    CLayerSequenceElement* element;
    CSequenceInstance* instance;
    int nesting;
    // What the walk needs to go on: the instance and its sequence still there, the lists of tracks,
    // keyframes and channels as they were. The Draw events of instance tracks may change any of it;
    // the walk then ends (`stopped`) and the next frame draws what is left.
    int32_t instanceId = -1, sequenceIndex = -1;
    const CSequence* sequence = nullptr;
    uint32_t edits = 0;
    bool stopped = false;
};

// After game code ran: whether the walk may go on.
bool StillDrawable(DrawContext& ctx) {
    if (!ctx.stopped)
        ctx.stopped = SequenceManager::GetInstance(ctx.instanceId) != ctx.instance ||
                      SequenceManager::GetSequence(ctx.sequenceIndex) != ctx.sequence ||
                      g_SequenceEditCount != ctx.edits;
    return !ctx.stopped;
}

void DrawTracks(DrawContext& ctx, const CSequence* seq, const TrackList& tracks, const NodeList& nodes,
                float head, float prevHead);

bool IsParameterType(int32_t type) {
    return (type >= eSTT_Real && type <= eSTT_String) || type == eSTT_AudioEffect;
}

void TrackColour(const DrawContext& ctx, const TrackEvalNode* node, uint32_t* colour, float* alpha) {
    uint32_t blend = ctx.element ? ctx.element->blend : 0xFFFFFFFFu;
    float a = ctx.element ? ctx.element->alpha : 1.0f;
    SequenceTrack_Colour(node->colormultiply, node->coloradd, blend, a, colour, alpha);
    if (*alpha < 0) *alpha = 0;
}

// The key of a store active at the head, in the order the drawers look keys up.
int32_t ActiveKey(const IKeyframeStore* store, float head, float length) {
    return store ? store->FindKeyAt(head, length) : -1;
}

void DrawGraphic(DrawContext& ctx, const CSequence* seq, const TrackEvalNode* node, CSequenceBaseTrack* track,
                 float head, float prevHead) {
    const auto* store =
        static_cast<const CKeyFrameStore<CGraphicTrackKey>*>(SequenceTrack_GetEffectiveKeyframeStore(track));
    int32_t k = ActiveKey(store, head, seq->length);
    if (k < 0) return;
    const Keyframe<CGraphicTrackKey>& kf = store->Get(k);
    const CGraphicTrackKey* key = kf.FirstKey();
    if (!key || !Sprite_Exists(key->spriteIndex)) return;
    CSprite* sprite = Sprite_Get(key->spriteIndex);
    int32_t frame = 0;
    if (sprite->frameCount >= 2) {
        float local = std::min(std::max(head, kf.frame), kf.frame + kf.length) - kf.frame;
        float parentSpeed = seq->playbackSpeed != 0 ? seq->playbackSpeed : 1;
        // A sprite with a sequence of its own runs at that sequence's speed.
        const CSequence* own = sprite->frameSequence.get();
        float w = sprite->speed != 0 ? sprite->speed : 1;
        if (own)
            w = own->playbackSpeedType == 0
                    ? own->playbackSpeed / parentSpeed
                    : own->playbackSpeed * static_cast<float>(Sequence_FrameRate() / parentSpeed);
        else if (sprite->speedType == 0)
            w /= parentSpeed;
        float position = w * local;
        if ((node->overrideFlags & 4) && node->imageIndexFromSpeed >= 0)
            position = node->imageIndexFromSpeed * w;
        if (node->overrideFlags & 8) {
            float f = std::trunc(node->imageindex);
            f = std::min(std::max(f, 0.0f), static_cast<float>(sprite->frameCount - 1));
            frame = static_cast<int32_t>(f);
        } else if (own) {
            float direction = head < prevHead ? -1.0f : 1.0f;
            bool finished = false, looped = false;
            Sequence_WrapHeadPosition(own, &position, &direction, &finished, &looped);
            const CSequenceBaseTrack* frames = Sequence_FramesTrack(own);
            frame = frames ? static_cast<int32_t>(SequenceTrack_FrameIndexAt(frames, position)) : 0;
            if (frame < 0) return; // no key of the sprite's sequence is under the head
        } else {
            frame = SequenceGraphic_WrapFrame(position, sprite->frameCount);
        }
    }
    uint32_t colour;
    float alpha;
    TrackColour(ctx, node, &colour, &alpha);
    float lx = ctx.layer ? ctx.layer->x : 0, ly = ctx.layer ? ctx.layer->y : 0;
    sprite->Draw(static_cast<float>(frame), static_cast<float>(sprite->originX) + lx,
                 static_cast<float>(sprite->originY) + ly, 1, 1, 0, colour, std::min(1.0f, alpha));
}

// A frame size as whole pixels: none (-1) for NaN or a negative size, at most 2^24.
int32_t FramePixels(float v) {
    if (!(v >= 0)) return -1;
    return static_cast<int32_t>(std::min(v, 16777216.0f));
}

// The font effects a text node's evaluated values make, when any is on.
bool NodeFontEffects(const TrackEvalNode* node, FontEffects* out) {
    const SequenceTextEffects* e = node->textEffects.get();
    if (!node->effectsEnabled || !e) return false;
    out->enabled = true;
    out->thickness = node->thickness;
    out->coreColour = e->coreColour;
    out->coreAlpha = e->coreAlpha;
    out->glowEnable = e->glowEnabled;
    out->glowStart = e->glowStart;
    out->glowEnd = e->glowEnd;
    out->glowColour = e->glowColour;
    out->glowAlpha = e->glowAlpha;
    out->outlineEnable = e->outlineEnabled;
    out->outlineDistance = e->outlineDist;
    out->outlineColour = e->outlineColour;
    out->outlineAlpha = e->outlineAlpha;
    out->dropShadowEnable = e->dropShadowEnabled;
    out->dropShadowSoftness = e->shadowSoftness;
    out->dropShadowOffsetX = e->shadowOffsetX;
    out->dropShadowOffsetY = e->shadowOffsetY;
    out->dropShadowColour = e->shadowColour;
    out->dropShadowAlpha = e->shadowAlpha;
    return true;
}

void ClipToFrame(float width, float height, const std::function<void()>& draw);

// A text key lays its text out in the node's frame (its size when the frame size has a value, else
// unbounded) with the node's spacing and draws it with the node's text effects; wrapped text that
// overflows its frame by more than 2 pixels is clipped to the frame.
void DrawText(DrawContext& ctx, const CSequence* seq, const TrackEvalNode* node, CSequenceBaseTrack* track,
              float head) {
    const auto* store =
        static_cast<const CKeyFrameStore<CTextTrackKey>*>(SequenceTrack_GetEffectiveKeyframeStore(track));
    int32_t k = ActiveKey(store, head, seq->length);
    if (k < 0) return;
    const CTextTrackKey* key = store->Get(k).FirstKey();
    if (!key || key->text.empty()) return;
    uint32_t colour;
    float alpha;
    TrackColour(ctx, node, &colour, &alpha);
    const int32_t font = Font_GetCurrent();
    const uint32_t drawColour = Draw_GetColour();
    const float drawAlpha = Draw_GetAlpha();
    Font_SetCurrent(key->fontIndex);
    Draw_SetColour(static_cast<int32_t>(colour & 0xFFFFFFu));
    Draw_SetAlpha(std::min(1.0f, alpha));
    const uint64_t m = node->paramMask;
    const bool framed = m & (uint64_t{1} << 20);
    const int32_t width = framed ? FramePixels(node->frameSizeX) : -1;
    const int32_t height = framed ? FramePixels(node->frameSizeY) : -1;
    const float letters = (m & (uint64_t{1} << 21)) ? node->characterSpacing : 0;
    const float lines = (m & (uint64_t{1} << 22)) ? node->lineSpacing : 0;
    const float paragraphs = (m & (uint64_t{1} << 23)) ? node->paragraphSpacing : 0;
    TextLines laid;
    float widest = 0, block = 0;
    Text_LayoutFrame(key->text.c_str(), laid, width, height, key->alignment, key->wrap, letters, lines,
                     paragraphs, &widest, &block);
    FontEffects effects;
    const FontEffects* use = NodeFontEffects(node, &effects) ? &effects : nullptr;
    // A laid-out line's pen goes down by the line height less the ascender before its glyphs (the
    // spaced form of a font's line); the block is to start where draw_text starts its text, at the
    // element's (0, 0), so it is drawn that much higher.
    const CFontKW* face = Text_SelectFont();
    const float lift = face ? static_cast<float>(face->lineHeight - face->ascender) * face->scaleY : 0.0f;
    auto draw = [&] { Text_DrawFrame(0, -lift, laid, letters, use); };
    if (key->wrap && width >= 0 && height >= 0 && (widest > width + 2.0f || block > height + 2.0f))
        ClipToFrame(static_cast<float>(width), static_cast<float>(height), draw);
    else
        draw();
    Font_SetCurrent(font);
    Draw_SetColour(static_cast<int32_t>(drawColour));
    Draw_SetAlpha(drawAlpha);
}

// A particle track's system is made from the active key's particle system asset the first time it
// draws; the track steps it and draws it here, under the node's transform. When the head leaves the
// key (or another key comes under it) the system goes, so that a loop that enters the key again
// starts a fresh one.
void DrawParticles(DrawContext& ctx, const CSequence* seq, const TrackEvalNode* node,
                   CSequenceBaseTrack* track, float head) {
    const auto* store =
        static_cast<const CKeyFrameStore<CParticleTrackKey>*>(SequenceTrack_GetEffectiveKeyframeStore(track));
    int32_t k = ActiveKey(store, head, seq->length);
    const CParticleTrackKey* key = k >= 0 ? store->Get(k).FirstKey() : nullptr;
    if (!ctx.instance) return;
    auto it = ctx.instance->particleSystems.find(track->id);
    auto last = ctx.instance->particleKeys.find(track->id);
    if (it != ctx.instance->particleSystems.end() && last != ctx.instance->particleKeys.end() &&
        last->second != key) {
        if (it->second >= 0) ParticleSystem_Destroy(it->second);
        it->second = -1;
    }
    ctx.instance->particleKeys[track->id] = key;
    if (it == ctx.instance->particleSystems.end() || !ParticleSystem_Exists(it->second)) {
        if (!key || key->particleSystemIndex < 0) return;
        const int32_t system =
            ParticleSystem_CreateFromResource(key->particleSystemIndex, -1, false, nullptr);
        if (system < 0) return;
        pfx::CParticleSystem* ps = ParticleSystem_Get(system);
        ps->automaticUpdate = ps->automaticDraw = false; // the sequence steps and draws it
        it = ctx.instance->particleSystems.insert_or_assign(track->id, system).first;
    }
    uint32_t colour;
    float alpha;
    TrackColour(ctx, node, &colour, &alpha);
    ParticleSystem_Draw(it->second, colour, std::min(1.0f, alpha));
}

// The instances bound to the active key draw where they stand, as instance elements would.
void DrawInstances(DrawContext& ctx, const CSequence* seq, CSequenceBaseTrack* track, float head) {
    const auto* store =
        static_cast<const CKeyFrameStore<CInstanceTrackKey>*>(SequenceTrack_GetEffectiveKeyframeStore(track));
    int32_t k = ActiveKey(store, head, seq->length);
    if (k < 0 || !ctx.instance) return;
    const Keyframe<CInstanceTrackKey>& kf = store->Get(k);
    Matrix44 saved, identity;
    Graphics_GetMatrix(MATRIX_WORLD, &saved);
    Matrix_Identity(&identity);
    Graphics_SetMatrix(MATRIX_WORLD, &identity);
    // The instances are found before any of them draws: their Draw events may change the keys.
    std::vector<int32_t> bound;
    for (const auto& [channel, key] : kf.channels) {
        std::vector<const void*> path = g_SequenceEvalStack;
        path.push_back(&kf);
        path.push_back(&key);
        auto it = ctx.instance->instanceBindings.find(path);
        if (it != ctx.instance->instanceBindings.end()) bound.push_back(it->second.instanceId);
    }
    for (int32_t id : bound) {
        if (!StillDrawable(ctx)) break;
        CInstance* inst = FindInstanceById(id);
        const uint32_t mayDraw = INST_DESTROYED | INST_DEACTIVATED | INST_VISIBLE | INST_DESTROY_PENDING;
        if (!inst || !(inst->flags & INST_DRAWN_BY_SEQUENCE) || (inst->flags & mayDraw) != INST_VISIBLE)
            continue;
        if (inst->object && inst->object->HasEvent(8, 0)) {
            CInstance* current = CurrentDrawInstance;
            CurrentDrawInstance = inst;
            PerformInstanceEvent(inst, inst, 8, 0);
            CurrentDrawInstance = current;
        } else if (g_RoomDrawServices.drawInstance && Sprite_Exists(inst->sprite_index)) {
            g_RoomDrawServices.drawInstance(inst);
        }
    }
    Graphics_SetMatrix(MATRIX_WORLD, &saved);
}

void DrawNested(DrawContext& ctx, const CSequence* seq, const TrackEvalNode* node, CSequenceBaseTrack* track,
                float head, float prevHead) {
    if (ctx.nesting >= kMaxSequenceNesting) return;
    const CSequence* nested = SequenceManager::GetSequence(node->sequenceID);
    if (!nested) return;
    const auto* store =
        static_cast<const CKeyFrameStore<CSequenceTrackKey>*>(SequenceTrack_GetEffectiveKeyframeStore(track));
    if (!store) return;
    // The nested head as evaluation left it: the key active at the head (whole frames).
    float h = std::trunc(head);
    int32_t count = store->GetKeyframeCount();
    for (int32_t i = 0; i < count; ++i) {
        const auto& kf = store->Get(i);
        const CSequenceTrackKey* key = kf.FirstKey();
        if (!key || key->sequence != nested->index) continue;
        float D = kf.stretch ? (i + 1 < count ? store->Get(i + 1).frame : seq->length) - kf.frame : kf.length;
        if (!(kf.frame <= h && h < kf.frame + D)) continue;
        float local = std::min(std::max(head, kf.frame), kf.frame + D - 1) - kf.frame;
        float prevLocal = std::min(std::max(prevHead, kf.frame), kf.frame + D - 1) - kf.frame;
        float w = 1;
        if (seq->playbackSpeed != 0) {
            w = nested->playbackSpeed;
            if (seq->playbackSpeedType == 0) w /= seq->playbackSpeed;
        }
        float J = local * w, dir = head < prevHead ? -1.0f : 1.0f;
        bool finished, looped;
        Sequence_WrapHeadPosition(nested, &J, &dir, &finished, &looped);
        auto content = nested->content;
        g_SequenceEvalStack.push_back(&kf);
        g_SequenceEvalStack.push_back(key);
        g_SequenceEvalStack.push_back(nested);
        ++ctx.nesting;
        DrawTracks(ctx, nested, content->tracks, node->children, J, prevLocal * w);
        --ctx.nesting;
        g_SequenceEvalStack.resize(g_SequenceEvalStack.size() - 3);
        return;
    }
}

void DrawTracks(DrawContext& ctx, const CSequence* seq, const TrackList& tracks, const NodeList& nodes,
                float head, float prevHead);

// Open clip-mask passes; each nesting level is one stencil value.
int s_ClipLevel = 0;

void MaskWrites(uint32_t passOp) {
    RenderStateManager& rs = g_RenderStateManager;
    rs.SetState(RS_ALPHATESTENABLE, 1);
    rs.SetState(RS_ALPHAREF, 0);
    rs.SetState(RS_ALPHAFUNC, 5); // greater
    rs.SetState(RS_STENCILENABLE, 1);
    rs.SetState(RS_STENCILFUNC, 3); // equal
    rs.SetState(RS_COLORWRITEENABLE, 0);
    rs.SetState(RS_ZWRITEENABLE, 0);
    rs.SetState(RS_STENCILREF, static_cast<uint32_t>(s_ClipLevel));
    rs.SetState(RS_STENCILPASS, passOp);
}

void RestoreWrites() {
    RenderStateManager& rs = g_RenderStateManager;
    for (int32_t state :
         {RS_COLORWRITEENABLE, RS_ZWRITEENABLE, RS_ALPHATESTENABLE, RS_ALPHAREF, RS_ALPHAFUNC})
        rs.SetState(state, rs.PeekPrevState(state));
}

// The subject draws where the mask drew (pixels with alpha above 0): the mask raises the stencil
// to the next level, the subject draws at that level, and the mask lowers it again.
void DrawClipMask(DrawContext& ctx, const CSequence* seq, const TrackEvalNode* node,
                  CSequenceBaseTrack* track, float head, float prevHead) {
    CSequenceBaseTrack *mask = nullptr, *subject = nullptr;
    const TrackEvalNode *maskNode = nullptr, *subjectNode = nullptr;
    size_t cursor = 0;
    for (const auto& sub : track->tracks) {
        if (IsParameterType(sub->type) || sub->disabled) continue;
        const TrackEvalNode* n = cursor < node->children.size() ? node->children[cursor].get() : nullptr;
        ++cursor;
        if (sub->type == eSTT_ClipMaskMask && !mask) {
            mask = sub.get();
            maskNode = n;
        } else if (sub->type == eSTT_ClipMaskSubject && !subject) {
            subject = sub.get();
            subjectNode = n;
        }
    }
    if (!mask || !subject || !maskNode || !subjectNode) return;
    RenderStateManager& rs = g_RenderStateManager;
    if (s_ClipLevel == 0) rs.PushState();
    MaskWrites(7); // increment
    ++s_ClipLevel;
    g_SequenceEvalStack.push_back(mask);
    DrawTracks(ctx, seq, mask->tracks, maskNode->children, head, prevHead);
    g_SequenceEvalStack.pop_back();
    if (--s_ClipLevel == 0) RestoreWrites();
    rs.SetState(RS_STENCILREF, static_cast<uint32_t>(s_ClipLevel + 1));
    rs.SetState(RS_STENCILPASS, 1); // keep
    g_SequenceEvalStack.push_back(subject);
    DrawTracks(ctx, seq, subject->tracks, subjectNode->children, head, prevHead);
    g_SequenceEvalStack.pop_back();
    MaskWrites(8); // decrement the pixels the mask raised, so that later masks start level again
    rs.SetState(RS_STENCILREF, static_cast<uint32_t>(s_ClipLevel + 1));
    ++s_ClipLevel;
    g_SequenceEvalStack.push_back(mask);
    DrawTracks(ctx, seq, mask->tracks, maskNode->children, head, prevHead);
    g_SequenceEvalStack.pop_back();
    if (--s_ClipLevel == 0) rs.PopState(false);
}

// Draws through a stencil rectangle of the frame's size at the origin, the way a clip mask does.
void ClipToFrame(float width, float height, const std::function<void()>& draw) {
    RenderStateManager& rs = g_RenderStateManager;
    auto rectangle = [&] {
        const float alpha = Draw_GetAlpha();
        Draw_SetAlpha(1);
        Draw_Rectangle(0, 0, width, height, false);
        Draw_SetAlpha(alpha);
    };
    if (s_ClipLevel == 0) rs.PushState();
    MaskWrites(7);
    ++s_ClipLevel;
    rectangle();
    if (--s_ClipLevel == 0) RestoreWrites();
    rs.SetState(RS_STENCILREF, static_cast<uint32_t>(s_ClipLevel + 1));
    rs.SetState(RS_STENCILPASS, 1);
    draw();
    MaskWrites(8);
    rs.SetState(RS_STENCILREF, static_cast<uint32_t>(s_ClipLevel + 1));
    ++s_ClipLevel;
    rectangle();
    if (--s_ClipLevel == 0) rs.PopState(false);
}

void DrawTracks(DrawContext& ctx, const CSequence* seq, const TrackList& tracks, const NodeList& nodes,
                float head, float prevHead) {
    size_t cursor = 0;
    for (const auto& tp : tracks) {
        if (ctx.stopped) return;
        CSequenceBaseTrack* track = tp.get();
        if (IsParameterType(track->type) || track->disabled) continue;
        const TrackEvalNode* node = cursor < nodes.size() ? nodes[cursor].get() : nullptr;
        ++cursor;
        if (track->invisible || !node || track->type == eSTT_ClipMaskMask ||
            track->type == eSTT_ClipMaskSubject)
            continue;
        g_SequenceEvalStack.push_back(track);
        Matrix44 saved, world;
        Graphics_GetMatrix(MATRIX_WORLD, &saved);
        Matrix_Multiply(&world, &node->matrix, &saved);
        Graphics_SetMatrix(MATRIX_WORLD, &world);
        switch (track->type) {
        case eSTT_Graphic:
            DrawGraphic(ctx, seq, node, track, head, prevHead);
            break;
        case eSTT_Text:
            DrawText(ctx, seq, node, track, head);
            break;
        case eSTT_Instance:
            DrawInstances(ctx, seq, track, head);
            break;
        case eSTT_Particle:
            DrawParticles(ctx, seq, node, track, head);
            break;
        case eSTT_ClipMask:
            DrawClipMask(ctx, seq, node, track, head, prevHead);
            break;
        case eSTT_Sequence:
            DrawNested(ctx, seq, node, track, head, prevHead);
            break;
        default:
            break;
        }
        if (track->type != eSTT_Sequence && track->type != eSTT_ClipMask && !ctx.stopped)
            DrawTracks(ctx, seq, track->tracks, node->children, head, prevHead);
        Graphics_SetMatrix(MATRIX_WORLD, &saved);
        g_SequenceEvalStack.pop_back();
    }
}

} // namespace

void Sequence_DrawTracks(CLayer* layer, CLayerSequenceElement* element, CSequenceInstance* instance,
                         CSequence* sequence) {
    if (!instance || !sequence) return;
    // An element a script changed since the frame's update is brought up to date first.
    if (element && element->changeMask != 0) SequenceInstance_Update(element, true);
    std::shared_ptr<CSequenceContent> content = sequence->content;
    DrawContext ctx{layer, element, instance, 0};
    ctx.instanceId = instance->id;
    ctx.sequenceIndex = sequence->index;
    ctx.sequence = sequence;
    ctx.edits = g_SequenceEditCount;
    g_SequenceEvalStack.push_back(sequence);
    DrawTracks(ctx, sequence, content->tracks, instance->activeTracks, instance->headPosition,
               instance->lastHeadPosition);
    g_SequenceEvalStack.pop_back();
}
