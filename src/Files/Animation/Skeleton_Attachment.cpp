/*
 * Turns the local geometry of attachments into world positions and page texture coordinates,
 * counts references, and makes region and mesh attachments from an atlas. A region attachment
 * works in two steps: UpdateOffset bakes size, scale, rotation and trimming into four corners in
 * bone space, then ComputeWorldVertices applies the bone's matrix, so a changed field shows only
 * after UpdateOffset has run again. Vertex attachments instead combine their vertices, the slot's
 * deform and the bones on each call. The loader sets a region's texture coordinates at once, but a
 * mesh needs its regionUVs filled and UpdateUVs called afterwards.
 */
#include "Files/Animation/Skeleton_Attachment.h"
#include <cmath>
#include "Files/Animation/Skeleton_Atlas.h"
#include "Files/Animation/Skeleton_Math.h"
#include "Files/Animation/Skeleton_Pose.h"
#include "Files/Animation/Skeleton_Timeline.h"

void SkeletonAttachment_Retain(SkeletonAttachment* a) {
    if (a) ++a->refCount;
}

void SkeletonAttachment_Release(SkeletonAttachment* a) {
    // A new attachment has a count of 0, so one Release without any Retain also deletes it.
    if (a && --a->refCount <= 0) delete a;
}

// ---- Regions -------------------------------------------------------------------------------------

namespace {
// Offsets of each corner's x in `offsets` and `uvs`.
constexpr int kBR = 0, kBL = 2, kUL = 4, kUR = 6;
} // namespace

void SkeletonRegionAttachment::UpdateOffset() {
    float regionWidth = region ? (float)region->width : width;
    float regionHeight = region ? (float)region->height : height;
    float originalWidth = region ? (float)region->originalWidth : width;
    float originalHeight = region ? (float)region->originalHeight : height;
    float offsetX = region ? region->offsetX : 0, offsetY = region ? region->offsetY : 0;
    // Units per pixel of the original image: a width of 64 over 32 original pixels at scale 1
    // gives 2. An original size of 0 gives 0 and collapses the corners instead of dividing by
    // zero.
    float regionScaleX = originalWidth != 0 ? width / originalWidth * scaleX : 0;
    float regionScaleY = originalHeight != 0 ? height / originalHeight * scaleY : 0;
    // Starts at the bottom-left of the whole original image, centred on the origin, then moves in
    // by the stripped margin. With the 2 units per pixel above and an offset of 4, localX is -32 +
    // 8 = -24; a kept part 20 pixels wide then ends at 16.
    float localX = -width / 2 * scaleX + offsetX * regionScaleX;
    float localY = -height / 2 * scaleY + offsetY * regionScaleY;
    float localX2 = localX + regionWidth * regionScaleX;
    float localY2 = localY + regionHeight * regionScaleY;
    float cosine = SkCosDeg(rotation), sine = SkSinDeg(rotation);
    auto corner = [&](int at, float lx, float ly) {
        // Rotation turns the corner about the attachment's own centre; x and y are added last and
        // so are neither scaled nor rotated.
        offsets[at] = lx * cosine - ly * sine + x;
        offsets[at + 1] = lx * sine + ly * cosine + y;
    };
    corner(kBL, localX, localY);
    corner(kUL, localX, localY2);
    corner(kUR, localX2, localY2);
    corner(kBR, localX2, localY);
}

void SkeletonRegionAttachment::SetUVs(float u, float v, float u2, float v2, int32_t degrees) {
    if (degrees == 90) {
        // Packed a quarter turn counter-clockwise: the image's top edge runs up the left side.
        uvs[kUL] = u, uvs[kUL + 1] = v2;
        uvs[kUR] = u, uvs[kUR + 1] = v;
        uvs[kBR] = u2, uvs[kBR + 1] = v;
        uvs[kBL] = u2, uvs[kBL + 1] = v2;
    } else {
        // v grows down the page, so the bottom corners take v2, the larger value.
        uvs[kBL] = u, uvs[kBL + 1] = v2;
        uvs[kUL] = u, uvs[kUL + 1] = v;
        uvs[kUR] = u2, uvs[kUR + 1] = v;
        uvs[kBR] = u2, uvs[kBR + 1] = v2;
    }
}

