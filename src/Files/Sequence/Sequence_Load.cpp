// The SEQN chunk: a word the runner does not read, a sequence count and an offset per sequence (0
// for none). A sequence record holds its settings, message-event keyframes, tracks (nested track
// records with tags, embedded curves, sub-tracks and keyframes), event functions and moments.
// Every count and offset is checked against the data file: a record that leaves it, a track type
// the runner does not know or tracks nested deeper than 32 reject the whole chunk.
#include <cstdio>
#include <cstring>
#include <string>
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence_Load.h"
#include "Files/Sequence/Sequence_Manager.h"

namespace {

// Top-level tracks are read at depth 1, so 32 levels load and the 33rd fails. The limit bounds
// ReadTrack's recursion on damaged data.
constexpr int kMaxTrackDepth = 32;

// A reading position over the shared FormReader. Each read moves pos on even if it failed, so
// callers can read several fields in a row and check r.ok() once, before they trust a value as a
// count or store it for good.
struct Cursor {
    FormReader& r;
    uint64_t pos;
    uint32_t U32(const char* what) {
        uint32_t v = r.U32(pos, what);
        pos += 4;
        return v;
    }
    int32_t S32(const char* what) { return static_cast<int32_t>(U32(what)); }
    float F32(const char* what) {
        float v = r.F32(pos, what);
        pos += 4;
        return v;
    }
    // A text by offset: false for offset 0 (no text) and for a failure.
    bool Str(const char* what, std::string* out) {
        // The record holds only the text's offset, so pos moves by 4 whatever the text's length.
        // On false, out keeps what it had; callers tell "no text" from a failure through r.ok().
        uint32_t at = U32(what);
        if (!at || !r.ok()) return false;
        const char* t = r.Text(at, what);
        if (!t) return false;
        *out = t;
        return true;
    }
    // A count whose entries take at least `minBytes` each must fit in what is left of the image.
    bool Count(int32_t n, uint64_t minBytes, const char* what) {
        if (!r.ok()) return false;
        // The product is taken in 64 bits, so even the largest count cannot overflow it. This runs
        // before each loop over a count, so a damaged number is refused before anything is
        // allocated for it.
        if (n < 0 || !r.Contains(pos, static_cast<uint64_t>(n) * minBytes)) {
            r.Fail("%s: %d entries run past the end of the data file", what, n);
            return false;
        }
        return true;
    }
};

struct TypeName {
    const char* name;
    int32_t type;
};
// The names are matched from the third character of the type text on, so they stand here without
// its two-character prefix. The rest must match in full, including case.
const TypeName kTrackTypes[] = {
    {"RealTrack", eSTT_Real},
    {"GraphicTrack", eSTT_Graphic},
    {"InstanceTrack", eSTT_Instance},
    {"ParticleTrack", eSTT_Particle},
    {"ColourTrack", eSTT_Colour},
    {"SpriteFramesTrack", eSTT_SpriteFrames},
    {"SequenceTrack", eSTT_Sequence},
    {"AudioTrack", eSTT_Audio},
    {"TextTrack", eSTT_Text},
    {"GroupTrack", eSTT_Group},
    {"ClipMaskTrack", eSTT_ClipMask},
    {"ClipMask_Mask", eSTT_ClipMaskMask},
    {"ClipMask_Subject", eSTT_ClipMaskSubject},
    {"StringTrack", eSTT_String},
    {"BoolTrack", eSTT_Bool},
    {"AudioEffectTrack", eSTT_AudioEffect},
};

// An embedded curve record (no name): a word not read, the channel count, the channels.
bool ReadCurveBody(Cursor& c, CAnimCurve* curve) {
    c.pos += 4;
    int32_t channels = c.S32("curve channel count");
    // 16 bytes are the four words every channel starts with: name offset, type, iterations and
    // point count.
    if (!c.Count(channels, 16, "curve channels")) return false;
    for (int32_t i = 0; i < channels; ++i) {
        auto* ch = new CAnimCurveChannel();
        // The channel is attached before it is filled, so if its points turn out damaged it still
        // belongs to the curve. The write barrier tells the collector about the new reference.
        curve->channels.push_back(ch);
        GCWriteBarrier(curve, ch);
        if (c.Str("curve channel name", &ch->name)) ch->hasName = true;
        ch->type = c.S32("curve channel type");
        ch->iterations = c.S32("curve channel iterations");
        int32_t points = c.S32("curve point count");
        // A point is six floats, 24 bytes, read in the order in which they are stored.
        if (!c.Count(points, 24, "curve points")) return false;
        for (int32_t p = 0; p < points; ++p) {
            auto* point = new CCurvePoint();
            point->posx = c.F32("curve point");
            point->value = c.F32("curve point");
            point->inX = c.F32("curve point");
            point->inY = c.F32("curve point");
            point->outX = c.F32("curve point");
            point->outY = c.F32("curve point");
            ch->points.push_back(point);
            GCWriteBarrier(ch, point);
        }
    }
    return c.r.ok();
}

bool ReadKey(Cursor& c, CGraphicTrackKey& k) {
    // The ReadKey overloads return true even after a failed read; ReadKeyframes checks r.ok()
    // after each key. Each must consume exactly its key's record, or all that follows is read from
    // the wrong place.
    k.spriteIndex = c.S32("graphic key");
    return true;
}
bool ReadKey(Cursor& c, CInstanceTrackKey& k) {
    k.objectIndex = c.S32("instance key");
    return true;
}
bool ReadKey(Cursor& c, CParticleTrackKey& k) {
    k.particleSystemIndex = c.S32("particle key");
    return true;
}
bool ReadKey(Cursor& c, CSequenceTrackKey& k) {
    k.sequence = c.S32("sequence key");
    return true;
}
bool ReadKey(Cursor& c, CSpriteFramesTrackKey& k) {
    k.imageIndex = c.S32("sprite frames key");
    return true;
}
bool ReadKey(Cursor& c, CBoolTrackKey& k) {
    // Only the low byte counts: a word of 0x100 reads as false.
    k.value = (c.U32("bool key") & 0xFF) != 0;
    return true;
}
bool ReadKey(Cursor& c, CStringTrackKey& k) {
    // The result is not needed: offset 0 leaves the text as it was, and a real failure shows in
    // r.ok().
    c.Str("string key", &k.value);
    return true;
}
bool ReadKey(Cursor& c, CAudioTrackKey& k) {
    k.soundIndex = c.S32("audio key");
    k.emitterIndex = c.S32("audio key");
    k.playbackMode = c.S32("audio key");
    return true;
}
bool ReadKey(Cursor& c, CTextTrackKey& k) {
    c.Str("text key", &k.text);
    // Only the value 1 turns wrapping on; other nonzero words do not.
    k.wrap = c.S32("text key") == 1;
    k.alignment = c.S32("text key");
    k.fontIndex = c.S32("text key");
    return true;
}

bool ReadParameterKey(Cursor& c, CParameterTrackKey& k, bool colour) {
    // Both forms take the same four bytes, so colour changes how they are understood but not where
    // the next field starts.
    if (colour)
        k.colour = c.U32("colour key");
    else
        k.value = c.F32("real key");
    int32_t hasCurve = c.S32("key curve flag");
    k.curve = c.S32("key curve index");
    // Checked before the flag is used, so a failed read does not create a curve.
    if (!c.r.ok()) return false;
    if (hasCurve) {
        k.embedded = true;
        k.embeddedCurve = new CAnimCurve();
        // The key is not a collected object, so the global container keeps the curve alive. It is
        // added before the body is read; if that fails, the key's destructor removes it again.
        AddToGlobalContainer(k.embeddedCurve);
        return ReadCurveBody(c, k.embeddedCurve);
    }
    return true;
}

template <class T> bool ReadKeyframes(Cursor& c, CSequenceBaseTrack* track, bool colour) {
    int32_t count = c.S32("keyframe count");
    if (!c.r.ok()) return false;
    // No keys, or a negative count, is accepted as an empty track. The event keyframes below are
    // stricter and fail on a negative count.
    if (count < 1) return true;
    // The fixed part of a keyframe is five words, 20 bytes: frame, length, stretch, disabled and
    // channel count.
    if (!c.Count(count, 20, "keyframes")) return false;
    // Keys go to the store of the track the link chain ends at, when the track is already linked.
    auto* store = static_cast<CKeyFrameStore<T>*>(
        const_cast<IKeyframeStore*>(SequenceTrack_GetEffectiveKeyframeStore(track)));
    if (!store) store = track->Store<T>();
    // The keyframes go in together, sorted once: a record in falling frames would otherwise search
    // and shift the whole store for each. Those read before a damaged one are kept, as ever.
    std::vector<std::unique_ptr<Keyframe<T>>> batch;
    // The destructor hands the batch over on every way out, including the early returns. flush is
    // declared after batch and so is destroyed first, while the batch still exists.
    struct Flush {
        CKeyFrameStore<T>* store;
        std::vector<std::unique_ptr<Keyframe<T>>>& batch;
        ~Flush() { store->LoadKeyframes(std::move(batch)); }
    } flush{store, batch};
    for (int32_t i = 0; i < count; ++i) {
        float frame = c.F32("keyframe");
        float length = c.F32("keyframe");
        bool stretch = c.S32("keyframe") != 0;
        bool disabled = c.S32("keyframe") != 0;
        int32_t channels = c.S32("keyframe channel count");
        // A key takes at least its channel number and one more word, 8 bytes.
        if (!c.Count(channels, 8, "keyframe channels")) return false;
        std::map<int32_t, T> keys;
        for (int32_t k = 0; k < channels; ++k) {
            T key;
            key.channel = c.S32("key channel");
            bool ok;
            // Parameter keys need to know whether to read a colour, so they have a reader of their
            // own; the other kinds go by overload.
            if constexpr (std::is_same_v<T, CParameterTrackKey>)
                ok = ReadParameterKey(c, key, colour);
            else
                ok = ReadKey(c, key);
            // The keyframe being read is dropped here, but the complete ones before it are already
            // in the batch and reach the store.
            if (!ok || !c.r.ok()) return false;
            int32_t ch = key.channel;
            keys.erase(ch); // a later key of the same channel replaces the earlier one
            keys.emplace(ch, std::move(key));
        }
        batch.push_back(CKeyFrameStore<T>::MakeKeyframe(frame, length, stretch, disabled, std::move(keys)));
    }
    return true;
}

bool ReadKeyframeBlock(Cursor& c, CSequenceBaseTrack* t) {
    // Keyframe blocks start on a multiple of 4: position 13 moves to 16, while 16 stays.
    c.pos = (c.pos + 3) & ~uint64_t{3};
    // Only parameter tracks store this word. Reading it for another type would take the keyframe
    // count in its place.
    if (t->IsParameter()) t->interpolation = c.S32("interpolation");
    switch (t->type) {
    case eSTT_Graphic:
        return ReadKeyframes<CGraphicTrackKey>(c, t, false);
    case eSTT_Audio:
        return ReadKeyframes<CAudioTrackKey>(c, t, false);
    case eSTT_Real:
    case eSTT_AudioEffect:
        return ReadKeyframes<CParameterTrackKey>(c, t, false);
    case eSTT_Colour:
        return ReadKeyframes<CParameterTrackKey>(c, t, true);
    case eSTT_Bool:
        return ReadKeyframes<CBoolTrackKey>(c, t, false);
    case eSTT_String:
        return ReadKeyframes<CStringTrackKey>(c, t, false);
    case eSTT_Sequence:
        return ReadKeyframes<CSequenceTrackKey>(c, t, false);
    case eSTT_SpriteFrames:
        return ReadKeyframes<CSpriteFramesTrackKey>(c, t, false);
    case eSTT_Instance:
        return ReadKeyframes<CInstanceTrackKey>(c, t, false);
    case eSTT_Text:
        return ReadKeyframes<CTextTrackKey>(c, t, false);
    case eSTT_Particle:
        return ReadKeyframes<CParticleTrackKey>(c, t, false);
    default:
        return true; // group and clip-mask tracks have no keys
    }
}

std::unique_ptr<CSequenceBaseTrack> ReadTrack(Cursor& c, int depth) {
    if (depth > kMaxTrackDepth) {
        c.r.Fail("tracks nested deeper than %d", kMaxTrackDepth);
        return nullptr;
    }
    std::string typeName;
    int32_t type = 0;
    // The length test is needed because compare(2, ...) throws on a text shorter than two
    // characters.
    if (c.Str("track type name", &typeName) && typeName.size() >= 2)
        for (const TypeName& t : kTrackTypes)
            if (typeName.compare(2, std::string::npos, t.name) == 0) type = t.type;
    if (!c.r.ok()) return nullptr;
    if (type == 0) {
        // Nothing tells how long an unknown track's record is: the rest cannot be read.
        c.r.Fail("unknown track type \"%s\"", typeName.c_str());
        return nullptr;
    }
    std::unique_ptr<CSequenceBaseTrack> t = SequenceTrack_Create(type);
    c.Str("track name", &t->name);
    t->subType = c.S32("track parameter");
    // A track that stores no parameter number gets it from its name; an unlisted name leaves it at
    // 0.
    if (t->subType == 0) t->subType = SequenceTrack_ParameterOfName(t->name.c_str());
    t->traits = c.S32("track traits");
    t->isDefault = c.S32("track default flag") != 0;
    int32_t tags = c.S32("track tag count");
    int32_t owned = c.S32("track resource count");
    int32_t subTracks = c.S32("sub-track count");
    // A sub-track takes at least the eight words read above, 32 bytes. Checking all three counts
    // here stops the loops below from running on a damaged one.
    if (!c.Count(tags, 4, "track tags") || !c.Count(owned, 4, "track resources") ||
        !c.Count(subTracks, 32, "sub-tracks"))
        return nullptr;
    for (int32_t i = 0; i < tags; ++i) {
        // Kind 0 is followed by a track id, kinds 1 and 2 by nothing, and other kinds are skipped
        // as a single word. The link has to be set before the keyframes are read, since
        // ReadKeyframes follows it to choose the store.
        uint32_t kind = c.U32("tag kind");
        if (kind == 0) {
            t->hasLink = true;
            t->linkId = c.S32("tag link");
        } else if (kind == 1) {
            t->invisible = true;
        } else if (kind == 2) {
            t->disabled = true;
        }
    }
    for (int32_t i = 0; i < owned; ++i) {
        std::string kind;
        bool named = c.Str("track resource", &kind);
        if (!c.r.ok()) return nullptr;
        // An entry with offset 0 has no body after it, so the next entry follows at once.
        if (!named) continue;
        if (kind != "KWAnimCurve") {
            c.r.Fail("unknown track resource \"%s\"", kind.c_str());
            return nullptr;
        }
        CAnimCurve* curve = AnimCurveManager::NewCurve();
        if (!curve) {
            c.r.Fail("no slot for a track's curve");
            return nullptr;
        }
        // The track takes the curve over before its body is read, so a failure below destroys it
        // together with the track.
        t->ownedCurves.push_back(curve);
        if (!ReadCurveBody(c, curve)) return nullptr;
    }
    std::vector<std::unique_ptr<CSequenceBaseTrack>> subs;
    for (int32_t i = 0; i < subTracks; ++i) {
        std::unique_ptr<CSequenceBaseTrack> sub = ReadTrack(c, depth + 1);
        if (!sub) return nullptr;
        // The plain pointer stays valid while the parent is passed around, as moving the
        // unique_ptr does not move the track itself.
        sub->parent = t.get();
        subs.insert(subs.begin(), std::move(sub)); // the list runs from the last record to the first
    }
    t->tracks = std::move(subs);
    // The track's own keyframes come after all its sub-tracks in the record, so this read cannot
    // be moved ahead of them.
    if (!ReadKeyframeBlock(c, t.get()) || !c.r.ok()) return nullptr;
    return t;
}

template <class T> bool ReadEventKeyframes(Cursor& c, CKeyFrameStore<T>& store, float sequenceLength) {
    int32_t count = c.S32("event keyframe count");
    // Event keyframes have the same five leading words as track keyframes, although the length
    // among them is skipped.
    if (!c.Count(count, 20, "event keyframes")) return false;
    std::vector<std::unique_ptr<Keyframe<T>>> batch; // as in ReadKeyframes
    struct Flush {
        CKeyFrameStore<T>& store;
        std::vector<std::unique_ptr<Keyframe<T>>>& batch;
        ~Flush() { store.LoadKeyframes(std::move(batch)); }
    } flush{store, batch};
    for (int32_t i = 0; i < count; ++i) {
        // Frames just short of the end are moved onto it below: with a length of 60, 59.9999
        // becomes 60. FindKeyframesBetween can then find them by its exact test against L.
        float frame = c.F32("event keyframe");
        c.pos += 4; // the length: event keyframes have none
        bool stretch = c.S32("event keyframe") != 0;
        bool disabled = c.S32("event keyframe") != 0;
        int32_t channels = c.S32("event channel count");
        if (!c.Count(channels, 8, "event channels")) return false;
        // A keyframe a hair before the end belongs to the end.
        if (sequenceLength - 0.0002f < frame && frame < sequenceLength) frame = sequenceLength;
        std::map<int32_t, T> keys;
        for (int32_t k = 0; k < channels; ++k) {
            T key;
            key.channel = c.S32("event channel");
            int32_t n = c.S32("event message count");
            if (!c.Count(n, 4, "event messages")) return false;
            if constexpr (std::is_same_v<T, CMessageEventKey>) {
                for (int32_t m = 0; m < n; ++m) {
                    std::string text;
                    c.Str("event message", &text);
                    // A message without text is still added, as an empty string, so the list keeps
                    // as many entries as the record names.
                    key.events.push_back(text);
                }
            } else {
                // A moment key holds a single function name, so a larger count is refused; a count
                // of 0 leaves the name empty.
                if (n > 1) {
                    c.r.Fail("a moment names %d functions", n);
                    return false;
                }
                if (n == 1) c.Str("moment function", &key.function);
            }
            if (!c.r.ok()) return false;
            int32_t ch = key.channel;
            // As with track keys, the last key read for a channel is the one that stays.
            keys.erase(ch);
            keys.emplace(ch, std::move(key));
        }
        batch.push_back(CKeyFrameStore<T>::MakeKeyframe(frame, 0, stretch, disabled, std::move(keys)));
    }
    return true;
}

} // namespace

