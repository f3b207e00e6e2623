// Keyframe store searches, tracks and their registry, and the baked channels of parameter tracks.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <strings.h>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Sound/AudioBus.h"

// ---------------------------------------------------------------------------------------------
// Keyframe stores

int32_t IKeyframeStore::FindKeyAt(float p, float end) const {
    // Relies on keys being sorted by frame. Bisects until a probed key covers p or the window
    // closes. With unstretched keys of length 5 at 0, 10 and 20, p = 12 hits key 1 at the first
    // probe, while p = 17 closes on key 1, which ends at 15, and gives -1.
    int32_t count = GetKeyframeCount();
    if (count <= 0) return -1;
    // A stretched key ignores its stored length and reaches to the next key's frame. The last one
    // has no next key, so FLT_MAX leaves it open-ended.
    auto span = [&](int32_t k) {
        const KeyframeBase& kf = At(k);
        if (!kf.stretch) return kf.length;
        return k + 1 < count ? At(k + 1).frame - kf.frame : FLT_MAX;
    };
    // Half-open: a key owns its first frame but not the frame where it ends, so of two touching
    // keys just the later one matches.
    auto covers = [&](int32_t k) { return At(k).frame <= p && p < At(k).frame + span(k); };
    int32_t lo = 0, hi = count, mid = count / 2;
    while (mid != lo) {
        if (covers(mid)) return mid;
        if (At(mid).frame <= p)
            lo = mid;
        else
            hi = mid;
        mid = (lo + hi) / 2;
    }
    if (covers(mid)) return mid;
    // The half-open test loses a key that finishes exactly at the end. A last key at 50 with
    // length 10 still answers for p = 60 when end is 60.
    if (mid == count - 1 && p == end && At(mid).frame + span(mid) == end) return mid;
    return -1;
}

float IKeyframeStore::GetKeyframeLength(int32_t i, float end) const {
    int32_t count = GetKeyframeCount();
    if (i < 0 || i >= count) return 0;
    const KeyframeBase& k = At(i);
    if (!k.stretch) return k.length;
    // A stretched key's length is one less than the distance to the next key, or to end for the
    // last one: keys at 10 and 30 give 19. FindKeyAt does not subtract this one.
    return (i + 1 < count ? At(i + 1).frame : end) - k.frame - 1;
}

bool IKeyframeStore::FindKeyframesBetween(float a, float b, int32_t* first, int32_t* last, float d, bool c,
                                          float L) const {
    // Finds the run of keys touched by moving from a to b. The sign of d decides which edge of the
    // range counts, and first and last are written only when the result is true.
    int32_t count = GetKeyframeCount();
    if (count <= 0) return false;
    float lo = std::min(a, b), hi = std::max(a, b);
    bool reversed = a > b;
    bool loIncl, hiIncl;
    // Moving forward, the range includes its low edge and not its high one; moving backward it is
    // the reverse. Steps 0 to 5 and 5 to 10 therefore share no instant, and a key at 5 belongs to
    // the second. With c set, the far edge is included too when it is the sequence's limit, L or
    // 0, as no further step in that direction would pick it up.
    if (d > 0) {
        loIncl = true;
        hiIncl = c && hi == L;
    } else {
        hiIncl = true;
        loIncl = c && lo == 0;
    }
    // Nothing can match when even the first key starts beyond the range. The bisection below needs
    // this check, since it answers 0 both for "key 0 passes" and for "none passes".
    if (!hiIncl && !(At(0).frame < hi)) return false;
    if (hiIncl && At(0).frame > hi) return false;
    const KeyframeBase& lastKey = At(count - 1);
    // An unstretched last key that ended before the range rules out every match; a stretched one
    // has no fixed end to test.
    if (!lastKey.stretch) {
        float e = lastKey.frame + lastKey.length;
        if (e < lo || (e == lo && !loIncl)) return false;
    }
    // The largest index whose frame passes the test, 0 when none does.
    auto bisect = [&](auto passes) {
        int32_t l = 0, h = count, m = count / 2;
        while (m != l) {
            if (passes(At(m).frame))
                l = m;
            else
                h = m;
            m = (l + h) / 2;
        }
        return l;
    };
    // Start from the last key beginning at or before lo, and step past it if it has already ended
    // there. The index may become count, which the l < f test then rejects.
    int32_t f = bisect([&](float fr) { return fr <= lo; });
    float fEnd = At(f).frame + At(f).length;
    if (fEnd < lo || (fEnd == lo && !loIncl)) ++f;
    int32_t l = count == 1 ? 0
                : hiIncl   ? bisect([&](float fr) { return fr <= hi; })
                           : bisect([&](float fr) { return fr < hi; });
    // The range may fall in a gap. With keys of length 2 at 0 and 10, a forward move from 4 to 8
    // gives f = 1 and l = 0, so nothing is found. For a backward move the pair is swapped, so
    // first is the key met first in playing order.
    if (l < f) return false;
    *first = reversed ? l : f;
    *last = reversed ? f : l;
    return true;
}