void SkeletonRegionAttachment::ComputeWorldVertices(const SkeletonBone& bone, float* out, int32_t offset,
                                                    int32_t stride) const {
    // With offset 0 and stride 5 the corners land at out[0], out[5], out[10] and out[15]; the
    // floats between them are left for the caller's other vertex data.
    for (int k = 0; k < 4; ++k) {
        float ox = offsets[k * 2], oy = offsets[k * 2 + 1];
        out[offset] = ox * bone.a + oy * bone.b + bone.worldX;
        out[offset + 1] = ox * bone.c + oy * bone.d + bone.worldY;
        offset += stride;
    }
}

// ---- Vertex attachments --------------------------------------------------------------------------

SkeletonVertexAttachment::SkeletonVertexAttachment(const std::string& n, SkeletonAttachmentType t)
    : SkeletonAttachment(n, t), id(SkeletonAttachment_NextId()) {}

void SkeletonVertexAttachment::ComputeWorldVertices(const SkeletonSlot& slot, int32_t start, int32_t count,
                                                    float* out, int32_t offset, int32_t stride) const {
    // `count` is in floats, two per vertex, while the end is measured in the output: 8 floats at
    // stride 5 from offset 0 end at 20.
    int32_t end = offset + (count >> 1) * stride;
    const std::vector<float>& deform = slot.deform;
    if (bones.empty()) {
        // Without weights the deform replaces the vertices outright, so it must cover the same
        // float range.
        const std::vector<float>& v = deform.empty() ? vertices : deform;
        const SkeletonBone& b = *slot.bone;
        for (int32_t i = start, w = offset; w < end; i += 2, w += stride) {
            float vx = v[(size_t)i], vy = v[(size_t)i + 1];
            out[w] = vx * b.a + vy * b.b + b.worldX;
            out[w + 1] = vx * b.c + vy * b.d + b.worldY;
        }
        return;
    }
    // Skip the weights of the vertices before `start`.
    size_t v = 0, skip = 0;
    // `start` counts two floats per vertex, but weighted vertices vary in length, so their bone
    // counts must be walked. With bones 2, 5, 7, 1, 5 and a start of 2, v becomes 3 and skip 2.
    for (int32_t i = 0; i < start; i += 2) {
        int32_t n = bones[v];
        v += (size_t)n + 1;
        skip += (size_t)n;
    }
    const std::vector<SkeletonBone>& poseBones = slot.bone->skeleton->bones;
    // Each bone influence takes three floats in `vertices` (x, y, weight) but two in the deform,
    // hence separate cursors. A skip of 2 gives b = 6 and f = 4.
    size_t b = skip * 3, f = skip * 2;
    for (int32_t w = offset; w < end; w += stride) {
        float wx = 0, wy = 0;
        size_t n = (size_t)bones[v];
        // Steps past the bone count and turns n into the end index: at v = 0 with a count of 2,
        // the loop reads bones[1] and bones[2].
        n += ++v;
        for (; v < n; ++v, b += 3, f += 2) {
            const SkeletonBone& bone = poseBones[(size_t)bones[v]];
            float vx = vertices[b], vy = vertices[b + 1], weight = vertices[b + 2];
            // With weights the deform is added, per influence, before that influence's bone is
            // applied.
            if (!deform.empty()) {
                vx += deform[f];
                vy += deform[f + 1];
            }
            // Weights are used as stored, so they need to add up to 1 for the vertex to follow its
            // bones without being scaled.
            wx += (vx * bone.a + vy * bone.b + bone.worldX) * weight;
            wy += (vx * bone.c + vy * bone.d + bone.worldY) * weight;
        }
        out[w] = wx;
        out[w + 1] = wy;
    }
}

// ---- Meshes --------------------------------------------------------------------------------------

