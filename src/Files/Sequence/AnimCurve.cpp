/*
 * Keeps the animation curves in a table by index, shows curves, channels and points to scripts as
 * objects with properties, and computes a channel's value at a position. Evaluation first bakes
 * the channel's points into a list of samples, then searches that list and interpolates between
 * two neighbours. A change counter shared by all points and channels tells when a bake is stale,
 * so edits have to go through AnimCurve_MarkChanged or clear the samples. For the collector, a
 * curve marks its channels and a channel its points, while the global container keeps the curves
 * of the table alive.
 */
#include "Files/Sequence/AnimCurve.h"
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"

namespace {

// Moves on every change of a point or channel; a channel compares its points only when it moved.
uint64_t s_ChangeCounter = 1;

// A curve's index is its place here; null entries are free for reuse, and s_Count follows the
// occupied ones.
std::vector<CAnimCurve*> s_Slots;
int32_t s_Count = 0;

// Acts only if the slot still holds this very curve. A destroyed curve may be freed much later,
// when its old slot already belongs to another one, which must then stay.
void Unslot(CAnimCurve* curve) {
    int32_t i = curve->index;
    if (i >= 0 && i < static_cast<int32_t>(s_Slots.size()) && s_Slots[static_cast<size_t>(i)] == curve) {
        s_Slots[static_cast<size_t>(i)] = nullptr;
        --s_Count;
    }
}

// ---- Bake -----------------------------------------------------------------------------------------

struct Pt {
    double x, y;
};

// Samples per segment, so that a channel never bakes more than this many samples: an iteration
// count from a damaged data file or a script would otherwise hang the game and exhaust memory.
constexpr int64_t kMaxBakedSamples = int64_t(1) << 16;
// Needs at least one segment, as it divides by them. With 4 segments the limit is 65536 / 4 =
// 16384 steps each. Zero steps are possible, and then only the channel's last point is baked.
int32_t StepsPerSegment(int64_t wanted, size_t segments) {
    if (wanted <= 0) return 0;
    int64_t most = kMaxBakedSamples / static_cast<int64_t>(segments);
    return static_cast<int32_t>(std::min(wanted, most));
}

// One sample per point is enough, because evaluation itself interpolates in straight lines. The
// points are expected in rising posx, since the search there halves the list by x.
void BakeLinear(CAnimCurveChannel* c) {
    for (const CCurvePoint* p : c->points)
        c->baked.push_back({p->posx, p->value});
}

void BakeBezier(CAnimCurveChannel* c) {
    size_t n = c->points.size();
    // The samples stay empty, so evaluation gives 0; an empty bake also counts as stale and is
    // tried again next time.
    if (n < 2) {
        DebugConsole->Output("Cannot evaluate bezier animation curve, a minimum of 2 points is required\n");
        return;
    }
    // Takes twice the iterations per segment: 3 points with 8 iterations give 16 steps on each of
    // 2 segments, and 33 samples with the end point.
    int32_t steps = StepsPerSegment(2 * static_cast<int64_t>(c->iterations), n - 1);
    for (size_t i = 0; i + 1 < n; ++i) {
        const CCurvePoint* a = c->points[i];
        const CCurvePoint* b = c->points[i + 1];
        // The handles are offsets from their own point, so they are added to it to get the two
        // control points.
        float c1x = a->posx + a->outX, c1y = a->value + a->outY;
        float c2x = b->posx + b->inX, c2y = b->value + b->inY;
        // Here t starts at 0 and stops short of 1, because the end of a segment is the first
        // sample of the next. The last point is therefore added after the loop.
        for (int32_t j = 0; j < steps; ++j) {
            float t = static_cast<float>(j) / static_cast<float>(steps);
            float u = 1.0f - t;
            // The four weights add up to 1; at t = 0.5 they are 0.125, 0.375, 0.375 and 0.125.
            float w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
            c->baked.push_back({w0 * a->posx + w1 * c1x + w2 * c2x + w3 * b->posx,
                                w0 * a->value + w1 * c1y + w2 * c2y + w3 * b->value});
        }
    }
    c->baked.push_back({c->points[n - 1]->posx, c->points[n - 1]->value});
}

// One level of the Barry-Goldman pyramid, rounded to single precision as the points are.
Pt Blend(const Pt& p, const Pt& q, double ta, double tb, double t) {
    // Gives p at t = ta and q at t = tb, and continues the line outside them. The two knots must
    // differ, which Knot's minimum distance ensures.
    double d = tb - ta;
    return {static_cast<float>(((tb - t) * p.x + (t - ta) * q.x) / d),
            static_cast<float>(((tb - t) * p.y + (t - ta) * q.y) / d)};
}

// The knot spacing is the square root of the distance: points 4 apart are 2 apart in t. Coincident
// points get 0.0001 as squared distance, thus a spacing of 0.1, which keeps Blend from dividing by
// zero.
double Knot(const Pt& a, const Pt& b) {
    double dx = b.x - a.x, dy = b.y - a.y;
    double d2 = dx * dx + dy * dy;
    if (d2 == 0) d2 = 0.0001;
    return std::pow(std::sqrt(d2), 0.5);
}

void BakeCatmullRom(CAnimCurveChannel* c) {
    size_t n = c->points.size();
    if (n < 2) {
        DebugConsole->Output(
            "Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required\n");
        return;
    }
    float lo = FLT_MAX, hi = FLT_MIN;
    for (const CCurvePoint* p : c->points) {
        lo = std::min(lo, p->value);
        hi = std::max(hi, p->value);
    }
    float range = hi - lo;
    // Values spanning more than 1 are scaled down, so that they do not outweigh posx in the knot
    // distances: between 0 and 10, a value of 4 becomes 0.4. Smaller spans are only shifted, and a
    // span of 0 cannot cause a division by zero.
    if (!(range > 1.0f)) range = 1.0f;
    std::vector<Pt> q(n + 2);
    for (size_t i = 0; i < n; ++i)
        q[i + 1] = {c->points[i]->posx, static_cast<float>((c->points[i]->value - lo) / range)};
    // The end points are doubled because a segment needs a neighbour on both sides. Point i sits
    // at q[i + 1], so segment s runs from q[s + 1] to q[s + 2].
    q[0] = q[1];
    q[n + 1] = q[n];
    int32_t k = StepsPerSegment(c->iterations, n - 1);
    for (size_t s = 0; s + 1 < n; ++s) {
        const Pt &a = q[s], &b = q[s + 1], &cc = q[s + 2], &d = q[s + 3];
        double t0 = 0, t1 = Knot(a, b), t2 = t1 + Knot(b, cc), t3 = t2 + Knot(cc, d);
        float lastX = static_cast<float>(b.x);
        for (int32_t j = 0; j < k; ++j) {
            // Moves from the knot of b towards that of cc without reaching it; at j = 0 the sample
            // is b itself.
            double t = t1 + j * (t2 - t1) / k;
            // Three blends of neighbouring points, then two of those, then one: each level takes
            // in a wider knot span, and the last one lies between b and cc.
            Pt l1 = Blend(a, b, t0, t1, t), l2 = Blend(b, cc, t1, t2, t), l3 = Blend(cc, d, t2, t3, t);
            Pt m1 = Blend(l1, l2, t0, t2, t), m2 = Blend(l2, l3, t1, t3, t);
            Pt sample = Blend(m1, m2, t1, t2, t);
            float x = static_cast<float>(sample.x);
            // The spline can swing back in x. Holding x between the previous sample and the
            // segment's end keeps the list in order for the binary search.
            x = std::min(std::max(x, lastX), static_cast<float>(cc.x));
            lastX = x;
            // Undoes the scaling of the values.
            c->baked.push_back({x, static_cast<float>(sample.y * range + lo)});
        }
    }
    c->baked.push_back({c->points[n - 1]->posx, c->points[n - 1]->value});
}

// Goes from cheap to costly: no samples, then an unmoved counter, then a look at the points. A
// change in some other channel costs this one a single pass, after which checkedAt matches again.
bool NeedsBake(CAnimCurveChannel* c) {
    if (c->baked.empty()) return true;
    if (c->checkedAt == s_ChangeCounter) return false;
    c->checkedAt = s_ChangeCounter;
    // Stamps reveal edited points only. Replacing the list or changing the type does not show
    // here, so those setters clear the samples instead.
    for (const CCurvePoint* p : c->points)
        if (p->changeStamp > c->bakedStamp) return true;
    return false;
}

// ---- Script view ----------------------------------------------------------------------------------

ZPObjectBase* s_CurvePrototype = nullptr;
// One prototype serves all objects of a kind. The constructors pass its address to
// BindPropertyPrototype, and AnimCurve_Shutdown resets it.
ZPObjectBase* s_ChannelPrototype = nullptr;
ZPObjectBase* s_PointPrototype = nullptr;

// Null when the receiver is missing or of another kind; the accessors then return the result
// untouched.
template <typename T, int32_t Kind> T* Self(CInstance* self) {
    ZPObjectBase* o = reinterpret_cast<ZPObjectBase*>(self);
    return (o && o->m_kind == Kind) ? static_cast<T*>(o) : nullptr;
}

// Reads the index from the raw bits without converting by kind; a missing index stands for the
// whole list.
int32_t AccessIndex(RValue* v) {
    return v ? static_cast<int32_t>(v->v64) : WholeValueIndex;
}

// An unnamed object reads as undefined, which scripts can tell from an empty name.
void NameValue(RValue* result, bool hasName, const std::string& name) {
    if (hasName)
        NewStringValue(result, name.c_str());
    else
        result->kind = KIND_UNDEFINED;
}

// Assigning undefined removes the name; a value of any kind other than string or undefined changes
// nothing.
void StoreCurveName(const RValue* value, bool* hasName, std::string* name) {
    if (value->Kind() == KIND_STRING) {
        *name = ValueStringText(value);
        *hasName = true;
    } else if (value->Kind() == KIND_UNDEFINED) {
        name->clear();
        *hasName = false;
    }
}

// The whole list as a new array, or entry `index` of it.
template <typename T>
void ListValue(RValue* result, const std::vector<T*>& list, int32_t index, CInstance* self) {
    int32_t count = static_cast<int32_t>(list.size());
    if (index == WholeValueIndex) {
        result->kind = KIND_ARRAY;
        result->flags = 0;
        result->pArray = NewArrayRecord();
        for (int32_t i = count - 1; i >= 0; --i) { // the last first: the array is sized once
            RValue item;
            AnimCurve_MakeValue(&item, list[static_cast<size_t>(i)]);
            SetArrayElement(result, &item, self, i);
        }
        return;
    }
    // Valid entries run from 0 to count - 1, so entry 3 of a list of 3 raises the error.
    if (index < 0 || index >= count) {
        RaiseScriptError("Trying to access entry %d in an array with %d elements", index, count);
        return;
    }
    AnimCurve_MakeValue(result, list[static_cast<size_t>(index)]);
}

// Replaces a list by the objects of an array whose every element is of the wanted kind.
template <typename T>
bool SetList(ZPObjectBase* owner, std::vector<T*>* list, const RValue* value, int32_t index, int32_t kind,
             const char* property, const char* entryError) {
    if (index != WholeValueIndex) {
        RaiseScriptError("Can't currently set an individual element of the %s property", property);
        return false;
    }
    // A value that is no array is refused without an error, and the list keeps its contents.
    if (value->Kind() != KIND_ARRAY) return false;
    const RValueArray* a = value->pArray;
    int32_t length = a ? a->length : 0;
    if (length > 0 && !a->pItems) {
        RaiseScriptError("Invalid array passed to %s property", property);
        return false;
    }
    // The whole array is checked before the list is touched, so a wrong entry leaves the old list
    // complete.
    for (int32_t i = 0; i < length; ++i) {
        const RValue& e = a->pItems[i];
        if (e.Kind() != KIND_STRUCT || !e.pObj || e.pObj->m_kind != kind) {
            RaiseScriptError(entryError, i);
            return false;
        }
    }
    list->clear();
    for (int32_t i = 0; i < length; ++i) {
        list->push_back(static_cast<T*>(a->pItems[i].pObj));
        // The list holds plain pointers, so the collector has to be told that the owner now refers
        // to this object.
        GCWriteBarrier(owner, a->pItems[i].pObj);
    }
    return true;
}

RValue& CurveGetName(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    if (CAnimCurve* c = Self<CAnimCurve, OBJECT_KIND_ANIMCURVE>(self))
        NameValue(&result, c->hasName, c->name);
    return result;
}
RValue& CurveSetName(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    if (CAnimCurve* c = Self<CAnimCurve, OBJECT_KIND_ANIMCURVE>(self))
        StoreCurveName(argv[0], &c->hasName, &c->name);
    return result;
}
// A getter receives the index in argv[0]; a setter has the value there and the index in argv[1].
RValue& CurveGetChannels(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    if (CAnimCurve* c = Self<CAnimCurve, OBJECT_KIND_ANIMCURVE>(self))
        ListValue(&result, c->channels, AccessIndex(argv[0]), self);
    return result;
}
// No samples need clearing here, as they belong to the channels and not to the curve.
RValue& CurveSetChannels(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    if (CAnimCurve* c = Self<CAnimCurve, OBJECT_KIND_ANIMCURVE>(self))
        SetList(c, &c->channels, argv[0], AccessIndex(argv[1]), OBJECT_KIND_ANIMCURVE_CHANNEL, "channels",
                "Entry %d in array passed to channels property is not an animation curve channel");
    return result;
}

RValue& ChannelGetName(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    if (auto* c = Self<CAnimCurveChannel, OBJECT_KIND_ANIMCURVE_CHANNEL>(self))
        NameValue(&result, c->hasName, c->name);
    return result;
}
RValue& ChannelSetName(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    if (auto* c = Self<CAnimCurveChannel, OBJECT_KIND_ANIMCURVE_CHANNEL>(self))
        StoreCurveName(argv[0], &c->hasName, &c->name);
    return result;
}

// The member is a template argument, so one getter and one setter serve both type and iterations.
template <int32_t CAnimCurveChannel::*Field>
RValue& ChannelGetInt(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    if (auto* c = Self<CAnimCurveChannel, OBJECT_KIND_ANIMCURVE_CHANNEL>(self)) InitReal(&result, c->*Field);
    return result;
}
template <int32_t CAnimCurveChannel::*Field>
RValue& ChannelSetInt(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    if (auto* c = Self<CAnimCurveChannel, OBJECT_KIND_ANIMCURVE_CHANNEL>(self)) {
        c->*Field = ValueToInt32(argv[0]);
        // Neither member is covered by the points' stamps; without this the old samples would stay
        // in use.
        c->baked.clear();
        ++s_ChangeCounter;
    }
    return result;
}
RValue& ChannelGetPoints(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    if (auto* c = Self<CAnimCurveChannel, OBJECT_KIND_ANIMCURVE_CHANNEL>(self))
        ListValue(&result, c->points, AccessIndex(argv[0]), self);
    return result;
}
RValue& ChannelSetPoints(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    if (auto* c = Self<CAnimCurveChannel, OBJECT_KIND_ANIMCURVE_CHANNEL>(self)) {
        if (SetList(c, &c->points, argv[0], AccessIndex(argv[1]), OBJECT_KIND_CURVE_POINT, "points",
                    "Entry %d in array passed to points property is not a point")) {
            // The new points can be older than the bake: with a bakedStamp of 9, points stamped 3
            // and 4 would look unchanged. A refused list skips this and keeps its samples.
            c->baked.clear();
            ++s_ChangeCounter;
        }
    }
    return result;
}

template <float CCurvePoint::*Field>
RValue& PointGet(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    if (auto* p = Self<CCurvePoint, OBJECT_KIND_CURVE_POINT>(self)) InitReal(&result, p->*Field);
    return result;
}
template <float CCurvePoint::*Field>
RValue& PointSet(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    if (auto* p = Self<CCurvePoint, OBJECT_KIND_CURVE_POINT>(self)) {
        p->*Field = static_cast<float>(ValueToReal(argv[0]));
        // A point does not know which channels use it. The new stamp lets each of them notice the
        // edit at its next evaluation.
        AnimCurve_MarkChanged(p);
    }
    return result;
}

const ZPObjectBase::PropertyTableEntry kCurveProperties[] = {
    {"name", CurveGetName, CurveSetName},
    {"channels", CurveGetChannels, CurveSetChannels},
};
const ZPObjectBase::PropertyTableEntry kChannelProperties[] = {
    {"name", ChannelGetName, ChannelSetName},
    {"type", ChannelGetInt<&CAnimCurveChannel::type>, ChannelSetInt<&CAnimCurveChannel::type>},
    {"iterations", ChannelGetInt<&CAnimCurveChannel::iterations>,
     ChannelSetInt<&CAnimCurveChannel::iterations>},
    {"points", ChannelGetPoints, ChannelSetPoints},
};
// Only position and value are open to scripts; the bezier handles have no entry.
const ZPObjectBase::PropertyTableEntry kPointProperties[] = {
    {"posx", PointGet<&CCurvePoint::posx>, PointSet<&CCurvePoint::posx>},
    {"value", PointGet<&CCurvePoint::value>, PointSet<&CCurvePoint::value>},
};

// Takes the length from the array's type, so a table can grow without a count to update.
template <size_t N> int Count(const ZPObjectBase::PropertyTableEntry (&)[N]) {
    return static_cast<int>(N);
}

} // namespace

