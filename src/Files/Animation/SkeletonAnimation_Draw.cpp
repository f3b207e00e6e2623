// Drawing posed skeletons: each slot's attachment in draw order becomes textured triangles of its
// page's texture, tinted by skeleton, slot, attachment and draw colour, clipped while a clipping
// attachment is active, with the slot's blend mode while the skeleton blend-mode switch is on.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_Value.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_DrawSink.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "Files/Support/DS_List.h"

namespace {
// Render states of the blend factors, and the factor codes.
constexpr int32_t RS_SRC_BLEND = 6, RS_DEST_BLEND = 7, RS_SRC_BLEND_ALPHA = 34, RS_DEST_BLEND_ALPHA = 35;
constexpr uint32_t BLEND_ONE = 2, BLEND_INV_SRC_COLOUR = 4, BLEND_SRC_ALPHA = 5, BLEND_INV_SRC_ALPHA = 6,
                   BLEND_DEST_COLOUR = 9;
// Two triangles over the four corners of a region, sharing the diagonal from corner 0 to corner 2.
constexpr int32_t kRegionTriangles[6] = {0, 1, 2, 2, 3, 0};

// World vertices of every draw, reused; grows to the next power of two of the pairs needed.
std::vector<float>& ScratchVertices(size_t floats) {
    // One buffer serves every call and never shrinks, so a slot's positions must be used up before
    // the next call, which may overwrite or reallocate them. The least size is 8 floats; a request
    // for 10 takes pairs from 4 to 8 and gives 16.
    static std::vector<float> scratch;
    size_t pairs = 4;
    while (pairs * 2 < floats)
        pairs *= 2;
    if (scratch.size() < pairs * 2) scratch.resize(pairs * 2);
    return scratch;
}

// Only normal and additive look at premultiplied: colours already multiplied by alpha go in at
// full weight, others are weighted by source alpha here. An unknown mode falls back to plain alpha
// blending whatever the flag says.
void BlendFactors(int32_t mode, bool premultiplied, uint32_t* src, uint32_t* dst) {
    switch (mode) {
    case SKELETON_BLEND_NORMAL:
        *src = premultiplied ? BLEND_ONE : BLEND_SRC_ALPHA;
        *dst = BLEND_INV_SRC_ALPHA;
        return;
    case SKELETON_BLEND_ADDITIVE:
        *src = premultiplied ? BLEND_ONE : BLEND_SRC_ALPHA;
        *dst = BLEND_ONE;
        return;
    case SKELETON_BLEND_MULTIPLY:
        *src = BLEND_DEST_COLOUR;
        *dst = BLEND_INV_SRC_ALPHA;
        return;
    // Result is source + destination * (1 - source colour), so black leaves the target as it was
    // and white turns it white.
    case SKELETON_BLEND_SCREEN:
        *src = BLEND_ONE;
        *dst = BLEND_INV_SRC_COLOUR;
        return;
    default:
        *src = BLEND_SRC_ALPHA;
        *dst = BLEND_INV_SRC_ALPHA;
    }
}

uint32_t Channel(float v) {
    // Cuts the fraction off instead of rounding: 0.5 gives 127.5 and becomes 127. The mask keeps
    // the value to eight bits, so a channel cannot spill into its neighbour when the caller shifts
    // it into the packed colour.
    return (uint32_t)(int64_t)std::trunc(v * 255.0f) & 0xFF;
}
// The tint-black uniform of the shader skeletons were last drawn with: its handle (-1 none) and
// the last value sent, so it is only sent again when it changes.
struct TintBlackCache {
    // Only compared with the pending shader to notice a change; it is never dereferenced through
    // this field.
    const CShader* shader = nullptr;
    int32_t handle = -1;
    float last[4] = {0, 0, 0, 0};
};
TintBlackCache s_Tint;
} // namespace

