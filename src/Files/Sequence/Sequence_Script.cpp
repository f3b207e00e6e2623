/*
 * Gives scripts objects, called faces, that stand for the native parts of a sequence: its tracks,
 * keyframes and keys, the playing instances and their evaluation nodes. A face points at its part
 * and s_Faces leads from the part back to it, so two reads of a property yield the same object
 * while the face lives. An accessor finds the part through self, checks the index argument, then
 * reads or writes the native field. Array setters move parts between stores and faces, because a
 * part outside a sequence belongs to its face, or waits in a removed list until
 * SequenceScript_FreeRemoved. SequenceScript_Forget cuts a face loose from a part that goes away,
 * and its accessors then leave the result as it was.
 */
#include "Files/Sequence/Sequence_Script.h"
#include <algorithm>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Platform/MemoryManager.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_LayerElement.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence_Internal.h"
#include "Files/Sequence/Sequence_Object.h"
#include "Files/Sequence/Sequence_Play.h"
#include "Files/Support/DS_Registry.h"

namespace {

// Declared ahead because the table below maps a part's address to its face. One address has one
// entry at most, so a second face made for the same address takes the entry over.
class CSequencePartFace;
// Never destroyed: parts held by other files' statics may still go away during the process's exit.
std::unordered_map<const void*, CSequencePartFace*>& s_Faces =
    *new std::unordered_map<const void*, CSequencePartFace*>;
// Tracks taken out of a sequence while no face stood for them. They stay alive here so that raw
// pointers to them, such as the track pointer of an evaluation node, hold until
// SequenceScript_FreeRemoved.
std::vector<std::unique_ptr<CSequenceBaseTrack>>& s_RemovedTracks =
    *new std::vector<std::unique_ptr<CSequenceBaseTrack>>;
// The same waiting list for keyframes, kept by their base class because stores of different key
// classes put theirs here.
std::vector<std::unique_ptr<KeyframeBase>>& s_RemovedKeyframes =
    *new std::vector<std::unique_ptr<KeyframeBase>>;

// Carries a type as an empty value, so that a generic lambda can get it back with
// decltype(tag)::type. WithKeyClass uses it to turn a run-time type code into a compile-time key
// class.
template <class T> struct Tag { using type = T; };

// Calls f with the key class of a track or key type code; false for a code without keys.
template <class F> bool WithKeyClass(int32_t type, F&& f) {
    // Real, colour and audio-effect codes share one key class. The bare 15 and 16 are the codes
    // under which a sequence's message and moment keyframes are read and written below. Groups and
    // clip masks fall to the default, as they have no keys. A new key class needs a case here and
    // one in ClassOf.
    switch (type) {
    case eSTT_Graphic:
        f(Tag<CGraphicTrackKey>{});
        return true;
    case eSTT_Audio:
        f(Tag<CAudioTrackKey>{});
        return true;
    case eSTT_Real:
    case eSTT_Colour:
    case eSTT_AudioEffect:
        f(Tag<CParameterTrackKey>{});
        return true;
    case eSTT_Bool:
        f(Tag<CBoolTrackKey>{});
        return true;
    case eSTT_String:
        f(Tag<CStringTrackKey>{});
        return true;
    case eSTT_Sequence:
        f(Tag<CSequenceTrackKey>{});
        return true;
    case eSTT_SpriteFrames:
        f(Tag<CSpriteFramesTrackKey>{});
        return true;
    case eSTT_Instance:
        f(Tag<CInstanceTrackKey>{});
        return true;
    case 15:
        f(Tag<CMessageEventKey>{});
        return true;
    case 16:
        f(Tag<CMomentEventKey>{});
        return true;
    case eSTT_Text:
        f(Tag<CTextTrackKey>{});
        return true;
    case eSTT_Particle:
        f(Tag<CParticleTrackKey>{});
        return true;
    default:
        return false;
    }
}

// Keys of the same native class can move between keyframes; real, colour and audio-effect keys
// share theirs.
int32_t KeyClassOf(int32_t type) {
    // A colour keyframe can thus be put in a real track: both codes give eSTT_Real and compare
    // equal in SetKeyframes. The empty call in the next line only tests whether the code has a key
    // class at all; -1 means it has none.
    if (type == eSTT_Colour || type == eSTT_AudioEffect) return eSTT_Real;
    return WithKeyClass(type, [](auto) {}) ? type : -1;
}

// The script object for one native part. While target is set, s_Faces normally leads from that
// address to this face. The face owns its part only while one of the own members is filled;
// otherwise a sequence, a keyframe, a store or a playing instance owns it, and target is a plain
// pointer that SequenceScript_Forget must clear when the part dies.
class CSequencePartFace : public ZPObjectBase {
  public:
    // Does not enter the face in s_Faces; FaceFor does that and then binds the properties, so
    // faces should be made through FaceFor.
    CSequencePartFace(int32_t kind, void* part, int32_t typeCode)
        : ZPObjectBase(0, DEFAULT_MEMBER_KIND), target(part), type(typeCode) {
        // FaceOfSelf and FaceOfValue compare this kind before they cast an object to a face, so it
        // has to be set before a script can hold the object.
        m_kind = kind;
        EnterCollector();
        // s_Faces holds no reference: as a weak target, a dead face leaves it before anything is freed.
        GCNoteWeakTarget(this);
    }
    // The class behind this pointer follows from m_kind and, for keyframes and keys, also from
    // type. The casts in the accessors rely on both being right.
    void* target;                                 // null once the part is gone
    // For a node this is the code of its track when the face was made, or 0 without a track;
    // instances use 0.
    int32_t type;                                 // track type code; the key type of keyframes and keys
    // Lets an array setter find where a part now sits in order to take it out. FaceValue refreshes
    // it on each read that names a holder, and it is null for a part the face owns.
    void* holder = nullptr;                       // a key's keyframe, a keyframe's store, while linked
    std::unique_ptr<CSequenceBaseTrack> ownTrack; // parts no sequence holds belong to the face
    std::unique_ptr<KeyframeBase> ownKeyframe;
    // Untyped because the key class depends on type; DropOwned looks the class up again to delete
    // it.
    void* ownKey = nullptr;

    // Destroys whichever part the face owns and does nothing when it owns none.
    void DropOwned() {
        ownTrack.reset();
        ownKeyframe.reset();
        // A delete through the void pointer would run no destructor, so the key is cast to its
        // real class first. This is why type must not change while the face owns a key.
        if (ownKey)
            WithKeyClass(type, [&](auto tag) { delete static_cast<typename decltype(tag)::type*>(ownKey); });
        ownKey = nullptr;
    }
    // Takes the face out of the table but leaves target as it is; the callers set that afterwards.
    void Unregister() {
        if (!target) return;
        auto it = s_Faces.find(target);
        // The entry may by now belong to another face, since FaceFor replaces a face of a
        // different kind found at the same address. Only the face's own entry is erased.
        if (it != s_Faces.end() && it->second == this) s_Faces.erase(it);
    }
    // The collector calls this on the main thread for a dead face when its sweep begins, before anything
    // is freed, and again as the sweep reaches it. From then on no look-up hands the face out again (a
    // handler would run with a self the sweep frees under it), and its parts go while the main thread
    // holds them: their destructors reach the face table and the playing instances. The object itself
    // may then be deleted on the collector's thread.
    void ClearWeakRefs() override {
        // The order matters: Unregister needs target to find the entry, and target is cleared
        // before DropOwned so that the part's destructor finds no face to update. On the
        // collector's second call both steps find nothing left to do.
        Unregister();
        target = nullptr;
        DropOwned();
        GCForgetWeakTarget(this);
        ZPObjectBase::ClearWeakRefs();
    }
    // Frees a face at once, outside a sweep: it leaves the table, drops its part, releases its
    // script members directly and deletes itself.
    void Free() override {
        ClearWeakRefs();
        ReleaseMembers(nullptr);
        delete this;
    }
    // Used in the sweep: releases of the members go through the given list. The table entry and
    // the owned part are not handled here, because ClearWeakRefs has dealt with them when the
    // sweep began.
    void FreeMembersToList(DecrefList* list) override {
        ReleaseMembers(list);
        delete this;
    }
    // Points the face at a new place of its part.
    void Retarget(void* part) {
        // Must run while target still holds the old address, or the old entry would stay behind
        // and lead to this face. A null part leaves the face out of the table.
        Unregister();
        target = part;
        if (part) s_Faces[part] = this;
    }
};

// Does not look at the face's kind; FaceFor checks that before it hands the face out.
CSequencePartFace* FindFace(const void* part) {
    auto it = s_Faces.find(part);
    return it == s_Faces.end() ? nullptr : it->second;
}

// ---- Accessor helpers -------------------------------------------------------------------------------

int32_t TrackIndexArg(RValue* v) {
    // A null argument means that the property was accessed without an index, which WholeValueIndex
    // stands for. The index is read from the 64-bit field and cut to 32 bits.
    return v ? static_cast<int32_t>(v->v64) : WholeValueIndex;
}

// The guard of single-value properties, used by keyframes, keys, instances and nodes as well as
// tracks. An index on such a property raises an error, and the false result makes the accessor
// return without touching the part.
bool IsScalarTrack(int32_t index) {
    if (index == WholeValueIndex) return true;
    RaiseScriptErrorText("trying to index a property which is not an array");
    return false;
}

// The guard of lists that can only be replaced whole. A write to tracks[0], for instance, is
// refused with the property's name in the message.
bool Whole(int32_t index, const char* property) {
    if (index == WholeValueIndex) return true;
    RaiseScriptError("Can't currently set an individual element of the %s property", property);
    return false;
}

// A script object arrives as CInstance, so it is seen as its base first and cast to a face only
// after the kind matches. Null also covers a face whose part is gone, which is how accessors on
// such a face come to do nothing.
CSequencePartFace* FaceOfSelf(CInstance* self, int32_t kind) {
    ZPObjectBase* o = reinterpret_cast<ZPObjectBase*>(self);
    if (!o || o->m_kind != kind) return nullptr;
    auto* f = static_cast<CSequencePartFace*>(o);
    return f->target ? f : nullptr;
}

// Unlike FaceOfSelf, this returns a face even when its part is gone, so callers have to test
// target themselves.
CSequencePartFace* FaceOfValue(const RValue* v, int32_t kind) {
    if (!v || v->Kind() != KIND_STRUCT || !v->pObj || v->pObj->m_kind != kind) return nullptr;
    return static_cast<CSequencePartFace*>(v->pObj);
}

// The whole list as a new array (made last element first, so it is sized once), or one element.
template <class Make>
void ArrayOut(RValue* result, int32_t count, int32_t index, CInstance* self, Make make) {
    // Without an index the result becomes a new array, empty when count is 0. With three elements
    // the loop stores indices 2, 1, 0.
    if (index == WholeValueIndex) {
        result->kind = KIND_ARRAY;
        result->flags = 0;
        result->pArray = NewArrayRecord();
        for (int32_t i = count - 1; i >= 0; --i) {
            // Each element is built in a fresh local, stored in the array and then freed, so that
            // the local keeps no hold on a string or object it was given.
            RValue item{};
            make(&item, i);
            SetArrayElement(result, &item, self, i);
            FreeValue(&item);
        }
        return;
    }
    // Valid indices are 0 to count - 1. A single element is written straight into the result,
    // without an array around it.
    if (index < 0 || index >= count) {
        RaiseScriptError("trying to access index %d from an array with %d elements", index, count);
        return;
    }
    make(result, index);
}

// The elements of an array value when every one is a face of the kind; null (after the message
// when one is given) otherwise. `ignored` is set for a value that is no array at all.
bool FacesOf(const RValue* value, int32_t kind, const char* invalidArray, const char* badEntry,
             bool entryIndex, std::vector<CSequencePartFace*>* out) {
    // A value that is no array makes the setter do nothing, without a message. An empty array
    // passes and yields no faces, which is how a script clears a list. After a false result the
    // output may hold the faces before the bad entry and should be dropped.
    if (value->Kind() != KIND_ARRAY || !value->pArray) return false;
    const RValueArray* a = value->pArray;
    // A caller that passes no invalidArray text, as SetKeyframes does, has this case refused
    // silently.
    if (a->length > 0 && !a->pItems) {
        if (invalidArray) RaiseScriptErrorText(invalidArray);
        return false;
    }
    for (int32_t i = 0; i < a->length; ++i) {
        CSequencePartFace* f = FaceOfValue(&a->pItems[i], kind);
        // A face whose part is gone counts as a wrong entry, so callers can use the target of each
        // face they get.
        if (!f || !f->target) {
            // badEntry holds a place for the entry's index only when entryIndex is true; text
            // without one goes through the plain call.
            if (entryIndex)
                RaiseScriptError(badEntry, i);
            else
                RaiseScriptErrorText(badEntry);
            return false;
        }
        out->push_back(f);
    }
    return true;
}

void Number(RValue& result, double v) {
    InitReal(&result, v);
}

void Text(RValue& result, const std::string& text) {
    NewStringValue(&result, text.c_str());
}

// A value that is no string is converted into an allocated buffer, which is copied and has to be
// freed here. A null buffer gives an empty text.
std::string TextOf(const RValue* v) {
    if (v->Kind() == KIND_STRING) return ValueStringText(v);
    char* text = ValueToTextAlloc(v);
    std::string s = text ? text : "";
    MemFree(text);
    return s;
}

// Takes the row count from the array's type at compile time, so it works on the tables themselves
// and not on pointers to them.
template <size_t N> int TableCount(const ZPObjectBase::PropertyTableEntry (&)[N]) {
    return static_cast<int>(N);
}

// The signature of a property getter: argv[0] is the array index, or null for access to the whole
// property, and the value goes into result.
#define GETTER(name)                                                                                         \
    RValue& name(CInstance* self, CInstance*, RValue& result, int, [[maybe_unused]] RValue** argv)
// The signature of a property setter: argv[0] is the new value and argv[1] the index. Mixing this
// up with a getter's order reads the value as an index.
#define SETTER(name) RValue& name(CInstance* self, CInstance*, RValue& result, int, RValue** argv)

// ---- Making faces ----------------------------------------------------------------------------------

void SetUpFace(CSequencePartFace* f);

// Gives the face of a part and makes it on first use. This keeps one script object for a part, so
// members and comparisons in scripts work on the same object at each read.
CSequencePartFace* FaceFor(int32_t kind, void* part, int32_t type) {
    // The kind is compared too, because an address alone does not tell what sort of part is meant.
    // On a mismatch a new face takes over the table entry.
    if (CSequencePartFace* f = FindFace(part))
        if (f->m_kind == kind) return f;
    auto* f = new CSequencePartFace(kind, part, type);
    s_Faces[part] = f;
    SetUpFace(f);
    return f;
}

// The holder is refreshed at each read because a part may have moved between stores since the face
// was made. A face that owns its part keeps a null holder, as its part sits in no list.
void FaceValue(RValue* result, int32_t kind, void* part, int32_t type, void* holder = nullptr) {
    CSequencePartFace* f = FaceFor(kind, part, type);
    if (holder && !f->ownKeyframe && !f->ownKey) f->holder = holder;
    result->flags = 0;
    InitObjectValue(result, f);
}

// Scripts see a missing track as -1 rather than as an undefined value.
void TrackValue(RValue* result, CSequenceBaseTrack* track) {
    if (!track) {
        InitReal(result, -1);
        return;
    }
    FaceValue(result, OBJECT_KIND_SEQUENCE_TRACK, track, track->type);
}

// ---- Tracks -----------------------------------------------------------------------------------------

using TrackList = std::vector<std::unique_ptr<CSequenceBaseTrack>>;

// With erase false the slot stays in the list as a null pointer. That suits a list that is being
// replaced and is about to be thrown away; live lists are erased from, so they hold no null
// entries.
std::unique_ptr<CSequenceBaseTrack> TakeFrom(TrackList& list, CSequenceBaseTrack* t, bool erase) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() != t) continue;
        std::unique_ptr<CSequenceBaseTrack> taken = std::move(*it);
        if (erase) list.erase(it);
        return taken;
    }
    return nullptr;
}