bool IKeyframeStore::FindKeyframesInRange(int32_t mode, float stepsPerFrame, float L, float from, float to,
                                          float d, int32_t first[2], int32_t last[2], bool c, bool w) const {
    // A step can split into two runs: slot 0 holds the part before a wrap or turn, slot 1 the part
    // after it. A slot left at -1 found nothing, so callers must check each one even when the
    // result is true.
    first[0] = first[1] = last[0] = last[1] = -1;
    bool found = false;
    auto A = [&](float a, float b, float dir, bool incl, float len) {
        found |= FindKeyframesBetween(a, b, &first[0], &last[0], dir, incl, len);
    };
    auto B = [&](float a, float b, float dir, bool incl, float len) {
        found |= FindKeyframesBetween(a, b, &first[1], &last[1], dir, incl, len);
    };
    switch (mode) {
    case 0:
        A(from, to, d, c, L);
        break;
    case 1:
        if (d > 0) {
            // In mode 1 the step has wrapped when it appears to run against its direction, or when
            // w says so. With L = 60, a forward step from 55 to 5 searches 55 to 60, then 0 to 5.
            if (!w && from <= to) {
                A(from, to, d, c, L);
            } else {
                // With c set, a step that ended on L already took in the keys at L. Searching L to
                // L again would report them a second time.
                if (!(c && from == L)) A(from, L, d, c, L);
                B(0, to, d, c, L);
            }
        } else {
            if (!w && to <= from) {
                A(from, to, d, c, L);
            } else {
                // Mirror of the forward case: the keys at 0 were included by the step that arrived
                // there.
                if (!(c && from == 0)) A(from, 0, d, c, L);
                B(L, to, d, c, L);
            }
        }
        break;
    case 2: {
        // Mode 2 turns round at the ends, and d is the direction after the turn. A step shorter
        // than 0.99 of one step's distance is taken to have turned, even if from and to are in
        // order: with stepsPerFrame 2 the limit is 0.495 frames.
        float threshold = stepsPerFrame > 0 ? 0.99f / stepsPerFrame : 0;
        if (d > 0) {
            if (!w && from <= to && to - from >= threshold) {
                A(from, to, d, false, -1);
            } else {
                // The leg before the turn runs against d, hence -d. It is searched with the far
                // edge excluded, so a key at the turning point is found once, by the second leg,
                // which includes the edge it starts from.
                if (!(c && from <= 0)) A(from, 0, -d, false, -1);
                B(0, to, d, c, L);
            }
        } else {
            if (!w && to <= from && from - to >= threshold) {
                A(from, to, d, false, -1);
            } else {
                if (!(c && L <= from)) A(from, L, -d, false, -1);
                B(L, to, d, c, L);
            }
        }
        break;
    }
    default:
        return false;
    }
    return found;
}

// ---------------------------------------------------------------------------------------------
// Moments: what their "event" member holds stays alive while the key lives