// ---- Objects --------------------------------------------------------------------------------------

CCurvePoint::CCurvePoint() : ZPObjectBase(0, DEFAULT_MEMBER_KIND) {
    m_kind = OBJECT_KIND_CURVE_POINT;
    EnterCollector();
    BindPropertyPrototype(&s_PointPrototype, "CurvePoint", "CurvePointPrototype", kPointProperties,
                          Count(kPointProperties));
    // A fresh stamp makes the point newer than any bake done so far.
    changeStamp = ++s_ChangeCounter;
}

// The object deletes itself, so nothing may use it after this call.
void CCurvePoint::Free() {
    ReleaseMembers(nullptr);
    delete this;
}

// Like Free, except that the member release is given the caller's list.
void CCurvePoint::FreeMembersToList(DecrefList* list) {
    ReleaseMembers(list);
    delete this;
}

CAnimCurveChannel::CAnimCurveChannel() : ZPObjectBase(0, DEFAULT_MEMBER_KIND) {
    m_kind = OBJECT_KIND_ANIMCURVE_CHANNEL;
    EnterCollector();
    BindPropertyPrototype(&s_ChannelPrototype, "AnimationCurveChannel", "AnimationCurveChannelPrototype",
                          kChannelProperties, Count(kChannelProperties));
}

