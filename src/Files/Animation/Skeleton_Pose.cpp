/*
 * Turns shared skeleton data into one live pose. The constructor makes a bone, slot or constraint
 * for each data entry and links them by pointers into the pose's own vectors, which must keep
 * their size from then on. UpdateCache queues active bones and constraints so that parents come
 * before children, and bones below a constrained one are queued after the constraint.
 * UpdateWorldTransform resets the applied values from the local ones and walks that queue, so it
 * has to run after local values or the skin change and before world values are read. The y
 * direction is one setting shared by all poses.
 */
#include "Files/Animation/Skeleton_Pose.h"
#include <algorithm>
#include <cmath>
#include "Files/Animation/Skeleton_Math.h"

namespace {
// Read whenever a transform is made, so a change shows after the next UpdateWorldTransform;
// matrices already made keep the old direction.
bool g_YDown = false;
} // namespace

void Skeleton_SetYDown(bool yDown) {
    g_YDown = yDown;
}

bool Skeleton_IsYDown() {
    return g_YDown;
}

// ---- Bones ---------------------------------------------------------------------------------------

void SkeletonBone::SetToSetupPose() {
    x = data->x;
    y = data->y;
    rotation = data->rotation;
    scaleX = data->scaleX;
    scaleY = data->scaleY;
    shearX = data->shearX;
    shearY = data->shearY;
}

// Uses the bone's own local values and its parent's world transform as it stands. The parent must
// be up to date, and constraints and children are not run.
void SkeletonBone::UpdateWorldTransform() {
    UpdateWorldTransformWith(x, y, rotation, scaleX, scaleY, shearX, shearY);
}

// The root case must match the root branch of UpdateWorldTransformWith, y negation included,
// because UpdateAppliedTransform inverts this matrix to get local values back.
void SkeletonBone::ParentTransform(float* pa, float* pb, float* pc, float* pd, float* px, float* py) const {
    if (parent) {
        *pa = parent->a;
        *pb = parent->b;
        *pc = parent->c;
        *pd = parent->d;
        *px = parent->worldX;
        *py = parent->worldY;
        return;
    }
    *pa = skeleton->scaleX;
    *pb = 0;
    *pc = 0;
    *pd = skeleton->scaleY * (g_YDown ? -1.0f : 1.0f);
    *px = skeleton->x;
    *py = skeleton->y;
}

