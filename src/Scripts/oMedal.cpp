// oMedal: the constant strings of its compilation units (its routines join them here).
#include "Scripts/Scripts_Table.h"

// oMedal's PreCreate.
namespace oMedal_PreCreate_0 {
kit::ConstString treasure_id{"oMedal_PreCreate_0", "medal"};
} // namespace oMedal_PreCreate_0

// Its compiled routines (none yet).
const kit::RoutineList& oMedal_Routines() {
    static const kit::RoutineList list{"oMedal", nullptr, 0};
    return list;
}
