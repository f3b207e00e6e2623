/*
 * Evaluates keyed animation data and writes the result into a SkeletonPose.
 * SkeletonAnimation::Apply wraps the times for a loop and runs its timelines in stored order; a
 * curve timeline finds its key with Search, interpolates from there, then mixes the value into the
 * pose by alpha and blend. Attachment and draw order keys are switched rather than mixed, and
 * event keys are only collected. Constructors size the key arrays and record property ids, which
 * IndexProperties must merge before HasProperty can search them. Key times must ascend, and
 * timelines that change the pose read times[0], so they need at least one key.
 */
#include "Files/Animation/Skeleton_Timeline.h"
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include "Files/Animation/Skeleton_Math.h"
#include "Files/Animation/Skeleton_Pose.h"

// The atomic counter gives concurrent callers different ids. The mask drops the sign bit, so ids
// stay non-negative even after the counter overflows; they then start again from 0.
int32_t SkeletonAttachment_NextId() {
    static std::atomic<int32_t> next{0};
    return next.fetch_add(1) & 0x7FFFFFFF;
}

// ---- Keys and curves -----------------------------------------------------------------------------

int32_t SkeletonTimeline::Search(float time) const {
    // upper_bound finds the first key later than `time`, so the one before it is the key in force.
    // With keys at 0, 0.5 and 1, time 0.5 gives 2 - 1 = 1. Of several keys at the same time, the
    // last wins.
    auto it = std::upper_bound(times.begin(), times.end(), time);
    int32_t i = (int32_t)(it - times.begin()) - 1;
    // A time before the first key would give -1. An empty timeline also yields 0, which is then
    // not a valid index.
    return i < 0 ? 0 : i;
}

// Values start at 0 and curves linear. `beziers` stays empty until the first SetBezier, so
// timelines without such curves spend no memory on control points.
SkeletonCurveTimeline::SkeletonCurveTimeline(SkeletonTimelineKind k, int32_t frameCount, int32_t values_)
    : SkeletonTimeline(k, frameCount), valueCount(values_), values((size_t)frameCount * values_, 0.0f),
      curves((size_t)frameCount, SKELETON_CURVE_LINEAR) {}

void SkeletonCurveTimeline::SetBezier(int32_t frame, int32_t v, float cx1, float cy1, float cx2, float cy2) {
    // Room for every key and value is made at once from the current key count, so keys must not be
    // added afterwards. With 2 values per key, frame 3 and v 1 start at (3 * 2 + 1) * 4 = 28.
    if (beziers.empty()) beziers.assign(times.size() * (size_t)valueCount * 4, 0.0f);
    float* b = &beziers[((size_t)frame * valueCount + v) * 4];
    b[0] = cx1;
    b[1] = cy1;
    b[2] = cx2;
    b[3] = cy2;
    // The curve type belongs to the whole key, not to one value. Once it is Bezier, every value of
    // the key reads its own control points, so each needs its own call; otherwise its points stay
    // at zero.
    curves[(size_t)frame] = SKELETON_CURVE_BEZIER;
}

namespace {

// Where the cubic Bezier curve from (t0, v0) through the control points to (t1, v1) stands at
// `time`: the curve parameter is found by halving (a fixed number of steps), then its value read.
float Bezier(float t0, float v0, const float* c, float t1, float v1, float time) {
    // One coordinate of the cubic at parameter s; the same formula serves for time and for value.
    auto at = [](float p0, float p1, float p2, float p3, float s) {
        float r = 1 - s;
        return r * r * r * p0 + 3 * r * r * s * p1 + 3 * r * s * s * p2 + s * s * s * p3;
    };
    // Halving relies on time rising along the curve, which holds while both control times lie
    // between t0 and t1. With evenly spaced control times on 0 to 1 and time 0.3, the first step
    // sets hi to 0.5, the second lo to 0.25, and so on towards 0.3.
    float lo = 0, hi = 1;
    for (int i = 0; i < 32; ++i) {
        float mid = (lo + hi) * 0.5f;
        if (at(t0, c[0], c[2], t1, mid) < time)
            lo = mid;
        else
            hi = mid;
    }
    return at(v0, c[1], c[3], v1, (lo + hi) * 0.5f);
}

} // namespace