bool Sequence_LoadFromData(CSequence* s, FormReader& r, uint64_t at) {
    if (!s) return false;
    // Reads the record strictly in stored order. On failure s may already hold some settings, but
    // its content is attached only at the very end, so the caller should discard it.
    Cursor c{r, at};
    if (c.Str("sequence name", &s->name)) s->hasName = true;
    s->loopMode = c.S32("sequence");
    s->playbackSpeed = c.F32("sequence");
    s->playbackSpeedType = c.S32("sequence");
    s->length = c.F32("sequence");
    // The origin is stored as whole numbers and converted; reading these words as floats would
    // give other values.
    s->xOrigin = static_cast<float>(c.S32("sequence"));
    s->yOrigin = static_cast<float>(c.S32("sequence"));
    s->volume = c.F32("sequence");
    // Checked here because the length just read decides which event keyframes are moved to the
    // end.
    if (!r.ok()) return false;
    auto content = std::make_shared<CSequenceContent>();
    if (!ReadEventKeyframes(c, content->messageEventKeyframes, s->length)) return false;
    int32_t tracks = c.S32("track count");
    if (!c.Count(tracks, 32, "tracks")) return false;
    for (int32_t i = 0; i < tracks; ++i) {
        std::unique_ptr<CSequenceBaseTrack> t = ReadTrack(c, 1);
        if (!t) return false;
        // Like sub-tracks, top-level tracks end up in the reverse of their record order.
        content->tracks.insert(content->tracks.begin(), std::move(t));
    }
    int32_t events = c.S32("event function count");
    if (!c.Count(events, 8, "event functions")) return false;
    for (int32_t i = 0; i < events; ++i) {
        int32_t event = c.S32("event function");
        std::string name;
        if (!c.Str("event function", &name)) {
            if (!r.ok()) return false;
            // An entry without a name is skipped and not counted, while a failed read rejects the
            // sequence.
            continue;
        }
        // Every named entry counts, also one with event -1 or a repeated event number, so the
        // count can be larger than the number of names kept.
        ++content->eventFunctionCount;
        if (event != -1) content->eventFunctionNames[event] = name;
    }
    if (!ReadEventKeyframes(c, content->momentKeyframes, s->length)) return false;
    s->content = std::move(content);
    return r.ok();
}