// The matrix holds the bone's x axis in (a, c) and its y axis in (b, d). With rotation 0, no shear
// and scale 1 a root under an unscaled skeleton gets a = 1, c = 0, b = 0, d = 1 (to rounding), or
// d = -1 while y is down.
void SkeletonBone::UpdateWorldTransformWith(float lx, float ly, float lrotation, float lscaleX, float lscaleY,
                                            float lshearX, float lshearY) {
    // The values used are kept as the applied ones, so a constraint that runs later can start from
    // them and a second pass over the bone can reuse them.
    ax = lx;
    ay = ly;
    arotation = lrotation;
    ascaleX = lscaleX;
    ascaleY = lscaleY;
    ashearX = lshearX;
    ashearY = lshearY;

    float sx = skeleton->scaleX, sy = skeleton->scaleY * (g_YDown ? -1.0f : 1.0f);
    if (!parent) {
        // The root takes the skeleton's own scale and position whatever its transform mode.
        float rotationY = lrotation + 90 + lshearY;
        a = SkCosDeg(lrotation + lshearX) * lscaleX * sx;
        b = SkCosDeg(rotationY) * lscaleY * sx;
        c = SkSinDeg(lrotation + lshearX) * lscaleX * sy;
        d = SkSinDeg(rotationY) * lscaleY * sy;
        worldX = lx * sx + skeleton->x;
        worldY = ly * sy + skeleton->y;
        return;
    }

    float pa = parent->a, pb = parent->b, pc = parent->c, pd = parent->d;
    // The position goes through the parent's full matrix in each transform mode; the modes below
    // differ in how they make the axes.
    worldX = pa * lx + pb * ly + parent->worldX;
    worldY = pc * lx + pd * ly + parent->worldY;

    // Normal returns early because the parent's matrix already carries the skeleton's scale,
    // handed down from the root. The other modes break out to the lines after the switch, which
    // multiply that scale in.
    switch (data->transformMode) {
    case SkeletonTransformMode::Normal: {
        float rotationY = lrotation + 90 + lshearY;
        float la = SkCosDeg(lrotation + lshearX) * lscaleX, lb = SkCosDeg(rotationY) * lscaleY;
        float lc = SkSinDeg(lrotation + lshearX) * lscaleX, ld = SkSinDeg(rotationY) * lscaleY;
        a = pa * la + pb * lc;
        b = pa * lb + pb * ld;
        c = pc * la + pd * lc;
        d = pc * lb + pd * ld;
        return;
    }
    case SkeletonTransformMode::OnlyTranslation: {
        float rotationY = lrotation + 90 + lshearY;
        a = SkCosDeg(lrotation + lshearX) * lscaleX;
        b = SkCosDeg(rotationY) * lscaleY;
        c = SkSinDeg(lrotation + lshearX) * lscaleX;
        d = SkSinDeg(rotationY) * lscaleY;
        break;
    }
    case SkeletonTransformMode::NoRotationOrReflection: {
        float s = pa * pa + pc * pc, prx;
        if (s > 0.0001f) {
            // The parent's y axis is rebuilt at a right angle to its x axis, with length |det| /
            // |x axis|. Taking the absolute value drops a reflection, and dividing by sx and sy
            // removes the skeleton's scale, which is put back at the end.
            s = std::fabs(pa * pd - pb * pc) / s;
            pa /= sx;
            pc /= sy;
            pb = pc * s;
            pd = pa * s;
            prx = std::atan2(pc, pa) * kSkRadDeg;
        } else {
            pa = 0;
            pc = 0;
            prx = 90 - std::atan2(pd, pb) * kSkRadDeg;
        }
        // The parent's angle is taken off here and comes back through the matrix product, so the
        // two cancel. With a parent turned 30 degrees and a local rotation of 10, rx is -20 and
        // the bone's x axis ends at 10 degrees.
        float rx = lrotation + lshearX - prx, ry = lrotation + lshearY - prx + 90;
        float la = SkCosDeg(rx) * lscaleX, lb = SkCosDeg(ry) * lscaleY;
        float lc = SkSinDeg(rx) * lscaleX, ld = SkSinDeg(ry) * lscaleY;
        a = pa * la - pb * lc;
        b = pa * lb - pb * ld;
        c = pc * la + pd * lc;
        d = pc * lb + pd * ld;
        break;
    }
    case SkeletonTransformMode::NoScale:
    case SkeletonTransformMode::NoScaleOrReflection: {
        float cosine = SkCosDeg(lrotation), sine = SkSinDeg(lrotation);
        // The bone's rotated x axis as the parent shows it, without the skeleton's scale. It is
        // then brought to length 1, which keeps the parent's turn but drops its scale.
        float za = (pa * cosine + pb * sine) / sx, zc = (pc * cosine + pd * sine) / sy;
        float s = std::sqrt(za * za + zc * zc);
        // A nearly zero axis is not inverted, which avoids dividing by zero. The length is
        // measured again below because it is then still near 0 and not 1.
        if (s > 0.00001f) s = 1 / s;
        za *= s;
        zc *= s;
        s = std::sqrt(za * za + zc * zc);
        // A negative determinant is normal when just one of sx and sy is negative, as with y down
        // and positive scales. The y axis is turned round only if the parent's reflection differs
        // from the skeleton's own.
        if (data->transformMode == SkeletonTransformMode::NoScale &&
            ((pa * pd - pb * pc < 0) != ((sx < 0) != (sy < 0))))
            s = -s;
        // The y axis is set a quarter turn from the x axis, so skew from the parent is lost; the
        // bone's own shear and scale are applied to this clean basis afterwards.
        float r = kSkPi / 2 + std::atan2(zc, za);
        float zb = std::cos(r) * s, zd = std::sin(r) * s;
        float la = SkCosDeg(lshearX) * lscaleX, lb = SkCosDeg(90 + lshearY) * lscaleY;
        float lc = SkSinDeg(lshearX) * lscaleX, ld = SkSinDeg(90 + lshearY) * lscaleY;
        a = za * la + zb * lc;
        b = za * lb + zb * ld;
        c = zc * la + zd * lc;
        d = zc * lb + zd * ld;
        break;
    }
    }
    // Puts back the skeleton's scale, and with it the y direction, that these modes divided out or
    // did not take from the parent.
    a *= sx;
    b *= sx;
    c *= sy;
    d *= sy;
}