// Shared last step of all the draw methods: the pose must already be advanced, since only world
// vertices are computed here. Each slot goes through attachment geometry, optional clipping and
// texture lookup, then is rotated by angle about (cx, cy) and sent to the sink.
void CSkeletonSprite::RenderSkeleton(const SkeletonPose* pose, uint32_t colour, float alpha, float angle,
                                     float cx, float cy) {
    if (!pose) return;
    IDrawSink* sink = DrawSink_Get();
    uint32_t saved[4] = {};
    const int32_t states[4] = {RS_SRC_BLEND, RS_DEST_BLEND, RS_SRC_BLEND_ALPHA, RS_DEST_BLEND_ALPHA};
    // The four states are kept so the end of the method can put them back; otherwise the last
    // slot's blend mode would leak into whatever is drawn next.
    if (g_DrawSwitches.skeletonBlendModes)
        for (int k = 0; k < 4; ++k)
            saved[k] = g_RenderStateManager.GetState(states[k]);
    // Red sits in the lowest byte: a colour of 0x0000FF gives dr = 1 and dg = db = 0.
    float dr = (float)(colour & 0xFF) / 255.0f, dg = (float)((colour >> 8) & 0xFF) / 255.0f,
          db = (float)((colour >> 16) & 0xFF) / 255.0f;
    // The sign is flipped because y grows downwards. With angle 90, s is -1 and c is 0, so a point
    // one unit right of the pivot moves to one unit above it, a counter-clockwise turn on screen.
    double a = -(double)angle * 3.14159265358979323846 / 180.0;
    float s = (float)std::sin(a), c = (float)std::cos(a);
    float depth = sink->Depth();
    bool tintMarked = false;
    // The uniform is looked up only when the shader differs from the one last seen. tintMarked
    // then forces the first send, because the remembered value was given to another shader.
    if (const CShader* current = Shader_GetPending(); current != s_Tint.shader) {
        s_Tint.shader = current;
        s_Tint.handle = current ? Shader_GetUniformLocation(current, "kw_SpineTintBlackColour") : -1;
        tintMarked = true;
    }
    // Declared outside the loop so that its storage is reused from slot to slot.
    std::vector<DrawTexturedVertex> out;
    for (const SkeletonSlot* slot : pose->drawOrder) {
        SkeletonAttachment* att = slot->attachment;
        if (!att) {
            // Empty slots are reported to the clipper too, so that clipping meant to end at this
            // slot does not run on past it.
            if (clipper) clipper->ClipEnd(*slot);
            continue;
        }
        if (g_DrawSwitches.skeletonBlendModes) {
            uint32_t src, dst;
            BlendFactors(slot->data->blendMode, premultiplied, &src, &dst);
            g_RenderStateManager.SetState(RS_SRC_BLEND, src);
            g_RenderStateManager.SetState(RS_SRC_BLEND_ALPHA, src);
            g_RenderStateManager.SetState(RS_DEST_BLEND, dst);
            g_RenderStateManager.SetState(RS_DEST_BLEND_ALPHA, dst);
        }
        if (s_Tint.shader && s_Tint.handle >= 0) {
            // The slot's dark colour (none: black and clear) times the draw colour.
            const SkeletonColour dark = slot->hasDark ? slot->dark : SkeletonColour{0, 0, 0, 0};
            // The fourth value is the draw alpha alone; the dark colour's own alpha is not used. A
            // slot without a dark colour therefore sends (0, 0, 0, alpha).
            const float tint[4] = {dark.r * dr, dark.g * dg, dark.b * db, alpha};
            if (tintMarked || std::memcmp(tint, s_Tint.last, sizeof tint) != 0) {
                Batch_Flush(); // what is batched already was drawn with the old tint
                Shader_SetUniformFloatArray(s_Tint.handle, 4, tint);
                std::memcpy(s_Tint.last, tint, sizeof tint);
                tintMarked = false;
            }
        }
        SkeletonColour ac;
        const float* uvs = nullptr;
        const int32_t* triangles = nullptr;
        int32_t indexCount = 0, floats = 0;
        const SkeletonAtlasRegion* region = nullptr;
        std::vector<float>* world = nullptr;
        if (att->type == SkeletonAttachmentType::Region) {
            auto* r = static_cast<SkeletonRegionAttachment*>(att);
            ac = r->colour;
            world = &ScratchVertices(8);
            r->ComputeWorldVertices(*slot->bone, world->data(), 0, 2);
            uvs = r->uvs;
            triangles = kRegionTriangles;
            indexCount = 6;
            floats = 8;
            region = r->region;
        } else if (att->type == SkeletonAttachmentType::Mesh) {
            auto* m = static_cast<SkeletonMeshAttachment*>(att);
            ac = m->colour;
            // The length counts floats, not vertices: a mesh of 5 vertices has 10, which is why
            // the clipper is later given floats / 2.
            floats = m->worldVerticesLength;
            world = &ScratchVertices((size_t)floats);
            m->ComputeWorldVertices(*slot, 0, floats, world->data(), 0, 2);
            uvs = m->uvs.data();
            triangles = m->triangles.data();
            indexCount = (int32_t)m->triangles.size();
            region = m->region;
        } else if (att->type == SkeletonAttachmentType::Clipping) {
            // The clipper is made on the first clipping attachment and kept by the sprite for
            // later draws. Such a slot draws nothing itself, and its continue skips the ClipEnd at
            // the foot of the loop.
            if (!clipper) clipper = new SkeletonClipping();
            clipper->ClipStart(*slot, static_cast<SkeletonClippingAttachment*>(att));
            continue;
        } else {
            if (clipper) clipper->ClipEnd(*slot);
            continue;
        }
        const float* positions = world->data();
        // From here on the clipper's own arrays replace the attachment's. Clipping can leave no
        // triangles at all, in which case indexCount becomes 0 and the slot draws nothing.
        if (clipper && clipper->IsClipping() && indexCount > 0) {
            clipper->ClipTriangles(positions, floats / 2, triangles, indexCount, uvs);
            positions = clipper->clippedVertices.data();
            uvs = clipper->clippedUVs.data();
            triangles = clipper->clippedTriangles.data();
            indexCount = (int32_t)clipper->clippedTriangles.size();
        }
        // Stays -1 when the attachment has no region or page, which makes the draw below be
        // skipped.
        int32_t texture = -1;
        // Atlas coordinates cover the page; the page may be one rectangle of a larger texture.
        float rect[4] = {0, 0, 1, 1};
        if (region && region->page) {
            const auto* record = static_cast<const SkeletonPageTexture*>(region->page->rendererObject);
            texture = SkeletonPage_TextureId(record);
            // Without a rectangle the whole texture is used, and resetting all four values
            // discards anything the failed call may have written.
            if (texture >= 0 && !SkeletonPage_TextureRect(record, rect))
                rect[0] = rect[1] = 0, rect[2] = rect[3] = 1;
        }
        // A test rather than a continue, so a slot with nothing to draw still reaches ClipEnd
        // below.
        if (indexCount > 0 && texture >= 0) {
            // The four tints multiply before the cut to a byte: slot alpha 0.5 with draw alpha
            // 0.5, the rest 1, gives 63.75 and so 63. Packing matches the incoming colour, red
            // lowest, with alpha in the top byte.
            uint32_t vc = Channel(pose->colour.r * slot->colour.r * ac.r * dr) |
                          Channel(pose->colour.g * slot->colour.g * ac.g * dg) << 8 |
                          Channel(pose->colour.b * slot->colour.b * ac.b * db) << 16 |
                          Channel(pose->colour.a * slot->colour.a * ac.a * alpha) << 24;
            out.clear();
            // Indexed triangles are unrolled into a plain list, so shared corners are repeated: a
            // region's 4 corners become 6 vertices.
            for (int32_t k = 0; k < indexCount; ++k) {
                int32_t i = triangles[k];
                float x = positions[i * 2] - cx, y = positions[i * 2 + 1] - cy;
                // Rotates about the pivot and moves back, then maps the page coordinate into the
                // rectangle: u = 0.5 in a rectangle from 0.5 to 1 becomes 0.75.
                out.push_back({c * x - s * y + cx, s * x + c * y + cy, depth, vc,
                               rect[0] + uvs[i * 2] * (rect[2] - rect[0]),
                               rect[1] + uvs[i * 2 + 1] * (rect[3] - rect[1])});
            }
            // Whole triangles per call, within the sink's limit.
            int32_t limit = std::max(3, sink->MaxBatchVertices() / 3 * 3);
            // A sink maximum of 1000 gives a limit of 999, and the last call takes what remains.
            // The floor of 3 keeps the step above zero, without which the loop would not end.
            for (size_t at = 0; at < out.size(); at += (size_t)limit)
                sink->TexturedTriangles(texture, out.data() + at,
                                        (int32_t)std::min(out.size() - at, (size_t)limit));
        }
        // Called after the slot is drawn, so the slot that ends the clipping is itself still
        // clipped.
        if (clipper) clipper->ClipEnd(*slot);
    }
    // Closes clipping that no slot ended, so it cannot carry over into the next skeleton drawn
    // with this clipper.
    if (clipper) clipper->ClipEnd();
    if (g_DrawSwitches.skeletonBlendModes)
        for (int k = 0; k < 4; ++k)
            g_RenderStateManager.SetState(states[k], saved[k]);
}