namespace {
// Allocated and never freed, so the set still exists when keys with static lifetime are destroyed
// at exit and erase themselves from it.
std::unordered_set<const CMomentEventKey*>& s_MomentKeys = *new std::unordered_set<const CMomentEventKey*>;

// Called by the collector as a root walker. The events sit in plain C++ keys, so without this walk
// a struct, accessor or array held only by a key would not be marked.
void MarkMomentEvents() {
    for (const CMomentEventKey* k : s_MomentKeys) {
        const RValue& v = k->event;
        if ((v.Kind() == KIND_STRUCT || v.Kind() == KIND_ACCESSOR) && v.pObj)
            GCPushGray(v.pObj, true);
        else if (v.Kind() == KIND_ARRAY && v.pArray)
            GCPushGray(ArrayThingObject(v.pArray), true);
    }
}

void EnterMomentKey(const CMomentEventKey* key) {
    // The static's initialiser runs once, so the walker is added when the first key is made and
    // not again for later ones.
    static const bool walked = (GCAddRootWalker(MarkMomentEvents), true);
    (void)walked;
    s_MomentKeys.insert(key);
}
} // namespace

CMomentEventKey::CMomentEventKey() {
    // Gives the event a defined value, the real -1, before the key enters the set that the
    // collector walks.
    InitReal(&event, -1);
    event.flags = 0;
    EnterMomentKey(this);
}

CMomentEventKey::CMomentEventKey(const CMomentEventKey& o) : CTrackKeyBase(o), function(o.function) {
    CopyValue(&event, &o.event);
    // The set holds addresses, so a copy has to enter itself; the original's entry does not cover
    // the copy's event.
    EnterMomentKey(this);
}

CMomentEventKey& CMomentEventKey::operator=(const CMomentEventKey& o) {
    CTrackKeyBase::operator=(o);
    function = o.function;
    // The event is already live here, so it is replaced through SetEvent. The key's address does
    // not change and its entry in the set stays valid.
    SetEvent(&o.event);
    return *this;
}

CMomentEventKey::~CMomentEventKey() {
    // Leaves the set before the value is freed, so the walker cannot reach a key whose event is
    // gone.
    s_MomentKeys.erase(this);
    FreeValue(&event);
}

void CMomentEventKey::SetEvent(const RValue* value) {
    AssignValue(&event, value);
}

// ---------------------------------------------------------------------------------------------
// Keys that hold their own curve

CParameterTrackKey::CParameterTrackKey(CParameterTrackKey&& o) noexcept
    : CTrackKeyBase(o), value(o.value), colour(o.colour), embedded(o.embedded), curve(o.curve),
      embeddedCurve(o.embeddedCurve) {
    // Only one key may take the curve out of the global container. Clearing the source's pointer
    // makes its destructor skip the removal, so the curve stays held for the new key.
    o.embeddedCurve = nullptr;
}

CParameterTrackKey::~CParameterTrackKey() {
    // The key held its curve through the global container; the collector frees it from there.
    if (embeddedCurve) RemoveFromGlobalContainer(embeddedCurve);
}

// ---------------------------------------------------------------------------------------------
// Tracks

namespace {
int32_t s_NextTrackId = 0;
// Holds plain pointers and owns nothing. Tracks enter on construction and leave on destruction,
// which keeps a link's id from resolving to a dead track.
std::unordered_map<int32_t, CSequenceBaseTrack*> s_TrackRegistry;
std::unordered_set<CSequenceBaseTrack*> s_AudioHolders;

// Marks the bus and effect of each registered track; either may be null. A track is visited only
// after SequenceTrack_HoldAudio was called for it.
void MarkAudioHolders() {
    for (CSequenceBaseTrack* t : s_AudioHolders) {
        if (t->bus) GCPushGray(t->bus, true);
        if (t->effect) GCPushGray(t->effect, true);
    }
}
} // namespace

void SequenceTrack_HoldAudio(CSequenceBaseTrack* track) {
    static const bool walked = (GCAddRootWalker(MarkAudioHolders), true);
    (void)walked;
    // Calling this again for the same track changes nothing, as the set keeps one entry. The
    // destructor takes the track out.
    if (track) s_AudioHolders.insert(track);
}

CSequenceBaseTrack::CSequenceBaseTrack() : id(s_NextTrackId++) {
    s_TrackRegistry[id] = this;
}

