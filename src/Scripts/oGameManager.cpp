// oGameManager: the constant strings of its compilation units (its routines join them here).
#include "Scripts/Scripts_Table.h"

// oGameManager's Create with its methods.
namespace oGameManager_Create_0 {
kit::ConstString settings_ini{"oGameManager_Create_0", "settings.ini"};
kit::ConstString volume{"oGameManager_Create_0", "volume"};
kit::ConstString master{"oGameManager_Create_0", "master"};
kit::ConstString music{"oGameManager_Create_0", "music"};
kit::ConstString graphics{"oGameManager_Create_0", "graphics"};
kit::ConstString fullscreen{"oGameManager_Create_0", "fullscreen"};
kit::ConstString borderless_fullscreen{"oGameManager_Create_0", "borderless_fullscreen"};
kit::ConstString vsync{"oGameManager_Create_0", "vsync"};
kit::ConstString save{"oGameManager_Create_0", "save"};
kit::ConstString slot{"oGameManager_Create_0", "slot"};
kit::ConstString assist{"oGameManager_Create_0", "assist"};
kit::ConstString assist_level{"oGameManager_Create_0", "assist_level"};
kit::ConstString ini{"oGameManager_Create_0", ".ini"};
} // namespace oGameManager_Create_0

// oGameManager's Step.
namespace oGameManager_Step_0 {
kit::ConstString save_ini{"oGameManager_Step_0", "save.ini"};
kit::ConstString save1_ini{"oGameManager_Step_0", "save1.ini"};
kit::ConstString save2_ini{"oGameManager_Step_0", "save2.ini"};
kit::ConstString save3_ini{"oGameManager_Step_0", "save3.ini"};
kit::ConstString debug_word{"oGameManager_Step_0", "wrmz"};
} // namespace oGameManager_Step_0

// Its compiled routines (none yet).
const kit::RoutineList& oGameManager_Routines() {
    static const kit::RoutineList list{"oGameManager", nullptr, 0};
    return list;
}