// Outlines the overall box, then each polygon, using the bounds exactly as given.
void CSkeletonSprite::DrawBounds(const SkeletonBounds& b) {
    IDrawSink* sink = DrawSink_Get();
    sink->Line(b.minX, b.minY, b.minX, b.maxY);
    sink->Line(b.minX, b.maxY, b.maxX, b.maxY);
    sink->Line(b.maxX, b.maxY, b.maxX, b.minY);
    sink->Line(b.maxX, b.minY, b.minX, b.minY);
    for (const SkeletonPolygon& p : b.polygons) {
        size_t n = p.vertices.size() / 2;
        for (size_t k = 0; k < n; ++k) {
            // Wraps to vertex 0 after the last one, which closes the outline.
            size_t e = (k + 1) % n;
            sink->Line(p.vertices[k * 2], p.vertices[k * 2 + 1], p.vertices[e * 2], p.vertices[e * 2 + 1]);
        }
    }
}

// Draws the current owner's own skeleton state when it has one, and otherwise goes through
// DrawSkeleton with no instance, which poses a temporary one with the first animation.
void CSkeletonSprite::Draw(float frame, float x, float y, float xscale, float yscale, float angle,
                           uint32_t colour, float alpha, CSprite* sprite) {
    Skeleton_SetYDown(true);
    CInstance* owner = g_SkeletonOwner;
    CSkeletonInstance* k = owner ? owner->GetSkeletonInstance() : nullptr;
    if (k && k->HasSkeleton()) {
        // Advance comes first because both the pose and the collision bounds read below depend on
        // it. The pose's own position serves as the pivot.
        k->Advance(frame, x, y, xscale, yscale, angle, owner, sprite);
        RenderSkeleton(k->Pose(), colour, alpha, angle, k->Pose()->x, k->Pose()->y);
        if (k->drawCollision) DrawBounds(k->Bounds());
        return;
    }
    DrawSkeleton(nullptr, nullptr, frame, x, y, xscale, yscale, angle, colour, alpha, nullptr, sprite);
}

