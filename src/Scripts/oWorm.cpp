// oWorm: the constant strings of its compilation units (its routines join them here).
#include "Scripts/Scripts_Table.h"

// oWorm's Create with its methods.
namespace oWorm_Create_0 {
kit::ConstString Managers{"oWorm_Create_0", "Managers"};
kit::ConstString Worm{"oWorm_Create_0", "Worm"};
} // namespace oWorm_Create_0

// Its compiled routines (none yet).
const kit::RoutineList& oWorm_Routines() {
    static const kit::RoutineList list{"oWorm", nullptr, 0};
    return list;
}