// Takes a track from wherever it is held: its face, the list being replaced, its parent's list or
// a sequence's top level. Null when it is held nowhere (listed twice in one array).
std::unique_ptr<CSequenceBaseTrack> TakeTrack(CSequencePartFace* f, TrackList* replaced) {
    // The places are tried from the cheapest to the dearest. The caller becomes the owner and must
    // set the track's parent itself.
    auto* t = static_cast<CSequenceBaseTrack*>(f->target);
    // A track that a face owns is in no list, so nothing else needs a search. The face still
    // points at it and finds it through target.
    if (f->ownTrack) return std::move(f->ownTrack);
    if (replaced)
        if (auto taken = TakeFrom(*replaced, t, false)) return taken;
    // Tried after the replaced list, because tracks of that list still name their old parent while
    // the parent's own list has already been emptied.
    if (t->parent) return TakeFrom(t->parent->tracks, t, true);
    // A track at the top level has no parent and no link to its sequence, so the top level of each
    // existing sequence is searched.
    for (int32_t i = 0; i < SequenceManager::Capacity(); ++i)
        if (CSequence* s = SequenceManager::GetSequence(i))
            if (auto taken = TakeFrom(s->content->tracks, t, true)) return taken;
    return nullptr;
}

// A part taken out of its sequence: its face keeps it, or it waits for the next update.
void Removed(std::unique_ptr<CSequenceBaseTrack> t) {
    // A null pointer is accepted, as SetTrackList passes the slots whose tracks were taken over.
    if (!t) return;
    // Without this a later TakeTrack would search the old parent's list, where the track no longer
    // is.
    t->parent = nullptr;
    if (CSequencePartFace* f = FindFace(t.get()))
        f->ownTrack = std::move(t);
    else
        s_RemovedTracks.push_back(std::move(t));
}
// The keyframe form of the same hand-over. The holder is cleared because the keyframe no longer
// sits in a store that SetStoreKeyframes could search.
void Removed(std::unique_ptr<KeyframeBase> k) {
    if (!k) return;
    if (CSequencePartFace* f = FindFace(k.get())) {
        f->holder = nullptr;
        f->ownKeyframe = std::move(k);
    } else {
        s_RemovedKeyframes.push_back(std::move(k));
    }
}

// Replaces a list of tracks by the tracks of a script array, moving each from wherever it is now.
// The whole array is checked before anything moves, so a refused array leaves the list as it was.
// A null parent means the top level of a sequence.
void SetTrackList(TrackList& list, CSequenceBaseTrack* parent, const RValue* value, int32_t index) {
    if (!Whole(index, "tracks")) return;
    // Counted before the array is checked, so a refused value raises the counter too.
    ++g_SequenceEditCount;
    std::vector<CSequencePartFace*> faces;
    if (!FacesOf(value, OBJECT_KIND_SEQUENCE_TRACK, "Invalid array passed to tracks property",
                 "Entry %d in array passed to tracks property is not a track", true, &faces))
        return;
    // A track cannot hold itself or a track above it.
    for (size_t i = 0; i < faces.size(); ++i)
        for (CSequenceBaseTrack* p = parent; p; p = p->parent)
            if (p == faces[i]->target) {
                // Example: group A holds B and a script sets B's tracks to [A]. The walk goes from
                // B up to A, meets entry 0 and refuses it. Without this check A and B would own
                // each other and both be cut off from the sequence.
                RaiseScriptError("Entry %d in array passed to tracks property is not a track",
                                 static_cast<int>(i));
                return;
            }
    // The old tracks are set aside rather than freed, as the new array often names some of them
    // again.
    TrackList old = std::move(list);
    list.clear();
    TrackList next;
    for (CSequencePartFace* f : faces) {
        std::unique_ptr<CSequenceBaseTrack> t = TakeTrack(f, &old);
        // A track listed twice is found nowhere the second time and is skipped, so it keeps the
        // place of its first entry.
        if (!t) continue;
        t->parent = parent;
        next.push_back(std::move(t));
    }
    // Example: a list [A, B] set to [B, C] becomes B and C. The old list is left with A and an
    // empty slot, and A goes to its face or to the waiting list.
    list = std::move(next);
    for (auto& t : old)
        Removed(std::move(t));
}

void TrackListOut(RValue* result, const TrackList& list, int32_t index, CInstance* self) {
    ArrayOut(result, static_cast<int32_t>(list.size()), index, self,
             [&](RValue* item, int32_t i) { TrackValue(item, list[static_cast<size_t>(i)].get()); });
}

// Null when self is no track or the track is gone; the accessors test this before anything else.
CSequenceBaseTrack* Track(CInstance* self) {
    CSequencePartFace* f = FaceOfSelf(self, OBJECT_KIND_SEQUENCE_TRACK);
    return f ? static_cast<CSequenceBaseTrack*>(f->target) : nullptr;
}

// The track whose store a track's keyframes are (links followed), and that store.
CSequenceBaseTrack* StoreTrack(CSequenceBaseTrack* t, IKeyframeStore** store) {
    *store = const_cast<IKeyframeStore*>(SequenceTrack_GetEffectiveKeyframeStore(t));
    // Follows the links until a track is reached whose own store is the effective one. The step
    // limit ends the walk if links form a ring.
    CSequenceBaseTrack* cur = t;
    for (int i = 0; i <= kMaxSequenceNesting && cur && cur->store.get() != *store; ++i)
        cur = SequenceTrack_GetLinkedTrack(cur);
    // The owner matters for its type, which tells the key class of the store. When the walk finds
    // no owner, the track itself stands in.
    return cur && cur->store.get() == *store ? cur : t;
}

// Passes the store as holder, so that a keyframe read here can later be moved into another store.
// The type given to each face is that of the track that owns the store.
void KeyframesOut(RValue* result, IKeyframeStore* store, int32_t type, int32_t index, CInstance* self) {
    ArrayOut(result, store->GetKeyframeCount(), index, self, [&](RValue* item, int32_t i) {
        FaceValue(item, OBJECT_KIND_SEQUENCE_KEYFRAME, const_cast<KeyframeBase*>(&store->At(i)), type, store);
    });
}

// Replaces a store's keyframes by those of the faces, in array order. Keyframes come from their
// face, from this store or from another one. The caller must have checked that each face has the
// same key class as T, since the casts here test nothing.
template <class T>
void SetStoreKeyframes(CKeyFrameStore<T>* store, const std::vector<CSequencePartFace*>& faces) {
    // The old keyframes are set aside so that those named again can be picked out and the rest
    // handed to Removed at the end.
    auto old = std::move(store->keyframes);
    store->keyframes.clear();
    // Where each keyframe the store held lies among them: a track given its own keyframes back (read,
    // edited and written, 100,000 of them) finds each at once rather than by a walk of them all.
    std::unordered_map<const Keyframe<T>*, size_t> held;
    held.reserve(old.size());
    for (size_t i = 0; i < old.size(); ++i)
        held.emplace(old[i].get(), i);
    std::vector<std::unique_ptr<Keyframe<T>>> next;
    for (CSequencePartFace* f : faces) {
        // The face stores an untyped pointer; the cast holds because SetKeyframes compared the key
        // classes first.
        auto* k = static_cast<Keyframe<T>*>(f->target);
        std::unique_ptr<Keyframe<T>> taken;
        if (f->ownKeyframe) {
            // The face gives up its keyframe. It is held there by base class, so it is released
            // and taken over under its full type.
            taken.reset(static_cast<Keyframe<T>*>(f->ownKeyframe.release()));
        } else {
            // For a keyframe listed twice the slot is already empty the second time. Its holder is
            // this store by then, so the search below is passed over and the entry is dropped.
            if (auto it = held.find(k); it != held.end()) taken = std::move(old[it->second]);
            if (!taken && f->holder && f->holder != store) {
                // The keyframe sits in another store, which is walked from the start. It is erased
                // there so that it has one owner.
                auto* h = static_cast<CKeyFrameStore<T>*>(f->holder);
                for (auto it = h->keyframes.begin(); it != h->keyframes.end(); ++it)
                    if (it->get() == k) {
                        taken = std::move(*it);
                        h->keyframes.erase(it);
                        // The other store's list changed as well, so its version goes up like that
                        // of the target store.
                        ++h->version;
                        break;
                    }
            }
        }
        if (!taken) continue;
        // Records the new place, so that the next array that names this keyframe knows which store
        // to take it from.
        f->holder = store;
        next.push_back(std::move(taken));
    }
    store->keyframes = std::move(next);
    ++store->version;
    // Slots that were taken are null, and Removed ignores them. The others pass to their faces or
    // to the waiting list.
    for (auto& o : old)
        Removed(std::unique_ptr<KeyframeBase>(o.release()));
}

// The keyframe-array setter of tracks, sequences and stores; keyframes of another key class
// than the store's are refused with the message of a wrong element.
void SetKeyframes(IKeyframeStore* store, int32_t storeType, const RValue* value) {
    // Checks the whole array before SetStoreKeyframes moves anything, so one wrong entry leaves
    // the store and the other keyframes untouched.
    std::vector<CSequencePartFace*> faces;
    const char* bad = "Invalid value found in keyframe array passed to keyframes property";
    if (!FacesOf(value, OBJECT_KIND_SEQUENCE_KEYFRAME, nullptr, bad, false, &faces)) return;
    for (CSequencePartFace* f : faces)
        if (KeyClassOf(f->type) != KeyClassOf(storeType)) {
            // The comparison is by key class and not by type code: a real keyframe may go into a
            // colour track, while an audio keyframe may not.
            RaiseScriptErrorText(bad);
            return;
        }
    // The lambda is built for each key class, and the one for storeType runs. The cast is right
    // only if storeType really is the type of the store's owner, which StoreTrack finds for linked
    // tracks.
    WithKeyClass(storeType, [&](auto tag) {
        using T = typename decltype(tag)::type;
        SetStoreKeyframes(static_cast<CKeyFrameStore<T>*>(store), faces);
    });
    ++g_SequenceKeyEdits;
}

