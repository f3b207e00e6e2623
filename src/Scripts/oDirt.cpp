// oDirt: the constant strings of its compilation units (its routines join them here).
#include "Scripts/Scripts_Table.h"

// oDirt's Create with its methods.
namespace oDirt_Create_0 {
kit::ConstString BG_Objects{"oDirt_Create_0", "BG_Objects"};
kit::ConstString DirtBackground{"oDirt_Create_0", "DirtBackground"};
} // namespace oDirt_Create_0

// Its compiled routines (none yet).
const kit::RoutineList& oDirt_Routines() {
    static const kit::RoutineList list{"oDirt", nullptr, 0};
    return list;
}
