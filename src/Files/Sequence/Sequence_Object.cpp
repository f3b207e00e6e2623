/*
 * Shows a CSequence to scripts as a struct whose properties read and write the sequence's own
 * fields. Sequence_MakeValue makes the object on first use and links it with the sequence in both
 * directions. Property calls go through Self to reach the sequence, and do nothing once that link
 * is cut. Whichever side goes first clears the link: the object when the collector frees it, the
 * sequence when SequenceObject_Detach is called on its way out of the table. One prototype with
 * the property table is shared by the objects until shutdown.
 */
#include "Files/Sequence/Sequence_Object.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Method.h"
#include "Files/Sequence/Sequence_Script.h"

namespace {

ZPObjectBase* s_Prototype = nullptr;

CSequence* Self(CInstance* self) {
    ZPObjectBase* o = reinterpret_cast<ZPObjectBase*>(self);
    // The kind is checked before the cast, because a property function can be handed a struct that
    // is not a sequence.
    return o && o->m_kind == OBJECT_KIND_SEQUENCE ? static_cast<CSequenceObject*>(o)->sequence : nullptr;
}

// A scalar setting read or written with an index: refused with a script error.
bool Indexed(RValue* index) {
    // The index travels in the low 32 bits of the value; WholeValueIndex there, or no argument,
    // means the script wrote the property without brackets.
    if (!index || static_cast<int32_t>(index->v64) == WholeValueIndex) return false;
    RaiseScriptErrorText("trying to index a property which is not an array");
    return true;
}
// The sequence of a scalar property access (argument `at` holds the index), null when refused.
CSequence* Scalar(CInstance* self, RValue** argv, int at) {
    CSequence* s = Self(self);
    return s && !Indexed(argv[at]) ? s : nullptr;
}

RValue& GetName(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    // Getters receive the index as argument 0. Setters receive the new value there and the index
    // as argument 1, hence the different last argument to Scalar.
    if (CSequence* s = Scalar(self, argv, 0)) {
        if (s->hasName)
            NewStringValue(&result, s->name.c_str());
        else
            result.kind = KIND_UNDEFINED;
    }
    return result;
}
RValue& SetName(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    CSequence* s = Scalar(self, argv, 1);
    // A value that is not a string is ignored and the old name stays.
    if (s && argv[0]->Kind() == KIND_STRING) {
        s->name = ValueStringText(argv[0]);
        s->hasName = true;
    }
    return result;
}

template <typename T, T CSequence::*Field>
RValue& Get(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    if (CSequence* s = Scalar(self, argv, 0)) InitReal(&result, static_cast<double>(s->*Field));
    return result;
}

// Whole-number settings with a range; a value outside it is reported and not stored.
template <int32_t CSequence::*Field, int32_t Max>
RValue& SetRanged(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    CSequence* s = Scalar(self, argv, 1);
    if (!s) return result;
    int32_t v = ValueToInt32(argv[0]);
    // Both ends are allowed: with Max 2 the values 0, 1 and 2 are stored, while 3 or -1 is only
    // reported.
    if (v < 0 || v > Max) {
        DebugConsole->Output("Trying to set %s property of sequence to out-of-bounds value %f\n",
                             Field == &CSequence::loopMode ? "loopmode" : "playbackSpeedType",
                             ValueToReal(argv[0]));
        return result;
    }
    s->*Field = v;
    return result;
}

// Float settings: `floor` set keeps the value from going below 0.
template <float CSequence::*Field, bool Floor>
RValue& SetFloat(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    CSequence* s = Scalar(self, argv, 1);
    if (!s) return result;
    float v = static_cast<float>(ValueToReal(argv[0]));
    // Written as "not above 0" so that NaN, which fails every comparison, also becomes 0. With
    // Floor, -3 gives 0 and 2.5 stays; without it the value is stored as it is.
    s->*Field = Floor && !(v > 0) ? 0.0f : v;
    return result;
}

int32_t Idx(RValue* v) {
    return v ? static_cast<int32_t>(v->v64) : WholeValueIndex;
}

RValue& GetTracks(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    // Tracks and keyframes are arrays, so an index is passed on here where the scalar properties
    // refuse it.
    if (CSequence* s = Self(self)) SequenceScript_GetTracks(&result, s, Idx(argv[0]), self);
    return result;
}
RValue& SetTracks(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    if (CSequence* s = Self(self)) SequenceScript_SetTracks(s, argv[0], Idx(argv[1]));
    return result;
}
template <bool Moments>
RValue& GetEventKeyframes(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    // Moments picks the list: false for message events, true for moments.
    if (CSequence* s = Self(self)) SequenceScript_GetEventKeyframes(&result, s, Moments, Idx(argv[0]), self);
    return result;
}
template <bool Moments>
RValue& SetEventKeyframes(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    if (CSequence* s = Self(self)) SequenceScript_SetEventKeyframes(s, argv[0], Moments, Idx(argv[1]));
    return result;
}

const ZPObjectBase::PropertyTableEntry kProperties[] = {
    {"name", GetName, SetName},
    {"loopmode", Get<int32_t, &CSequence::loopMode>, SetRanged<&CSequence::loopMode, 2>},
    {"playbackSpeed", Get<float, &CSequence::playbackSpeed>, SetFloat<&CSequence::playbackSpeed, false>},
    {"playbackSpeedType", Get<int32_t, &CSequence::playbackSpeedType>,
     SetRanged<&CSequence::playbackSpeedType, 1>},
    {"length", Get<float, &CSequence::length>, SetFloat<&CSequence::length, true>},
    {"xorigin", Get<float, &CSequence::xOrigin>, SetFloat<&CSequence::xOrigin, false>},
    {"yorigin", Get<float, &CSequence::yOrigin>, SetFloat<&CSequence::yOrigin, false>},
    {"volume", Get<float, &CSequence::volume>, SetFloat<&CSequence::volume, true>},
    {"messageEventKeyframes", GetEventKeyframes<false>, SetEventKeyframes<false>},
    {"momentKeyframes", GetEventKeyframes<true>, SetEventKeyframes<true>},
    {"tracks", GetTracks, SetTracks},
};

} // namespace