// Interpolates from v0 (at key `frame`) to v1 (at the next key) along the key's curve.
static float Interpolate(const SkeletonCurveTimeline& t, int32_t frame, int32_t v, float time, float v0,
                         float v1) {
    // Without a next key there is no span to cross. CurveValue and the deform timeline both deal
    // with the last key before they call this.
    if ((size_t)frame + 1 >= t.times.size()) return v1;
    float t0 = t.times[(size_t)frame], t1 = t.times[(size_t)frame + 1];
    switch (t.curves[(size_t)frame]) {
    case SKELETON_CURVE_STEPPED:
        return v0;
    case SKELETON_CURVE_BEZIER:
        // Two keys at the same time leave no span to search, so the value jumps to the later key.
        if (t1 > t0) return Bezier(t0, v0, &t.beziers[((size_t)frame * t.valueCount + v) * 4], t1, v1, time);
        return v1;
    default: {
        // Guards the division below against keys that share a time.
        if (!(t1 > t0)) return v1;
        float r = (time - t0) / (t1 - t0);
        // Keeps a time outside the two keys from extrapolating. Keys at 1 and 3 with values 10 and
        // 20 give r = 0.25 and 12.5 at time 1.5.
        r = r < 0 ? 0 : (r > 1 ? 1 : r);
        return v0 + (v1 - v0) * r;
    }
    }
}

float SkeletonCurveTimeline::CurveValue(int32_t frame, int32_t v, float time) const {
    float v0 = values[(size_t)frame * valueCount + v];
    // The last key holds its value for all later times.
    if ((size_t)frame + 1 >= times.size()) return v0;
    return Interpolate(*this, frame, v, time, v0, values[((size_t)frame + 1) * valueCount + v]);
}

// Does its own search on each call. The Apply methods search once and call CurveValue for each
// value of the key instead.
float SkeletonCurveTimeline::ValueAtTime(int32_t v, float time) const {
    return CurveValue(Search(time), v, time);
}

// ---- Blending helpers ----------------------------------------------------------------------------

namespace {

// These values form the top byte of a property id, so they must stay distinct and below 256.
enum PropertyKind : uint64_t {
    PROP_ROTATE = 1,
    PROP_X,
    PROP_Y,
    PROP_SCALE_X,
    PROP_SCALE_Y,
    PROP_SHEAR_X,
    PROP_SHEAR_Y,
    PROP_RGB,
    PROP_ALPHA,
    PROP_RGB2,
    PROP_ATTACHMENT,
    PROP_DEFORM,
    PROP_EVENT,
    PROP_DRAW_ORDER,
    PROP_IK,
    PROP_TRANSFORM,
};

// The mask keeps a large index from spilling into the kind. Id(PROP_X, 5) is 0x0200000000000005.
uint64_t Id(PropertyKind kind, uint64_t index) {
    return ((uint64_t)kind << 56) | (index & 0x00FFFFFFFFFFFFFFull);
}

// Before the first key: back to the setup value (SETUP) or towards it (FIRST).
void BeforeFirst(float& value, float setup, float alpha, SkeletonMixBlend blend) {
    // REPLACE and ADD leave the value as it is, since nothing is keyed yet. With FIRST, a value of
    // 30, setup 10 and alpha 0.25 become 25.
    if (blend == SKELETON_MIX_SETUP)
        value = setup;
    else if (blend == SKELETON_MIX_FIRST)
        value += (setup - value) * alpha;
}

// A keyed offset from the setup value (rotation, translation, shear).
void Offset(float& value, float setup, float keyed, float alpha, SkeletonMixBlend blend) {
    // Take setup 10, keyed 20, alpha 0.5 and a current value of 40: SETUP ignores the current
    // value and gives 20, FIRST and REPLACE move halfway to 30 and give 35, ADD gives 50.
    switch (blend) {
    case SKELETON_MIX_SETUP:
        value = setup + keyed * alpha;
        break;
    case SKELETON_MIX_FIRST:
    case SKELETON_MIX_REPLACE:
        value += (setup + keyed - value) * alpha;
        break;
    case SKELETON_MIX_ADD:
        value += keyed * alpha;
        break;
    }
}

// A keyed scale (`keyed` already times the setup scale). Mixing keeps the sign of the value
// mixed from, so that a mirrored bone does not pass through zero on its way.
void Scale(float& value, float setup, float keyed, float alpha, SkeletonMixBlend blend,
           SkeletonMixDirection dir) {
    // At full weight the keyed scale is taken with its own sign, so the sign handling below
    // matters only for partial mixes.
    if (alpha == 1) {
        if (blend == SKELETON_MIX_ADD)
            value += keyed - setup;
        else
            value = keyed;
        return;
    }
    // `keyed` is a full scale, not an offset, so only its difference from the setup is added:
    // setup 1, keyed 1.5 and alpha 0.5 add 0.25.
    if (blend == SKELETON_MIX_ADD) {
        value += (keyed - setup) * alpha;
        return;
    }
    // Mixing out keeps the side of the starting value: from -1 with keyed 2 and alpha 0.5, the
    // target becomes -2 and the result -1.5.
    if (dir == SKELETON_MIX_OUT) {
        float from = blend == SKELETON_MIX_SETUP ? setup : value;
        value = from + (std::fabs(keyed) * SkSignum(from) - from) * alpha;
    } else {
        // Mixing in takes the keyed side at once: the same -1 first becomes 1, then moves to 1.5.
        float from = std::fabs(blend == SKELETON_MIX_SETUP ? setup : value) * SkSignum(keyed);
        value = from + (keyed - from) * alpha;
    }
}

} // namespace

