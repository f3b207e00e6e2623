// oSaveMenu: the constant strings of its compilation units (its routines join them here).
#include "Scripts/Scripts_Table.h"

// oSaveMenu's Create.
namespace oSaveMenu_Create_0 {
kit::ConstString save{"oSaveMenu_Create_0", "save"};
kit::ConstString ini{"oSaveMenu_Create_0", ".ini"};
kit::ConstString treasure{"oSaveMenu_Create_0", "treasure"};
} // namespace oSaveMenu_Create_0

// oSaveMenu's Draw 73.
namespace oSaveMenu_Draw_73 {
kit::ConstString slash{"oSaveMenu_Draw_73", "/"};
} // namespace oSaveMenu_Draw_73

// Its compiled routines (none yet).
const kit::RoutineList& oSaveMenu_Routines() {
    static const kit::RoutineList list{"oSaveMenu", nullptr, 0};
    return list;
}
