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
#include "Files/Sequence/Sequence_Script.h"

namespace {

// Reference code that F_SequenceExists hands to ArgRefChecked for a sequence index. It shares its
// high part with the object code below and differs in the low byte, so the two must not be
// swapped.
constexpr int32_t kRefSequence = 0x1000009;
constexpr int32_t kSequenceRefObject = 0x1000000;

// Shared way from argument i to a sequence for the destroy, get and get_objects builtins. Null
// means the argument names no sequence; each caller decides what that means: destroy and get raise
// an error, get_objects returns quietly.
CSequence* SequenceArg(RValue* args, int i) {
    return Sequence_FromArgument(args, i);
}

// The result is set to -1 before anything can fail, a habit of the handlers here, so an early
// return leaves a defined value. Only a sequence that was really made replaces it with a struct.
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
        // A wrong count is reported, but the call goes on if there is at least one argument: with
        // two, args[0] is still used. With none it must stop here, since args[0] would lie past
        // the arguments.
        if (argc < 1) return;
    }
    CSequence* s = SequenceArg(args, 0);
    if (!s) {
        RaiseScriptErrorText("sequence_destroy() - specified sequence not valid");
        return;
    }
    // Sequences that came from the game data are refused; only those without the flag, such as
    // ones a script made, go on to DestroySequence.
    if (s->fromDataFile) {
        RaiseScriptErrorText("sequence_destroy() - can't delete a sequence created in the IDE");
        return;
    }
    // The result stays at -1 after a destroy that worked as well, so it says nothing about
    // success.
    SequenceManager::DestroySequence(s);
}

// Turns an index or a struct into the "Sequence" struct scripts work on. The count check is as
// lenient as in F_SequenceDestroy: extra arguments are reported and then ignored.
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

// Answers 1 or 0 for a lone argument and -1 for a wrong count. A struct and an index take separate
// paths, because a struct is tested by what it holds and an index by looking it up in the manager.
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
    // The manager's capacity is handed over as the bound for the index, but the lookup on the next
    // line has the last word: a null sequence there gives 0.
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
    // No error is raised here; a script that passes something other than a sequence just gets -1
    // back instead of an array.
    if (!s) return;
    // The array is made before the objects are collected, so a sequence that uses no objects gives
    // an empty array and not -1.
    result.kind = KIND_ARRAY;
    result.flags = 0;
    result.pArray = NewArrayRecord();
    std::vector<int32_t> objects = SequenceManager::CollectObjects(s);
    for (size_t i = 0; i < objects.size(); ++i) {
        RValue ref;
        ref.flags = 0;
        // Only the low 24 bits of the id are kept as the asset id: 0x1000005 becomes 5, and a
        // plain 5 stays 5.
        InitRefFromAssetId(&ref, static_cast<uint32_t>(objects[i]) & 0xFFFFFFu);
        SetArrayElement(&result, &ref, nullptr, static_cast<int32_t>(i));
    }
}

// Needs a sequence instance, the object to be replaced and its replacement. The instance is tested
// first, so a bad one ends the call before the object arguments are read. The result stays -1 also
// when the override was made.
void F_SequenceInstanceOverrideObject(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    if (argc != 3) {
        RaiseScriptErrorText("sequence_instance_override_object() - wrong number of arguments");
        return;
    }
    const RValue& inst = args[0];
    if (!SequenceInstance_FromValue(&inst)) {
        RaiseScriptErrorText(
            "sequence_instance_override_object() - specified sequence instance is not valid");
        return;
    }
    const int32_t object = ArgRefChecked(args, 1, kSequenceRefObject, Object_Count(), nullptr, false, false);
    const int32_t replacement = ArgInt32(args, 2);
    SequenceInstance_OverrideObject(SequenceInstance_FromValue(&inst), object, replacement);
}

// ---- Tracks, keyframes and keyframe data -----------------------------------------------------------

// The type argument: count reported when not 1, the call ends only without an argument.
bool TypeArg(int argc, RValue* args, const char* countError, int32_t* t) {
    if (argc != 1) {
        RaiseScriptErrorText(countError);
        if (argc < 1) return false;
    }
    *t = ArgInt32(args, 0);
    return true;
}

// The type number alone picks what is built. SequenceTrack_NewValue writes the new struct into
// result itself, and a false answer means that it does not know the type. The two keyframe
// builtins below follow the same pattern.
void F_SequenceTrackNew(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    int32_t t = 0;
    if (!TypeArg(argc, args, "sequencetrack_new() - requires a type parameter", &t)) return;
    if (!SequenceTrack_NewValue(&result, t)) RaiseScriptErrorText("Unsupported track type");
}

void F_SequenceKeyframeNew(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    int32_t t = 0;
    if (!TypeArg(argc, args, "sequencekeyframe_new() - requires a type parameter", &t)) return;
    if (!SequenceKeyframe_NewValue(&result, t)) RaiseScriptErrorText("Unsupported keyframe type");
}

void F_SequenceKeyframeDataNew(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    int32_t t = 0;
    if (!TypeArg(argc, args, "sequencekeyframedata_new() - requires a type parameter", &t)) return;
    if (!SequenceKey_NewValue(&result, t)) RaiseScriptErrorText("Unsupported keyframe type");
}

} // namespace

// The two runs of the sequence builtins in the resource family's order (the curve builtins come
// between them).
void RegisterSequenceResourceFunctions() {
    // The number after each handler is its argument count. Where a handler also tests argc, both
    // have to change together.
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