// Multiplies the world transform by the inverse of the parent's and splits the result into
// position, rotation, scale and shear. It writes the applied values and leaves x, y, rotation and
// the other local values alone. When the parent's determinant is 0 the applied values stay as they
// were.
void SkeletonBone::UpdateAppliedTransform() {
    float pa, pb, pc, pd, px, py;
    ParentTransform(&pa, &pb, &pc, &pd, &px, &py);
    float det = pa * pd - pb * pc;
    if (det == 0) return; // a parent scaled to nothing gives no local values
    float pid = 1 / det;
    float dx = worldX - px, dy = worldY - py;
    float ia = pid * pd, id = pid * pa, ib = pid * pb, ic = pid * pc;
    float ra = ia * a - ib * c, rb = ia * b - ib * d, rc = id * c - ic * a, rd = id * d - ic * b;
    // The offset from the parent goes through the inverse. For an unrotated parent of scale 2 at x
    // = 10 and a bone at world x = 14, dx is 4, det is 4 and ax is 4 * 2 / 4 = 2.
    ax = dx * pd * pid - dy * pb * pid;
    ay = dy * pa * pid - dx * pc * pid;
    // Different mixes of rotation and shear can give the same matrix. Shear x is fixed at 0 and
    // the x axis angle goes wholly to the rotation, so the values can differ from those first set.
    ashearX = 0;
    ascaleX = std::sqrt(ra * ra + rc * rc);
    if (ascaleX > 0.0001f) {
        float det2 = ra * rd - rb * rc;
        ascaleY = det2 / ascaleX;
        ashearY = std::atan2(ra * rb + rc * rd, det2) * kSkRadDeg;
        arotation = std::atan2(rc, ra) * kSkRadDeg;
    } else {
        ascaleX = 0;
        ascaleY = std::sqrt(rb * rb + rd * rd);
        ashearY = 0;
        arotation = 90 - std::atan2(rd, rb) * kSkRadDeg;
    }
}

void SkeletonBone::WorldToLocal(float wx, float wy, float* lx, float* ly) const {
    float det = a * d - b * c;
    // A bone flattened to no area has no inverse; the factor 0 then gives local (0, 0) and avoids
    // a division by zero.
    float inv = det != 0 ? 1 / det : 0;
    float x0 = wx - worldX, y0 = wy - worldY;
    *lx = x0 * d * inv - y0 * b * inv;
    *ly = y0 * a * inv - x0 * c * inv;
}

void SkeletonBone::LocalToWorld(float lx, float ly, float* wx, float* wy) const {
    *wx = lx * a + ly * b + worldX;
    *wy = lx * c + ly * d + worldY;
}

float SkeletonBone::WorldRotationX() const {
    return std::atan2(c, a) * kSkRadDeg;
}

float SkeletonBone::WorldRotationY() const {
    return std::atan2(d, b) * kSkRadDeg;
}

// The length of the x axis, so the result has no sign and a mirrored bone reads as positive: a =
// 3, c = 4 gives 5.
float SkeletonBone::WorldScaleX() const {
    return std::sqrt(a * a + c * c);
}

float SkeletonBone::WorldScaleY() const {
    return std::sqrt(b * b + d * d);
}

// ---- Slots ---------------------------------------------------------------------------------------

void SkeletonSlot::SetAttachment(SkeletonAttachment* a) {
    // Setting the attachment already shown is a no-op, so its deform survives.
    if (a == attachment) return;
    // Deform values are laid out for one set of vertices. They carry over only when both
    // attachments are vertex attachments that name the same deformAttachment; otherwise they would
    // be applied to the wrong vertices.
    bool keepDeform = a && attachment && a->IsVertexAttachment() && attachment->IsVertexAttachment() &&
                      static_cast<SkeletonVertexAttachment*>(a)->deformAttachment ==
                          static_cast<SkeletonVertexAttachment*>(attachment)->deformAttachment;
    if (!keepDeform) deform.clear();
    attachment = a;
}

