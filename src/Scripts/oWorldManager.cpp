// Object oWorldManager: the set-up for culling instances far from the view. A CulledInstance record
// deactivates one instance and brings it back once its widened box meets the manager's view rectangle.
// The manager's own Step drives nothing: records are made and checked by whoever culls.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

namespace {
using kit::Val;
using namespace asset;

// Shrinks the set of live instances by turning each culled one into a small record that knows how
// to wake it. Create sets up the view rectangle, the global list and the CulledInstance
// constructor. Building a record with an instance and a margin stores the widened box and switches
// the instance off. Later check_reactivate on that record compares the box with the manager's
// rectangle and, on contact, calls reactivate. CleanUp frees the list that Create made.
kit::Builtin b_ds_list_create{"ds_list_create"}, b_ds_list_destroy{"ds_list_destroy"},
    b_draw_rectangle{"draw_rectangle"}, b_rectangle_in_rectangle{"rectangle_in_rectangle"},
    b_instance_deactivate_object{"instance_deactivate_object"},
    b_instance_activate_object{"instance_activate_object"};
kit::Var v_left{"left"}, v_right{"right"}, v_top{"top"}, v_bottom{"bottom"},
    v_update_frequency{"update_frequency"}, v_last_updated_time{"last_updated_time"},
    v_force_update{"force_update"}, v_cullable_objects{"cullable_objects"},
    v_culled_instances{"culled_instances"}, v_margin{"margin"}, v_CulledInstance{"CulledInstance"},
    v_instance{"instance"}, v_bbox_left{"bbox_left"}, v_bbox_right{"bbox_right"}, v_bbox_top{"bbox_top"},
    v_bbox_bottom{"bbox_bottom"}, v_check_reactivate{"check_reactivate"}, v_reactivate{"reactivate"},
    v_phy_active{"phy_active"};

// Activation comes before phy_active is read or written, the reverse of the order in the
// constructor. An instance whose phy_active is undefined is activated and otherwise left alone.
KIT_ROUTINE(reactivate) {
    KIT_BEGIN("kwl_Script_anon@910@CulledInstance@kwl_Object_oWorldManager_Create_0", 0);
    const Val instance = K.Self(v_instance);
    K.Call(b_instance_activate_object, instance);
    if (!K.Get(instance, v_phy_active).IsUndefined()) K.Set(instance, v_phy_active, Val::Bool(true));
    return K.Return();
}

// The result tells the caller whether the instance was woken, so that a record can be dropped on
// true. rectangle_in_rectangle gives 0 for no contact and a non-zero value for partial or full
// overlap, so touching the view in part is enough.
KIT_ROUTINE(check_reactivate) {
    KIT_BEGIN("kwl_Script_anon@649@CulledInstance@kwl_Object_oWorldManager_Create_0", 0);
    const Val wm = object::oWorldManager;
    Val in[] = {K.Self(v_bbox_left), K.Self(v_bbox_top), K.Self(v_bbox_right), K.Self(v_bbox_bottom),
                K.Get(wm, v_left),   K.Get(wm, v_top),   K.Get(wm, v_right),   K.Get(wm, v_bottom)};
    if (K.CallN(b_rectangle_in_rectangle, 8, in) != Val(0)) {
        K.CallSelf(v_reactivate);
        return K.Return(Val::Bool(true));
    }
    return K.Return(Val::Bool(false));
}

// The bounding box must be copied while the instance is still active, because the later test works
// from the record's own numbers and does not follow the instance. With bbox_left 400, bbox_right
// 440 and a margin of 250, the record covers 150 to 690.
KIT_ROUTINE(CulledInstance) {
    KIT_BEGIN("kwl_Script_CulledInstance@kwl_Object_oWorldManager_Create_0", 2);
    const Val instance = K.Arg(0), margin = K.Arg(1);
    K.SetSelf(v_instance, instance);
    K.SetSelf(v_bbox_left, K.Get(instance, v_bbox_left) - margin);
    K.SetSelf(v_bbox_right, K.Get(instance, v_bbox_right) + margin);
    K.SetSelf(v_bbox_top, K.Get(instance, v_bbox_top) - margin);
    K.SetSelf(v_bbox_bottom, K.Get(instance, v_bbox_bottom) + margin);
    if (!K.Get(instance, v_phy_active).IsUndefined()) K.Set(instance, v_phy_active, Val::Bool(false));
    K.Call(b_instance_deactivate_object, instance);
    // Both methods are bound to this record, so K.Self inside them reads the box and instance
    // stored here.
    K.SetSelf(v_check_reactivate, kit::Scope::Method(check_reactivate, K.SelfObj()));
    K.SetSelf(v_reactivate, kit::Scope::Method(reactivate, K.SelfObj()));
    return K.Return();
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oWorldManager_Create_0");
    K.SetSelf(v_left, 0);
    K.SetSelf(v_right, 0);
    K.SetSelf(v_top, 0);
    K.SetSelf(v_bottom, 0);
    K.SetSelf(v_update_frequency, 10);
    K.SetSelf(v_last_updated_time, 0);
    K.SetSelf(v_force_update, Val::Bool(false));
    K.SetSelf(v_cullable_objects, K.Array(object::oPhys, object::oWater));
    // The list is global while the rectangle belongs to the manager; its lifetime still follows
    // the manager, as CleanUp destroys it.
    K.SetGlobal(v_culled_instances, K.Call(b_ds_list_create));
    K.SetSelf(v_margin, 250);
    K.SetSelf(v_CulledInstance, kit::Scope::Method(CulledInstance));
}

KIT_EVENT(Step) {
    KIT_EVENT_BEGIN("kwl_Object_oWorldManager_Step_0");
}

KIT_EVENT(DrawEnd) {
    KIT_EVENT_BEGIN("kwl_Object_oWorldManager_Draw_73");
    K.Call(b_draw_rectangle, K.Self(v_left), K.Self(v_top), K.Self(v_right), K.Self(v_bottom),
           Val::Bool(true));
}

// Frees the list alone: its entries are not visited, and culled instances are not reactivated
// here.
KIT_EVENT(CleanUp) {
    KIT_EVENT_BEGIN("kwl_Object_oWorldManager_CleanUp_0");
    K.Call(b_ds_list_destroy, K.Global(v_culled_instances));
}
} // namespace

const kit::RoutineList& oWorldManager_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oWorldManager_Create_0", Create),
        kit::EventRoutine("kwl_Object_oWorldManager_Step_0", Step),
        kit::EventRoutine("kwl_Object_oWorldManager_Draw_73", DrawEnd),
        kit::EventRoutine("kwl_Object_oWorldManager_CleanUp_0", CleanUp),
        kit::ScriptRoutine("kwl_Script_CulledInstance@kwl_Object_oWorldManager_Create_0", CulledInstance,
                           true),
        kit::ScriptRoutine("kwl_Script_anon@649@CulledInstance@kwl_Object_oWorldManager_Create_0",
                           check_reactivate),
        kit::ScriptRoutine("kwl_Script_anon@910@CulledInstance@kwl_Object_oWorldManager_Create_0",
                           reactivate),
    };
    static const kit::RoutineList list{"oWorldManager", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