GETTER(TrackGetType) {
    if (CSequenceBaseTrack* t = Track(self))
        if (IsScalarTrack(TrackIndexArg(argv[0]))) Number(result, t->type);
    return result;
}
GETTER(TrackGetName) {
    if (CSequenceBaseTrack* t = Track(self))
        if (IsScalarTrack(TrackIndexArg(argv[0]))) Text(result, t->name);
    return result;
}
// The name is more than a label: it also decides which parameter the track drives.
SETTER(TrackSetName) {
    if (CSequenceBaseTrack* t = Track(self))
        if (IsScalarTrack(TrackIndexArg(argv[1]))) {
            t->name = TextOf(argv[0]);
            // The sub type is worked out again from the new name, which is why the subType
            // property has no setter of its own.
            t->subType = SequenceTrack_ParameterOfName(t->name.c_str());
        }
    return result;
}
GETTER(TrackGetSubType) {
    if (CSequenceBaseTrack* t = Track(self))
        if (IsScalarTrack(TrackIndexArg(argv[0]))) Number(result, t->subType);
    return result;
}
GETTER(TrackGetTraits) {
    if (CSequenceBaseTrack* t = Track(self))
        if (IsScalarTrack(TrackIndexArg(argv[0]))) {
            // Traits go out as a 32-bit integer instead of a real. The 64-bit field is cleared
            // first so that no bits of an earlier value remain beside the 32-bit one.
            result.kind = KIND_INT32;
            result.flags = 0;
            result.v64 = 0;
            result.v32 = t->traits;
        }
    return result;
}
SETTER(TrackSetTraits) {
    if (CSequenceBaseTrack* t = Track(self))
        if (IsScalarTrack(TrackIndexArg(argv[1]))) t->traits = ValueToInt32(argv[0]);
    return result;
}
GETTER(TrackGetTracks) {
    if (CSequenceBaseTrack* t = Track(self)) TrackListOut(&result, t->tracks, TrackIndexArg(argv[0]), self);
    return result;
}
SETTER(TrackSetTracks) {
    if (CSequenceBaseTrack* t = Track(self)) SetTrackList(t->tracks, t, argv[0], TrackIndexArg(argv[1]));
    return result;
}
// The track stores the negative flags, invisible and disabled, while scripts see the positive
// ones. A track with invisible set reads visible as 0.
template <bool CSequenceBaseTrack::*Hidden> GETTER(TrackGetShown) {
    if (CSequenceBaseTrack* t = Track(self))
        if (IsScalarTrack(TrackIndexArg(argv[0]))) Number(result, t->*Hidden ? 0 : 1);
    return result;
}
// Turns the script's flag round before it is stored: setting enabled to false sets disabled.
template <bool CSequenceBaseTrack::*Hidden> SETTER(TrackSetShown) {
    if (CSequenceBaseTrack* t = Track(self))
        if (IsScalarTrack(TrackIndexArg(argv[1]))) t->*Hidden = !ValueToBool(argv[0]);
    return result;
}
// Says 1 or 0 by looking the linked track up, so a link that leads to no track reads as unlinked.
GETTER(TrackGetLinked) {
    if (CSequenceBaseTrack* t = Track(self))
        if (IsScalarTrack(TrackIndexArg(argv[0]))) Number(result, SequenceTrack_GetLinkedTrack(t) ? 1 : 0);
    return result;
}
GETTER(TrackGetLinkedTrack) {
    if (CSequenceBaseTrack* t = Track(self))
        if (IsScalarTrack(TrackIndexArg(argv[0]))) TrackValue(&result, SequenceTrack_GetLinkedTrack(t));
    return result;
}
// A linked track shows the keyframes of the track it links to. The faces are made with that
// owner's type, so they get the right key class. A track without a store reads as -1.
GETTER(TrackGetKeyframes) {
    CSequenceBaseTrack* t = Track(self);
    if (!t) return result;
    IKeyframeStore* store = nullptr;
    CSequenceBaseTrack* owner = StoreTrack(t, &store);
    if (!store) {
        Number(result, -1);
        return result;
    }
    KeyframesOut(&result, store, owner->type, TrackIndexArg(argv[0]), self);
    return result;
}
// Writing through a linked track replaces the keyframes of the track that owns the store, so other
// tracks that share the store change too.
SETTER(TrackSetKeyframes) {
    CSequenceBaseTrack* t = Track(self);
    if (!t || !Whole(TrackIndexArg(argv[1]), "keyframes")) return result;
    IKeyframeStore* store = nullptr;
    CSequenceBaseTrack* owner = StoreTrack(t, &store);
    if (!store) {
        RaiseScriptErrorText("Track data is corrupted");
        return result;
    }
    ++g_SequenceEditCount;
    // The owner's type is passed and not that of the track written to, because it describes the
    // keys the store holds.
    SetKeyframes(store, owner->type, argv[0]);
    return result;
}
GETTER(TrackGetInterpolation) {
    if (CSequenceBaseTrack* t = Track(self))
        if (IsScalarTrack(TrackIndexArg(argv[0]))) Number(result, t->interpolation);
    return result;
}
// Accepts 0 and 1. Another number is reported on the console and leaves the track as it was,
// without a script error.
SETTER(TrackSetInterpolation) {
    CSequenceBaseTrack* t = Track(self);
    if (!t || !IsScalarTrack(TrackIndexArg(argv[1]))) return result;
    int32_t v = ValueToInt32(argv[0]);
    if (v < 0 || v > 1) {
        DebugConsole->Output("Trying to set interpolation property of track to out-of-bounds value %f\n",
                             ValueToReal(argv[0]));
        return result;
    }
    // Counted only when the value really changes, so setting the same mode again is no key edit.
    if (t->interpolation != v) ++g_SequenceKeyEdits;
    t->interpolation = v;
    return result;
}
// Finds the first direct child of the given type and gives -1 when there is none. The clip mask's
// mask and subject are read this way: they are ordinary entries of its tracks list.
template <int32_t Type> GETTER(TrackGetPart) {
    if (CSequenceBaseTrack* t = Track(self)) {
        if (!IsScalarTrack(TrackIndexArg(argv[0]))) return result;
        for (auto& sub : t->tracks)
            if (sub->type == Type) {
                TrackValue(&result, sub.get());
                return result;
            }
        Number(result, -1);
    }
    return result;
}
// Puts a track in the place of the first child of the given type. The old child is handed to
// Removed, and the new one is taken from wherever it was.
template <int32_t Type> SETTER(TrackSetPart) {
    CSequenceBaseTrack* t = Track(self);
    if (!t || !IsScalarTrack(TrackIndexArg(argv[1]))) return result;
    CSequencePartFace* f = FaceOfValue(argv[0], OBJECT_KIND_SEQUENCE_TRACK);
    auto* given = f ? static_cast<CSequenceBaseTrack*>(f->target) : nullptr;
    bool above = false;
    // The walk starts at the clip mask itself, so both that track and the ones above it are
    // refused, which keeps the tree free of rings.
    for (CSequenceBaseTrack* p = t; p && given; p = p->parent)
        above = above || p == given;
    if (!given || given->type != Type || above) {
        RaiseScriptErrorText(Type == eSTT_ClipMaskMask
                                 ? "Attempting to set mask track to an invalid value"
                                 : "Attempting to set subject track to an invalid value");
        return result;
    }
    // A lambda, because the position is needed twice: taking the new track out of its old place
    // can shift it.
    auto first = [&]() {
        for (size_t i = 0; i < t->tracks.size(); ++i)
            if (t->tracks[i]->type == Type) return static_cast<ptrdiff_t>(i);
        return ptrdiff_t{-1};
    };
    ptrdiff_t at = first();
    // Giving the part that is already there is no change. Going on would take the track out of
    // this very list first.
    if (at >= 0 && t->tracks[static_cast<size_t>(at)].get() == given) return result;
    std::unique_ptr<CSequenceBaseTrack> taken = TakeTrack(f, nullptr);
    if (!taken) return result;
    taken->parent = t;
    // Looked up again because the given track may have been a later child of this same list, or
    // have stood before the old part, so the first position no longer counts.
    at = first();
    if (at >= 0) {
        std::unique_ptr<CSequenceBaseTrack> old = std::move(t->tracks[static_cast<size_t>(at)]);
        // The new part takes the old one's position, so the order of the other children stays.
        t->tracks[static_cast<size_t>(at)] = std::move(taken);
        Removed(std::move(old));
    } else {
        // Without an earlier part of this type the new one goes to the front of the list.
        t->tracks.insert(t->tracks.begin(), std::move(taken));
    }
    return result;
}

// The rows that all track classes share. A null in the third column gives the property no setter.
// The last row is left open at the end so that further rows can follow after a comma.
#define TRACK_COMMON                                                                                         \
    {"type", TrackGetType, nullptr}, {"name", TrackGetName, TrackSetName},                                   \
        {"subType", TrackGetSubType, nullptr}, {"traits", TrackGetTraits, TrackSetTraits},                   \
        {"tracks", TrackGetTracks, TrackSetTracks},                                                          \
        {"visible", TrackGetShown<&CSequenceBaseTrack::invisible>,                                           \
         TrackSetShown<&CSequenceBaseTrack::invisible>},                                                     \
        {"enabled", TrackGetShown<&CSequenceBaseTrack::disabled>,                                            \
         TrackSetShown<&CSequenceBaseTrack::disabled>},                                                      \
        {"linked", TrackGetLinked, nullptr}, {"linkedTrack", TrackGetLinkedTrack, nullptr}, {                \
        "keyframes", TrackGetKeyframes, TrackSetKeyframes                                                    \
    }

const ZPObjectBase::PropertyTableEntry kTrackProperties[] = {TRACK_COMMON};
// Used for real, colour and audio-effect tracks, whose keys hold values between which there is
// something to interpolate.
const ZPObjectBase::PropertyTableEntry kParameterTrackProperties[] = {
    TRACK_COMMON, {"interpolation", TrackGetInterpolation, TrackSetInterpolation}};
const ZPObjectBase::PropertyTableEntry kClipMaskTrackProperties[] = {
    TRACK_COMMON,
    {"mask", TrackGetPart<eSTT_ClipMaskMask>, TrackSetPart<eSTT_ClipMaskMask>},
    {"subject", TrackGetPart<eSTT_ClipMaskSubject>, TrackSetPart<eSTT_ClipMaskSubject>}};

// ---- Keyframes --------------------------------------------------------------------------------------

KeyframeBase* KeyframeOf(CInstance* self, CSequencePartFace** face = nullptr) {
    CSequencePartFace* f = FaceOfSelf(self, OBJECT_KIND_SEQUENCE_KEYFRAME);
    // Channel accessors need the face as well as the keyframe, because the type code that tells
    // the key class is kept on the face.
    if (face) *face = f;
    return f ? static_cast<KeyframeBase*>(f->target) : nullptr;
}

// One getter serves each float field; the field is chosen at compile time by the member pointer in
// the table row.
template <float KeyframeBase::*Field> GETTER(KeyframeGetFloat) {
    if (KeyframeBase* k = KeyframeOf(self))
        if (IsScalarTrack(TrackIndexArg(argv[0]))) Number(result, k->*Field);
    return result;
}
// Stores the number as a float without a range check, and counts as a key edit so that the change
// can be noticed.
template <float KeyframeBase::*Field> SETTER(KeyframeSetFloat) {
    if (KeyframeBase* k = KeyframeOf(self))
        if (IsScalarTrack(TrackIndexArg(argv[1]))) {
            k->*Field = static_cast<float>(ValueToReal(argv[0]));
            ++g_SequenceKeyEdits;
        }
    return result;
}
template <bool KeyframeBase::*Field> GETTER(KeyframeGetFlag) {
    if (KeyframeBase* k = KeyframeOf(self))
        if (IsScalarTrack(TrackIndexArg(argv[0]))) Number(result, k->*Field ? 1 : 0);
    return result;
}
template <bool KeyframeBase::*Field> SETTER(KeyframeSetFlag) {
    if (KeyframeBase* k = KeyframeOf(self))
        if (IsScalarTrack(TrackIndexArg(argv[1]))) {
            k->*Field = ValueToBool(argv[0]);
            ++g_SequenceKeyEdits;
        }
    return result;
}

GETTER(KeyframeGetChannels) {
    CSequencePartFace* f = nullptr;
    KeyframeBase* k = KeyframeOf(self, &f);
    if (!k) return result;
    // The keyframe's base class does not know its key class, so the map of channels can be reached
    // only after the type code has been turned back into a class.
    WithKeyClass(f->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        auto* kf = static_cast<Keyframe<T>*>(k);
        std::vector<T*> keys; // the map keeps them by channel already
        // The map's nodes stay in place when other entries come or go, so the address of a key
        // inside the map can serve as the target of its face.
        for (auto& [channel, key] : kf->channels)
            keys.push_back(&key);
        ArrayOut(&result, static_cast<int32_t>(keys.size()), TrackIndexArg(argv[0]), self,
                 [&](RValue* item, int32_t i) {
                     // The keyframe goes along as holder, which lets SetChannels take the key out
                     // of this map later.
                     FaceValue(item, OBJECT_KIND_SEQUENCE_KEY, keys[static_cast<size_t>(i)], f->type, kf);
                 });
    });
    return result;
}

