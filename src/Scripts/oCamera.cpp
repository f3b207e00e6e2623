// oCamera: the constant strings of its compilation units (its routines join them here).
#include "Scripts/Scripts_Table.h"

// oCamera's Create.
namespace oCamera_Create_0 {
kit::ConstString resolution{"oCamera_Create_0", "resolution"};
kit::ConstString s_depth_texture{"oCamera_Create_0", "s_depth_texture"};
kit::ConstString s_normal{"oCamera_Create_0", "s_normal"};
kit::ConstString normal_resolution{"oCamera_Create_0", "normal_resolution"};
kit::ConstString normal_coordinates{"oCamera_Create_0", "normal_coordinates"};
kit::ConstString s_Lut{"oCamera_Create_0", "s_Lut"};
kit::ConstString scribble_texture{"oCamera_Create_0", "scribble_texture"};
kit::ConstString scribble_resolution{"oCamera_Create_0", "scribble_resolution"};
kit::ConstString scribble_coordinates{"oCamera_Create_0", "scribble_coordinates"};
kit::ConstString outline_texture{"oCamera_Create_0", "outline_texture"};
kit::ConstString noise_texture{"oCamera_Create_0", "noise_texture"};
kit::ConstString noise_resolution{"oCamera_Create_0", "noise_resolution"};
kit::ConstString screen_resolution{"oCamera_Create_0", "screen_resolution"};
kit::ConstString texture_distance_fade{"oCamera_Create_0", "texture_distance_fade"};
} // namespace oCamera_Create_0

// Its compiled routines (none yet).
const kit::RoutineList& oCamera_Routines() {
    static const kit::RoutineList list{"oCamera", nullptr, 0};
    return list;
}
