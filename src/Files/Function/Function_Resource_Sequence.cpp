// Sequence builtins: making, finding, testing and destroying sequences, listing the objects a
// sequence uses, and making tracks, keyframes and keyframe data by type number. Sequences reach
// scripts as "Sequence" structs (Sequence_Object.h).
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Value.h"
#include "Files/Object/Object_Class.h"
#include "Files/Sequence/Sequence_Object.h"
#include "Files/Sequence/Sequence_Play.h"

namespace {

constexpr int32_t kRefSequence = 0x1000009;
constexpr int32_t kRefObject = 0x1000000;
constexpr int32_t kSequenceInstanceKind = 9;

// A sequence struct, a sequence name, or an index (number or reference) checked against the table.
CSequence* SequenceArg(RValue* args, int i) {
    if (args[i].Kind() == KIND_STRUCT) return Sequence_FromValue(&args[i]);
    if (args[i].Kind() == KIND_STRING) return SequenceManager::FindSequenceByName(ValueStringText(&args[i]));
    int32_t index = ArgRefChecked(args, i, kRefSequence, SequenceManager::Capacity(), nullptr, false, false);
    return SequenceManager::GetSequence(index);
}

void F_SequenceCreate(RValue& result, CInstance*, CInstance*, int, RValue*) {
    InitReal(&result, -1);
    CSequence* s = SequenceManager::NewSequence();
    if (!s) {
        RaiseScriptErrorText("sequence_create() - could not create new sequence");
        return;
    }
    Sequence_MakeValue(&result, s);
}

void F_SequenceDestroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    if (argc != 1) {
        RaiseScriptErrorText("sequence_destroy() - requires a sequence ID or object");
        if (argc < 1) return;
    }
    CSequence* s = SequenceArg(args, 0);
    if (!s) {
        RaiseScriptErrorText("sequence_destroy() - specified sequence not valid");
        return;
    }
    if (s->fromDataFile) {
        RaiseScriptErrorText("sequence_destroy() - can't delete a sequence created in the IDE");
        return;
    }
    SequenceManager::DestroySequence(s);
}

void F_SequenceGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    if (argc != 1) {
        RaiseScriptErrorText("sequence_get() - requires a sequence ID");
        if (argc < 1) return;
    }
    CSequence* s = SequenceArg(args, 0);
    if (!s) {
        RaiseScriptErrorText("sequence_get() - specified sequence not valid");
        return;
    }
    Sequence_MakeValue(&result, s);
}

void F_SequenceExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    if (argc != 1) {
        RaiseScriptErrorText("sequence_exists() - requires a sequence ID or struct");
        return;
    }
    if (args[0].Kind() == KIND_STRUCT) {
        InitReal(&result, Sequence_FromValue(&args[0]) ? 1 : 0);
        return;
    }
    int32_t index = ArgRefChecked(args, 0, kRefSequence, SequenceManager::Capacity(), nullptr, true, true);
    InitReal(&result, SequenceManager::GetSequence(index) ? 1 : 0);
}

void F_SequenceGetObjects(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    if (argc != 1) {
        RaiseScriptErrorText("sequence_get_objects() - wrong number of arguments");
        return;
    }
    CSequence* s = SequenceArg(args, 0);
    if (!s) return;
    result.kind = KIND_ARRAY;
    result.flags = 0;
    result.pArray = NewArrayRecord();
    std::vector<int32_t> objects = SequenceManager::CollectObjects(s);
    for (size_t i = 0; i < objects.size(); ++i) {
        RValue ref;
        ref.flags = 0;
        InitRefFromAssetId(&ref, static_cast<uint32_t>(objects[i]) & 0xFFFFFFu);
        SetArrayElement(&result, &ref, nullptr, static_cast<int32_t>(i));
    }
}

void F_SequenceInstanceOverrideObject(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    if (argc != 3) {
        RaiseScriptErrorText("sequence_instance_override_object() - wrong number of arguments");
        return;
    }
    // Playing sequences have no script face here: no value names one.
    const RValue& inst = args[0];
    if (inst.Kind() != KIND_STRUCT || !inst.pObj || inst.pObj->m_kind != kSequenceInstanceKind) {
        RaiseScriptErrorText(
            "sequence_instance_override_object() - specified sequence instance is not valid");
        return;
    }
    ArgRefChecked(args, 1, kRefObject, Object_Count(), nullptr, false, false);
    ArgInt32(args, 2);
}

// ---- Tracks, keyframes and keyframe data -----------------------------------------------------------

struct TypeRow {
    const char* trackClass; // null: no track of this type
    bool trackStore;        // the track gets a keyframe store
    const char* dataClass;  // null: no keyframe or keyframe data of this type
};

// By type number 0 .. 19.
const TypeRow kTypes[20] = {
    {nullptr, false, nullptr},
    {"SequenceTrack", true, "SequenceGraphicKeyframeData"},
    {"SequenceAudioTrack", true, "SequenceAudioKeyframeData"},
    {"SequenceRealTrack", true, "SequenceRealKeyframeData"},
    {"SequenceColourTrack", true, "SequenceColourKeyframeData"},
    {"SequenceTrack", true, "SequenceBoolKeyframeData"},
    {"SequenceTrack", true, "SequenceStringKeyframeData"},
    {"SequenceTrack", true, "SequenceSequenceKeyframeData"},
    {"SequenceClipMaskTrack", false, nullptr},
    {"SequenceTrack", false, nullptr},
    {"SequenceTrack", false, nullptr},
    {"SequenceTrack", false, nullptr},
    {nullptr, false, nullptr},
    {"SequenceTrack", true, "SequenceSpriteFramesKeyframeData"},
    {"SequenceTrack", true, "SequenceInstanceKeyframeData"},
    {nullptr, false, "SequenceMessageEventKeyframeData"},
    {nullptr, false, "SequenceKeyframeData"},
    {"SequenceTrack", true, "SequenceTextKeyframeData"},
    {"SequenceTrack", true, "SequenceParticleKeyframeData"},
    {"SequenceAudioEffectTrack", false, nullptr},
};