// Part of the test for stale baked channels: once its value changes, each track rebakes on its
// next evaluation, whichever store it reads.
uint32_t g_SequenceKeyEdits = 0;

CSequenceBaseTrack::~CSequenceBaseTrack() {
    SequenceScript_Forget(this);
    SequenceScript_ForgetTrack(this);
    auto it = s_TrackRegistry.find(id);
    // The entry is removed only if it still points at this track, so another track registered
    // under the same id keeps its place.
    if (it != s_TrackRegistry.end() && it->second == this) s_TrackRegistry.erase(it);
    s_AudioHolders.erase(this);
    // The manager may have dropped a curve before its track dies, so existence is checked before
    // destroying it.
    for (CAnimCurve* curve : ownedCurves)
        if (AnimCurveManager::Exists(curve)) AnimCurveManager::DestroyCurve(curve);
}

std::unique_ptr<CSequenceBaseTrack> SequenceTrack_Create(int32_t type) {
    // The store's key type is fixed here and other code casts by track type without checking, so
    // the two must stay in step. Real, colour and audio effect tracks all use CParameterTrackKey,
    // which is what BakeChannel casts to.
    std::unique_ptr<IKeyframeStore> store;
    switch (type) {
    case eSTT_Graphic:
        store = std::make_unique<CKeyFrameStore<CGraphicTrackKey>>();
        break;
    case eSTT_Audio:
        store = std::make_unique<CKeyFrameStore<CAudioTrackKey>>();
        break;
    case eSTT_Real:
    case eSTT_Colour:
    case eSTT_AudioEffect:
        store = std::make_unique<CKeyFrameStore<CParameterTrackKey>>();
        break;
    case eSTT_Bool:
        store = std::make_unique<CKeyFrameStore<CBoolTrackKey>>();
        break;
    case eSTT_String:
        store = std::make_unique<CKeyFrameStore<CStringTrackKey>>();
        break;
    case eSTT_Sequence:
        store = std::make_unique<CKeyFrameStore<CSequenceTrackKey>>();
        break;
    case eSTT_SpriteFrames:
        store = std::make_unique<CKeyFrameStore<CSpriteFramesTrackKey>>();
        break;
    case eSTT_Instance:
        store = std::make_unique<CKeyFrameStore<CInstanceTrackKey>>();
        break;
    case eSTT_Text:
        store = std::make_unique<CKeyFrameStore<CTextTrackKey>>();
        break;
    case eSTT_Particle:
        store = std::make_unique<CKeyFrameStore<CParticleTrackKey>>();
        break;
    case eSTT_ClipMask:
    case eSTT_ClipMaskMask:
    case eSTT_ClipMaskSubject:
    case eSTT_Group:
        // These tracks carry no keys. Their store stays null, which SequenceTrack_GetKeyframeCount
        // reports as 0.
        break;
    default:
        // An unknown type returns before a track is constructed, so it uses up no id.
        return nullptr;
    }
    auto t = std::make_unique<CSequenceBaseTrack>();
    t->type = type;
    t->store = std::move(store);
    return t;
}