// ---- Bones ---------------------------------------------------------------------------------------

SkeletonBoneTimeline::SkeletonBoneTimeline(SkeletonTimelineKind k, int32_t frameCount, int32_t b)
    : SkeletonCurveTimeline(k, frameCount,
                            (k == SkeletonTimelineKind::Translate || k == SkeletonTimelineKind::Scale ||
                             k == SkeletonTimelineKind::Shear)
                                ? 2
                                : 1),
      bone(b) {
    // Two-axis kinds list one id per axis, so a Translate and a TranslateX timeline on the same
    // bone are seen to share a property.
    switch (k) {
    case SkeletonTimelineKind::Rotate:
        propertyIds = {Id(PROP_ROTATE, (uint64_t)b)};
        break;
    case SkeletonTimelineKind::Translate:
        propertyIds = {Id(PROP_X, (uint64_t)b), Id(PROP_Y, (uint64_t)b)};
        break;
    case SkeletonTimelineKind::TranslateX:
        propertyIds = {Id(PROP_X, (uint64_t)b)};
        break;
    case SkeletonTimelineKind::TranslateY:
        propertyIds = {Id(PROP_Y, (uint64_t)b)};
        break;
    case SkeletonTimelineKind::Scale:
        propertyIds = {Id(PROP_SCALE_X, (uint64_t)b), Id(PROP_SCALE_Y, (uint64_t)b)};
        break;
    case SkeletonTimelineKind::ScaleX:
        propertyIds = {Id(PROP_SCALE_X, (uint64_t)b)};
        break;
    case SkeletonTimelineKind::ScaleY:
        propertyIds = {Id(PROP_SCALE_Y, (uint64_t)b)};
        break;
    case SkeletonTimelineKind::Shear:
        propertyIds = {Id(PROP_SHEAR_X, (uint64_t)b), Id(PROP_SHEAR_Y, (uint64_t)b)};
        break;
    case SkeletonTimelineKind::ShearX:
        propertyIds = {Id(PROP_SHEAR_X, (uint64_t)b)};
        break;
    // ShearY, and also any kind that is not a bone kind.
    default:
        propertyIds = {Id(PROP_SHEAR_Y, (uint64_t)b)};
        break;
    }
}