// The points sit in a plain vector that the base class does not know of. Unless they are pushed
// here, the collector could free points the channel still uses.
bool CAnimCurveChannel::Mark(uint32_t* bitmap, int32_t bitCount) {
    // When the base class answers false, the points are not pushed either.
    if (!ZPObjectBase::Mark(bitmap, bitCount)) return false;
    for (CCurvePoint* p : points)
        GCPushGray(p, false);
    return true;
}

void CAnimCurveChannel::Free() {
    ReleaseMembers(nullptr);
    delete this;
}

void CAnimCurveChannel::FreeMembersToList(DecrefList* list) {
    ReleaseMembers(list);
    delete this;
}

CAnimCurve::CAnimCurve() : ZPObjectBase(0, DEFAULT_MEMBER_KIND) {
    m_kind = OBJECT_KIND_ANIMCURVE;
    EnterCollector();
    BindPropertyPrototype(&s_CurvePrototype, "AnimationCurve", "AnimationCurvePrototype", kCurveProperties,
                          Count(kCurveProperties));
}

bool CAnimCurve::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!ZPObjectBase::Mark(bitmap, bitCount)) return false;
    for (CAnimCurveChannel* c : channels)
        GCPushGray(c, false);
    return true;
}

// Leaves the table first, or its slot would go on pointing at freed memory.
void CAnimCurve::Free() {
    Unslot(this);
    ReleaseMembers(nullptr);
    delete this;
}

