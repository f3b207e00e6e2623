#include "Files/Animation/Skeleton_Pose.h"
#include <cmath>

namespace {
constexpr float DEG = 3.14159265358979f / 180.0f;
}

SkeletonPose::SkeletonPose(const SkeletonData* d) : data(d) {
    bones.reserve(d->bones.size());
    for (const SkeletonBoneData& bd : d->bones)
        bones.push_back({&bd, bd.parent, 0, 0, 0, 1, 1, 0, 0});
    for (const SkeletonSlotData& sd : d->slots)
        slots.push_back({&sd, nullptr});
    SetBonesToSetupPose();
}

void SkeletonPose::SetBonesToSetupPose() {
    for (SkeletonBone& b : bones) {
        const SkeletonBoneData& d = *b.data;
        b.x = d.x;
        b.y = d.y;
        b.rotation = d.rotation;
        b.scaleX = d.scaleX;
        b.scaleY = d.scaleY;
        b.shearX = d.shearX;
        b.shearY = d.shearY;
    }
}

const SkeletonAttachment* SkeletonPose::GetAttachment(int32_t slot, const std::string& name) const {
    if (name.empty()) return nullptr;
    if (skin)
        if (const SkeletonAttachment* a = skin->Find(slot, name)) return a;
    if (data->defaultSkin >= 0) return data->skins[(size_t)data->defaultSkin].Find(slot, name);
    return nullptr;
}

void SkeletonPose::SetSlotsToSetupPose() {
    for (size_t i = 0; i < slots.size(); ++i)
        slots[i].attachment = GetAttachment((int32_t)i, slots[i].data->attachment);
}

void SkeletonPose::SetSkinByName(const std::string& name) {
    skin = data->FindSkin(name);
}

void SkeletonPose::UpdateWorldTransform() {
    // The skeleton's y scale is negated so that the data's y-up space shows y-down.
    float sx = scaleX, sy = -scaleY;
    for (SkeletonBone& b : bones) {
        float rx = (b.rotation + b.shearX) * DEG, ry = (b.rotation + 90 + b.shearY) * DEG;
        float la = std::cos(rx) * b.scaleX, lb = std::cos(ry) * b.scaleY;
        float lc = std::sin(rx) * b.scaleX, ld = std::sin(ry) * b.scaleY;
        if (b.parent < 0) {
            b.a = la * sx;
            b.b = lb * sx;
            b.c = lc * sy;
            b.d = ld * sy;
            b.worldX = b.x * sx + x;
            b.worldY = b.y * sy + y;
            continue;
        }
        // Parents come before their children in the data, so the parent is up to date.
        const SkeletonBone& p = bones[(size_t)b.parent];
        b.worldX = p.a * b.x + p.b * b.y + p.worldX;
        b.worldY = p.c * b.x + p.d * b.y + p.worldY;
        b.a = p.a * la + p.b * lc;
        b.b = p.a * lb + p.b * ld;
        b.c = p.c * la + p.d * lc;
        b.d = p.c * lb + p.d * ld;
    }
}

void SkeletonPose::ComputeWorldVertices(const SkeletonSlot& slot, const SkeletonAttachment& a,
                                        std::vector<float>* out) const {
    out->clear();
    if (a.bones.empty()) {
        const SkeletonBone& b = bones[(size_t)slot.data->bone];
        for (size_t i = 0; i + 1 < a.vertices.size(); i += 2) {
            float vx = a.vertices[i], vy = a.vertices[i + 1];
            out->push_back(b.a * vx + b.b * vy + b.worldX);
            out->push_back(b.c * vx + b.d * vy + b.worldY);
        }
        return;
    }
    size_t bi = 0, vi = 0;
    while (bi < a.bones.size()) {
        int32_t n = a.bones[bi++];
        float wx = 0, wy = 0;
        for (int32_t j = 0; j < n; ++j, ++bi, vi += 3) {
            const SkeletonBone& b = bones[(size_t)a.bones[bi]];
            float vx = a.vertices[vi], vy = a.vertices[vi + 1], w = a.vertices[vi + 2];
            wx += (b.a * vx + b.b * vy + b.worldX) * w;
            wy += (b.c * vx + b.d * vy + b.worldY) * w;
        }
        out->push_back(wx);
        out->push_back(wy);
    }
}