int32_t SequenceTrack_ParameterOfName(const char* name) {
    if (!name) return 0;
    // Several names may share a number, such as "rotation" and "image_angle" for 8. Case is
    // ignored in the comparison, and 0 means the name is not listed.
    static const struct {
        const char* name;
        int32_t parameter;
    } kNames[] = {{"position", 14},
                  {"scale", 15},
                  {"gain", 5},
                  {"pitch", 6},
                  {"falloff", 7},
                  {"rotation", 8},
                  {"blend_add", 9},
                  {"blend_multiply", 10},
                  {"mask", 12},
                  {"subject", 13},
                  {"origin", 16},
                  {"image_speed", 17},
                  {"image_index", 18},
                  {"image_angle", 8},
                  {"image_blend", 10},
                  {"frameSize", 20},
                  {"characterSpacing", 21},
                  {"lineSpacing", 22},
                  {"paragraphSpacing", 23},
                  {"frame_size", 20},
                  {"character_spacing", 21},
                  {"line_spacing", 22},
                  {"paragraph_spacing", 23},
                  {"texteffect_thickness", 24},
                  {"texteffect_coreColour", 25},
                  {"texteffect_glowStart", 26},
                  {"texteffect_glowEnd", 27},
                  {"texteffect_glowColour", 28},
                  {"texteffect_outlineDist", 29},
                  {"texteffect_outlineColour", 30},
                  {"textEffect_shadowSoftness", 31},
                  {"textEffect_shadowOffset", 32},
                  {"textEffect_shadowColour", 33},
                  {"audioEffect_bus", 34},
                  {"audioEffect_bitcrusher", 35},
                  {"audioEffect_compressor", 36},
                  {"audioEffect_delay", 37},
                  {"audioEffect_gain", 38},
                  {"audioEffect_hishelf", 39},
                  {"audioEffect_hpf2", 40},
                  {"audioEffect_loshelf", 41},
                  {"audioEffect_lpf2", 42},
                  {"audioEffect_peakeq", 43},
                  {"audioEffect_reverb1", 44},
                  {"audioEffect_tremolo", 45}};
    for (const auto& n : kNames)
        if (strcasecmp(n.name, name) == 0) return n.parameter;
    return 0;
}

CSequenceBaseTrack* SequenceTrack_Find(int32_t id) {
    auto it = s_TrackRegistry.find(id);
    return it == s_TrackRegistry.end() ? nullptr : it->second;
}

CSequenceBaseTrack* SequenceTrack_GetLinkedTrack(const CSequenceBaseTrack* track) {
    return track && track->hasLink ? SequenceTrack_Find(track->linkId) : nullptr;
}

namespace {
// Link chains are followed at most this far: a chain that comes back on itself ends there.
constexpr int kMaxLinks = 32;

// A link to a track whose keys are of another kind is not followed: that store cannot stand for
// this track's (its keys would be read, and added, as the wrong type).
bool SameKeyKind(const CSequenceBaseTrack* a, const CSequenceBaseTrack* b) {
    const IKeyframeStore* x = a->store.get();
    const IKeyframeStore* y = b->store.get();
    // typeid of the dereferenced stores compares their real classes, not the interface. A track
    // without a store never matches, so links to or from group and clip-mask tracks are not
    // followed.
    return x && y && typeid(*x) == typeid(*y);
}

const CSequenceBaseTrack* EndOfLinks(const CSequenceBaseTrack* track) {
    // Two tracks linked to each other do not hang the loop: after 32 hops, an even number, it
    // stops back on the track it started from.
    for (int i = 0; i < kMaxLinks; ++i) {
        const CSequenceBaseTrack* next = SequenceTrack_GetLinkedTrack(track);
        if (!next || !SameKeyKind(track, next)) break;
        track = next;
    }
    return track;
}
} // namespace

const IKeyframeStore* SequenceTrack_GetEffectiveKeyframeStore(const CSequenceBaseTrack* track) {
    // The store returned may belong to another track, so an edit through it shows in every track
    // whose links end there.
    return track ? EndOfLinks(track)->store.get() : nullptr;
}

int32_t SequenceTrack_GetKeyframeCount(const CSequenceBaseTrack* track) {
    const IKeyframeStore* s = SequenceTrack_GetEffectiveKeyframeStore(track);
    return s ? s->GetKeyframeCount() : 0;
}

// ---------------------------------------------------------------------------------------------
// Parameter channels

