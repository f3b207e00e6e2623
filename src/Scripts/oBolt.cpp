// oBolt: the constant strings of its compilation units (its routines join them here).
#include "Scripts/Scripts_Table.h"

// oBolt's PreCreate.
namespace oBolt_PreCreate_0 {
kit::ConstString treasure_id{"oBolt_PreCreate_0", "bolt"};
} // namespace oBolt_PreCreate_0

// Its compiled routines (none yet).
const kit::RoutineList& oBolt_Routines() {
    static const kit::RoutineList list{"oBolt", nullptr, 0};
    return list;
}