void SkeletonSlot::SetToSetupPose() {
    colour = data->colour;
    if (hasDark) dark = data->dark;
    // Emptied first, so the slot ends with no attachment when the setup name is empty or found in
    // neither skin.
    attachment = nullptr;
    deform.clear();
    if (!data->attachment.empty())
        SetAttachment(bone->skeleton->GetAttachment(data->index, data->attachment));
}

// ---- Skeleton ------------------------------------------------------------------------------------

SkeletonPose::SkeletonPose(const SkeletonData* d) : data(d) {
    // Sized before pointers are taken: parent, children, slot, constraint, draw order and cache
    // pointers all lead into these vectors, and a later resize could leave them dangling.
    bones.resize(d->bones.size());
    for (size_t i = 0; i < bones.size(); ++i) {
        SkeletonBone& b = bones[i];
        b.data = &d->bones[i];
        b.skeleton = this;
        // A negative parent index marks a root. Other indices in the data are used as they are, so
        // they must lie within the bone list.
        if (b.data->parent >= 0) {
            b.parent = &bones[(size_t)b.data->parent];
            b.parent->children.push_back(&b);
        }
    }
    slots.resize(d->slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        SkeletonSlot& s = slots[i];
        s.data = &d->slots[i];
        s.bone = &bones[(size_t)s.data->bone];
        s.hasDark = s.data->hasDark;
        drawOrder.push_back(&s);
    }
    ikConstraints.resize(d->ikConstraints.size());
    for (size_t i = 0; i < ikConstraints.size(); ++i) {
        SkeletonIkConstraint& k = ikConstraints[i];
        k.data = &d->ikConstraints[i];
        for (int32_t b : k.data->bones)
            k.bones.push_back(&bones[(size_t)b]);
        k.target = &bones[(size_t)k.data->target];
    }
    transformConstraints.resize(d->transformConstraints.size());
    for (size_t i = 0; i < transformConstraints.size(); ++i) {
        SkeletonTransformConstraint& t = transformConstraints[i];
        t.data = &d->transformConstraints[i];
        for (int32_t b : t.data->bones)
            t.bones.push_back(&bones[(size_t)b]);
        t.target = &bones[(size_t)t.data->target];
    }
    // No skin is set yet, so setup attachments come from the default skin and skin-required bones
    // start inactive. World transforms are not made here.
    SetToSetupPose();
    UpdateCache();
}

// Climbs to the nearest ancestor already marked, then queues the chain from the top down. For A >
// B > C with A sorted, a call for C queues B, then C. A marked bone adds nothing.
void SkeletonPose::SortBone(SkeletonBone* bone) {
    // Unsorted ancestors first (iteratively: chains of bones may be long).
    std::vector<SkeletonBone*> chain;
    for (SkeletonBone* b = bone; b && !b->sorted; b = b->parent)
        chain.push_back(b);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        (*it)->sorted = true;
        m_cache.push_back({0, *it});
    }
}

// Unmarks sorted bones below a constrained one so that a later SortBone queues them again after
// the constraint; a bone can thus be in the cache more than once. The walk stops at bones that are
// inactive or already unmarked.
void SkeletonPose::SortReset(std::vector<SkeletonBone*>& start) {
    std::vector<SkeletonBone*> stack(start.begin(), start.end());
    while (!stack.empty()) {
        SkeletonBone* b = stack.back();
        stack.pop_back();
        if (!b->active || !b->sorted) continue;
        stack.insert(stack.end(), b->children.begin(), b->children.end());
        b->sorted = false;
    }
}

namespace {
template <typename T> bool Holds(const std::vector<T>& v, T x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}
} // namespace