void CAnimCurve::FreeMembersToList(DecrefList* list) {
    Unslot(this);
    ReleaseMembers(list);
    delete this;
}

// ---- Table ----------------------------------------------------------------------------------------

CAnimCurve* AnimCurveManager::NewCurve() {
    // Takes the lowest free slot, so numbers of destroyed curves are used again. In a full table
    // the search ends one past the end, and NewCurveAt enlarges it.
    size_t slot = 0;
    while (slot < s_Slots.size() && s_Slots[slot])
        ++slot;
    return NewCurveAt(static_cast<int32_t>(slot));
}

// Null for a negative or an occupied slot; an existing curve is not replaced.
CAnimCurve* AnimCurveManager::NewCurveAt(int32_t at) {
    if (at < 0) return nullptr;
    size_t slot = static_cast<size_t>(at);
    size_t capacity = s_Slots.size();
    // Doubles until the slot fits: slot 5 in an empty table passes 1, 2 and 4 and ends at 8.
    // Capacity therefore counts free slots as well.
    while (slot >= capacity)
        capacity = capacity == 0 ? 1 : capacity * 2;
    s_Slots.resize(capacity, nullptr);
    if (s_Slots[slot]) return nullptr;
    CAnimCurve* curve = new CAnimCurve();
    curve->index = static_cast<int32_t>(slot);
    s_Slots[slot] = curve;
    ++s_Count;
    // Keeps the curve alive while it is in the table, even if no script refers to it.
    AddToGlobalContainer(curve);
    return curve;
}