namespace {

CAnimCurve* KeyCurve(const CParameterTrackKey& k) {
    // A key's own curve wins over its curve index. The result can be null when the index names no
    // curve, which BakeChannel checks.
    if (k.embeddedCurve) return k.embeddedCurve;
    return AnimCurveManager::GetCurve(k.curve);
}

bool HasCurve(const CParameterTrackKey& k) {
    return k.curve != -1 || k.embeddedCurve;
}

float ColourComponent(uint32_t colour, int32_t channel) {
    // Channel 0 alpha, 1 red, 2 green, 3 blue.
    static const int kShift[4] = {24, 0, 8, 16};
    // For 0x80FF4020, channel 1 (red) is the low byte 0x20, so 32 / 255, about 0.125. The mask
    // keeps the channel number inside the table.
    return static_cast<float>((colour >> kShift[channel & 3]) & 0xFF) / 255.0f;
}

void BakeChannel(CSequenceBaseTrack* t, int32_t c, float L) {
    // The two vectors are indexed by the same channel number and must grow together.
    if (static_cast<size_t>(c) >= t->baked.size()) {
        t->baked.resize(static_cast<size_t>(c) + 1);
        t->bakedValid.resize(static_cast<size_t>(c) + 1, false);
    }
    std::vector<SequenceSample>& out = t->baked[static_cast<size_t>(c)];
    out.clear();
    // Set before anything is baked, so a channel that turns out empty also counts as done and is
    // not rebuilt on each call.
    t->bakedValid[static_cast<size_t>(c)] = true;
    const auto* store =
        static_cast<const CKeyFrameStore<CParameterTrackKey>*>(SequenceTrack_GetEffectiveKeyframeStore(t));
    if (!store) return;
    bool colour = t->type == eSTT_Colour;
    // A stretched last key runs to one past the length: with L = 60 and a key at 50 it covers 61 -
    // 50 = 11 frames.
    float E = L + 1;
    int32_t count = store->GetKeyframeCount();
    for (int32_t i = 0; i < count; ++i) {
        const Keyframe<CParameterTrackKey>& kf = store->Get(i);
        const CParameterTrackKey* key = kf.Channel(c);
        // A key without this channel falls back to its first one. Colour keys can always do so,
        // since one packed colour holds all four components; other keys can only if they have a
        // curve, which has channels of its own.
        if (!key) {
            key = kf.FirstKey();
            if (!key || (!colour && !HasCurve(*key))) continue;
        }
        bool isLast = i + 1 == count;
        float F = kf.frame, N = kf.length;
        float next = isLast ? 0 : store->Get(i + 1).frame;
        if (HasCurve(*key)) {
            float S;
            if (kf.stretch && isLast) {
                if (E <= 0) continue;
                S = E - F;
            } else if (kf.stretch) {
                // Two keys on the same frame leave no distance to stretch over, so the stored
                // length is used instead.
                S = next - F > 0 ? next - F : N;
            } else {
                S = N;
            }
            S = std::trunc(S);
            CAnimCurve* curve = KeyCurve(*key);
            if (!curve || curve->channels.empty()) {
                fprintf(stderr, "Could not find anim curve.\n");
                continue;
            }
            // A curve with fewer channels than asked for answers with its last one, so a
            // single-channel curve drives every component.
            CAnimCurveChannel* ch = static_cast<size_t>(c) < curve->channels.size()
                                        ? curve->channels[static_cast<size_t>(c)]
                                        : curve->channels.back();
            AnimCurveChannel_Evaluate(ch, 0); // bakes the channel when its points changed
            float scale = colour ? 1.0f / 255.0f : 1.0f;
            // Curve positions are scaled to the key's span and moved to its frame: with S = 20 and
            // F = 10, x = 0.5 lands on frame 20. Colour curves hold 0 to 255 and are brought to
            // the 0 to 1 that ColourComponent gives.
            for (const CurveSample& s : ch->baked)
                out.push_back({S * s.x + F, s.y * scale});
            continue;
        }
        float v = colour ? ColourComponent(key->colour, c) : key->value;
        // A key without a curve is a flat stretch: one sample at its start and, if it is long
        // enough, one at its end. Without the second, interpolation would drift toward the next
        // key from the first frame on.
        out.push_back({F, v});
        if (!kf.stretch) {
            if (N > 1) out.push_back({colour ? F + N - 1 : F + N, v});
        } else if (isLast) {
            if (E - F > 1) out.push_back({E, v});
        } else if (next > F + 1) {
            // With keys at 10 and 30, a colour is held until 29 and blends over the last frame.
            // Other values are held until 30, where both keys have a sample and the later one wins
            // in SampleAtOrBefore.
            out.push_back({colour ? next - 1 : next, v});
        }
    }
}

void RefreshChannels(CSequenceBaseTrack* t, int32_t c, float L) {
    const IKeyframeStore* store = SequenceTrack_GetEffectiveKeyframeStore(t);
    // Baked samples belong to one store at one version. The store's identity is compared too,
    // because a changed link can swap in another store with the same version number.
    bool stale = !store || store != t->bakedFrom || store->version != t->bakedVersion ||
                 t->bakedEdits != g_SequenceKeyEdits;
    bool missing = static_cast<size_t>(c) >= t->baked.size() || !t->bakedValid[static_cast<size_t>(c)];
    if (!stale && !missing) return;
    // Stale data invalidates every channel but only c is rebuilt now; the others follow when they
    // are asked for. Without clearing the flags they would pass as fresh once the version below is
    // updated.
    if (stale) std::fill(t->bakedValid.begin(), t->bakedValid.end(), false);
    BakeChannel(t, c, L);
    t->bakedFrom = store;
    t->bakedVersion = store ? store->version : 0;
    t->bakedEdits = g_SequenceKeyEdits;
}

} // namespace