void SkeletonPose::UpdateCache() {
    m_cache.clear();
    for (SkeletonBone& b : bones) {
        // Skin-required bones start out marked as sorted, which keeps SortBone from queuing them,
        // and inactive, which keeps SortReset from unmarking them.
        b.sorted = b.data->skinRequired;
        b.active = !b.sorted;
    }
    if (skin)
        for (int32_t bi : skin->bones) {
            if (bi < 0 || (size_t)bi >= bones.size()) continue;
            // Ancestors are switched on as well, because a bone's world transform is made from its
            // parent's.
            for (SkeletonBone* b = &bones[(size_t)bi]; b; b = b->parent) {
                b->sorted = false;
                b->active = true;
            }
        }

    // Constraints in their order (IK before transform on equal order values).
    struct Item {
        // The kind uses the cache's numbers: 1 for IK, 2 for transform. The index leads back into
        // that kind's own list.
        int32_t order, kind;
        size_t index;
    };
    std::vector<Item> items;
    for (size_t i = 0; i < ikConstraints.size(); ++i)
        items.push_back({ikConstraints[i].data->order, 1, i});
    for (size_t i = 0; i < transformConstraints.size(); ++i)
        items.push_back({transformConstraints[i].data->order, 2, i});
    // The sort has to be stable: IK items were added first, and that is all that keeps them ahead
    // on equal orders.
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.order < b.order; });
    for (const Item& it : items) {
        if (it.kind == 1) {
            SkeletonIkConstraint& k = ikConstraints[it.index];
            // A constraint runs only with an active target; a skin-required one also needs the
            // current skin to list it, so it is off while no skin is set.
            k.active = k.target->active &&
                       (!k.data->skinRequired || (skin && Holds(skin->ikConstraints, (int32_t)it.index)));
            if (!k.active) continue;
            SortBone(k.target);
            // The bone list must not be empty. The target and the constrained bones are queued
            // first, so their world transforms are current when the constraint runs.
            SkeletonBone* parent = k.bones[0];
            SortBone(parent);
            if (k.bones.size() == 1) {
                m_cache.push_back({1, &k});
                SortReset(parent->children);
            } else {
                SkeletonBone* child = k.bones.back();
                SortBone(child);
                m_cache.push_back({1, &k});
                SortReset(parent->children);
                // The reset above unmarked the child too. It is marked again so that the final
                // loop does not queue it after the constraint, while its descendants stay unmarked
                // and do follow.
                child->sorted = true;
            }
        } else {
            SkeletonTransformConstraint& t = transformConstraints[it.index];
            t.active = t.target->active && (!t.data->skinRequired ||
                                            (skin && Holds(skin->transformConstraints, (int32_t)it.index)));
            if (!t.active) continue;
            SortBone(t.target);
            for (SkeletonBone* b : t.bones) {
                // SortBone(b) does nothing for a bone that an earlier constraint left marked, even
                // if its parent has since been unmarked. Asking for the parent itself gets it
                // queued before a local constraint.
                if (t.data->local && b->parent) SortBone(b->parent);
                SortBone(b);
            }
            m_cache.push_back({2, &t});
            // Two loops, because one constrained bone may lie below another. With the list child,
            // parent in a single loop, the child would be marked and then unmarked again by the
            // parent's reset.
            for (SkeletonBone* b : t.bones)
                SortReset(b->children);
            for (SkeletonBone* b : t.bones)
                b->sorted = true;
        }
    }
    // Queues what is still unmarked: bones no constraint asked for, and those reset after one.
    for (SkeletonBone& b : bones)
        SortBone(&b);
}

void SkeletonPose::UpdateWorldTransform() {
    // Starting again from the local values keeps constraint changes of the previous update from
    // piling up.
    for (SkeletonBone& b : bones) {
        b.ax = b.x;
        b.ay = b.y;
        b.arotation = b.rotation;
        b.ascaleX = b.scaleX;
        b.ascaleY = b.scaleY;
        b.ashearX = b.shearX;
        b.ashearY = b.shearY;
    }
    for (const CacheItem& item : m_cache) {
        switch (item.kind) {
        case 0: {
            auto* b = static_cast<SkeletonBone*>(item.item);
            // Takes the applied values, not the local ones, so a bone queued again after a
            // constraint keeps what the constraint wrote there.
            b->UpdateWorldTransformWith(b->ax, b->ay, b->arotation, b->ascaleX, b->ascaleY, b->ashearX,
                                        b->ashearY);
            break;
        }
        case 1:
            static_cast<SkeletonIkConstraint*>(item.item)->Update();
            break;
        default:
            static_cast<SkeletonTransformConstraint*>(item.item)->Update();
        }
    }
}

// Changes local values, constraints and slots; world transforms stay old until
// UpdateWorldTransform.
void SkeletonPose::SetToSetupPose() {
    SetBonesToSetupPose();
    SetSlotsToSetupPose();
}

