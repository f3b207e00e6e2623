// Effect builtins: making FX objects by name, reading and setting their parameters, and attaching
// them to room layers, enabling and clearing them there.
#include <vector>
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Room/Room_Effect.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_Main.h"

namespace {

// Lets scripts create effect objects, read and set their parameters, and attach them to layers of
// the target room. An effect is made by name, passed around as a struct value and recognised again
// through EffectsManager. The list in fx->info names the parameters, while the values are reached
// through the effect's own get and set calls. FxArg and LayerArg do the shared argument work and
// return null on failure. Attaching or clearing touches two places that must agree: the layer's
// effect value and the room's record of effect layers.
constexpr int32_t kRefLayer = 0x8000006;

// The layer an argument names in the layer builtins' target room: a name, or an id; null when none.
CLayer* LayerArg(RValue* args, int i) {
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return nullptr;
    if (args[i].Kind() == KIND_STRING) return Layer_FindByName(room, ValueStringText(&args[i]));
    // A layer id isn't an index into a table of known size, so the limit is INT32_MAX and the
    // search in the room decides whether the layer exists.
    return Layer_FindById(room, ArgRefChecked(args, i, kRefLayer, INT32_MAX, nullptr, true, false));
}

// The count check and the FX object of argument 0; null (after the error) when either fails.
EffectInstance* FxArg(RValue* args, bool countOk, const char* countError, const char* fxError) {
    // The count is tested before args[0] is read. Callers pass in the outcome of the test, because
    // some need an exact count and fx_set_parameter needs a minimum.
    if (!countOk) {
        RaiseScriptErrorText(countError);
        return nullptr;
    }
    EffectInstance* fx = EffectsManager::FromValue(&args[0]);
    if (!fx) RaiseScriptErrorText(fxError);
    return fx;
}

void F_FxCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    if (argc != 1) {
        RaiseScriptErrorText("fx_create() - wrong number of arguments");
        return;
    }
    // If no effect is made for the name, the -1 stays and this function raises no error.
    if (EffectInstance* fx = EffectsManager::CreateEffect(ArgString(args, 0))) {
        result.flags = 0;
        InitObjectValue(&result, fx);
    }
}

void F_FxGetName(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    if (EffectInstance* fx = FxArg(args, argc == 1, "fx_get_name() - wrong number of arguments",
                                   "fx_get_name() - parameter should be an FX object"))
        NewStringValue(&result, fx->info->name.c_str());
}

void F_FxGetParameterNames(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    EffectInstance* fx = FxArg(args, argc == 1, "fx_get_parameter_names() - wrong number of arguments",
                               "fx_get_parameter_names() - parameter should be an FX object");
    // An effect without a host or without parameters gives -1 and not an empty array, so scripts
    // have to check the answer before they loop over it.
    if (!fx || !fx->host || fx->info->params.empty()) return;
    result.kind = KIND_ARRAY;
    result.flags = 0;
    result.pArray = NewArrayRecord();
    for (size_t i = 0; i < fx->info->params.size(); ++i) {
        RValue name{};
        NewStringValue(&name, fx->info->params[i].name.c_str());
        SetArrayElement(&result, &name, self, static_cast<int32_t>(i));
        // The local string value is released after it is stored, in each round of the loop.
        FreeValue(&name);
    }
}

void F_FxGetParameter(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    EffectInstance* fx = FxArg(args, argc == 2, "fx_get_parameter() - wrong number of arguments",
                               "fx_get_parameter() - first parameter should be an FX object");
    if (!fx) return;
    // A parameter that isn't found comes back as null and leaves -1 in result.
    if (RValue* value = fx->GetParameter(ArgString(args, 1))) CopyValue(&result, value);
}