void SkeletonBoneTimeline::Apply(SkeletonPose* pose, float, float time, std::vector<const SkeletonEvent*>*,
                                 float alpha, SkeletonMixBlend blend, SkeletonMixDirection direction) const {
    SkeletonBone& b = pose->bones[(size_t)bone];
    // An inactive bone keeps its current values.
    if (!b.active) return;
    const SkeletonBoneData& d = *b.data;
    // The properties this kind keys, with their setup values.
    float* props[2] = {nullptr, nullptr};
    // The order must match the order of values within a key: entry v is mixed with value v, so x
    // comes before y.
    float setup[2] = {0, 0};
    bool scale = false;
    switch (kind) {
    case SkeletonTimelineKind::Rotate:
        props[0] = &b.rotation, setup[0] = d.rotation;
        break;
    case SkeletonTimelineKind::Translate:
        props[0] = &b.x, setup[0] = d.x, props[1] = &b.y, setup[1] = d.y;
        break;
    case SkeletonTimelineKind::TranslateX:
        props[0] = &b.x, setup[0] = d.x;
        break;
    case SkeletonTimelineKind::TranslateY:
        props[0] = &b.y, setup[0] = d.y;
        break;
    case SkeletonTimelineKind::Scale:
        props[0] = &b.scaleX, setup[0] = d.scaleX, props[1] = &b.scaleY, setup[1] = d.scaleY, scale = true;
        break;
    case SkeletonTimelineKind::ScaleX:
        props[0] = &b.scaleX, setup[0] = d.scaleX, scale = true;
        break;
    case SkeletonTimelineKind::ScaleY:
        props[0] = &b.scaleY, setup[0] = d.scaleY, scale = true;
        break;
    case SkeletonTimelineKind::Shear:
        props[0] = &b.shearX, setup[0] = d.shearX, props[1] = &b.shearY, setup[1] = d.shearY;
        break;
    case SkeletonTimelineKind::ShearX:
        props[0] = &b.shearX, setup[0] = d.shearX;
        break;
    default:
        props[0] = &b.shearY, setup[0] = d.shearY;
        break;
    }
    // Before the first key there is nothing to interpolate, and Search would wrongly settle on key
    // 0.
    if (time < times[0]) {
        for (int v = 0; v < valueCount; ++v)
            BeforeFirst(*props[v], setup[v], alpha, blend);
        return;
    }
    int32_t frame = Search(time);
    for (int v = 0; v < valueCount; ++v) {
        float keyed = CurveValue(frame, v, time);
        // A keyed scale is a factor on the setup scale: setup 2 and key 1.5 give a target of 3.
        // The other kinds key offsets, which Offset adds to the setup itself.
        if (scale)
            Scale(*props[v], setup[v], keyed * setup[v], alpha, blend, direction);
        else
            Offset(*props[v], setup[v], keyed, alpha, blend);
    }
}

// ---- Slot colours --------------------------------------------------------------------------------

SkeletonColourTimeline::SkeletonColourTimeline(SkeletonTimelineKind k, int32_t frameCount, int32_t s)
    : SkeletonCurveTimeline(k, frameCount,
                            k == SkeletonTimelineKind::Rgba    ? 4
                            : k == SkeletonTimelineKind::Rgb   ? 3
                            : k == SkeletonTimelineKind::Alpha ? 1
                            : k == SkeletonTimelineKind::Rgba2 ? 7
                                                               : 6),
      slot(s) {
    // Colour and alpha have separate ids, so an Rgba timeline overlaps with both an Rgb and an
    // Alpha timeline on the same slot.
    uint64_t i = (uint64_t)s;
    switch (k) {
    case SkeletonTimelineKind::Rgba:
        propertyIds = {Id(PROP_RGB, i), Id(PROP_ALPHA, i)};
        break;
    case SkeletonTimelineKind::Rgb:
        propertyIds = {Id(PROP_RGB, i)};
        break;
    case SkeletonTimelineKind::Alpha:
        propertyIds = {Id(PROP_ALPHA, i)};
        break;
    case SkeletonTimelineKind::Rgba2:
        propertyIds = {Id(PROP_RGB, i), Id(PROP_ALPHA, i), Id(PROP_RGB2, i)};
        break;
    default:
        propertyIds = {Id(PROP_RGB, i), Id(PROP_RGB2, i)};
        break;
    }
}