// Rebuilds a keyframe's channel map from the keys of the faces. Keys live by value in the map, so
// moving one changes its address: each face leaves the table first, the key's content moves into
// the new map, and the face is pointed at the new place after the swap. Keys left out pass to the
// faces that stand for them. The caller has checked that the key classes match.
template <class T> void SetChannels(Keyframe<T>* kf, const std::vector<CSequencePartFace*>& faces) {
    std::map<int32_t, T> next;
    // Remembers which face ends up at which channel, since the final addresses are read only after
    // the maps are swapped.
    std::map<int32_t, CSequencePartFace*> placed;
    std::vector<const T*> movedOut; // entries of this keyframe's map now elsewhere
    for (CSequencePartFace* f : faces) {
        auto* src = static_cast<T*>(f->target);
        // A face that was placed already has a null target, so a key listed twice is used once.
        if (!src) continue;
        std::optional<T> value;
        // The key is about to leave its address, and the table must not lead from there to this
        // face any longer.
        f->Unregister();
        if (f->ownKey) {
            // The content moves out of the separately allocated key, which is then freed; from
            // here on the map owns the key.
            value.emplace(std::move(*src));
            delete src;
            f->ownKey = nullptr;
        } else if (auto* h = static_cast<Keyframe<T>*>(f->holder)) {
            // Confirms that the holder still has this key, by address and not by channel number,
            // because a script may have changed the key's channel since it was stored.
            auto it = std::find_if(h->channels.begin(), h->channels.end(),
                                   [&](const auto& e) { return &e.second == src; });
            if (it == h->channels.end() ||
                std::find(movedOut.begin(), movedOut.end(), src) != movedOut.end()) {
                // The key is no longer where the face says, so the face is left without a part
                // instead of pointing at a stale address.
                f->target = nullptr;
                continue;
            }
            // In this same keyframe the emptied entry stays in the map and is noted in movedOut,
            // so that the loop over left-out keys passes it by. In another keyframe it is erased,
            // or that one would keep an empty key.
            value.emplace(std::move(it->second));
            if (h == kf)
                movedOut.push_back(src);
            else
                h->channels.erase(it);
        } else {
            f->target = nullptr;
            continue;
        }
        // The key's own channel decides its place, not the channel it was stored under. A key kept
        // under 0 whose channel was set to 2 lands at 2.
        const int32_t channel = value->channel;
        auto prior = placed.find(channel);
        // Of two keys for one channel the later one stays. With channels 0, 1, 0 the third key
        // replaces the first, whose face is left without a part.
        if (prior != placed.end()) prior->second->target = nullptr; // a later key takes its channel
        // Needed because emplace leaves an existing entry as it is.
        next.erase(channel);
        next.emplace(channel, std::move(*value));
        placed[channel] = f;
        // Null until the new address is known, which also marks the face as done for the check at
        // the top of the loop.
        f->target = nullptr;
    }
    // Keys left out stay with the scripts that hold them.
    for (auto& [channel, key] : kf->channels) {
        if (std::find(movedOut.begin(), movedOut.end(), &key) != movedOut.end()) continue;
        CSequencePartFace* f = FindFace(&key);
        // A key that no script holds needs no rescue; it is destroyed with the old map.
        if (!f) continue;
        // The key gets an allocation of its own that its face owns, so the script can still read
        // it and put it into another keyframe. Retarget replaces the table entry of the old
        // address.
        T* own = new T(std::move(key));
        f->Retarget(own);
        f->ownKey = own;
        f->holder = nullptr;
    }
    // After the swap the old map is in the local and is destroyed on return. That is why left-out
    // keys had to be moved away before this point.
    kf->channels.swap(next);
    for (auto& [channel, f] : placed) {
        // Each channel in placed has an entry in the new map, so at() finds it. The face enters
        // the table again under the key's new address.
        f->Retarget(&kf->channels.at(channel));
        f->holder = kf;
    }
}

// Checks the array and the key class of each entry before SetChannels starts, as that function
// moves keys one by one and could not undo a half-done change.
SETTER(KeyframeSetChannels) {
    CSequencePartFace* f = nullptr;
    KeyframeBase* k = KeyframeOf(self, &f);
    if (!k || !Whole(TrackIndexArg(argv[1]), "channels")) return result;
    ++g_SequenceEditCount;
    std::vector<CSequencePartFace*> faces;
    const char* bad = "Entry %d in array passed to channels property is not an keyframe channel";
    if (!FacesOf(argv[0], OBJECT_KIND_SEQUENCE_KEY, "Invalid array passed to channels property", bad, true,
                 &faces))
        return result;
    for (size_t i = 0; i < faces.size(); ++i)
        if (KeyClassOf(faces[i]->type) != KeyClassOf(f->type)) {
            // Example: a text key given to an audio keyframe is refused here with its index,
            // before the cast in SetChannels would treat it as an audio key.
            RaiseScriptError(bad, static_cast<int>(i));
            return result;
        }
    WithKeyClass(f->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        SetChannels(static_cast<Keyframe<T>*>(k), faces);
    });
    ++g_SequenceKeyEdits;
    return result;
}

const ZPObjectBase::PropertyTableEntry kKeyframeProperties[] = {
    {"frame", KeyframeGetFloat<&KeyframeBase::frame>, KeyframeSetFloat<&KeyframeBase::frame>},
    {"length", KeyframeGetFloat<&KeyframeBase::length>, KeyframeSetFloat<&KeyframeBase::length>},
    {"stretch", KeyframeGetFlag<&KeyframeBase::stretch>, KeyframeSetFlag<&KeyframeBase::stretch>},
    {"disabled", KeyframeGetFlag<&KeyframeBase::disabled>, KeyframeSetFlag<&KeyframeBase::disabled>},
    {"channels", KeyframeGetChannels, KeyframeSetChannels},
};

// ---- Keys -------------------------------------------------------------------------------------------

template <class T> T* Key(CInstance* self) {
    // The caller chooses T, and nothing here checks it against the face's type. It holds because
    // SetUpFace binds each key face to the table of its own class.
    CSequencePartFace* f = FaceOfSelf(self, OBJECT_KIND_SEQUENCE_KEY);
    return f ? static_cast<T*>(f->target) : nullptr;
}

// One getter for plain key fields: text fields go out as strings, all others as reals, whatever
// their native type is.
template <class T, class F, F T::*Field> GETTER(KeyGet) {
    if (T* k = Key<T>(self))
        if (IsScalarTrack(TrackIndexArg(argv[0]))) {
            if constexpr (std::is_same_v<F, std::string>)
                Text(result, k->*Field);
            else
                Number(result, static_cast<double>(k->*Field));
        }
    return result;
}
// The field's type picks the conversion: text, bool, float, and 32-bit integer for the rest. A new
// field type that needs another conversion has to be added here, or it falls into the integer
// branch.
template <class T, class F, F T::*Field> SETTER(KeySet) {
    T* k = Key<T>(self);
    if (!k || !IsScalarTrack(TrackIndexArg(argv[1]))) return result;
    if constexpr (std::is_same_v<F, std::string>)
        k->*Field = TextOf(argv[0]);
    else if constexpr (std::is_same_v<F, bool>)
        k->*Field = ValueToBool(argv[0]);
    else if constexpr (std::is_same_v<F, float>)
        k->*Field = static_cast<float>(ValueToReal(argv[0]));
    else
        k->*Field = ValueToInt32(argv[0]);
    // Counted for each accepted write, even when the new value equals the old one.
    ++g_SequenceKeyEdits;
    return result;
}
// Makes a table row whose getter and setter both follow from the key class, the field's type and
// the field.
#define KEY_ROW(name, T, F, field)                                                                           \
    { name, KeyGet<T, F, &T::field>, KeySet<T, F, &T::field> }

// A key keeps its own curve alive through the global container, so that hold has to be given back
// before the pointer is cleared. Without an embedded curve only the flags are reset.
void DropCurve(CParameterTrackKey* k) {
    if (k->embeddedCurve) RemoveFromGlobalContainer(k->embeddedCurve);
    k->embeddedCurve = nullptr;
    k->embedded = false;
}

// A plain value replaces a curve: the curve index goes to -1 and an embedded curve is released, so
// that nothing but the value is left on the key.
SETTER(KeySetValue) {
    auto* k = Key<CParameterTrackKey>(self);
    if (!k || !IsScalarTrack(TrackIndexArg(argv[1]))) return result;
    k->value = static_cast<float>(ValueToReal(argv[0]));
    k->curve = -1;
    DropCurve(k);
    ++g_SequenceKeyEdits;
    return result;
}
// The key's own curve comes first, then the one its index names. When neither exists the result is
// -1.
GETTER(KeyGetCurve) {
    auto* k = Key<CParameterTrackKey>(self);
    if (!k || !IsScalarTrack(TrackIndexArg(argv[0]))) return result;
    if (k->embedded && k->embeddedCurve)
        AnimCurve_MakeValue(&result, k->embeddedCurve);
    else if (CAnimCurve* c = AnimCurveManager::GetCurve(k->curve))
        AnimCurve_MakeValue(&result, c);
    else
        Number(result, -1);
    return result;
}
// Takes a curve object or the index of a managed curve. A key has either an embedded curve or an
// index, so each path clears the other form.
SETTER(KeySetCurve) {
    auto* k = Key<CParameterTrackKey>(self);
    if (!k || !IsScalarTrack(TrackIndexArg(argv[1]))) return result;
    const RValue* v = argv[0];
    if (v->Kind() == KIND_STRUCT && v->pObj && v->pObj->m_kind == OBJECT_KIND_ANIMCURVE) {
        auto* c = static_cast<CAnimCurve*>(v->pObj);
        // A curve the manager does not know, such as one made by a script, could be collected
        // while the key still points at it. The key therefore holds the object itself instead of
        // an index.
        if (c->index < 0 || !AnimCurveManager::Exists(c)) {
            // Setting the same curve again must not release and add it once more, as the release
            // could end its last hold.
            if (k->embeddedCurve != c) {
                DropCurve(k);
                AddToGlobalContainer(c); // the key holds it from now on
                k->embeddedCurve = c;
            }
            k->embedded = true;
            k->curve = -1;
        } else {
            // The manager knows this curve, so its index is enough and the key needs no hold on
            // the object.
            DropCurve(k);
            k->curve = c->index;
        }
        ++g_SequenceKeyEdits;
        return result;
    }
    // A value that is no curve object is taken as an index. It is checked before DropCurve, so an
    // invalid index leaves the old curve in place.
    int32_t index = ValueToInt32(v);
    if (!AnimCurveManager::GetCurve(index)) {
        RaiseScriptErrorText("Invalid curve passed to curve property of keyframe channel");
        return result;
    }
    DropCurve(k);
    k->curve = index;
    ++g_SequenceKeyEdits;
    return result;
}

// Colour words of keys: red in the low byte; scripts see alpha, red, green, blue fractions.
void ColourOut(RValue& result, uint32_t word, float alpha, int32_t index, CInstance* self) {
    // Alpha comes separately because keys keep it in the word's top byte while text effects keep
    // it as a float. Example: the word 0x004080FF gives red 1.0, green about 0.502 and blue about
    // 0.251.
    const double parts[4] = {alpha, (word & 0xFF) / 255.0, ((word >> 8) & 0xFF) / 255.0,
                             ((word >> 16) & 0xFF) / 255.0};
    // The cast to unsigned turns a negative index into a large number, so one comparison covers
    // both ends.
    if (index != WholeValueIndex && static_cast<uint32_t>(index) > 3) {
        RaiseScriptError("trying to access index %d from an array with 4 elements", index);
        return;
    }
    ArrayOut(&result, 4, index, self, [&](RValue* item, int32_t i) { InitReal(item, parts[i]); });
}
// Cuts the fraction off instead of rounding: 0.5 times 255 is 127.5 and gives 127, and 1.0 gives
// 255.
uint8_t Byte255(const RValue* v) {
    return static_cast<uint8_t>(static_cast<int64_t>(ValueToReal(v) * 255.0) & 0xFF);
}
// Four fractions alpha, red, green, blue; false for anything but a 4-element array.
bool FourParts(const RValue* v, uint8_t out[4]) {
    // An array of another length is refused as a whole. The bytes come out in the script's order:
    // alpha, red, green, blue.
    if (v->Kind() != KIND_ARRAY || !v->pArray || v->pArray->length != 4 || !v->pArray->pItems) return false;
    for (int i = 0; i < 4; ++i)
        out[i] = Byte255(&v->pArray->pItems[i]);
    return true;
}

GETTER(KeyGetColour) {
    if (auto* k = Key<CParameterTrackKey>(self))
        ColourOut(result, k->colour, ((k->colour >> 24) & 0xFF) / 255.0f, TrackIndexArg(argv[0]), self);
    return result;
}
// Takes four fractions or a ready-made colour word. Like KeySetValue it removes a curve, so that
// the fixed colour is what remains on the key.
SETTER(KeySetColour) {
    auto* k = Key<CParameterTrackKey>(self);
    if (!k || !IsScalarTrack(TrackIndexArg(argv[1]))) return result;
    uint8_t p[4];
    if (argv[0]->Kind() == KIND_ARRAY) {
        if (!FourParts(argv[0], p)) {
            RaiseScriptErrorText("Invalid array passed to color property");
            return result;
        }
        // Puts red in the low byte and alpha in the top one. The array [1, 1, 0.5, 0] gives the
        // bytes 255, 255, 127, 0 and so the word 0xFF007FFF.
        k->colour = (uint32_t{p[0]} << 24) | p[1] | (uint32_t{p[2]} << 8) | (uint32_t{p[3]} << 16);
    } else {
        // A number is stored as it is, so it must already have red in its low byte. Node colours
        // read a number in another byte order.
        k->colour = static_cast<uint32_t>(ValueToInt32(argv[0]));
    }
    k->curve = -1;
    DropCurve(k);
    ++g_SequenceKeyEdits;
    return result;
}