void F_FxGetParameters(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    EffectInstance* fx = FxArg(args, argc == 1, "fx_get_parameters() - wrong number of arguments",
                               "fx_get_parameters() - parameter should be an FX object");
    if (!fx || !fx->host || fx->info->params.empty()) return;
    RValue params{};
    NewObjectValue(&params);
    ConstructPlainStruct(&params);
    params.pObj->m_className = "EffectParameterObject";
    // Members carry the declared parameter names, and a parameter without a value is left out. The
    // flags let a script list and change them, and the struct can be handed to F_FxSetParameters,
    // which looks for the same names.
    for (const EffectParamInfo& p : fx->info->params)
        if (RValue* value = fx->GetParameter(p.name.c_str()))
            AddStructMemberValue(params.pObj, p.name.c_str(), value,
                                 PROP_ENUMERABLE | PROP_CONFIGURABLE | PROP_WRITABLE);
    // The result takes its copy before the local value is released; the other order would copy a
    // value already given up.
    CopyValue(&result, &params);
    FreeValue(&params);
}

void F_FxGetSingleLayer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, 0);
    EffectInstance* fx = FxArg(args, argc == 1, "fx_get_single_layer() - wrong number of arguments",
                               "fx_get_single_layer() - parameter should be an FX object");
    if (!fx || !fx->host) return;
    RValue* m = fx->host->FindMember(Variable_FindOrAdd("kwAffectsSingleLayerOnly"));
    // A member that is missing or unset counts as false. ArgBool expects an argument array, so the
    // member is passed as an array of one and read at index 0.
    if (m && m->Kind() != KIND_UNSET && ArgBool(m, 0)) InitReal(&result, 1);
}

void F_FxSetParameter(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    EffectInstance* fx = FxArg(args, argc >= 3, "fx_set_parameter() - wrong number of arguments",
                               "fx_set_parameter() - first parameter should be an FX object");
    if (!fx) return;
    const char* name = ArgString(args, 1);
    if (argc == 3) {
        // A single value is passed on as it is, so a script may also give a ready-made array here.
        fx->SetParameter(name, &args[2]);
        return;
    }
    // Several values: one array of them all.
    RValue list{};
    list.kind = KIND_ARRAY;
    list.pArray = NewArrayRecord();
    // Argument i goes to element i - 2. With argc 6 the loop stores args[5] in element 3 first and
    // args[2] in element 0 last, so the first write is to the highest index and the argument order
    // is kept.
    for (int i = argc - 1; i >= 2; --i)
        SetArrayElement(&list, &args[i], self, i - 2);
    fx->SetParameter(name, &list);
    FreeValue(&list);
}

void F_FxSetParameters(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    EffectInstance* fx = FxArg(args, argc == 2, "fx_set_parameters() - wrong number of arguments",
                               "fx_set_parameters() - first parameter should be an FX object");
    if (!fx) return;
    // The kind is tested before pObj, since only a struct value holds an object pointer there, and
    // a struct value with a null pointer is refused too.
    if (args[1].Kind() != KIND_STRUCT || !args[1].pObj) {
        RaiseScriptErrorText("fx_set_parameters() - second parameter should be a parameter struct");
        return;
    }
    // The loop follows the effect's declared parameters and not the struct's members. Members with
    // other names are ignored, and parameters that the struct doesn't mention keep their values.
    for (const EffectParamInfo& p : fx->info->params) {
        RValue* m = args[1].pObj->FindMember(Variable_FindOrAdd(p.name.c_str()));
        if (m && m->Kind() != KIND_UNSET) fx->SetParameter(p.name.c_str(), m);
    }
}

void F_FxSetSingleLayer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    EffectInstance* fx = FxArg(args, argc == 2, "fx_set_single_layer() - wrong number of arguments",
                               "fx_set_single_layer() - first parameter should be an FX object");
    // The flag is stored as one number, 1.0 or 0.0, marked as a boolean, under the name that
    // F_FxGetSingleLayer looks up. It goes through the raw setter, apart from the parameters that
    // scripts set by name.
    if (fx)
        fx->SetParameterRaw("kwAffectsSingleLayerOnly", EFFECT_PARAM_BOOL, {ArgBool(args, 1) ? 1.0 : 0.0});
}

