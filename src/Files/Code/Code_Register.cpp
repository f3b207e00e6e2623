#include "Files/Code/Code_Register.h"
#include "Files/Code/Code_Function.h"

// Area registration routines, in registration order. Add yours here and call it below.
void RegisterCommandLineFunctions(); // parameter_count, parameter_string (File..)
void RegisterCompilerIntrinsics(); // "@@...@@" language intrinsics, exception_unhandled_handler (Code_Struct)
void RegisterReleaseModeBuiltins();    // kwl_release_mode (Code_Function)
void RegisterMathFunctions();          // maths, type tests, methods, arrays, strings (Function_Math)
void RegisterDataStructureFunctions(); // ds_* (Function_Data_Structures)
void RegisterLayerFunctions();         // layer_*, tilemap_*, tile_*, draw_tile(map), sequence elements
                                       // (Function_Layer)
void RegisterGameFunctions();          // room and game control, OBJT/ROOM readers, frame body (Function_Game)
void RegisterDebugFunctions();         // show_debug_message; installs the interpreter (Function_Debug)
void RegisterMiscFunctions();          // event_*, variable_*, struct_*, static_*, variable_clone, date_*
                                       // (Function_Misc)
void RegisterTimeFunctions();          // time_source_*, call_later, call_cancel (Function_Time)
void RegisterBufferFunctions();        // buffer_* (Function_File_Buffer)
void RegisterFileFunctions();          // file_*, filename_*, directory_*, load_csv, zip_* (Function_File)
void RegisterInstanceFunctions();      // instance_create_depth, _destroy, _exists, activation
                                       // (Function_Game_Instance)
void RegisterMotionFunctions(); // motion_*, move_*, place_snapped, path_start/end (Function_Game_Motion)
void RegisterMotionPlanningFunctions(); // mp_grid_*, mp_linear_*, mp_potential_* (Function_Motion_Planning)
void RegisterTimelineFunctions();       // TMLN reader, timeline phase (Function_Timeline)
void RegisterContainmentFunctions();    // point_in_*, rectangle_in_* (Function_Game_Containment)
void RegisterPathFunctions();           // PATH reader (Path_Main)
void Physics_RegisterBuiltins();        // physics_* (Function_Physics)
void RegisterCollisionFunctions(); // collision_*, place_*, instance_place*, distances; collision and motion
                                   // phases (Function_Game_Collision)
void RegisterInputFunctions();     // keyboard_*, mouse_*, gamepad_*, gesture_*, dialogs, highscores, pvc_*
                                   // (Function_Interaction)
void RegisterSkeletonFunctions();  // skeleton_* (Function_Skeleton)
void Options_Register();           // OPTN reader (Option_Main)
void Language_Register();          // LANG reader (Language_Manager)
void RegisterResourceFunctions();  // the resource family: sprite_*, font_*, texture_*, script_*, path_*,
                                   // timeline_*, object_*, room_*, asset_*, animcurve_*, sequence_*, fx_*,
                                   // tags (Function_Resource_Register)
void RegisterTilesetResourceFunctions(); // tileset_get_info, _get_name (Function_Resource_Tileset)
void RegisterTextFunctions();    // draw_set/get_font, alignments, string_width/height (Function_Resource)
void RegisterDrawingFunctions(); // draw_*, colours, display_*, window_*, matrix_*, gpu_*, lights, dbg_*
                                 // (Function_Graphics)
void RegisterSoundFunctions();   // audio_*; SOND/AUDO/AGRP readers, audio update, audio async events
                                 // (Function_Sound)
void RegisterVertexFunctions();  // vertex_*, vertex_format_* (Function_Vertex)
void RegisterCameraFunctions();  // camera_*, view_*; room drawing in the frame (Function_Camera)
void RegisterSpriteFunctions();  // draw_sprite*, sprite_get_info/_uvs/_texture; SPRT reader (Function_Sprite)

void RegisterAllBuiltins() {
    if (g_BuiltinFunctionCount > 0) return; // once per process: indices must stay stable
    RegisterCommandLineFunctions();
    RegisterCompilerIntrinsics();
    RegisterReleaseModeBuiltins();
    RegisterMathFunctions();
    RegisterDataStructureFunctions();
    RegisterLayerFunctions();
    RegisterGameFunctions();
    RegisterMiscFunctions();
    RegisterTimeFunctions();
    RegisterBufferFunctions();
    RegisterFileFunctions();
    RegisterCollisionFunctions();
    RegisterContainmentFunctions();
    RegisterMotionFunctions();
    RegisterMotionPlanningFunctions();
    RegisterPathFunctions();
    Physics_RegisterBuiltins();
    RegisterInstanceFunctions();
    RegisterTimelineFunctions();
    RegisterSkeletonFunctions();
    RegisterDebugFunctions();
    RegisterInputFunctions();
    RegisterSpriteFunctions();
    Options_Register();
    Language_Register();
    RegisterDrawingFunctions();
    RegisterSoundFunctions();
    RegisterVertexFunctions();
    RegisterCameraFunctions();
    RegisterResourceFunctions();
    RegisterTilesetResourceFunctions();
    RegisterTextFunctions();
}