void SkeletonColourTimeline::Apply(SkeletonPose* pose, float, float time, std::vector<const SkeletonEvent*>*,
                                   float alpha, SkeletonMixBlend blend, SkeletonMixDirection) const {
    SkeletonSlot& s = pose->slots[(size_t)slot];
    if (!s.bone->active) return;
    const SkeletonSlotData& d = *s.data;
    float* props[7] = {};
    float setup[7] = {};
    int n = 0;
    // The order of these calls must match the value order within a key: light r, g, b, then alpha,
    // then dark r, g, b. A kind without one of the parts closes the gap, so for Alpha the alpha is
    // value 0.
    auto add = [&](float* p, float v) {
        props[n] = p;
        setup[n] = v;
        ++n;
    };
    bool light = kind != SkeletonTimelineKind::Alpha;
    if (light) {
        add(&s.colour.r, d.colour.r);
        add(&s.colour.g, d.colour.g);
        add(&s.colour.b, d.colour.b);
    }
    if (kind == SkeletonTimelineKind::Rgba || kind == SkeletonTimelineKind::Alpha ||
        kind == SkeletonTimelineKind::Rgba2)
        add(&s.colour.a, d.colour.a);
    // Index of the first dark value: 4 for Rgba2 and 3 for Rgb2. For the other kinds it equals n,
    // so nothing is cut off.
    int darkFrom = n;
    if (kind == SkeletonTimelineKind::Rgba2 || kind == SkeletonTimelineKind::Rgb2) {
        add(&s.dark.r, d.dark.r);
        add(&s.dark.g, d.dark.g);
        add(&s.dark.b, d.dark.b);
    }
    // A slot without a dark colour ignores the dark values.
    int count = s.hasDark ? n : darkFrom;
    if (time < times[0]) {
        for (int v = 0; v < count; ++v)
            BeforeFirst(*props[v], setup[v], alpha, blend);
        return;
    }
    int32_t frame = Search(time);
    for (int v = 0; v < count; ++v) {
        float keyed = CurveValue(frame, v, time);
        // Full weight replaces the colour whatever the blend is, ADD included.
        if (alpha == 1) {
            *props[v] = keyed;
        } else {
            // SETUP restarts from the setup colour; every other blend moves from the current one.
            // ADD therefore acts like REPLACE here, and colours are not summed.
            if (blend == SKELETON_MIX_SETUP) *props[v] = setup[v];
            *props[v] += (keyed - *props[v]) * alpha;
        }
    }
}

// ---- Constraints ---------------------------------------------------------------------------------

SkeletonIkTimeline::SkeletonIkTimeline(int32_t frameCount, int32_t c)
    : SkeletonCurveTimeline(SkeletonTimelineKind::IkConstraint, frameCount, 5), constraint(c) {
    // A single id covers the whole constraint, so two IK timelines on it always count as keying
    // the same property.
    propertyIds = {Id(PROP_IK, (uint64_t)c)};
}

void SkeletonIkTimeline::Apply(SkeletonPose* pose, float, float time, std::vector<const SkeletonEvent*>*,
                               float alpha, SkeletonMixBlend blend, SkeletonMixDirection direction) const {
    SkeletonIkConstraint& k = pose->ikConstraints[(size_t)constraint];
    if (!k.active) return;
    const SkeletonIkConstraintData& d = *k.data;
    if (time < times[0]) {
        if (blend == SKELETON_MIX_SETUP) {
            k.SetToSetupPose();
        } else if (blend == SKELETON_MIX_FIRST) {
            k.mix += (d.mix - k.mix) * alpha;
            k.softness += (d.softness - k.softness) * alpha;
            // These three settings have no halfway state, so they switch at once even when alpha
            // is small.
            k.bendDirection = d.bendDirection;
            k.compress = d.compress;
            k.stretch = d.stretch;
        }
        return;
    }
    int32_t frame = Search(time);
    float mix = CurveValue(frame, 0, time), softness = CurveValue(frame, 1, time);
    // Only mix and softness are interpolated. The other three values are read straight from the
    // key and hold until the next one.
    const float* key = &values[(size_t)frame * valueCount];
    if (blend == SKELETON_MIX_SETUP) {
        k.mix = d.mix + (mix - d.mix) * alpha;
        k.softness = d.softness + (softness - d.softness) * alpha;
    } else {
        k.mix += (mix - k.mix) * alpha;
        k.softness += (softness - k.softness) * alpha;
    }
    // While mixing out, the keyed bend, compress and stretch are not applied: SETUP restores the
    // setup values, the other blends leave the pose's own.
    if (direction == SKELETON_MIX_OUT) {
        if (blend == SKELETON_MIX_SETUP) {
            k.bendDirection = d.bendDirection;
            k.compress = d.compress;
            k.stretch = d.stretch;
        }
    } else {
        // Any key value from 0 up counts as a positive bend, so the result is exactly -1 or 1.
        k.bendDirection = key[2] < 0 ? -1 : 1;
        k.compress = key[3] != 0;
        k.stretch = key[4] != 0;
    }
}

SkeletonTransformTimeline::SkeletonTransformTimeline(int32_t frameCount, int32_t c)
    : SkeletonCurveTimeline(SkeletonTimelineKind::TransformConstraint, frameCount, 6), constraint(c) {
    propertyIds = {Id(PROP_TRANSFORM, (uint64_t)c)};
}

