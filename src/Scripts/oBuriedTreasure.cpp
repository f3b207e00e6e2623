// oBuriedTreasure: the constant strings of its compilation units (its routines join them here).
#include "Scripts/Scripts_Table.h"

// oBuriedTreasure's PreCreate.
namespace oBuriedTreasure_PreCreate_0 {
kit::ConstString treasure_id{"oBuriedTreasure_PreCreate_0", "none"};
} // namespace oBuriedTreasure_PreCreate_0

// Its compiled routines (none yet).
const kit::RoutineList& oBuriedTreasure_Routines() {
    static const kit::RoutineList list{"oBuriedTreasure", nullptr, 0};
    return list;
}
