// oCoin: the constant strings of its compilation units (its routines join them here).
#include "Scripts/Scripts_Table.h"

// oCoin's PreCreate.
namespace oCoin_PreCreate_0 {
kit::ConstString treasure_id{"oCoin_PreCreate_0", "coin"};
} // namespace oCoin_PreCreate_0

// Its compiled routines (none yet).
const kit::RoutineList& oCoin_Routines() {
    static const kit::RoutineList list{"oCoin", nullptr, 0};
    return list;
}