void SkeletonPose::SetBonesToSetupPose() {
    for (SkeletonBone& b : bones)
        b.SetToSetupPose();
    for (SkeletonIkConstraint& k : ikConstraints)
        k.SetToSetupPose();
    for (SkeletonTransformConstraint& t : transformConstraints)
        t.SetToSetupPose();
}

void SkeletonPose::SetSlotsToSetupPose() {
    // The draw order goes back to slot order, undoing any reordering.
    drawOrder.clear();
    for (SkeletonSlot& s : slots) {
        drawOrder.push_back(&s);
        s.SetToSetupPose();
    }
}

// The pointer leads into the pose's own list, so it is valid no longer than the pose. The other
// Find methods that return pointers work the same way.
SkeletonBone* SkeletonPose::FindBone(const std::string& name) {
    int32_t i = data->FindBone(name);
    return i >= 0 ? &bones[(size_t)i] : nullptr;
}

SkeletonSlot* SkeletonPose::FindSlot(const std::string& name) {
    int32_t i = data->FindSlot(name);
    return i >= 0 ? &slots[(size_t)i] : nullptr;
}

int32_t SkeletonPose::FindSlotIndex(const std::string& name) const {
    return data->FindSlot(name);
}

SkeletonIkConstraint* SkeletonPose::FindIkConstraint(const std::string& name) {
    int32_t i = data->FindIkConstraint(name);
    return i >= 0 ? &ikConstraints[(size_t)i] : nullptr;
}

SkeletonTransformConstraint* SkeletonPose::FindTransformConstraint(const std::string& name) {
    int32_t i = data->FindTransformConstraint(name);
    return i >= 0 ? &transformConstraints[(size_t)i] : nullptr;
}

SkeletonAttachment* SkeletonPose::GetAttachment(int32_t slot, const std::string& name) const {
    if (name.empty()) return nullptr;
    if (skin)
        if (SkeletonAttachment* a = skin->GetAttachment(slot, name)) return a;
    return data->defaultSkin ? data->defaultSkin->GetAttachment(slot, name) : nullptr;
}

// The skin is kept by pointer and must outlive its use here. Slots for which the new skin has no
// match keep what they show, and a null skin changes no slot.
void SkeletonPose::SetSkin(const SkeletonSkin* newSkin) {
    if (newSkin == skin) return;
    if (newSkin) {
        if (skin) {
            // Slots showing an attachment of the old skin take the new skin's of the same name.
            for (const SkeletonSkin::Entry& e : skin->Entries()) {
                if (e.slot < 0 || (size_t)e.slot >= slots.size()) continue;
                SkeletonSlot& s = slots[(size_t)e.slot];
                // Slots showing something else, such as a default skin attachment, do not match
                // and are left alone.
                if (s.attachment == e.attachment)
                    if (SkeletonAttachment* a = newSkin->GetAttachment(e.slot, e.name)) s.SetAttachment(a);
            }
        } else {
            for (size_t i = 0; i < slots.size(); ++i) {
                // Goes by the setup name, whatever the slot shows at the moment.
                const std::string& name = slots[i].data->attachment;
                if (name.empty()) continue;
                if (SkeletonAttachment* a = newSkin->GetAttachment((int32_t)i, name))
                    slots[i].SetAttachment(a);
            }
        }
    }
    // Set after the loops, which need the old skin, and before UpdateCache, which reads the new
    // one to decide which bones and constraints are active.
    skin = newSkin;
    UpdateCache();
}

bool SkeletonPose::SetSkinByName(const std::string& name) {
    const SkeletonSkin* s = data->FindSkin(name);
    if (!s) return false;
    SetSkin(s);
    return true;
}

bool SkeletonPose::SetAttachment(const std::string& slotName, const std::string& name) {
    int32_t i = data->FindSlot(slotName);
    if (i < 0) return false;
    // Handled before the lookup, since GetAttachment gives null for an empty name and the call
    // would report failure instead of clearing the slot.
    if (name.empty()) {
        slots[(size_t)i].SetAttachment(nullptr);
        return true;
    }
    SkeletonAttachment* a = GetAttachment(i, name);
    // A failed lookup leaves the slot's attachment and deform untouched.
    if (!a) return false;
    slots[(size_t)i].SetAttachment(a);
    return true;
}