GETTER(KeyGetEvents) {
    auto* k = Key<CMessageEventKey>(self);
    if (!k) return result;
    // The index is checked here ahead of ArrayOut, whose own message for the same case is worded
    // differently.
    int32_t index = TrackIndexArg(argv[0]), count = static_cast<int32_t>(k->events.size());
    if (index != WholeValueIndex && (index < 0 || index >= count)) {
        RaiseScriptError("Trying to access entry %d in an array with %d elements", index, count);
        return result;
    }
    ArrayOut(&result, count, index, self, [&](RValue* item, int32_t i) {
        NewStringValue(item, k->events[static_cast<size_t>(i)].c_str());
    });
    return result;
}
// A value that is no array is ignored without a message, while an array with an entry that is no
// string raises an error.
SETTER(KeySetEvents) {
    auto* k = Key<CMessageEventKey>(self);
    if (!k || !Whole(TrackIndexArg(argv[1]), "events")) return result;
    const RValue* v = argv[0];
    if (v->Kind() != KIND_ARRAY || !v->pArray) return result;
    const RValueArray* a = v->pArray;
    if (a->length > 0 && !a->pItems) {
        RaiseScriptErrorText("Invalid array passed to events property");
        return result;
    }
    // The names are gathered in a local list first, so an error at a later entry leaves the key's
    // events unchanged.
    std::vector<std::string> events;
    for (int32_t i = 0; i < a->length; ++i) {
        if (a->pItems[i].Kind() != KIND_STRING || !ValueStringText(&a->pItems[i])) {
            RaiseScriptError("Entry %d in array passed to events property is not a string", i);
            return result;
        }
        events.push_back(ValueStringText(&a->pItems[i]));
    }
    k->events = std::move(events);
    return result;
}

// The key stores an index and not a pointer, so a sequence that no longer exists simply reads as
// -1.
GETTER(KeyGetSequence) {
    if (auto* k = Key<CSequenceTrackKey>(self))
        if (IsScalarTrack(TrackIndexArg(argv[0]))) {
            if (CSequence* s = SequenceManager::GetSequence(k->sequence))
                Sequence_MakeValue(&result, s);
            else
                Number(result, -1);
        }
    return result;
}
// Accepts a sequence object or an index and keeps the index. A value that leads to no existing
// sequence raises an error and changes nothing.
SETTER(KeySetSequence) {
    auto* k = Key<CSequenceTrackKey>(self);
    if (!k || !IsScalarTrack(TrackIndexArg(argv[1]))) return result;
    CSequence* s = Sequence_IsObjectValue(argv[0]) ? Sequence_FromValue(argv[0])
                                                   : SequenceManager::GetSequence(ValueToInt32(argv[0]));
    if (!s) {
        RaiseScriptErrorText("Invalid sequence passed to sequence property of keyframe channel");
        return result;
    }
    k->sequence = s->index;
    return result;
}

// Both alignments share one integer: horizontal in the low byte, vertical in the bits above it.
GETTER(KeyGetAlignV) {
    if (auto* k = Key<CTextTrackKey>(self))
        if (IsScalarTrack(TrackIndexArg(argv[0]))) {
            result.kind = KIND_INT32;
            result.flags = 0;
            result.v64 = 0;
            result.v32 = k->alignment >> 8;
        }
    return result;
}
// Replaces the vertical part and keeps the low byte. Horizontal 2 with vertical 1 is stored as
// 0x0102, that is 258.
SETTER(KeySetAlignV) {
    if (auto* k = Key<CTextTrackKey>(self))
        if (IsScalarTrack(TrackIndexArg(argv[1])))
            k->alignment = (k->alignment & 0xFF) | ((ValueToInt32(argv[0]) & 0xFF) << 8);
    return result;
}
GETTER(KeyGetAlignH) {
    if (auto* k = Key<CTextTrackKey>(self))
        if (IsScalarTrack(TrackIndexArg(argv[0]))) {
            result.kind = KIND_INT32;
            result.flags = 0;
            result.v64 = 0;
            result.v32 = k->alignment & 0xFF;
        }
    return result;
}
// Replaces the low byte alone, so the vertical alignment stays as it was.
SETTER(KeySetAlignH) {
    if (auto* k = Key<CTextTrackKey>(self))
        if (IsScalarTrack(TrackIndexArg(argv[1])))
            k->alignment = (k->alignment & ~0xFF) | (ValueToInt32(argv[0]) & 0xFF);
    return result;
}

// The channel belongs to the base class of the keys, so one row serves each key table.
#define CHANNEL_ROW KEY_ROW("channel", CTrackKeyBase, int32_t, channel)
const ZPObjectBase::PropertyTableEntry kKeyBaseProperties[] = {CHANNEL_ROW};
// Shared by real and audio-effect keys. The value has a setter of its own because it must also
// remove a curve.
const ZPObjectBase::PropertyTableEntry kRealKeyProperties[] = {
    CHANNEL_ROW,
    {"value", KeyGet<CParameterTrackKey, float, &CParameterTrackKey::value>, KeySetValue},
    {"curve", KeyGetCurve, KeySetCurve}};
// Both spellings of the colour property lead to the same accessors.
const ZPObjectBase::PropertyTableEntry kColourKeyProperties[] = {CHANNEL_ROW,
                                                                 {"color", KeyGetColour, KeySetColour},
                                                                 {"colour", KeyGetColour, KeySetColour},
                                                                 {"curve", KeyGetCurve, KeySetCurve}};
const ZPObjectBase::PropertyTableEntry kAudioKeyProperties[] = {
    CHANNEL_ROW, KEY_ROW("soundIndex", CAudioTrackKey, int32_t, soundIndex),
    KEY_ROW("emitterIndex", CAudioTrackKey, int32_t, emitterIndex),
    KEY_ROW("playbackMode", CAudioTrackKey, int32_t, playbackMode)};
const ZPObjectBase::PropertyTableEntry kBoolKeyProperties[] = {CHANNEL_ROW,
                                                               KEY_ROW("value", CBoolTrackKey, bool, value)};
const ZPObjectBase::PropertyTableEntry kGraphicKeyProperties[] = {
    CHANNEL_ROW, KEY_ROW("spriteIndex", CGraphicTrackKey, int32_t, spriteIndex)};
const ZPObjectBase::PropertyTableEntry kInstanceKeyProperties[] = {
    CHANNEL_ROW, KEY_ROW("objectIndex", CInstanceTrackKey, int32_t, objectIndex)};
// A moment's "event": what runs when the head crosses it (any value; only a method runs).
GETTER(KeyGetEvent) {
    if (auto* k = Key<CMomentEventKey>(self))
        if (IsScalarTrack(TrackIndexArg(argv[0]))) CopyValue(&result, &k->event);
    return result;
}
SETTER(KeySetEvent) {
    auto* k = Key<CMomentEventKey>(self);
    if (k && IsScalarTrack(TrackIndexArg(argv[1]))) k->SetEvent(argv[0]);
    return result;
}
// The only key table with an event member; it is bound to keys of code 16.
const ZPObjectBase::PropertyTableEntry kMomentKeyProperties[] = {CHANNEL_ROW,
                                                                 {"event", KeyGetEvent, KeySetEvent}};
const ZPObjectBase::PropertyTableEntry kMessageKeyProperties[] = {CHANNEL_ROW,
                                                                  {"events", KeyGetEvents, KeySetEvents}};
const ZPObjectBase::PropertyTableEntry kParticleKeyProperties[] = {
    CHANNEL_ROW, KEY_ROW("particleSystemIndex", CParticleTrackKey, int32_t, particleSystemIndex)};
const ZPObjectBase::PropertyTableEntry kSequenceKeyProperties[] = {
    CHANNEL_ROW, {"sequence", KeyGetSequence, KeySetSequence}};
const ZPObjectBase::PropertyTableEntry kSpriteFramesKeyProperties[] = {
    CHANNEL_ROW, KEY_ROW("imageIndex", CSpriteFramesTrackKey, int32_t, imageIndex)};
const ZPObjectBase::PropertyTableEntry kStringKeyProperties[] = {
    CHANNEL_ROW, KEY_ROW("value", CStringTrackKey, std::string, value)};
const ZPObjectBase::PropertyTableEntry kTextKeyProperties[] = {
    CHANNEL_ROW,
    KEY_ROW("text", CTextTrackKey, std::string, text),
    KEY_ROW("wrap", CTextTrackKey, bool, wrap),
    {"alignmentV", KeyGetAlignV, KeySetAlignV},
    {"alignmentH", KeyGetAlignH, KeySetAlignH},
    KEY_ROW("fontIndex", CTextTrackKey, int32_t, fontIndex)};

// ---- Sequence instances -----------------------------------------------------------------------------

CSequenceInstance* Instance(CInstance* self) {
    CSequencePartFace* f = FaceOfSelf(self, OBJECT_KIND_SEQUENCE_INSTANCE);
    return f ? static_cast<CSequenceInstance*>(f->target) : nullptr;
}

// When the index leads to no sequence, the bare index goes out instead of an object.
GETTER(InstGetSequence) {
    if (CSequenceInstance* si = Instance(self))
        if (IsScalarTrack(TrackIndexArg(argv[0]))) {
            if (CSequence* s = SequenceManager::GetSequence(si->sequenceIndex))
                Sequence_MakeValue(&result, s);
            else
                Number(result, si->sequenceIndex);
        }
    return result;
}
// Mistakes are reported on the console and do not stop the script; the instance then keeps its
// sequence.
SETTER(InstSetSequence) {
    CSequenceInstance* si = Instance(self);
    if (!si || !IsScalarTrack(TrackIndexArg(argv[1]))) return result;
    const RValue* v = argv[0];
    CSequence* s = nullptr;
    if (v->Kind() == KIND_STRUCT) {
        if (!v->pObj) {
            DebugConsole->Output("sequence property - invalid sequence specified\n");
            return result;
        }
        if (!Sequence_IsObjectValue(v)) {
            DebugConsole->Output("sequence property - specified object is not a sequence\n");
            return result;
        }
        s = Sequence_FromValue(v);
    } else {
        s = SequenceManager::GetSequence(ValueToInt32(v));
    }
    if (!s) {
        DebugConsole->Output("sequence property - specified sequence does not exist\n");
        return result;
    }
    // The instance refers to its sequence by index, so no hold on the sequence object is taken
    // here.
    si->sequenceIndex = s->index;
    DebugConsole->Output("setting sequence ID %d!!!\n", s->index);
    return result;
}
template <float CSequenceInstance::*Field> GETTER(InstGetFloat) {
    if (CSequenceInstance* si = Instance(self))
        if (IsScalarTrack(TrackIndexArg(argv[0]))) Number(result, si->*Field);
    return result;
}
// Keeps the head between 0 and the sequence's length: with length 60, a value of 75 becomes 60 and
// -3 becomes 0.
SETTER(InstSetHead) {
    CSequenceInstance* si = Instance(self);
    if (!si || !IsScalarTrack(TrackIndexArg(argv[1]))) return result;
    float v = static_cast<float>(ValueToReal(argv[0]));
    // Written as a negated comparison so that a value that is not a number becomes 0 as well.
    if (!(v > 0)) v = 0;
    if (CSequence* s = SequenceManager::GetSequence(si->sequenceIndex))
        if (!(v < s->length)) v = s->length;
    // The last position moves along, so no stretch lies between the old head and the new one that
    // the next step could take for played frames.
    si->headPosition = si->lastHeadPosition = v;
    return result;
}
// Only the sign counts: -2.5 gives -1 and 3 gives 1. Zero leaves the direction as it was, so it
// cannot be used to stop the instance.
SETTER(InstSetDirection) {
    CSequenceInstance* si = Instance(self);
    if (!si || !IsScalarTrack(TrackIndexArg(argv[1]))) return result;
    double v = ValueToReal(argv[0]);
    if (v > 0) si->headDirection = 1;
    if (v < 0) si->headDirection = -1;
    return result;
}
SETTER(InstSetSpeedScale) {
    if (CSequenceInstance* si = Instance(self))
        if (IsScalarTrack(TrackIndexArg(argv[1]))) si->speedScale = static_cast<float>(ValueToReal(argv[0]));
    return result;
}
SETTER(InstSetVolume) {
    if (CSequenceInstance* si = Instance(self))
        if (IsScalarTrack(TrackIndexArg(argv[1]))) {
            float v = static_cast<float>(ValueToReal(argv[0]));
            // Negative volumes, and values that are not numbers, become 0.
            si->volume = v > 0 ? v : 0;
        }
    return result;
}
template <bool CSequenceInstance::*Field> GETTER(InstGetFlag) {
    if (CSequenceInstance* si = Instance(self))
        if (IsScalarTrack(TrackIndexArg(argv[0]))) Number(result, si->*Field ? 1 : 0);
    return result;
}