void SkeletonMeshAttachment::UpdateUVs() {
    // Sizes the result even when the returns below are taken, leaving zeros in step with
    // regionUVs.
    uvs.assign(regionUVs.size(), 0.0f);
    if (!region) return;
    const SkeletonAtlasRegion& r = *region;
    float u = r.u, v = r.v;
    float du = r.u2 - r.u, dv = r.v2 - r.v;
    if (r.degrees == 90) {
        // The page size is recovered from the packed rectangle; turned, the region's height lies
        // along u. A height of 50 across a du of 0.25 means a page 200 wide.
        float textureWidth = du != 0 ? (float)r.height / du : 0;
        float textureHeight = dv != 0 ? (float)r.width / dv : 0;
        if (textureWidth == 0 || textureHeight == 0) return;
        u -= ((float)r.originalHeight - r.offsetY - (float)r.height) / textureWidth;
        v -= ((float)r.originalWidth - r.offsetX - (float)r.width) / textureHeight;
        float w = (float)r.originalHeight / textureWidth, h = (float)r.originalWidth / textureHeight;
        for (size_t i = 0; i + 1 < uvs.size(); i += 2) {
            // The original y runs along u and the original x runs backwards along v, so the
            // image's top-left lands at (u, v + h), as in SetUVs.
            uvs[i] = u + regionUVs[i + 1] * w;
            uvs[i + 1] = v + (1 - regionUVs[i]) * h;
        }
        return;
    }
    float textureWidth = du != 0 ? (float)r.width / du : 0;
    float textureHeight = dv != 0 ? (float)r.height / dv : 0;
    if (textureWidth == 0 || textureHeight == 0) return;
    // Moves the origin from the packed rectangle back to the corner of the untrimmed image, which
    // regionUVs span. offsetY is measured from the bottom, so the top margin is what remains: 100
    // - 10 - 60 = 30 pixels, or 0.15 on a page 200 high.
    u -= r.offsetX / textureWidth;
    v -= ((float)r.originalHeight - r.offsetY - (float)r.height) / textureHeight;
    float w = (float)r.originalWidth / textureWidth, h = (float)r.originalHeight / textureHeight;
    for (size_t i = 0; i + 1 < uvs.size(); i += 2) {
        uvs[i] = u + regionUVs[i] * w;
        uvs[i + 1] = v + regionUVs[i + 1] * h;
    }
}

// ---- Loader --------------------------------------------------------------------------------------

namespace {
// A new attachment of type T cut from the atlas region named by path; null, with the reason, when
// the atlas has no such region.
template <typename T>
T* NewFromRegion(const SkeletonAtlas* atlas, const std::string& name, const std::string& path,
                 std::string* error) {
    // A null atlas is reported the same way as a missing region.
    const SkeletonAtlasRegion* region = atlas ? atlas->FindRegion(path) : nullptr;
    if (!region) {
        if (error) *error = "Region not found: " + path;
        return nullptr;
    }
    auto* a = new T(name);
    a->path = path;
    // Borrowed from the atlas, which must therefore outlive the attachment's use of it.
    a->region = region;
    return a;
}
} // namespace

SkeletonRegionAttachment* SkeletonAtlasAttachmentLoader::NewRegion(SkeletonSkin*, const std::string& name,
                                                                   const std::string& path,
                                                                   std::string* error) const {
    auto* a = NewFromRegion<SkeletonRegionAttachment>(m_atlas, name, path, error);
    // Only the texture coordinates are set; UpdateOffset is left to be called once the position
    // and size are known.
    if (a) a->SetUVs(a->region->u, a->region->v, a->region->u2, a->region->v2, a->region->degrees);
    return a;
}

SkeletonMeshAttachment* SkeletonAtlasAttachmentLoader::NewMesh(SkeletonSkin*, const std::string& name,
                                                               const std::string& path,
                                                               std::string* error) const {
    return NewFromRegion<SkeletonMeshAttachment>(m_atlas, name, path, error);
}
