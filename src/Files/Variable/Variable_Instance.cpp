/*
 * Publishes the variables scripts read and write on an instance, from position and motion to
 * sprite, path, timeline and layer. Plain values are stored straight into the instance, while
 * those with dependent state go through its methods or notify the collision or layer code. Float
 * fields also carry their byte offset, which lets compiled code skip the getter.
 * RegisterInstanceVariables adds the main table, the physics rows and a short tail table, in that
 * order.
 */
#include "Files/Variable/Variable_Instance.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Object.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Collision.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Physics/Physics_Variables.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Run/Run_Body.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Script.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_Row.h"
#include <cmath>
#include <cstddef>
#include <iterator>
#include <string_view>
#include <type_traits>

namespace {
using I = CInstance;

// A measure of the instance's sprite times one of its scales; 0 without a valid sprite.
double SpriteMeasure(const CInstance* i, int32_t CSprite::*field, float scale) {
    // The scale keeps its sign, so a mirrored sprite has a negative size: width 32 at image_xscale
    // -2 gives -64.
    const CSprite* s = Sprite_Get(i->sprite_index);
    return s ? (double)(s->*field) * scale : 0;
}

using namespace variable_row;

// Narrows to float and rounds to the nearest whole number before testing. In the default rounding
// mode 0.5 goes to 0 and counts as off, 0.6 goes to 1 and counts as on, and -1 is on as well.
inline bool OnNonZero(RValue* v) {
    return std::nearbyint(static_cast<float>(In(v))) != 0;
}
// Differs from OnNonZero for negative numbers: -1 is off here but on there. The timeline flags use
// this test; solid, visible and persistent use the other.
inline bool OnAboveHalf(RValue* v) {
    return Rounded(v) > 0.5;
}
// The box is worked out on demand, so merely reading a bbox variable can update the instance.
inline void FreshBox(I* i) {
    if (i->flags & INST_BBOX_STALE) Instance_ComputeBoundingBox(i, true);
}
// Changes only the given bit, as the flags word also holds unrelated state such as the stale-box
// mark.
inline void SetFlag(I* i, uint32_t bit, bool on) {
    i->flags = on ? i->flags | bit : i->flags & ~bit;
}

// Type tags for references. A getter and setter of the same variable use the same tag, as
// sprite_index and mask_index do with kRefSprite.
constexpr uint32_t kRefObject = 0x1000000, kRefSprite = 0x1000001, kRefPath = 0x1000004, kRefMap = 0x2000002,
                   kRefInstance = 0x4000001, kRefLayer = 0x8000006;

// The last two members have defaults, so an ordinary row lists just name, getter and setter. A
// floatField of 0 means compiled code has no field to read directly.
struct InstanceRow {
    const char* name;
    TGetVarRoutine get;
    TSetVarRoutine set;
    bool instanceFree = false; // the getter never reads its instance (compiled code reads it as push.b)
    uint16_t floatField = 0;   // the float field the getter hands back as it stands (FIELD_ROW)
};

// The offset of a float field of the instance. CInstance is not standard-layout (it has virtual
// functions) but derives from one base alone, so offsetof names the field's fixed place in it.
template <typename T, size_t Offset> constexpr uint16_t FloatFieldOffset() {
    // A field of another type would be read in place with the wrong layout, so using FIELD_ROW on
    // an integer or double member stops the build.
    static_assert(std::is_same_v<T, float>, "a float field");
    // Offset 0 is ruled out because it stands for \"no field\" in InstanceRow, and 0x10000 is the
    // first value too large for the 16-bit member.
    static_assert(Offset > 0 && Offset < 0x10000, "an offset the table keeps");
    return static_cast<uint16_t>(Offset);
}
// A row whose getter is the float field f as a number: the same field's offset goes with it, so that
// compiled code reads it in place (one source for both, they cannot drift apart).
#define FIELD_ROW(name, f, setter)                                                                           \
    {                                                                                                        \
        name, GETTER(return Num(out, i->f);), setter, false,                                                 \
            FloatFieldOffset<decltype(CInstance::f), offsetof(CInstance, f)>()                               \
    }

int32_t AlarmIndex(int idx) {
    // An alarm index outside 0 to 11 falls back to alarm 0, so writing alarm[12] sets alarm[0].
    return (idx < 0 || idx > 11) ? 0 : idx;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Use FIELD_ROW only where the getter returns the field unchanged; image_index, for one, needs
// GetImageIndex and so has a plain row. Path and timeline getters give fixed defaults while
// pathTimeline is null, such as scale 1 and index -1, whereas their setters go through
// PathState(). path_position is held within 0 to 1: 1.7 is stored as 1, and NaN becomes 0 because
// fmax returns its other operand.
const InstanceRow kInstanceRows[] = {
    FIELD_ROW("x", x, SETTER(i->SetPosition(static_cast<float>(In(v)), i->y);)),
    FIELD_ROW("y", y, SETTER(i->SetPosition(i->x, static_cast<float>(In(v)));)),
    FIELD_ROW("xprevious", xprevious, SETTER(i->xprevious = static_cast<float>(In(v));)),
    FIELD_ROW("yprevious", yprevious, SETTER(i->yprevious = static_cast<float>(In(v));)),
    FIELD_ROW("xstart", xstart, SETTER(i->xstart = static_cast<float>(In(v));)),
    FIELD_ROW("ystart", ystart, SETTER(i->ystart = static_cast<float>(In(v));)),
    FIELD_ROW("hspeed", hspeed, SETTER(i->SetHSpeed(static_cast<float>(In(v)));)),
    FIELD_ROW("vspeed", vspeed, SETTER(i->SetVSpeed(static_cast<float>(In(v)));)),
    FIELD_ROW("direction", direction, SETTER(i->SetDirection(static_cast<float>(In(v)));)),
    FIELD_ROW("speed", speed, SETTER(i->SetSpeed(static_cast<float>(In(v)));)),
    FIELD_ROW("friction", friction, SETTER(i->friction = static_cast<float>(In(v));)),
    FIELD_ROW("gravity", gravity, SETTER(i->gravity = static_cast<float>(In(v));)),
    FIELD_ROW("gravity_direction", gravity_direction,
              SETTER(i->gravity_direction = static_cast<float>(In(v));)),
    {"in_collision_tree", GETTER(return Num(out, (i->flags & INST_IN_COLLISION_TREE) ? 1 : 0);), nullptr},
    {"object_index", GETTER(return Ref(out, kRefObject, i->object_index);), nullptr},
    {"id",
     GETTER(if (i->m_className && std::string_view(i->m_className) == "Object") return Num(out, -1);
            return Ref(out, kRefInstance, i->id);),
     nullptr},
    {"alarm", GETTER(return Num(out, i->GetAlarm(AlarmIndex(idx)));),
     SETTER(i->SetAlarm(AlarmIndex(idx), TruncToInt32(In(v)));)},
    {"solid", GETTER(return Num(out, (i->flags & INST_SOLID) ? 1 : 0);),
     SETTER(
         if (OnNonZero(v)) {
             // Both bits are set before the collision entry is updated, so that call already sees
             // a solid instance whose box needs working out.
             i->flags |= INST_SOLID | INST_BBOX_STALE;
             i->UpdateCollisionEntry();
         } else {
             // Losing solidity does not by itself take the instance out of the collision
             // structure. It stays if its object has collision events or is marked as kept there;
             // an instance with no object is removed. The hook is tested first because it may not
             // be set.
             i->flags &= ~INST_SOLID;
             if (g_InstanceCollisionHooks.removeInstance &&
                 !(i->object && (i->object->flags & (OBJDEF_HAS_COLLISION_EVENTS | OBJDEF_KEPT_IN_TREE))))
                 g_InstanceCollisionHooks.removeInstance(i);
         })},
    {"visible", GETTER(return Num(out, (i->flags & INST_VISIBLE) ? 1 : 0);),
     SETTER(SetFlag(i, INST_VISIBLE, OnNonZero(v));)},
    {"managed", GETTER(return Num(out, (i->flags & INST_MANAGED) ? 1 : 0);), nullptr},
    {"persistent", GETTER(return Num(out, (i->flags & INST_PERSISTENT) ? 1 : 0);),
     SETTER(SetFlag(i, INST_PERSISTENT, OnNonZero(v));)},
    FIELD_ROW("depth", depth, SETTER(float d = static_cast<float>(In(v)); if (d != i->depth) {
                  // Stored before the change is queued. Writing the depth the instance already has
                  // skips both steps, so a script that sets the same depth every step queues
                  // nothing.
                  i->depth = d;
                  Layer_QueueDepthChange(i);
              })),
    // A box left stale by a move, scale or turn since it was last worked out is worked out first.
    {"bbox_left", GETTER(FreshBox(i); return Num(out, TruncToInt32(i->bbox_left));), nullptr},
    {"bbox_right", GETTER(FreshBox(i); return Num(out, TruncToInt32(i->bbox_right));), nullptr},
    {"bbox_top", GETTER(FreshBox(i); return Num(out, TruncToInt32(i->bbox_top));), nullptr},
    {"bbox_bottom", GETTER(FreshBox(i); return Num(out, TruncToInt32(i->bbox_bottom));), nullptr},
    {"sprite_index", GETTER(return Ref(out, kRefSprite, i->sprite_index);),
     SETTER(i->SetSpriteIndex(static_cast<int32_t>(ArgRef(v, 0, kRefSprite, false)));)},
    {"image_index", GETTER(return Num(out, i->GetImageIndex());),
     SETTER(i->image_index = static_cast<float>(In(v)); i->pendingImageDelta = 0;)},
    {"image_single",
     GETTER(if (i->image_speed != 0) return Num(out, -1); return Num(out, i->GetImageIndex());),
     SETTER(
         double d = In(v); if (d < 0) { i->image_speed = 1; } else {
             // A value of 0 or more picks a frame and stops the animation; a negative one sets the
             // speed to 1 and leaves the frame alone. The getter mirrors this, giving -1 while
             // image_speed is not 0.
             i->image_index = static_cast<float>(d);
             // The pending delta belongs to the previous frame, so it is dropped here, as in the
             // image_index setter, to keep it off the new one.
             i->pendingImageDelta = 0;
             i->image_speed = 0;
         })},
    {"image_number", GETTER(return Num(out, i->GetImageNumber());), nullptr},
    {"sprite_width", GETTER(return Num(out, SpriteMeasure(i, &CSprite::width, i->image_xscale));), nullptr},
    {"sprite_height", GETTER(return Num(out, SpriteMeasure(i, &CSprite::height, i->image_yscale));), nullptr},
    {"sprite_xoffset", GETTER(return Num(out, SpriteMeasure(i, &CSprite::originX, i->image_xscale));),
     nullptr},
    {"sprite_yoffset", GETTER(return Num(out, SpriteMeasure(i, &CSprite::originY, i->image_yscale));),
     nullptr},
    FIELD_ROW("image_xscale", image_xscale, SETTER(i->SetImageXScale(static_cast<float>(In(v)));)),
    FIELD_ROW("image_yscale", image_yscale, SETTER(i->SetImageYScale(static_cast<float>(In(v)));)),
    FIELD_ROW("image_angle", image_angle, SETTER(i->SetImageAngle(static_cast<float>(In(v)));)),
    FIELD_ROW("image_alpha", image_alpha,
              SETTER(i->image_alpha = static_cast<float>(In(v)); i->UpdateDefaultTransformFlag();)),
    {"image_blend", GETTER(return Num(out, i->image_blend);),
     SETTER(i->image_blend = ArgUInt32(v, 0); i->UpdateDefaultTransformFlag();)},
    FIELD_ROW("image_speed", image_speed, SETTER(i->image_speed = static_cast<float>(In(v));)),
    {"mask_index", GETTER(return Ref(out, kRefSprite, i->mask_index);),
     SETTER(i->SetMaskIndex(static_cast<int32_t>(ArgRef(v, 0, kRefSprite, false)));)},
    {"path_index", GETTER(return Ref(out, kRefPath, i->pathTimeline ? i->pathTimeline->path_index : -1);),
     nullptr},
    {"path_position", GETTER(return Num(out, i->pathTimeline ? i->pathTimeline->path_position : 0);),
     SETTER(i->PathState()->path_position = static_cast<float>(std::fmin(1.0, std::fmax(0.0, In(v))));)},
    {"path_positionprevious",
     GETTER(return Num(out, i->pathTimeline ? i->pathTimeline->path_positionprevious : 0);),
     SETTER(i->PathState()->path_positionprevious =
                static_cast<float>(std::fmin(1.0, std::fmax(0.0, In(v))));)},
    {"path_speed", GETTER(return Num(out, i->pathTimeline ? i->pathTimeline->path_speed : 0);),
     SETTER(i->PathState()->path_speed = static_cast<float>(In(v));)},
    {"path_scale", GETTER(return Num(out, i->pathTimeline ? i->pathTimeline->path_scale : 1);),
     SETTER(i->PathState()->path_scale = static_cast<float>(In(v));)},
    {"path_orientation", GETTER(return Num(out, i->pathTimeline ? i->pathTimeline->path_orientation : 0);),
     SETTER(i->PathState()->path_orientation = static_cast<float>(In(v));)},
    {"path_endaction", GETTER(return Num(out, i->pathTimeline ? i->pathTimeline->path_endaction : 0);),
     SETTER(i->PathState()->path_endaction = TruncToInt32(std::nearbyint(static_cast<float>(In(v))));)},
    {"timeline_index", GETTER(return Num(out, i->pathTimeline ? i->pathTimeline->timeline_index : -1);),
     SETTER(i->PathState()->timeline_index = TruncToInt32(std::nearbyint(static_cast<float>(In(v))));)},
    {"timeline_position", GETTER(return Num(out, i->pathTimeline ? i->pathTimeline->timeline_position : -1);),
     SETTER(i->PathState()->timeline_position = static_cast<float>(In(v));)},
    {"timeline_speed", GETTER(return Num(out, i->pathTimeline ? i->pathTimeline->timeline_speed : -1);),
     SETTER(i->PathState()->timeline_speed = static_cast<float>(In(v));)},
    {"timeline_running", GETTER(return Num(out, (i->flags & INST_TIMELINE_RUNNING) ? 1 : 0);),
     SETTER(SetFlag(i, INST_TIMELINE_RUNNING, OnAboveHalf(v));)},
    {"timeline_loop", GETTER(return Num(out, (i->flags & INST_TIMELINE_LOOP) ? 1 : 0);),
     SETTER(SetFlag(i, INST_TIMELINE_LOOP, OnAboveHalf(v));)},
    {"async_load", GETTER(return Ref(out, kRefMap, g_AsyncLoad);), nullptr, true},
    {"event_data", GETTER(return Ref(out, kRefMap, g_GestureEventData);), nullptr, true},
};

#pragma GCC diagnostic pop

// The playing sequence instance that owns the instance (an instance track's), while it lives.
bool SequenceInstanceOf(CInstance* i, RValue* out) {
    CSequenceInstance* si = i->sequence_instance;
    // The stored pointer can outlast the sequence it names, so the manager is asked whether it is
    // live before a value is made from it. A sequence that has ended reads as undefined.
    if (!si || !SequenceManager::IsLiveInstance(si)) return Undefined(out);
    SequenceInstance_MakeValue(out, si);
    return true;
}

// Kept apart from the main table because these rows are registered after the physics variables.
// display_aa and webgl_enabled are constants, and the layer row leaves both directions to the
// layer code.
const InstanceRow kTailRows[] = {
    {"display_aa", GETTER(return Num(out, 0);), nullptr, true},
    {"delta_time", GETTER(return Num(out, static_cast<double>(g_FrameInterval));), nullptr, true},
    {"webgl_enabled", GETTER(return Num(out, 1);), nullptr, true},
    {"layer", GETTER(return Ref(out, kRefLayer, Layer_InstanceLayerVariable(i));),
     SETTER(Layer_SetInstanceLayerVariable(i, ArgRefChecked(v, 0, kRefLayer, 0, nullptr, true, false));)},
    {"in_sequence", GETTER(return Num(out, (i->flags & INST_IN_SEQUENCE) ? 1 : 0);), nullptr},
    {"sequence_instance", GETTER(return SequenceInstanceOf(i, out);), nullptr, true},
    {"drawn_by_sequence", GETTER(return Num(out, (i->flags & INST_DRAWN_BY_SEQUENCE) ? 1 : 0);),
     SETTER(SetFlag(i, INST_DRAWN_BY_SEQUENCE, ArgBool(v, 0));)},
};
} // namespace

// Keep the three groups in this order, since it sets the order of registration. instanceFree is
// inverted on the way in: the registry is told whether a getter needs an instance.
void RegisterInstanceVariables() {
    for (const InstanceRow& r : kInstanceRows)
        RegisterBuiltinVariable(r.name, r.get, r.set, !r.instanceFree, r.floatField);
    // Physics_VariableRows returns the first row and reports the number of rows through this
    // variable, so it must be called before the loop.
    size_t physicsCount = 0;
    const PhysicsVariableRow* physics = Physics_VariableRows(&physicsCount);
    for (size_t k = 0; k < physicsCount; ++k)
        RegisterBuiltinVariable(physics[k].name, physics[k].get, physics[k].set, true);
    // No field offset is passed here, unlike in the first loop. A FIELD_ROW placed in the tail
    // table would still work through its getter but lose direct reading by compiled code.
    for (const InstanceRow& r : kTailRows)
        RegisterBuiltinVariable(r.name, r.get, r.set, !r.instanceFree);
}
