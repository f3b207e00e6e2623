// The creation code of the game world's placed instances: each sets a few of its own instance's
// values (a field's strength, a mushroom's bounce, an area's music) over its object's defaults, after
// the object's PreCreate and before its Create.
#include "Scripts/Scripts_Table.h"

namespace {
using kit::Val;

kit::Var v_anchored{"anchored"}, v_background_track_index{"background_track_index"},
    v_bounce_speed{"bounce_speed"}, v_buoyant_symmetry{"buoyant_symmetry"},
    v_constant_force{"constant_force"}, v_credits_index{"credits_index"},
    v_default_spawn_x{"default_spawn_x"}, v_default_spawn_y{"default_spawn_y"},
    v_falloff_max_dist{"falloff_max_dist"}, v_falloff_ref_dist{"falloff_ref_dist"}, v_force{"force"},
    v_inner_radius{"inner_radius"}, v_launch_speed{"launch_speed"}, v_pitch{"pitch"},
    v_play_music{"play_music"}, v_priority{"priority"}, v_sound_id{"sound_id"},
    v_sprite_width{"sprite_width"}, v_strength{"strength"}, v_track{"track"}, v_trigger_once{"trigger_once"},
    v_volume{"volume"};

// A sound asset as a reference value (the sound type's code in the upper half, its index below).
Val SoundRef(uint32_t sound) {
    Val v;
    v.kind = KIND_REF;
    v.v64 = static_cast<int64_t>((uint64_t{0x1000002} << 32) | sound);
    return v;
}

// Instance 0. The game mode: the world's default spawn on the meadow.
KIT_EVENT(GameMode) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_0_PreCreate");
    K.SetSelf(v_default_spawn_x, 7860);
    K.SetSelf(v_default_spawn_y, 2385);
}

// Instance 1. The orchard planet's gravity.
KIT_EVENT(OrchardGravity) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_1_PreCreate");
    K.SetSelf(v_strength, 16);
}

// Instance 2. An orchard apple.
KIT_EVENT(OrchardAppleA) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_2_PreCreate");
    K.SetSelf(v_credits_index, 5);
}

// Instance 3. An orchard apple.
KIT_EVENT(OrchardAppleB) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_3_PreCreate");
    K.SetSelf(v_credits_index, 3);
}

// Instance 4. An orchard apple.
KIT_EVENT(OrchardAppleC) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_4_PreCreate");
    K.SetSelf(v_credits_index, 4);
}

// Instance 5. The lake's loose branch: it floats, turned over.
KIT_EVENT(LakeBranch) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_5_PreCreate");
    K.SetSelf(v_anchored, Val::Bool(false));
    K.SetSelf(v_buoyant_symmetry, 180);
}

// Instance 6. The meadow's mushroom.
KIT_EVENT(MeadowMushroom) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_6_PreCreate");
    K.SetSelf(v_bounce_speed, 80);
}

// Instance 7. A mushroom between the meadow and the orchard.
KIT_EVENT(GapMushroomA) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_7_PreCreate");
    K.SetSelf(v_bounce_speed, 250);
}

// Instance 8. A mushroom between the meadow and the orchard.
KIT_EVENT(GapMushroomB) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_8_PreCreate");
    K.SetSelf(v_bounce_speed, 80);
}

// Instance 9. A valley mushroom.
KIT_EVENT(ValleyMushroomA) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_9_PreCreate");
    K.SetSelf(v_bounce_speed, 270);
}

// Instance 10. The eastern planet's gravity.
KIT_EVENT(EmberGravity) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_10_PreCreate");
    K.SetSelf(v_strength, 12);
}

// Instance 11. The weak lift into the sky west of the meadow.
KIT_EVENT(SkyLift) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_11_PreCreate");
    K.SetSelf(v_strength, 1);
}

// Instance 12. The small sky planet's gravity: a thin shell near its edge.
KIT_EVENT(DriftGravity) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_12_PreCreate");
    K.SetSelf(v_inner_radius, K.Self(v_sprite_width) * Val(0.48));
    K.SetSelf(v_strength, 2);
}