// With an instance that has skeleton state, that state is used and changed: its animation, skin
// and frame stay as set here. Otherwise a temporary state is posed, drawn and dropped on return.
void CSkeletonSprite::DrawSkeleton(const char* animation, const char* skin, float frame, float x, float y,
                                   float xscale, float yscale, float angle, uint32_t colour, float alpha,
                                   CInstance* instance, CSprite* sprite) {
    Skeleton_SetYDown(true);
    CSkeletonInstance* k = instance ? instance->GetSkeletonInstance() : nullptr;
    std::unique_ptr<CSkeletonInstance> temporary;
    if (!k) {
        temporary = std::make_unique<CSkeletonInstance>(this);
        k = temporary.get();
    }
    if (!k->HasSkeleton()) return;
    // Remembered so that a change of animation made below can be noticed and the state marked
    // dirty before it is advanced.
    const SkeletonAnimation* before = k->CurrentAnimation();
    // No name means the first animation; one already playing is not restarted.
    const char* wanted = animation;
    if (!wanted && data && !data->animations.empty()) wanted = data->animations[0]->name.c_str();
    if (wanted && k->GetAnimationName(0) != wanted) k->SetAnimation(wanted, true, nullptr);
    if (!skin || k->GetSkin() != skin) k->SetSkinByName(skin);
    if (k->CurrentAnimation() != before) k->SetDirty();
    k->Advance(frame, x, y, xscale, yscale, angle, nullptr, sprite);
    RenderSkeleton(k->Pose(), colour, alpha, angle, k->Pose()->x, k->Pose()->y);
}

