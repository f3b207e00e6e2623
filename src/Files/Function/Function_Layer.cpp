/*
 * Lets scripts create, find, change and destroy room layers and the elements on them, and
 * registers these builtins by name. A typical call first stores a default answer and checks the
 * argument count, then takes the target room, resolves the layer or element argument in it, and
 * only then acts or overwrites the answer. Bad counts raise script errors, while a missing layer
 * or element is usually just a console line or silence, with the default answer left standing.
 * Elements hang in a linked list on their layer, and instance elements refer to live instances by
 * id, so moves and depth changes have to keep both sides in step. The room that is running is
 * treated differently from other rooms, because only its instances are looked up and changed
 * directly. The helpers in layer_builtins are shared with the other layer builtins.
 */
#include "Files/Function/Function_Layer.h"
#include <cstdio>
#include <vector>
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"

namespace layer_builtins {

// Stores the default answer before the count is checked, so that a caller may return at any later
// point and the script still gets a defined result. False means that the error has been raised
// already.
bool Begin(RValue& result, double defaultResult, int argc, int want, const char* countText) {
    InitReal(&result, defaultResult);
    if (argc == want) return true;
    RaiseScriptErrorText(countText);
    return false;
}

// A layer is named either by a string or by a reference or number. The argument is converted even
// when there is no room; the answer is then null, as for an unknown layer.
CLayer* FindLayerArg(CRoom* room, RValue* args, int i) {
    if (args[i].Kind() == KIND_STRING) {
        // A null name is searched as empty text instead of being passed on.
        const char* name = ArgString(args, i);
        return room ? Layer_FindByName(room, name ? name : "") : nullptr;
    }
    int32_t id = static_cast<int32_t>(ArgRef(args, i, kLayerRefType, false));
    return room ? Layer_FindById(room, id) : nullptr;
}

CLayerElement* FindElementArg(RValue* args, int i, int32_t type) {
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return nullptr;
    CLayerElement* e = Layer_FindElement(room, ArgInt32(args, i));
    // An element of another type counts as not found. Callers rely on this when they cast the
    // result to the class of the type they asked for.
    return e && e->type == type ? e : nullptr;
}

CLayerElement* FirstWithId(CLayer* layer, int32_t id) {
    // A null layer is allowed and simply gives a loop without a pass.
    for (CLayerElement* e = layer ? layer->firstElement : nullptr; e; e = e->next)
        if (e->id == id) return e;
    return nullptr;
}

int32_t AddMadeElement(CRoom* room, CLayer* layer, CLayerElement* element) {
    // The last argument tells whether the room is the running one, so the caller need not work
    // that out.
    return Layer_AddElement(room, layer, element, room == Run_CurrentRoom);
}

// Replaces the result by a new array of numbers. With a count of 0 the array stays empty and
// values is not read, so it may be null.
void ArrayOfReals(RValue& result, const double* values, int32_t count) {
    FreeValue(&result);
    result.kind = KIND_ARRAY;
    result.flags = 0;
    result.pArray = NewArrayRecord();
    if (count > 0) ArrayGrow(result.pArray, count);
    for (int32_t k = count - 1; k >= 0; --k) { // the last first: the array takes its length once
        RValue v;
        InitReal(&v, values[k]);
        SetArrayElement(&result, &v, nullptr, k);
    }
}

} // namespace layer_builtins

using namespace layer_builtins;