void F_LayerSetFx(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    if (argc != 2) {
        RaiseScriptErrorText("layer_set_fx() - wrong number of arguments");
        return;
    }
    // The effect is checked before the layer is looked up, so a wrong second argument raises an
    // error even if the layer doesn't exist. A missing layer just ends the call with -1.
    if (!EffectsManager::IsFXObject(&args[1])) {
        RaiseScriptErrorText("layer_set_fx() - second parameter should be an FX object");
        return;
    }
    CLayer* layer = LayerArg(args, 0);
    if (!layer) return;
    Layer_SetEffect(layer, &args[1]);
    // LayerArg returns a layer only when there is a target room, so the room pointer can be used
    // here without another test. The room records the layer by its id.
    Layer_GetTargetRoom()->AddEffectLayer(layer->id);
}

void F_LayerGetFx(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    if (argc != 1) {
        RaiseScriptErrorText("layer_get_fx() - wrong number of arguments");
        return;
    }
    CLayer* layer = LayerArg(args, 0);
    // Only a real FX object is copied out; a layer whose effect was cleared gives -1.
    if (layer && EffectsManager::IsFXObject(&layer->effect)) CopyValue(&result, &layer->effect);
}

void F_LayerClearFx(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    if (argc != 1) {
        RaiseScriptErrorText("layer_get_fx() - wrong number of arguments");
        return;
    }
    CLayer* layer = LayerArg(args, 0);
    if (!layer) return;
    RValue none{};
    // An undefined value takes the place of the effect, and F_LayerGetFx then finds no FX object
    // on the layer.
    none.kind = KIND_UNDEFINED;
    Layer_SetEffect(layer, &none);
    // Undoes the AddEffectLayer call of F_LayerSetFx; without it the room would still list a layer
    // that has no effect.
    Layer_GetTargetRoom()->RemoveEffectLayer(layer->id);
}

// Changes only the layer's flag and leaves the effect itself in place, so it can be switched on
// again with its parameters kept.
void F_LayerEnableFx(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, -1);
    if (argc != 2) {
        RaiseScriptErrorText("layer_enable_fx() - wrong number of arguments");
        return;
    }
    // Drawing follows at the next update, when the layer effects step makes the flag effective.
    if (CLayer* layer = LayerArg(args, 0)) layer->effectEnabledThisFrame = ArgBool(args, 1);
}

void F_LayerFxIsEnabled(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The default is 1, so a layer that isn't found, like a wrong argument count, reports enabled
    // and not -1.
    InitReal(&result, 1);
    if (argc != 1) {
        RaiseScriptErrorText("layer_fx_is_enabled() - wrong number of arguments");
        return;
    }
    // Reads the flag that F_LayerEnableFx writes, so a change shows here at once, before drawing
    // has followed it.
    if (CLayer* layer = LayerArg(args, 0)) InitReal(&result, layer->effectEnabledThisFrame ? 1 : 0);
}

} // namespace

// The effect builtins in the resource family's order.
void RegisterEffectFunctions() {
    AddBuiltinFunction("fx_create", F_FxCreate, 1, true);
    AddBuiltinFunction("fx_get_name", F_FxGetName, 1, true);
    AddBuiltinFunction("fx_get_parameter_names", F_FxGetParameterNames, 1, true);
    AddBuiltinFunction("fx_get_parameter", F_FxGetParameter, 2, true);
    AddBuiltinFunction("fx_get_parameters", F_FxGetParameters, 1, true);
    AddBuiltinFunction("fx_get_single_layer", F_FxGetSingleLayer, 1, true);
    // The count of -1 leaves the number of arguments open, because several values may follow the
    // name; F_FxSetParameter makes its own test for at least three.
    AddBuiltinFunction("fx_set_parameter", F_FxSetParameter, -1, true);
    AddBuiltinFunction("fx_set_parameters", F_FxSetParameters, 2, true);
    AddBuiltinFunction("fx_set_single_layer", F_FxSetSingleLayer, 2, true);
    AddBuiltinFunction("layer_set_fx", F_LayerSetFx, 2, true);
    AddBuiltinFunction("layer_get_fx", F_LayerGetFx, 1, true);
    AddBuiltinFunction("layer_clear_fx", F_LayerClearFx, 1, true);
    AddBuiltinFunction("layer_enable_fx", F_LayerEnableFx, 2, true);
    AddBuiltinFunction("layer_fx_is_enabled", F_LayerFxIsEnabled, 1, true);
}