bool Sequence_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize) {
    // Existing sequences are dropped first, so they are gone even when the chunk turns out empty
    // or damaged.
    SequenceManager::Reset();
    // Too short for the leading word and the count, so it is accepted as holding no sequences.
    if (length < 8) return true;
    FormReader r(image, imageSize);
    uint64_t base = r.OffsetOf(payload);
    uint32_t count = r.U32(base + 4, "sequence count");
    // Dividing the room left, instead of multiplying the count, cannot overflow: a chunk of 20
    // bytes has room for (20 - 8) / 4 = 3 offsets.
    if (!r.ok() || static_cast<uint64_t>(count) > (length - 8) / 4) {
        fprintf(stderr, "SEQN: %u sequences do not fit a chunk of %u bytes\n", count, length);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        CSequence s;
        s.index = static_cast<int32_t>(i);
        s.fromDataFile = true;
        uint32_t at = r.U32(base + 8 + 4ull * i, "sequence offset");
        // Offset 0 skips the reading but not the SetSequence below, so an empty entry still takes
        // its index and later ones keep theirs.
        if (at != 0 && !Sequence_LoadFromData(&s, r, at)) {
            fprintf(stderr, "SEQN: sequence %u: %s\n", i, r.ok() ? "damaged record" : r.error());
            // One damaged record undoes the whole load, including the sequences already set.
            SequenceManager::Reset();
            return false;
        }
        SequenceManager::SetSequence(s);
    }
    return true;
}