namespace {

// Releases the old result first, so it can be called twice in one builtin: once for the default
// reference and once for the layer found.
void LayerRefResult(RValue& result, int32_t id) {
    FreeValue(&result);
    InitRefValue(&result, kLayerRefType, id);
}

// Like ArrayOfReals, but for finished values such as layer references. It fills from the last
// index down for the same reason.
void ArrayOfValues(RValue& result, std::vector<RValue>& values) {
    FreeValue(&result);
    result.kind = KIND_ARRAY;
    result.flags = 0;
    result.pArray = NewArrayRecord();
    for (int32_t k = static_cast<int32_t>(values.size()) - 1; k >= 0; --k)
        SetArrayElement(&result, &values[static_cast<size_t>(k)], nullptr, k);
}

// A layer builtin that takes one layer and reports a missing one on the debug console (when
// `missing` is given); null when the count is wrong or the layer was not found.
CLayer* LayerOf(RValue& result, double defaultResult, int argc, int want, RValue* args, const char* countText,
                const char* missing) {
    // Null covers both a wrong count and a missing layer. Callers need not tell them apart: the
    // result already holds the default, so doing nothing is the right answer to either.
    if (!Begin(result, defaultResult, argc, want, countText)) return nullptr;
    CLayer* layer = FindLayerArg(Layer_GetTargetRoom(), args, 0);
    if (!layer && missing) DebugConsole->Output("%s", missing);
    return layer;
}

LAYER_BUILTIN(F_LayerGetId) {
    // The default is a layer reference with id -1, not a plain number, so the result has the same
    // kind whether or not the layer is found.
    LayerRefResult(result, -1);
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    if (argc != 1) {
        RaiseScriptErrorText("layer_get_id() - takes a single argument");
        return;
    }
    const char* name = ArgString(args, 0);
    if (CLayer* l = Layer_FindByName(room, name ? name : "")) LayerRefResult(result, l->id);
}

LAYER_BUILTIN(F_LayerGetIdAtDepth) {
    // The default is an array with the single number -1, not an empty array. A script therefore
    // always finds an element 0, and has to compare it with -1 to notice a miss.
    const double none = -1;
    ArrayOfReals(result, &none, 1);
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    if (argc != 1) {
        RaiseScriptErrorText("layer_get_id_at_depth() - takes a single argument");
        return;
    }
    int32_t depth = ArgInt32(args, 0);
    std::vector<RValue> refs;
    for (CLayer* l = room->layers.first; l; l = l->next) {
        // Dynamic layers are left out even if their depth matches. Several layers may share a
        // depth, so the search goes on to the end of the list.
        if (l->dynamic || l->depth != depth) continue;
        RValue v;
        InitRefValue(&v, kLayerRefType, l->id);
        refs.push_back(v);
    }
    // Replaces the default array only when something was found, and then with references instead
    // of numbers.
    if (!refs.empty()) ArrayOfValues(result, refs);
}

LAYER_BUILTIN(F_LayerGetDepth) {
    if (CLayer* l = LayerOf(result, -1, argc, 1, args, "layer_get_depth() - wrong number of arguments",
                            "layer_get_depth() - layer not found in current room\n"))
        InitReal(&result, l->depth);
}

LAYER_BUILTIN(F_LayerCreate) {
    LayerRefResult(result, -1);
    if (argc < 1) {
        RaiseScriptErrorText("layer_create() - must have at least 1 argument");
        return;
    }
    CRoom* room = Layer_GetTargetRoom();
    int32_t depth = ArgInt32(args, 0);
    // The name is optional; null marks it as not given, which is tested again after the layer
    // exists.
    const char* name = argc >= 2 ? ArgString(args, 1) : nullptr;
    if (!room) return;
    CLayer* layer = Layer_Create(room, depth, name);
    if (!layer) return;
    if (!name) {
        char text[16];
        // The default name is built from the id in hexadecimal, which is why the layer has to be
        // created first: id 26 gives "_layer_1a". The buffer fits exactly in the worst case, 7
        // characters of prefix, 8 digits and the closing zero.
        snprintf(text, sizeof text, "%s_%x", "_layer", static_cast<unsigned>(layer->id));
        Layer_SetName(layer, text);
    }
    LayerRefResult(result, layer->id);
}

LAYER_BUILTIN(F_LayerDestroy) {
    // The result stays -1 on success as well, so a script cannot read from it whether a layer was
    // destroyed.
    if (CLayer* l = LayerOf(result, -1, argc, 1, args, "layer_destroy() - wrong number of arguments",
                            "layer_destroy() - layer not found in current room\n"))
        Layer_Destroy(Layer_GetTargetRoom(), l->id);
}

LAYER_BUILTIN(F_LayerDestroyInstances) {
    if (!Begin(result, -1, argc, 1, "layer_destroy_instances() - takes one argument")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    CLayer* layer = FindLayerArg(room, args, 0);
    if (!layer) {
        DebugConsole->Output("layer_destroy_instances() - can't find specified layer\n");
        return;
    }
    // Kept because the layer pointer may not outlive the destruction below; the layer is looked up
    // again by this id each time round.
    int32_t layerId = layer->id;
    CLayerElement* e = layer->firstElement;
    while (e) {
        // Elements other than instances stay on the layer; the walk only steps over them.
        if (e->type != eLayerElementType_Instance) {
            e = e->next;
            continue;
        }
        CLayerElement* before = e->prev;
        Layer_DestroyElement(room, e->id, false, true);
        // A Destroy event may have changed the layer: go on from what is left of it.
        layer = Layer_FindById(room, layerId);
        if (!layer) return;
        e = before && before->layer == layer ? before->next : layer->firstElement;
    }
}

// The element records of an instance moved to a layer of a room that is not running.
void AddInstanceToResting(CRoom* room, CLayer* layer, int32_t instanceId) {
    // An instance may already have an element record in this room. It is looked for first, so that
    // the old record can be released before the new one is made.
    if (CLayerInstanceElement* old = LayerElementByInstance(room, instanceId)) {
        CLayer* named = Layer_FindById(room, Layer_GetInstanceLayerId(room, instanceId));
        // The record and the layer noted for the instance must agree. If they do not, this is
        // reported and the old record is left in place.
        if (named && old->layer != named) {
            DebugConsole->Output("Layer system integrity compromised, instance %d not on layer %d\n",
                                 instanceId, named->id);
        } else if (named) {
            int32_t oldLayer = named->id;
            Layer_ReleaseElementRecord(room, old);
            // Looked up again by id after the release. Only a dynamic layer goes away when it has
            // become empty; an ordinary layer stays, even with no elements.
            CLayer* left = Layer_FindById(room, oldLayer);
            if (left && left->dynamic && left->elementCount == 0) Layer_Destroy(room, oldLayer);
        }
    }
    auto* e = static_cast<CLayerInstanceElement*>(Layer_NewElement(eLayerElementType_Instance));
    // The record refers to the instance by id alone, as no live instance is looked up for such a
    // room. Both ids are set before the element is linked into the layer.
    e->instanceId = instanceId;
    e->id = Layer_NextElementId();
    Layer_InsertElement(room, layer, e, false);
}

LAYER_BUILTIN(F_LayerAddInstance) {
    if (!Begin(result, -1, argc, 2, "layer_add_instance() - wrong number of arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = FindLayerArg(room, args, 0);
    if (!layer) {
        RaiseScriptErrorText("layer_add_instance() - could not find specified layer in current room");
        return;
    }
    int32_t id = ArgInt32(args, 1);
    // Only for the running room is the live instance looked up. For another room the work ends
    // with the element records, and an unknown instance id is not noticed.
    if (room != Run_CurrentRoom) {
        AddInstanceToResting(room, layer, id);
        return;
    }
    CInstance* inst = FindInstanceById(id);
    if (!inst) {
        RaiseScriptErrorText("layer_add_instance() - could not find specified instance");
        return;
    }
    // Taken off its present layer first, so that the instance does not end up with an element on
    // two layers.
    room->RemoveInstanceFromLayer(inst);
    Layer_AddInstance(room, layer, inst);
}

LAYER_BUILTIN(F_LayerHasInstance) {
    // The answer is false from the start and remains so after an error, a missing layer or a
    // missing instance.
    InitBoolValue(&result, 0);
    if (argc != 2) {
        RaiseScriptErrorText("layer_has_instance() - wrong number of arguments");
        return;
    }
    CLayer* layer = FindLayerArg(Layer_GetTargetRoom(), args, 0);
    if (!layer) {
        DebugConsole->Output("layer_has_instance() - could not find specified layer in current room\n");
        return;
    }
    int32_t id = ArgInt32(args, 1);
    // The number decides what is meant: from 100000 up it is the id of one instance, below that an
    // object index. 100005 asks for that very instance, 12 for any instance of object 12.
    if (id >= 100000) {
        CInstance* inst = FindInstanceById(id);
        if (!inst) {
            DebugConsole->Output("layer_has_instance() - could not find specified instance\n");
            return;
        }
        // The layer id in the instance counts only while INST_ON_LAYER is set; without the flag
        // the field alone proves nothing.
        InitBoolValue(&result, (inst->flags & INST_ON_LAYER) && inst->layer == layer->id);
        return;
    }
    for (CLayerElement* e = layer->firstElement; e; e = e->next) {
        if (e->type != eLayerElementType_Instance) continue;
        CInstance* inst = LayerElement_BoundInstance(static_cast<CLayerInstanceElement*>(e));
        // An element without a bound instance cannot match and is passed over.
        if (!inst) continue;
        CObjectDef* def = Object_Get(inst->object_index);
        // Children count as well: if object 15 descends from object 12, asking for 12 also finds
        // an instance of 15. The first match ends the search.
        if (inst->object_index == id || (def && def->IsDescendantOf(id))) {
            InitBoolValue(&result, 1);
            return;
        }
    }
}

LAYER_BUILTIN(F_LayerInstanceGetInstance) {
    // A miss answers the plain number -4, a hit an instance reference. The reference is made from
    // the id in the element, without a check that the instance exists.
    if (!Begin(result, -4, argc, 1, "layer_instance_get_instance() - wrong number of arguments")) return;
    if (auto* e = static_cast<CLayerInstanceElement*>(FindElementArg(args, 0, eLayerElementType_Instance)))
        InitRefValue(&result, kInstanceRefType, e->instanceId);
}

LAYER_BUILTIN(F_LayerSetVisible) {
    // The answer stays -1 after a successful change too, as in the other setters built on LayerOf.
    if (CLayer* l = LayerOf(result, -1, argc, 2, args, "layer_set_visible() - wrong number of arguments",
                            "layer_set_visible() - could not find specified layer in current room\n"))
        l->visible = ArgBool(args, 1);
}

LAYER_BUILTIN(F_LayerGetVisible) {
    // A missing layer answers 0, the same as a hidden one; only the console line tells them apart.
    if (CLayer* l = LayerOf(result, 0, argc, 1, args, "layer_get_visible() - wrong number of arguments",
                            "layer_get_visible() - could not find specified layer in current room\n"))
        InitReal(&result, l->visible ? 1 : 0);
}

LAYER_BUILTIN(F_LayerExists) {
    // No message is given for a missing layer, since that is an ordinary answer to this question.
    if (LayerOf(result, 0, argc, 1, args, "layer_exists() - wrong number of arguments", nullptr))
        InitReal(&result, 1);
}

// The float properties of a layer: a setter and a getter each.
#define LAYER_FLOAT(setter, getter, field, name, getName)                                                    \
    LAYER_BUILTIN(setter) {                                                                                  \
        if (CLayer* l = LayerOf(result, -1, argc, 2, args, name "() - wrong number of arguments", nullptr))  \
            l->field = ArgFloat(args, 1);                                                                    \
    }                                                                                                        \
    LAYER_BUILTIN(getter) {                                                                                  \
        if (CLayer* l =                                                                                      \
                LayerOf(result, 0, argc, 1, args, getName "() - wrong number of arguments", nullptr))        \
            InitReal(&result, l->field);                                                                     \
    }
// Each use makes two builtins for one field. The setter leaves -1 as its result. The getter
// answers 0 for a missing layer, which looks like a field that is 0, and neither writes to the
// console.
LAYER_FLOAT(F_LayerX, F_LayerGetX, x, "layer_x", "layer_get_x")
LAYER_FLOAT(F_LayerY, F_LayerGetY, y, "layer_y", "layer_get_y")
LAYER_FLOAT(F_LayerHSpeed, F_LayerGetHSpeed, hspeed, "layer_hspeed", "layer_get_hspeed")
LAYER_FLOAT(F_LayerVSpeed, F_LayerGetVSpeed, vspeed, "layer_vspeed", "layer_get_vspeed")
#undef LAYER_FLOAT

LAYER_BUILTIN(F_LayerShader) {
    if (CLayer* l = LayerOf(result, -1, argc, 2, args, "layer_shader() - wrong number of arguments", nullptr))
        l->shader = ArgInt32(args, 1);
}

LAYER_BUILTIN(F_LayerGetShader) {
    // The getter answers -1 for a missing layer, where the float getters above answer 0.
    if (CLayer* l =
            LayerOf(result, -1, argc, 1, args, "layer_get_shader() - wrong number of arguments", nullptr))
        InitReal(&result, l->shader);
}

// Common body of the two script setters; begin selects the slot and the matching error text. The
// script argument is handed to the layer as it came, without a conversion here.
void SetLayerScript(RValue& result, int argc, RValue* args, bool begin) {
    CLayer* l = LayerOf(result, -1, argc, 2, args,
                        begin ? "layer_script_begin() - wrong number of arguments"
                              : "layer_script_end() - wrong number of arguments",
                        nullptr);
    if (!l) return;
    if (begin)
        l->SetBeginScript(&args[1]);
    else
        l->SetEndScript(&args[1]);
    // Asked after the change, so it goes by what the layer now holds: LayerScriptInstance_Get is
    // called only if a script is really set.
    if (begin ? l->HasBeginScript() : l->HasEndScript()) LayerScriptInstance_Get(true);
}

LAYER_BUILTIN(F_LayerScriptBegin) {
    SetLayerScript(result, argc, args, true);
}

LAYER_BUILTIN(F_LayerScriptEnd) {
    SetLayerScript(result, argc, args, false);
}

// Answers the stored script value in the kind it has, while a missing layer gives the number -1.
LAYER_BUILTIN(F_LayerGetScriptBegin) {
    if (CLayer* l = LayerOf(result, -1, argc, 1, args, "layer_get_script_begin() - wrong number of arguments",
                            nullptr))
        CopyValue(&result, &l->beginScript);
}

LAYER_BUILTIN(F_LayerGetScriptEnd) {
    if (CLayer* l =
            LayerOf(result, -1, argc, 1, args, "layer_get_script_end() - wrong number of arguments", nullptr))
        CopyValue(&result, &l->endScript);
}

LAYER_BUILTIN(F_LayerSetTargetRoom) {
    // The room number is stored as given, with no check that such a room exists, and stays in
    // force until it is set again or reset.
    if (argc >= 1) LayerTargetRoom = ArgInt32(args, 0); // a call without an argument reads nothing
}

LAYER_BUILTIN(F_LayerGetTargetRoom) {
    InitReal(&result, LayerTargetRoom);
}

LAYER_BUILTIN(F_LayerResetTargetRoom) {
    // After the reset layer_get_target_room answers -1.
    LayerTargetRoom = -1;
}

LAYER_BUILTIN(F_LayerGetAll) {
    if (!Begin(result, -1, argc, 0, "layer_get_all() - doesn't take any arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    // Without a room the answer is the number -1 and not an array, so a script has to expect both
    // kinds.
    if (!room) return;
    std::vector<double> ids;
    // Dynamic layers are left out, as in the search by depth. The ids are given as plain numbers,
    // not as layer references.
    for (CLayer* l = room->layers.first; l; l = l->next)
        if (!l->dynamic) ids.push_back(l->id);
    ArrayOfReals(result, ids.data(), static_cast<int32_t>(ids.size()));
}

LAYER_BUILTIN(F_LayerGetAllElements) {
    if (!Begin(result, -1, argc, 1, "layer_get_all_elements() - takes one argument")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    CLayer* layer = FindLayerArg(room, args, 0);
    if (!layer) {
        DebugConsole->Output("layer_get_all_elements() - can't find specified layer\n");
        return;
    }
    std::vector<double> ids;
    // The count is only a hint for the reservation. A negative one is taken as 0, because cast to
    // an unsigned type it would ask for a huge block.
    ids.reserve(static_cast<size_t>(layer->elementCount > 0 ? layer->elementCount : 0));
    for (CLayerElement* e = layer->firstElement; e; e = e->next) {
        if (e->type == eLayerElementType_Instance) {
            CInstance* inst = FindInstanceById(static_cast<CLayerInstanceElement*>(e)->instanceId);
            // Instances destroyed or about to be are left out although their elements are still
            // linked. An element whose instance is not found at all is still listed.
            if (inst && (inst->flags & (INST_DESTROYED | INST_DESTROY_PENDING))) continue;
        }
        ids.push_back(e->id);
    }
    ArrayOfReals(result, ids.data(), static_cast<int32_t>(ids.size()));
}

LAYER_BUILTIN(F_LayerGetName) {
    // A layer without a name answers the empty string, a missing layer the number -1.
    if (CLayer* l =
            LayerOf(result, -1, argc, 1, args, "layer_get_name() - takes a layer name or ID", nullptr))
        SetStringValue(&result, l->name ? l->name : "");
}

LAYER_BUILTIN(F_LayerDepth) {
    if (!Begin(result, -1, argc, 2, "layer_depth() - wrong number of parameters")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    CLayer* layer = FindLayerArg(room, args, 0);
    if (!layer) {
        DebugConsole->Output("layer_depth() - can't find specified layer\n");
        return;
    }
    int32_t depth = ArgInt32(args, 1);
    // An unchanged depth ends the call here, so that no instance is queued for nothing.
    if (depth == layer->depth) return;
    Layer_SetDepth(room, layer, depth, false);
    for (CLayerElement* e = layer->firstElement; e; e = e->next) {
        if (e->type != eLayerElementType_Instance) continue;
        if (CInstance* inst = LayerElement_BoundInstance(static_cast<CLayerInstanceElement*>(e))) {
            // Instances carry a depth of their own, which has to follow the layer. Each one is
            // queued after its depth is set, so the queue sees the new value.
            inst->depth = static_cast<float>(depth);
            Layer_QueueDepthChange(inst);
        }
    }
}

// The element of the argument in a room that must exist; null after the builtin's console line.
CLayerElement* ElementOrReport(RValue* args, const char* name, CRoom** roomOut) {
    // The room is handed out even when it is null. A null element means that the reason is already
    // on the console, so the callers just return and leave their default of -1.
    CRoom* room = Layer_GetTargetRoom();
    *roomOut = room;
    if (!room) {
        DebugConsole->Output("%s() - room is invalid\n", name);
        return nullptr;
    }
    CLayerElement* e = Layer_FindElement(room, ArgInt32(args, 0));
    if (!e) DebugConsole->Output("%s() - can't find specified element\n", name);
    return e;
}

LAYER_BUILTIN(F_LayerGetElementLayer) {
    if (!Begin(result, -1, argc, 1, "layer_get_element_layer() - takes a single parameter")) return;
    CRoom* room;
    CLayerElement* e = ElementOrReport(args, "layer_get_element_layer", &room);
    if (!e) return;
    // An element can be found and yet have no layer, so the pointer is tested before its id is
    // read.
    if (!e->layer) {
        DebugConsole->Output("layer_get_element_layer() - element is not on a valid layer\n");
        return;
    }
    InitReal(&result, e->layer->id);
}

LAYER_BUILTIN(F_LayerGetElementType) {
    if (!Begin(result, -1, argc, 1, "layer_get_element_type() - takes a single parameter")) return;
    CRoom* room;
    if (CLayerElement* e = ElementOrReport(args, "layer_get_element_type", &room)) InitReal(&result, e->type);
}

LAYER_BUILTIN(F_LayerElementMove) {
    if (!Begin(result, -1, argc, 2, "layer_element_move() - takes two parameters")) return;
    CRoom* room;
    CLayerElement* e = ElementOrReport(args, "layer_element_move", &room);
    if (!e) return;
    // The target is looked up by id only. Unlike the builtins that use FindLayerArg, this one does
    // not try a layer name.
    CLayer* target = Layer_FindById(room, static_cast<int32_t>(ArgRef(args, 1, kLayerRefType, false)));
    if (!target) {
        DebugConsole->Output("layer_element_move() - can't find target layer\n");
        return;
    }
    // A move to the layer it is already on changes nothing, so the element keeps its place in the
    // list.
    if (e->layer == target) return;
    // Unlinked before it is inserted, because the element has one set of list links and cannot be
    // in two lists at once.
    if (e->layer) LayerElement_Unlink(e->layer, e);
    CInstance* inst = nullptr;
    if (e->type == eLayerElementType_Instance) {
        inst = LayerElement_BoundInstance(static_cast<CLayerInstanceElement*>(e));
        if (inst) {
            // The instance keeps its own note of its layer. It must be changed along with the
            // element, or layer_has_instance would go on answering for the old layer.
            inst->layer = target->id;
            inst->flags |= INST_ON_LAYER;
        }
    }
    Layer_InsertElement(room, target, e, false);
    // Done last, because the element must already be on the target layer before it can be given
    // its proper place there.
    if (inst) Layer_RepositionInstanceElement(room, inst);
}

// Deactivates the layer's active instances (from the front) or activates its deactivated ones
// (from the back); the instances change lists after the event phase.
void ChangeLayerActivation(RValue& result, int argc, RValue* args, bool activate) {
    if (!Begin(result, 0, argc, 1,
               activate ? "instance_activate_layer() - wrong number of arguments"
                        : "instance_deactivate_layer() - wrong number of arguments"))
        return;
    // A missing layer is passed over in silence, with the result left at 0.
    CLayer* layer = FindLayerArg(Layer_GetTargetRoom(), args, 0);
    if (!layer) return;
    for (CLayerElement* e = activate ? layer->lastElement : layer->firstElement; e;
         e = activate ? e->prev : e->next) {
        if (e->type != eLayerElementType_Instance) continue;
        CInstance* inst = LayerElement_BoundInstance(static_cast<CLayerInstanceElement*>(e));
        if (!inst) continue;
        bool deactivated = (inst->flags & INST_DEACTIVATED) != 0;
        // This relies on active instances standing before deactivated ones. With A1 A2 D1 D2,
        // deactivating visits A1 and A2 and stops at D1, while activating visits D2 and D1 and
        // stops at A2. An instance out of this order would end the walk too early.
        if (deactivated != activate) break; // the other zone begins here
        inst->SetDeactivated(!activate);
        // The flag changes at once, but the instance is only noted here for the later change of
        // lists.
        g_PendingActivation.Add(inst);
    }
}

LAYER_BUILTIN(F_InstanceActivateLayer) {
    ChangeLayerActivation(result, argc, args, true);
}

LAYER_BUILTIN(F_InstanceDeactivateLayer) {
    ChangeLayerActivation(result, argc, args, false);
}

LAYER_BUILTIN(F_LayerForceDrawDepth) {
    if (argc != 2) {
        RaiseScriptErrorText("layer_force_draw_depth() - takes two parameters");
        return;
    }
    // The switch and the depth are stored separately: with the switch off the depth is still kept,
    // and layer_get_forced_depth still answers it.
    ForcedDrawDepth.forced = ArgBool(args, 0);
    float depth = static_cast<float>(ArgInt32(args, 1));
    // Held within -16000 and 16000: 20000 is stored as 16000, and the getter answers this limited
    // value, not the one the script passed.
    ForcedDrawDepth.depth = depth < -16000 ? -16000 : depth > 16000 ? 16000 : depth;
}

LAYER_BUILTIN(F_LayerIsDrawDepthForced) {
    InitReal(&result, ForcedDrawDepth.forced ? 1 : 0);
}

LAYER_BUILTIN(F_LayerGetForcedDepth) {
    InitReal(&result, ForcedDrawDepth.depth);
}

} // namespace

// The count given here is the number of arguments registered for the name, and should agree with
// the count the routine itself checks for.
void RegisterLayerGeneralFunctions() {
    AddBuiltinFunction("layer_get_id", F_LayerGetId, 1, true);
    AddBuiltinFunction("layer_get_id_at_depth", F_LayerGetIdAtDepth, 1, true);
    AddBuiltinFunction("layer_get_depth", F_LayerGetDepth, 1, true);
    AddBuiltinFunction("layer_create", F_LayerCreate, 2, true);
    AddBuiltinFunction("layer_destroy", F_LayerDestroy, 1, true);
    AddBuiltinFunction("layer_destroy_instances", F_LayerDestroyInstances, 1, true);
    AddBuiltinFunction("layer_add_instance", F_LayerAddInstance, 2, true);
    AddBuiltinFunction("layer_has_instance", F_LayerHasInstance, 2, true);
    AddBuiltinFunction("layer_set_visible", F_LayerSetVisible, 2, true);
    AddBuiltinFunction("layer_get_visible", F_LayerGetVisible, 1, true);
    AddBuiltinFunction("layer_exists", F_LayerExists, 1, true);
    AddBuiltinFunction("layer_x", F_LayerX, 2, true);
    AddBuiltinFunction("layer_y", F_LayerY, 2, true);
    AddBuiltinFunction("layer_get_x", F_LayerGetX, 1, true);
    AddBuiltinFunction("layer_get_y", F_LayerGetY, 1, true);
    AddBuiltinFunction("layer_hspeed", F_LayerHSpeed, 2, true);
    AddBuiltinFunction("layer_vspeed", F_LayerVSpeed, 2, true);
    AddBuiltinFunction("layer_get_hspeed", F_LayerGetHSpeed, 1, true);
    AddBuiltinFunction("layer_get_vspeed", F_LayerGetVSpeed, 1, true);
    AddBuiltinFunction("layer_script_begin", F_LayerScriptBegin, 2, true);
    AddBuiltinFunction("layer_script_end", F_LayerScriptEnd, 2, true);
    AddBuiltinFunction("layer_shader", F_LayerShader, 2, true);
    AddBuiltinFunction("layer_get_script_begin", F_LayerGetScriptBegin, 1, true);
    AddBuiltinFunction("layer_get_script_end", F_LayerGetScriptEnd, 1, true);
    AddBuiltinFunction("layer_get_shader", F_LayerGetShader, 1, true);
    AddBuiltinFunction("layer_set_target_room", F_LayerSetTargetRoom, 1, true);
    AddBuiltinFunction("layer_get_target_room", F_LayerGetTargetRoom, 0, true);
    AddBuiltinFunction("layer_reset_target_room", F_LayerResetTargetRoom, 0, true);
    AddBuiltinFunction("layer_get_all", F_LayerGetAll, 0, true);
    AddBuiltinFunction("layer_get_all_elements", F_LayerGetAllElements, 1, true);
    AddBuiltinFunction("layer_get_name", F_LayerGetName, 1, true);
    AddBuiltinFunction("layer_depth", F_LayerDepth, 2, true);
    AddBuiltinFunction("layer_get_element_layer", F_LayerGetElementLayer, 1, true);
    AddBuiltinFunction("layer_get_element_type", F_LayerGetElementType, 1, true);
    AddBuiltinFunction("layer_element_move", F_LayerElementMove, 2, true);
    AddBuiltinFunction("layer_force_draw_depth", F_LayerForceDrawDepth, 2, true);
    AddBuiltinFunction("layer_is_draw_depth_forced", F_LayerIsDrawDepthForced, 0, true);
    AddBuiltinFunction("layer_get_forced_depth", F_LayerGetForcedDepth, 0, true);
}

// Kept apart from the general group because its place in the order is later:
// RegisterLayerFunctions calls it after the background and sprite groups.
void RegisterLayerActivationFunctions() {
    AddBuiltinFunction("instance_activate_layer", F_InstanceActivateLayer, 1, true);
    AddBuiltinFunction("instance_deactivate_layer", F_InstanceDeactivateLayer, 1, true);
}

// A group of its own for the same reason: it is registered between the tile and the sequence
// builtins.
void RegisterLayerInstanceElementFunctions() {
    AddBuiltinFunction("layer_instance_get_instance", F_LayerInstanceGetInstance, 1, true);
}

// The whole family in its registration order.
void RegisterLayerFunctions() {
    RegisterLayerGeneralFunctions();
    RegisterLayerBackgroundFunctions();
    RegisterLayerSpriteFunctions();
    RegisterLayerActivationFunctions();
    RegisterTilemapElementFunctions();
    RegisterTilemapFunctions();
    RegisterLayerTileFunctions();
    RegisterLayerInstanceElementFunctions();
    RegisterLayerSequenceFunctions();
}
