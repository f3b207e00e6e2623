// oSeed: the constant strings of its compilation units (its routines join them here).
#include "Scripts/Scripts_Table.h"

// oSeed's PreCreate.
namespace oSeed_PreCreate_0 {
kit::ConstString treasure_id{"oSeed_PreCreate_0", "seed"};
} // namespace oSeed_PreCreate_0

// Its compiled routines (none yet).
const kit::RoutineList& oSeed_Routines() {
    static const kit::RoutineList list{"oSeed", nullptr, 0};
    return list;
}