namespace {
// The last baked sample at or before p (p lies within the samples' frames).
size_t SampleAtOrBefore(const std::vector<SequenceSample>& s, float p) {
    // On equal frames the last sample wins: for frames 10, 30, 30 and p = 30 the probes go 1, then
    // 2, and 2 is returned.
    size_t lo = 0, hi = s.size(), mid = s.size() / 2;
    while (mid != lo) {
        if (s[mid].frame <= p)
            lo = mid;
        else
            hi = mid;
        mid = (lo + hi) / 2;
    }
    return mid;
}
} // namespace

bool SequenceTrack_EvaluateChannel(CSequenceBaseTrack* t, int32_t c, float p, float L, float* out) {
    // The IsParameter test must come before the refresh, since BakeChannel casts the store to the
    // parameter kind unchecked. The refresh also makes baked[c] exist for the lines after it.
    if (!t || !out || c < 0 || !t->IsParameter()) return false;
    RefreshChannels(t, c, L);
    const std::vector<SequenceSample>& s = t->baked[static_cast<size_t>(c)];
    size_t n = s.size();
    if (n == 0) return false;
    // Outside the samples the nearest end value is held, with no extrapolation.
    if (p < s[0].frame) {
        *out = s[0].value;
        return true;
    }
    if (p > s[n - 1].frame) {
        *out = s[n - 1].value;
        return true;
    }
    const size_t mid = SampleAtOrBefore(s, p);
    // Interpolation 0 holds the earlier sample. Otherwise the two neighbours are blended by
    // distance: samples (10, 0) and (20, 1) give 0.5 at p = 15.
    if (t->interpolation != 0 && mid + 1 < n) {
        float span = s[mid + 1].frame - s[mid].frame;
        float u = span > 0 ? (p - s[mid].frame) / span : 0;
        *out = (1 - u) * s[mid].value + u * s[mid + 1].value;
    } else {
        *out = s[mid].value;
    }
    return true;
}

bool SequenceTrack_EvaluateAudioEffectChannel(CSequenceBaseTrack* t, int32_t c, float p, float L, double def,
                                              bool integral, float* out) {
    if (!t || !out || c < 0 || !t->IsParameter()) return false;
    RefreshChannels(t, c, L);
    const std::vector<SequenceSample>& s = t->baked[static_cast<size_t>(c)];
    const size_t n = s.size();
    if (n == 0) return false;
    // Channel 0 is never blended here, whatever the track's interpolation says; it steps from
    // sample to sample.
    const bool interpolate = t->interpolation != 0 && c != 0;
    // Only blended results are floored for an integral parameter; values taken straight from a
    // sample or from def pass through unchanged.
    auto finish = [&](double v, bool interpolated) {
        *out = static_cast<float>(interpolated && integral ? std::floor(v) : v);
        return true;
    };
    if (p < s[0].frame) {
        // Before the first sample the value moves from def toward it, starting at frame 0. With
        // def 0 and a first sample of 1 at frame 10, p = 5 gives 0.5, or 0 if integral. Without
        // interpolation def holds until that sample.
        if (interpolate && p >= 0 && s[0].frame > 0)
            return finish(def + (s[0].value - def) * (p / s[0].frame), true);
        return finish(def, false);
    }
    if (p > s[n - 1].frame) return finish(s[n - 1].value, false);
    const size_t mid = SampleAtOrBefore(s, p);
    if (!interpolate || mid + 1 >= n) return finish(s[mid].value, false);
    const float span = s[mid + 1].frame - s[mid].frame;
    if (span <= 0) return true;
    const float u = (p - s[mid].frame) / span;
    return finish((1 - u) * s[mid].value + u * s[mid + 1].value, true);
}