void SkeletonTransformTimeline::Apply(SkeletonPose* pose, float, float time,
                                      std::vector<const SkeletonEvent*>*, float alpha, SkeletonMixBlend blend,
                                      SkeletonMixDirection) const {
    SkeletonTransformConstraint& t = pose->transformConstraints[(size_t)constraint];
    if (!t.active) return;
    const SkeletonTransformConstraintData& d = *t.data;
    // Same order as the six values of a key; `setup` below must follow it too.
    float* props[6] = {&t.mixRotate, &t.mixX, &t.mixY, &t.mixScaleX, &t.mixScaleY, &t.mixShearY};
    const float setup[6] = {d.mixRotate, d.mixX, d.mixY, d.mixScaleX, d.mixScaleY, d.mixShearY};
    if (time < times[0]) {
        for (int v = 0; v < 6; ++v)
            BeforeFirst(*props[v], setup[v], alpha, blend);
        return;
    }
    int32_t frame = Search(time);
    for (int v = 0; v < 6; ++v) {
        float keyed = CurveValue(frame, v, time);
        // With SETUP the old mix is discarded: setup 1, keyed 0 and alpha 0.25 give 0.75. FIRST,
        // REPLACE and ADD all move from the current mix.
        if (blend == SKELETON_MIX_SETUP)
            *props[v] = setup[v] + (keyed - setup[v]) * alpha;
        else
            *props[v] += (keyed - *props[v]) * alpha;
    }
}

// ---- Deform --------------------------------------------------------------------------------------

SkeletonDeformTimeline::SkeletonDeformTimeline(int32_t frameCount, int32_t s, SkeletonVertexAttachment* a)
    : SkeletonCurveTimeline(SkeletonTimelineKind::Deform, frameCount, 1), slot(s), attachment(a),
      frameVertices((size_t)frameCount) {
    // The slot takes the low 24 bits and the attachment id the bits above: id 3 and slot 5 give
    // 0x03000005 below the kind byte. The attachment is read here, so it must not be null.
    propertyIds = {Id(PROP_DEFORM, ((uint64_t)(uint32_t)a->id << 24) | ((uint64_t)s & 0xFFFFFF))};
}

void SkeletonDeformTimeline::Apply(SkeletonPose* pose, float, float time, std::vector<const SkeletonEvent*>*,
                                   float alpha, SkeletonMixBlend blend, SkeletonMixDirection) const {
    SkeletonSlot& s = pose->slots[(size_t)slot];
    if (!s.bone->active || !s.attachment || !s.attachment->IsVertexAttachment()) return;
    // Compares deformAttachment rather than the attachment itself, so another attachment that
    // names this one there is deformed by the same keys.
    if (static_cast<SkeletonVertexAttachment*>(s.attachment)->deformAttachment != attachment) return;
    std::vector<float>& deform = s.deform;
    // An empty deform means the slot has no deformed vertices to mix from, so the mix has to start
    // from the setup shape.
    if (deform.empty()) blend = SKELETON_MIX_SETUP;
    bool weighted = !attachment->bones.empty();
    const std::vector<float>& setup = attachment->vertices;
    // Every key must hold as many numbers as the first one, and unweighted setup vertices must
    // cover that count, since the loops below index them all by it.
    size_t count = frameVertices[0].size();
    if (time < times[0]) {
        // Clearing goes fully back to the undeformed shape, with no copy of the setup vertices
        // kept.
        if (blend == SKELETON_MIX_SETUP || (blend == SKELETON_MIX_FIRST && alpha == 1)) {
            deform.clear();
        } else if (blend == SKELETON_MIX_FIRST) {
            // A partial return moves towards the setup positions, or towards zero for weighted
            // vertices, whose numbers are offsets.
            deform.resize(count, 0.0f);
            for (size_t i = 0; i < count; ++i)
                deform[i] += ((weighted ? 0 : setup[i]) - deform[i]) * alpha;
        }
        return;
    }
    // The keyed vertices at this time.
    const std::vector<float>* keyed = &frameVertices.back();
    // Declared outside the block because `keyed` may point to it until the end of the method.
    std::vector<float> between;
    if (time < times.back()) {
        int32_t frame = Search(time);
        // Running the curve from 0 to 1 gives one fraction shared by all vertices. Linear keys at
        // 0 and 2 give 0.25 at time 0.5, so a coordinate going from 4 to 8 stands at 5.
        float percent = Interpolate(*this, frame, 0, time, 0, 1);
        const std::vector<float>& a = frameVertices[(size_t)frame];
        const std::vector<float>& b = frameVertices[(size_t)frame + 1];
        between.resize(count);
        for (size_t i = 0; i < count; ++i)
            between[i] = a[i] + (b[i] - a[i]) * percent;
        keyed = &between;
    }
    const std::vector<float>& v = *keyed;
    // Gives the buffer its full size before the loop below indexes it.
    if (deform.empty()) {
        deform.resize(count, 0.0f);
        if (!weighted)
            for (size_t i = 0; i < count; ++i)
                deform[i] = setup[i];
    }
    for (size_t i = 0; i < count; ++i) {
        float base = weighted ? 0 : setup[i];
        // At full weight the keyed vertices are copied, except for ADD, which adds only their
        // difference from the base so that the setup shape is not counted twice.
        if (alpha == 1) {
            if (blend == SKELETON_MIX_ADD)
                deform[i] += v[i] - base;
            else
                deform[i] = v[i];
            continue;
        }
        switch (blend) {
        case SKELETON_MIX_SETUP:
            deform[i] = base + (v[i] - base) * alpha;
            break;
        case SKELETON_MIX_FIRST:
        case SKELETON_MIX_REPLACE:
            deform[i] += (v[i] - deform[i]) * alpha;
            break;
        case SKELETON_MIX_ADD:
            // With base 10, keyed 14 and alpha 0.5 this adds 2.
            deform[i] += (v[i] - base) * alpha;
            break;
        }
    }
}