// Draws at a time in seconds, on a state that lives only for this call, so no instance is
// affected.
void CSkeletonSprite::DrawTime(const char* animation, const char* skin, float time, float x, float y,
                               float xscale, float yscale, float angle, uint32_t colour, float alpha) {
    Skeleton_SetYDown(true);
    CSkeletonInstance k(this);
    if (!k.HasSkeleton()) return;
    const char* wanted = animation;
    if (!wanted && data && !data->animations.empty()) wanted = data->animations[0]->name.c_str();
    if (wanted) k.SetAnimation(wanted, true, nullptr);
    k.SetSkinByName(skin);
    // Seconds into frames of the game's rate; an animation of no length stays at its start.
    const SkeletonAnimation* a = k.CurrentAnimation();
    float frame = 0;
    // The share of the duration passed is scaled to frames and rounded to the nearest: 0.5 s of a
    // 2 s animation lasting 120 frames gives 30. The test on duration also avoids a division by
    // zero.
    if (a && a->duration > 0)
        frame = std::floor(time / a->duration * k.GetTrackDurationFrames(nullptr, 0) + 0.5f);
    k.Advance(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    RenderSkeleton(k.Pose(), colour, alpha, angle, k.Pose()->x, k.Pose()->y);
}

void CSkeletonSprite::DrawInstance(const CSkeletonInstance* state, const char* animation, const char* skin,
                                   float frame, float x, float y, float xscale, float yscale, float angle,
                                   uint32_t colour, float alpha) {
    if (!state) return;
    Skeleton_SetYDown(true);
    // Works on a copy, so the animation, skin and attachments set below leave the caller's state
    // alone.
    CSkeletonInstance k(*state);
    if (!k.HasSkeleton()) return;
    k.SetAnimation(animation, true, nullptr);
    if (!skin || k.GetSkin() != skin) k.SetSkinByName(skin);
    k.Advance(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    // Slots the source shows empty stay empty and custom attachments stay shown (the new animation
    // may have keyed others).
    const SkeletonPose* source = state->Pose();
    // Runs after Advance, since posing could otherwise replace these attachments again. Slots are
    // paired by index and the loop stops at the shorter list; an attachment this skeleton does not
    // have is left out.
    for (size_t i = 0; source && i < source->slots.size() && i < k.Pose()->slots.size(); ++i) {
        const SkeletonSlot& from = source->slots[i];
        if (!from.attachment)
            k.Pose()->slots[i].SetAttachment(nullptr);
        else if (k.HasAttachment(nullptr, from.attachment->name.c_str(), true))
            k.SetAttachment(from.data->name.c_str(), from.attachment->name.c_str(), true);
    }
    RenderSkeleton(k.Pose(), colour, alpha, angle, k.Pose()->x, k.Pose()->y);
}

namespace {
// Which side of the edge a->b the point lies on (its sign is what the slot tests read).
float EdgeSide(const float* a, const float* b, float px, float py) {
    // Cross product, zero on the line itself. For a = (0, 0), b = (1, 0) and the point (0, 1) it
    // is -1; swapping a and b turns the sign round.
    return (b[1] - a[1]) * (px - a[0]) - (b[0] - a[0]) * (py - a[1]);
}

// Tests the point against the slot's outline in world space. Comparisons are strict, so a point
// exactly on a tested edge does not count as inside it. Attachments other than regions, bounding
// boxes and meshes never hold a point.
bool SlotHoldsPoint(const SkeletonSlot& slot, float px, float py) {
    const SkeletonAttachment* att = slot.attachment;
    if (!att) return false;
    if (att->type == SkeletonAttachmentType::Region) {
        float v[8];
        static_cast<const SkeletonRegionAttachment*>(att)->ComputeWorldVertices(*slot.bone, v, 0, 2);
        // The point must be on the negative side of all four edges; bounding boxes below use the
        // positive side instead.
        for (int k = 0; k < 4; ++k)
            if (!(EdgeSide(v + k * 2, v + ((k + 1) % 4) * 2, px, py) < 0)) return false;
        return true;
    }
    if (att->type != SkeletonAttachmentType::BoundingBox && att->type != SkeletonAttachmentType::Mesh)
        return false;
    auto* va = static_cast<const SkeletonVertexAttachment*>(att);
    std::vector<float> v((size_t)va->worldVerticesLength);
    va->ComputeWorldVertices(slot, 0, va->worldVerticesLength, v.data(), 0, 2);
    size_t n = v.size() / 2;
    if (att->type == SkeletonAttachmentType::BoundingBox) {
        if (n < 2) return false;
        // One edge with the point on the wrong side is enough to reject, so a hit lies on the
        // positive side of every edge at once.
        for (size_t k = 0; k < n; ++k)
            if (!(EdgeSide(&v[k * 2], &v[((k + 1) % n) * 2], px, py) > 0)) return false;
        return true;
    }
    const std::vector<int32_t>& t = static_cast<const SkeletonMeshAttachment*>(att)->triangles;
    // Takes whole triangles only, and the first one that holds the point settles the answer.
    for (size_t k = 0; k + 2 < t.size(); k += 3) {
        const float *a = &v[(size_t)t[k] * 2], *b = &v[(size_t)t[k + 1] * 2], *c = &v[(size_t)t[k + 2] * 2];
        if (EdgeSide(a, b, px, py) < 0 && EdgeSide(b, c, px, py) < 0 && EdgeSide(c, a, px, py) < 0)
            return true;
    }
    return false;
}
} // namespace

// Poses the skeleton as asked, then fills the list with the names of the slots under (px, py),
// topmost first, and returns their number. An instance's own state is really changed and advanced
// by this.
int32_t CSkeletonSprite::FindSlotsAtPoint(CInstance* instance, const char* animation, const char* skin,
                                          float frame, float x, float y, float xscale, float yscale,
                                          float angle, float px, float py, CDS_List* list) {
    if (!list) return 0;
    list->Clear();
    CSkeletonInstance* k = instance ? instance->GetSkeletonInstance() : nullptr;
    std::unique_ptr<CSkeletonInstance> temporary;
    if (k) {
        // A null animation or skin leaves the instance's current one in place.
        if (animation) k->SetAnimation(animation, true, nullptr);
        if (skin) k->SetSkinByName(skin);
    } else {
        temporary = std::make_unique<CSkeletonInstance>(this);
        k = temporary.get();
        k->SetAnimation(animation, true, nullptr);
        k->SetSkinByName(skin);
    }
    // The list was cleared earlier, so this exit leaves it empty, in line with the 0 returned.
    if (!k->HasSkeleton()) return 0;
    k->Advance(frame, x, y, xscale, yscale, angle, instance, nullptr);
    // Points into the pose of k, so k must outlive it; the temporary is held at method level for
    // that reason.
    std::vector<const SkeletonSlot*> hits;
    for (const SkeletonSlot* slot : k->Pose()->drawOrder)
        if (SlotHoldsPoint(*slot, px, py)) hits.push_back(slot);
    // Later slots are drawn over earlier ones, so walking backwards puts the topmost first.
    // Testing before the decrement suits the unsigned index: 3 hits give 2, 1, 0, and no hits skip
    // the loop.
    for (size_t i = hits.size(); i-- > 0;) {
        RValue v;
        NewStringValue(&v, hits[i]->data->name.c_str());
        list->Add(&v);
        FreeValue(&v);
    }
    return (int32_t)hits.size();
}