bool SequenceTrack_Evaluate(CSequenceBaseTrack* t, int32_t c, float p, float L, float* out) {
    // Unlike SequenceTrack_EvaluateChannel, this refuses disabled tracks and tracks whose
    // effective store has no keys; out is then left as it was.
    if (!t || t->disabled || SequenceTrack_GetKeyframeCount(t) == 0) return false;
    return SequenceTrack_EvaluateChannel(t, c, p, L, out);
}

bool SequenceTrack_EvaluateColour(CSequenceBaseTrack* t, float p, float L, uint32_t* out) {
    if (!t || t->disabled || SequenceTrack_GetKeyframeCount(t) == 0) return false;
    uint32_t packed = 0;
    static const int kShift[4] = {24, 0, 8, 16};
    for (int32_t c = 0; c < 4; ++c) {
        float v = 1;
        // One missing channel fails the whole colour. The result is written after all four
        // succeed, so the caller never gets a partly built one.
        if (!SequenceTrack_EvaluateChannel(t, c, p, L, &v)) return false;
        // Out of range either way packs as full (the value is compared unsigned).
        double scaled = std::trunc(static_cast<double>(v) * 255.0);
        // The fraction is cut, not rounded: 0.5 gives 127.5 and packs as 127, while -0.1 gives -25
        // and packs as 255.
        uint32_t b = (scaled < 0 || scaled >= 255) ? 255u : static_cast<uint32_t>(scaled);
        packed |= b << kShift[c];
    }
    *out = packed;
    return true;
}

bool SequenceTrack_IntegrateChannel(CSequenceBaseTrack* t, int32_t c, float a, float b, float* out) {
    // Works on samples baked earlier and does not refresh them, so the channel must have been
    // evaluated first. A channel that was never baked makes this return false.
    if (!t || t->disabled || SequenceTrack_GetKeyframeCount(t) == 0 || c < 0 ||
        static_cast<size_t>(c) >= t->baked.size())
        return false;
    const std::vector<SequenceSample>& s = t->baked[static_cast<size_t>(c)];
    if (s.empty()) return false;
    if (b - a <= 0) {
        *out = 0;
        return true;
    }
    // A lone sample is a constant, so the area is width times value, kept from going below 0.
    if (s.size() == 1) {
        *out = std::max(0.0f, (b - a) * s[0].value);
        return true;
    }
    bool linear = t->interpolation == 1;
    double sum = 0;
    // The part of the range before the first sample counts with that sample's value.
    double head = std::min(s[0].frame, b) - a;
    if (head > 0) sum += head * s[0].value;
    for (size_t i = 1; i < s.size(); ++i) {
        const SequenceSample &l = s[i - 1], &r = s[i];
        if (!(l.frame < b && a < r.frame)) continue;
        double x0 = std::max(a, l.frame), x1 = std::min(b, r.frame), len = x1 - x0;
        if (len <= 0) continue;
        if (!linear || r.frame <= l.frame) {
            sum += len * l.value;
        } else {
            // The area under a sloped piece is its value at the start times the length, plus the
            // triangle above. For samples (0, 0) and (10, 1) over 2 to 6: 0.2 * 4 + 0.1 * 16 / 2 =
            // 1.6.
            double slope = (r.value - l.value) / (double)(r.frame - l.frame);
            double v0 = l.value + slope * (x0 - l.frame);
            sum += v0 * len + slope * len * len / 2;
        }
    }
    double tail = b - s.back().frame;
    if (tail > 0) sum += tail * s.back().value;
    *out = static_cast<float>(std::max(0.0, sum));
    return true;
}