using NodeList = std::vector<std::unique_ptr<TrackEvalNode>>;
// Nodes belong to their instance or parent node, so their faces get no holder and no ownership. A
// node without a track is given type 0.
void NodeListOut(RValue* result, const NodeList& nodes, int32_t index, CInstance* self) {
    ArrayOut(result, static_cast<int32_t>(nodes.size()), index, self, [&](RValue* item, int32_t i) {
        TrackEvalNode* n = nodes[static_cast<size_t>(i)].get();
        FaceValue(item, OBJECT_KIND_SEQUENCE_NODE, n, n->track ? n->track->type : 0);
    });
}

GETTER(InstGetActiveTracks) {
    if (CSequenceInstance* si = Instance(self))
        NodeListOut(&result, si->activeTracks, TrackIndexArg(argv[0]), self);
    return result;
}
// Finds the layer element that shows this instance. The id found last is kept on the instance and
// trusted only after it has been checked against the room.
GETTER(InstGetElementID) {
    CSequenceInstance* si = Instance(self);
    if (!si || !IsScalarTrack(TrackIndexArg(argv[0]))) return result;
    CRoom* room = Run_CurrentRoom;
    // An element counts only if it exists in the current room, is a sequence element and names
    // this instance; an id alone may meanwhile belong to something else.
    auto shows = [&](int32_t id) {
        auto* e = room ? Layer_FindElement(room, id) : nullptr;
        return e && e->type == eLayerElementType_Sequence &&
               static_cast<CLayerSequenceElement*>(e)->instance == si->id;
    };
    if (!room) {
        si->elementID = -1;
    } else if (si->elementID == -1 || !shows(si->elementID)) {
        // Reset before the search, so that -1 remains when no element of the room shows the
        // instance.
        si->elementID = -1;
        for (int32_t id : room->sequenceElementIds)
            if (shows(id)) {
                si->elementID = id;
                break;
            }
    }
    Number(result, si->elementID);
    return result;
}
// A global map's id offered as a member; the instance itself only has to exist.
GETTER(InstGetAsyncLoad) {
    if (Instance(self) && IsScalarTrack(TrackIndexArg(argv[0]))) Number(result, g_AsyncLoadMap);
    return result;
}
GETTER(InstGetEventData) {
    if (Instance(self) && IsScalarTrack(TrackIndexArg(argv[0]))) Number(result, g_GestureEventData);
    return result;
}

const ZPObjectBase::PropertyTableEntry kInstanceProperties[] = {
    {"sequence", InstGetSequence, InstSetSequence},
    {"headPosition", InstGetFloat<&CSequenceInstance::headPosition>, InstSetHead},
    {"headDirection", InstGetFloat<&CSequenceInstance::headDirection>, InstSetDirection},
    {"speedScale", InstGetFloat<&CSequenceInstance::speedScale>, InstSetSpeedScale},
    {"volume", InstGetFloat<&CSequenceInstance::volume>, InstSetVolume},
    {"paused", InstGetFlag<&CSequenceInstance::paused>, nullptr},
    {"finished", InstGetFlag<&CSequenceInstance::finished>, nullptr},
    {"activeTracks", InstGetActiveTracks, nullptr},
    {"elementID", InstGetElementID, nullptr},
    {"async_load", InstGetAsyncLoad, nullptr},
    {"event_data", InstGetEventData, nullptr},
};

// ---- Evaluation nodes -------------------------------------------------------------------------------

// Parameter codes a node write marks.
enum : int32_t {
    // Each code is a bit position in the node's paramMask and so must stay below 64. Two
    // properties can share one, as posx and posy share the position code.
    kGain = 5,
    kPitch = 6,
    kFalloff = 7,
    kRotation = 8,
    kBlendAdd = 9,
    kBlendMultiply = 10,
    kPosition = 14,
    kScale = 15,
    kImageSpeed = 17,
    kImageIndex = 18,
    kFrameSize = 20,
    kCharacterSpacing = 21,
    kLineSpacing = 22,
    kParagraphSpacing = 23,
    kThickness = 24,
    kCoreColour = 25,
    kGlowStart = 26,
    kGlowEnd = 27,
    kGlowColour = 28,
    kOutlineDist = 29,
    kOutlineColour = 30,
    kShadowSoftness = 31,
    kShadowOffset = 32,
    kShadowColour = 33,
};

TrackEvalNode* Node(CInstance* self) {
    CSequencePartFace* f = FaceOfSelf(self, OBJECT_KIND_SEQUENCE_NODE);
    return f ? static_cast<TrackEvalNode*>(f->target) : nullptr;
}
// A node may be without a track, so that is tested before the type.
bool IsText(const TrackEvalNode* n) {
    return n->track && n->track->type == eSTT_Text;
}
// Records that a script wrote this parameter. The shifted one has to be 64 bits wide, since codes
// go past 31: the shadow colour's 33 would not fit in 32 bits.
void Mark(TrackEvalNode* n, int32_t code) {
    n->paramMask |= uint64_t{1} << code;
}
// Node_BuildLocalMatrix multiplies into the matrix it gets, so without the reset each rebuild
// would add the transform to the previous one.
void Rebuild(TrackEvalNode* n) {
    Matrix_Identity(&n->matrix);
    Node_BuildLocalMatrix(&n->matrix, n);
}
// The effect values are allocated on the first write, so nodes without effects carry only a null
// pointer. Getters must test for null and not call this, or a mere read would allocate.
SequenceTextEffects* Effects(TrackEvalNode* n) {
    if (!n->textEffects) n->textEffects = std::make_unique<SequenceTextEffects>();
    return n->textEffects.get();
}

template <float TrackEvalNode::*Field> GETTER(NodeGet) {
    if (TrackEvalNode* n = Node(self))
        if (IsScalarTrack(TrackIndexArg(argv[0]))) Number(result, n->*Field);
    return result;
}
// Flag bits of overrideFlags: 1 xorigin, 2 yorigin, 4 image speed, 8 image index; matrix rebuilt.
template <float TrackEvalNode::*Field, int32_t Code, uint8_t Flag, bool Matrix> SETTER(NodeSet) {
    // Code, Flag and Matrix come from the table row and say what a write has to mark besides the
    // field itself.
    TrackEvalNode* n = Node(self);
    if (!n || !IsScalarTrack(TrackIndexArg(argv[1]))) return result;
    // The field is stored before the rebuild, because the matrix is made from the fields.
    n->*Field = static_cast<float>(ValueToReal(argv[0]));
    n->overrideFlags |= Flag;
    if (Matrix) Rebuild(n);
    // The origins pass -1: they have no parameter code and are marked by their bits in
    // overrideFlags instead.
    if (Code >= 0) Mark(n, Code);
    return result;
}

GETTER(NodeGetMatrix) {
    TrackEvalNode* n = Node(self);
    if (!n) return result;
    int32_t index = TrackIndexArg(argv[0]);
    if (index != WholeValueIndex && static_cast<uint32_t>(index) > 15) {
        RaiseScriptError("trying to access index %d from an array with 16 elements", index);
        return result;
    }
    ArrayOut(&result, 16, index, self, [&](RValue* item, int32_t i) { InitReal(item, n->matrix.m[i]); });
    return result;
}
// Writes one element or all 16. The separate position, scale and rotation fields are not worked
// out from the matrix, so a later write to one of them rebuilds the matrix from the fields and
// replaces what was set here.
SETTER(NodeSetMatrix) {
    TrackEvalNode* n = Node(self);
    if (!n) return result;
    int32_t index = TrackIndexArg(argv[1]);
    if (index != WholeValueIndex) {
        if (static_cast<uint32_t>(index) > 15) {
            RaiseScriptError("Trying to access index %d from an array with 16 elements", index);
            return result;
        }
        n->matrix.m[index] = static_cast<float>(ValueToReal(argv[0]));
    } else {
        const RValue* v = argv[0];
        if (v->Kind() != KIND_ARRAY || !v->pArray || v->pArray->length != 16 || !v->pArray->pItems) {
            RaiseScriptErrorText("Invalid array passed to matrix property");
            return result;
        }
        for (int i = 0; i < 16; ++i)
            n->matrix.m[i] = static_cast<float>(ValueToReal(&v->pArray->pItems[i]));
    }
    // A matrix can change rotation, position and scale together, so all three are marked.
    Mark(n, kRotation);
    Mark(n, kPosition);
    Mark(n, kScale);
    return result;
}

// Node colours are kept red, green, blue, alpha; scripts see alpha, red, green, blue.
constexpr int kArgbToRgba[4] = {3, 0, 1, 2};
template <bool Add> GETTER(NodeGetBlend) {
    TrackEvalNode* n = Node(self);
    if (!n) return result;
    const float* c = Add ? n->coloradd : n->colormultiply;
    int32_t index = TrackIndexArg(argv[0]);
    if (index != WholeValueIndex && static_cast<uint32_t>(index) > 3) {
        RaiseScriptError("trying to access index %d from an array with 4 elements", index);
        return result;
    }
    ArrayOut(&result, 4, index, self, [&](RValue* item, int32_t i) { InitReal(item, c[kArgbToRgba[i]]); });
    return result;
}
// Takes one component, an array of four, or a colour number. Components are stored as given,
// without limits, so a fraction above 1 is kept.
template <bool Add> SETTER(NodeSetBlend) {
    TrackEvalNode* n = Node(self);
    if (!n) return result;
    float* c = Add ? n->coloradd : n->colormultiply;
    int32_t index = TrackIndexArg(argv[1]);
    const RValue* v = argv[0];
    if (index != WholeValueIndex) {
        if (static_cast<uint32_t>(index) > 3) {
            RaiseScriptError("Trying to access index %d from an array with 4 elements", index);
            return result;
        }
        c[kArgbToRgba[index]] = static_cast<float>(ValueToReal(v));
        return result;
    }
    if (v->Kind() == KIND_ARRAY) {
        if (!v->pArray || v->pArray->length != 4 || !v->pArray->pItems) {
            RaiseScriptErrorText(Add ? "Invalid array passed to colorAdd property"
                                     : "Invalid array passed to colorMultiply property");
            return result;
        }
        for (int i = 0; i < 4; ++i)
            c[kArgbToRgba[i]] = static_cast<float>(ValueToReal(&v->pArray->pItems[i]));
    } else {
        // A number is read with alpha in the top byte, then red, green and blue at the bottom:
        // 0x80FF0000 gives alpha about 0.502, red 1, green 0 and blue 0. Colour keys have red and
        // blue the other way round.
        uint32_t w = static_cast<uint32_t>(ValueToInt32(v));
        c[3] = ((w >> 24) & 0xFF) / 255.0f;
        c[0] = ((w >> 16) & 0xFF) / 255.0f;
        c[1] = ((w >> 8) & 0xFF) / 255.0f;
        c[2] = (w & 0xFF) / 255.0f;
    }
    Mark(n, Add ? kBlendAdd : kBlendMultiply);
    return result;
}

// The type is checked because the field has a meaning for graphic nodes only; others read as -1.
GETTER(NodeGetSprite) {
    if (TrackEvalNode* n = Node(self))
        if (IsScalarTrack(TrackIndexArg(argv[0])))
            Number(result, n->track && n->track->type == eSTT_Graphic ? n->spriteIndex : -1);
    return result;
}
// Audio nodes keep the key under the head and the sound it plays.
GETTER(NodeGetEmitter) {
    TrackEvalNode* n = Node(self);
    if (!n || !IsScalarTrack(TrackIndexArg(argv[0]))) return result;
    Number(result, n->track && n->track->type == eSTT_Audio ? n->emitter : -1);
    return result;
}
GETTER(NodeGetSound) {
    TrackEvalNode* n = Node(self);
    if (!n || !IsScalarTrack(TrackIndexArg(argv[0]))) return result;
    Number(result, n->track && n->track->type == eSTT_Audio ? n->sound : -1);
    return result;
}
// Other nodes read as -4 here, where the sprite, sound and sequence getters give -1.
GETTER(NodeGetInstance) {
    if (TrackEvalNode* n = Node(self))
        if (IsScalarTrack(TrackIndexArg(argv[0])))
            Number(result, n->track && n->track->type == eSTT_Instance ? n->instanceID : -4);
    return result;
}
GETTER(NodeGetSequenceID) {
    if (TrackEvalNode* n = Node(self))
        if (IsScalarTrack(TrackIndexArg(argv[0])))
            Number(result, n->track && n->track->type == eSTT_Sequence ? n->sequenceID : -1);
    return result;
}
// Gives the sequence object behind the id, or -1 when the node is of another type or the sequence
// no longer exists.
GETTER(NodeGetSequence) {
    TrackEvalNode* n = Node(self);
    if (!n || !IsScalarTrack(TrackIndexArg(argv[0]))) return result;
    CSequence* s =
        n->track && n->track->type == eSTT_Sequence ? SequenceManager::GetSequence(n->sequenceID) : nullptr;
    if (s)
        Sequence_MakeValue(&result, s);
    else
        Number(result, -1);
    return result;
}

