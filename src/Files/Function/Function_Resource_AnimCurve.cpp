// Animation curve builtins: finding curves and their channels, evaluating a channel, and making and
// destroying curves, channels and points. Curves, channels and points reach scripts as structs that
// hold the objects themselves.
#include <cstring>
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sequence/AnimCurve.h"

namespace {

// Lets scripts look up animation curves, read their channels by name or index, evaluate a channel,
// and make or destroy curves, channels and points. CurveArg turns a struct or an index into a
// curve object, and AnimCurve_MakeValue turns an object back into a script value, so the result of
// one builtin can be the argument of the next: get a curve, get its channel, evaluate that
// channel. The manager owns the table of curves. Most failures raise a script error and leave a
// default that was written to result beforehand.
constexpr int32_t kRefAnimCurve = 0x100000A;

// A curve struct, or a curve index (number or reference) checked against the table.
CAnimCurve* CurveArg(RValue* args, int i) {
    // A struct already carries its object, so the table is bypassed. The answer can be null on
    // either route, and callers have to test it.
    if (args[i].Kind() == KIND_STRUCT) return AnimCurve_FromValue(&args[i]);
    int32_t index =
        ArgRefChecked(args, i, kRefAnimCurve, AnimCurveManager::Capacity(), nullptr, false, false);
    return AnimCurveManager::GetCurve(index);
}

// The index of the first channel of that exact name, -1 when none.
int32_t ChannelIndexByName(const CAnimCurve* curve, const char* name) {
    for (size_t i = 0; i < curve->channels.size(); ++i) {
        const CAnimCurveChannel* c = curve->channels[i];
        // A slot may be null and a channel may have no name, so both are tested before the text is
        // compared. An unnamed channel doesn't match even an empty string.
        if (c && c->hasName && c->name == name) return static_cast<int32_t>(i);
    }
    return -1;
}

void F_AnimCurveGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The -1 is written first, so the early returns below need no result of their own.
    InitReal(&result, -1);
    if (argc != 1) {
        RaiseScriptErrorText("animcurve_get() - requires a curve ID");
        return;
    }
    CAnimCurve* curve = CurveArg(args, 0);
    if (!curve) {
        RaiseScriptErrorText("animcurve_get() - specified curve not valid");
        return;
    }
    AnimCurve_MakeValue(&result, curve);
}

// The ways of missing differ. A bad struct, or a channel index that is out of range or points at a
// null slot, raises an error; a curve number without a curve, or a channel name that isn't found,
// quietly gives -1.
void F_AnimCurveGetChannel(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    if (argc != 2) {
        RaiseScriptErrorText("animcurve_get_channel() - wrong number of arguments");
        return;
    }
    CAnimCurve* curve;
    if (args[0].Kind() == KIND_STRUCT) {
        curve = AnimCurve_FromValue(&args[0]);
        if (!curve) {
            RaiseScriptErrorText("animcurve_get_channel() - invalid object specified as curve object (either "
                                 "null or wrong type)");
            return;
        }
    } else {
        // A number is looked up directly and not through CurveArg, so a null curve ends here
        // without an error.
        curve = AnimCurveManager::GetCurve(ArgInt32(args, 0));
        if (!curve) return;
    }
    if (args[1].Kind() == KIND_STRING) {
        int32_t i = ChannelIndexByName(curve, ValueStringText(&args[1]));
        // ChannelIndexByName skips null slots, so an index of 0 or more leads to a real channel.
        if (i >= 0) AnimCurve_MakeValue(&result, curve->channels[static_cast<size_t>(i)]);
        return;
    }
    int32_t i = ArgInt32(args, 1);
    // With three channels the indexes 0 to 2 pass, while -1 and 3 raise the error. The negative
    // test matters because the index is later cast to size_t, where -1 would become a huge number.
    if (i < 0 || i >= static_cast<int32_t>(curve->channels.size())) {
        RaiseScriptErrorText("animcurve_get_channel() - specified channel index out of range");
        return;
    }
    CAnimCurveChannel* channel = curve->channels[static_cast<size_t>(i)];
    if (!channel) {
        RaiseScriptErrorText("animcurve_get_channel() - specified channel is invalid");
        return;
    }
    AnimCurve_MakeValue(&result, channel);
}

void F_AnimCurveGetChannelIndex(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    if (argc != 2) {
        RaiseScriptErrorText("animcurve_get_channel_index() - wrong number of arguments");
        return;
    }
    CAnimCurve* curve = CurveArg(args, 0);
    if (!curve) {
        RaiseScriptErrorText("animcurve_get() - specified curve not valid");
        return;
    }
    if (args[1].Kind() != KIND_STRING) {
        RaiseScriptErrorText("animcurve_get_channel() - second parameter must be channel name");
        return;
    }
    // A name that isn't found gives -1 without an error, the same value as the default.
    InitReal(&result, ChannelIndexByName(curve, ValueStringText(&args[1])));
}