void AnimCurveManager::DestroyCurve(CAnimCurve* curve) {
    if (!curve || !Exists(curve)) return;
    Unslot(curve);
    // Scripts may still hold the curve: the collector frees it once nothing does.
    RemoveFromGlobalContainer(curve);
}

// Compares addresses without reading the curve, so DestroyCurve can use it before it touches the
// object.
bool AnimCurveManager::Exists(const CAnimCurve* curve) {
    return curve && std::find(s_Slots.begin(), s_Slots.end(), curve) != s_Slots.end();
}

CAnimCurve* AnimCurveManager::GetCurve(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(s_Slots.size())) return nullptr;
    return s_Slots[static_cast<size_t>(index)];
}

int32_t AnimCurveManager::Capacity() {
    return static_cast<int32_t>(s_Slots.size());
}

// DestroyCurve sets entries to null but does not resize the table, so the loop over it stays
// valid.
void AnimCurveManager::Reset() {
    for (CAnimCurve* c : s_Slots)
        if (c) DestroyCurve(c);
    s_Slots.clear();
    s_Count = 0;
}

void AnimCurve_Shutdown() {
    AnimCurveManager::Reset();
    // The next game registers its variable names anew: the prototypes are made again for it.
    for (ZPObjectBase** proto : {&s_CurvePrototype, &s_ChannelPrototype, &s_PointPrototype}) {
        if (*proto) RemoveFromGlobalContainer(*proto);
        *proto = nullptr;
    }
}