// Instance 13. The meadow's music area: silence, above the others.
KIT_EVENT(MeadowMusic) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_13_PreCreate");
    K.SetSelf(v_background_track_index, -1);
    K.SetSelf(v_priority, 10);
}

// Instance 14. The lake's music area.
KIT_EVENT(LakeMusic) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_14_PreCreate");
    K.SetSelf(v_background_track_index, 1);
}

// Instance 15. The eastern planet's music area.
KIT_EVENT(EmberMusic) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_15_PreCreate");
    K.SetSelf(v_background_track_index, 3);
}

// Instance 16. The sky's music area.
KIT_EVENT(DriftMusic) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_16_PreCreate");
    K.SetSelf(v_background_track_index, 3);
}

// Instance 17. The orchard's music area.
KIT_EVENT(OrchardMusic) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_17_PreCreate");
    K.SetSelf(v_background_track_index, 2);
}

// Instance 18. The western planet's music area.
KIT_EVENT(FrostMusic) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_18_PreCreate");
    K.SetSelf(v_background_track_index, 4);
}

// Instance 19. The music trigger by the sun: plays again each time.
KIT_EVENT(SunTrigger) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_19_PreCreate");
    K.SetSelf(v_track, SoundRef(63));
    K.SetSelf(v_trigger_once, Val::Bool(false));
}

// Instance 20. The lake shore's cannon.
KIT_EVENT(ShoreCannon) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_20_PreCreate");
    K.SetSelf(v_launch_speed, 4000);
}

// Instance 21. The weak pull round the water sphere below the eastern planet.
KIT_EVENT(SphereGravity) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_21_PreCreate");
    K.SetSelf(v_strength, 1);
}

// Instance 22. The wind west from the sky planet.
KIT_EVENT(WindA) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_22_PreCreate");
    K.SetSelf(v_constant_force, Val::Bool(true));
    K.SetSelf(v_force, 50);
}

// Instance 23. A valley mushroom.
KIT_EVENT(ValleyMushroomB) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_23_PreCreate");
    K.SetSelf(v_bounce_speed, 80);
}

// Instance 24. A valley mushroom.
KIT_EVENT(ValleyMushroomC) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_24_PreCreate");
    K.SetSelf(v_bounce_speed, 80);
}

// Instance 25. The western planet's gravity, strong close to its core.
KIT_EVENT(FrostGravity) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_25_PreCreate");
    K.SetSelf(v_inner_radius, K.Self(v_sprite_width) * Val(0.1));
}

// Instance 26. A valley mushroom.
KIT_EVENT(ValleyMushroomD) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_26_PreCreate");
    K.SetSelf(v_bounce_speed, 80);
}

// Instance 27. The valley's music area.
KIT_EVENT(ValleyMusic) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_27_PreCreate");
    K.SetSelf(v_background_track_index, 2);
}

// Instance 28. The backdraft by the eastern planet: it pulls toward the planet.
KIT_EVENT(EmberBackdraft) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_28_PreCreate");
    K.SetSelf(v_force, -20);
}

// Instance 29. The wind west from the sky planet.
KIT_EVENT(WindB) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_29_PreCreate");
    K.SetSelf(v_constant_force, Val::Bool(true));
    K.SetSelf(v_force, 50);
}

// Instance 30. The sun's music area, above all others.
KIT_EVENT(SunMusic) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_30_PreCreate");
    K.SetSelf(v_priority, 20);
    K.SetSelf(v_background_track_index, 5);
}

// Instance 31. A gentle lift over the shore.
KIT_EVENT(ShoreBreezeA) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_31_PreCreate");
    K.SetSelf(v_force, 10);
    K.SetSelf(v_constant_force, Val::Bool(true));
}

// Instance 32. The lake shore's mushroom: the highest bounce.
KIT_EVENT(ShoreMushroom) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_32_PreCreate");
    K.SetSelf(v_bounce_speed, 600);
}