// Takes a channel struct, such as animcurve_get_channel returns, and the position to evaluate as a
// float. The default is 0 here and not -1, so a failed call still yields a plain curve value.
void F_AnimCurveChannelEvaluate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, 0);
    if (argc != 2) {
        RaiseScriptErrorText("animcurvechannel_evaluate() - wrong number of arguments");
        return;
    }
    CAnimCurveChannel* channel = AnimCurveChannel_FromValue(&args[0]);
    if (!channel) {
        RaiseScriptErrorText(
            "animcurvechannel_evaluate() - first parameter is not valid animation curve channel");
        return;
    }
    InitReal(&result, AnimCurveChannel_Evaluate(channel, ArgFloat(args, 1)));
}

void F_AnimCurveCreate(RValue& result, CInstance*, CInstance*, int, RValue*) {
    InitReal(&result, -1);
    CAnimCurve* curve = AnimCurveManager::NewCurve();
    if (!curve) {
        RaiseScriptErrorText("animcurve_create() - could not create new curve");
        return;
    }
    // The struct refers to the manager's own curve object, so what a script reaches through it is
    // the curve and not a snapshot.
    AnimCurve_MakeValue(&result, curve);
}

void F_AnimCurveDestroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    if (argc != 1) {
        RaiseScriptErrorText("animcurve_destroy() - requires a curve ID or object");
        // Without any argument there is no args[0] to read, so the function has to stop here. With
        // extra arguments it carries on with the first.
        if (argc < 1) return;
    }
    CAnimCurve* curve = CurveArg(args, 0);
    if (!curve) {
        RaiseScriptErrorText("animcurve_destroy() - specified curve not valid");
        return;
    }
    // Curves loaded with the game data are refused, whether they were named by index or by struct;
    // only curves made at run time go on to the manager.
    if (curve->fromDataFile) {
        RaiseScriptErrorText("animcurve_destroy() - can't delete a curve created in the IDE");
        return;
    }
    // Nothing is written to result after this, so it holds -1 after a successful destroy too and
    // can't be used as a success flag.
    AnimCurveManager::DestroyCurve(curve);
}

void F_AnimCurveExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    if (argc != 1) {
        RaiseScriptErrorText("animcurve_exists() - requires an animcurve ID or struct");
        return;
    }
    if (args[0].Kind() == KIND_STRUCT) {
        // The manager is asked about the struct's curve, so holding a struct isn't enough to get
        // 1.
        InitReal(&result, AnimCurveManager::Exists(AnimCurve_FromValue(&args[0])) ? 1 : 0);
        return;
    }
    int32_t index = ArgRefChecked(args, 0, kRefAnimCurve, AnimCurveManager::Capacity(), nullptr, true, true);
    // The answer is 1 or 0 for an index; -1 appears only for a wrong argument count.
    InitReal(&result, AnimCurveManager::GetCurve(index) ? 1 : 0);
}

void F_AnimCurveChannelNew(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The channel isn't attached to a curve here, and no pointer to it is kept besides the one in
    // the returned value.
    AnimCurve_MakeValue(&result, new CAnimCurveChannel());
}

void F_AnimCurvePointNew(RValue& result, CInstance*, CInstance*, int, RValue*) {
    AnimCurve_MakeValue(&result, new CCurvePoint());
}

} // namespace

// The two runs of the curve builtins in the resource family's order (the sequence builtins come
// between them), and the ACRV reader.
void RegisterAnimCurveLookupFunctions() {
    AddBuiltinFunction("animcurve_get", F_AnimCurveGet, 1, true);
    AddBuiltinFunction("animcurve_get_channel", F_AnimCurveGetChannel, 2, true);
    AddBuiltinFunction("animcurve_get_channel_index", F_AnimCurveGetChannelIndex, 2, true);
    AddBuiltinFunction("animcurve_channel_evaluate", F_AnimCurveChannelEvaluate, 2, true);
    GameData_SetChunkReader("ACRV", AnimCurve_LoadChunk);
}

// These builtins make and destroy objects, and the creating ones take no arguments. The chunk
// reader isn't set here but in RegisterAnimCurveLookupFunctions, so both functions have to be
// called.
void RegisterAnimCurveFunctions() {
    AddBuiltinFunction("animcurve_create", F_AnimCurveCreate, 0, true);
    AddBuiltinFunction("animcurve_destroy", F_AnimCurveDestroy, 1, true);
    AddBuiltinFunction("animcurve_exists", F_AnimCurveExists, 1, true);
    AddBuiltinFunction("animcurve_channel_new", F_AnimCurveChannelNew, 0, true);
    AddBuiltinFunction("animcurve_point_new", F_AnimCurvePointNew, 0, true);
}