// Text-only values on the node.
template <float TrackEvalNode::*Field> GETTER(NodeGetText) {
    // Nodes of other track types read as -1. Their setter counterpart below ignores the write
    // without an error.
    if (TrackEvalNode* n = Node(self))
        if (IsScalarTrack(TrackIndexArg(argv[0]))) Number(result, IsText(n) ? n->*Field : -1);
    return result;
}
template <float TrackEvalNode::*Field, int32_t Code> SETTER(NodeSetText) {
    TrackEvalNode* n = Node(self);
    if (!n || !IsScalarTrack(TrackIndexArg(argv[1])) || !IsText(n)) return result;
    n->*Field = static_cast<float>(ValueToReal(argv[0]));
    Mark(n, Code);
    return result;
}
// Has its own getter because a node that is no text reads as 0 here and not as -1.
GETTER(NodeGetThickness) {
    if (TrackEvalNode* n = Node(self))
        if (IsScalarTrack(TrackIndexArg(argv[0]))) Number(result, IsText(n) ? n->thickness : 0);
    return result;
}
SETTER(NodeSetThickness) {
    TrackEvalNode* n = Node(self);
    if (!n || !IsScalarTrack(TrackIndexArg(argv[1])) || !IsText(n)) return result;
    n->thickness = static_cast<float>(ValueToReal(argv[0]));
    Mark(n, kThickness);
    return result;
}
// Reads 0 for a node that is no text and for one whose effects have not been allocated yet.
template <float SequenceTextEffects::*Field> GETTER(NodeGetEffect) {
    if (TrackEvalNode* n = Node(self))
        if (IsScalarTrack(TrackIndexArg(argv[0])))
            Number(result, IsText(n) && n->textEffects ? n->textEffects.get()->*Field : 0);
    return result;
}
template <float SequenceTextEffects::*Field, int32_t Code> SETTER(NodeSetEffect) {
    TrackEvalNode* n = Node(self);
    if (!n || !IsScalarTrack(TrackIndexArg(argv[1])) || !IsText(n)) return result;
    // The first write allocates the whole effect record, so the other effect values then have
    // their initial values instead of the stand-alone 0 of the getter.
    Effects(n)->*Field = static_cast<float>(ValueToReal(argv[0]));
    Mark(n, Code);
    return result;
}
GETTER(NodeGetEffectsEnabled) {
    if (TrackEvalNode* n = Node(self))
        if (IsScalarTrack(TrackIndexArg(argv[0]))) Number(result, IsText(n) && n->effectsEnabled ? 1 : 0);
    return result;
}
SETTER(NodeSetEffectsEnabled) {
    TrackEvalNode* n = Node(self);
    if (n && IsScalarTrack(TrackIndexArg(argv[1])) && IsText(n)) {
        // Called for its side effect: an effect record must exist once the effects have been
        // switched on or off, while the flag itself is kept on the node.
        Effects(n);
        n->effectsEnabled = ValueToBool(argv[0]);
    }
    return result;
}
template <bool SequenceTextEffects::*Field> GETTER(NodeGetEffectFlag) {
    if (TrackEvalNode* n = Node(self))
        if (IsScalarTrack(TrackIndexArg(argv[0])))
            Number(result, IsText(n) && n->textEffects && n->textEffects.get()->*Field ? 1 : 0);
    return result;
}
template <bool SequenceTextEffects::*Field> SETTER(NodeSetEffectFlag) {
    TrackEvalNode* n = Node(self);
    if (n && IsScalarTrack(TrackIndexArg(argv[1])) && IsText(n)) Effects(n)->*Field = ValueToBool(argv[0]);
    return result;
}
// Effect colours are kept as a word for red, green and blue, with red in the low byte, and a
// separate float for alpha. Word and Alpha name the two fields of one colour.
template <uint32_t SequenceTextEffects::*Word, float SequenceTextEffects::*Alpha>
GETTER(NodeGetEffectColour) {
    TrackEvalNode* n = Node(self);
    if (!n) return result;
    int32_t index = TrackIndexArg(argv[0]);
    // Without an effect record the result has the same shape as with one: a single 0 for an index,
    // four zeros for the whole colour.
    if (!IsText(n) || !n->textEffects) {
        if (index != WholeValueIndex)
            Number(result, 0);
        else
            ArrayOut(&result, 4, index, self, [](RValue* item, int32_t) { InitReal(item, 0); });
        return result;
    }
    const SequenceTextEffects* e = n->textEffects.get();
    ColourOut(result, e->*Word, e->*Alpha, index, self);
    return result;
}
// Writes one component, an array of four, or a colour number. The effect record is fetched only
// after the input has been checked, so a refused value allocates nothing.
template <uint32_t SequenceTextEffects::*Word, float SequenceTextEffects::*Alpha, int32_t Code>
SETTER(NodeSetEffectColour) {
    TrackEvalNode* n = Node(self);
    if (!n || !IsText(n)) return result;
    int32_t index = TrackIndexArg(argv[1]);
    const RValue* v = argv[0];
    SequenceTextEffects* e = nullptr;
    if (index != WholeValueIndex) {
        if (static_cast<uint32_t>(index) > 3) {
            RaiseScriptError("Trying to access index %d from an array with 4 elements", index);
            return result;
        }
        e = Effects(n);
        if (index == 0) {
            e->*Alpha = static_cast<float>(ValueToReal(v));
        } else {
            // Index 1, red, has shift 0; index 2, green, 8; index 3, blue, 16. The old byte is
            // cleared before the new one is set, so the other two components stay.
            const int shift = 8 * (index - 1);
            e->*Word = (e->*Word & ~(0xFFu << shift)) | (uint32_t{Byte255(v)} << shift);
        }
    } else if (v->Kind() == KIND_ARRAY) {
        uint8_t p[4];
        if (!FourParts(v, p)) {
            RaiseScriptErrorText("Invalid array passed to colour property");
            return result;
        }
        e = Effects(n);
        // Alpha is read from the array again, as the float field can keep it exactly while
        // FourParts has cut it to a byte.
        e->*Alpha = static_cast<float>(ValueToReal(&v->pArray->pItems[0]));
        e->*Word = p[1] | (uint32_t{p[2]} << 8) | (uint32_t{p[3]} << 16);
    } else {
        uint32_t w = static_cast<uint32_t>(ValueToInt32(v));
        e = Effects(n);
        e->*Alpha = ((w >> 24) & 0xFF) / 255.0f;
        // Swaps red and blue, since the number has red above green and the stored word has it at
        // the bottom: 0xFF102030 gives alpha 1 and the word 0x302010.
        e->*Word = ((w >> 16) & 0xFF) | (w & 0xFF00) | ((w & 0xFF) << 16);
    }
    Mark(n, Code);
    return result;
}

GETTER(NodeGetTrack) {
    if (TrackEvalNode* n = Node(self))
        if (IsScalarTrack(TrackIndexArg(argv[0]))) TrackValue(&result, n->track);
    return result;
}
// A node at the top level has no parent and reads as -1. The parent's face gets its own track's
// type, or 0 without a track.
GETTER(NodeGetParent) {
    TrackEvalNode* n = Node(self);
    if (!n || !IsScalarTrack(TrackIndexArg(argv[0]))) return result;
    if (n->parent)
        FaceValue(&result, OBJECT_KIND_SEQUENCE_NODE, n->parent,
                  n->parent->track ? n->parent->track->type : 0);
    else
        Number(result, -1);
    return result;
}
GETTER(NodeGetChildren) {
    if (TrackEvalNode* n = Node(self)) NodeListOut(&result, n->children, TrackIndexArg(argv[0]), self);
    return result;
}

using FX = SequenceTextEffects;
// A row for a plain float field: code is the parameter bit or -1, flag the bits for overrideFlags,
// and matrix says whether a write rebuilds the node's matrix.
#define NODE_ROW(name, field, code, flag, matrix)                                                            \
    { name, NodeGet<&TrackEvalNode::field>, NodeSet<&TrackEvalNode::field, code, flag, matrix> }
#define TEXT_ROW(name, field, code)                                                                          \
    { name, NodeGetText<&TrackEvalNode::field>, NodeSetText<&TrackEvalNode::field, code> }
#define EFFECT_ROW(name, field, code)                                                                        \
    { name, NodeGetEffect<&FX::field>, NodeSetEffect<&FX::field, code> }
// Ties a colour word to its alpha field. The pair must belong together, as reads and writes treat
// the two as one colour.
#define EFFECT_COLOUR_ROW(name, word, alpha, code)                                                           \
    { name, NodeGetEffectColour<&FX::word, &FX::alpha>, NodeSetEffectColour<&FX::word, &FX::alpha, code> }
#define EFFECT_FLAG_ROW(name, field)                                                                         \
    { name, NodeGetEffectFlag<&FX::field>, NodeSetEffectFlag<&FX::field> }

// The accessors for nodes of all track types stand in one table; those that suit one type check
// the node's track themselves. Ids that the player binds, such as instanceID, have no setter, and
// colours appear under both spellings.
const ZPObjectBase::PropertyTableEntry kNodeProperties[] = {
    NODE_ROW("posx", posx, kPosition, 0, true),
    NODE_ROW("posy", posy, kPosition, 0, true),
    NODE_ROW("rotation", rotation, kRotation, 0, true),
    NODE_ROW("scalex", scalex, kScale, 0, true),
    NODE_ROW("scaley", scaley, kScale, 0, true),
    NODE_ROW("xorigin", xorigin, -1, 1, true),
    NODE_ROW("yorigin", yorigin, -1, 2, true),
    NODE_ROW("gain", gain, kGain, 0, false),
    NODE_ROW("pitch", pitch, kPitch, 0, false),
    NODE_ROW("falloff", falloff, kFalloff, 0, false),
    NODE_ROW("imageindex", imageindex, kImageIndex, 8, false),
    NODE_ROW("imagespeed", imagespeed, kImageSpeed, 4, false),
    {"matrix", NodeGetMatrix, NodeSetMatrix},
    {"colormultiply", NodeGetBlend<false>, NodeSetBlend<false>},
    {"colourmultiply", NodeGetBlend<false>, NodeSetBlend<false>},
    {"coloradd", NodeGetBlend<true>, NodeSetBlend<true>},
    {"colouradd", NodeGetBlend<true>, NodeSetBlend<true>},
    {"spriteIndex", NodeGetSprite, nullptr},
    {"emitterIndex", NodeGetEmitter, nullptr},
    {"soundIndex", NodeGetSound, nullptr},
    {"instanceID", NodeGetInstance, nullptr},
    {"sequenceID", NodeGetSequenceID, nullptr},
    {"sequence", NodeGetSequence, nullptr},
    TEXT_ROW("frameSizeX", frameSizeX, kFrameSize),
    TEXT_ROW("frameSizeY", frameSizeY, kFrameSize),
    TEXT_ROW("characterSpacing", characterSpacing, kCharacterSpacing),
    TEXT_ROW("lineSpacing", lineSpacing, kLineSpacing),
    TEXT_ROW("paragraphSpacing", paragraphSpacing, kParagraphSpacing),
    {"thickness", NodeGetThickness, NodeSetThickness},
    EFFECT_COLOUR_ROW("coreColor", coreColour, coreAlpha, kCoreColour),
    EFFECT_COLOUR_ROW("coreColour", coreColour, coreAlpha, kCoreColour),
    EFFECT_ROW("glowStart", glowStart, kGlowStart),
    EFFECT_ROW("glowEnd", glowEnd, kGlowEnd),
    EFFECT_COLOUR_ROW("glowColor", glowColour, glowAlpha, kGlowColour),
    EFFECT_COLOUR_ROW("glowColour", glowColour, glowAlpha, kGlowColour),
    EFFECT_ROW("outlineDist", outlineDist, kOutlineDist),
    EFFECT_COLOUR_ROW("outlineColor", outlineColour, outlineAlpha, kOutlineColour),
    EFFECT_COLOUR_ROW("outlineColour", outlineColour, outlineAlpha, kOutlineColour),
    EFFECT_ROW("shadowSoftness", shadowSoftness, kShadowSoftness),
    EFFECT_ROW("shadowOffsetX", shadowOffsetX, kShadowOffset),
    EFFECT_ROW("shadowOffsetY", shadowOffsetY, kShadowOffset),
    EFFECT_COLOUR_ROW("shadowColor", shadowColour, shadowAlpha, kShadowColour),
    EFFECT_COLOUR_ROW("shadowColour", shadowColour, shadowAlpha, kShadowColour),
    {"effectsEnabled", NodeGetEffectsEnabled, NodeSetEffectsEnabled},
    EFFECT_FLAG_ROW("glowEnabled", glowEnabled),
    EFFECT_FLAG_ROW("outlineEnabled", outlineEnabled),
    EFFECT_FLAG_ROW("dropShadowEnabled", dropShadowEnabled),
    {"track", NodeGetTrack, nullptr},
    {"parent", NodeGetParent, nullptr},
    {"activeTracks", NodeGetChildren, nullptr},
};

// ---- Classes ----------------------------------------------------------------------------------------