const TypeRow* Row(int32_t t) {
    return t >= 0 && t < 20 ? &kTypes[t] : nullptr;
}

// The type argument: count reported when not 1, the call ends only without an argument.
bool TypeArg(int argc, RValue* args, const char* countError, int32_t* t) {
    if (argc != 1) {
        RaiseScriptErrorText(countError);
        if (argc < 1) return false;
    }
    *t = ArgInt32(args, 0);
    return true;
}

ZPObjectBase* NewClassStruct(RValue* result, const char* className) {
    NewObjectValue(result);
    ConstructPlainStruct(result);
    result->pObj->m_className = className;
    return result->pObj;
}

void EmptyArrayMember(ZPObjectBase* o, const char* name) {
    RValue a{};
    a.kind = KIND_ARRAY;
    a.pArray = NewArrayRecord();
    AddStructMemberValue(o, name, &a, 0);
    FreeValue(&a);
}

void F_SequenceTrackNew(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    int32_t t = 0;
    if (!TypeArg(argc, args, "sequencetrack_new() - requires a type parameter", &t)) return;
    const TypeRow* row = Row(t);
    if (!row || !row->trackClass) {
        RaiseScriptErrorText("Unsupported track type");
        return;
    }
    RValue track{};
    ZPObjectBase* o = NewClassStruct(&track, row->trackClass);
    AddStructMemberReal(o, "type", t, 0);
    if (row->trackStore) EmptyArrayMember(o, "keyframes");
    CopyValue(&result, &track);
    FreeValue(&track);
}

void F_SequenceKeyframeNew(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    int32_t t = 0;
    if (!TypeArg(argc, args, "sequencekeyframe_new() - requires a type parameter", &t)) return;
    const TypeRow* row = Row(t);
    if (!row || !row->dataClass) {
        RaiseScriptErrorText("Unsupported keyframe type");
        return;
    }
    RValue key{};
    ZPObjectBase* o = NewClassStruct(&key, "SequenceKeyframe");
    AddStructMemberReal(o, "frame", 0, 0);
    AddStructMemberReal(o, "length", 0, 0);
    AddStructMemberBool(o, "stretch", 0, 0);
    AddStructMemberBool(o, "disabled", 0, 0);
    RValue channels{};
    NewObjectValue(&channels);
    ConstructPlainStruct(&channels);
    AddStructMemberValue(o, "channels", &channels, 0);
    FreeValue(&channels);
    CopyValue(&result, &key);
    FreeValue(&key);
}

void F_SequenceKeyframeDataNew(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    int32_t t = 0;
    if (!TypeArg(argc, args, "sequencekeyframedata_new() - requires a type parameter", &t)) return;
    const TypeRow* row = Row(t);
    if (!row || !row->dataClass) {
        RaiseScriptErrorText("Unsupported keyframe type");
        return;
    }
    RValue data{};
    ZPObjectBase* o = NewClassStruct(&data, row->dataClass);
    AddStructMemberReal(o, "channel", -1, 0);
    switch (t) {
    case 1:
        AddStructMemberReal(o, "spriteIndex", -1, 0);
        break;
    case 2:
        AddStructMemberReal(o, "soundIndex", -1, 0);
        AddStructMemberReal(o, "emitterIndex", -1, 0);
        AddStructMemberReal(o, "playbackMode", 0, 0);
        break;
    case 5:
        AddStructMemberBool(o, "value", 0, 0);
        break;
    case 7:
        AddStructMemberReal(o, "sequence", -1, 0);
        break;
    case 13:
        AddStructMemberReal(o, "imageIndex", 0, 0);
        break;
    case 14:
        AddStructMemberReal(o, "objectIndex", -1, 0);
        break;
    case 15:
        EmptyArrayMember(o, "events");
        break;
    case 17:
        AddStructMemberBool(o, "wrap", 0, 0);
        AddStructMemberReal(o, "fontIndex", -1, 0);
        break;
    case 18:
        AddStructMemberReal(o, "particleSystemIndex", -1, 0);
        break;
    default:
        break;
    }
    CopyValue(&result, &data);
    FreeValue(&data);
}

} // namespace

// The two runs of the sequence builtins in the resource family's order (the curve builtins come
// between them).
void RegisterSequenceResourceFunctions() {
    AddBuiltinFunction("sequence_create", F_SequenceCreate, 0, true);
    AddBuiltinFunction("sequence_destroy", F_SequenceDestroy, 1, true);
    AddBuiltinFunction("sequence_get", F_SequenceGet, 1, true);
    AddBuiltinFunction("sequence_exists", F_SequenceExists, 1, true);
}

void RegisterSequenceObjectFunctions() {
    AddBuiltinFunction("sequence_keyframe_new", F_SequenceKeyframeNew, 1, true);
    AddBuiltinFunction("sequence_keyframedata_new", F_SequenceKeyframeDataNew, 1, true);
    AddBuiltinFunction("sequence_track_new", F_SequenceTrackNew, 1, true);
    AddBuiltinFunction("sequence_get_objects", F_SequenceGetObjects, 1, true);
    AddBuiltinFunction("sequence_instance_override_object", F_SequenceInstanceOverrideObject, 3, true);
}