// ---- Attachments and draw order ------------------------------------------------------------------

SkeletonAttachmentTimeline::SkeletonAttachmentTimeline(int32_t frameCount, int32_t s)
    : SkeletonTimeline(SkeletonTimelineKind::Attachment, frameCount), slot(s), names((size_t)frameCount) {
    propertyIds = {Id(PROP_ATTACHMENT, (uint64_t)s)};
}

void SkeletonAttachmentTimeline::SetAttachment(SkeletonPose* pose, const std::string& name) const {
    // The name is looked up on every call, through the pose and for this slot.
    pose->slots[(size_t)slot].SetAttachment(name.empty() ? nullptr : pose->GetAttachment(slot, name));
}

void SkeletonAttachmentTimeline::Apply(SkeletonPose* pose, float, float time,
                                       std::vector<const SkeletonEvent*>*, float, SkeletonMixBlend blend,
                                       SkeletonMixDirection direction) const {
    SkeletonSlot& s = pose->slots[(size_t)slot];
    if (!s.bone->active) return;
    // An attachment cannot be half shown, so alpha plays no part. Mixing out never shows a keyed
    // one; it only restores the setup attachment, and only for SETUP.
    if (direction == SKELETON_MIX_OUT) {
        if (blend == SKELETON_MIX_SETUP) SetAttachment(pose, s.data->attachment);
        return;
    }
    if (time < times[0]) {
        if (blend == SKELETON_MIX_SETUP || blend == SKELETON_MIX_FIRST)
            SetAttachment(pose, s.data->attachment);
        return;
    }
    // The key's name holds until the next key; there is no interpolation.
    SetAttachment(pose, names[(size_t)Search(time)]);
}

SkeletonDrawOrderTimeline::SkeletonDrawOrderTimeline(int32_t frameCount)
    : SkeletonTimeline(SkeletonTimelineKind::DrawOrder, frameCount), orders((size_t)frameCount) {
    // The order concerns the whole pose, so the index is fixed at 0 and all draw order timelines
    // share one id.
    propertyIds = {Id(PROP_DRAW_ORDER, 0)};
}

void SkeletonDrawOrderTimeline::Apply(SkeletonPose* pose, float, float time,
                                      std::vector<const SkeletonEvent*>*, float, SkeletonMixBlend blend,
                                      SkeletonMixDirection direction) const {
    // drawOrder holds pointers into pose->slots, so it must be at least as long as slots, and
    // slots must not reallocate while the pointers are in use.
    auto setupOrder = [pose]() {
        for (size_t i = 0; i < pose->slots.size(); ++i)
            pose->drawOrder[i] = &pose->slots[i];
    };
    if (direction == SKELETON_MIX_OUT) {
        if (blend == SKELETON_MIX_SETUP) setupOrder();
        return;
    }
    if (time < times[0]) {
        if (blend == SKELETON_MIX_SETUP || blend == SKELETON_MIX_FIRST) setupOrder();
        return;
    }
    const std::vector<int32_t>& order = orders[(size_t)Search(time)];
    if (order.empty()) {
        setupOrder();
        return;
    }
    // Position i draws the slot with index order[i]; {2, 0, 1} draws slot 2 first. The indices
    // must be valid, and positions past the end of a shorter list keep their old slot.
    for (size_t i = 0; i < order.size() && i < pose->drawOrder.size(); ++i)
        pose->drawOrder[i] = &pose->slots[(size_t)order[i]];
}