struct FaceClass {
    // Describes one script class: its name, the name of its prototype and the table of its
    // properties.
    const char* name;
    const char* prototype;
    const ZPObjectBase::PropertyTableEntry* rows;
    // Stored beside the rows because the pointer no longer knows the length of its table.
    int count;
    // Passed by address to BindPropertyPrototype, so faces of one class share it.
    // SequenceScript_Shutdown removes what it holds from the global container.
    ZPObjectBase* slot = nullptr;
};

#define CLASS(name, proto, rows)                                                                             \
    FaceClass {                                                                                              \
        name, proto, rows, TableCount(rows)                                                                  \
    }
// ClassOf returns positions in this array, so an entry added or moved here changes what later
// positions mean and needs the same change there. New entries are simplest at the end.
FaceClass s_Classes[] = {
    CLASS("SequenceTrack", "SequenceTrackPrototype", kTrackProperties),                                // 0
    CLASS("SequenceRealTrack", "SequenceRealTrackPrototype", kParameterTrackProperties),               // 1
    CLASS("SequenceColourTrack", "SequenceColourPrototype", kParameterTrackProperties),                // 2
    CLASS("SequenceAudioEffectTrack", "SequenceAudioEffectTrackPrototype", kParameterTrackProperties), // 3
    CLASS("SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype", kClipMaskTrackProperties),        // 4
    CLASS("SequenceKeyframe", "SequenceKeyframePrototype", kKeyframeProperties),                       // 5
    CLASS("SequenceInstance", "SequenceInstancePrototype", kInstanceProperties),                       // 6
    CLASS("SequenceEvalNode", "SequenceEvalNodePrototype", kNodeProperties),                           // 7
    CLASS("SequenceKeyframeData", "SequenceKeyframeDataPrototype", kKeyBaseProperties),                // 8
    CLASS("SequenceAudioEffectKeyframeData", "SequenceAudioEffectKeyframeDataPrototype", kRealKeyProperties),
    CLASS("SequenceAudioKeyframeData", "SequenceAudioKeyframeDataPrototype", kAudioKeyProperties), // 10
    CLASS("SequenceBoolKeyframeData", "SequenceBoolKeyframeDataPrototype", kBoolKeyProperties),
    CLASS("SequenceColourKeyframeData", "SequenceColourKeyframeDataPrototype", kColourKeyProperties),
    CLASS("SequenceGraphicKeyframeData", "SequenceGraphicKeyframeDataPrototype", kGraphicKeyProperties),
    CLASS("SequenceInstanceKeyframeData", "SequenceInstanceKeyframeDataPrototype", kInstanceKeyProperties),
    CLASS("SequenceMessageEventKeyframeData", "SequenceMessageEventKeyframeDataPrototype",
          kMessageKeyProperties),
    CLASS("SequenceParticleKeyframeData", "SequenceParticleKeyframeDataPrototype", kParticleKeyProperties),
    CLASS("SequenceRealKeyframeData", "SequenceRealKeyframeDataPrototype", kRealKeyProperties),
    CLASS("SequenceSequenceKeyframeData", "SequenceSequenceKeyframeDataPrototype", kSequenceKeyProperties),
    CLASS("SequenceSpriteFramesKeyframeData", "SequenceSpriteFramesKeyframeDataPrototype",
          kSpriteFramesKeyProperties),
    CLASS("SequenceStringKeyframeData", "SequenceStringKeyframeDataPrototype", kStringKeyProperties),
    CLASS("SequenceTextKeyframeData", "SequenceTextKeyframeDataPrototype", kTextKeyProperties), // 21
    // Moment keys are plain keyframe data with the "event" member the player calls.
    CLASS("SequenceKeyframeData", "SequenceKeyframeDataPrototype", kMomentKeyProperties), // 22
};

// Picks the position in s_Classes. Tracks are told apart by type where they have extra properties,
// and keyframes, instances and nodes have one class each whatever their type.
int ClassOf(int32_t kind, int32_t type) {
    switch (kind) {
    case OBJECT_KIND_SEQUENCE_TRACK:
        return type == eSTT_Real          ? 1
               : type == eSTT_Colour      ? 2
               : type == eSTT_AudioEffect ? 3
               : type == eSTT_ClipMask    ? 4
                                          : 0;
    case OBJECT_KIND_SEQUENCE_KEYFRAME:
        return 5;
    case OBJECT_KIND_SEQUENCE_INSTANCE:
        return 6;
    case OBJECT_KIND_SEQUENCE_NODE:
        return 7;
    default:
        break;
    }
    // Only keys get here. Type codes and positions are separate numberings: code 15 goes to entry
    // 15, but code 16 goes to 22. An unlisted code gets entry 8, which has the channel alone.
    switch (type) {
    case eSTT_AudioEffect:
        return 9;
    case eSTT_Audio:
        return 10;
    case eSTT_Bool:
        return 11;
    case eSTT_Colour:
        return 12;
    case eSTT_Graphic:
        return 13;
    case eSTT_Instance:
        return 14;
    case 15:
        return 15;
    case eSTT_Particle:
        return 16;
    case eSTT_Real:
        return 17;
    case eSTT_Sequence:
        return 18;
    case eSTT_SpriteFrames:
        return 19;
    case eSTT_String:
        return 20;
    case eSTT_Text:
        return 21;
    case 16:
        return 22;
    default:
        return 8;
    }
}

// Binds the face to the property table of its class. It reads m_kind and type, so both must be
// final by then.
void SetUpFace(CSequencePartFace* f) {
    FaceClass& c = s_Classes[ClassOf(f->m_kind, f->type)];
    f->BindPropertyPrototype(&c.slot, c.name, c.prototype, c.rows, c.count);
}

// The track types a script may create. It goes further than WithKeyClass, because groups and the
// clip-mask types are tracks without keys.
bool HasTrackClass(int32_t type) {
    switch (type) {
    case eSTT_Graphic:
    case eSTT_Audio:
    case eSTT_Real:
    case eSTT_Colour:
    case eSTT_Bool:
    case eSTT_String:
    case eSTT_Sequence:
    case eSTT_ClipMask:
    case eSTT_ClipMaskMask:
    case eSTT_ClipMaskSubject:
    case eSTT_Group:
    case eSTT_SpriteFrames:
    case eSTT_Instance:
    case eSTT_Text:
    case eSTT_Particle:
    case eSTT_AudioEffect:
        return true;
    default:
        return false;
    }
}

// Searches the node tree and its children, and sets found when a node plays the track. It changes
// no node, and found is never set back to false, so the caller has to start it at false.
void ClearNodesOf(NodeList& nodes, const CSequenceBaseTrack* track, bool* found) {
    for (auto& n : nodes) {
        if (n->track == track) *found = true;
        ClearNodesOf(n->children, track, found);
    }
}

} // namespace

// ---- Entry points -----------------------------------------------------------------------------------

void SequenceScript_Forget(const void* part) {
    // For a part that is going away. The face may live on in a script, so it is not deleted: it
    // loses its part and its holder, and its accessors find no target from then on. A part without
    // a face needs nothing.
    if (s_Faces.empty()) return;
    auto it = s_Faces.find(part);
    if (it == s_Faces.end()) return;
    it->second->target = nullptr;
    it->second->holder = nullptr;
    s_Faces.erase(it);
}

void SequenceScript_ForgetTrack(const CSequenceBaseTrack* track) {
    // Instance ids can have gaps: an empty id below the capacity is passed over, and the first
    // empty one at or beyond it ends the walk.
    for (int32_t id = 0;; ++id) {
        CSequenceInstance* si = SequenceManager::GetInstance(id);
        if (!si) {
            if (id >= SequenceManager::InstanceCapacity()) break;
            continue;
        }
        bool found = false;
        ClearNodesOf(si->activeTracks, track, &found);
        // Nodes keep a plain pointer to their track, so none may outlast it. The whole list is
        // dropped, not just the node found, because that node may lie deep in the tree.
        if (found) si->activeTracks.clear();
    }
}

// Makes a track that belongs to no sequence yet. Its face owns it until an array setter moves it
// into a list. An unknown type returns false and leaves the result untouched.
bool SequenceTrack_NewValue(RValue* result, int32_t type) {
    if (!HasTrackClass(type)) return false;
    std::unique_ptr<CSequenceBaseTrack> t = SequenceTrack_Create(type);
    if (!t) return false;
    // The face is made while the local still owns the track, and ownership moves to the face
    // afterwards; taking the address after the move would give null.
    CSequencePartFace* f = FaceFor(OBJECT_KIND_SEQUENCE_TRACK, t.get(), type);
    f->ownTrack = std::move(t);
    result->flags = 0;
    InitObjectValue(result, f);
    return true;
}

// Scripts make no audio-effect keys: that track's keys come only from the data file.
bool SequenceKeyframe_NewValue(RValue* result, int32_t type) {
    if (type == eSTT_AudioEffect) return false;
    std::unique_ptr<KeyframeBase> k;
    if (!WithKeyClass(type,
                      [&](auto tag) { k = std::make_unique<Keyframe<typename decltype(tag)::type>>(); }))
        return false;
    // As with a new track, the face is the first owner, and SetStoreKeyframes takes the keyframe
    // from it when a script puts it into a store.
    CSequencePartFace* f = FaceFor(OBJECT_KIND_SEQUENCE_KEYFRAME, k.get(), type);
    f->ownKeyframe = std::move(k);
    result->flags = 0;
    InitObjectValue(result, f);
    return true;
}

bool SequenceKey_NewValue(RValue* result, int32_t type) {
    if (type == eSTT_AudioEffect) return false;
    void* key = nullptr;
    if (!WithKeyClass(type, [&](auto tag) { key = new typename decltype(tag)::type(); })) return false;
    CSequencePartFace* f = FaceFor(OBJECT_KIND_SEQUENCE_KEY, key, type);
    // Marks the key as the face's own, so DropOwned deletes it unless SetChannels has moved it
    // into a keyframe before.
    f->ownKey = key;
    result->flags = 0;
    InitObjectValue(result, f);
    return true;
}

// The face does not own the instance. It has to be cut loose with SequenceScript_Forget when the
// instance goes away.
void SequenceInstance_MakeValue(RValue* result, CSequenceInstance* instance) {
    FaceValue(result, OBJECT_KIND_SEQUENCE_INSTANCE, instance, 0);
}

// Null for a value of another kind and also for an instance that is gone, so callers need one test
// for both.
CSequenceInstance* SequenceInstance_FromValue(const RValue* value) {
    CSequencePartFace* f = FaceOfValue(value, OBJECT_KIND_SEQUENCE_INSTANCE);
    return f ? static_cast<CSequenceInstance*>(f->target) : nullptr;
}

void SequenceScript_GetTracks(RValue* result, CSequence* s, int32_t index, CInstance* self) {
    TrackListOut(result, s->content->tracks, index, self);
}

void SequenceScript_SetTracks(CSequence* s, const RValue* value, int32_t index) {
    // The null parent marks the tracks as top level. TakeTrack relies on that to search the
    // sequences instead of a parent's list.
    SetTrackList(s->content->tracks, nullptr, value, index);
}

void SequenceScript_GetEventKeyframes(RValue* result, CSequence* s, bool moments, int32_t index,
                                      CInstance* self) {
    // An index is refused here, while the keyframes of a track can be read one by one.
    if (index != WholeValueIndex) {
        RaiseScriptErrorText("trying to index a property which is not an array");
        return;
    }
    // Both branches are cast to the common base because the two stores are of different classes
    // and the conditional needs one type.
    IKeyframeStore* store = moments ? static_cast<IKeyframeStore*>(&s->content->momentKeyframes)
                                    : static_cast<IKeyframeStore*>(&s->content->messageEventKeyframes);
    // 16 and 15 are the codes that WithKeyClass maps to moment and message keys; a mix-up with the
    // store chosen above would make later casts wrong.
    KeyframesOut(result, store, moments ? 16 : 15, index, self);
}

// Replaces the message or moment keyframes as a whole. SetKeyframes checks the entries against the
// same code that the getter gives their faces.
void SequenceScript_SetEventKeyframes(CSequence* s, const RValue* value, bool moments, int32_t index) {
    if (!Whole(index, "keyframes")) return;
    IKeyframeStore* store = moments ? static_cast<IKeyframeStore*>(&s->content->momentKeyframes)
                                    : static_cast<IKeyframeStore*>(&s->content->messageEventKeyframes);
    ++g_SequenceEditCount;
    SetKeyframes(store, moments ? 16 : 15, value);
}

void SequenceScript_FreeRemoved() {
    // Freeing a part may free faces' parts that free more: take the lists first.
    auto tracks = std::move(s_RemovedTracks);
    auto keyframes = std::move(s_RemovedKeyframes);
    // A moved-from vector is not promised to be empty, so both are cleared. The parts are freed
    // when the locals end, and whatever that removes in turn lands in the lists again and waits
    // for the next call.
    s_RemovedTracks.clear();
    s_RemovedKeyframes.clear();
}

// Frees the waiting parts first and then gives up the classes' shared objects. Each slot is set to
// null, so a face made afterwards would bind its class anew.
void SequenceScript_Shutdown() {
    SequenceScript_FreeRemoved();
    for (FaceClass& c : s_Classes) {
        if (c.slot) RemoveFromGlobalContainer(c.slot);
        c.slot = nullptr;
    }
}
