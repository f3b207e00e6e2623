#include "Files/Code/Code_Register.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/IO/IO_Highscore.h"

// Area registration routines (each area's whole script surface, in its own index order).
void RegisterCameraFunctions();      // camera_*, view_*; room drawing in the frame (Function_Camera)
void RegisterGameFunctions();        // room and game control, OBJT/ROOM readers, frame body (Function_Game)
void RegisterInstanceFunctions();    // instance_create_depth, _destroy, _exists, activation
void RegisterCollisionFunctions();   // collision_*, place_*, instance_place*, distances; collision phases
void RegisterMotionFunctions();      // motion_*, move_*, place_snapped, path_start/end
void RegisterContainmentFunctions(); // point_in_*, rectangle_in_*
void RegisterTimelineFunctions();    // TMLN reader, timeline phase (Function_Timeline)
void Options_Register();             // OPTN reader (Option_Main)
void Language_Register();            // LANG reader (Language_Manager)
void RegisterMathFunctions();        // maths, type tests, methods, arrays, strings (Function_Math)
void RegisterDrawingFunctions();     // draw_*, colours, display_*, window_*, surfaces, debug views
void Register3DFunctions();          // matrix_*, the matrix stack, gpu_*, lights (Function_Graphics)
void RegisterShaderFunctions();      // shader_*, texture stages and texel sizes (Function_Graphics)
void RegisterSpriteFunctions();      // draw_sprite*, sprite_get_info/_uvs/_texture; SPRT reader
void RegisterTextFunctions();        // draw_text*, fonts for drawing, alignments, string_width/height
void RegisterSkeletonFunctions();    // skeleton_* (Function_Skeleton)
void RegisterCommandLineFunctions(); // parameter_count, parameter_string
void RegisterFileFunctions();        // file_*, filename_*, directory_*, ini_*, json_*, http_*, zip_*
void RegisterResourceFunctions();    // sprite_*, font_*, texture_*, script_*, path_*, timeline_*, object_*,
                                     // room_*, asset_*, animcurve_*, sequence_*, fx_*, tags
void RegisterTilesetResourceFunctions(); // tileset_get_info, _get_name
void RegisterPathFunctions();            // PATH reader (Path_Main)
void RegisterInteractionFunctions();     // keyboard_*, mouse_*, dialogs, highscores, gesture_*
void RegisterInputDeviceFunctions();     // device_mouse_*, virtual_key_*, pvc_*
void RegisterDebugFunctions();           // show_debug_message; installs the interpreter (Function_Debug)
void RegisterReleaseModeBuiltins();      // kwl_release_mode (Code_Function)
void RegisterTimeFunctions();            // time_source_*, call_later, call_cancel (Function_Time)
void RegisterDataStructureFunctions();   // ds_* (Function_Data_Structures)
void RegisterSoundFunctions();           // audio_*; SOND/AUDO/AGRP readers, audio async events
void Physics_RegisterBuiltins();         // physics_* (Function_Physics)
void RegisterMotionPlanningFunctions();  // mp_grid_*, mp_linear_*, mp_potential_*
void RegisterGamepadFunctions();         // gamepad_*, then the controller mapping database
void RegisterBufferFunctions();          // buffer_* (Function_File_Buffer)
void RegisterVertexFunctions();          // vertex_* (Function_Vertex)
void RegisterVertexFormatFunctions();    // vertex_format_* (Function_Vertex)
void RegisterPlatformFunctions(); // OS, display, URLs, digests, device, stubs of other platforms; ends with
                                  // the "@@...@@" language intrinsics (Zeph_Functions)
void RegisterWin8Functions();     // Windows 8 and UWP names (Zeph_Functions)
void RegisterLayerFunctions();    // layer_*, tilemap_*, tile_*, draw_tile(map), sequence elements
void RegisterParticleFunctions(); // part_*, particle_exists; PSEM/PSYS readers, particle step
                                  // (Particle_Functions)

void RegisterNetworkFunctions(); // network_* and the socket table (Network_Functions)

// wallpaper_set_config, wallpaper_set_subscriptions (wallpaper_functions)
void RegisterWallpaperFunctions();
// rollback_* (multiplayer/Rollback_Functions)
void RegisterRollbackFunctions();

namespace {

// The builtin families in registration order: the start-up console shows each label before its
// family registers, and a builtin's index is its place in this walk. A family not built yet keeps
// its label and its place, so the families after it do not move when it arrives: add its routine
// to its row.
struct BuiltinFamily {
    const char* label; // null: no start-up line
    void (*routines[8])();
};

constexpr BuiltinFamily kBuiltinFamilies[] = {
    // The camera and view builtins belong to the subsystem start-up, which registers them before
    // every family below.
    {nullptr, {RegisterCameraFunctions}},
    {"HighScore..", {Highscore_Load}},
    {"Game..",
     {RegisterGameFunctions, RegisterInstanceFunctions, RegisterCollisionFunctions, RegisterMotionFunctions,
      RegisterContainmentFunctions, RegisterTimelineFunctions, Options_Register, Language_Register}},
    {"Math..", {RegisterMathFunctions}},
    {"Graphic..",
     {RegisterDrawingFunctions, RegisterSpriteFunctions, RegisterTextFunctions, RegisterSkeletonFunctions}},
    {"File..", {RegisterCommandLineFunctions, RegisterFileFunctions}},
    {"Resource..", {RegisterResourceFunctions, RegisterTilesetResourceFunctions, RegisterPathFunctions}},
    {"Interaction..", {RegisterInteractionFunctions, RegisterInputDeviceFunctions}},
    {"3D..", {Register3DFunctions}}, // game saves stay with the room control builtins in Game..
    {"Particle..", {RegisterParticleFunctions}}, // particle systems and types, layer effects
    {"Misc..", {RegisterDebugFunctions, RegisterReleaseModeBuiltins}}, // events, variables, dates, gc, ...
    {"Time..", {RegisterTimeFunctions}},
    {"DS..", {RegisterDataStructureFunctions}},
    {"Sound..", {RegisterSoundFunctions}},
    {"Physics..", {Physics_RegisterBuiltins, RegisterMotionPlanningFunctions}},
    {"Gamepad..", {RegisterGamepadFunctions}},
    {"Buffers..", {RegisterBufferFunctions, RegisterVertexFunctions}},
    {"Networking..", {RegisterNetworkFunctions}}, // sockets and network builtins
    {"Shaders..", {RegisterShaderFunctions, RegisterVertexFormatFunctions}},
    {"Zeph..", {RegisterPlatformFunctions, RegisterWin8Functions, RegisterLayerFunctions}},
    {"Multiplayer..", {RegisterRollbackFunctions, RegisterWallpaperFunctions}}, // rollback, live wallpaper
};

} // namespace

void RegisterAllBuiltins() {
    if (g_BuiltinFunctionCount > 0) return; // once per process: indices must stay stable
    for (const BuiltinFamily& family : kBuiltinFamilies) {
        if (family.label) StartupConsole->Output("%s\n", family.label);
        for (void (*routine)() : family.routines)
            if (routine) routine();
    }
    StartupConsole->Output("Fini\n");
}