bool AnimCurve_Exists(int32_t index) {
    return AnimCurveManager::GetCurve(index) != nullptr;
}

// Null both for a missing curve and for one without a name. The text belongs to the curve and may
// change when it is renamed.
const char* AnimCurve_GetName(int32_t index) {
    CAnimCurve* c = AnimCurveManager::GetCurve(index);
    return c && c->hasName ? c->name.c_str() : nullptr;
}

// If several curves share a name, the one in the lowest slot is found.
int32_t AnimCurve_FindByName(const char* name) {
    if (!name) return -1;
    for (CAnimCurve* c : s_Slots)
        if (c && c->hasName && c->name == name) return c->index;
    return -1;
}

// Adds to what the list already holds; the caller clears it if needed.
void AnimCurve_GetIds(std::vector<int32_t>& out) {
    for (size_t i = 0; i < s_Slots.size(); ++i)
        if (s_Slots[i]) out.push_back(static_cast<int32_t>(i));
}

// ---- Evaluation -----------------------------------------------------------------------------------

void AnimCurve_MarkChanged(CCurvePoint* point) {
    // The counter moves before it is copied, so the stamp is higher than those given earlier and
    // the channels' checkedAt no longer matches.
    point->changeStamp = ++s_ChangeCounter;
}

void AnimCurveChannel_Bake(CAnimCurveChannel* channel) {
    channel->baked.clear();
    switch (channel->type) {
    case ANIMCURVE_CATMULL_ROM:
        BakeCatmullRom(channel);
        break;
    case ANIMCURVE_BEZIER:
        BakeBezier(channel);
        break;
    // An unknown type is baked as linear.
    default:
        BakeLinear(channel);
        break;
    }
    // Keeps the highest stamp among the points: stamps 4, 9 and 7 give 9, and an edit that stamps
    // one of them 10 makes the bake stale.
    uint64_t newest = 0;
    for (const CCurvePoint* p : channel->points)
        newest = std::max(newest, p->changeStamp);
    channel->bakedStamp = newest;
    channel->checkedAt = s_ChangeCounter;
}