// ---- Events --------------------------------------------------------------------------------------

SkeletonEventTimeline::SkeletonEventTimeline(int32_t frameCount)
    : SkeletonTimeline(SkeletonTimelineKind::Event, frameCount), events((size_t)frameCount) {
    propertyIds = {Id(PROP_EVENT, 0)};
}

void SkeletonEventTimeline::Apply(SkeletonPose*, float lastTime, float time,
                                  std::vector<const SkeletonEvent*>* fired, float, SkeletonMixBlend,
                                  SkeletonMixDirection) const {
    if (!fired || times.empty()) return;
    // Events keyed in (from, to].
    auto fire = [&](float from, float to) {
        // Skips a key exactly at `from`, because the call that ended there has already fired it.
        // With keys at 0, 0.5 and 1, going from 0.5 to 1 fires only the last.
        size_t i = (size_t)(std::upper_bound(times.begin(), times.end(), from) - times.begin());
        // The list receives pointers into `events`, so that vector must not change while they are
        // in use.
        for (; i < times.size() && to >= times[i]; ++i)
            fired->push_back(&events[i]);
    };
    if (lastTime > time) {
        // Wrapped past the end of a loop: the rest of the loop, then its start.
        fire(lastTime, FLT_MAX);
        // Lies before a key at 0, so that such a key fires again on each new round. Going from 0.9
        // to 0.1 fires the keys after 0.9, then those from 0 to 0.1.
        lastTime = -1;
    } else if (lastTime >= times.back()) {
        // All keys were already passed by an earlier step.
        return;
    }
    if (time < times[0]) return;
    fire(lastTime, time);
}

// ---- Animations ----------------------------------------------------------------------------------

void SkeletonAnimation::IndexProperties() {
    // Starting from an empty list lets this be called again after the timelines change.
    propertyIds.clear();
    for (const auto& t : timelines)
        propertyIds.insert(propertyIds.end(), t->propertyIds.begin(), t->propertyIds.end());
    // Sorting must come first: unique removes only neighbouring duplicates, and HasProperty's
    // binary search needs the order.
    std::sort(propertyIds.begin(), propertyIds.end());
    propertyIds.erase(std::unique(propertyIds.begin(), propertyIds.end()), propertyIds.end());
}

bool SkeletonAnimation::HasProperty(uint64_t id) const {
    return std::binary_search(propertyIds.begin(), propertyIds.end(), id);
}

// One shared id is enough; an empty list gives false.
bool SkeletonAnimation::HasTimeline(const std::vector<uint64_t>& ids) const {
    for (uint64_t id : ids)
        if (HasProperty(id)) return true;
    return false;
}

void SkeletonAnimation::Apply(SkeletonPose* pose, float lastTime, float time, bool loop,
                              std::vector<const SkeletonEvent*>* events, float alpha, SkeletonMixBlend blend,
                              SkeletonMixDirection direction) const {
    // A zero duration cannot be wrapped, as fmod by 0 gives NaN.
    if (loop && duration != 0) {
        time = std::fmod(time, duration);
        // A negative lastTime is kept so that a key at 0 still fires. With duration 2, a step from
        // 1.75 to 2.25 becomes 1.75 to 0.25, and the event timeline recognises the wrap by
        // lastTime being greater than time.
        if (lastTime > 0) lastTime = std::fmod(lastTime, duration);
    }
    // Each timeline mixes into what the earlier ones left in the pose, so the stored order matters
    // when two of them key the same property.
    for (const auto& t : timelines)
        t->Apply(pose, lastTime, time, events, alpha, blend, direction);
}

// Built once on the first call, which is thread-safe for a local static, and never freed, so the
// pointer stays valid for the whole run. Its duration is 0 and it has no timelines, so applying it
// changes nothing.
const SkeletonAnimation* SkeletonAnimation_Empty() {
    static const SkeletonAnimation* empty = [] {
        auto* a = new SkeletonAnimation();
        a->name = "<empty>";
        return a;
    }();
    return empty;
}