// Instance 33. A gentle lift over the shore.
KIT_EVENT(ShoreBreezeB) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_33_PreCreate");
    K.SetSelf(v_force, 10);
    K.SetSelf(v_constant_force, Val::Bool(true));
}

// Instance 34. The lake surface's sound.
KIT_EVENT(LakeSound) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_34_PreCreate");
    K.SetSelf(v_volume, 0.6);
}

// Instance 35. The wind west from the sky planet.
KIT_EVENT(WindC) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_35_PreCreate");
    K.SetSelf(v_constant_force, Val::Bool(true));
    K.SetSelf(v_force, 50);
}

// Instance 36. The music area between the valley and the orchard.
KIT_EVENT(CrossingMusic) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_36_PreCreate");
    K.SetSelf(v_background_track_index, 1);
}

// Instance 37. The eastern planet's cannon.
KIT_EVENT(EmberCannon) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_37_PreCreate");
    K.SetSelf(v_launch_speed, 4000);
}

// Instance 38. The valley's cannon home, without the cannon music.
KIT_EVENT(ValleyCannon) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_38_PreCreate");
    K.SetSelf(v_launch_speed, 3850);
    K.SetSelf(v_play_music, Val::Bool(false));
}

// Instance 39. The wind down to the western planet.
KIT_EVENT(WindD) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_39_PreCreate");
    K.SetSelf(v_constant_force, Val::Bool(true));
    K.SetSelf(v_force, 50);
}

// Instance 40. The wind off the western planet.
KIT_EVENT(FrostWind) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_40_PreCreate");
    K.SetSelf(v_constant_force, Val::Bool(true));
    K.SetSelf(v_force, 50);
}

// Instance 41. The wind's sound along its way.
KIT_EVENT(WindSound) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_game_world_2_41_PreCreate");
    K.SetSelf(v_sound_id, SoundRef(18));
    K.SetSelf(v_pitch, 0.75);
    K.SetSelf(v_volume, 1.2);
    K.SetSelf(v_falloff_ref_dist, 500);
    K.SetSelf(v_falloff_max_dist, 2000);
}

} // namespace

const kit::RoutineList& room_game_world_2_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_0_PreCreate", GameMode),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_1_PreCreate", OrchardGravity),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_2_PreCreate", OrchardAppleA),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_3_PreCreate", OrchardAppleB),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_4_PreCreate", OrchardAppleC),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_5_PreCreate", LakeBranch),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_6_PreCreate", MeadowMushroom),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_7_PreCreate", GapMushroomA),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_8_PreCreate", GapMushroomB),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_9_PreCreate", ValleyMushroomA),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_10_PreCreate", EmberGravity),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_11_PreCreate", SkyLift),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_12_PreCreate", DriftGravity),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_13_PreCreate", MeadowMusic),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_14_PreCreate", LakeMusic),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_15_PreCreate", EmberMusic),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_16_PreCreate", DriftMusic),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_17_PreCreate", OrchardMusic),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_18_PreCreate", FrostMusic),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_19_PreCreate", SunTrigger),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_20_PreCreate", ShoreCannon),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_21_PreCreate", SphereGravity),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_22_PreCreate", WindA),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_23_PreCreate", ValleyMushroomB),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_24_PreCreate", ValleyMushroomC),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_25_PreCreate", FrostGravity),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_26_PreCreate", ValleyMushroomD),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_27_PreCreate", ValleyMusic),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_28_PreCreate", EmberBackdraft),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_29_PreCreate", WindB),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_30_PreCreate", SunMusic),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_31_PreCreate", ShoreBreezeA),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_32_PreCreate", ShoreMushroom),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_33_PreCreate", ShoreBreezeB),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_34_PreCreate", LakeSound),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_35_PreCreate", WindC),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_36_PreCreate", CrossingMusic),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_37_PreCreate", EmberCannon),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_38_PreCreate", ValleyCannon),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_39_PreCreate", WindD),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_40_PreCreate", FrostWind),
        kit::EventRoutine("kwl_RoomCC_room_game_world_2_41_PreCreate", WindSound),
    };
    static const kit::RoutineList list{"room_game_world_2", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