// The position is limited to 0 to 1. Where the samples cover less than that, the line of the first
// or last segment is continued.
float AnimCurveChannel_Evaluate(CAnimCurveChannel* channel, float x) {
    if (NeedsBake(channel)) AnimCurveChannel_Bake(channel);
    const std::vector<CurveSample>& s = channel->baked;
    // A channel with fewer than two samples has no segment to interpolate along: its one value, or 0.
    if (s.empty()) return 0.0f;
    if (s.size() == 1) return s[0].y;
    if (!(x >= 0.0f)) x = 0.0f; // NaN goes to 0 too
    if (x > 1.0f) x = 1.0f;
    // Halves the range until lo and hi are neighbours, so mid + 1 is a valid sample. With samples
    // at 0, 0.5 and 1 and x = 0.7, mid starts at 1, lo becomes 1, and the segment from 0.5 to 1 is
    // used.
    size_t lo = 0, hi = s.size() - 1, mid = hi / 2;
    while (mid != lo) {
        if (s[mid].x <= x)
            lo = mid;
        else
            hi = mid;
        mid = (lo + hi) / 2;
    }
    const CurveSample &a = s[mid], &b = s[mid + 1];
    // Two samples at the same x form a step; the first one's value is taken, as the division below
    // would be by zero.
    if (a.x == b.x) return a.y;
    // With y going from 10 at 0.5 to 20 at 1, x = 0.7 gives 0.2 / 0.5 * 10 + 10 = 14.
    return (x - a.x) / (b.x - a.x) * (b.y - a.y) + a.y;
}

// ---- Values ---------------------------------------------------------------------------------------

void AnimCurve_MakeValue(RValue* result, ZPObjectBase* object) {
    result->flags = 0;
    InitObjectValue(result, object);
}

namespace {
// The kind test is what allows the casts in the functions below; a null, a non-struct or an object
// of another kind gives null.
ZPObjectBase* ObjectOfKind(const RValue* value, int32_t kind) {
    if (!value || value->Kind() != KIND_STRUCT || !value->pObj) return nullptr;
    return value->pObj->m_kind == kind ? value->pObj : nullptr;
}
} // namespace

CAnimCurve* AnimCurve_FromValue(const RValue* value) {
    return static_cast<CAnimCurve*>(ObjectOfKind(value, OBJECT_KIND_ANIMCURVE));
}
CAnimCurveChannel* AnimCurveChannel_FromValue(const RValue* value) {
    return static_cast<CAnimCurveChannel*>(ObjectOfKind(value, OBJECT_KIND_ANIMCURVE_CHANNEL));
}
CCurvePoint* CurvePoint_FromValue(const RValue* value) {
    return static_cast<CCurvePoint*>(ObjectOfKind(value, OBJECT_KIND_CURVE_POINT));
}
