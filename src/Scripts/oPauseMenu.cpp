// oPauseMenu: the constant strings of its compilation units (its routines join them here).
#include "Scripts/Scripts_Table.h"

// oPauseMenu's Create with its methods.
namespace oPauseMenu_Create_0 {
kit::ConstString Managers{"oPauseMenu_Create_0", "Managers"};
} // namespace oPauseMenu_Create_0

// Its compiled routines (none yet).
const kit::RoutineList& oPauseMenu_Routines() {
    static const kit::RoutineList list{"oPauseMenu", nullptr, 0};
    return list;
}
