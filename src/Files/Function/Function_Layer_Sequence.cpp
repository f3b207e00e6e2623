// The sequence element builtins: placement of the element and steering of its playing instance.
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Object.h"
#include "Files/Sequence/Sequence_Script.h"

using namespace layer_builtins;

namespace {

// Bits OR-ed into an element's changeMask to say which part of it a builtin altered. x and y share
// the position bit, and both scales share theirs, so the mask tells that a part changed but not on
// which axis.
constexpr uint64_t kChangedRotation = 0x100;
constexpr uint64_t kChangedPosition = 0x4000;
constexpr uint64_t kChangedScale = 0x8000;
// Bit 48, hence the ull suffix: a mask held in 32 bits would lose it.
constexpr uint64_t kChangedHead = 0x1000000000000ull;

// The downcast holds because the lookup is told to look for the sequence element type. Callers
// must test for null.
CLayerSequenceElement* SequenceArg(RValue* args) {
    return static_cast<CLayerSequenceElement*>(FindElementArg(args, 0, eLayerElementType_Sequence));
}

// The playing instance of the element of argument 0 (null before the element started).
CSequenceInstance* InstanceArg(RValue* args, CLayerSequenceElement** element = nullptr) {
    // The element is handed out before the instance is looked up, so a caller that gets a non-null
    // instance also has a non-null element. The reverse doesn't hold: an element that hasn't
    // started comes back with a null instance.
    CLayerSequenceElement* e = SequenceArg(args);
    if (element) *element = e;
    return e ? SequenceManager::GetInstance(e->instance) : nullptr;
}

LAYER_BUILTIN(F_LayerSequenceCreate) {
    // Begin puts the default in the result and returns false on a wrong argument count, so each
    // early return below leaves -1 for the script.
    if (!Begin(result, -1, argc, 4, "layer_sequence_create() - wrong number of arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = FindLayerArg(room, args, 0);
    if (!layer) {
        RaiseScriptErrorText("layer_sequence_create() - could not find specified layer in current room");
        return;
    }
    // Layer and sequence are both resolved before the element is made, so a failed lookup leaves
    // no half-built element behind.
    CSequence* seq = Sequence_FromArgument(args, 3);
    if (!seq) {
        RaiseScriptErrorText("layer_sequence_create() - couldn't find specified sequence\n");
        return;
    }
    CLayerSequenceElement* e = Layer_NewSequenceElement();
    e->x = static_cast<float>(ArgReal(args, 1));
    e->y = static_cast<float>(ArgReal(args, 2));
    // The element keeps the sequence's index, not a pointer. F_SequenceInstanceExists later
    // compares against this same field.
    e->sequence = seq->index;
    InitReal(&result, AddMadeElement(room, layer, e));
}

LAYER_BUILTIN(F_LayerSequenceDestroy) {
    if (!Begin(result, -1, argc, 1, "layer_sequence_destroy() - wrong number of arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    // The id is read before the event is sent, and the removal goes by that id, so no element
    // pointer is held while the event handler runs.
    const int32_t id = ArgInt32(args, 0);
    // The playing instance hears event_destroy first; removing the started element then stops it
    // (event_clean_up) and frees the instance.
    if (CSequenceInstance* si = InstanceArg(args))
        if (g_SequenceInstanceEvent) g_SequenceInstanceEvent(si, 1, 0);
    Layer_DestroyElement(room, id, true, false);
}

// Looks only through the elements of the given layer, so an element that lives on another layer
// gives 0. When the layer isn't found the loop starts at null and the default 0 stands.
LAYER_BUILTIN(F_LayerSequenceExists) {
    if (!Begin(result, 0, argc, 2, "layer_sequence_exists() - wrong number of arguments")) return;
    CLayer* layer = FindLayerArg(Layer_GetTargetRoom(), args, 0);
    int32_t id = ArgInt32(args, 1);
    for (CLayerElement* e = layer ? layer->firstElement : nullptr; e; e = e->next)
        if (e->id == id && e->type == eLayerElementType_Sequence) {
            InitReal(&result, 1);
            return;
        }
}

// Writes one float field of the element and marks it changed, even when the new value equals the
// old. An invalid element is only reported on the debug console and raises no script error. The
// result is -1 on success as well.
#define SEQUENCE_SETTER(fn, name, field, bit)                                                                \
    LAYER_BUILTIN(fn) {                                                                                      \
        if (!Begin(result, -1, argc, 2, name "() - wrong number of arguments")) return;                      \
        CLayerSequenceElement* e = SequenceArg(args);                                                        \
        if (!e) {                                                                                            \
            DebugConsole->Output(name "() - invalid sequence element specified");                            \
            return;                                                                                          \
        }                                                                                                    \
        e->field = ArgFloat(args, 1);                                                                        \
        e->changeMask |= bit;                                                                                \
    }
// In the two getter macros, e inside expr is whatever the finder returned: here the element
// itself, so placement can be read before the sequence starts playing.
#define SEQUENCE_GETTER(fn, name, def, expr)                                                                 \
    LAYER_ELEMENT_GETTER(fn, name "() - wrong number of arguments", SequenceArg, def, expr)
// Here e is the playing instance, so these getters have nothing to read until the element has
// started. Since -1 is a real head direction, that getter takes 1 as its default where the others
// take -1.
#define INSTANCE_GETTER(fn, name, def, expr)                                                                 \
    LAYER_ELEMENT_GETTER(fn, name "() - wrong number of arguments", InstanceArg, def, expr)
SEQUENCE_SETTER(F_LayerSequenceX, "layer_sequence_x", x, kChangedPosition)
SEQUENCE_SETTER(F_LayerSequenceY, "layer_sequence_y", y, kChangedPosition)
SEQUENCE_SETTER(F_LayerSequenceAngle, "layer_sequence_angle", angle, kChangedRotation)
SEQUENCE_SETTER(F_LayerSequenceXScale, "layer_sequence_xscale", xscale, kChangedScale)
SEQUENCE_SETTER(F_LayerSequenceYScale, "layer_sequence_yscale", yscale, kChangedScale)
SEQUENCE_GETTER(F_LayerSequenceGetX, "layer_sequence_get_x", -1, e->x)
SEQUENCE_GETTER(F_LayerSequenceGetY, "layer_sequence_get_y", -1, e->y)
SEQUENCE_GETTER(F_LayerSequenceGetAngle, "layer_sequence_get_angle", -1, e->angle)
SEQUENCE_GETTER(F_LayerSequenceGetXScale, "layer_sequence_get_xscale", -1, e->xscale)
SEQUENCE_GETTER(F_LayerSequenceGetYScale, "layer_sequence_get_yscale", -1, e->yscale)
INSTANCE_GETTER(F_LayerSequenceGetHeadPos, "layer_sequence_get_headpos", -1, e->headPosition)
INSTANCE_GETTER(F_LayerSequenceGetHeadDir, "layer_sequence_get_headdir", 1, e->headDirection)
INSTANCE_GETTER(F_LayerSequenceGetSpeedScale, "layer_sequence_get_speedscale", -1, e->speedScale)
INSTANCE_GETTER(F_LayerSequenceIsPaused, "layer_sequence_is_paused", -1, e->paused ? 1 : 0)
INSTANCE_GETTER(F_LayerSequenceIsFinished, "layer_sequence_is_finished", -1, e->finished ? 1 : 0)
#undef SEQUENCE_SETTER
#undef SEQUENCE_GETTER
#undef INSTANCE_GETTER

LAYER_BUILTIN(F_LayerSequenceGetLength) {
    // The length belongs to the sequence the instance is playing, found by the instance's own
    // index. Without an instance or a sequence the result stays -1.
    if (!Begin(result, -1, argc, 1, "layer_sequence_get_length() - wrong number of arguments")) return;
    if (CSequenceInstance* i = InstanceArg(args))
        if (CSequence* s = SequenceManager::GetSequence(i->sequenceIndex)) InitReal(&result, s->length);
}

// The playing instance and its sequence as struct values (-1 before the element started).
LAYER_BUILTIN(F_LayerSequenceGetInstance) {
    if (!Begin(result, -1, argc, 1, "layer_sequence_get_instance() - wrong number of arguments")) return;
    if (CSequenceInstance* si = InstanceArg(args)) SequenceInstance_MakeValue(&result, si);
}

LAYER_BUILTIN(F_LayerSequenceGetSequence) {
    // Goes through the playing instance rather than the element's sequence field, so an element
    // that hasn't started gives -1 even though it already names a sequence.
    if (!Begin(result, -1, argc, 1, "layer_sequence_get_sequence() - wrong number of arguments")) return;
    if (CSequenceInstance* si = InstanceArg(args))
        if (CSequence* s = SequenceManager::GetSequence(si->sequenceIndex)) Sequence_MakeValue(&result, s);
}

LAYER_BUILTIN(F_LayerSequenceHeadPos) {
    if (!Begin(result, -1, argc, 2, "layer_sequence_headpos() - wrong number of arguments")) return;
    CLayerSequenceElement* e;
    // The element is needed beside the instance because the head lives in the instance while the
    // change mask lives in the element.
    CSequenceInstance* i = InstanceArg(args, &e);
    if (!i) return;
    float p = ArgFloat(args, 1);
    // The comparison is negated so that NaN also becomes 0. With a length of 60, -5 gives 0, 75
    // gives 60 and 60 itself is allowed. If the sequence isn't found, only the lower bound
    // applies.
    if (!(p > 0)) p = 0;
    if (CSequence* s = SequenceManager::GetSequence(i->sequenceIndex))
        if (!(p < s->length)) p = s->length;
    // Both positions must already match before the call may be skipped. If only the last position
    // differs, it still has to be brought into line.
    if (i->headPosition == p && i->lastHeadPosition == p) return;
    // Moving both together makes this a jump, with no span left between the last and the current
    // position. The finished flag is left as it was.
    i->headPosition = i->lastHeadPosition = p;
    e->changeMask |= kChangedHead;
}

LAYER_BUILTIN(F_LayerSequenceHeadDir) {
    if (!Begin(result, -1, argc, 2, "layer_sequence_headdir() - wrong number of arguments")) return;
    CSequenceInstance* i = InstanceArg(args);
    if (!i) return;
    // Only the sign counts: 2.5 stores 1 and -0.1 stores -1, while 0 and NaN leave the direction
    // unchanged.
    float d = ArgFloat(args, 1);
    if (d > 0) i->headDirection = 1;
    if (d < 0) i->headDirection = -1;
}

LAYER_BUILTIN(F_LayerSequenceSpeedScale) {
    if (!Begin(result, -1, argc, 2, "layer_sequence_speedscale() - wrong number of arguments")) return;
    // The factor is stored as given, without a range check. Direction is kept separately in
    // headDirection.
    if (CSequenceInstance* i = InstanceArg(args)) i->speedScale = ArgFloat(args, 1);
}

LAYER_BUILTIN(F_LayerSequencePause) {
    if (Begin(result, -1, argc, 1, "layer_sequence_pause() - wrong number of arguments"))
        SequenceInstance_Pause(InstanceArg(args));
}

LAYER_BUILTIN(F_LayerSequencePlay) {
    if (!Begin(result, -1, argc, 1, "layer_sequence_play() - wrong number of arguments")) return;
    CSequenceInstance* i = InstanceArg(args);
    if (!i) return;
    SequenceInstance_Play(i);
    // An unfinished instance carries on from where its head stands. Only a finished one is rewound
    // below.
    if (!i->finished) return;
    i->finished = false;
    CSequence* s = SequenceManager::GetSequence(i->sequenceIndex);
    // A backward restart needs the length, so without the sequence the head stays put, though the
    // finished flag is already cleared. A forward restart begins at 0 and needs no sequence.
    if (i->headDirection < 0 && !s) return;
    // Backward play restarts one frame before the length: with a length of 60 the head goes to 59.
    i->headPosition = i->lastHeadPosition = i->headDirection < 0 ? s->length - 1 : 0;
}

// The argument is a sequence index, not an element id. The answer is true when some sequence
// element of the target room was made from that sequence, whether or not it has started playing.
LAYER_BUILTIN(F_SequenceInstanceExists) {
    InitBoolValue(&result, 0);
    if (argc != 1) {
        RaiseScriptErrorText("sequence_instance_exists() - wrong number of arguments");
        return;
    }
    int32_t sequence = ArgInt32(args, 0);
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    for (int32_t id : room->sequenceElementIds) {
        CLayerElement* e = Layer_FindElement(room, id);
        // Ids that no longer resolve to an element are skipped, and the type must be tested before
        // the cast reads the sequence field.
        if (e && e->type == eLayerElementType_Sequence &&
            static_cast<CLayerSequenceElement*>(e)->sequence == sequence) {
            InitBoolValue(&result, 1);
            return;
        }
    }
}

} // namespace

// The counts given here must agree with those the routines check themselves, or a call accepted by
// one would be refused by the other.
void RegisterLayerSequenceFunctions() {
    AddBuiltinFunction("layer_sequence_create", F_LayerSequenceCreate, 4, true);
    AddBuiltinFunction("layer_sequence_destroy", F_LayerSequenceDestroy, 1, true);
    AddBuiltinFunction("layer_sequence_exists", F_LayerSequenceExists, 2, true);
    // The placement setters work on the element itself, so they take effect before it starts.
    AddBuiltinFunction("layer_sequence_x", F_LayerSequenceX, 2, true);
    AddBuiltinFunction("layer_sequence_y", F_LayerSequenceY, 2, true);
    AddBuiltinFunction("layer_sequence_angle", F_LayerSequenceAngle, 2, true);
    AddBuiltinFunction("layer_sequence_xscale", F_LayerSequenceXScale, 2, true);
    AddBuiltinFunction("layer_sequence_yscale", F_LayerSequenceYScale, 2, true);
    // From here to the speed scale the builtins steer the playing instance, so they change nothing
    // until one exists.
    AddBuiltinFunction("layer_sequence_headpos", F_LayerSequenceHeadPos, 2, true);
    AddBuiltinFunction("layer_sequence_headdir", F_LayerSequenceHeadDir, 2, true);
    AddBuiltinFunction("layer_sequence_pause", F_LayerSequencePause, 1, true);
    AddBuiltinFunction("layer_sequence_play", F_LayerSequencePlay, 1, true);
    AddBuiltinFunction("layer_sequence_speedscale", F_LayerSequenceSpeedScale, 2, true);
    AddBuiltinFunction("layer_sequence_get_x", F_LayerSequenceGetX, 1, true);
    AddBuiltinFunction("layer_sequence_get_y", F_LayerSequenceGetY, 1, true);
    AddBuiltinFunction("layer_sequence_get_angle", F_LayerSequenceGetAngle, 1, true);
    AddBuiltinFunction("layer_sequence_get_xscale", F_LayerSequenceGetXScale, 1, true);
    AddBuiltinFunction("layer_sequence_get_yscale", F_LayerSequenceGetYScale, 1, true);
    AddBuiltinFunction("layer_sequence_get_headpos", F_LayerSequenceGetHeadPos, 1, true);
    AddBuiltinFunction("layer_sequence_get_headdir", F_LayerSequenceGetHeadDir, 1, true);
    AddBuiltinFunction("layer_sequence_get_sequence", F_LayerSequenceGetSequence, 1, true);
    AddBuiltinFunction("layer_sequence_get_instance", F_LayerSequenceGetInstance, 1, true);
    AddBuiltinFunction("layer_sequence_is_paused", F_LayerSequenceIsPaused, 1, true);
    AddBuiltinFunction("layer_sequence_is_finished", F_LayerSequenceIsFinished, 1, true);
    AddBuiltinFunction("layer_sequence_get_speedscale", F_LayerSequenceGetSpeedScale, 1, true);
    AddBuiltinFunction("layer_sequence_get_length", F_LayerSequenceGetLength, 1, true);
    // Unlike the rest of the family, this one takes a sequence rather than a layer or an element.
    AddBuiltinFunction("sequence_instance_exists", F_SequenceInstanceExists, 1, true);
}
