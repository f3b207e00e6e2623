// oMagnet: the constant strings of its compilation units (its routines join them here).
#include "Scripts/Scripts_Table.h"

// oMagnet's PreCreate.
namespace oMagnet_PreCreate_0 {
kit::ConstString treasure_id{"oMagnet_PreCreate_0", "magnet"};
} // namespace oMagnet_PreCreate_0

// Its compiled routines (none yet).
const kit::RoutineList& oMagnet_Routines() {
    static const kit::RoutineList list{"oMagnet", nullptr, 0};
    return list;
}
