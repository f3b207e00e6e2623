// The resource family: every builtin that names, makes, changes or looks up assets (sprites, fonts,
// textures, scripts, paths, timelines, objects, rooms, curves, sequences, effects and tags), added
// to the builtin table in one fixed order. The routines live with their asset kinds; each run below
// registers its part of the family in order.
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Path.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_Sprite.h"

void RegisterFontFunctions();             // font_exists .. font_delete; FONT reader (Function_Resource)
void RegisterScriptExecutionFunctions();  // script_exists, _get_name, _execute, _execute_ext
void RegisterTimelineResourceFunctions(); // timeline_exists .. timeline_max_moment (Function_Timeline)
void RegisterObjectResourceFunctions();   // object_* (Function_Resource_Object)
void RegisterRoomResourceFunctions();     // room_* (Function_Resource_Room)
void RegisterAssetLookupFunctions();      // asset_get_index, _type, _ids (Function_Resource_Asset)
void RegisterAnimCurveLookupFunctions();  // animcurve_get .. _channel_evaluate; ACRV reader
void RegisterSequenceResourceFunctions(); // sequence_create, _destroy, _get, _exists
void RegisterAnimCurveFunctions();        // animcurve_create .. animcurve_point_new
void RegisterSequenceObjectFunctions();   // sequence_keyframe_new .. _instance_override_object
void RegisterEffectFunctions();           // fx_*, layer_*_fx (Function_Resource_Effect)
void RegisterTagFunctions();              // tag_*, asset_*_tags; TAGS reader (Function_Resource_Tag)

void RegisterResourceFunctions() {
    RegisterSpriteQueryFunctions();
    AddBuiltinFunction("font_set_cache_size", F_FontSetCacheSize, 2, true);
    RegisterSpriteEditFunctions();
    RegisterTextureFunctions();
    RegisterFontFunctions();
    RegisterScriptExecutionFunctions();
    RegisterPathBuiltins();
    RegisterTimelineResourceFunctions();
    RegisterObjectResourceFunctions();
    RegisterRoomResourceFunctions();
    RegisterAssetLookupFunctions();
    RegisterAnimCurveLookupFunctions();
    RegisterSequenceResourceFunctions();
    RegisterAnimCurveFunctions();
    RegisterSequenceObjectFunctions();
    RegisterEffectFunctions();
    RegisterTagFunctions();
}
