// oOpal: the constant strings of its compilation units (its routines join them here).
#include "Scripts/Scripts_Table.h"

// oOpal's PreCreate.
namespace oOpal_PreCreate_0 {
kit::ConstString treasure_id{"oOpal_PreCreate_0", "opal"};
} // namespace oOpal_PreCreate_0

// Its compiled routines (none yet).
const kit::RoutineList& oOpal_Routines() {
    static const kit::RoutineList list{"oOpal", nullptr, 0};
    return list;
}