CSequenceObject::CSequenceObject(CSequence* s) : ZPObjectBase(0, DEFAULT_MEMBER_KIND), sequence(s) {
    m_kind = OBJECT_KIND_SEQUENCE;
    EnterCollector();
    BindPropertyPrototype(&s_Prototype, "Sequence", "SequencePrototype", kProperties,
                          static_cast<int>(sizeof kProperties / sizeof kProperties[0]));
    // Handlers a script may store; the event code finds them by name.
    for (const char* event :
         {"event_create", "event_destroy", "event_clean_up", "event_step", "event_step_begin",
          "event_step_end", "event_async_system", "event_broadcast_message"})
        AddStructMemberReal(this, event, -1, 0);
}

void CSequenceObject::Free() {
    // Clearing the sequence's pointer lets a later Sequence_MakeValue build a new object instead
    // of using the deleted one.
    if (sequence) sequence->object = nullptr;
    ReleaseMembers(nullptr);
    delete this;
}

void CSequenceObject::FreeMembersToList(DecrefList* list) {
    if (sequence) sequence->object = nullptr;
    ReleaseMembers(list);
    delete this;
}

void Sequence_MakeValue(RValue* result, CSequence* sequence) {
    if (!sequence->object) {
        sequence->object = new CSequenceObject(sequence);
        // The global container keeps the object from being collected while no script holds it,
        // since the sequence's plain pointer does not count as a reference.
        AddToGlobalContainer(sequence->object);
    }
    result->flags = 0;
    InitObjectValue(result, sequence->object);
}

CSequence* Sequence_FromArgument(RValue* args, int i) {
    constexpr int32_t kRefSequence = 0x1000009;
    if (args[i].Kind() == KIND_STRUCT) return Sequence_FromValue(&args[i]);
    if (args[i].Kind() == KIND_STRING) return SequenceManager::FindSequenceByName(ValueStringText(&args[i]));
    // An index below the capacity can still name an empty slot, in which case GetSequence returns
    // null.
    int32_t index = ArgRefChecked(args, i, kRefSequence, SequenceManager::Capacity(), nullptr, false, false);
    return SequenceManager::GetSequence(index);
}

bool Sequence_IsObjectValue(const RValue* value) {
    return value && value->Kind() == KIND_STRUCT && value->pObj &&
           value->pObj->m_kind == OBJECT_KIND_SEQUENCE;
}

CSequence* Sequence_FromValue(const RValue* value) {
    return Sequence_IsObjectValue(value) ? static_cast<CSequenceObject*>(value->pObj)->sequence : nullptr;
}

void SequenceObject_Detach(CSequence* sequence) {
    CSequenceObject* o = sequence->object;
    if (!o) return;
    // Both pointers are cleared before the container lets go, so when the object is freed later it
    // does not touch a sequence that is gone.
    o->sequence = nullptr;
    sequence->object = nullptr;
    RemoveFromGlobalContainer(o);
}

void Sequence_Shutdown() {
    // The reset detaches the sequences' objects first; then the prototype is released and its
    // pointer cleared, so that the next object made builds a new one.
    SequenceManager::Reset();
    SequenceScript_Shutdown();
    if (s_Prototype) RemoveFromGlobalContainer(s_Prototype);
    s_Prototype = nullptr;
}
