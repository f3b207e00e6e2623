// oDiamond: the constant strings of its compilation units (its routines join them here).
#include "Scripts/Scripts_Table.h"

// oDiamond's PreCreate.
namespace oDiamond_PreCreate_0 {
kit::ConstString treasure_id{"oDiamond_PreCreate_0", "diamond"};
} // namespace oDiamond_PreCreate_0

// Its compiled routines (none yet).
const kit::RoutineList& oDiamond_Routines() {
    static const kit::RoutineList list{"oDiamond", nullptr, 0};
    return list;
}
